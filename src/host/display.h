// Display metrics: the desktop's size in pixels and the screen factor.
#pragma once

namespace varnel {

// (horizontalResolution ÷ logicalPixelsPerInch) ÷ (horizontalSizeMm ÷ 25.4),
// rounded to single precision at the end.
float ComputeScreenFactor(int horizontalSizeMm, int horizontalResolution, int logicalPixelsPerInch);

float DesktopWidth();
float DesktopHeight();
float ScreenFactor();

}  // namespace varnel

// Display metrics: the desktop's size in pixels and the screen factor.
#pragma once

namespace varnel {

// (horizontalResolution ÷ logicalPixelsPerInch) ÷ (horizontalSizeMm ÷ 25.4),
// in double precision, rounded to single precision at the end; 25.4 is held in
// single precision. A width of 0 mm or less, or a logical resolution of 0 or less,
// gives 1 (no scaling) instead of a division by zero.
float ComputeScreenFactor(int horizontalSizeMm, int horizontalResolution, int logicalPixelsPerInch);

float DesktopWidth();
float DesktopHeight();
float ScreenFactor();

}  // namespace varnel

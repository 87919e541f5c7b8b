#include "host/display.h"

namespace varnel {

// Not built yet.
float ComputeScreenFactor(int, int, int) { return 0.0f; }
float DesktopWidth() { return 0.0f; }
float DesktopHeight() { return 0.0f; }
float ScreenFactor() { return 0.0f; }

}  // namespace varnel

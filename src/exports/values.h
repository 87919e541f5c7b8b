// How the exports turn the host's double into what a routine takes. Every result
// is defined for every double: no conversion reaches undefined behaviour.
#pragma once

#include <cstdint>

namespace varnel {

// Truncation toward zero, whatever the rounding mode (which stays as it was).
// Not a number gives 0; values beyond the 32-bit range give INT32_MIN or INT32_MAX.
int32_t TruncateToInt32(double value);

// Below 0 becomes 0, above 255 becomes 255, then truncated; not a number gives 0.
int32_t ClampAndTruncateLevel(double value);

// The nearest single-precision value (an even last digit on a tie), whatever the
// rounding mode (which stays as it was); beyond its range, infinity of the same
// sign; not a number stays not a number.
float NarrowToFloat(double value);

// True exactly when value > 0 (not a number gives false).
bool IsPositive(double value);

}  // namespace varnel

#include "exports/values.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace varnel {

int32_t TruncateToInt32(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    // The conversion itself truncates; it does not consult the rounding mode.
    return static_cast<int32_t>(value);
}

int32_t ClampAndTruncateLevel(double value)
{
    if (value < 0.0) value = 0.0;
    if (value > 255.0) value = 255.0;
    return TruncateToInt32(value);
}

float NarrowToFloat(double value)
{
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Doubles that round to FLT_MAX lie up to half a step above it.
    const double kLargestNarrowable = FLT_MAX + (FLT_MAX - std::nextafter(FLT_MAX, 0.0f)) / 2.0;
    if (std::fabs(value) >= kLargestNarrowable) {
        const float infinity = std::numeric_limits<float>::infinity();
        return value > 0.0 ? infinity : -infinity;
    }
    return static_cast<float>(value);
}

bool IsPositive(double value) { return value > 0.0; }

}  // namespace varnel

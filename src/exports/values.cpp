#include "exports/values.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace varnel {

namespace {

// Whether the last digit of the float's significand is 0.
bool IsEvenFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 1u) == 0;
}

}  // namespace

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
    // The conversion rounds by the host's rounding mode, which lands on one of
    // the two floats around value; of it and its neighbours the nearest is kept,
    // the one with an even last digit on a tie. The distances are exact: a double
    // minus a float within a factor of two of it (or zero) needs no rounding.
    const float converted = static_cast<float>(value);
    float nearest = converted;
    double nearestDistance = std::fabs(value - static_cast<double>(converted));
    for (const float candidate : {std::nextafter(converted, -std::numeric_limits<float>::infinity()),
                                  std::nextafter(converted, std::numeric_limits<float>::infinity())}) {
        const double distance = std::fabs(value - static_cast<double>(candidate));
        const bool tieToEven = distance == nearestDistance && IsEvenFloat(candidate);
        if (distance < nearestDistance || tieToEven) {
            nearest = candidate;
            nearestDistance = distance;
        }
    }
    return nearest;
}

bool IsPositive(double value) { return value > 0.0; }

}  // namespace varnel

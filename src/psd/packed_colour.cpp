#include "psd/packed_colour.h"

#include <cmath>

namespace varnel {

PackedColour SplitPackedColour(float colour)
{
    const double value = colour;
    if (!(std::fabs(value) < 2147483648.0)) return {256, 0, 0};
    // Dividing by a power of two is exact, so trunc() of the quotient is the
    // truncating division whatever the rounding mode.
    const auto red = static_cast<int32_t>(std::trunc(value / 65536.0));
    const double rest = value - static_cast<double>(red) * 65536.0;
    const auto green = static_cast<int32_t>(std::trunc(rest / 256.0));
    const auto blue = static_cast<int32_t>(std::trunc(rest - static_cast<double>(green) * 256.0));
    return {red, green, blue};
}

bool IsByteColour(const PackedColour& colour)
{
    const auto isByte = [](int32_t component) { return component >= 0 && component <= 255; };
    return isByte(colour.red) && isByte(colour.green) && isByte(colour.blue);
}

}  // namespace varnel

// Colours as the host passes them: an RGB colour packed into one number as
// red × 65536 + green × 256 + blue, split by truncating divisions. The swap, the
// stencil and the merge's key colour read colours this way.
#pragma once

#include <cstdint>

namespace varnel {

// The three components of a packed colour. They are not clamped: a component
// outside 0..255 matches no byte, and painting writes its low 8 bits.
struct PackedColour {
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
};

// A colour that is not a number, or of magnitude 2^31 or more, has no split in
// 32-bit integers: it gives red 256, green 0, blue 0, which matches no pixel and
// paints black.
PackedColour SplitPackedColour(float colour);

// Whether all three components are byte values, so that a pixel can match them.
bool IsByteColour(const PackedColour& colour);

}  // namespace varnel

// Colour swap and stencil: every pixel of the composite image is compared with
// one colour and painted with another, in the first three planes only.
#pragma once

#include <cstdint>

namespace varnel {

// An RGB colour packed into one number as red × 65536 + green × 256 + blue,
// split by truncating divisions. Components are not clamped: a component outside
// 0..255 matches no byte, and painting writes its low 8 bits.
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

// The in-colour: the colour RecolourDocument looks for, set by the host before a
// swap or stencil and kept between calls; 0 (black) at load.
void SetInColour(float colour);
float InColour();

// Swap mode paints the pixels of exactly inColour with newColour; stencil mode
// paints every other pixel. The document is rewritten over documentPath.
float RecolourDocument(const char* documentPath, float inColour, float newColour, bool stencil);

}  // namespace varnel

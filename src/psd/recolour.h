// Colour swap and stencil: every pixel of the composite image is compared with
// one colour and painted with another, in the first three planes only.
#pragma once

#include <cstdint>

#include "psd/document.h"

namespace varnel {

// The in-colour: the colour RecolourDocument looks for, set by the host before a
// swap or stencil and kept between calls; 0 (black) at load.
void SetInColour(float colour);
float InColour();

// What the swap and the stencil accept: three 8-bit colour planes (CheckRgbPlanes).
float CheckRecolourSource(const DocumentLayout& layout);

// Swap mode paints the pixels of exactly inColour with newColour; stencil mode
// paints every other pixel. The document is rewritten over documentPath.
float RecolourDocument(const char* documentPath, float inColour, float newColour, bool stencil);

}  // namespace varnel

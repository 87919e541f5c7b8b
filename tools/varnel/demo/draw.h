// Plain drawing on RGB pictures: rectangles, discs and text in the built-in font.
// Used for the sample documents and the contact sheet.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/picture.h"

namespace varnel {

struct Colour {
    uint8_t red, green, blue;
};

// Packed as the commands take colours: red × 65536 + green × 256 + blue.
inline uint32_t PackColour(Colour colour)
{
    return (uint32_t{colour.red} << 16) | (uint32_t{colour.green} << 8) | uint32_t{colour.blue};
}

// Every drawing routine clips to the picture, which must have 3 channels.
void SetPixel(Picture& picture, int32_t x, int32_t y, Colour colour);
void FillRectangle(Picture& picture, int32_t left, int32_t top, int32_t width, int32_t height, Colour colour);
void FillDisc(Picture& picture, int32_t centreX, int32_t centreY, int32_t radius, Colour colour);
void FillTriangle(Picture& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  Colour colour);
// Draws one line of text with its top left corner at (x, y), each font pixel
// scale × scale; returns the width drawn.
int32_t DrawText(Picture& picture, int32_t x, int32_t y, const std::string& text, int scale, Colour colour);
inline int32_t TextWidth(const std::string& text, int scale)
{
    return static_cast<int32_t>(text.size()) * 6 * scale;
}

}  // namespace varnel

// A tiny built-in bitmap font for captions in the contact sheet, so that no font
// files or packages are needed: printable ASCII, 5 x 7 pixels per glyph and a row below for descenders.
#pragma once

#include <cstdint>

namespace varnel {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;
// A glyph's cell with its spacing: one blank column and two blank rows.
constexpr int kGlyphAdvance = 6;
constexpr int kLineHeight = 10;

// The glyph's five columns, left to right; bit 0 of each is the top row, bit 7 the descender row. A
// character outside printable ASCII shows as '?'.
const uint8_t* GlyphColumns(char character);

}  // namespace varnel

/*
 * Paints solid shapes and bitmap text into a picture with plain pixel loops. The disc and the
 * triangle test each pixel of their bounding box and leave clipping to SetPixel, while
 * FillRectangle cuts its range to the picture before looping. DrawText builds its glyphs from
 * small rectangles, so it is clipped the same way. Nothing is blended: a later call overwrites an
 * earlier one.
 */
#include "demo/draw.h"

#include <algorithm>

#include "demo/font.h"

namespace varnel {

void SetPixel(Picture& picture, int32_t x, int32_t y, Colour colour)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
    uint8_t* pixel = picture.At(x, y);
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

void FillRectangle(Picture& picture, int32_t left, int32_t top, int32_t width, int32_t height, Colour colour)
{
    const int32_t x0 = std::max(left, 0);
    const int32_t y0 = std::max(top, 0);
    const int32_t x1 = std::min(left + width, picture.width);
    const int32_t y1 = std::min(top + height, picture.height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) SetPixel(picture, x, y, colour);
}

void FillDisc(Picture& picture, int32_t centreX, int32_t centreY, int32_t radius, Colour colour)
{
    for (int32_t y = centreY - radius; y <= centreY + radius; ++y)
        for (int32_t x = centreX - radius; x <= centreX + radius; ++x) {
            const int64_t dx = x - centreX;
            const int64_t dy = y - centreY;
            // The rim counts as inside, so a disc is 2 * radius + 1 pixels across. With radius 2,
            // offset (1, 1) gives 2 <= 4 and is painted; (2, 1) gives 5 and is not.
            if (dx * dx + dy * dy <= int64_t{radius} * radius) SetPixel(picture, x, y, colour);
        }
}

void FillTriangle(Picture& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  Colour colour)
{
    // The sign tells which side of the line a-b the point p lies on, and 0 means on it. The 64-bit
    // parameters keep the products from overflowing int32_t.
    const auto edge = [](int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    const int32_t left = std::min({x0, x1, x2});
    const int32_t right = std::max({x0, x1, x2});
    const int32_t top = std::min({y0, y1, y2});
    const int32_t bottom = std::max({y0, y1, y2});
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = left; x <= right; ++x) {
            const int64_t a = edge(x0, y0, x1, y1, x, y);
            const int64_t b = edge(x1, y1, x2, y2, x, y);
            const int64_t c = edge(x2, y2, x0, y0, x, y);
            // Accepting all signs positive or all negative lets the corners come in either turning
            // order.
            if ((a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0)) SetPixel(picture, x, y, colour);
        }
}

int32_t DrawText(Picture& picture, int32_t x, int32_t y, const std::string& text, int scale, Colour colour)
{
    int32_t penX = x;
    for (char character : text) {
        const uint8_t* columns = GlyphColumns(character);
        for (int column = 0; column < kGlyphWidth; ++column)
            for (int row = 0; row < kGlyphHeight; ++row)
                if (columns[column] & (1u << row))
                    FillRectangle(picture, penX + column * scale, y + row * scale, scale, scale, colour);
        penX += kGlyphAdvance * scale;
    }
    // Counts the blank column after the last glyph, so it equals TextWidth: "WIDE" at scale 4
    // gives 4 * 6 * 4 = 96.
    return penX - x;
}

}  // namespace varnel

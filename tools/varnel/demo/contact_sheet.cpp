/*
 * Draws a labelled grid of pictures and text files on one RGB sheet and writes it as a PNG.
 * RunContactSheet first sorts the arguments into rows of tiles, then adds up the sheet's size,
 * then draws from the top down, moving by the same heights it added up. DrawTile picks a reader by
 * the file's ending and hands the result to DrawPicture or DrawTextTile. A file that cannot be
 * shown becomes a tile stating the reason, so the rest of the sheet is still made.
 */
#include "demo/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "demo/draw.h"
#include "demo/font.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "convert/preview.h"

namespace varnel {
namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kGap = 16;
constexpr int32_t kBoxWidth = 224;
constexpr int32_t kBoxHeight = 160;
constexpr int kCaptionScale = 2;
constexpr int kCaptionLines = 3;
// Measured from the tile's top. The size line is drawn 4 pixels below the box at scale 1, and the
// caption starts 2 pixels under it.
constexpr int32_t kCaptionTop = kBoxHeight + 4 + kLineHeight + 2;  // after the size line
// Room for the full number of caption lines is kept whether or not a caption uses them, so tiles
// in a row line up.
constexpr int32_t kTileHeight = kCaptionTop + kCaptionLines * kLineHeight * kCaptionScale;
constexpr int32_t kHeadingHeight = 26;

constexpr Colour kPaper = {246, 245, 240};
constexpr Colour kInk = {30, 30, 30};
constexpr Colour kFaintInk = {110, 110, 110};
constexpr Colour kHeadingInk = {20, 70, 140};
constexpr Colour kFrame = {160, 160, 160};
constexpr Colour kTextTile = {255, 255, 255};
constexpr Colour kFailureTile = {250, 220, 220};

struct Tile {
    std::string path;
    std::string caption;
};

// Either part may be empty: a row without a heading takes no heading space, and one without tiles
// takes only its heading.
struct Row {
    std::string heading;
    std::vector<Tile> tiles;
};

bool EndsWith(const std::string& text, const char* ending)
{
    // The size test below must come first, because the unsigned subtraction would wrap for a text
    // shorter than the ending. The match is case-sensitive.
    const size_t length = std::char_traits<char>::length(ending);
    return text.size() >= length && text.compare(text.size() - length, length, ending) == 0;
}

// Greedy word wrap to lines of at most width characters; long words are cut.
std::vector<std::string> Wrap(const std::string& text, size_t width)
{
    // The width must be at least 1, or the cutting loop would never shorten a word. At width 5,
    // "abcdefg hi" gives "abcde" and then "fg hi": the cut word's remainder starts a line that
    // later words may join. Runs of spaces collapse to one, and an empty text gives no lines.
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    // Start passes the text's size once the last word is taken, which ends the loop. A start equal
    // to the size yields an empty word, which adds nothing.
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        while (word.size() > width) {
            if (!line.empty()) lines.push_back(line), line.clear();
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
        if (!word.empty()) line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Lines past maxLines are dropped without a mark.
void DrawLines(Picture& sheet, int32_t x, int32_t y, const std::vector<std::string>& lines, size_t maxLines,
               int scale, Colour colour)
{
    for (size_t i = 0; i < lines.size() && i < maxLines; ++i)
        DrawText(sheet, x, y + static_cast<int32_t>(i) * kLineHeight * scale, lines[i], scale, colour);
}

// The frame lies one pixel outside the given rectangle, so it covers none of the content. The top
// and bottom strips are two pixels wider to take in the corners.
void DrawFrame(Picture& sheet, int32_t left, int32_t top, int32_t width, int32_t height)
{
    FillRectangle(sheet, left - 1, top - 1, width + 2, 1, kFrame);
    FillRectangle(sheet, left - 1, top + height, width + 2, 1, kFrame);
    FillRectangle(sheet, left - 1, top, 1, height, kFrame);
    FillRectangle(sheet, left + width, top, 1, height, kFrame);
}

// The picture scaled to fit the box (whole steps when it grows, so pixels stay
// sharp), centred, over a checkerboard where it is transparent.
void DrawPicture(Picture& sheet, int32_t left, int32_t top, const Picture& picture)
{
    // The tighter of the two ratios wins. A 100 x 50 picture gives 2.24 and 3.2, so the scale is
    // 2.24, floored to 2, and it is drawn at 200 x 100. An 896 x 320 one gives 0.25 and is drawn
    // at 224 x 80.
    double scale = std::min(static_cast<double>(kBoxWidth) / picture.width,
                            static_cast<double>(kBoxHeight) / picture.height);
    if (scale >= 1.0) scale = std::floor(scale);
    // At least one pixel each way, so a very thin picture stays visible: 10 rows at scale 0.05
    // would otherwise truncate to none.
    const auto width = std::max<int32_t>(1, static_cast<int32_t>(picture.width * scale));
    const auto height = std::max<int32_t>(1, static_cast<int32_t>(picture.height * scale));
    const int32_t x0 = left + (kBoxWidth - width) / 2;
    const int32_t y0 = top + (kBoxHeight - height) / 2;
    for (int32_t y = 0; y < height; ++y) {
        // Takes one source pixel without averaging, so at scale 0.25 every fourth row is used. The
        // minimum keeps a rounded quotient from reaching past the last row.
        const auto sy = std::min<int32_t>(picture.height - 1, static_cast<int32_t>(y / scale));
        for (int32_t x = 0; x < width; ++x) {
            const auto sx = std::min<int32_t>(picture.width - 1, static_cast<int32_t>(x / scale));
            const uint8_t* sample = picture.At(sx, sy);
            const bool colour = picture.channels >= 3;
            int r = sample[0], g = colour ? sample[1] : sample[0], b = colour ? sample[2] : sample[0];
            const bool hasAlpha = picture.channels == 2 || picture.channels == 4;
            if (hasAlpha) {
                const int alpha = sample[picture.channels - 1];
                // Squares of 8 sheet pixels, counted from the picture's own corner, alternate
                // between white and light gray.
                const int check = ((x / 8 + y / 8) % 2) ? 200 : 255;
                // Alpha 0 leaves the checkerboard and 255 the sample. A sample of 100 at alpha 128
                // over 200 gives 38200 / 255, or 149.
                r = (r * alpha + check * (255 - alpha)) / 255;
                g = (g * alpha + check * (255 - alpha)) / 255;
                b = (b * alpha + check * (255 - alpha)) / 255;
            }
            SetPixel(sheet, x0 + x, y0 + y,
                     {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
        }
    }
    DrawFrame(sheet, x0, y0, width, height);
}

void DrawTextTile(Picture& sheet, int32_t left, int32_t top, const std::vector<std::string>& text, Colour fill)
{
    FillRectangle(sheet, left, top, kBoxWidth, kBoxHeight, fill);
    DrawFrame(sheet, left, top, kBoxWidth, kBoxHeight);
    const int32_t inner = kBoxWidth - 8;
    size_t longest = 0;
    for (const std::string& line : text) longest = std::max(longest, line.size());
    // Double size is used only when the longest line and the number of lines both fit unwrapped.
    // Otherwise the text is drawn at single size, wrapped, and cut off at the bottom of the box if
    // still too long.
    const int scale = longest * kGlyphAdvance * 2 <= static_cast<size_t>(inner) &&
                              text.size() * kLineHeight * 2 <= static_cast<size_t>(kBoxHeight - 8)
                          ? 2
                          : 1;
    std::vector<std::string> lines;
    for (const std::string& line : text) {
        for (const std::string& part : Wrap(line, static_cast<size_t>(inner / (kGlyphAdvance * scale))))
            lines.push_back(part);
        // Wrap returns nothing for an empty line, so a blank one is put back to keep the spacing
        // between paragraphs.
        if (line.empty()) lines.emplace_back();
    }
    DrawLines(sheet, left + 4, top + 4, lines, static_cast<size_t>((kBoxHeight - 8) / (kLineHeight * scale)), scale,
              kInk);
}

std::string Describe(const Picture& picture)
{
    static const char* const kKinds[] = {"", "gray", "gray+alpha", "RGB", "RGBA"};
    return std::to_string(picture.width) + " x " + std::to_string(picture.height) + " " + kKinds[picture.channels];
}

void DrawTile(Picture& sheet, int32_t left, int32_t top, const Tile& tile)
{
    std::string sizeLine;
    if (EndsWith(tile.path, ".txt")) {
        std::ifstream input(tile.path);
        std::vector<std::string> text;
        for (std::string line; std::getline(input, line);) text.push_back(line);
        // Reading to the end sets eof, even for an empty file, which gives a blank tile. A file
        // that did not open or failed midway leaves it unset, and the message replaces whatever
        // was read.
        if (!input.eof()) text = {"cannot read " + tile.path};
        DrawTextTile(sheet, left, top, text, kTextTile);
    } else {
        Picture picture;
        std::string why;
        // Any ending other than .txt and .png is read as a document.
        const bool shown = EndsWith(tile.path, ".png") ? ReadPng(tile.path.c_str(), picture, why)
                                                       : LoadComposite(tile.path.c_str(), picture, why);
        if (shown) {
            DrawPicture(sheet, left, top, picture);
            sizeLine = Describe(picture);
        } else {
            DrawTextTile(sheet, left, top, {"cannot show " + tile.path + ":", why}, kFailureTile);
        }
    }
    // Empty for text and failure tiles; the caption keeps its place all the same.
    DrawText(sheet, left, top + kBoxHeight + 4, sizeLine, 1, kFaintInk);
    DrawLines(sheet, left, top + kCaptionTop, Wrap(tile.caption, kBoxWidth / (kGlyphAdvance * kCaptionScale)),
              kCaptionLines, kCaptionScale, kInk);
}

}  // namespace

int RunContactSheet(const std::vector<const char*>& arguments)
{
    if (!PngAvailable()) {
        std::string why;
        WritePng("", Picture(), why);
        std::fprintf(stderr, "varnel: %s\n", why.c_str());
        return 2;
    }
    if (arguments.empty()) {
        std::fprintf(stderr, "varnel: contact-sheet takes OUT.png [--title TEXT] [--row HEADING] FILE:CAPTION ...\n");
        return 2;
    }
    const char* outputPath = arguments[0];
    std::string title;
    // Starts with one unnamed row, so that tiles given before the first --row have somewhere to go
    // and rows.back() is valid.
    std::vector<Row> rows(1);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string word = arguments[i];
        if ((word == "--title" || word == "--row") && i + 1 < arguments.size()) {
            if (word == "--title") {
                title = arguments[++i];
            } else {
                // The first --row names the initial row if that is still untouched, rather than
                // leaving an empty one above it. A row that already has a heading or tiles is
                // kept, and a new one is begun.
                if (!rows.back().tiles.empty() || !rows.back().heading.empty()) rows.emplace_back();
                rows.back().heading = arguments[++i];
            }
            continue;
        }
        // The first colon ends the path, so the caption may contain more: "a.png:Before: raw" has
        // the caption "Before: raw". Without a colon the whole word is the path and the caption is
        // empty.
        const size_t colon = word.find(':');
        rows.back().tiles.push_back(
            {word.substr(0, colon), colon == std::string::npos ? std::string() : word.substr(colon + 1)});
    }

    // At least 1, which keeps the unsigned columns - 1 below from wrapping when there are no
    // tiles.
    size_t columns = 1;
    for (const Row& row : rows) columns = std::max(columns, row.tiles.size());
    const int32_t titleHeight = title.empty() ? 0 : kLineHeight * 3 + 8;
    // This sum must follow the same conditions and amounts as the drawing loop's steps of top, or
    // tiles would run off the sheet or leave a blank band.
    int32_t height = kMargin + titleHeight;
    for (const Row& row : rows)
        height += (row.heading.empty() ? 0 : kHeadingHeight) + (row.tiles.empty() ? 0 : kTileHeight + kGap);
    // Gaps lie only between columns: three columns take 32 + 672 + 32 = 736 pixels.
    const auto width = static_cast<int32_t>(2 * kMargin + columns * kBoxWidth + (columns - 1) * kGap);
    Picture sheet;
    // Each row of tiles added a gap below itself; the last one is taken off here and the bottom
    // margin put in its place.
    sheet.Resize(width, height + kMargin - kGap, 3);
    FillRectangle(sheet, 0, 0, sheet.width, sheet.height, kPaper);

    int32_t top = kMargin;
    if (!title.empty()) {
        DrawText(sheet, kMargin, top, title, 3, kInk);
        top += titleHeight;
    }
    for (const Row& row : rows) {
        if (!row.heading.empty()) {
            DrawText(sheet, kMargin, top + 2, row.heading, 2, kHeadingInk);
            // The rule sits within the heading's height and spans the sheet between the margins,
            // however few tiles the row has.
            FillRectangle(sheet, kMargin, top + kHeadingHeight - 5, width - 2 * kMargin, 1, kFrame);
            top += kHeadingHeight;
        }
        int32_t left = kMargin;
        for (const Tile& tile : row.tiles) {
            DrawTile(sheet, left, top, tile);
            left += kBoxWidth + kGap;
        }
        if (!row.tiles.empty()) top += kTileHeight + kGap;
    }
    std::string error;
    if (!WritePng(outputPath, sheet, error)) {
        std::fprintf(stderr, "varnel: %s\n", error.c_str());
        return 1;
    }
    std::printf("contact sheet -> %s (%d x %d)\n", outputPath, sheet.width, sheet.height);
    return 0;
}

}  // namespace varnel

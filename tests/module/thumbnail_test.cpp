// CreateThumbnail as the host calls it: the document path as text, the size as the
// value; the thumbnail replaces the document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "bad_documents.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

float Thumbnail(const std::string& path, double size) { return Call("CreateThumbnail", path.c_str(), size); }

// Source pixels name their own place: red is the column, green the row, and blue
// is 1, so no source pixel is black and every thumbnail pixel shows where it came
// from.
PsdRecipe CoordinateRecipe(int32_t width, int32_t height, int16_t channels = 3)
{
    return RgbRecipe(width, height, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1};
    }, channels);
}

// The source pixel a thumbnail pixel should hold, (row, column), or black.
struct Cell {
    int row;
    int column;
};
constexpr Cell kBlack = {-1, -1};

Rgb ColourOf(Cell cell)
{
    if (cell.row < 0) return {0, 0, 0};
    return {static_cast<uint8_t>(cell.column), static_cast<uint8_t>(cell.row), 1};
}

struct SamplingCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t size;
    Cell (*expected)(int row, int column);
};
const SamplingCase kSamplingCases[] = {
    {"8 x 4 at 4: a black row above and below", 8, 4, 4,
     [](int row, int column) {
         const Cell rows[4][4] = {{kBlack, kBlack, kBlack, kBlack},
                                  {{0, 0}, {0, 2}, {0, 4}, {0, 6}},
                                  {{2, 0}, {2, 2}, {2, 4}, {2, 6}},
                                  {kBlack, kBlack, kBlack, kBlack}};
         return rows[row][column];
     }},
    {"4 x 8 at 4: a black column left and right", 4, 8, 4,
     [](int row, int column) { return column == 0 || column == 3 ? kBlack : Cell{2 * row, 2 * (column - 1)}; }},
    {"10 x 6 at 4: extra columns run on across rows", 10, 6, 4,
     [](int row, int column) {
         const Cell rows[4][4] = {{{0, 0}, {0, 2}, {0, 4}, {0, 7}},
                                  {{2, 0}, {2, 2}, {2, 5}, {2, 7}},
                                  {{4, 0}, {4, 3}, {4, 5}, {4, 7}},
                                  {kBlack, kBlack, kBlack, kBlack}};
         return rows[row][column];
     }},
    {"6 x 10 at 4: an extra row, the last column beyond the source", 6, 10, 4,
     [](int row, int column) {
         const int sourceRows[4] = {0, 2, 4, 7};
         return column == 3 ? kBlack : Cell{sourceRows[row], 2 * column};
     }},
    {"40 x 1 at 8: one row between black bands", 40, 1, 8,
     [](int row, int column) { return row == 4 ? Cell{0, 5 * column} : kBlack; }},
    {"256 x 128 at 256: copied between bands of 64 rows", 256, 128, 256,
     [](int row, int column) { return row >= 64 && row < 192 ? Cell{row - 64, column} : kBlack; }},
    {"50 x 50 at 50: copied unchanged", 50, 50, 50, [](int row, int column) { return Cell{row, column}; }},
    // Sources smaller than the thumbnail on both sides are not enlarged: one source
    // pixel per thumbnail pixel, from the top left along the long side and centred
    // by the lead along the short side.
    {"3 x 2 at 5: small and wide", 3, 2, 5,
     [](int row, int column) { return row >= 1 && row <= 2 && column < 3 ? Cell{row - 1, column} : kBlack; }},
    {"2 x 3 at 5: small and tall", 2, 3, 5,
     [](int row, int column) { return row < 3 && column >= 1 && column <= 2 ? Cell{row, column - 1} : kBlack; }},
    {"1 x 1 at 1", 1, 1, 1, [](int, int) { return Cell{0, 0}; }},
};

TEST(CreateThumbnail, SamplesEveryWorkedExample)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    for (const SamplingCase& c : kSamplingCases) {
        SCOPED_TRACE(c.name);
        const PsdRecipe recipe = CoordinateRecipe(c.width, c.height);
        ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
        ASSERT_STATUS(Thumbnail(path, c.size), kStatusOk);
        const Bytes thumbnail = ReadFile(path);
        const int64_t offset = ImageDataOffsetOf(recipe);
        ASSERT_EQ(thumbnail.size(), static_cast<size_t>(offset + 3 * int64_t{c.size} * c.size));
        int wrong = 0;
        for (int row = 0; row < c.size && wrong < 10; ++row) {
            for (int column = 0; column < c.size && wrong < 10; ++column) {
                const Rgb got = PixelAt(thumbnail, offset, c.size, c.size, column, row);
                const Rgb expected = ColourOf(c.expected(row, column));
                if (got == expected) continue;
                ++wrong;
                ADD_FAILURE() << "thumbnail (" << row << ", " << column << ") holds " << int{got.red} << ","
                              << int{got.green} << "," << int{got.blue} << ", expected " << int{expected.red} << ","
                              << int{expected.green} << "," << int{expected.blue};
            }
        }
    }
}

// The header keeps everything but the height, the width and the channel count: a
// source with a transparency plane gives three planes and says three.
TEST(CreateThumbnail, HeaderSaysSizeAndThreeChannels)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    PsdRecipe recipe = CoordinateRecipe(9, 5, 4);
    recipe.imageResources = Bytes(10, 0x5A);
    recipe.layerAndMask = {9, 8, 7, 6};
    const Bytes source = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(path, source));

    ASSERT_STATUS(Thumbnail(path, 3.9), kStatusOk);
    const Bytes thumbnail = ReadFile(path);
    const int64_t offset = ImageDataOffsetOf(recipe);
    ASSERT_EQ(thumbnail.size(), static_cast<size_t>(offset + 3 * 3 * 3));
    EXPECT_EQ(GetBE16(thumbnail, 12), 3);
    EXPECT_EQ(GetBE32(thumbnail, 14), 3);
    EXPECT_EQ(GetBE32(thumbnail, 18), 3);
    for (size_t i = 0; i < static_cast<size_t>(offset); ++i) {
        if (i >= 12 && i < 22) continue;
        EXPECT_EQ(thumbnail[i], source[i]) << "header byte " << i;
    }
    // 9 x 5 at 3: step 3, lead 1; source rows 0 and 3 at columns 0, 3 and 6.
    EXPECT_EQ(PixelAt(thumbnail, offset, 3, 3, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(thumbnail, offset, 3, 3, 2, 1), (Rgb{6, 0, 1}));
    EXPECT_EQ(PixelAt(thumbnail, offset, 3, 3, 0, 2), (Rgb{0, 3, 1}));
}

// A header with no pixels (a height or width of 0 or less) gives a black square.
TEST(CreateThumbnail, DocumentWithoutPixelsGivesABlackSquare)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const int32_t sides[][2] = {{0, 5}, {5, 0}, {-3, 4}, {4, -3}, {-1, -1}, {-2147483647 - 1, 7}};
    for (const auto& side : sides) {
        SCOPED_TRACE(std::to_string(side[0]) + " x " + std::to_string(side[1]));
        PsdRecipe recipe;
        recipe.width = side[0];
        recipe.height = side[1];
        ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
        ASSERT_STATUS(Thumbnail(path, 4), kStatusOk);
        const Bytes thumbnail = ReadFile(path);
        const int64_t offset = ImageDataOffsetOf(recipe);
        ASSERT_EQ(thumbnail.size(), static_cast<size_t>(offset + 48));
        EXPECT_EQ(GetBE32(thumbnail, 14), 4);
        EXPECT_EQ(GetBE32(thumbnail, 18), 4);
        EXPECT_EQ(Bytes(thumbnail.begin() + offset, thumbnail.end()), Bytes(48, 0));
    }
}

// Sizes the height and width fields cannot hold are refused before the document is
// read, so even a missing document gives this code.
TEST(CreateThumbnail, RefusesSizesOutsideOneTo65535)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const Bytes source = BuildPsd(CoordinateRecipe(8, 4));
    ASSERT_TRUE(WriteFile(path, source));
    for (const double size : {0.0, 0.9, -1.0, -4.0, 65536.0, 1e10, -1e10, std::nan("")}) {
        SCOPED_TRACE(size);
        EXPECT_STATUS(Thumbnail(path, size), kStatusBadThumbnailSize);
        EXPECT_EQ(ReadFile(path), source);
    }
    EXPECT_STATUS(Thumbnail(folder / "missing.psd", 0), kStatusBadThumbnailSize);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"picture.psd"});
}

TEST(CreateThumbnail, RefusedDocumentsStayAsTheyWere)
{
    ExpectBadDocumentsRefused("CreateThumbnail");
    ScratchFolder folder;
    EXPECT_STATUS(Thumbnail(folder / "missing.psd", 2), kStatusCannotRead);
    EXPECT_STATUS(Thumbnail(folder.Path(), 2), kStatusCannotRead);
    EXPECT_STATUS(Call("CreateThumbnail", nullptr, 2), kStatusCannotRead);
    EXPECT_TRUE(FolderNames(folder.Path()).empty());
}

TEST(CreateThumbnail, ReadOnlyDocumentKeepsItsContents)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const Bytes source = BuildPsd(CoordinateRecipe(8, 4));
    ASSERT_TRUE(WriteFile(path, source));
    if (!SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
    const float status = Thumbnail(path, 4);
    SetImmutable(path, false);
    EXPECT_STATUS(status, kStatusCannotWrite);
    EXPECT_EQ(ReadFile(path), source);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"picture.psd"});
}

// Another PSD reader sees an RGB document of size × size with three channels and
// the pixels we wrote, although the source had a fourth plane.
TEST(CreateThumbnail, ThirdPartyReaderAgrees)
{
    if (RunningUnderWine() || !HaveCommand("identify") || !HavePsdTools())
        GTEST_SKIP() << "needs /usr/bin/python3 with psd_tools and ImageMagick";
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    ASSERT_TRUE(WriteFile(path, BuildPsd(CoordinateRecipe(10, 6, 4))));
    ASSERT_STATUS(Thumbnail(path, 4), kStatusOk);

    // The 10 x 6 example: (row, column) appears as column,row,1.
    const std::string expected =
        "4 4 3 3 8 RGB\n"
        "0,0,1 2,0,1 4,0,1 7,0,1 0,2,1 2,2,1 5,2,1 7,2,1 0,4,1 3,4,1 5,4,1 7,4,1 0,0,0 0,0,0 0,0,0 0,0,0\n";
    EXPECT_EQ(ReadWithPsdTools(path, folder.Path()), expected);
    EXPECT_EQ(IdentifyWithImageMagick(path, folder.Path()), "4 4 sRGB");
}

}  // namespace
}  // namespace varnel::test

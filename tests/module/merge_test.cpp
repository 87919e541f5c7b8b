// MergePSDfiles as the host calls it: the text names the overlay, memblock1 the
// base, the value is the key colour. The merged base document replaces the
// overlay's file; the base file is only read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bad_documents.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

float Merge(const std::string& overlayPath, const std::string& basePath, double keyColour)
{
    return CallWithPath("MergePSDfiles", overlayPath.c_str(), keyColour, basePath);
}

// Overlay colours: each key below and neighbours that differ from one in a single
// component, so that a pixel matched in part shows.
const Rgb kPalette[] = {
    {0, 0, 0},     {0, 0, 1},     {1, 0, 0},     {255, 255, 255}, {255, 255, 254}, {0, 0, 255},
    {255, 0, 255}, {255, 0, 254}, {128, 128, 128}, {128, 128, 129}, {0, 255, 0},
};
constexpr int32_t kWidth = 7;
constexpr int32_t kHeight = 5;

Rgb OverlayPixel(int32_t x, int32_t y)
{
    return kPalette[static_cast<size_t>(x + 3 * y) % std::size(kPalette)];
}

// Base colours share no component value with the palette.
Rgb BasePixel(int32_t x, int32_t y)
{
    return {static_cast<uint8_t>(40 + x), static_cast<uint8_t>(60 + y), static_cast<uint8_t>(80 + x + y)};
}


struct KeyCase {
    const char* name;
    double keyColour;
    bool hasKey;  // false: no sample can equal the key, every pixel is merged
    Rgb key;
};
const KeyCase kKeyCases[] = {
    {"black", 0, true, {0, 0, 0}},
    {"white", 16777215, true, {255, 255, 255}},
    {"magenta", 16711935, true, {255, 0, 255}},
    {"gray", 8421504, true, {128, 128, 128}},
    {"255.9 is pure blue", 255.9, true, {0, 0, 255}},
    {"-1", -1, false, {}},
    {"16777216", 16777216, false, {}},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), false, {}},
    {"1e30", 1e30, false, {}},
};

// Every overlay pixel that is not exactly the key replaces the base pixel, all
// three samples together; the result is otherwise the base document byte for
// byte, whatever the overlay's sections and further planes are.
TEST(MergePSDfiles, KeyColourDecidesEachPixelWhole)
{
    for (const LayoutPair& layouts : LayoutPairs()) {
        const PsdRecipe overlayRecipe =
            WithSections(RgbRecipe(kWidth, kHeight, OverlayPixel, layouts.first.channels), layouts.first, 7);
        const PsdRecipe baseRecipe =
            WithSections(RgbRecipe(kWidth, kHeight, BasePixel, layouts.second.channels), layouts.second, 100);
        const Bytes base = BuildPsd(baseRecipe);
        for (const KeyCase& c : kKeyCases) {
            SCOPED_TRACE(std::string(layouts.name) + ", key " + c.name);
            ScratchFolder folder;
            ASSERT_TRUE(WriteFile(folder / "overlay.psd", BuildPsd(overlayRecipe)));
            ASSERT_TRUE(WriteFile(folder / "base.psd", base));

            EXPECT_STATUS(Merge(folder / "overlay.psd", folder / "base.psd", c.keyColour), kStatusOk);

            const PsdRecipe expected = RgbRecipe(
                kWidth, kHeight,
                [&](int32_t x, int32_t y) {
                    const Rgb overlay = OverlayPixel(x, y);
                    return c.hasKey && overlay == c.key ? BasePixel(x, y) : overlay;
                },
                layouts.second.channels);
            EXPECT_EQ(ReadFile(folder / "overlay.psd"), BuildPsd(WithSections(expected, layouts.second, 100)));
            EXPECT_EQ(ReadFile(folder / "base.psd"), base);
            EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"base.psd", "overlay.psd"}));
        }
    }
}

TEST(MergePSDfiles, OverlayAllOfTheKeyWritesTheBaseUnchanged)
{
    ScratchFolder folder;
    const Bytes base = BuildPsd(WithSections(RgbRecipe(kWidth, kHeight, BasePixel, 4), {9, 14, 4}, 3));
    ASSERT_TRUE(WriteFile(folder / "overlay.psd",
                          BuildPsd(RgbRecipe(kWidth, kHeight, [](int32_t, int32_t) { return Rgb{1, 2, 3}; }))));
    ASSERT_TRUE(WriteFile(folder / "base.psd", base));
    EXPECT_STATUS(Merge(folder / "overlay.psd", folder / "base.psd", 65536 + 512 + 3), kStatusOk);
    EXPECT_EQ(ReadFile(folder / "overlay.psd"), base);
    EXPECT_EQ(ReadFile(folder / "base.psd"), base);
}

TEST(MergePSDfiles, OverlayAndBaseMayBeOneFile)
{
    ScratchFolder folder;
    const Bytes document = BuildPsd(RgbRecipe(kWidth, kHeight, OverlayPixel, 4));
    ASSERT_TRUE(WriteFile(folder / "picture.psd", document));
    EXPECT_STATUS(Merge(folder / "picture.psd", folder / "picture.psd", 0), kStatusOk);
    EXPECT_EQ(ReadFile(folder / "picture.psd"), document);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"picture.psd"});
}

// A picture with no pixels merges nothing: the base is written as it was.
TEST(MergePSDfiles, PicturesWithoutPixelsWriteTheBase)
{
    const std::pair<int32_t, int32_t> kSizes[] = {{0, 5}, {5, 0}, {-2, 3}, {-2, -3}, {INT32_MIN, INT32_MIN}};
    for (const auto& [height, width] : kSizes) {
        SCOPED_TRACE(std::to_string(height) + " x " + std::to_string(width));
        ScratchFolder folder;
        auto sized = [&](uint8_t seed) {
            return BuildPsd([&](PsdRecipe& r) {
                r.height = height;
                r.width = width;
                r.imageData = Filler(64, seed);
            });
        };
        const Bytes base = sized(9);
        ASSERT_TRUE(WriteFile(folder / "overlay.psd", sized(200)));
        ASSERT_TRUE(WriteFile(folder / "base.psd", base));
        EXPECT_STATUS(Merge(folder / "overlay.psd", folder / "base.psd", -1), kStatusOk);
        EXPECT_EQ(ReadFile(folder / "overlay.psd"), base);
    }
}

// Pairs only the two-document commands refuse, with the overlay as the first
// document: the shared bad documents run as well, as overlay and as base.
const PairCase kPairCases[] = {
    {"overlay missing", NoDocument, KeepDocument, kStatusCannotRead},
    {"base missing", KeepDocument, NoDocument, kStatusCannotRead},
    {"heights differ", KeepDocument,
     [](PsdRecipe& r) {
         r.height = kHeight + 1;
         r.imageData.clear();
     },
     kStatusSizeMismatch},
    {"widths differ", KeepDocument,
     [](PsdRecipe& r) {
         r.width = kWidth - 1;
         r.imageData.clear();
     },
     kStatusSizeMismatch},
    {"same pixel count, turned", KeepDocument,
     [](PsdRecipe& r) {
         std::swap(r.width, r.height);
         r.imageData.clear();
     },
     kStatusSizeMismatch},
    {"overlay of negative height", [](PsdRecipe& r) { r.height = -kHeight; }, KeepDocument, kStatusSizeMismatch},
};

TEST(MergePSDfiles, RefusedPairsLeaveEveryFileAsItWas)
{
    ExpectBadDocumentsRefused("MergePSDfiles");
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.name);
        ExpectPairRefused("MergePSDfiles", 0, RgbRecipe(kWidth, kHeight, OverlayPixel),
                          RgbRecipe(kWidth, kHeight, BasePixel), c);
    }
}

// A read-only overlay cannot take the result; a read-only base is only read.
TEST(MergePSDfiles, ReadOnlyFiles)
{
    const Bytes overlay = BuildPsd(RgbRecipe(kWidth, kHeight, OverlayPixel));
    const Bytes base = BuildPsd(RgbRecipe(kWidth, kHeight, BasePixel));
    if (!ExpectReadOnlyResultRefused("MergePSDfiles", 0, overlay, base))
        GTEST_SKIP() << "files cannot be made immutable here";

    ScratchFolder folder;
    ASSERT_TRUE(WriteFile(folder / "overlay.psd", overlay));
    ASSERT_TRUE(WriteFile(folder / "base.psd", base));
    {
        ImmutableFile locked(folder / "base.psd");
        ASSERT_TRUE(locked.Applied());
        EXPECT_STATUS(Merge(folder / "overlay.psd", folder / "base.psd", 0), kStatusOk);
    }
    EXPECT_EQ(ReadFile(folder / "base.psd"), base);
    EXPECT_NE(ReadFile(folder / "overlay.psd"), overlay);
}

// Another reader sees the merged composite: ImageMagick's pixel listing.
TEST(MergePSDfiles, ImageMagickReadsTheResult)
{
    if (RunningUnderWine() || !HaveCommand("convert")) GTEST_SKIP() << "needs ImageMagick, natively";
    ScratchFolder folder;
    ASSERT_TRUE(WriteFile(folder / "overlay.psd", BuildPsd(RgbRecipe(kWidth, kHeight, OverlayPixel))));
    ASSERT_TRUE(WriteFile(folder / "base.psd", BuildPsd(RgbRecipe(kWidth, kHeight, BasePixel))));
    ASSERT_STATUS(Merge(folder / "overlay.psd", folder / "base.psd", 16777215), kStatusOk);

    const std::string listing = folder / "pixels.txt";
    const std::string command = "convert '" + (folder / "overlay.psd") + "' txt:'" + listing + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes text = ReadFile(listing);
    std::istringstream lines(std::string(text.begin(), text.end()));
    int pixels = 0;
    for (std::string line; std::getline(lines, line);) {
        int x = 0, y = 0, r = 0, g = 0, b = 0;
        if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d)", &x, &y, &r, &g, &b) != 5) continue;
        const Rgb overlayPixel = OverlayPixel(x, y);
        const Rgb want = overlayPixel == Rgb{255, 255, 255} ? BasePixel(x, y) : overlayPixel;
        EXPECT_EQ(r, want.red) << x << "," << y;
        EXPECT_EQ(g, want.green) << x << "," << y;
        EXPECT_EQ(b, want.blue) << x << "," << y;
        ++pixels;
    }
    EXPECT_EQ(pixels, kWidth * kHeight);
}

}  // namespace
}  // namespace varnel::test

// HealPSDfiles as the host calls it: the text names the donor, memblock1 the base,
// a value above 0 heals the edge columns and anything else the edge rows. The
// healed base document replaces the donor's file; the base file is only read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bad_documents.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

float Heal(const std::string& donorPath, const std::string& basePath, double mode)
{
    return CallWithPath("HealPSDfiles", donorPath.c_str(), mode, basePath);
}

constexpr int32_t kWidth = 130;
constexpr int32_t kHeight = 110;
constexpr double kRows = 0;
constexpr double kColumns = 1;

// A donor pixel names its own place (blue 0), a base pixel too (blue 255), so a
// pixel of the result shows where it came from.
Rgb DonorPixel(int32_t x, int32_t y) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0}; }
Rgb BasePixel(int32_t x, int32_t y) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 255}; }

// Where each pixel of the healed picture comes from: the strips take the donor's
// pixel 50 further along the healed axis, wrapping round; in columns mode rows 0,
// 1 and the last keep their edge pixels.
Rgb HealedPixel(int32_t x, int32_t y, bool columns, int32_t width, int32_t height)
{
    if (!columns) {
        if (y < 10) return DonorPixel(x, y + 50);
        if (y >= height - 10) return DonorPixel(x, y + 50 - height);
    } else if (y >= 2 && y <= height - 2) {
        if (x < 2) return DonorPixel(x + 50, y);
        if (x >= width - 2) return DonorPixel(x + 50 - width, y);
    }
    return BasePixel(x, y);
}


struct ModeCase {
    const char* name;
    double value;
    bool columns;
};
const ModeCase kModes[] = {
    {"0", 0, false},
    {"-1", -1, false},
    {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
    {"minus infinity", -std::numeric_limits<double>::infinity(), false},
    {"1", 1, true},
    {"0.001", 0.001, true},
    {"1e300", 1e300, true},
};

// Only the strips of the first three planes change; everything else in the
// written file is the base's, whatever the donor's sections and further planes.
TEST(HealPSDfiles, EachModeReplacesItsStripsOnly)
{
    for (const LayoutPair& layouts : LayoutPairs()) {
        const PsdRecipe donorRecipe =
            WithSections(RgbRecipe(kWidth, kHeight, DonorPixel, layouts.first.channels), layouts.first, 7);
        const Bytes base =
            BuildPsd(WithSections(RgbRecipe(kWidth, kHeight, BasePixel, layouts.second.channels), layouts.second, 90));
        for (const ModeCase& mode : kModes) {
            SCOPED_TRACE(std::string(layouts.name) + ", mode " + mode.name);
            ScratchFolder folder;
            ASSERT_TRUE(WriteFile(folder / "donor.psd", BuildPsd(donorRecipe)));
            ASSERT_TRUE(WriteFile(folder / "base.psd", base));

            EXPECT_STATUS(Heal(folder / "donor.psd", folder / "base.psd", mode.value), kStatusOk);

            const PsdRecipe expected = RgbRecipe(
                kWidth, kHeight,
                [&](int32_t x, int32_t y) { return HealedPixel(x, y, mode.columns, kWidth, kHeight); },
                layouts.second.channels);
            EXPECT_EQ(ReadFile(folder / "donor.psd"), BuildPsd(WithSections(expected, layouts.second, 90)));
            EXPECT_EQ(ReadFile(folder / "base.psd"), base);
            EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"base.psd", "donor.psd"}));
        }
    }
}

// The smallest pair, spelled out: rows 0-9 from donor rows 50-59, rows 90-99
// from 40-49; columns 0, 1 from 50, 51 and 98, 99 from 48, 49 in rows 2 to 98.
TEST(HealPSDfiles, SmallestPicture)
{
    struct Spot {
        bool columns;
        int32_t x, y;
        Rgb want;
    };
    const Spot kSpots[] = {
        {false, 5, 0, DonorPixel(5, 50)},   {false, 5, 9, DonorPixel(5, 59)},  {false, 5, 10, BasePixel(5, 10)},
        {false, 0, 89, BasePixel(0, 89)},   {false, 99, 90, DonorPixel(99, 40)}, {false, 0, 99, DonorPixel(0, 49)},
        {true, 0, 2, DonorPixel(50, 2)},    {true, 1, 98, DonorPixel(51, 98)}, {true, 98, 50, DonorPixel(48, 50)},
        {true, 99, 2, DonorPixel(49, 2)},   {true, 2, 50, BasePixel(2, 50)},   {true, 97, 50, BasePixel(97, 50)},
        {true, 0, 0, BasePixel(0, 0)},      {true, 1, 1, BasePixel(1, 1)},     {true, 99, 1, BasePixel(99, 1)},
        {true, 0, 99, BasePixel(0, 99)},    {true, 99, 99, BasePixel(99, 99)},
    };
    for (const bool columns : {false, true}) {
        ScratchFolder folder;
        ASSERT_TRUE(WriteFile(folder / "donor.psd", BuildPsd(RgbRecipe(100, 100, DonorPixel))));
        ASSERT_TRUE(WriteFile(folder / "base.psd", BuildPsd(RgbRecipe(100, 100, BasePixel))));
        ASSERT_STATUS(Heal(folder / "donor.psd", folder / "base.psd", columns ? kColumns : kRows), kStatusOk);
        const Bytes healed = ReadFile(folder / "donor.psd");
        for (const Spot& spot : kSpots) {
            if (spot.columns != columns) continue;
            EXPECT_TRUE(PixelAt(healed, 40, 100, 100, spot.x, spot.y) == spot.want)
                << (columns ? "columns" : "rows") << " at " << spot.x << "," << spot.y;
        }
    }
}

// A donor holding the picture rolled by 50 (down for rows, right for columns)
// restores a base whose strips were painted over, except, in columns mode, the
// edge pixels of rows 0, 1 and the last, which are never healed.
TEST(HealPSDfiles, RolledPictureRestoresTheStrips)
{
    constexpr int32_t width = 120;
    constexpr int32_t height = 104;
    const auto picture = [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 2 + 1), static_cast<uint8_t>(x + y)};
    };
    const Rgb paint = {255, 0, 255};
    for (const bool columns : {false, true}) {
        SCOPED_TRACE(columns ? "columns" : "rows");
        const auto rolled = [&](int32_t x, int32_t y) {
            return columns ? picture((x + width - 50) % width, y) : picture(x, (y + height - 50) % height);
        };
        const auto inStrip = [&](int32_t x, int32_t y) {
            return columns ? x < 2 || x >= width - 2 : y < 10 || y >= height - 10;
        };
        const auto damaged = [&](int32_t x, int32_t y) { return inStrip(x, y) ? paint : picture(x, y); };
        const auto restored = [&](int32_t x, int32_t y) {
            const bool neverHealed = columns && (y < 2 || y == height - 1);
            return neverHealed ? damaged(x, y) : picture(x, y);
        };
        ScratchFolder folder;
        ASSERT_TRUE(WriteFile(folder / "donor.psd", BuildPsd(RgbRecipe(width, height, rolled))));
        ASSERT_TRUE(WriteFile(folder / "base.psd", BuildPsd(RgbRecipe(width, height, damaged, 4))));
        EXPECT_STATUS(Heal(folder / "donor.psd", folder / "base.psd", columns ? kColumns : kRows), kStatusOk);
        EXPECT_EQ(ReadFile(folder / "donor.psd"), BuildPsd(RgbRecipe(width, height, restored, 4)));
    }
}

TEST(HealPSDfiles, DonorAndBaseMayBeOneFile)
{
    ScratchFolder folder;
    const auto picture = [](int32_t x, int32_t y) { return DonorPixel(x, y); };
    ASSERT_TRUE(WriteFile(folder / "picture.psd", BuildPsd(RgbRecipe(100, 100, picture))));
    EXPECT_STATUS(Heal(folder / "picture.psd", folder / "picture.psd", kRows), kStatusOk);
    const Bytes healed = ReadFile(folder / "picture.psd");
    EXPECT_TRUE(PixelAt(healed, 40, 100, 100, 3, 0) == DonorPixel(3, 50));
    EXPECT_TRUE(PixelAt(healed, 40, 100, 100, 3, 50) == DonorPixel(3, 50));
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"picture.psd"});
}

void Resize(PsdRecipe& r, int32_t width, int32_t height)
{
    r.width = width;
    r.height = height;
    r.imageData.clear();
}

// Pairs only this command refuses, with the donor as the first document: the
// shared bad documents run as well, as donor and as base.
const PairCase kPairCases[] = {
    {"donor missing", NoDocument, KeepDocument, kStatusCannotRead},
    {"donor 99 high, base missing", [](PsdRecipe& r) { Resize(r, 100, 99); }, NoDocument, kStatusTooSmall},
    {"donor 99 wide, base missing", [](PsdRecipe& r) { Resize(r, 99, 100); }, NoDocument, kStatusTooSmall},
    {"donor of negative height, base missing", [](PsdRecipe& r) { r.height = -kHeight; }, NoDocument, kStatusTooSmall},
    {"donor 99 high of two channels, base missing",
     [](PsdRecipe& r) {
         Resize(r, 100, 99);
         r.channels = 2;
     },
     NoDocument, kStatusUnsupported},
    {"base missing", KeepDocument, NoDocument, kStatusCannotRead},
    {"base taller", KeepDocument, [](PsdRecipe& r) { Resize(r, kWidth, kHeight + 10); }, kStatusSizeMismatch},
    {"base narrower", KeepDocument, [](PsdRecipe& r) { Resize(r, kWidth - 1, kHeight); }, kStatusSizeMismatch},
    {"base of negative height", KeepDocument, [](PsdRecipe& r) { r.height = -kHeight; }, kStatusSizeMismatch},
};

TEST(HealPSDfiles, RefusedPairsLeaveEveryFileAsItWas)
{
    ExpectBadDocumentsRefused("HealPSDfiles");
    for (const PairCase& c : kPairCases) {
        for (const double mode : {kRows, kColumns}) {
            SCOPED_TRACE(std::string(c.name) + (mode > 0 ? ", columns" : ", rows"));
            ExpectPairRefused("HealPSDfiles", mode, RgbRecipe(kWidth, kHeight, DonorPixel),
                              RgbRecipe(kWidth, kHeight, BasePixel), c);
        }
    }
}

TEST(HealPSDfiles, ReadOnlyDonorIsRefused)
{
    if (!ExpectReadOnlyResultRefused("HealPSDfiles", kRows, BuildPsd(RgbRecipe(kWidth, kHeight, DonorPixel)),
                                     BuildPsd(RgbRecipe(kWidth, kHeight, BasePixel))))
        GTEST_SKIP() << "files cannot be made immutable here";
}

// Another reader sees the healed composite: psd_tools, pixel by pixel.
TEST(HealPSDfiles, PsdToolsReadsTheResult)
{
    if (RunningUnderWine() || !HavePsdTools()) GTEST_SKIP() << "needs python3-psd-tools, natively";
    ScratchFolder folder;
    ASSERT_TRUE(WriteFile(folder / "donor.psd", BuildPsd(RgbRecipe(kWidth, kHeight, DonorPixel))));
    ASSERT_TRUE(WriteFile(folder / "base.psd", BuildPsd(RgbRecipe(kWidth, kHeight, BasePixel))));
    ASSERT_STATUS(Heal(folder / "donor.psd", folder / "base.psd", kColumns), kStatusOk);

    std::ostringstream expected;
    expected << kWidth << " " << kHeight << " 3 3 8 RGB\n";
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const Rgb want = HealedPixel(x, y, true, kWidth, kHeight);
            expected << int{want.red} << "," << int{want.green} << "," << int{want.blue}
                     << (y == kHeight - 1 && x == kWidth - 1 ? "\n" : " ");
        }
    }
    EXPECT_EQ(ReadWithPsdTools(folder / "donor.psd", folder.Path()), expected.str());
}

}  // namespace
}  // namespace varnel::test

// The gray value and the black level as pure functions, and the conversion run on
// every corruption of a small document.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "module.h"
#include "status.h"
#include "psd/document.h"
#include "psd/grayscale.h"

namespace varnel {
namespace {

using test::Bytes;

TEST(GrayOfSum, RoundsAThirdHalfUp)
{
    const int32_t cases[][2] = {{0, 0}, {1, 0}, {2, 1}, {500, 167}, {501, 167}, {502, 167}, {764, 254}, {765, 255}};
    for (const auto& c : cases) EXPECT_EQ(GrayOfSum(c[0]), c[1]) << "sum " << c[0];
    for (int32_t sum = 1; sum <= 765; ++sum) {
        const int32_t step = GrayOfSum(sum) - GrayOfSum(sum - 1);
        EXPECT_TRUE(step == 0 || step == 1) << "sum " << sum;
    }
}

// What every level promises over every gray value: 255 stays 255, values at or
// below the level turn black, the rest lie between 1 and 254, and the mapping
// never decreases.
TEST(ApplyBlackLevel, HoldsItsPromisesForEveryLevel)
{
    for (int32_t level = 0; level <= 255; ++level) {
        SCOPED_TRACE(level);
        int32_t previous = 0;
        for (int32_t gray = 0; gray <= 255; ++gray) {
            const int32_t shade = ApplyBlackLevel(gray, level);
            if (gray == 255) {
                EXPECT_EQ(shade, 255);
            } else if (gray <= level) {
                EXPECT_EQ(shade, 0) << gray;
            } else {
                EXPECT_GE(shade, 1) << gray;
                EXPECT_LE(shade, 254) << gray;
            }
            EXPECT_GE(shade, previous) << gray;
            previous = shade;
            if (level == 0 || (level == 1 && gray != 1)) {
                EXPECT_EQ(shade, gray);
            }
        }
    }
}

TEST(ApplyBlackLevel, LevelsOutsideTheRangeAreClamped)
{
    for (int32_t gray = 0; gray <= 255; ++gray) {
        for (const int32_t level : {-2147483647 - 1, -1}) EXPECT_EQ(ApplyBlackLevel(gray, level), gray);
        for (const int32_t level : {256, 2147483647}) EXPECT_EQ(ApplyBlackLevel(gray, level), gray == 255 ? 255 : 0);
    }
}

// The pixel pass against the integer reference, for every sum at every level: the
// vectorised arithmetic must agree to the last value.
TEST(ShadePixels, MatchesTheReferenceForEverySumAndLevel)
{
    std::vector<uint8_t> red(766), green(766), blue(766);
    for (int32_t level = -1; level <= 256; ++level) {
        SCOPED_TRACE(level);
        for (int32_t sum = 0; sum <= 765; ++sum) {
            red[sum] = static_cast<uint8_t>(sum < 255 ? sum : 255);
            green[sum] = static_cast<uint8_t>(sum - red[sum] < 255 ? sum - red[sum] : 255);
            blue[sum] = static_cast<uint8_t>(sum - red[sum] - green[sum]);
        }
        ShadePixels(red.data(), green.data(), blue.data(), 766, level);
        for (int32_t sum = 0; sum <= 765; ++sum)
            ASSERT_EQ(red[sum], ApplyBlackLevel(GrayOfSum(sum), level)) << "sum " << sum;
    }
}

// A document whose pixels add up to every sum from 0 to 765, converted at levels
// that take each path through the pixel loop: every output byte is the black
// level applied to the gray value.
TEST(ConvertToGrayscale, EverySumAtSeveralLevels)
{
    test::ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const test::PsdRecipe recipe = test::RgbRecipe(766, 1, [](int32_t x, int32_t) {
        const int32_t red = x < 255 ? x : 255;
        const int32_t green = x - red < 255 ? x - red : 255;
        return test::Rgb{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(x - red - green)};
    });
    ASSERT_TRUE(test::WriteFile(source, test::BuildPsd(recipe)));
    const int64_t offset = test::ImageDataOffsetOf(recipe);
    for (const int32_t level : {-1, 0, 1, 2, 100, 254, 255, 256}) {
        SCOPED_TRACE(level);
        ASSERT_STATUS(ConvertToGrayscale(source.c_str(), output.c_str(), level), kStatusOk);
        const Bytes gray = test::ReadFile(output);
        ASSERT_EQ(gray.size(), static_cast<size_t>(offset + 766));
        for (int32_t sum = 0; sum <= 765; ++sum) {
            ASSERT_EQ(gray[static_cast<size_t>(offset + sum)], ApplyBlackLevel(GrayOfSum(sum), level)) << "sum " << sum;
        }
    }
}

// Every byte of a valid document set to 0, 255 and its complement, and every
// length it can be cut to: no read or write outside a buffer (under the
// sanitizers), a known status, and the source never written.
TEST(ConvertToGrayscale, SurvivesEveryCorruption)
{
    test::ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const Bytes valid = test::BuildPsd(test::SmallDocumentWithSections(3, 2));
    const std::set<float> known = {kStatusOk, kStatusCannotRead, kStatusBadVersion, kStatusUnsupported,
                                   kStatusCompressed};
    for (const Bytes& document : test::CorruptionsOf(valid)) {
        ASSERT_TRUE(test::WriteFile(source, document));
        const float status = ConvertToGrayscale(source.c_str(), output.c_str(), 100);
        EXPECT_EQ(known.count(status), 1u) << StatusName(status);
        EXPECT_EQ(test::ReadFile(source), document);
        if (status != kStatusOk) continue;
        // The output reads back as one Grayscale plane of the source's size.
        InputFile gray(output.c_str());
        DocumentLayout layout;
        ASSERT_STATUS(ReadLayout(gray, layout), kStatusOk);
        EXPECT_EQ(layout.header.channels, 1);
        EXPECT_EQ(layout.header.colourMode, kColourModeGrayscale);
        EXPECT_EQ(layout.fileLength, layout.imageData + layout.planeBytes);
    }
}

}  // namespace
}  // namespace varnel

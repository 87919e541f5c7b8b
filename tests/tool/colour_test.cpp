// The colour conversion prepare takes for CMYK, Lab and 32-bit documents, on both
// builds: hand-worked inks and Lab values, the 32-bit transfer function, the
// refused profiles, ImageMagick's conversion of the same samples, and the native
// tool's own results, which the Windows tool must give within a level.
//
// The fixtures in tests/tool/colour come from its make-fixtures script (the CMYK
// planes as a document of ImageMagick's stores them, and ImageMagick's sRGB result)
// and from this program: run natively with VARNEL_COLOUR_RECORD=1, it writes the
// native results (*.native, srgb.icc) there instead of comparing with them.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert/colour.h"
#include "icc_profiles.h"
#include "module.h"

namespace varnel::test {
namespace {

struct Rgb {
    int red, green, blue;
};

std::string FixturePath(const std::string& name) { return SourceFixturePath("colour", name); }
Bytes Fixture(const std::string& name) { return SourceFixture("colour", name); }
bool Recording() { return EnvironmentSaysOne("VARNEL_COLOUR_RECORD"); }

// Planar samples as a document stores them: big-endian at 16 bits.
Bytes Planes(const std::vector<std::vector<int>>& pixels, int depth)
{
    const size_t count = pixels.size();
    const size_t planes = pixels.empty() ? 0 : pixels[0].size();
    const size_t step = depth / 8;
    Bytes bytes(count * planes * step);
    for (size_t i = 0; i < count; ++i) {
        for (size_t p = 0; p < planes; ++p) {
            uint8_t* at = &bytes[(p * count + i) * step];
            if (depth == 8) {
                at[0] = static_cast<uint8_t>(pixels[i][p]);
            } else {
                at[0] = static_cast<uint8_t>(pixels[i][p] >> 8);
                at[1] = static_cast<uint8_t>(pixels[i][p] & 0xff);
            }
        }
    }
    return bytes;
}

Bytes FloatPlanes(const std::vector<std::vector<float>>& pixels)
{
    const size_t count = pixels.size();
    const size_t planes = pixels.empty() ? 0 : pixels[0].size();
    Bytes bytes(count * planes * 4);
    for (size_t i = 0; i < count; ++i) {
        for (size_t p = 0; p < planes; ++p) {
            uint32_t bits;
            std::memcpy(&bits, &pixels[i][p], 4);
            uint8_t* at = &bytes[(p * count + i) * 4];
            for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(bits >> (24 - 8 * b));
        }
    }
    return bytes;
}

// The converted pixels of count pixels' planes, held one plane after another.
std::vector<Rgb> Convert(ColourConverter& converter, const Bytes& planes, int64_t count, int depth)
{
    std::vector<const uint8_t*> starts;
    for (int p = 0; p < converter.Planes(); ++p) starts.push_back(planes.data() + p * count * (depth / 8));
    std::vector<uint8_t> red(count), green(count), blue(count);
    converter.ConvertRow(starts.data(), count, red.data(), green.data(), blue.data());
    std::vector<Rgb> pixels;
    for (int64_t i = 0; i < count; ++i) pixels.push_back({red[i], green[i], blue[i]});
    return pixels;
}

std::vector<Rgb> Converted(ColourModel model, int depth, const Bytes& profile, const Bytes& planes, int64_t count)
{
    ColourConverter converter;
    std::string why;
    EXPECT_TRUE(converter.Open(model, depth, profile, why)) << why;
    if (!why.empty()) return {};
    return Convert(converter, planes, count, depth);
}

std::vector<Rgb> Interleaved(const Bytes& bytes)
{
    std::vector<Rgb> pixels;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return pixels;
}

Bytes Flat(const std::vector<Rgb>& pixels)
{
    Bytes bytes;
    for (const Rgb& pixel : pixels) {
        bytes.push_back(static_cast<uint8_t>(pixel.red));
        bytes.push_back(static_cast<uint8_t>(pixel.green));
        bytes.push_back(static_cast<uint8_t>(pixel.blue));
    }
    return bytes;
}

// The largest difference of one sample between two pictures of the same size.
int LargestDifference(const std::vector<Rgb>& a, const std::vector<Rgb>& b)
{
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        largest = std::max({largest, std::abs(a[i].red - b[i].red), std::abs(a[i].green - b[i].green),
                            std::abs(a[i].blue - b[i].blue)});
    }
    return largest;
}

::testing::AssertionResult Near(const Rgb& actual, const Rgb& expected, int within)
{
    if (std::abs(actual.red - expected.red) <= within && std::abs(actual.green - expected.green) <= within &&
        std::abs(actual.blue - expected.blue) <= within) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual.red << "," << actual.green << "," << actual.blue << " is not within "
                                         << within << " of " << expected.red << "," << expected.green << ","
                                         << expected.blue;
}

// A CMYK document's inks: 0 is full ink as the document stores it.
constexpr int kNone8 = 255;
constexpr int kFull8 = 0;

TEST(Colour, CmykInksGiveTheirColours)
{
    struct Case {
        const char* what;
        std::vector<int> stored;  // C, M, Y, K as stored
    };
    const std::vector<Case> cases = {
        {"no ink", {kNone8, kNone8, kNone8, kNone8}}, {"cyan", {kFull8, kNone8, kNone8, kNone8}},
        {"magenta", {kNone8, kFull8, kNone8, kNone8}}, {"yellow", {kNone8, kNone8, kFull8, kNone8}},
        {"black", {kNone8, kNone8, kNone8, kFull8}},
    };
    std::vector<std::vector<int>> pixels;
    for (const Case& c : cases) pixels.push_back(c.stored);
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        std::vector<std::vector<int>> samples = pixels;
        for (auto& pixel : samples)
            for (int& sample : pixel) sample = depth == 8 ? sample : sample * 257;
        const auto rgb = Converted(ColourModel::Cmyk, depth, TestCmykProfile(), Planes(samples, depth), 5);
        ASSERT_EQ(rgb.size(), 5u);
        // Paper white is sRGB's white under relative colorimetric intent.
        EXPECT_TRUE(Near(rgb[0], {255, 255, 255}, 0));
        // Each ink takes away the light of its complement most.
        const Rgb cyan = rgb[1], magenta = rgb[2], yellow = rgb[3], black = rgb[4];
        EXPECT_LT(cyan.red + 60, std::min(cyan.green, cyan.blue)) << cyan.red << "," << cyan.green << "," << cyan.blue;
        EXPECT_LT(magenta.green + 60, std::min(magenta.red, magenta.blue));
        EXPECT_LT(yellow.blue + 60, std::min(yellow.red, yellow.green));
        // Full black ink alone is a dark neutral, lifted by black-point compensation
        // from the profile's richer black: 34,31,31 here.
        EXPECT_TRUE(Near(black, {34, 31, 31}, 2));

        // Without a profile, the plain ink formula: pure inks are pure complements,
        // half of each ink halves its light.
        const int half = depth == 8 ? 128 : 32768;
        const std::vector<std::vector<int>> plain = {
            samples[0], samples[1], samples[2], samples[3], samples[4], {half, half, half, half}};
        const auto formula = Converted(ColourModel::Cmyk, depth, {}, Planes(plain, depth), 6);
        ASSERT_EQ(formula.size(), 6u);
        const std::vector<Rgb> expected = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255},
                                           {255, 255, 0},   {0, 0, 0},     {64, 64, 64}};
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Near(formula[i], expected[i], 0)) << i;
    }
}

TEST(Colour, LabValuesGiveTheirColours)
{
    // L, a, b at 8 bits (L 0..255 for 0..100, a and b with 128 as 0), the same at
    // 16 bits (65535 and 32768).
    struct Case {
        const char* what;
        std::vector<int> lab8;
        std::vector<int> lab16;
    };
    const std::vector<Case> cases = {
        {"white", {255, 128, 128}, {65535, 32768, 32768}},
        {"black", {0, 128, 128}, {0, 32768, 32768}},
        {"L 50 gray", {128, 128, 128}, {32768, 32768, 32768}},
        {"a +60", {128, 188, 128}, {32768, 32768 + 60 * 256, 32768}},
        {"a -60", {128, 68, 128}, {32768, 32768 - 60 * 256, 32768}},
        {"b +60", {128, 128, 188}, {32768, 32768, 32768 + 60 * 256}},
        {"b -60", {128, 128, 68}, {32768, 32768, 32768 - 60 * 256}},
    };
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        std::vector<std::vector<int>> pixels;
        for (const Case& c : cases) pixels.push_back(depth == 8 ? c.lab8 : c.lab16);
        const auto rgb = Converted(ColourModel::Lab, depth, {}, Planes(pixels, depth), pixels.size());
        ASSERT_EQ(rgb.size(), cases.size());
        EXPECT_TRUE(Near(rgb[0], {255, 255, 255}, 0));
        EXPECT_TRUE(Near(rgb[1], {0, 0, 0}, 0));
        // L* 50 is Y 0.184, which sRGB encodes as 118.9 (128 at 8 bits is L* 50.2).
        EXPECT_TRUE(Near(rgb[2], {119, 119, 119}, 1));
        EXPECT_GT(rgb[3].red, rgb[3].green + 60);   // +a: red
        EXPECT_GT(rgb[4].green, rgb[4].red + 60);   // -a: green
        EXPECT_GT(rgb[5].red, rgb[5].blue + 60);    // +b: yellow
        EXPECT_GT(rgb[5].green, rgb[5].blue + 60);
        EXPECT_GT(rgb[6].blue, rgb[6].red + 60);    // -b: blue
        EXPECT_GT(rgb[6].blue, rgb[6].green + 30);
    }
}

TEST(Colour, LinearLightIsEncodedWithTheTransferFunction)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 0},   {1.0f, 255}, {0.5f, 188},     {0.18f, 118},      {0.001f, 3},
        {-0.5f, 0},  {7.0f, 255}, {nan, 0},        {infinity, 255},   {-infinity, 0},
    };
    for (const auto& [value, level] : cases) EXPECT_NEAR(EncodeLinearSample(value), level, 1) << value;
    // Exactly, where the function and rounding to nearest are worked by hand.
    EXPECT_EQ(EncodeLinearSample(0.5f), 188);
    EXPECT_EQ(EncodeLinearSample(0.18f), 118);
    EXPECT_EQ(EncodeLinearSample(0.001f), 3);

    // RGB planes without a profile and with the editor's linear profile, and a
    // Gray plane: each sample on its own.
    std::vector<std::vector<float>> rgb, gray;
    for (const auto& [value, level] : cases) {
        rgb.push_back({value, 1.0f, 0.0f});
        gray.push_back({value});
    }
    for (const Bytes& profile : {Bytes{}, LinearSrgbProfile()}) {
        SCOPED_TRACE(profile.size());
        const auto converted = Converted(ColourModel::Rgb, 32, profile, FloatPlanes(rgb), rgb.size());
        ASSERT_EQ(converted.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_TRUE(Near(converted[i], {EncodeLinearSample(cases[i].first), 255, 0}, 0)) << i;
    }
    const auto converted = Converted(ColourModel::Gray, 32, {}, FloatPlanes(gray), gray.size());
    ASSERT_EQ(converted.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const int level = EncodeLinearSample(cases[i].first);
        EXPECT_TRUE(Near(converted[i], {level, level, level}, 0)) << i;
    }

    // Linear light with other primaries goes through Little CMS: grays come out the
    // same within a level.
    std::vector<std::vector<float>> grays;
    for (const auto& [value, level] : cases) grays.push_back({value, value, value});
    const auto other = Converted(ColourModel::Rgb, 32, LinearSrgbProfile(0.68), FloatPlanes(grays), grays.size());
    ASSERT_EQ(other.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const int level = EncodeLinearSample(cases[i].first);
        EXPECT_TRUE(Near(other[i], {level, level, level}, 1)) << i;
    }
}

TEST(Colour, ThirtyTwoBitSamplesOfAnotherProfileGoThroughLittleCms)
{
    // Samples already in sRGB's own encoding: sRGB to sRGB keeps them, clipped.
    const Bytes srgb = SavedProfile(cmsCreate_sRGBProfile());
    const std::vector<std::vector<float>> pixels = {
        {0.0f, 0.5f, 1.0f}, {0.18f, 2.0f, -1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.25f, 0.75f}};
    const auto converted = Converted(ColourModel::Rgb, 32, srgb, FloatPlanes(pixels), 3);
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_TRUE(Near(converted[0], {0, 128, 255}, 1));
    EXPECT_TRUE(Near(converted[1], {46, 255, 0}, 1));
    EXPECT_TRUE(Near(converted[2], {0, 64, 191}, 1));

    // Gray: a gamma 2.2 profile through Little CMS (0.5 is 0.218 in linear light,
    // 128.5 in sRGB's encoding); a gamma 1.0 one is linear light.
    const std::vector<std::vector<float>> grays = {{0.0f}, {0.5f}, {1.0f}};
    for (const double gamma : {2.2, 1.0}) {
        SCOPED_TRACE(gamma);
        cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
        const Bytes profile = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
        cmsFreeToneCurve(curve);
        const auto gray = Converted(ColourModel::Gray, 32, profile, FloatPlanes(grays), 3);
        ASSERT_EQ(gray.size(), 3u);
        const int middle = gamma == 1.0 ? 188 : 128;
        EXPECT_TRUE(Near(gray[0], {0, 0, 0}, 0));
        EXPECT_TRUE(Near(gray[1], {middle, middle, middle}, 1));
        EXPECT_TRUE(Near(gray[2], {255, 255, 255}, 0));
    }
}

// A CMYK profile whose one table's grid has gridPoints points on each of its four
// axes, holding the table of a two-point grid: what its header asks for is not in
// the file.
Bytes CmykProfileAskingForGrid(int gridPoints)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsPipelineFree(table);
    Bytes bytes = SavedProfile(profile);
    // The tag table after the header: a count, then signature, offset and size.
    const auto word = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    for (uint32_t i = 0; i < word(128); ++i) {
        const size_t entry = 132 + 12 * i;
        if (word(entry) != cmsSigAToB0Tag) continue;
        const size_t tag = word(entry + 4);
        EXPECT_EQ(word(tag), static_cast<uint32_t>(cmsSigLut16Type));
        bytes[tag + 10] = static_cast<uint8_t>(gridPoints);  // the grid's points on each axis
    }
    return bytes;
}

TEST(Colour, RefusesProfilesItCannotUse)
{
    const Bytes srgb = SavedProfile(cmsCreate_sRGBProfile());
    const Bytes cmyk = TestCmykProfile();
    Bytes truncated = cmyk;
    truncated.resize(300);
    struct Case {
        ColourModel model;
        int depth;
        Bytes profile;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {ColourModel::Cmyk, 8, Bytes(200, 'x'),
         "the document's colour profile (image resource 1039, 200 bytes) is not an ICC profile that can be read."},
        {ColourModel::Cmyk, 16, truncated,
         "the document's colour profile (image resource 1039) is cut short: its header gives 187484 bytes, the "
         "resource holds 300."},
        {ColourModel::Cmyk, 8, srgb,
         "the document's colour profile \"sRGB built-in\" is for RGB colours, not the document's CMYK samples."},
        {ColourModel::Lab, 16, cmyk,
         "the document's colour profile \"Artifex CMYK SWOP Profile\" is for CMYK colours, not the document's Lab "
         "samples."},
        {ColourModel::Gray, 32, srgb,
         "the document's colour profile \"sRGB built-in\" is for RGB colours, not the document's Gray samples."},
        // 60^4 points of three 16-bit samples: 78 MB, taken before the read fails.
        {ColourModel::Cmyk, 8, CmykProfileAskingForGrid(60),
         "the document's colour profile (image resource 1039, " + std::to_string(CmykProfileAskingForGrid(60).size()) +
             " bytes) needs more than 64 MiB of memory to convert."},
        {ColourModel::Cmyk, 8, CmykProfileAskingForGrid(3),
         "Little CMS cannot convert from the document's colour profile (which has no name) to sRGB."},
        {ColourModel::Cmyk, 32, {}, "colour conversion takes CMYK and Lab at 8 or 16 bits and RGB and Gray at 32, "
                                    "not CMYK at 32 bits."},
        {ColourModel::Rgb, 8, {}, "colour conversion takes CMYK and Lab at 8 or 16 bits and RGB and Gray at 32, "
                                  "not RGB at 8 bits."},
    };
    for (const Case& c : cases) {
        ColourConverter converter;
        std::string why;
        EXPECT_FALSE(converter.Open(c.model, c.depth, c.profile, why));
        EXPECT_EQ(why, c.sentence);
    }
}

// The fixture's 1024 CMYK pixels (every ink among five levels, then inks at
// random) as ImageMagick's document stores them, through the profile it embedded,
// in one long row of four copies (the converter's chunks are smaller), and without
// a profile through the plain ink formula, as ImageMagick converts such a document.
TEST(Colour, CmykMatchesImageMagickAndTheNativeTool)
{
    constexpr int64_t kPixels = 1024;
    for (const int depth : {8, 16}) {
        const std::string name = "cmyk" + std::to_string(depth);
        SCOPED_TRACE(name);
        const Bytes planes = Fixture(name + ".planes");
        const auto magick = Interleaved(Fixture(name + ".srgb"));
        ASSERT_EQ(planes.size(), static_cast<size_t>(4 * kPixels * depth / 8));
        ASSERT_EQ(magick.size(), static_cast<size_t>(kPixels));

        ColourConverter converter;
        std::string why;
        ASSERT_TRUE(converter.Open(ColourModel::Cmyk, depth, TestCmykProfile(), why)) << why;
        EXPECT_FALSE(converter.UsesInkFormula());
        const auto ours = Convert(converter, planes, kPixels, depth);
        const int fromImageMagick = LargestDifference(ours, magick);
        EXPECT_LE(fromImageMagick, 2);
        RecordProperty(name + "_largest_difference_from_imagemagick", fromImageMagick);
        std::printf("%s: largest difference from ImageMagick %d\n", name.c_str(), fromImageMagick);

        ColourConverter plain;
        ASSERT_TRUE(plain.Open(ColourModel::Cmyk, depth, {}, why)) << why;
        EXPECT_TRUE(plain.UsesInkFormula());
        const int fromPlain = LargestDifference(Convert(plain, planes, kPixels, depth),
                                                Interleaved(Fixture(name + ".plain")));
        EXPECT_LE(fromPlain, 2);
        std::printf("%s: ink formula's largest difference from ImageMagick %d\n", name.c_str(), fromPlain);

        const int64_t sampleBytes = kPixels * depth / 8;
        Bytes longRow;
        for (int p = 0; p < 4; ++p)
            for (int copy = 0; copy < 4; ++copy)
                longRow.insert(longRow.end(), planes.begin() + p * sampleBytes, planes.begin() + (p + 1) * sampleBytes);
        std::vector<Rgb> fourCopies;
        for (int copy = 0; copy < 4; ++copy) fourCopies.insert(fourCopies.end(), ours.begin(), ours.end());
        EXPECT_EQ(LargestDifference(Convert(converter, longRow, 4 * kPixels, depth), fourCopies), 0);

        if (Recording()) {
            ASSERT_TRUE(WriteFile(FixturePath(name + ".native"), Flat(ours)));
        } else {
            const int fromNative = LargestDifference(ours, Interleaved(Fixture(name + ".native")));
            EXPECT_LE(fromNative, 1);
            std::printf("%s: largest difference from the native tool %d\n", name.c_str(), fromNative);
        }
    }
}

// Lab over a grid of L, a and b at both depths against the native tool's results.
TEST(Colour, LabMatchesTheNativeTool)
{
    for (const int depth : {8, 16}) {
        const std::string name = "lab" + std::to_string(depth);
        SCOPED_TRACE(name);
        const int top = depth == 8 ? 255 : 65535;
        std::vector<std::vector<int>> pixels;
        for (int l = 0; l <= 8; ++l)
            for (int a = 0; a <= 8; ++a)
                for (int b = 0; b <= 8; ++b) pixels.push_back({top * l / 8, top * a / 8, top * b / 8});
        const auto ours = Converted(ColourModel::Lab, depth, {}, Planes(pixels, depth), pixels.size());
        if (Recording()) {
            ASSERT_TRUE(WriteFile(FixturePath(name + ".native"), Flat(ours)));
        } else {
            const int fromNative = LargestDifference(ours, Interleaved(Fixture(name + ".native")));
            EXPECT_LE(fromNative, 1);
            std::printf("%s: largest difference from the native tool %d\n", name.c_str(), fromNative);
        }
    }
}

TEST(Colour, OutputProfileIsSrgbWithTheSameBytesEverywhere)
{
    const Bytes& bytes = SrgbProfileBytes();
    EXPECT_EQ(bytes, SrgbProfileBytes());
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    EXPECT_TRUE(cmsIsMatrixShaper(profile));
    cmsCloseProfile(profile);
    if (Recording()) {
        ASSERT_TRUE(WriteFile(FixturePath("srgb.icc"), bytes));
    } else {
        EXPECT_EQ(bytes, Fixture("srgb.icc"));
    }
}

}  // namespace
}  // namespace varnel::test

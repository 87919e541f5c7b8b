// RGBtoGrayscale as the host calls it: the source path as text, the output path in
// memblock1 and the black level as the value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "bad_documents.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

float Convert(const std::string& source, const std::string& output, double level)
{
    return CallWithPath("RGBtoGrayscale", source.c_str(), level, output);
}

// A pixel whose three samples are all g has the gray value g, so the black-level
// rows can name the gray value directly.
Rgb Gray(uint8_t g) { return {g, g, g}; }

struct ShadeCase {
    const char* name;
    Rgb pixel;
    double level;
    int expected;
};
const ShadeCase kShadeCases[] = {
    // Gray values at level 0.
    {"black", {0, 0, 0}, 0, 0},
    {"white", {255, 255, 255}, 0, 255},
    {"sum 500 rounds up", {100, 200, 200}, 0, 167},
    {"sum 1", {1, 0, 0}, 0, 0},
    {"sum 2", {1, 1, 0}, 0, 1},
    {"sum 764", {255, 255, 254}, 0, 254},
    {"unequal samples", {255, 0, 0}, 0, 85},
    // The black level, by gray value.
    {"L0 g1", Gray(1), 0, 1},       {"L0 g128", Gray(128), 0, 128},   {"L0 g200", Gray(200), 0, 200},
    {"L0 g254", Gray(254), 0, 254}, {"L0 g255", Gray(255), 0, 255},
    {"L1 g1", Gray(1), 1, 0},       {"L1 g2", Gray(2), 1, 2},         {"L1 g128", Gray(128), 1, 128},
    {"L1 g200", Gray(200), 1, 200}, {"L1 g254", Gray(254), 1, 254},   {"L1 g255", Gray(255), 1, 255},
    {"L50 g1", Gray(1), 50, 0},     {"L50 g51", Gray(51), 50, 3},     {"L50 g128", Gray(128), 50, 98},
    {"L50 g200", Gray(200), 50, 187}, {"L50 g254", Gray(254), 50, 254}, {"L50 g255", Gray(255), 50, 255},
    {"L100 g1", Gray(1), 100, 0},   {"L100 g100", Gray(100), 100, 0}, {"L100 g101", Gray(101), 100, 3},
    {"L100 g128", Gray(128), 100, 47}, {"L100 g200", Gray(200), 100, 165}, {"L100 g254", Gray(254), 100, 254},
    {"L100 g255", Gray(255), 100, 255},
    {"L200 g1", Gray(1), 200, 0},   {"L200 g201", Gray(201), 200, 6}, {"L200 g128", Gray(128), 200, 0},
    {"L200 g200", Gray(200), 200, 0}, {"L200 g254", Gray(254), 200, 251}, {"L200 g255", Gray(255), 200, 255},
    {"L253 g1", Gray(1), 253, 0},   {"L253 g254", Gray(254), 253, 128}, {"L253 g128", Gray(128), 253, 0},
    {"L253 g200", Gray(200), 253, 0}, {"L253 g255", Gray(255), 253, 255},
    {"L255 g1", Gray(1), 255, 0},   {"L255 g128", Gray(128), 255, 0}, {"L255 g254", Gray(254), 255, 0},
    {"L255 g255", Gray(255), 255, 255},
    // The export truncates and clamps the level before the routine sees it.
    {"level 100.9 is 100", Gray(101), 100.9, 3},
    {"level 300 is 255", Gray(254), 300, 0},
    {"level -5 is 0", Gray(1), -5, 1},
};

// All rows go through one document of one pixel per row and level, one call per
// level, so each pixel is checked where it lies in the output plane.
TEST(RGBtoGrayscale, GrayValuesAndBlackLevels)
{
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    for (const ShadeCase& c : kShadeCases) {
        SCOPED_TRACE(c.name);
        const PsdRecipe recipe = RgbRecipe(1, 1, [&](int32_t, int32_t) { return c.pixel; });
        ASSERT_TRUE(WriteFile(source, BuildPsd(recipe)));
        ASSERT_STATUS(Convert(source, output, c.level), kStatusOk);
        const Bytes gray = ReadFile(output);
        const int64_t offset = ImageDataOffsetOf(recipe);
        ASSERT_EQ(gray.size(), static_cast<size_t>(offset + 1));
        EXPECT_EQ(gray[static_cast<size_t>(offset)], c.expected);
    }
}

// A source with resources, layers and a transparency plane: one gray plane comes
// out, the header says one Grayscale channel, and everything before the image data
// is carried over byte for byte.
TEST(RGBtoGrayscale, WritesOneGrayPlaneAfterTheSourceHeader)
{
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    PsdRecipe recipe = RgbRecipe(7, 5, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 37), static_cast<uint8_t>(y * 51), static_cast<uint8_t>(x * y * 13)};
    }, 4);
    recipe.imageResources = Bytes(12, 0xA5);
    recipe.layerAndMask = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes sourceBytes = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(source, sourceBytes));

    ASSERT_STATUS(Convert(source, output, 0), kStatusOk);
    const Bytes gray = ReadFile(output);
    const int64_t offset = ImageDataOffsetOf(recipe);
    ASSERT_EQ(gray.size(), static_cast<size_t>(offset + 7 * 5));
    EXPECT_EQ(GetBE16(gray, 12), 1);
    EXPECT_EQ(GetBE16(gray, 24), 1);
    for (size_t i = 0; i < static_cast<size_t>(offset); ++i) {
        if (i == 12 || i == 13 || i == 24 || i == 25) continue;
        EXPECT_EQ(gray[i], sourceBytes[i]) << "header byte " << i;
    }
    // The gray values of the picture above, row by row.
    const int kGray[5][7] = {
        {0, 12, 25, 37, 49, 62, 74},       {17, 34, 50, 67, 84, 100, 117},    {34, 55, 76, 97, 118, 139, 160},
        {51, 76, 102, 127, 152, 177, 203}, {68, 98, 127, 157, 186, 131, 161},
    };
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(SampleAt(gray, offset, 7, 5, 0, x, y), kGray[y][x]) << x << "," << y;
    }
    EXPECT_EQ(ReadFile(source), sourceBytes);
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// What a reader that checks the profile against the mode finds: true when the
// document carries no ICC profile, or one whose colour space is its mode's.
bool ProfileFitsMode(const Bytes& document)
{
    const char* space = GetBE16(document, 24) == 1 ? "GRAY" : "RGB ";
    for (const Resource& resource : ResourcesOf(document)) {
        if (resource.id == 1039 && (resource.data.size() < 20 || std::memcmp(resource.data.data() + 16, space, 4) != 0))
            return false;
    }
    return true;
}

// The source's ICC profile describes RGB samples; a reader that checks the
// profile's colour space against the mode refuses a Grayscale document carrying it.
// Only the profile's block goes: the others, the layers and the pixels stay, the
// resources length shrinks by the block, and the image data follows it. In place
// too, where the folder takes no new file (checked in the streaming tests).
TEST(RGBtoGrayscale, DropsTheColourProfileOnly)
{
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const Bytes before = ResourceBlock(1005, Bytes(16, 0x11));
    const Bytes after = ResourceBlock(1058, Bytes(5, 0x22), "exif");
    struct Case {
        const char* name;
        Bytes resources;
        Bytes expected;
    };
    const Bytes profile = ResourceBlock(1039, IccProfile("RGB "));
    const Case cases[] = {
        {"between others", Joined({before, profile, after}), Joined({before, after})},
        {"first", Joined({profile, after}), after},
        {"last", Joined({before, profile}), before},
        {"alone", profile, {}},
        {"none", Joined({before, after}), Joined({before, after})},
        // A section that is not a run of blocks is carried as it stands.
        {"unreadable", Joined({profile, Bytes{'8', 'B'}}), Joined({profile, Bytes{'8', 'B'}})},
    };
    for (const bool layered : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layered ? ", with layers" : ""));
            PsdRecipe recipe = RgbRecipe(3, 2, [](int32_t x, int32_t y) {
                return Rgb{static_cast<uint8_t>(x * 80), static_cast<uint8_t>(y * 90), 30};
            });
            recipe.imageResources = c.resources;
            // With layer records the gray output empties the section; without, it stays.
            recipe.layerAndMask = layered ? Bytes{0, 0, 0, 8, 0, 1, 7, 7, 7, 7, 7, 7} : Bytes{1, 2, 3, 4};
            ASSERT_TRUE(WriteFile(source, BuildPsd(recipe)));
            ASSERT_STATUS(Convert(source, output, 0), kStatusOk);
            const Bytes gray = ReadFile(output);
            PsdRecipe expected = recipe;
            expected.imageResources = c.expected;
            if (layered) expected.layerAndMask.clear();
            const int64_t offset = ImageDataOffsetOf(expected);
            ASSERT_EQ(gray.size(), static_cast<size_t>(offset + 6));
            EXPECT_EQ(GetBE32(gray, 30), static_cast<int32_t>(c.expected.size()));
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), gray.begin() + 34));
            EXPECT_EQ(GetBE32(gray, 34 + c.expected.size()), static_cast<int32_t>(expected.layerAndMask.size()));
            if (std::string(c.name) != "unreadable") {
                EXPECT_TRUE(ProfileFitsMode(gray));
            }
            EXPECT_EQ(SampleAt(gray, offset, 3, 2, 0, 2, 1), 93);  // (160, 90, 30)
        }
    }
}

TEST(RGBtoGrayscale, SourceAndOutputMayBeTheSameFile)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const PsdRecipe recipe = RgbRecipe(4, 3, [](int32_t x, int32_t y) { return Gray(static_cast<uint8_t>(x * 60 + y)); });
    ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
    ASSERT_STATUS(Convert(path, path, 0), kStatusOk);
    const Bytes gray = ReadFile(path);
    const int64_t offset = ImageDataOffsetOf(recipe);
    ASSERT_EQ(gray.size(), static_cast<size_t>(offset + 12));
    EXPECT_EQ(GetBE16(gray, 24), 1);
    EXPECT_EQ(SampleAt(gray, offset, 4, 3, 0, 3, 2), 182);
}

TEST(RGBtoGrayscale, DocumentWithoutPixelsEndsAtTheImageData)
{
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    for (const int32_t width : {0, -3}) {
        SCOPED_TRACE(width);
        PsdRecipe recipe;
        recipe.width = width;
        recipe.height = 4;
        ASSERT_TRUE(WriteFile(source, BuildPsd(recipe)));
        ASSERT_STATUS(Convert(source, output, 0), kStatusOk);
        const Bytes gray = ReadFile(output);
        EXPECT_EQ(gray.size(), static_cast<size_t>(ImageDataOffsetOf(recipe)));
        EXPECT_EQ(GetBE32(gray, 18), width);
    }
}

struct RefusalCase {
    const char* name;
    void (*edit)(PsdRecipe&);
    float status;
};
// What only this command refuses; the shared bad documents run as well.
const RefusalCase kRefusalCases[] = {
    {"CMYK mode", [](PsdRecipe& r) { r.colourMode = 4; r.channels = 4; }, kStatusUnsupported},
    {"Lab mode", [](PsdRecipe& r) { r.colourMode = 9; }, kStatusUnsupported},
    // The colour mode is tested before the planes are measured.
    {"not RGB and cut short", [](PsdRecipe& r) { r.colourMode = 4; r.truncateTo = ImageDataOffsetOf(r) + 1; },
     kStatusUnsupported},
};

// Every refusal leaves the source and an existing output exactly as they were.
TEST(RGBtoGrayscale, RefusedDocumentsChangeNoFile)
{
    ExpectBadDocumentsRefused("RGBtoGrayscale");
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        const Bytes sourceBytes = BuildPsd(c.edit);
        ASSERT_TRUE(WriteFile(source, sourceBytes));
        ASSERT_TRUE(WriteFile(output, earlier));
        EXPECT_STATUS(Convert(source, output, 0), c.status);
        EXPECT_EQ(ReadFile(source), sourceBytes);
        EXPECT_EQ(ReadFile(output), earlier);
    }
}

TEST(RGBtoGrayscale, MissingSourceOrUnwritableOutput)
{
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const Bytes sourceBytes = BuildPsd([](PsdRecipe&) {});
    ASSERT_TRUE(WriteFile(source, sourceBytes));

    // A missing source is reported first, even when the output could not be made.
    EXPECT_STATUS(Convert(folder / "missing.psd", folder / "no-folder/gray.psd", 0), kStatusCannotRead);
    EXPECT_STATUS(Convert(source, folder / "no-folder/gray.psd", 0), kStatusCannotWrite);
    EXPECT_STATUS(Convert(source, folder.Path(), 0), kStatusCannotWrite);
    EXPECT_STATUS(Call("RGBtoGrayscale", source.c_str(), 0, nullptr), kStatusCannotWrite);
    EXPECT_EQ(ReadFile(source), sourceBytes);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"source.psd"});

    const Bytes earlier = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(WriteFile(output, earlier));
    if (!SetImmutable(output, true)) GTEST_SKIP() << "no immutable files here";
    const float status = Convert(source, output, 0);
    SetImmutable(output, false);
    EXPECT_STATUS(status, kStatusCannotWrite);
    EXPECT_EQ(ReadFile(output), earlier);
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"gray.psd", "source.psd"}));
}

// Another PSD reader sees a Grayscale document of the same size with our gray
// values.
TEST(RGBtoGrayscale, ThirdPartyReaderAgrees)
{
    if (RunningUnderWine() || !HaveCommand("identify") || !HavePsdTools())
        GTEST_SKIP() << "needs /usr/bin/python3 with psd_tools and ImageMagick";
    ScratchFolder folder;
    const std::string source = folder / "source.psd";
    const std::string output = folder / "gray.psd";
    const PsdRecipe recipe = RgbRecipe(5, 3, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(50 * x), static_cast<uint8_t>(100 * y), 200};
    }, 4);
    ASSERT_TRUE(WriteFile(source, BuildPsd(recipe)));
    ASSERT_STATUS(Convert(source, output, 60), kStatusOk);

    // The gray values 67 83 100 117 133 / 100 117 133 150 167 / 133 150 167 183 200 at level 60.
    EXPECT_EQ(ReadWithPsdTools(output, folder.Path()),
              "5 3 1 1 8 L\n11 31 54 76 97 54 76 97 119 141 97 119 141 162 184\n");
    EXPECT_EQ(IdentifyWithImageMagick(output, folder.Path()), "5 3 Gray");
}

}  // namespace
}  // namespace varnel::test

// prepare on the colour modes it converts, on both builds: CMYK documents that
// ImageMagick wrote (tests/tool/modes, from its make-fixtures script) against
// ImageMagick's own conversion of them, and hand-built documents standing for the
// editor's Lab, 32-bit, Bitmap and Duotone files against hand-worked values. The
// prepared CMYK documents are recorded natively (VARNEL_MODES_RECORD=1 writes
// NAME.prepared there): the Windows build must write the same bytes, the colour
// planes within a level.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "convert/colour.h"
#include "convert/prepare.h"
#include "icc_profiles.h"
#include "module.h"
#include "psd_builder.h"
#include "tool_run.h"

namespace varnel::test {
namespace {

std::string FixturePath(const std::string& name) { return SourceFixturePath("modes", name); }
Bytes Fixture(const std::string& name) { return SourceFixture("modes", name); }
bool Recording() { return EnvironmentSaysOne("VARNEL_MODES_RECORD"); }

// The document with one more image resource block at the end of its section.
Bytes WithResource(const Bytes& document, const Bytes& block)
{
    const size_t lengthAt = 26 + 4 + static_cast<size_t>(GetBE32(document, 26));
    const auto length = static_cast<size_t>(GetBE32(document, lengthAt));
    Bytes bytes(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4 + length));
    bytes.insert(bytes.end(), block.begin(), block.end());
    bytes.insert(bytes.end(), document.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4 + length), document.end());
    const auto grown = static_cast<int32_t>(length + block.size());
    for (int b = 0; b < 4; ++b)
        bytes[lengthAt + b] = static_cast<uint8_t>(static_cast<uint32_t>(grown) >> (24 - 8 * b));
    return bytes;
}

// A prepared document read back: its header and its 8-bit planes.
struct Prepared {
    bool ok = false;
    std::string why;
    PreparePlan plan;
    Bytes bytes;
    int channels = 0, width = 0, height = 0, depth = 0, mode = 0;
    int64_t imageData = 0;

    int Sample(int plane, int64_t pixel) const
    {
        return bytes[static_cast<size_t>(imageData + plane * int64_t{width} * height + pixel)];
    }
    Bytes Plane(int plane) const
    {
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(imageData + plane * int64_t{width} * height);
        return Bytes(at, at + static_cast<std::ptrdiff_t>(int64_t{width} * height));
    }
};

Prepared Prepare(const Bytes& document)
{
    Prepared p;
    p.ok = PrepareDocument(document, false, p.bytes, p.why, false, &p.plan);
    if (!p.ok) return p;
    p.channels = GetBE16(p.bytes, 12);
    p.height = GetBE32(p.bytes, 14);
    p.width = GetBE32(p.bytes, 18);
    p.depth = GetBE16(p.bytes, 22);
    p.mode = GetBE16(p.bytes, 24);
    size_t at = 26;
    for (int section = 0; section < 3; ++section) at += 4 + static_cast<size_t>(GetBE32(p.bytes, at));
    EXPECT_EQ(GetBE16(p.bytes, at), 0) << "prepared image data is raw";
    p.imageData = static_cast<int64_t>(at + 2);
    return p;
}

// What every converted document comes out as: 8-bit RGB without colour mode data,
// carrying the sRGB profile its planes are in and no other.
void ExpectSrgbDocument(const Prepared& p, int channels)
{
    ASSERT_TRUE(p.ok) << p.why;
    EXPECT_EQ(p.mode, 3);
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.channels, channels);
    EXPECT_EQ(GetBE32(p.bytes, 26), 0);
    int profiles = 0;
    for (const Resource& resource : ResourcesOf(p.bytes)) {
        if (resource.id != 1039) continue;
        ++profiles;
        EXPECT_EQ(resource.data, SrgbProfileBytes());
    }
    EXPECT_EQ(profiles, 1);
    EXPECT_EQ(static_cast<int64_t>(p.bytes.size()), p.imageData + int64_t{channels} * p.width * p.height);
}

// The largest difference between the prepared colour planes and interleaved RGB.
int LargestDifference(const Prepared& p, const Bytes& rgb)
{
    const int64_t pixels = int64_t{p.width} * p.height;
    EXPECT_EQ(static_cast<int64_t>(rgb.size()), 3 * pixels);
    int largest = 0;
    for (int64_t i = 0; i < pixels && 3 * i + 2 < static_cast<int64_t>(rgb.size()); ++i)
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(p.Sample(c, i) - rgb[static_cast<size_t>(3 * i + c)]));
    return largest;
}

// The native build's prepared document against this one's: every byte the same but
// the colour planes', which may differ by a level.
void ExpectSameAsNative(const std::string& name, const Prepared& p)
{
    if (Recording()) {
        ASSERT_TRUE(WriteFile(FixturePath(name + ".prepared"), p.bytes));
        return;
    }
    const Bytes native = Fixture(name + ".prepared");
    ASSERT_EQ(native.size(), p.bytes.size());
    const auto colourStart = static_cast<size_t>(p.imageData);
    const auto colourEnd = colourStart + static_cast<size_t>(3 * int64_t{p.width} * p.height);
    int largest = 0;
    for (size_t i = 0; i < native.size(); ++i) {
        const int difference = std::abs(native[i] - p.bytes[i]);
        if (i >= colourStart && i < colourEnd) largest = std::max(largest, difference);
        else ASSERT_EQ(difference, 0) << "byte " << i;
    }
    EXPECT_LE(largest, 1);
}

Bytes Floats(const std::vector<float>& values)
{
    Bytes bytes;
    for (const float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (24 - 8 * b)));
    }
    return bytes;
}

Bytes Samples16(const std::vector<int>& values)
{
    Bytes bytes;
    for (const int value : values) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value & 0xff));
    }
    return bytes;
}

// 32-bit planes as ZIP with prediction stores them: in each row the samples' first
// bytes, then their second, third and fourth, each byte as its difference from the
// one before it; every row of every plane in one zlib stream.
Bytes PredictedZip32(const Bytes& planes, int width)
{
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    Bytes predicted(planes.size());
    for (size_t row = 0; row * rowBytes < planes.size(); ++row) {
        const uint8_t* in = planes.data() + row * rowBytes;
        uint8_t* out = predicted.data() + row * rowBytes;
        for (size_t x = 0; x < static_cast<size_t>(width); ++x)
            for (size_t b = 0; b < 4; ++b) out[b * width + x] = in[4 * x + b];
        for (size_t i = rowBytes - 1; i > 0; --i) out[i] = static_cast<uint8_t>(out[i] - out[i - 1]);
    }
    uLongf length = compressBound(static_cast<uLong>(predicted.size()));
    Bytes deflated(length);
    EXPECT_EQ(compress2(deflated.data(), &length, predicted.data(), static_cast<uLong>(predicted.size()), 9), Z_OK);
    deflated.resize(length);
    return deflated;
}

// The HDR toning block the editor writes as a 32-bit document's colour mode data.
Bytes HdrToningBlock()
{
    Bytes block = {'h', 'd', 'r', 't', 0, 0, 0, 3};
    block.resize(74, 0x3f);
    return block;
}

// ImageMagick's CMYK documents, the profile put back as the editor embeds it.
TEST(Modes, CmykDocumentsMatchImageMagicksConversion)
{
    struct Case {
        const char* name;
        const char* stands;  // the editor's file it stands for
        bool profile;
        bool alpha;
    };
    const std::vector<Case> cases = {
        {"cmyk8-rle", "an 8-bit CMYK document with its profile, as the editor saves it", true, false},
        {"cmyk16-rle", "a 16-bit CMYK document, run-length compressed as the editor saves it", true, false},
        {"cmyk16-zip", "a 16-bit CMYK document, ZIP compressed", true, false},
        {"cmyk8-raw", "an 8-bit CMYK document saved without compression", true, false},
        {"cmyk16-raw", "a 16-bit CMYK document saved without compression", true, false},
        {"cmyk8-alpha", "a CMYK document with a transparency channel", true, true},
        {"cmyk8-bare", "a CMYK document saved without its profile", false, false},
    };
    const Bytes profile = TestCmykProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.stands);
        Bytes document = Fixture(std::string(c.name) + ".psd");
        if (c.profile) document = WithResource(document, ResourceBlock(1039, profile));
        const Prepared p = Prepare(document);
        ExpectSrgbDocument(p, c.alpha ? 4 : 3);
        if (!p.ok) continue;
        EXPECT_TRUE(p.plan.convertsColour);
        EXPECT_EQ(p.plan.inkFormula, !c.profile);
        const int difference = LargestDifference(p, Fixture(std::string(c.name) + ".srgb"));
        EXPECT_LE(difference, 2);
        std::printf("%s: largest difference from ImageMagick %d\n", c.name, difference);
        if (c.alpha) {
            EXPECT_EQ(p.Plane(3), Fixture(std::string(c.name) + ".alpha"));
        }
        ExpectSameAsNative(c.name, p);
    }
}

// Hand-worked values: pure inks through the plain formula (a CMYK document saved
// without a profile) and Lab values through CIE Lab under D50 (the editor's Lab
// documents carry no profile).
TEST(Modes, PureInksAndLabValuesAsWorkedByHand)
{
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const int top = depth == 8 ? 255 : 65535;
        // C, M, Y, K as stored (top is no ink): none, cyan, magenta, yellow, black,
        // half of every ink.
        const int half = top / 2 + 1;
        const std::vector<std::vector<int>> inks = {{top, top, top, top}, {0, top, top, top}, {top, 0, top, top},
                                                    {top, top, 0, top},   {top, top, top, 0}, {half, half, half, half}};
        const std::vector<std::vector<int>> expected = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255},
                                                        {255, 255, 0},   {0, 0, 0},     {64, 64, 64}};
        PsdRecipe cmyk;
        cmyk.colourMode = 4, cmyk.channels = 4, cmyk.depth = static_cast<int16_t>(depth);
        cmyk.width = static_cast<int32_t>(inks.size()), cmyk.height = 1;
        for (int plane = 0; plane < 4; ++plane) {
            std::vector<int> samples;
            for (const auto& pixel : inks) samples.push_back(pixel[static_cast<size_t>(plane)]);
            const Bytes bytes = depth == 8 ? Bytes(samples.begin(), samples.end()) : Samples16(samples);
            cmyk.imageData.insert(cmyk.imageData.end(), bytes.begin(), bytes.end());
        }
        const Prepared inked = Prepare(BuildPsd(cmyk));
        ExpectSrgbDocument(inked, 3);
        EXPECT_TRUE(inked.plan.inkFormula);
        for (size_t i = 0; inked.ok && i < inks.size(); ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(inked.Sample(c, static_cast<int64_t>(i)), expected[i][static_cast<size_t>(c)]) << i;

        // L, a, b; then sRGB as worked from them: white, black, L 50 (Y 0.1842,
        // encoded 118.9), and sRGB's red, green and blue primaries' Lab under D50.
        struct Lab {
            double l, a, b;
            int red, green, blue;
        };
        const std::vector<Lab> labs = {{100, 0, 0, 255, 255, 255}, {0, 0, 0, 0, 0, 0},
                                       {50, 0, 0, 119, 119, 119},   {54.29, 80.80, 69.89, 255, 0, 0},
                                       {87.82, -79.29, 80.99, 0, 255, 0}, {29.57, 68.30, -112.03, 0, 0, 255}};
        PsdRecipe lab;
        lab.colourMode = 9, lab.channels = 3, lab.depth = static_cast<int16_t>(depth);
        lab.width = static_cast<int32_t>(labs.size()), lab.height = 1;
        for (int plane = 0; plane < 3; ++plane) {
            std::vector<int> samples;
            for (const Lab& v : labs) {
                const double value = plane == 0 ? v.l * top / 100.0 : (plane == 1 ? v.a : v.b) * (depth == 8 ? 1 : 256);
                samples.push_back(static_cast<int>(std::lround(plane == 0 ? value : value + (top + 1) / 2)));
            }
            for (int& sample : samples) sample = std::clamp(sample, 0, top);
            const Bytes bytes = depth == 8 ? Bytes(samples.begin(), samples.end()) : Samples16(samples);
            lab.imageData.insert(lab.imageData.end(), bytes.begin(), bytes.end());
        }
        const Prepared p = Prepare(BuildPsd(lab));
        ExpectSrgbDocument(p, 3);
        for (size_t i = 0; p.ok && i < labs.size(); ++i) {
            // Whole units of a and b move sRGB's green, at the steep foot of red's
            // curve, by up to 9 levels of red: that one is worked at 16 bits.
            if (depth == 8 && i == 4) continue;
            const int rgb[3] = {labs[i].red, labs[i].green, labs[i].blue};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.Sample(c, static_cast<int64_t>(i)), rgb[c], 2) << i << " " << c;
        }
    }
}

// The editor's 32-bit documents: the HDR toning block as colour mode data, float
// planes in linear light, raw or ZIP with prediction, with and without the
// linear-light profile; a transparency plane clipped to 0..1.
TEST(Modes, ThirtyTwoBitDocumentsAreEncodedAsSrgb)
{
    const std::vector<float> values = {0.0f, 1.0f, 0.5f, 0.18f, 0.001f, -1.0f, 2.0f,
                                       std::numeric_limits<float>::quiet_NaN()};
    const std::vector<int> expected = {0, 255, 188, 118, 3, 0, 255, 0};
    const int width = 4;
    const int height = 2;
    struct Case {
        const char* stands;
        int16_t mode;
        int16_t channels;
        int16_t compression;
        bool toning;
    };
    const std::vector<Case> cases = {
        {"an RGB 32-bit document as the editor saves it (ZIP with prediction, HDR toning block)", 3, 3, 3, true},
        {"an RGB 32-bit document, raw, without colour mode data", 3, 3, 0, false},
        {"an RGB 32-bit document with transparency, raw, HDR toning block", 3, 4, 0, true},
        {"a Grayscale 32-bit document, ZIP with prediction", 1, 1, 3, true},
    };
    for (const bool linearProfile : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.stands) + (linearProfile ? ", linear profile embedded" : ""));
            PsdRecipe recipe;
            recipe.colourMode = c.mode, recipe.channels = c.channels, recipe.depth = 32;
            recipe.width = width, recipe.height = height, recipe.compression = c.compression;
            if (c.toning) recipe.colourModeData = HdrToningBlock();
            Bytes planes;
            for (int plane = 0; plane < c.channels; ++plane) {
                std::vector<float> samples = values;
                std::rotate(samples.begin(), samples.begin() + plane, samples.end());
                const Bytes bytes = Floats(samples);
                planes.insert(planes.end(), bytes.begin(), bytes.end());
            }
            recipe.imageData = c.compression == 3 ? PredictedZip32(planes, width) : planes;
            Bytes document = BuildPsd(recipe);
            if (linearProfile && c.mode == 3)
                document = WithResource(document, ResourceBlock(1039, LinearSrgbProfile()));
            const Prepared p = Prepare(document);
            ExpectSrgbDocument(p, c.channels == 4 ? 4 : 3);
            if (!p.ok) continue;
            EXPECT_EQ(p.plan.skipsToning, c.toning);
            for (int plane = 0; plane < 3; ++plane) {
                const int source = c.mode == 1 ? 0 : plane;
                for (int i = 0; i < width * height; ++i)
                    EXPECT_NEAR(p.Sample(plane, i), expected[static_cast<size_t>((i + source) % 8)], 1)
                        << plane << "," << i;
            }
            // Transparency: coverage, 0.5 as 128.
            const std::vector<int> coverage = {0, 255, 128, 46, 0, 0, 255, 0};
            for (int i = 0; c.channels == 4 && i < width * height; ++i)
                EXPECT_EQ(p.Sample(3, i), coverage[static_cast<size_t>((i + 3) % 8)]) << i;
        }
    }
}

// The run-length rows of planes of rowBytes-byte rows, each row one literal run.
Bytes RunLength(const Bytes& planes, size_t rowBytes)
{
    const size_t rows = planes.size() / rowBytes;
    Bytes counts, data;
    for (size_t row = 0; row < rows; ++row) {
        AppendBE16(counts, static_cast<int16_t>(rowBytes + 1));
        data.push_back(static_cast<uint8_t>(rowBytes - 1));
        data.insert(data.end(), planes.begin() + static_cast<std::ptrdiff_t>(row * rowBytes),
                    planes.begin() + static_cast<std::ptrdiff_t>((row + 1) * rowBytes));
    }
    counts.insert(counts.end(), data.begin(), data.end());
    return counts;
}

// A Bitmap document (1 bit, 1 as black, rows padded to a byte) and a Duotone one
// (its gray plane, its inks in the colour mode data) come out as gray in RGB.
TEST(Modes, BitmapAndDuotoneAreReadAsGray)
{
    const int width = 10;
    const int height = 2;
    // Row 0: 1011001110 then padding; row 1: 0100110001.
    const Bytes bits = {0xB3, 0x80, 0x4C, 0x40};
    const std::string rows[2] = {"1011001110", "0100110001"};
    for (const int16_t compression : {0, 1}) {
        SCOPED_TRACE(compression == 0 ? "a Bitmap document, raw" : "a Bitmap document, run-length (the editor's)");
        PsdRecipe bitmap;
        bitmap.colourMode = 0, bitmap.channels = 1, bitmap.depth = 1, bitmap.width = width, bitmap.height = height;
        bitmap.compression = compression;
        bitmap.imageData = compression == 0 ? bits : RunLength(bits, 2);
        const Prepared p = Prepare(BuildPsd(bitmap));
        ASSERT_TRUE(p.ok) << p.why;
        EXPECT_EQ(p.channels, 3);
        EXPECT_TRUE(p.plan.expandsBitmap);
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_EQ(p.Sample(plane, y * width + x), rows[y][static_cast<size_t>(x)] == '1' ? 0 : 255);
    }
    for (const int16_t depth : {8, 16}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit Duotone document");
        PsdRecipe duotone;
        duotone.colourMode = 8, duotone.channels = 1, duotone.depth = depth, duotone.width = 4, duotone.height = 1;
        duotone.colourModeData = Filler(96, 7);  // the inks and their curves, which prepare drops
        const std::vector<int> gray = {0, 64, 200, 255};
        duotone.imageData = depth == 8 ? Bytes(gray.begin(), gray.end())
                                       : Samples16({0, 64 * 257, 200 * 257, 65535});
        const Prepared p = Prepare(BuildPsd(duotone));
        ASSERT_TRUE(p.ok) << p.why;
        EXPECT_EQ(p.channels, 3);
        EXPECT_EQ(GetBE32(p.bytes, 26), 0);
        EXPECT_TRUE(p.plan.dropsDuotoneInks);
        for (int plane = 0; plane < 3; ++plane)
            for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Sample(plane, i), gray[static_cast<size_t>(i)]);
    }
}

// The command's lines: the ink formula, spot channels dropped (the display
// information marks the fifth channel of a CMYK document as spot), the Duotone inks.
TEST(Modes, PrepareSaysWhatItLeftOut)
{
    ScratchFolder folder;
    PsdRecipe cmyk;
    cmyk.colourMode = 4, cmyk.channels = 6, cmyk.width = 3, cmyk.height = 2;
    // Version 1, then two channels: an alpha channel and a spot colour.
    Bytes display = {0, 0, 0, 1};
    for (const uint8_t kind : {uint8_t{0}, uint8_t{2}}) {
        const Bytes entry = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, kind};
        display.insert(display.end(), entry.begin(), entry.end());
    }
    cmyk.imageResources = ResourceBlock(1077, display);
    ASSERT_TRUE(WriteFile(folder / "spot.psd", BuildPsd(cmyk)));
    PsdRecipe duotone;
    duotone.colourMode = 8, duotone.channels = 1, duotone.colourModeData = Filler(40, 1);
    ASSERT_TRUE(WriteFile(folder / "duotone.psd", BuildPsd(duotone)));

    const ToolRun spot = RunTool(folder.Path(), {"prepare", "spot.psd", "out.psd"});
    EXPECT_EQ(spot.exitStatus, 0) << spot.err;
    EXPECT_NE(spot.out.find("spot.psd: no colour profile: converted with the plain ink formula; embed a profile in the "
                            "editor for its colours.\n"),
              std::string::npos)
        << spot.out;
    EXPECT_NE(spot.out.find("spot.psd: 1 spot channel(s) dropped"), std::string::npos) << spot.out;
    const Bytes out = ReadFile(folder / "out.psd");
    ASSERT_GE(out.size(), 14u);
    EXPECT_EQ(GetBE16(out, 12), 4);  // red, green, blue and the alpha channel

    const ToolRun gray = RunTool(folder.Path(), {"prepare", "duotone.psd", "gray.psd"});
    EXPECT_EQ(gray.exitStatus, 0) << gray.err;
    EXPECT_NE(gray.out.find("duotone.psd: the Duotone inks are dropped"), std::string::npos) << gray.out;
}

// info on each kind: the prepare section, and for raw Lab (as for CMYK) and any
// other raw document whose first three planes are not red, green and blue, the
// warning at each command that takes them for those.
TEST(Modes, InfoDescribesEveryKind)
{
    ScratchFolder folder;
    const auto write = [&](const std::string& name, const std::function<void(PsdRecipe&)>& edit) {
        PsdRecipe recipe;
        recipe.width = 120, recipe.height = 100;
        edit(recipe);
        ASSERT_TRUE(WriteFile(folder / name, BuildPsd(recipe)));
    };
    write("lab.psd", [](PsdRecipe& r) { r.colourMode = 9; });
    write("multichannel.psd", [](PsdRecipe& r) { r.colourMode = 7; });
    write("float.psd", [](PsdRecipe& r) {
        r.depth = 32, r.width = 4, r.height = 2, r.colourModeData = HdrToningBlock();
        r.imageData = Floats(std::vector<float>(24, 0.5f));
    });
    write("bitmap.psd", [](PsdRecipe& r) {
        r.colourMode = 0, r.channels = 1, r.depth = 1;
        r.imageData.assign(1500, 0);  // 100 rows of 15 bytes
    });
    write("duotone.psd", [](PsdRecipe& r) { r.colourMode = 8, r.channels = 1, r.colourModeData = Filler(40, 1); });
    struct Case {
        const char* name;
        const char* stands;
        std::vector<std::string> told;
        size_t warnings;  // the commands warned that the planes are not RGB
    };
    const std::vector<Case> cases = {
        {"lab.psd", "a raw Lab document", {"Lab: the commands read its lightness and a and b axes as red, green "
                                           "and blue; `varnel prepare` makes it RGB (8-bit sRGB)"}, 6},
        {"multichannel.psd", "a raw Multichannel document",
         {"`varnel prepare` cannot convert it: Multichannel documents are not converted"}, 6},
        {"float.psd", "a 32-bit document as the editor saves it",
         {"32 bits per channel: refused with -3; `varnel prepare` makes it readable (8-bit sRGB, as the editor shows "
          "it; its HDR toning block skipped)"}, 0},
        {"bitmap.psd", "a Bitmap document", {"Bitmap: refused with -3; `varnel prepare` makes it readable"}, 0},
        {"duotone.psd", "a Duotone document", {"(its gray plane in RGB; the inks are dropped)"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.stands);
        const ToolRun info = RunTool(folder.Path(), {"info", c.name});
        EXPECT_NE(info.out.find("`varnel prepare`:\n"), std::string::npos) << info.out;
        for (const std::string& line : c.told) EXPECT_NE(info.out.find(line), std::string::npos) << info.out;
        size_t warned = 0;
        for (size_t at = info.out.find("which the command t"); at != std::string::npos;
             at = info.out.find("which the command t", at + 1))
            ++warned;
        EXPECT_EQ(warned, c.warnings) << info.out;
    }
}

}  // namespace
}  // namespace varnel::test

// Writes the fuzz targets' seed corpus: documents made by the tests' PSD writer,
// each followed by the control trailer that fuzz_documents reads, and projects in
// the project format (count file and project file as fuzz_project reads them), and
// run-length and 16-bit documents, the colour modes prepare converts and PackBits
// streams as fuzz_packbits reads them.
//   make_fuzz_corpus DOCUMENTS_FOLDER PROJECT_FOLDER [PACKBITS_FOLDER]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lcms2.h>
#include <zlib.h>

#include "fuzz_support.h"
#include "icc_profiles.h"
#include "layered_psd.h"
#include "psd_builder.h"

namespace varnel::fuzz {
namespace {

using test::BuildPsd;
using test::LinearSrgbProfile;
using test::PsdRecipe;
using test::ResourceBlock;
using test::Rgb;
using test::RgbRecipe;
using test::SavedProfile;
using test::SrgbPrimariesProfile;

// The recipes below fill this by position, so the order of the fields matters. With the defaults
// SplitDocumentInput reads in-colour 0, new colour 16777215 and thumbnail size 1 + 3 % 96 = 4.
// Under flag 8 the bytes raw, level and size together form the new colour, while level and size
// keep their own use as well.
struct Trailer {
    uint32_t lengthB = 0;  // 0: the second document is a copy of the first
    uint8_t colours = 0x10;  // low nibble: in-colour, high nibble: new colour (table indexes)
    uint8_t size = 3;        // thumbnail size - 1, or 0xF8.. for the odd sizes
    uint8_t level = 0;
    uint8_t flags = 0;       // 1 odd level, 2 grayscale in place, 4 same path, 8 raw colour
    uint8_t raw = 0;
};

// Cells with an even x + y are white; the others take a colour from their position, so (1, 0) is
// {17, 0, 0} and (0, 1) is {0, 29, 0}. The products wrap at 256, which x reaches at 16.
Rgb Checker(int32_t x, int32_t y)
{
    return (x + y) % 2 == 0 ? Rgb{255, 255, 255} : Rgb{static_cast<uint8_t>(x * 17), static_cast<uint8_t>(y * 29), 0};
}

// Lays out one input as SplitDocumentInput takes it apart: A, then B, then the eight control
// bytes, which must come last because they are found from the end. The length written is that of
// b, and an empty b gives 0, which makes the reader copy A. The length has 18 bits, so b can hold
// at most 262143 bytes.
void Add(const std::string& folder, const std::string& name, Bytes a, const Bytes& b, const Trailer& t)
{
    const uint32_t lengthB = b.empty() ? 0 : static_cast<uint32_t>(b.size());
    a.insert(a.end(), b.begin(), b.end());
    const uint8_t trailer[8] = {static_cast<uint8_t>(lengthB), static_cast<uint8_t>(lengthB >> 8), t.colours,
                                t.size, t.level, t.flags, t.raw, static_cast<uint8_t>((lengthB >> 16) & 0x03)};
    a.insert(a.end(), trailer, trailer + 8);
    WriteBytes(folder + "/" + name, a);
}

// The index in slots is the member's slot, and an empty entry leaves a count of zero. countLength
// is stored in the input's single leading byte, so it must lie in 0..255.
void AddProject(const std::string& folder, const std::string& name, const std::vector<Bytes>& slots,
                int countLength = 104)
{
    Bytes counts(104, 0);
    Bytes project;
    for (size_t slot = 0; slot < slots.size() && slot < 26; ++slot) {
        const uint32_t count = static_cast<uint32_t>(slots[slot].size());
        // Counts are little-endian, the order in which CountAt in the project target puts them
        // together: 10 bytes become 0A 00 00 00.
        for (int i = 0; i < 4; ++i) counts[4 * slot + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        project.insert(project.end(), slots[slot].begin(), slots[slot].end());
    }
    // Cuts or pads the count file only after every count is in place. The project bytes stay
    // whole, so a short count file still comes with its members' data.
    counts.resize(static_cast<size_t>(countLength), 0);
    Bytes input;
    input.push_back(static_cast<uint8_t>(countLength));
    input.insert(input.end(), counts.begin(), counts.end());
    input.insert(input.end(), project.begin(), project.end());
    WriteBytes(folder + "/" + name, input);
}

void Documents(const std::string& folder)
{
    const Bytes small = BuildPsd(RgbRecipe(3, 2, Checker));
    Add(folder, "rgb-3x2", small, {}, {});
    Add(folder, "rgb-3x2-white-to-black", small, {}, {0, 0x01, 1, 50, 0, 0});
    // Picks values from the odd tables: in-colour entry 7 (16777216), new colour entry 9 (not a
    // number), size 0xF8 for 0.0, and level 300 because flag 1 makes the level byte an index. Flag
    // 4 adds the same-path calls.
    Add(folder, "rgb-3x2-odd-values", small, {}, {0, 0x97, 0xF8, 1, 1 | 4, 0});

    PsdRecipe sections = RgbRecipe(8, 4, Checker, 4);
    sections.imageResources = Bytes(10, 0x38);
    sections.layerAndMask = Bytes(6, 0x11);
    Add(folder, "rgba-8x4-sections", BuildPsd(sections), {}, {0, 0x21, 3, 100, 2, 0});
    Add(folder, "wide-10x6", BuildPsd(RgbRecipe(10, 6, Checker)), {}, {0, 0x10, 3, 200, 0, 0});
    // Flag 8 replaces the table colour with one built from raw, level and size: 0x80, 253 and 3
    // give 0x80FD03. The size is still 4 and the level still 253.
    Add(folder, "tall-6x10", BuildPsd(RgbRecipe(6, 10, Checker)), {}, {0, 0x10, 3, 253, 8, 0x80});
    Add(folder, "line-40x1", BuildPsd(RgbRecipe(40, 1, Checker)), {}, {0, 0x10, 7, 255, 0, 0});
    Add(folder, "empty-0x5", BuildPsd(RgbRecipe(0, 5, Checker)), {}, {0, 0x10, 0, 0, 0, 0});

    // Coordinates below 100 fit in a byte, so each pixel has a colour of its own and a pixel
    // copied to the wrong place can be told apart.
    const Bytes heal = BuildPsd(RgbRecipe(100, 100, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y)};
    }));
    Add(folder, "heal-100x100", heal, {}, {0, 0x10, 63, 0, 4, 0});
    // The second document has a fourth channel and a resource section, so its planes differ from
    // the first one's in both number and file offset.
    PsdRecipe healBase = RgbRecipe(100, 100, Checker, 4);
    healBase.imageResources = Bytes(8, 0x38);
    Add(folder, "heal-pair-sections", heal, BuildPsd(healBase), {0, 0x10, 5, 0, 0, 0});
    Add(folder, "heal-pair-101-rows", BuildPsd(RgbRecipe(100, 101, Checker)), BuildPsd(RgbRecipe(100, 101, Checker)),
        {0, 0x30, 9, 0, 0, 0});

    Add(folder, "pair-same-size", BuildPsd(RgbRecipe(4, 3, Checker)),
        BuildPsd(RgbRecipe(4, 3, [](int32_t x, int32_t) { return Rgb{0, static_cast<uint8_t>(x), 9}; })),
        {0, 0x10, 2, 0, 0, 0});
    // Both hold 32 pixels and so equally long planes; only the width and height tell them apart,
    // not the amount of data.
    Add(folder, "pair-crossed-size", BuildPsd(RgbRecipe(4, 8, Checker)), BuildPsd(RgbRecipe(8, 4, Checker)), {});
    // Same width and height as its partner, but twelve resource bytes push the image data further
    // back, so one offset cannot serve both documents.
    PsdRecipe offsetBase = RgbRecipe(4, 3, Checker);
    offsetBase.imageResources = Bytes(12, 0);
    Add(folder, "pair-offsets-differ", BuildPsd(RgbRecipe(4, 3, Checker)), BuildPsd(offsetBase), {});

    // Documents the header checks or the plane checks refuse.
    Add(folder, "grayscale", BuildPsd([](PsdRecipe& r) { r.channels = 1; r.colourMode = 1; }), {}, {});
    Add(folder, "depth-16", BuildPsd([](PsdRecipe& r) { r.depth = 16; }), {}, {});
    Add(folder, "two-channels", BuildPsd([](PsdRecipe& r) { r.channels = 2; }), {}, {});
    Add(folder, "compressed", BuildPsd([](PsdRecipe& r) { r.compression = 1; }), {}, {});
    Add(folder, "indexed", BuildPsd([](PsdRecipe& r) { r.colourModeData = Bytes(768, 7); r.colourMode = 2; }), {}, {});
    Add(folder, "version-2", BuildPsd([](PsdRecipe& r) { r.version = 2; }), {}, {});
    Add(folder, "cut-short", BuildPsd([](PsdRecipe& r) { r.truncateTo = 45; }), {}, {});
    // The stated length is set apart from the real section. In the format's four-byte unsigned
    // field, -8 reads as 4294967288, far past the end of the file.
    Add(folder, "huge-resources", BuildPsd([](PsdRecipe& r) {
            r.overrideResourcesLength = true;
            r.resourcesLength = -8;
        }), {}, {});
    // One plane would take 0x40000000 * 4 = 2^32 bytes, a product that wraps to 0 in 32 bits.
    // Filling is turned off so that only 64 bytes of image data are supplied.
    Add(folder, "huge-size", BuildPsd([](PsdRecipe& r) {
            r.height = 0x40000000;
            r.width = 4;
            r.fillImageData = false;
            r.imageData = Bytes(64, 0x55);
        }), {}, {});
}

void Projects(const std::string& folder)
{
    AddProject(folder, "empty", {});
    AddProject(folder, "first-and-last", {Bytes(10, 'a'), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                          {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Bytes(3, 'z')});
    std::vector<Bytes> all;
    // Lengths run 1 to 5 and start over, and each member is filled with its own slot number, so
    // bytes that land in a neighbouring member show up.
    for (int slot = 0; slot < 26; ++slot) all.push_back(Bytes(static_cast<size_t>(slot % 5 + 1), static_cast<uint8_t>(slot)));
    AddProject(folder, "every-slot", all);
    AddProject(folder, "binary-bytes", {Bytes{0x0D, 0x0A, 0x00, 0x1A, 0xFF}, Bytes{0x1A}});
    // Sixty bytes cover only fifteen of the 26 counts; the project target requires the count-file
    // status for anything under 104.
    AddProject(folder, "short-count-file", {Bytes(4, 'x')}, 60);
    AddProject(folder, "long-count-file", {Bytes(4, 'x')}, 120);
}

// PackBits: repeats of three or more equal bytes as repeat runs, the rest as
// literal runs, at most 128 bytes a run.
Bytes PackBits(const uint8_t* row, size_t length)
{
    // The row 1 2 2 2 3 becomes 00 01, FE 02, 00 03: a literal of one, a repeat of three and a
    // literal of one. An empty row gives an empty stream.
    Bytes out;
    size_t i = 0;
    while (i < length) {
        size_t same = 1;
        while (i + same < length && same < 128 && row[i + same] == row[i]) ++same;
        if (same >= 3) {
            // A repeat of n is stored as 1 - n in a signed byte: 3 gives 254, read as -2, and 128
            // gives 129, read as -127. The no-op header 128 is never produced.
            out.push_back(static_cast<uint8_t>(257 - same));
            out.push_back(row[i]);
            i += same;
            continue;
        }
        // Takes bytes until three equal ones lie ahead; a pair stays in the literal. The first
        // byte is always taken, because a triple at i went to the branch above, so literal - 1
        // cannot drop below zero.
        size_t literal = 0;
        while (i + literal < length && literal < 128 &&
               !(i + literal + 2 < length && row[i + literal] == row[i + literal + 1] &&
                 row[i + literal] == row[i + literal + 2]))
            ++literal;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), row + i, row + i + literal);
        i += literal;
    }
    return out;
}

// The recipe's raw planes (8 or 16 bits) as run-length image data: the row table,
// then every row's stream; a large document's counts are 4 bytes each.
PsdRecipe RunLength(PsdRecipe recipe)
{
    const bool wide = recipe.large;
    const Bytes raw = BuildPsd(recipe);
    const size_t offset = static_cast<size_t>(test::ImageDataOffsetOf(recipe));
    const size_t rowBytes = static_cast<size_t>(recipe.width) * (recipe.depth == 16 ? 2 : 1);
    const size_t rows = static_cast<size_t>(recipe.channels) * static_cast<size_t>(recipe.height);
    Bytes table, streams;
    for (size_t r = 0; r < rows; ++r) {
        const Bytes stream = PackBits(raw.data() + offset + r * rowBytes, rowBytes);
        if (wide) table.insert(table.end(), {0, 0});
        table.push_back(static_cast<uint8_t>(stream.size() >> 8));
        table.push_back(static_cast<uint8_t>(stream.size()));
        streams.insert(streams.end(), stream.begin(), stream.end());
    }
    recipe.compression = 1;
    recipe.fillImageData = false;
    recipe.imageData = table;
    recipe.imageData.insert(recipe.imageData.end(), streams.begin(), streams.end());
    return recipe;
}

// The recipe's raw planes as one zlib stream over every row of every channel,
// each row first stored as differences from the sample before it when predicted.
PsdRecipe Zip(PsdRecipe recipe, bool predicted)
{
    const Bytes raw = BuildPsd(recipe);
    const size_t offset = static_cast<size_t>(test::ImageDataOffsetOf(recipe));
    Bytes planes(raw.begin() + static_cast<std::ptrdiff_t>(offset), raw.end());
    const size_t rowBytes = static_cast<size_t>(recipe.width) * (recipe.depth == 16 ? 2 : 1);
    const size_t step = recipe.depth == 16 ? 2 : 1;
    for (size_t row = 0; predicted && row * rowBytes < planes.size(); ++row) {
        uint8_t* at = planes.data() + row * rowBytes;
        // Goes from right to left so that the sample on the left still has its original value when
        // it is subtracted. The first sample of a row is left as it is, since the decoder adds up
        // from there.
        for (size_t x = rowBytes - step; x >= step; x -= step) {
            if (step == 1) {
                at[x] = static_cast<uint8_t>(at[x] - at[x - 1]);
            } else {
                // Subtracts whole big-endian samples so that a borrow crosses the two bytes:
                // 0x0100 after 0x00FF gives 0x0001, where separate byte differences would give 01
                // 01. Negative results wrap modulo 65536.
                const auto value = static_cast<uint16_t>(((at[x] << 8) | at[x + 1]) - ((at[x - 2] << 8) | at[x - 1]));
                at[x] = static_cast<uint8_t>(value >> 8);
                at[x + 1] = static_cast<uint8_t>(value);
            }
        }
    }
    // compressBound gives the worst-case size for the buffer. compress2 then sets length to the
    // bytes really written, and without the resize below the stream would have trailing bytes.
    uLongf length = compressBound(static_cast<uLong>(planes.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, planes.data(), static_cast<uLong>(planes.size()), 9);
    packed.resize(length);
    recipe.compression = predicted ? 3 : 2;
    recipe.fillImageData = false;
    recipe.imageData = packed;
    return recipe;
}

// The mode byte goes first because the target picks its path from it. With bit 0 set, rest must
// begin with the two-byte row length; otherwise it is a whole document.
void AddPackBits(const std::string& folder, const std::string& name, uint8_t mode, const Bytes& rest)
{
    Bytes input = {mode};
    input.insert(input.end(), rest.begin(), rest.end());
    WriteBytes(folder + "/" + name, input);
}

// Large documents (version 2): a run-length composite with 4-byte counts, and
// layered ones with 8-byte lengths (a block in a record, one after the global
// mask information), emptied, flattened by themselves, flattened when asked, kept.
void LargeDocuments(const std::string& folder)
{
    PsdRecipe rgb = RgbRecipe(9, 4, Checker);
    rgb.version = 2;
    rgb.large = true;
    rgb.imageResources = Bytes(12, 0x38);
    AddPackBits(folder, "large-run-length", 0, BuildPsd(RunLength(rgb)));
    std::vector<test::TestLayer> layers = test::FlattenFixture();
    layers.front().additional = test::LargeBlock("FXid", {1, 2, 3, 4, 5, 6});
    test::LayeredForm form;
    form.large = true;
    form.globalBlocks = test::LargeBlock("FMsk", Bytes(6, 0));
    AddPackBits(folder, "large-layers-flattened", 0, test::LayeredDocument(layers, form));
    form.pictured = true;
    AddPackBits(folder, "large-layers-flatten-asked", 4, test::LayeredDocument(layers, form));
    AddPackBits(folder, "large-layers-kept", 2, test::LayeredDocument(layers, form));
    form.depth = 16;
    AddPackBits(folder, "large-layers-16", 0, test::LayeredDocument(test::Deepened(layers), form));
}

// A small CMYK profile: tables to Lab and back over a 2-point grid,
// so that the colour transform's inputs are fuzzed through a table it parses.
Bytes CmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsPipelineInsertStage(toLab, cmsAT_BEGIN, grid);
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsPipeline* fromLab = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(fromLab, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr));
    cmsWriteTag(profile, cmsSigBToA0Tag, fromLab);
    cmsPipelineFree(toLab);
    cmsPipelineFree(fromLab);
    return SavedProfile(profile);
}

// The display information of extra channels: image resource 1077 (a version, then
// 13 bytes a channel) or 1007 of older documents (14 bytes a channel), the kind of
// each channel (2: a spot colour) in its thirteenth byte.
Bytes DisplayInfo(const std::vector<uint8_t>& kinds, bool old)
{
    Bytes info = old ? Bytes() : Bytes{0, 0, 0, 1};
    for (const uint8_t kind : kinds) {
        Bytes entry(old ? 14 : 13, 0);
        entry[12] = kind;
        info.insert(info.end(), entry.begin(), entry.end());
    }
    return ResourceBlock(old ? 1007 : 1077, info);
}

Bytes BigEndianFloats(const std::vector<float>& values)
{
    Bytes bytes;
    for (const float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (24 - 8 * b)));
    }
    return bytes;
}

// The colour modes prepare converts: CMYK with a profile and without, Lab at 8 and
// 16 bits, spot channels named by either display information, 32-bit with the HDR
// toning block (raw and ZIP) and through an embedded profile, Bitmap and Duotone.
void ColourModeInputs(const std::string& folder)
{
    PsdRecipe cmyk;
    cmyk.colourMode = kColourModeCmyk;
    cmyk.channels = 5;
    cmyk.width = 5;
    cmyk.height = 3;
    cmyk.imageResources = ResourceBlock(1039, CmykProfile());
    AddPackBits(folder, "cmyk-profile-alpha", 0, BuildPsd(cmyk));
    AddPackBits(folder, "cmyk-profile-run-length", 0, BuildPsd(RunLength(cmyk)));
    // An alpha channel kept and a spot channel dropped, as the display information says.
    cmyk.channels = 6;
    cmyk.imageResources = ResourceBlock(1039, CmykProfile());
    const Bytes display = DisplayInfo({0, 2}, false);
    cmyk.imageResources.insert(cmyk.imageResources.end(), display.begin(), display.end());
    AddPackBits(folder, "cmyk-profile-spot-channel", 0, BuildPsd(cmyk));
    cmyk.channels = 5;
    cmyk.imageResources.clear();
    cmyk.depth = 16;
    AddPackBits(folder, "cmyk-16-ink-formula", 0, BuildPsd(cmyk));
    PsdRecipe lab;
    lab.colourMode = kColourModeLab;
    lab.width = 6;
    lab.height = 2;
    AddPackBits(folder, "lab", 0, BuildPsd(lab));
    AddPackBits(folder, "lab-zip", 0, BuildPsd(Zip(lab, false)));
    PsdRecipe labSpot = lab;
    labSpot.depth = 16;
    labSpot.channels = 4;
    labSpot.imageResources = DisplayInfo({2}, true);
    AddPackBits(folder, "lab-16-spot-channel-old-display-info", 0, BuildPsd(labSpot));
    PsdRecipe deep;
    deep.depth = 32;
    deep.width = 4;
    deep.height = 2;
    deep.colourModeData = {'h', 'd', 'r', 't', 0, 0, 0, 3};
    deep.colourModeData.resize(40, 0x3f);
    std::vector<float> values;
    for (int i = 0; i < 24; ++i) values.push_back(static_cast<float>(i) / 16.0f - 0.25f);
    deep.imageData = BigEndianFloats(values);
    AddPackBits(folder, "rgb-32-toning", 0, BuildPsd(deep));
    deep.imageResources = ResourceBlock(1039, LinearSrgbProfile());
    AddPackBits(folder, "rgb-32-linear-profile", 0, BuildPsd(deep));
    deep.imageResources = ResourceBlock(1039, SrgbPrimariesProfile(2.2));
    AddPackBits(folder, "rgb-32-gamma-profile", 0, BuildPsd(deep));
    deep.imageResources.clear();
    // ZIP with prediction at 32 bits: each row's samples' first bytes, then their
    // second, third and fourth, each byte as its difference from the one before.
    const Bytes floats = deep.imageData;
    const size_t rowBytes = 4 * static_cast<size_t>(deep.width);
    Bytes predicted(floats.size());
    for (size_t row = 0; row * rowBytes < floats.size(); ++row) {
        uint8_t* out = predicted.data() + row * rowBytes;
        for (size_t x = 0; x < static_cast<size_t>(deep.width); ++x)
            for (size_t b = 0; b < 4; ++b) out[b * deep.width + x] = floats[row * rowBytes + 4 * x + b];
        for (size_t i = rowBytes - 1; i > 0; --i) out[i] = static_cast<uint8_t>(out[i] - out[i - 1]);
    }
    uLongf length = compressBound(static_cast<uLong>(predicted.size()));
    deep.imageData.assign(length, 0);
    compress2(deep.imageData.data(), &length, predicted.data(), static_cast<uLong>(predicted.size()), 9);
    deep.imageData.resize(length);
    deep.compression = 3;
    AddPackBits(folder, "rgb-32-toning-zip-predicted", 0, BuildPsd(deep));
    PsdRecipe bitmap;
    bitmap.colourMode = kColourModeBitmap;
    bitmap.channels = 1;
    bitmap.depth = 1;
    bitmap.width = 11;
    bitmap.height = 3;
    bitmap.imageData = {0xA5, 0x40, 0x0F, 0xE0, 0x81, 0x20};
    AddPackBits(folder, "bitmap", 0, BuildPsd(bitmap));
    PsdRecipe duotone;
    duotone.colourMode = kColourModeDuotone;
    duotone.channels = 1;
    duotone.width = 5;
    duotone.height = 2;
    duotone.colourModeData = Bytes(24, 0x11);
    AddPackBits(folder, "duotone", 0, BuildPsd(duotone));
}

void PackBitsInputs(const std::string& folder)
{
    PsdRecipe rgb = RgbRecipe(9, 4, Checker);
    rgb.imageResources = Bytes(12, 0x38);
    AddPackBits(folder, "rgb-run-length", 0, BuildPsd(RunLength(rgb)));
    PsdRecipe layered = RgbRecipe(6, 3, Checker, 4);
    layered.layerAndMask = Bytes(16, 0);
    AddPackBits(folder, "rgba-layers-run-length", 0, BuildPsd(RunLength(layered)));
    AddPackBits(folder, "rgba-layers-kept", 2, BuildPsd(RunLength(layered)));
    // Layers flattened: beside a blank composite by itself, and when asked.
    AddPackBits(folder, "layers-flattened", 0, test::LayeredDocument(test::FlattenFixture()));
    AddPackBits(folder, "layers-flatten-asked", 4, test::LayeredDocument(test::FlattenFixture(), true));
    // Layers at 16 bits with ZIP-predicted channels, and gray ZIP layers under a
    // negative layer count (the composite's transparency drawn from them).
    {
        std::vector<test::TestLayer> deep = test::Deepened(test::FlattenFixture());
        for (test::TestLayer& layer : deep) layer.compression = kCompressionZipPredicted;
        test::LayeredForm form;
        form.depth = 16;
        AddPackBits(folder, "layers-16-zip-predicted", 0, test::LayeredDocument(deep, form));
        std::vector<test::TestLayer> gray = test::Grayed(test::FlattenFixture());
        for (test::TestLayer& layer : gray) layer.compression = kCompressionZip;
        form.depth = 8;
        form.colourMode = kColourModeGrayscale;
        form.mergedTransparency = true;
        AddPackBits(folder, "layers-gray-zip-transparency", 0, test::LayeredDocument(gray, form));
    }
    // The version info (image resource 1057): a composite that is not real beside
    // layers (drawn in its place, also with the layers kept), one that is real and
    // one colour (kept), and one cut short (judged as absent).
    {
        test::LayeredForm form;
        form.resources = test::VersionInfoResource(false);
        form.pictured = true;
        AddPackBits(folder, "merged-not-real", 0, test::LayeredDocument(test::FlattenFixture(), form));
        AddPackBits(folder, "merged-not-real-layers-kept", 2, test::LayeredDocument(test::FlattenFixture(), form));
        form.resources = test::VersionInfoResource(true);
        form.pictured = false;
        AddPackBits(folder, "merged-real-one-colour", 0, test::LayeredDocument(test::FlattenFixture(), form));
        form.resources.resize(form.resources.size() - 6);
        form.resources[11] = static_cast<uint8_t>(form.resources[11] - 6);
        AddPackBits(folder, "merged-cut-short", 0, test::LayeredDocument(test::FlattenFixture(), form));
    }
    // Solid-colour fill layers (block "SoCo") through a user mask: RGB over a pixel
    // layer, Gray in a Grayscale document, and CMYK (refused).
    {
        test::TestLayer base = test::Layer("base", 0, 0, 2, 4);
        base.channels = test::Solid(base, {200, 0, 0});
        test::TestLayer fill = test::Layer("fill", 0, 0, 2, 4);
        fill.channels = test::Solid(fill, {9, 9, 9});
        fill.masked = true;
        fill.maskBottom = 2, fill.maskRight = 2;
        fill.channels.push_back({-2, {255, 128, 0, 255}});
        test::LayeredForm form;
        form.resources = test::VersionInfoResource(false);
        fill.additional = test::SolidColourBlock("RGBC", {{"Rd  ", 0}, {"Grn ", 100}, {"Bl  ", 250}});
        AddPackBits(folder, "fill-rgb-masked", 0, test::LayeredDocument({base, fill}, form));
        fill.additional = test::SolidColourBlock("CMYC", {{"Cyn ", 10}, {"Mgnt", 0}, {"Ylw ", 0}, {"Blck", 0}});
        AddPackBits(folder, "fill-cmyk", 0, test::LayeredDocument({base, fill}, form));
        fill.additional = test::SolidColourBlock("Grsc", {{"Gry ", 25}});
        form.colourMode = kColourModeGrayscale;
        AddPackBits(folder, "fill-gray", 0, test::LayeredDocument(test::Grayed({base, fill}), form));
    }
    PsdRecipe deep;  // the writer's pattern, two bytes a sample
    deep.width = 5;
    deep.height = 3;
    deep.depth = 16;
    AddPackBits(folder, "rgb-16-run-length", 0, BuildPsd(RunLength(deep)));
    AddPackBits(folder, "rgb-16-raw", 0, BuildPsd(deep));
    PsdRecipe gray;
    gray.colourMode = 1;
    gray.channels = 2;
    gray.width = 7;
    gray.height = 2;
    AddPackBits(folder, "gray-alpha-run-length", 0, BuildPsd(RunLength(gray)));
    AddPackBits(folder, "gray-raw", 0, BuildPsd(gray));
    AddPackBits(folder, "rgb-zip", 0, BuildPsd(Zip(rgb, false)));
    AddPackBits(folder, "rgb-16-zip-predicted", 0, BuildPsd(Zip(deep, true)));
    AddPackBits(folder, "gray-alpha-zip-predicted", 0, BuildPsd(Zip(gray, true)));
    PsdRecipe indexed;
    indexed.colourMode = 2;
    indexed.channels = 1;
    indexed.width = 6;
    indexed.height = 3;
    for (int i = 0; i < 768; ++i) indexed.colourModeData.push_back(static_cast<uint8_t>(i * 5));
    indexed.imageResources = {'8', 'B', 'I', 'M', 0x04, 0x17, 0, 0, 0, 0, 0, 2, 0, 7};  // 1047: entry 7
    AddPackBits(folder, "indexed-transparent", 0, BuildPsd(indexed));
    AddPackBits(folder, "indexed-run-length", 0, BuildPsd(RunLength(indexed)));
    LargeDocuments(folder);
    ColourModeInputs(folder);
    AddPackBits(folder, "stream-literal-repeat", 1, {6, 0, 2, 1, 2, 3, 0xFD, 9});
    AddPackBits(folder, "stream-past-row", 1, {3, 0, 0xFB, 9});
    AddPackBits(folder, "stream-no-op", 1, {1, 0, 0x80, 0, 4});
}

}  // namespace
}  // namespace varnel::fuzz

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DOCUMENTS_FOLDER PROJECT_FOLDER [PACKBITS_FOLDER]\n");
        return 2;
    }
    // MakeFolder makes a single level, so the parent folders must exist. Inputs of the same name
    // are overwritten, and a folder or file that cannot be made ends the run through Require.
    varnel::fuzz::MakeFolder(argv[1]);
    varnel::fuzz::MakeFolder(argv[2]);
    varnel::fuzz::Documents(argv[1]);
    varnel::fuzz::Projects(argv[2]);
    if (argc == 4) {
        varnel::fuzz::MakeFolder(argv[3]);
        varnel::fuzz::PackBitsInputs(argv[3]);
    }
    return 0;
}

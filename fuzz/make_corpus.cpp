// Writes the fuzz targets' seed corpus: documents made by the tests' PSD writer,
// each followed by the control trailer that fuzz_documents reads, and projects in
// the project format (count file and project file as fuzz_project reads them).
//   make_fuzz_corpus DOCUMENTS_FOLDER PROJECT_FOLDER
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "psd_builder.h"

namespace varnel::fuzz {
namespace {

using test::BuildPsd;
using test::PsdRecipe;
using test::Rgb;
using test::RgbRecipe;

struct Trailer {
    uint32_t lengthB = 0;  // 0: the second document is a copy of the first
    uint8_t colours = 0x10;  // low nibble: in-colour, high nibble: new colour (table indexes)
    uint8_t size = 3;        // thumbnail size - 1, or 0xF8.. for the odd sizes
    uint8_t level = 0;
    uint8_t flags = 0;       // 1 odd level, 2 grayscale in place, 4 same path, 8 raw colour
    uint8_t raw = 0;
};

Rgb Checker(int32_t x, int32_t y)
{
    return (x + y) % 2 == 0 ? Rgb{255, 255, 255} : Rgb{static_cast<uint8_t>(x * 17), static_cast<uint8_t>(y * 29), 0};
}

void Add(const std::string& folder, const std::string& name, Bytes a, const Bytes& b, const Trailer& t)
{
    const uint32_t lengthB = b.empty() ? 0 : static_cast<uint32_t>(b.size());
    a.insert(a.end(), b.begin(), b.end());
    const uint8_t trailer[8] = {static_cast<uint8_t>(lengthB), static_cast<uint8_t>(lengthB >> 8), t.colours,
                                t.size, t.level, t.flags, t.raw, static_cast<uint8_t>((lengthB >> 16) & 0x03)};
    a.insert(a.end(), trailer, trailer + 8);
    WriteBytes(folder + "/" + name, a);
}

void AddProject(const std::string& folder, const std::string& name, const std::vector<Bytes>& slots,
                int countLength = 104)
{
    Bytes counts(104, 0);
    Bytes project;
    for (size_t slot = 0; slot < slots.size() && slot < 26; ++slot) {
        const uint32_t count = static_cast<uint32_t>(slots[slot].size());
        for (int i = 0; i < 4; ++i) counts[4 * slot + static_cast<size_t>(i)] = static_cast<uint8_t>(count >> (8 * i));
        project.insert(project.end(), slots[slot].begin(), slots[slot].end());
    }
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
    Add(folder, "rgb-3x2-odd-values", small, {}, {0, 0x97, 0xF8, 1, 1 | 4, 0});

    PsdRecipe sections = RgbRecipe(8, 4, Checker, 4);
    sections.imageResources = Bytes(10, 0x38);
    sections.layerAndMask = Bytes(6, 0x11);
    Add(folder, "rgba-8x4-sections", BuildPsd(sections), {}, {0, 0x21, 3, 100, 2, 0});
    Add(folder, "wide-10x6", BuildPsd(RgbRecipe(10, 6, Checker)), {}, {0, 0x10, 3, 200, 0, 0});
    Add(folder, "tall-6x10", BuildPsd(RgbRecipe(6, 10, Checker)), {}, {0, 0x10, 3, 253, 8, 0x80});
    Add(folder, "line-40x1", BuildPsd(RgbRecipe(40, 1, Checker)), {}, {0, 0x10, 7, 255, 0, 0});
    Add(folder, "empty-0x5", BuildPsd(RgbRecipe(0, 5, Checker)), {}, {0, 0x10, 0, 0, 0, 0});

    const Bytes heal = BuildPsd(RgbRecipe(100, 100, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y)};
    }));
    Add(folder, "heal-100x100", heal, {}, {0, 0x10, 63, 0, 4, 0});
    PsdRecipe healBase = RgbRecipe(100, 100, Checker, 4);
    healBase.imageResources = Bytes(8, 0x38);
    Add(folder, "heal-pair-sections", heal, BuildPsd(healBase), {0, 0x10, 5, 0, 0, 0});
    Add(folder, "heal-pair-101-rows", BuildPsd(RgbRecipe(100, 101, Checker)), BuildPsd(RgbRecipe(100, 101, Checker)),
        {0, 0x30, 9, 0, 0, 0});

    Add(folder, "pair-same-size", BuildPsd(RgbRecipe(4, 3, Checker)),
        BuildPsd(RgbRecipe(4, 3, [](int32_t x, int32_t) { return Rgb{0, static_cast<uint8_t>(x), 9}; })),
        {0, 0x10, 2, 0, 0, 0});
    Add(folder, "pair-crossed-size", BuildPsd(RgbRecipe(4, 8, Checker)), BuildPsd(RgbRecipe(8, 4, Checker)), {});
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
    Add(folder, "huge-resources", BuildPsd([](PsdRecipe& r) {
            r.overrideResourcesLength = true;
            r.resourcesLength = -8;
        }), {}, {});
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
    for (int slot = 0; slot < 26; ++slot) all.push_back(Bytes(static_cast<size_t>(slot % 5 + 1), static_cast<uint8_t>(slot)));
    AddProject(folder, "every-slot", all);
    AddProject(folder, "binary-bytes", {Bytes{0x0D, 0x0A, 0x00, 0x1A, 0xFF}, Bytes{0x1A}});
    AddProject(folder, "short-count-file", {Bytes(4, 'x')}, 60);
    AddProject(folder, "long-count-file", {Bytes(4, 'x')}, 120);
}

}  // namespace
}  // namespace varnel::fuzz

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_corpus DOCUMENTS_FOLDER PROJECT_FOLDER\n");
        return 2;
    }
    varnel::fuzz::MakeFolder(argv[1]);
    varnel::fuzz::MakeFolder(argv[2]);
    varnel::fuzz::Documents(argv[1]);
    varnel::fuzz::Projects(argv[2]);
    return 0;
}

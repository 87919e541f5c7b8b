// The PSD commands stream their documents in blocks of 1 MiB per plane. These
// cases cross the block edges (planes that are not a whole number of blocks, a
// single row or column longer than a block), write in place where the folder takes
// no new file (every command, pairs of different layouts), read past 4 GiB, and
// check the two outputs that readers could not open before: the grayscale of a
// layered document and the thumbnail of a CMYK one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

constexpr Rgb kInColour = {200, 100, 50};
constexpr double kInColourPacked = 200 * 65536 + 100 * 256 + 50;
constexpr Rgb kNewColour = {1, 2, 3};
constexpr double kNewColourPacked = 1 * 65536 + 2 * 256 + 3;

// A picture in which about one pixel in five is the in-colour (and the merge key).
Rgb Painted(int32_t x, int32_t y)
{
    if ((x * 7 + y * 3) % 5 == 0) return kInColour;
    return {static_cast<uint8_t>(x * 13 + y), static_cast<uint8_t>(y * 29 + x / 7), static_cast<uint8_t>(x ^ y)};
}

PsdRecipe Picture(int32_t width, int32_t height, int16_t channels, size_t resources, size_t layers, uint8_t seed)
{
    PsdRecipe recipe = RgbRecipe(width, height, [seed](int32_t x, int32_t y) {
        const Rgb rgb = Painted(x, y);
        return rgb == kInColour ? rgb : Rgb{static_cast<uint8_t>(rgb.red + seed), rgb.green, rgb.blue};
    }, channels);
    recipe.imageResources = Filler(resources, seed);
    recipe.layerAndMask = Filler(layers, static_cast<uint8_t>(seed + 1));
    return recipe;
}

struct Layout {
    int64_t offset;
    int64_t pixels;
};
Layout LayoutOf(const PsdRecipe& recipe)
{
    return {ImageDataOffsetOf(recipe), int64_t{recipe.width} * recipe.height};
}

size_t At(const Layout& layout, int plane, int64_t pixel)
{
    return static_cast<size_t>(layout.offset + plane * layout.pixels + pixel);
}

// What each command writes, worked out pixel by pixel from the input bytes.
Bytes Recoloured(Bytes document, const Layout& layout, bool stencil)
{
    for (int64_t p = 0; p < layout.pixels; ++p) {
        const bool matches = document[At(layout, 0, p)] == kInColour.red &&
                             document[At(layout, 1, p)] == kInColour.green &&
                             document[At(layout, 2, p)] == kInColour.blue;
        if (matches != stencil) {
            document[At(layout, 0, p)] = kNewColour.red;
            document[At(layout, 1, p)] = kNewColour.green;
            document[At(layout, 2, p)] = kNewColour.blue;
        }
    }
    return document;
}

int Shade(int sum, int level)
{
    const int gray = (333 * sum + 500) / 1000;
    if (gray == 255) return 255;
    if (gray <= level) return 0;
    return gray - (255 - gray) * (level - 1) / (255 - level);
}

Bytes Grayed(const Bytes& document, const Layout& layout, int level)
{
    Bytes gray(document.begin(), document.begin() + layout.offset);
    gray[12] = 0;
    gray[13] = 1;
    gray[24] = 0;
    gray[25] = 1;
    for (int64_t p = 0; p < layout.pixels; ++p) {
        const int sum = document[At(layout, 0, p)] + document[At(layout, 1, p)] + document[At(layout, 2, p)];
        gray.push_back(static_cast<uint8_t>(Shade(sum, level)));
    }
    return gray;
}

Bytes Merged(const Bytes& overlay, const Layout& overlayLayout, Bytes base, const Layout& baseLayout)
{
    for (int64_t p = 0; p < baseLayout.pixels; ++p) {
        const Rgb pixel = {overlay[At(overlayLayout, 0, p)], overlay[At(overlayLayout, 1, p)],
                           overlay[At(overlayLayout, 2, p)]};
        if (pixel == kInColour) continue;
        base[At(baseLayout, 0, p)] = pixel.red;
        base[At(baseLayout, 1, p)] = pixel.green;
        base[At(baseLayout, 2, p)] = pixel.blue;
    }
    return base;
}

Bytes Healed(const Bytes& donor, const Layout& donorLayout, Bytes base, const Layout& baseLayout, int32_t width,
             int32_t height, bool columns)
{
    const auto copy = [&](int32_t ys, int32_t xs, int32_t y, int32_t x) {
        for (int k = 0; k < 3; ++k)
            base[At(baseLayout, k, int64_t{y} * width + x)] = donor[At(donorLayout, k, int64_t{ys} * width + xs)];
    };
    if (columns) {
        for (int32_t y = 2; y <= height - 2; ++y)
            for (const int32_t x : {0, 1, width - 2, width - 1}) copy(y, (x + 50) % width, y, x);
    } else {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = 0; y < 10; ++y) copy(y + 50, x, y, x);
            for (int32_t y = height - 10; y < height; ++y) copy(y + 50 - height, x, y, x);
        }
    }
    return base;
}

float Swap(const std::string& path)
{
    Call("SetInColor", nullptr, kInColourPacked);
    return Call("SwapColorsPSD", path.c_str(), kNewColourPacked);
}
float Stencil(const std::string& path)
{
    Call("SetInColor", nullptr, kInColourPacked);
    return Call("MakeStencilPSD", path.c_str(), kNewColourPacked);
}

// Planes of a whole number of blocks plus a part, one row or one column longer
// than a block: every command's result equals the pixel-by-pixel model, and the
// sections and further planes come through as they were.
TEST(Streaming, PlanesAcrossBlockEdges)
{
    struct Shape {
        const char* name;
        int32_t width;
        int32_t height;
    };
    const Shape shapes[] = {{"1031 x 1029", 1031, 1029}, {"one row", 1100000, 1}, {"one column", 1, 1100000}};
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const std::string other = folder / "other.psd";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const PsdRecipe recipe = Picture(shape.width, shape.height, 4, 30, 12, 0);
        const Bytes document = BuildPsd(recipe);
        const Layout layout = LayoutOf(recipe);

        ASSERT_TRUE(WriteFile(path, document));
        ASSERT_STATUS(Swap(path), kStatusOk);
        EXPECT_TRUE(ReadFile(path) == Recoloured(document, layout, false));
        ASSERT_TRUE(WriteFile(path, document));
        ASSERT_STATUS(Stencil(path), kStatusOk);
        EXPECT_TRUE(ReadFile(path) == Recoloured(document, layout, true));

        ASSERT_TRUE(WriteFile(path, document));
        for (const int level : {0, 1, 64, 200, 254}) {
            SCOPED_TRACE(level);
            ASSERT_STATUS(CallWithPath("RGBtoGrayscale", path.c_str(), level, other), kStatusOk);
            EXPECT_TRUE(ReadFile(other) == Grayed(document, layout, level));
        }

        // The base has longer sections and a fourth plane, the overlay neither.
        const PsdRecipe overlayRecipe = Picture(shape.width, shape.height, 3, 4, 0, 90);
        const Bytes overlay = BuildPsd(overlayRecipe);
        ASSERT_TRUE(WriteFile(other, overlay));
        ASSERT_TRUE(WriteFile(path, document));
        ASSERT_STATUS(CallWithPath("MergePSDfiles", other.c_str(), kInColourPacked, path), kStatusOk);
        EXPECT_TRUE(ReadFile(other) == Merged(overlay, LayoutOf(overlayRecipe), document, layout));
    }

    // Columns mode heals each plane's rows in blocks of 1 MiB from row 2 on: at a
    // width of 1025 (2^20 = 1023 x 1025 + 1) the base's block edge falls between
    // the first two columns of a row, the donor's (read from column 48) between
    // columns 48 and 49.
    const Shape pairs[] = {{"1031 x 1029", 1031, 1029}, {"1025 x 1040", 1025, 1040}};
    for (const Shape& shape : pairs) {
        const PsdRecipe baseRecipe = Picture(shape.width, shape.height, 4, 30, 12, 0);
        const PsdRecipe donorRecipe = Picture(shape.width, shape.height, 3, 4, 0, 90);
        const Bytes base = BuildPsd(baseRecipe);
        const Bytes donor = BuildPsd(donorRecipe);
        for (const bool columns : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (columns ? " heal columns" : " heal rows"));
            ASSERT_TRUE(WriteFile(other, donor));
            ASSERT_TRUE(WriteFile(path, base));
            ASSERT_STATUS(CallWithPath("HealPSDfiles", other.c_str(), columns ? 1.0 : 0.0, path), kStatusOk);
            EXPECT_TRUE(ReadFile(other) == Healed(donor, LayoutOf(donorRecipe), base, LayoutOf(baseRecipe),
                                                  shape.width, shape.height, columns));
        }
    }
}

// A square source of the thumbnail's size is copied unchanged; one twice as wide
// is taken at every second row and column, centred between black rows. Sides
// above 1024 put more than one run of rows in each block written.
TEST(Streaming, ThumbnailsAcrossBlockEdges)
{
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    for (const int32_t size : {1100, 1500}) {
        SCOPED_TRACE(size);
        const PsdRecipe square = Picture(size, size, 4, 10, 6, 3);
        const Bytes document = BuildPsd(square);
        const Layout layout = LayoutOf(square);
        ASSERT_TRUE(WriteFile(path, document));
        ASSERT_STATUS(Call("CreateThumbnail", path.c_str(), size), kStatusOk);
        Bytes expected(document.begin(), document.begin() + layout.offset + 3 * layout.pixels);
        expected[13] = 3;
        EXPECT_TRUE(ReadFile(path) == expected);

        const PsdRecipe wide = Picture(2 * size, size, 3, 0, 0, 5);
        const Bytes wideDocument = BuildPsd(wide);
        const Layout wideLayout = LayoutOf(wide);
        ASSERT_TRUE(WriteFile(path, wideDocument));
        ASSERT_STATUS(Call("CreateThumbnail", path.c_str(), size), kStatusOk);
        const Bytes thumbnail = ReadFile(path);
        ASSERT_EQ(thumbnail.size(), static_cast<size_t>(40 + 3 * int64_t{size} * size));
        const int32_t lead = (size - size / 2) / 2;
        int mismatches = 0;
        for (int32_t y = 0; y < size; ++y) {
            for (int32_t x = 0; x < size; ++x) {
                const bool taken = y >= lead && y - lead < size / 2;
                for (int k = 0; k < 3; ++k) {
                    const uint8_t want =
                        taken ? wideDocument[At(wideLayout, k, int64_t{2 * (y - lead)} * 2 * size + 2 * x)] : 0;
                    mismatches += thumbnail[static_cast<size_t>(40 + k * int64_t{size} * size + int64_t{y} * size + x)] !=
                                  want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Where the folder takes no new file, the document itself is written: each result
// must equal the one written through a new file, whatever the command reads from
// the file it writes. The pairs have sections of different lengths, so the base's
// planes land before or after the overlay's (or donor's) in the file written, by
// less than a plane and by more than two.
TEST(Streaming, WritingInPlaceGivesTheSameResults)
{
    struct Scene {
        std::string name;
        std::map<std::string, Bytes> files;
        std::function<float(const ScratchFolder&)> call;
    };
    std::vector<Scene> scenes;
    const Bytes big = BuildPsd(Picture(1031, 1029, 4, 30, 12, 0));
    const auto one = [&](const std::string& name, const Bytes& document,
                         std::function<float(const ScratchFolder&)> call) {
        scenes.push_back({name, {{"a.psd", document}}, std::move(call)});
    };
    one("swap", big, [](const ScratchFolder& f) { return Swap(f / "a.psd"); });
    one("stencil", big, [](const ScratchFolder& f) { return Stencil(f / "a.psd"); });
    PsdRecipe layered = Picture(1031, 1029, 4, 30, 0, 0);
    layered.layerAndMask = {0, 0, 0, 8, 0, 1, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0};
    // A profile the gray output drops, before a resource of 3 MiB that moves back
    // over it, and the layers emptied behind that.
    PsdRecipe profiled = layered;
    const Bytes profile = ResourceBlock(1039, Bytes(1000, 0x39));
    const Bytes thumbnail = ResourceBlock(1036, Filler(3 << 20, 7));
    profiled.imageResources = ResourceBlock(1005, Bytes(16, 1));
    profiled.imageResources.insert(profiled.imageResources.end(), profile.begin(), profile.end());
    profiled.imageResources.insert(profiled.imageResources.end(), thumbnail.begin(), thumbnail.end());
    for (const Bytes& document : {big, BuildPsd(layered), BuildPsd(profiled)}) {
        one("grayscale over its source", document, [](const ScratchFolder& f) {
            return CallWithPath("RGBtoGrayscale", (f / "a.psd").c_str(), 64, f / "a.psd");
        });
    }
    // In a folder that takes no new file only a file already there can be written.
    scenes.push_back({"grayscale to another file", {{"a.psd", big}, {"gray.psd", Bytes{1, 2, 3}}},
                      [](const ScratchFolder& f) {
                          return CallWithPath("RGBtoGrayscale", (f / "a.psd").c_str(), 0, f / "gray.psd");
                      }});
    for (const double size : {64.0, 2000.0}) {
        one("thumbnail", big, [size](const ScratchFolder& f) { return Call("CreateThumbnail", (f / "a.psd").c_str(), size); });
    }

    struct Pair {
        int32_t side;
        size_t firstResources;
        size_t baseResources;
    };
    const Pair pairs[] = {{1031, 40, 40}, {1031, 40, 340}, {1031, 340, 40}, {100, 4, 400}, {100, 400, 4}, {5, 4, 300}, {5, 300, 4}};
    for (const Pair& pair : pairs) {
        const Bytes first = BuildPsd(Picture(pair.side, pair.side, 3, pair.firstResources, 6, 90));
        const Bytes base = BuildPsd(Picture(pair.side, pair.side, 4, pair.baseResources, 0, 0));
        const std::string name = std::to_string(pair.side) + " square, sections " +
                                 std::to_string(pair.firstResources) + " and " + std::to_string(pair.baseResources);
        scenes.push_back({"merge, " + name, {{"a.psd", first}, {"b.psd", base}}, [](const ScratchFolder& f) {
                              return CallWithPath("MergePSDfiles", (f / "a.psd").c_str(), kInColourPacked, f / "b.psd");
                          }});
        scenes.push_back({"merge taking every pixel, " + name, {{"a.psd", first}, {"b.psd", base}},
                          [](const ScratchFolder& f) {
                              return CallWithPath("MergePSDfiles", (f / "a.psd").c_str(), -1.0, f / "b.psd");
                          }});
        if (pair.side < 100) continue;
        for (const double mode : {0.0, 1.0}) {
            scenes.push_back({"heal " + std::to_string(int(mode)) + ", " + name, {{"a.psd", first}, {"b.psd", base}},
                              [mode](const ScratchFolder& f) {
                                  return CallWithPath("HealPSDfiles", (f / "a.psd").c_str(), mode, f / "b.psd");
                              }});
        }
    }
    scenes.push_back({"merge with itself", {{"a.psd", big}}, [](const ScratchFolder& f) {
                          return CallWithPath("MergePSDfiles", (f / "a.psd").c_str(), kInColourPacked, f / "a.psd");
                      }});
    scenes.push_back({"heal from itself", {{"a.psd", big}}, [](const ScratchFolder& f) {
                          return CallWithPath("HealPSDfiles", (f / "a.psd").c_str(), 1.0, f / "a.psd");
                      }});

    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        ScratchFolder expected;
        for (const auto& [name, bytes] : scene.files) ASSERT_TRUE(WriteFile(expected / name, bytes));
        ASSERT_STATUS(scene.call(expected), kStatusOk);

        ScratchFolder locked;
        for (const auto& [name, bytes] : scene.files) ASSERT_TRUE(WriteFile(locked / name, bytes));
        if (!SetImmutable(locked.Path(), true)) GTEST_SKIP() << "cannot make a folder immutable here";
        const float status = scene.call(locked);
        SetImmutable(locked.Path(), false);
        EXPECT_STATUS(status, kStatusOk);
        EXPECT_EQ(FolderNames(locked.Path()), FolderNames(expected.Path()));
        for (const std::string& name : FolderNames(expected.Path()))
            EXPECT_TRUE(ReadFile(locked / name) == ReadFile(expected / name)) << name;
    }
}

// A document whose planes lie past 4 GiB (sparse, with a few samples written): the
// thumbnail reads them where they are on both builds, and a 5 GiB file that fails
// its first checks is refused without being read.
TEST(Streaming, PositionsPastFourGiB)
{
    ScratchFolder folder;
    const std::string path = folder / "huge.psd";
    constexpr int32_t kSide = 40000;  // three planes of 1.6e9 bytes
    PsdRecipe recipe = RgbRecipe(1, 1, [](int32_t, int32_t) { return Rgb{0, 0, 0}; });
    recipe.width = kSide;
    recipe.height = kSide;
    recipe.fillImageData = false;
    recipe.imageData.clear();
    ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
    const int64_t planes = int64_t{kSide} * kSide;
    fs::resize_file(path, static_cast<uintmax_t>(40 + 3 * planes));
    // A thumbnail of 8 takes rows and columns 0, 5000, ..., 35000: mark row 30000,
    // column 10000 in the blue plane, which lies past 4 GiB.
    const int64_t marked = 40 + 2 * planes + int64_t{30000} * kSide + 10000;
    ASSERT_GT(marked, int64_t{1} << 32);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(marked);
        file.put(static_cast<char>(0xAB));
    }
    ASSERT_STATUS(Call("CreateThumbnail", path.c_str(), 8), kStatusOk);
    const Bytes thumbnail = ReadFile(path);
    ASSERT_EQ(thumbnail.size(), 40u + 3 * 64);
    for (size_t i = 40; i < thumbnail.size(); ++i)
        EXPECT_EQ(thumbnail[i], i == 40 + 2 * 64 + 6 * 8 + 2 ? 0xAB : 0) << i;

    PsdRecipe refused = recipe;
    refused.version = 2;
    ASSERT_TRUE(WriteFile(path, BuildPsd(refused)));
    fs::resize_file(path, uintmax_t{5} << 30);
    EXPECT_STATUS(Swap(path), kStatusBadVersion);
    EXPECT_STATUS(CallWithPath("RGBtoGrayscale", path.c_str(), 0, folder / "gray.psd"), kStatusBadVersion);
    EXPECT_EQ(fs::file_size(path), uintmax_t{5} << 30);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"huge.psd"});
}

// A layer and mask section with one layer record of 8-bit RGB channels, as editors
// write it for a flat picture.
Bytes LayerSectionOf(int32_t width, int32_t height)
{
    Bytes info;
    AppendBE16(info, 1);  // one layer
    for (const int32_t edge : {0, 0, height, width}) AppendBE32(info, edge);
    AppendBE16(info, 3);
    const int32_t channelBytes = 2 + width * height;
    for (const int16_t channel : {0, 1, 2}) {
        AppendBE16(info, channel);
        AppendBE32(info, channelBytes);
    }
    for (const char c : std::string("8BIMnorm")) info.push_back(static_cast<uint8_t>(c));
    info.insert(info.end(), {255, 0, 0, 0});
    AppendBE32(info, 4 + 4 + 4);  // extra data: no mask, no blending ranges, empty name
    AppendBE32(info, 0);
    AppendBE32(info, 0);
    info.insert(info.end(), {0, 0, 0, 0});
    for (int channel = 0; channel < 3; ++channel) {
        AppendBE16(info, 0);
        for (int32_t p = 0; p < width * height; ++p) info.push_back(static_cast<uint8_t>(channel * 80));
    }
    if (info.size() % 2 != 0) info.push_back(0);
    Bytes section;
    AppendBE32(section, static_cast<int32_t>(info.size()));
    section.insert(section.end(), info.begin(), info.end());
    AppendBE32(section, 0);  // no global layer mask
    return section;
}

// The grayscale of a layered document has an empty layer and mask section: its
// records describe RGB pixels no gray reader can draw. The resources stay; a
// section that holds no layer record is carried as it stands.
TEST(Streaming, GrayscaleOfALayeredDocumentDropsTheLayers)
{
    ScratchFolder folder;
    const std::string source = folder / "layered.psd";
    const std::string output = folder / "gray.psd";
    PsdRecipe recipe = Picture(6, 4, 3, 20, 0, 0);
    recipe.layerAndMask = LayerSectionOf(6, 4);
    const Bytes document = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(source, document));
    ASSERT_STATUS(CallWithPath("RGBtoGrayscale", source.c_str(), 0, output), kStatusOk);
    const Bytes gray = ReadFile(output);
    const Bytes expected = Grayed(document, LayoutOf(recipe), 0);
    const size_t layers = 34 + 20;
    ASSERT_EQ(gray.size(), expected.size() - recipe.layerAndMask.size());
    EXPECT_TRUE(Bytes(gray.begin(), gray.begin() + layers) == Bytes(expected.begin(), expected.begin() + layers));
    EXPECT_EQ(GetBE32(gray, layers), 0);
    EXPECT_EQ(GetBE16(gray, layers + 4), 0);
    EXPECT_TRUE(Bytes(gray.begin() + layers + 6, gray.end()) ==
                Bytes(expected.end() - 24, expected.end()));
    EXPECT_EQ(ReadFile(source), document);

    // Sections with no layer record: none counted, or too short to count one.
    for (const Bytes& section : {Bytes{0, 0, 0, 2, 0, 0}, Bytes{0, 0, 0, 0}, Bytes{9}}) {
        PsdRecipe flat = recipe;
        flat.layerAndMask = section;
        const Bytes flatDocument = BuildPsd(flat);
        ASSERT_TRUE(WriteFile(source, flatDocument));
        ASSERT_STATUS(CallWithPath("RGBtoGrayscale", source.c_str(), 0, output), kStatusOk);
        EXPECT_TRUE(ReadFile(output) == Grayed(flatDocument, LayoutOf(flat), 0));
    }
}

// ImageMagick writes a layer even for a flat picture: the gray output of such a
// document opens in ImageMagick and in psd-tools, showing the gray composite.
TEST(Streaming, ReadersOpenTheGrayscaleOfALayeredDocument)
{
    if (RunningUnderWine() || !HaveCommand("convert") || !HavePsdTools())
        GTEST_SKIP() << "needs ImageMagick and /usr/bin/python3 with psd_tools";
    ScratchFolder folder;
    const std::string source = folder / "rose.psd";
    const std::string output = folder / "gray.psd";
    ASSERT_EQ(RunAndRead("convert rose: -depth 8 -compress none '" + source + "'", folder / "convert.txt"), "");
    ASSERT_STATUS(CallWithPath("RGBtoGrayscale", source.c_str(), 0, output), kStatusOk);
    const Bytes gray = ReadFile(output);
    const int32_t width = GetBE32(gray, 18);
    const int32_t height = GetBE32(gray, 14);
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    ASSERT_GT(gray.size(), plane);
    const Bytes composite(gray.end() - static_cast<std::ptrdiff_t>(plane), gray.end());
    std::ostringstream expected;
    for (size_t i = 0; i < plane; ++i) expected << int{composite[i]} << (i + 1 == plane ? "\n" : " ");

    const std::string raw = folder / "gray.raw";
    EXPECT_EQ(RunAndRead("convert '" + output + "' -depth 8 gray:'" + raw + "'", folder / "magick.txt"), "");
    EXPECT_TRUE(ReadFile(raw) == composite);

    const std::string script = folder / "read.py";
    const std::string text =
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "psd = PSDImage.open(sys.argv[1])\n"
        "picture = psd.topil()\n"
        "print(len(psd), picture.mode)\n"
        "print(' '.join(str(v) for v in picture.getdata()))\n";
    ASSERT_TRUE(WriteFile(script, Bytes(text.begin(), text.end())));
    EXPECT_EQ(RunAndRead("/usr/bin/python3 '" + script + "' '" + output + "'", folder / "psd_tools.txt"),
              "0 L\n" + expected.str());
}

// A thumbnail has three planes: a CMYK source would give a document no reader
// opens, so it is refused before any file is written.
TEST(Streaming, ThumbnailOfCmykIsRefused)
{
    ScratchFolder folder;
    const std::string path = folder / "cmyk.psd";
    PsdRecipe recipe = Picture(20, 10, 4, 0, 0, 0);
    recipe.colourMode = 4;
    const Bytes document = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(path, document));
    EXPECT_STATUS(Call("CreateThumbnail", path.c_str(), 8), kStatusUnsupported);
    EXPECT_EQ(ReadFile(path), document);
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"cmyk.psd"});
}

}  // namespace
}  // namespace varnel::test

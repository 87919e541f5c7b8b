// varnel prepare: documents written at test time by ImageMagick and psd-tools with
// their defaults become documents every PSD command accepts through the module;
// the prepared documents and the commands' outputs read back in both writers as
// the picture they hold. Layers are flattened into the pixels worked out by hand
// and into what psd-tools composites, PTtiff2psd's documents too. Refusals give
// their sentence and leave OUT as it was, and corrupt run-length data is refused
// in-process, so that the sanitizer build sees every read. The PackBits decoder
// is checked on its own with a table of streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "layered_psd.h"
#include "layout_of.h"
#include "module.h"
#include "tool_run.h"
#include "verdicts.h"
#include "psd/document.h"
#include "status.h"
#include "viewer/inspect.h"
#include "convert/packbits.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "convert/preview.h"
#include "convert/prepare.h"

namespace varnel::test {
namespace {

// ---------------------------------------------------------------------------
// The decoder on its own: every stream is decoded into a buffer of exactly the
// row's length with guard bytes after it that must stay untouched.

struct StreamCase {
    const char* name;
    Bytes stream;
    int64_t rowLength;
    PackBitsResult result;
    Bytes row;  // what a decoded stream gives
};

Bytes Repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes Joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(PackBits, DecodesOrRefusesEveryStreamOfTheTable)
{
    const Bytes literal128 = Filler(128, 3);
    const StreamCase cases[] = {
        {"literal", {2, 10, 20, 30}, 3, PackBitsResult::kDecoded, {10, 20, 30}},
        {"repeat", {0xFE, 7}, 3, PackBitsResult::kDecoded, {7, 7, 7}},
        {"no-op header skipped", {0x80, 0, 9, 0x80}, 1, PackBitsResult::kDecoded, {9}},
        {"literal then repeat", {1, 1, 2, 0xFD, 5}, 6, PackBitsResult::kDecoded, {1, 2, 5, 5, 5, 5}},
        {"longest repeat", {0x81, 4}, 128, PackBitsResult::kDecoded, Repeated(128, 4)},
        {"longest literal", Joined({127}, literal128), 128, PackBitsResult::kDecoded, literal128},
        {"empty row", {}, 0, PackBitsResult::kDecoded, {}},
        {"repeat passes the row", {0xFD, 5}, 3, PackBitsResult::kPassesRow, {}},
        {"literal passes the row", {3, 1, 2, 3, 4}, 3, PackBitsResult::kPassesRow, {}},
        {"data after a full row", {0, 1, 0, 2}, 1, PackBitsResult::kPassesRow, {}},
        {"longest repeat into a short row", {0x81, 4}, 127, PackBitsResult::kPassesRow, {}},
        {"literal cut short", {3, 1, 2}, 4, PackBitsResult::kEndsInRun, {}},
        {"repeat without its byte", {0xFE}, 3, PackBitsResult::kEndsInRun, {}},
        {"row left short", {0, 1}, 2, PackBitsResult::kEndsEarly, {}},
        {"no data for a row", {}, 5, PackBitsResult::kEndsEarly, {}},
    };
    constexpr size_t kGuard = 16;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(static_cast<size_t>(c.rowLength) + kGuard, 0xA5);
        EXPECT_EQ(DecodePackBits(c.stream.data(), static_cast<int64_t>(c.stream.size()), out.data(), c.rowLength),
                  c.result)
            << DescribePackBits(DecodePackBits(c.stream.data(), static_cast<int64_t>(c.stream.size()), out.data(),
                                               c.rowLength));
        for (size_t i = static_cast<size_t>(c.rowLength); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
        if (c.result == PackBitsResult::kDecoded) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.rowLength), c.row);
        }
    }
    uint8_t byte = 0;
    const uint8_t stream[2] = {0, 1};
    EXPECT_EQ(DecodePackBits(stream, -1, &byte, 1), PackBitsResult::kBadLength);
    EXPECT_EQ(DecodePackBits(stream, 2, &byte, -1), PackBitsResult::kBadLength);
}

TEST(PackBits, SixteenBitSamplesRoundToNearest)
{
    int wrong = 0;
    for (uint32_t v = 0; v <= 65535; ++v)
        wrong += ReduceSample16(static_cast<uint16_t>(v)) != static_cast<uint8_t>(std::lround(v * 255.0 / 65535.0));
    EXPECT_EQ(wrong, 0);
    for (uint32_t v = 0; v <= 255; ++v) EXPECT_EQ(ReduceSample16(static_cast<uint16_t>(v * 257)), v);
}

// ---------------------------------------------------------------------------
// Pictures, and how the two writers read documents back.

// An RGB picture of more than 256 colours (ImageMagick writes Indexed documents
// for fewer), or its gray values when gray.
Picture SourcePicture(bool gray, int32_t width = 100, int32_t height = 100)
{
    Picture picture;
    picture.Resize(width, height, gray ? 1 : 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = picture.At(x, y);
            p[0] = static_cast<uint8_t>(x * 2 + y);
            if (gray) continue;
            p[1] = static_cast<uint8_t>(y * 2 + x * x);
            p[2] = static_cast<uint8_t>(x * y + 17);
        }
    return picture;
}

// As RGB: a gray picture's value in all three.
Bytes RgbSamples(const Picture& picture)
{
    Bytes rgb;
    for (size_t p = 0; p < picture.samples.size() / static_cast<size_t>(picture.channels); ++p)
        for (int k = 0; k < 3; ++k)
            rgb.push_back(picture.samples[p * static_cast<size_t>(picture.channels) +
                                          static_cast<size_t>(picture.channels >= 3 ? k : 0)]);
    return rgb;
}

// The first three planes of a raw 8-bit document (one plane, repeated, for a
// Grayscale one), interleaved as RGB.
Bytes RgbOfDocument(const Bytes& document)
{
    const PreparePlan plan = PlanPrepare(document, true);
    EXPECT_TRUE(plan.convertible) << plan.refusal;
    const SourceLayout& source = plan.source;
    EXPECT_EQ(source.compression, 0);
    EXPECT_EQ(source.depth, 8);
    const size_t samples = static_cast<size_t>(source.height) * static_cast<size_t>(source.width);
    const size_t planes = source.colourMode == kColourModeGrayscale ? 1 : 3;
    Bytes rgb;
    if (document.size() < static_cast<size_t>(source.imageDataPosition) + planes * samples) return rgb;
    const uint8_t* data = document.data() + source.imageDataPosition;
    for (size_t p = 0; p < samples; ++p)
        for (size_t k = 0; k < 3; ++k) rgb.push_back(data[(planes == 1 ? 0 : k) * samples + p]);
    return rgb;
}

const char kPsdToolsDump[] =
    "import sys\n"
    "from psd_tools import PSDImage\n"
    "for source, target in zip(sys.argv[1::2], sys.argv[2::2]):\n"
    "    try:\n"
    "        data = PSDImage.open(source).composite().convert('RGB').tobytes()\n"
    "    except Exception as error:\n"
    "        data = ('error: %r' % error).encode()\n"
    "    open(target, 'wb').write(data)\n";

// What ImageMagick and psd-tools read from each document, as 8-bit RGB (psd-tools:
// all documents in one run), or a message beginning with "error".
struct Readings {
    std::vector<Bytes> imageMagick, psdTools;
};

Readings ReadBack(const std::vector<std::string>& documents, const ScratchFolder& scratch)
{
    Readings readings;
    std::string arguments;
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string im = scratch / ("im-" + std::to_string(i) + ".rgb");
        const ShellRun run =
            RunShell("convert " + Quoted(documents[i] + "[0]") + " -alpha off -depth 8 " + Quoted("rgb:" + im));
        const Bytes read = ReadFile(im);
        readings.imageMagick.push_back(run.status == 0 ? read : Bytes(run.output.begin(), run.output.end()));
        arguments += " " + Quoted(documents[i]) + " " + Quoted(scratch / ("pt-" + std::to_string(i) + ".rgb"));
    }
    const std::string script = scratch / "dump.py";
    EXPECT_TRUE(WriteFile(script, Bytes(kPsdToolsDump, kPsdToolsDump + sizeof kPsdToolsDump - 1)));
    const ShellRun run = RunShell("/usr/bin/python3 " + Quoted(script) + arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    for (size_t i = 0; i < documents.size(); ++i)
        readings.psdTools.push_back(ReadFile(scratch / ("pt-" + std::to_string(i) + ".rgb")));
    return readings;
}

std::string Shown(const Bytes& reading)
{
    return reading.size() < 200 ? std::string(reading.begin(), reading.end())
                                : std::to_string(reading.size()) + " bytes";
}

// ---------------------------------------------------------------------------
// Documents from the two writers, each through prepare and every command.

struct WriterCase {
    const char* name;
    bool gray;            // the source picture is gray
    const char* writer;   // "im": ImageMagick arguments; "pt": psd-tools compression
    const char* options;  // ImageMagick options, or the psd-tools compression name
    bool secondImage;     // ImageMagick also writes a second picture as a layer
};

const WriterCase kWriterCases[] = {
    {"ImageMagick, defaults (run-length, a layer)", false, "im", "", false},
    {"ImageMagick, -compress RLE", false, "im", "-compress RLE", false},
    {"ImageMagick, -compress none", false, "im", "-compress none", false},
    {"ImageMagick, two layers", false, "im", "", true},
    {"ImageMagick, -depth 16", false, "im", "-depth 16", false},
    {"ImageMagick, -depth 16 -compress none", false, "im", "-depth 16 -compress none", false},
    {"ImageMagick, Grayscale", true, "im", "", false},
    {"ImageMagick, Grayscale -depth 16", true, "im", "-depth 16", false},
    {"psd-tools, defaults (run-length)", false, "pt", "RLE", false},
    {"psd-tools, raw", false, "pt", "RAW", false},
    {"psd-tools, Grayscale", true, "pt", "RLE", false},
    {"psd-tools, ZIP", false, "pt", "ZIP", false},
    {"psd-tools, ZIP with prediction", false, "pt", "ZIP_WITH_PREDICTION", false},
    {"psd-tools, Grayscale ZIP with prediction", true, "pt", "ZIP_WITH_PREDICTION", false},
};

bool HaveWriters() { return HaveCommand("convert") && HavePsdTools(); }

// Writes the case's document from picture; returns the shell's output on failure.
std::string WriteWithWriter(const WriterCase& c, const Picture& picture, const std::string& document,
                            const ScratchFolder& scratch)
{
    const std::string png = scratch / "source.png";
    std::string error;
    if (!WritePng(png.c_str(), picture, error)) return error;
    std::string command;
    if (std::string(c.writer) == "im") {
        std::string inputs = Quoted(png);
        if (c.secondImage) {
            const std::string second = scratch / "second.png";
            if (!WritePng(second.c_str(), SourcePicture(false, 30, 20), error)) return error;
            inputs += " " + Quoted(second);
        }
        command = "convert " + inputs + " " + c.options + " " + Quoted(document);
    } else {
        const std::string script = scratch / "write.py";
        const std::string text = std::string("import sys\nfrom PIL import Image\nfrom psd_tools import PSDImage\n"
                                             "from psd_tools.constants import Compression\n"
                                             "PSDImage.frompil(Image.open(sys.argv[1]), compression=Compression.") +
                                 c.options + ").save(sys.argv[2])\n";
        if (!WriteFile(script, Bytes(text.begin(), text.end()))) return "cannot write the script";
        command = "/usr/bin/python3 " + Quoted(script) + " " + Quoted(png) + " " + Quoted(document);
    }
    const ShellRun run = RunShell(command);
    return run.status == 0 ? "" : command + "\n" + run.output;
}

// The commands run on copies of the prepared document; each returns the path of
// its output.
struct CommandRun {
    const char* name;
    std::string output;
    float status;
};

std::vector<CommandRun> RunEveryCommand(const std::string& prepared, const ScratchFolder& scratch)
{
    const Bytes bytes = ReadFile(prepared);
    const Bytes rgb = RgbOfDocument(bytes);
    // The colour of the first pixel, so that a swap and a stencil change something.
    const double first = rgb.size() >= 3 ? rgb[0] * 65536.0 + rgb[1] * 256.0 + rgb[2] : 0.0;
    std::vector<CommandRun> runs;
    const auto copy = [&](const char* name) {
        const std::string path = scratch / (std::string(name) + ".psd");
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    };
    {
        const std::string path = copy("swap");
        Call("SetInColor", nullptr, first);
        runs.push_back({"SwapColorsPSD", path, Call("SwapColorsPSD", path.c_str(), 255.0)});
    }
    {
        const std::string path = copy("stencil");
        Call("SetInColor", nullptr, first);
        runs.push_back({"MakeStencilPSD", path, Call("MakeStencilPSD", path.c_str(), 65280.0)});
    }
    {
        const std::string path = copy("thumbnail");
        runs.push_back({"CreateThumbnail", path, Call("CreateThumbnail", path.c_str(), 40.0)});
    }
    {
        const std::string gray = scratch / "gray.psd";
        runs.push_back({"RGBtoGrayscale", gray, CallWithPath("RGBtoGrayscale", prepared.c_str(), 30.0, gray)});
    }
    {
        const std::string base = copy("merge");
        const std::string overlay = copy("overlay");
        runs.push_back({"MergePSDfiles", overlay, CallWithPath("MergePSDfiles", overlay.c_str(), first, base)});
    }
    {
        const std::string base = copy("heal");
        const std::string donor = copy("donor");
        runs.push_back({"HealPSDfiles", donor, CallWithPath("HealPSDfiles", donor.c_str(), 1.0, base)});
    }
    return runs;
}

TEST(Prepare, DocumentsFromTheWritersPassEveryCommandAndReadBack)
{
    if (!HaveWriters()) GTEST_SKIP() << "ImageMagick or python3-psd-tools is not installed";
    for (const WriterCase& c : kWriterCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const Picture picture = SourcePicture(c.gray);
        const std::string source = scratch / "source.psd";
        const std::string prepared = scratch / "prepared.psd";
        ASSERT_EQ(WriteWithWriter(c, picture, source, scratch), "");

        // The library refuses the writer's document, and info names the step.
        const float before = RgbLayoutOf(source);
        if (before != kStatusOk) {
            const ShellRun info = RunShell(Tool() + " info " + Quoted(source));
            EXPECT_NE(info.output.find("`varnel prepare` makes it readable"), std::string::npos) << info.output;
        }

        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(source) + " " + Quoted(prepared));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(RgbLayoutOf(prepared), kStatusOk);
        // info's verdicts on the writer's document and on the prepared one are what
        // the commands return.
        {
            ScratchFolder verdicts;
            ExpectVerdictsAreWhatTheCommandsReturn(ReadFile(source), picture.width, picture.height, verdicts);
            ExpectVerdictsAreWhatTheCommandsReturn(ReadFile(prepared), picture.width, picture.height, verdicts);
        }
        const Bytes bytes = ReadFile(prepared);
        const PreparePlan plan = PlanPrepare(bytes, true);
        EXPECT_EQ(plan.source.layersLength, 0);
        EXPECT_EQ(plan.source.colourMode, kColourModeRgb);
        EXPECT_EQ(RgbOfDocument(bytes), RgbSamples(picture));

        // The preview of the writer's own document shows the same picture.
        Picture preview;
        std::string why;
        ASSERT_TRUE(LoadComposite(source.c_str(), preview, why)) << why;
        EXPECT_EQ(RgbSamples(preview), RgbSamples(picture));

        std::vector<std::string> documents = {prepared};
        for (const CommandRun& command : RunEveryCommand(prepared, scratch)) {
            EXPECT_STATUS(command.status, kStatusOk) << command.name;
            documents.push_back(command.output);
        }
        const Readings readings = ReadBack(documents, scratch);
        for (size_t i = 0; i < documents.size(); ++i) {
            SCOPED_TRACE(documents[i]);
            const Bytes expected = RgbOfDocument(ReadFile(documents[i]));
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(readings.imageMagick[i], expected) << "ImageMagick: " << Shown(readings.imageMagick[i]);
            EXPECT_EQ(readings.psdTools[i], expected) << "psd-tools: " << Shown(readings.psdTools[i]);
        }
        // The swap and the stencil changed the picture.
        EXPECT_NE(RgbOfDocument(ReadFile(documents[1])), RgbOfDocument(bytes));
        EXPECT_NE(RgbOfDocument(ReadFile(documents[2])), RgbOfDocument(bytes));
    }
}

TEST(Prepare, KeepLayersKeepsTheLayerSectionOfAnEightBitDocument)
{
    if (!HaveCommand("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ScratchFolder scratch;
    const std::string source = scratch / "source.psd";
    const std::string prepared = scratch / "prepared.psd";
    ASSERT_EQ(WriteWithWriter(kWriterCases[3], SourcePicture(false), source, scratch), "");
    const ShellRun run =
        RunShell(Tool() + " prepare " + Quoted(source) + " " + Quoted(prepared) + " --keep-layers");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("layers kept"), std::string::npos) << run.output;
    const Bytes original = ReadFile(source);
    const Bytes result = ReadFile(prepared);
    const SourceLayout from = PlanPrepare(original, true).source;
    const SourceLayout to = PlanPrepare(result, true).source;
    ASSERT_GT(from.layersLength, 0);
    ASSERT_EQ(to.layersLength, from.layersLength);
    EXPECT_TRUE(std::equal(original.begin() + from.layersPosition,
                           original.begin() + from.layersPosition + from.layersLength,
                           result.begin() + to.layersPosition));
    EXPECT_EQ(RgbLayoutOf(prepared), kStatusOk);

    // Over its own input.
    const ShellRun over = RunShell(Tool() + " prepare " + Quoted(source) + " " + Quoted(source));
    ASSERT_EQ(over.status, 0) << over.output;
    EXPECT_EQ(RgbLayoutOf(source), kStatusOk);
    EXPECT_EQ(PlanPrepare(ReadFile(source), false).source.layersLength, 0);
}

TEST(Prepare, AnAcceptedFlatDocumentIsWrittenUnchanged)
{
    const auto pixel = [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y)};
    };
    PsdRecipe sections = RgbRecipe(7, 5, pixel, 4);
    sections.imageResources = Filler(30, 9);
    // No pixels at all: nothing to decode, nothing copied from nowhere.
    for (const PsdRecipe& recipe : {sections, RgbRecipe(0, 5, pixel), RgbRecipe(6, 0, pixel)}) {
        SCOPED_TRACE(std::to_string(recipe.width) + " x " + std::to_string(recipe.height));
        const Bytes document = BuildPsd(recipe);
        Bytes prepared;
        std::string why;
        ASSERT_TRUE(PrepareDocument(document, false, prepared, why)) << why;
        EXPECT_EQ(prepared, document);
        Bytes planes;
        EXPECT_TRUE(DecodeComposite(document, PlanPrepare(document, false).source, planes, why)) << why;
        EXPECT_EQ(planes.size(), static_cast<size_t>(recipe.width * recipe.height * recipe.channels));
    }
}

TEST(Prepare, KeepsTheResourcesAndDropsAGrayProfileFromAnRgbResult)
{
    const Bytes resolution = ResourceBlock(1005, Filler(16, 1));
    const Bytes profile = ResourceBlock(1039, Filler(35, 2));
    const Bytes names = ResourceBlock(1006, Filler(5, 3));
    const Bytes all = Joined(Joined(resolution, profile), names);
    for (int16_t mode : {kColourModeRgb, kColourModeGrayscale}) {
        SCOPED_TRACE(mode);
        PsdRecipe recipe;
        recipe.colourMode = mode;
        recipe.channels = mode == kColourModeRgb ? 3 : 1;
        recipe.imageResources = all;
        Bytes prepared;
        std::string why;
        ASSERT_TRUE(PrepareDocument(BuildPsd(recipe), false, prepared, why)) << why;
        const SourceLayout layout = PlanPrepare(prepared, false).source;
        const Bytes kept(prepared.begin() + layout.resourcesPosition,
                         prepared.begin() + layout.resourcesPosition + layout.resourcesLength);
        EXPECT_EQ(kept, mode == kColourModeRgb ? all : Joined(resolution, names));
    }
}

// Rows of 16-bit samples as PackBits streams: literal runs of up to 128 bytes,
// each row its own stream, with the row table before them.
Bytes RunLengthRows(const Bytes& samples16, int64_t rowBytes)
{
    Bytes counts;
    Bytes streams;
    for (size_t row = 0; row < samples16.size() / static_cast<size_t>(rowBytes); ++row) {
        const size_t begin = streams.size();
        for (int64_t x = 0; x < rowBytes; x += 128) {
            const int64_t n = std::min<int64_t>(128, rowBytes - x);
            streams.push_back(static_cast<uint8_t>(n - 1));
            const auto from = samples16.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(rowBytes) + x);
            streams.insert(streams.end(), from, from + n);
        }
        AppendBE16(counts, static_cast<int16_t>(streams.size() - begin));
    }
    return Joined(counts, streams);
}

// A document of many blocks of rows (a 16-bit Grayscale picture with
// transparency, run-length): the file prepared to a new file, and over itself
// where the folder takes no new file, equals the one prepared in memory, whose
// planes are the picture's reduced samples.
TEST(Prepare, StreamsBlocksOfRowsToTheSameBytesAsInMemory)
{
    constexpr int32_t kWidth = 1500;
    constexpr int32_t kHeight = 2100;  // two bytes a sample: 3 MiB a plane
    PsdRecipe recipe;
    recipe.width = kWidth;
    recipe.height = kHeight;
    recipe.channels = 2;
    recipe.depth = 16;
    recipe.colourMode = kColourModeGrayscale;
    recipe.compression = kCompressionRunLength;
    recipe.imageResources = Joined(ResourceBlock(1005, Filler(16, 1)), ResourceBlock(1039, Filler(40, 2)));
    recipe.layerAndMask = Filler(24, 5);
    Bytes samples;
    for (int k = 0; k < 2; ++k)
        for (int64_t p = 0; p < int64_t{kWidth} * kHeight; ++p) {
            const int low = p % 3 == 0 && PatternByte(k, p) < 255 ? 128 : 0;
            AppendBE16(samples, static_cast<int16_t>(PatternByte(k, p) * 257 + low));
        }
    recipe.imageData = RunLengthRows(samples, 2 * kWidth);
    const Bytes document = BuildPsd(recipe);

    Bytes expected;
    std::string why;
    ASSERT_TRUE(PrepareDocument(document, false, expected, why)) << why;
    const SourceLayout layout = PlanPrepare(expected, false).source;
    ASSERT_EQ(layout.channels, 4);
    const int64_t plane = int64_t{kWidth} * kHeight;
    ASSERT_EQ(expected.size(), static_cast<size_t>(layout.imageDataPosition + 4 * plane));
    int wrong = 0;
    for (int64_t p = 0; p < plane; p += 7) {
        for (int k = 0; k < 4; ++k)
            wrong += expected[static_cast<size_t>(layout.imageDataPosition + k * plane + p)] !=
                     PatternByte(k < 3 ? 0 : 1, p);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ResourcesOf(expected).size(), 1u);  // the gray profile dropped

    ScratchFolder folder;
    const std::string in = folder / "in.psd";
    ASSERT_TRUE(WriteFile(in, document));
    ASSERT_TRUE(PrepareFile(in.c_str(), (folder / "out.psd").c_str(), false, why)) << why;
    EXPECT_TRUE(ReadFile(folder / "out.psd") == expected);
    if (!SetImmutable(folder.Path(), true)) GTEST_SKIP() << "cannot make a folder immutable here";
    const bool over = PrepareFile(in.c_str(), in.c_str(), false, why);
    SetImmutable(folder.Path(), false);
    ASSERT_TRUE(over) << why;
    EXPECT_TRUE(ReadFile(in) == expected);
}

// Indexed documents become RGB through their colour table, as psd-tools reads
// them: ImageMagick's from a palette source (run-length, a layer), and one with
// a transparent entry (resource 1047), which becomes a transparency plane; the
// index resource goes, the others stay.
TEST(Prepare, IndexedDocumentsBecomeRgbThroughTheirColourTable)
{
    if (!HaveWriters()) GTEST_SKIP() << "ImageMagick or python3-psd-tools is not installed";
    ScratchFolder scratch;
    std::vector<std::string> sources;
    {
        const std::string png = scratch / "source.png";
        const std::string palette = scratch / "palette.png";
        std::string error;
        ASSERT_TRUE(WritePng(png.c_str(), SourcePicture(false, 60, 40), error)) << error;
        ASSERT_EQ(RunShell("convert " + Quoted(png) + " PNG8:" + Quoted(palette)).status, 0);
        sources.push_back(scratch / "imagemagick.psd");
        ASSERT_EQ(RunShell("convert " + Quoted(palette) + " " + Quoted(sources.back())).status, 0);
    }
    PsdRecipe recipe;
    recipe.width = 9;
    recipe.height = 7;
    recipe.colourMode = kColourModeIndexed;
    recipe.channels = 1;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) recipe.colourModeData.push_back(static_cast<uint8_t>(i * (c + 3) + c * 40));
    Bytes index;
    AppendBE16(index, 5);
    recipe.imageResources = Joined(ResourceBlock(1005, Filler(16, 1)), ResourceBlock(1047, index));
    for (int p = 0; p < 63; ++p) recipe.imageData.push_back(static_cast<uint8_t>(p % 11 == 0 ? 5 : p * 4));
    sources.push_back(scratch / "transparent.psd");
    ASSERT_TRUE(WriteFile(sources.back(), BuildPsd(recipe)));

    const Readings readings = ReadBack(sources, scratch);
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        ASSERT_EQ(PlanPrepare(ReadFile(sources[i]), false).source.colourMode, kColourModeIndexed);
        const std::string prepared = scratch / ("prepared-" + std::to_string(i) + ".psd");
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(sources[i]) + " " + Quoted(prepared));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Indexed colours looked up in the colour table"), std::string::npos) << run.output;
        EXPECT_EQ(RgbLayoutOf(prepared), kStatusOk);
        const Bytes bytes = ReadFile(prepared);
        EXPECT_EQ(RgbOfDocument(bytes), readings.psdTools[i]) << "psd-tools: " << Shown(readings.psdTools[i]);
        Picture preview;
        std::string why;
        ASSERT_TRUE(LoadComposite(sources[i].c_str(), preview, why)) << why;
        EXPECT_EQ(RgbSamples(preview), RgbOfDocument(bytes));
    }
    // The transparent entry's pixels, and only they, are transparent.
    const Bytes bytes = ReadFile(scratch / "prepared-1.psd");
    const SourceLayout layout = PlanPrepare(bytes, false).source;
    ASSERT_EQ(layout.channels, 4);
    for (size_t p = 0; p < 63; ++p)
        EXPECT_EQ(bytes[static_cast<size_t>(layout.imageDataPosition) + 3 * 63 + p], p % 11 == 0 ? 0 : 255) << p;
    const std::vector<Resource> resources = ResourcesOf(bytes);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].id, 1005);
}

// A preview larger than its bound is reduced by the smallest whole factor that
// fits, each pixel the rounded average of its square (narrower at the edges).
TEST(Preview, ReducesAPictureLargerThanItsBound)
{
    ScratchFolder folder;
    const std::string path = folder / "deep.psd";
    Picture picture;
    picture.Resize(5, 3, 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) picture.At(x, y)[0] = static_cast<uint8_t>(x * 10 + y * 50);
    ASSERT_TRUE(WritePsdDocument(path.c_str(), picture, 16));
    Picture whole;
    Picture reduced;
    std::string why;
    ASSERT_TRUE(ReadFileComposite(path.c_str(), whole, why)) << why;
    EXPECT_EQ(whole.samples, picture.samples);
    EXPECT_EQ(whole.reduction, 1);
    // 5 x 3 in 4 bytes: halves give 3 x 2, thirds 2 x 1.
    ASSERT_TRUE(ReadFileComposite(path.c_str(), reduced, why, 4)) << why;
    EXPECT_EQ(reduced.reduction, 3);
    ASSERT_EQ(reduced.width, 2);
    ASSERT_EQ(reduced.height, 1);
    EXPECT_EQ(reduced.samples, (Bytes{60, 85}));
}

// ---------------------------------------------------------------------------
// Refusals: a sentence saying why, exit status 1, OUT as it was.

PsdRecipe Small(void (*edit)(PsdRecipe&))
{
    PsdRecipe recipe;
    recipe.width = 4;
    recipe.height = 3;
    edit(recipe);
    return recipe;
}

// IN, and an OUT holding bytes that a refused prepare must leave as they were.
struct RefusalFolder {
    ScratchFolder scratch;
    const std::string in = scratch / "in.psd";
    const std::string out = scratch / "out.psd";
    const Bytes before = {'o', 'l', 'd'};

    // Writes document to IN and the old bytes to OUT.
    bool Write(const Bytes& document) const { return WriteFile(in, document) && WriteFile(out, before); }
};

TEST(Prepare, RefusesWhatItCannotConvertAndLeavesOutAsItWas)
{
    struct Case {
        const char* name;
        Bytes document;
        const char* sentence;
        bool keepLayers;
    };
    std::vector<Case> cases = {
        {"Indexed with a short colour table",
         BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 2; r.channels = 1; r.colourModeData.assign(20, 1); })),
         "its colour table holds 20 bytes", false},
        {"16-bit Indexed",
         BuildPsd(Small([](PsdRecipe& r) {
             r.colourMode = 2, r.channels = 1, r.depth = 16;
             r.colourModeData.assign(768, 1);
         })),
         "16-bit Indexed documents are not converted", false},
        {"Indexed with its layers kept",
         BuildPsd(Small([](PsdRecipe& r) {
             r.colourMode = 2, r.channels = 1;
             r.colourModeData.assign(768, 1);
             r.layerAndMask.assign(12, 0);
         })),
         "--keep-layers keeps layer records that describe Indexed pixels", true},
        {"CMYK whose profile is for RGB", BuildPsd(Small([](PsdRecipe& r) {
             r.colourMode = 4;
             r.channels = 4;
             r.imageResources = ResourceBlock(1039, IccProfile("RGB "));
         })),
         "; convert the document to RGB in the editor.", false},
        {"CMYK with its layers kept",
         BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 4, r.channels = 4, r.layerAndMask.assign(12, 0); })),
         "--keep-layers keeps layer records that describe CMYK pixels", true},
        {"32-bit Lab", BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 9, r.depth = 32; })),
         "32-bit Lab documents are not converted (Lab at 8 and 16 bits)", false},
        {"8-bit Bitmap", BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 0; r.channels = 1; })),
         "8-bit Bitmap documents are not converted (Bitmap at 1 bit); save the document as Grayscale", false},
        {"Multichannel", BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 7; })),
         "Multichannel documents are not converted", false},
        {"ZIP data that is not a zlib stream", BuildPsd(Small([](PsdRecipe& r) { r.compression = 2; })),
         "the ZIP-compressed image data is corrupt at row 0 of channel 0", false},
        {"ZIP data cut short", BuildPsd(Small([](PsdRecipe& r) {
             r.compression = 3;
             r.imageData = {0x78, 0x9C, 0x63, 0x60};  // the start of a zlib stream
         })),
         "the ZIP-compressed image data ends inside row 0 of channel 0", false},
        {"ZIP data too short for its picture", BuildPsd(Small([](PsdRecipe& r) {
             r.compression = 2;
             r.width = 30000;
             r.height = 30000;
             r.imageData = {0x78, 0x9C, 0x63, 0x60};
         })),
         "the ZIP-compressed image data (4 bytes) cannot hold the 3 planes", false},
        {"32-bit with colour mode data that is not an HDR toning block",
         BuildPsd(Small([](PsdRecipe& r) { r.depth = 32, r.colourModeData.assign(20, 1); })),
         "20 bytes of colour mode data that are not an HDR toning block", false},
        {"version 3", BuildPsd(Small([](PsdRecipe& r) { r.version = 3; })), "its version is 3", false},
        {"not a PSD file", Bytes{'P', 'K', 3, 4, 0, 0}, "not a PSD document", false},
        {"RGB with two channels", BuildPsd(Small([](PsdRecipe& r) { r.channels = 2; })), "needs 3 channel(s)", false},
        {"16-bit with its layers kept",
         BuildPsd(Small([](PsdRecipe& r) { r.depth = 16; r.layerAndMask.assign(12, 0); })),
         "--keep-layers keeps layer records that describe 16-bit pixels", true},
        {"Grayscale with its layers kept",
         BuildPsd(Small([](PsdRecipe& r) { r.colourMode = 1; r.channels = 1; r.layerAndMask.assign(12, 0); })),
         "--keep-layers keeps layer records that describe Grayscale pixels", true},
        {"planes cut short", BuildPsd(Small([](PsdRecipe& r) { r.truncateTo = 40 + 35; })),
         "fewer than the 3 planes", false},
        {"layer section past the end",
         BuildPsd(Small([](PsdRecipe& r) { r.overrideLayerLength = true; r.layerLength = -8; })),
         "runs past the end of the file", false},
    };
    RefusalFolder folder;
    const ScratchFolder& scratch = folder.scratch;
    const std::string& in = folder.in;
    const std::string& out = folder.out;
    const Bytes& before = folder.before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.Write(c.document));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out) +
                                      (c.keepLayers ? " --keep-layers" : ""));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(out), before);
        EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"in.psd", "out.psd"}));
        // Where the commands refuse it, info says that prepare cannot help, and why.
        const float status = RgbLayoutOf(in);
        if (!c.keepLayers && (status == kStatusUnsupported || status == kStatusCompressed)) {
            const ShellRun info = RunShell(Tool() + " info " + Quoted(in));
            EXPECT_NE(info.output.find(std::string("`varnel prepare` cannot convert it: ")), std::string::npos)
                << info.output;
            EXPECT_EQ(info.output.find("makes it readable"), std::string::npos) << info.output;
        }
    }
    // A missing OUT stays missing.
    ASSERT_TRUE(WriteFile(in, cases.front().document));
    std::string why;
    EXPECT_FALSE(PrepareFile(in.c_str(), (scratch / "new.psd").c_str(), false, why));
    EXPECT_FALSE(FileExists(scratch / "new.psd"));
}

// ---------------------------------------------------------------------------
// Layers flattened into the composite (the layered documents: layered_psd.h).

// What an editor draws for the fixture, row by row: blue at 128/255 over red
// gives (100, 0, 100).
const Bytes kFlattened = {255, 255, 0, 200, 0, 0, 255, 255, 0, 255, 255, 0,
                          0, 255, 0, 200, 0, 0, 100, 0, 100, 100, 0, 100};

// A composite of one colour while visible layers hold the picture (as PTtiff2psd
// writes it) is flattened by default, and info warns of it; --flatten flattens
// a composite with a picture too, which is otherwise kept.
TEST(Prepare, FlattensTheLayersIntoTheComposite)
{
    ScratchFolder scratch;
    const std::string in = scratch / "in.psd";
    const std::string out = scratch / "out.psd";
    struct Case {
        const char* name;
        bool pictured;
        const char* flag;
        bool flattened;
    } cases[] = {
        {"blank composite", false, "", true},
        {"blank composite, asked", false, " --flatten", true},
        {"composite with a picture, asked", true, " --flatten", true},
        {"composite with a picture", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes document = LayeredDocument(FlattenFixture(), c.pictured);
        ASSERT_TRUE(WriteFile(in, document));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out) + c.flag);
        ASSERT_EQ(run.status, 0) << run.output;
        const bool blank = !c.pictured;
        EXPECT_EQ(run.output.find(std::string(kBlankComposite) + " (4 visible layer(s) hold pixels)") !=
                      std::string::npos, blank) << run.output;
        const Bytes rgb = RgbOfDocument(ReadFile(out));
        if (c.flattened) {
            EXPECT_EQ(rgb, kFlattened) << run.output;
        } else {
            EXPECT_EQ(rgb, RgbOfDocument(document));
        }
        const ShellRun info = RunShell(Tool() + " info " + Quoted(in));
        EXPECT_EQ(info.output.find(kBlankComposite) != std::string::npos, blank) << info.output;
    }
    // A layer section without layer records (as where 16-bit layers are kept
    // elsewhere) leaves nothing to flatten: the composite is kept, also when asked.
    const Bytes document = LayeredDocument({}, true);
    ASSERT_TRUE(WriteFile(in, document));
    const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out) + " --flatten");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("holds no layers, so the composite is kept"), std::string::npos) << run.output;
    EXPECT_EQ(RgbOfDocument(ReadFile(out)), RgbOfDocument(document));
}

// What prepare does not composite is refused with a sentence naming the layer,
// OUT as it was; a hidden layer is not looked at.
TEST(Prepare, RefusesToFlattenWhatItDoesNotComposite)
{
    const auto with = [](void (*edit)(TestLayer&)) {
        std::vector<TestLayer> layers = FlattenFixture();
        edit(layers[1]);
        return LayeredDocument(layers);
    };
    const struct {
        const char* name;
        Bytes document;
        const char* sentence;
    } cases[] = {
        {"multiply", with([](TestLayer& l) { l.blend = "mul "; }), "layer \"half\" blends in mode \"mul \""},
        {"group", with([](TestLayer& l) { l.additional = AdditionalBlock("lsct", {0, 0, 0, 1}); }),
         "layer \"half\" is a group"},
        {"clipped", with([](TestLayer& l) { l.clipping = 1; }), "layer \"half\" is clipped"},
        {"effects", with([](TestLayer& l) { l.additional = AdditionalBlock("lfx2", Bytes(8, 0)); }),
         "layer \"half\" has layer effects"},
        // A writer that pads its blocks to a multiple of 4: the block after the padding is read.
        {"effects after a block padded to 4 bytes", with([](TestLayer& l) {
             l.additional = AdditionalBlock("luni", {0, 0, 0, 0, 0});
             l.additional.insert(l.additional.end(), {0, 0, 0});
             const Bytes effects = AdditionalBlock("lfx2", Bytes(8, 0));
             l.additional.insert(l.additional.end(), effects.begin(), effects.end());
         }),
         "layer \"half\" has layer effects"},
        {"a colour channel missing", with([](TestLayer& l) { l.channels.pop_back(); }),
         "layer \"half\" lacks one of its colour channels"},
        {"data cut short", with([](TestLayer& l) { l.channels[0].second.pop_back(); }), "channel 0 of layer \"half\""},
    };
    RefusalFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.Write(c.document));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(folder.in) + " " + Quoted(folder.out));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(folder.out), folder.before);
        std::string why;
        Bytes prepared;
        EXPECT_FALSE(PrepareDocument(c.document, false, prepared, why));
        EXPECT_NE(why.find(c.sentence), std::string::npos) << why;
    }
    // The same layer hidden: drawn without it.
    std::vector<TestLayer> layers = FlattenFixture();
    layers[2].additional = AdditionalBlock("lfx2", Bytes(8, 0));
    Bytes prepared;
    std::string why;
    EXPECT_TRUE(PrepareDocument(LayeredDocument(layers), false, prepared, why)) << why;
    EXPECT_EQ(RgbOfDocument(prepared), kFlattened);
}

// A record cut short after its rectangle. Where prepare reads the records (beside
// a composite of one colour, with --flatten or --keep-layers) it refuses in the
// flattener's sentence, OUT as it was, and info's hint says the same; where it
// empties them unread beside a picture, it converts, as info says.
TEST(Prepare, RefusesALayerRecordCutShortWhereverItReadsTheRecords)
{
    // One layer, so that no record before the cut can stand for the layers.
    const std::vector<TestLayer> layers = {FlattenFixture().front()};
    const std::string sentence = "the record of layer 0 (counted from the bottom) is cut short";
    const struct {
        const char* name;
        bool pictured;
        const char* flag;
        bool prepared;
    } cases[] = {
        {"blank composite", false, "", false},
        {"blank composite, --flatten", false, " --flatten", false},
        {"composite with a picture, --flatten", true, " --flatten", false},
        {"composite with a picture, --keep-layers", true, " --keep-layers", false},
        {"composite with a picture", true, "", true},
    };
    RefusalFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayeredForm form;
        form.pictured = c.pictured;
        form.lastRecordBytes = 16;
        const Bytes document = LayeredDocument(layers, form);
        ASSERT_TRUE(folder.Write(document));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(folder.in) + " " + Quoted(folder.out) + c.flag);
        if (c.prepared) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(RgbOfDocument(ReadFile(folder.out)), RgbOfDocument(document));
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(sentence), std::string::npos) << run.output;
            EXPECT_EQ(ReadFile(folder.out), folder.before);
        }
        if (*c.flag != '\0') continue;
        const ShellRun info = RunShell(Tool() + " info " + Quoted(folder.in));
        EXPECT_EQ(info.output.find("`varnel prepare` cannot convert it: " + sentence) != std::string::npos,
                  !c.prepared) << info.output;
        EXPECT_EQ(info.output.find("`varnel prepare` empties the layer section") != std::string::npos, c.prepared)
            << info.output;
    }
}

// ---------------------------------------------------------------------------
// The layers as other writers store them: 16-bit samples, Grayscale (one channel
// a layer), ZIP channels with and without prediction, and a negative layer
// count, whose composite's transparency plane becomes the layers' coverage.

// Three equal samples a pixel, as RgbOfDocument gives a gray picture.
Bytes Tripled(const Bytes& gray)
{
    Bytes rgb;
    for (const uint8_t value : gray) rgb.insert(rgb.end(), {value, value, value});
    return rgb;
}

// The fixture's gray (each layer's channel 0 alone): kFlattened's red plane.
const Bytes kGrayFlattened = Tripled({255, 200, 255, 255, 0, 200, 100, 100});
// The fixture without its base, over white: blue at 128/255 over white gives
// (127, 127, 227); where no layer covers a pixel it stays white, its coverage 0.
const Bytes kUncovered = {255, 255, 0, 255, 255, 255, 255, 255, 0, 255, 255, 0,
                          0, 255, 0, 255, 255, 255, 127, 127, 227, 127, 127, 227};
const Bytes kUncoveredGray = Tripled({255, 255, 255, 255, 0, 255, 127, 127});
const Bytes kUncoveredCoverage = {255, 0, 255, 255, 255, 0, 128, 128};

std::vector<TestLayer> Compressed(std::vector<TestLayer> layers, int16_t compression)
{
    for (TestLayer& layer : layers) layer.compression = compression;
    return layers;
}

std::vector<TestLayer> WithoutBase(std::vector<TestLayer> layers)
{
    layers.erase(layers.begin());
    return layers;
}

LayeredForm Form(int16_t depth, int16_t colourMode, bool mergedTransparency = false)
{
    LayeredForm form;
    form.depth = depth;
    form.colourMode = colourMode;
    form.mergedTransparency = mergedTransparency;
    return form;
}

struct FlattenCase {
    std::string name;
    std::vector<TestLayer> layers;
    LayeredForm form;
    Bytes rgb;       // what an editor draws, pixel by pixel
    Bytes coverage;  // the transparency plane, when the layer count is negative
};

std::vector<FlattenCase> FlattenForms()
{
    const std::vector<TestLayer> fixture = FlattenFixture();
    return {
        {"8-bit RGB, ZIP", Compressed(fixture, kCompressionZip), Form(8, kColourModeRgb), kFlattened, {}},
        {"8-bit RGB, ZIP with prediction", Compressed(fixture, kCompressionZipPredicted), Form(8, kColourModeRgb),
         kFlattened, {}},
        {"16-bit RGB, raw and run-length", Deepened(fixture), Form(16, kColourModeRgb), kFlattened, {}},
        {"16-bit RGB, ZIP with prediction", Compressed(Deepened(fixture), kCompressionZipPredicted),
         Form(16, kColourModeRgb), kFlattened, {}},
        {"8-bit Grayscale, raw and run-length", Grayed(fixture), Form(8, kColourModeGrayscale), kGrayFlattened, {}},
        {"16-bit Grayscale, ZIP", Compressed(Grayed(Deepened(fixture)), kCompressionZip),
         Form(16, kColourModeGrayscale), kGrayFlattened, {}},
        {"transparency, 8-bit RGB, raw and run-length", WithoutBase(fixture), Form(8, kColourModeRgb, true),
         kUncovered, kUncoveredCoverage},
        {"transparency, 16-bit Grayscale, ZIP with prediction",
         Compressed(Grayed(Deepened(WithoutBase(fixture))), kCompressionZipPredicted),
         Form(16, kColourModeGrayscale, true), kUncoveredGray, kUncoveredCoverage},
    };
}

// Plane k of a prepared (raw 8-bit) document.
Bytes PlaneOf(const Bytes& document, int k)
{
    const PreparePlan plan = PlanPrepare(document, true);
    const SourceLayout& source = plan.source;
    const auto samples = static_cast<size_t>(source.width) * static_cast<size_t>(source.height);
    const auto from = static_cast<size_t>(source.imageDataPosition) + static_cast<size_t>(k) * samples;
    if (k >= source.channels || document.size() < from + samples) return {};
    return Bytes(document.begin() + static_cast<std::ptrdiff_t>(from),
                 document.begin() + static_cast<std::ptrdiff_t>(from + samples));
}

// Each form's blank composite is flattened by default into what an editor draws.
TEST(Prepare, FlattensLayersOfEachDepthModeAndCompression)
{
    for (const FlattenCase& c : FlattenForms()) {
        SCOPED_TRACE(c.name);
        Bytes prepared;
        std::string why;
        PreparePlan plan;
        ASSERT_TRUE(PrepareDocument(LayeredDocument(c.layers, c.form), false, prepared, why, false, &plan)) << why;
        EXPECT_TRUE(plan.blankComposite);
        EXPECT_EQ(RgbOfDocument(prepared), c.rgb);
        const int channels = PlanPrepare(prepared, true).source.channels;
        EXPECT_EQ(channels, c.coverage.empty() ? 3 : 4);
        if (!c.coverage.empty()) {
            EXPECT_EQ(PlaneOf(prepared, 3), c.coverage);
        }
    }
}

// ---------------------------------------------------------------------------
// The same flattening as psd-tools' compositor draws it.

// psd-tools' composite of each document's layers (PSDImage.composite(force=True)
// is this compositor's result, unpremultiplied and cut to 8 bits; its floating
// point result is taken instead, so that only prepare's rounding is compared),
// put over white: interleaved RGB, then the coverage plane.
const char kPsdToolsLayers[] =
    "import sys\n"
    "import numpy as np\n"
    "from psd_tools import PSDImage\n"
    "from psd_tools.composite import composite\n"
    "for source, target in zip(sys.argv[1::2], sys.argv[2::2]):\n"
    "    color, _, alpha = composite(PSDImage.open(source), force=True)\n"
    "    if color.shape[2] == 1:\n"
    "        color = np.repeat(color, 3, axis=2)\n"
    "    over = color * alpha + (1 - alpha)\n"
    "    rgb = np.rint(over * 255).astype(np.uint8).tobytes()\n"
    "    open(target, 'wb').write(rgb + np.rint(alpha * 255).astype(np.uint8).tobytes())\n";

// Samples that differ from pixel to pixel over width × height, seeded: 16-bit
// values, or their high bytes for an 8-bit document.
Bytes Varied(int64_t width, int64_t height, int seed, int depth)
{
    Bytes samples;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const auto value = static_cast<uint16_t>(x * 2749 + y * 4099 + seed * 10007 + x * y * 97);
            if (depth == 16) AppendBE16(samples, static_cast<int16_t>(value));
            else samples.push_back(static_cast<uint8_t>(value >> 8));
        }
    return samples;
}

// 24 x 16 layers of varied samples: a ground over the canvas; a veil at 77/255
// through its transparency channel, out over the top and the right; a hidden
// layer; a stamp at 200/255 out over the left, through a mask whose default, 0,
// hides what lies outside it; a cut-out at a fill opacity of 140/255 through a
// mask whose default, 255, shows what lies outside it.
std::vector<TestLayer> VariedLayers(int depth, bool ground)
{
    const auto colours = [depth](TestLayer& layer, int seed) {
        const int64_t w = layer.right - layer.left, h = layer.bottom - layer.top;
        for (int16_t id = 0; id < 3; ++id) layer.channels.push_back({id, Varied(w, h, seed + id, depth)});
    };
    const auto mask = [depth](TestLayer& layer, int32_t top, int32_t left, int32_t bottom, int32_t right,
                              uint8_t fallback, int seed) {
        layer.masked = true;
        layer.maskTop = top, layer.maskLeft = left, layer.maskBottom = bottom, layer.maskRight = right;
        layer.maskDefault = fallback;
        layer.channels.push_back({-2, Varied(right - left, bottom - top, seed, depth)});
    };
    std::vector<TestLayer> layers;
    if (ground) {
        TestLayer base = Layer("ground", 0, 0, 16, 24);
        colours(base, 1);
        layers.push_back(base);
    }
    TestLayer veil = Layer("veil", -3, 6, 14, 29);
    colours(veil, 4);
    veil.channels.push_back({-1, Varied(veil.right - veil.left, veil.bottom - veil.top, 7, depth)});
    veil.opacity = 77;
    TestLayer hidden = Layer("hidden", 0, 0, 16, 24);
    colours(hidden, 8);
    hidden.hidden = true;
    TestLayer stamp = Layer("stamp", 2, -2, 15, 20);
    colours(stamp, 11);
    stamp.opacity = 200;
    mask(stamp, 4, 3, 13, 17, 0, 14);
    TestLayer cutout = Layer("cut-out", 5, 5, 12, 20);
    colours(cutout, 15);
    mask(cutout, 6, 8, 10, 14, 255, 18);
    cutout.additional = AdditionalBlock("iOpa", Bytes{140, 0, 0, 0});  // a fill opacity of 140
    layers.insert(layers.end(), {veil, hidden, stamp, cutout});
    return layers;
}

// The largest difference between two byte strings of one length (256 when
// their lengths differ), and where it is.
int LargestDifference(const Bytes& a, const Bytes& b, size_t& at)
{
    at = 0;
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int difference = std::abs(a[i] - b[i]);
        if (difference > largest) largest = difference, at = i;
    }
    return largest;
}

// Flattens each document with `varnel prepare --flatten` and compares the result,
// colour and (where the layer count is negative) coverage, with psd-tools'
// composite of the layers. Tolerance: 2 levels. prepare reduces 16-bit samples
// to 8 before it composites, and rounds each layer's coverage (opacity times
// transparency times mask) and each blend to whole levels, while psd-tools
// composites the samples as they are in floating point; each rounding is at
// most half a level, and two or three of them meet in one pixel (1 level at most
// was measured). Returns what prepare printed for each.
std::vector<std::string> ExpectAsPsdTools(const std::vector<std::pair<std::string, Bytes>>& documents,
                                          const ScratchFolder& scratch, const char* flag = " --flatten")
{
    std::string arguments;
    std::vector<Bytes> prepared;
    std::vector<std::string> printed;
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string in = scratch / ("layered-" + std::to_string(i) + ".psd");
        const std::string out = scratch / ("flat-" + std::to_string(i) + ".psd");
        EXPECT_TRUE(WriteFile(in, documents[i].second));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out) + flag);
        EXPECT_EQ(run.status, 0) << documents[i].first << "\n" << run.output;
        if (run.status != 0) return printed;
        printed.push_back(run.output);
        prepared.push_back(ReadFile(out));
        arguments += " " + Quoted(in) + " " + Quoted(scratch / ("pt-" + std::to_string(i)));
    }
    const std::string script = scratch / "layers.py";
    EXPECT_TRUE(WriteFile(script, Bytes(kPsdToolsLayers, kPsdToolsLayers + sizeof kPsdToolsLayers - 1)));
    const ShellRun run = RunShell("/usr/bin/python3 " + Quoted(script) + arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i].first);
        const Bytes reading = ReadFile(scratch / ("pt-" + std::to_string(i)));
        const Bytes rgb = RgbOfDocument(prepared[i]);
        EXPECT_EQ(reading.size(), rgb.size() / 3 * 4);
        if (reading.size() != rgb.size() / 3 * 4) continue;
        const Bytes theirs(reading.begin(), reading.begin() + static_cast<std::ptrdiff_t>(rgb.size()));
        size_t at = 0;
        EXPECT_LE(LargestDifference(rgb, theirs, at), 2)
            << "pixel " << at / 3 << ", sample " << at % 3 << ": " << int{rgb[at]} << ", psd-tools " << int{theirs[at]};
        if (PlanPrepare(prepared[i], true).source.channels < 4) continue;
        const Bytes coverage(reading.begin() + static_cast<std::ptrdiff_t>(rgb.size()), reading.end());
        EXPECT_LE(LargestDifference(PlaneOf(prepared[i], 3), coverage, at), 2) << "coverage at pixel " << at;
    }
    return printed;
}

// psd-tools 1.9.24 takes a layer without a transparency channel for one that
// covers the whole canvas, white outside its rectangle; editors write the
// channel for every layer, and so do these documents: 255 where it was missing.
std::vector<TestLayer> WithTransparency(std::vector<TestLayer> layers)
{
    for (TestLayer& layer : layers) {
        const auto& channels = layer.channels;
        if (std::none_of(channels.begin(), channels.end(), [](const auto& c) { return c.first == -1; }))
            layer.channels.push_back({-1, Bytes(channels.front().second.size(), 0xFF)});  // 255 at 8 and 16 bits
    }
    return layers;
}

TEST(Prepare, FlattensLayersAsPsdToolsCompositesThem)
{
    if (!HavePsdTools())
        GTEST_SKIP() << "/usr/bin/python3 cannot import psd_tools (python3-psd-tools is not installed)";
    std::vector<std::pair<std::string, Bytes>> documents;
    for (const FlattenCase& c : FlattenForms())
        documents.push_back({c.name, LayeredDocument(WithTransparency(c.layers), c.form)});
    const struct {
        const char* name;
        int16_t depth, colourMode, compression;
        bool mergedTransparency;
    } varied[] = {
        {"varied, 8-bit RGB, run-length", 8, kColourModeRgb, kCompressionRunLength, false},
        {"varied, 16-bit RGB, ZIP with prediction", 16, kColourModeRgb, kCompressionZipPredicted, false},
        {"varied, 8-bit Grayscale, raw", 8, kColourModeGrayscale, kCompressionRaw, false},
        {"varied, 16-bit Grayscale, ZIP", 16, kColourModeGrayscale, kCompressionZip, false},
        {"varied, transparency, 16-bit RGB, run-length", 16, kColourModeRgb, kCompressionRunLength, true},
        {"varied, transparency, 8-bit Grayscale, ZIP with prediction", 8, kColourModeGrayscale,
         kCompressionZipPredicted, true},
    };
    for (const auto& v : varied) {
        std::vector<TestLayer> layers =
            WithTransparency(Compressed(VariedLayers(v.depth, !v.mergedTransparency), v.compression));
        if (v.colourMode == kColourModeGrayscale) layers = Grayed(layers);
        LayeredForm form = Form(v.depth, v.colourMode, v.mergedTransparency);
        form.width = 24;
        form.height = 16;
        documents.push_back({v.name, LayeredDocument(layers, form)});
    }
    ScratchFolder scratch;
    ExpectAsPsdTools(documents, scratch);
}

// PTtiff2psd (libpano13) writes a plain white composite and keeps the picture in
// its layers, one a TIFF, each with a transparency channel and a user mask from
// the TIFF's alpha: prepare flattens them by default into what psd-tools
// composites, at 8 and 16 bits.
TEST(Prepare, FlattensWhatPTtiff2psdWritesAsPsdToolsCompositesIt)
{
    if (!HaveCommand("PTtiff2psd") || !HaveCommand("convert") || !HavePsdTools())
        GTEST_SKIP() << "PTtiff2psd (libpano13-bin), ImageMagick or python3-psd-tools is not installed";
    ScratchFolder scratch;
    std::vector<std::pair<std::string, Bytes>> documents;
    for (const char* depth : {"8", "16"}) {
        // A red-to-blue picture, transparent by half in its lower rows, under a
        // yellow-to-green one over the left half only.
        const std::string under = scratch / "under.tif", over = scratch / "over.tif", psd = scratch / "panorama.psd";
        const std::string make =
            std::string("convert -size 12x8 gradient:red-blue -alpha set -channel A -fx 'j<4?1:0.5' "
                        "+channel -depth ") + depth + " " + Quoted(under) +
            " && convert -size 8x12 gradient:yellow-green -rotate 90 -alpha set -channel A "
            "-fx 'i<6?1:0' +channel -depth " + depth + " " + Quoted(over) +
            " && PTtiff2psd -q -o " + Quoted(psd) + " " + Quoted(under) + " " + Quoted(over);
        const ShellRun run = RunShell(make);
        ASSERT_EQ(run.status, 0) << make << "\n" << run.output;
        documents.push_back({std::string(depth) + "-bit", ReadFile(psd)});
        const PreparePlan plan = PlanPrepare(documents.back().second, false);
        EXPECT_EQ(plan.source.depth, std::stoi(depth));
    }
    for (const std::string& printed : ExpectAsPsdTools(documents, scratch, ""))
        EXPECT_NE(printed.find(std::string(kBlankComposite) + " (2 visible layer(s) hold pixels)"), std::string::npos)
            << printed;
}

// ---------------------------------------------------------------------------
// Corrupt run-length data, in-process: refused with a reason, nothing read or
// written outside a buffer (the sanitizer build runs these), OUT as it was.

// A 4 x 3 RGB document whose rows are literal runs: count 5 each.
struct RunLengthDocument {
    PsdRecipe recipe;
    std::vector<Bytes> rows;  // channel by channel, top to bottom

    RunLengthDocument()
    {
        recipe.width = 4;
        recipe.height = 3;
        recipe.compression = 1;
        for (int row = 0; row < 9; ++row) rows.push_back(Joined({3}, Filler(4, static_cast<uint8_t>(row * 7))));
    }
    Bytes Build(const std::vector<int>& counts = {}) const
    {
        PsdRecipe built = recipe;
        built.imageData.clear();
        for (size_t r = 0; r < rows.size(); ++r)
            AppendBE16(built.imageData,
                       static_cast<int16_t>(r < counts.size() ? counts[r] : static_cast<int>(rows[r].size())));
        for (const Bytes& row : rows) built.imageData.insert(built.imageData.end(), row.begin(), row.end());
        return BuildPsd(built);
    }
};

TEST(Prepare, RefusesCorruptRunLengthDataWithoutReadingOutsideIt)
{
    RunLengthDocument valid;
    {
        Bytes prepared;
        std::string why;
        ASSERT_TRUE(PrepareDocument(valid.Build(), false, prepared, why)) << why;
    }
    struct Case {
        const char* name;
        Bytes document;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        RunLengthDocument d;
        d.rows[4] = {0xF9, 1};  // a repeat of 8 in a row of 4
        cases.push_back({"a repeat run past the row", d.Build(), "row 1 of channel 1 is corrupt: a run passes"});
    }
    {
        RunLengthDocument d;
        d.rows[0] = {5, 1, 2, 3, 4, 5, 6};
        cases.push_back({"a literal run past the row", d.Build(), "row 0 of channel 0 is corrupt: a run passes"});
    }
    {
        RunLengthDocument d;
        d.rows[8] = {3, 1, 2, 3, 4, 0x81, 9};  // the last row and then 128 more: past the plane
        cases.push_back(
            {"the last row's run past the plane", d.Build(), "row 2 of channel 2 is corrupt: a run passes"});
    }
    {
        RunLengthDocument d;
        d.rows[2] = {1, 1, 2};
        cases.push_back({"a row left short", d.Build(), "ends before the row is full"});
    }
    cases.push_back({"counts past the end", valid.Build({5, 5, 5, 5, 5, 5, 5, 5, 6}),
                     "row 2 of channel 2: its count of 6 bytes runs past the end"});
    cases.push_back({"a count that reads as negative when signed", valid.Build({5, -2}),
                     "row 1 of channel 0: its count of 65534 bytes runs past the end"});
    cases.push_back({"a zero count for a row of pixels", valid.Build({0}), "0 bytes cannot hold a row of 4 bytes"});
    {
        Bytes cut = valid.Build();
        cut.resize(static_cast<size_t>(ImageDataOffsetOf(valid.recipe)) + 7);
        cases.push_back({"the row table cut short", cut, "row table (9 counts) runs past the end"});
    }
    {
        RunLengthDocument d;
        d.recipe.width = 30000;
        d.recipe.height = 30000;
        cases.push_back({"a huge picture with a short table", d.Build(), "row table (90000 counts) runs past the end"});
    }
    {
        // No rows, and a 16-bit width of 2^31 - 1: nothing to decode, nothing to allocate.
        RunLengthDocument d;
        d.rows.clear();
        d.recipe.depth = 16;
        d.recipe.height = 0;
        d.recipe.width = 0x7FFFFFFF;
        Bytes prepared;
        std::string why;
        EXPECT_TRUE(PrepareDocument(d.Build(), false, prepared, why)) << why;
    }
    RefusalFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.Write(c.document));
        std::string why;
        EXPECT_FALSE(PrepareFile(folder.in.c_str(), folder.out.c_str(), false, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(ReadFile(folder.out), folder.before);
        Picture picture;
        std::string previewWhy;
        EXPECT_FALSE(LoadComposite(folder.in.c_str(), picture, previewWhy));
        EXPECT_EQ(previewWhy, why);
    }

    // Every truncation and every table and stream byte set to 0, 255 or its
    // complement: refused with a reason, or prepared into a document every
    // command accepts.
    int prepared = 0;
    for (const Bytes& document : CorruptionsOf(valid.Build())) {
        Bytes result;
        std::string why;
        if (!PrepareDocument(document, false, result, why)) {
            ASSERT_FALSE(why.empty());
            continue;
        }
        ++prepared;
        ASSERT_TRUE(WriteFile(folder.out, result));
        ASSERT_EQ(RgbLayoutOf(folder.out), kStatusOk);
    }
    EXPECT_GT(prepared, 0);
}

}  // namespace
}  // namespace varnel::test

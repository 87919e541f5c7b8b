// The host tool's info, preview and list. info's verdicts are checked against what the
// commands really return through the module; previews are read back with libpng
// and compared sample by sample with the document's planes, for documents from
// the test writer and from third-party writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "bad_documents.h"
#include "module.h"
#include "tool_run.h"
#include "verdicts.h"
#include "status.h"
#include "convert/prepare_hints.h"
#include "viewer/inspect.h"
#include "host/loaded_module.h"
#include "viewer/png_file.h"
#include "viewer/picture.h"
#include "convert/preview.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel::test {
namespace {

PsdRecipe Recipe(int32_t width, int32_t height, int16_t channels = 3, int16_t colourMode = kColourModeRgb)
{
    PsdRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.channels = channels;
    recipe.colourMode = colourMode;
    return recipe;
}

// ---------------------------------------------------------------------------
// info: each verdict is the status the command returns.

struct InfoCase {
    const char* name;
    PsdRecipe recipe;
    float swapStatus;  // what SwapColorsPSD gives, so that the table is not vacuous
    bool previewable;
    int infoExit = 0;  // `varnel info`: 1 for a file that is no PSD document or is cut short
};

PsdRecipe Edited(PsdRecipe recipe, void (*edit)(PsdRecipe&))
{
    edit(recipe);
    return recipe;
}

const InfoCase kInfoCases[] = {
    {"RGB 120 x 100", Recipe(120, 100), kStatusOk, true},
    {"RGB with transparency and sections",
     Edited(Recipe(100, 100, 4), [](PsdRecipe& r) { r.imageResources.assign(100, 7); r.layerAndMask.assign(20, 9); }),
     kStatusOk, true},
    {"donor under 100 rows", Recipe(120, 99), kStatusOk, true},
    {"16-bit", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.depth = 16; }), kStatusUnsupported, true},
    {"two channels", Recipe(120, 100, 2), kStatusUnsupported, false},
    {"Grayscale, one channel", Recipe(120, 100, 1, kColourModeGrayscale), kStatusUnsupported, true},
    {"CMYK, four channels", Recipe(120, 100, 4, 4), kStatusOk, false},
    {"version 2", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.version = 2; }), kStatusBadVersion, false},
    {"colour mode data", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.colourModeData.assign(768, 1); }),
     kStatusUnsupported, false},
    {"run-length compressed", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.compression = 1; }), kStatusCompressed,
     false},
    {"planes cut short", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.truncateTo = 40 + 3 * 12000 - 1; }),
     kStatusCannotRead, false, 1},
    {"resources past the end",
     Edited(Recipe(120, 100), [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = 1 << 30; }),
     kStatusCannotRead, false, 1},
    {"not a PSD file", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.signature = "8BPX"; }), kStatusCannotRead,
     false, 1},
    {"header cut short", Edited(Recipe(120, 100), [](PsdRecipe& r) { r.truncateTo = 20; }), kStatusCannotRead, false,
     1},
};

TEST(Info, EachVerdictIsWhatTheCommandReturns)
{
    ScratchFolder scratch;
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.name);
        const Bytes document = BuildPsd(c.recipe);
        ExpectVerdictsAreWhatTheCommandsReturn(document, c.recipe.width, c.recipe.height, scratch);
        ASSERT_TRUE(WriteFile(scratch / "document.psd", document));
        const DocumentReport report = InspectWithPrepare((scratch / "document.psd").c_str());
        ASSERT_TRUE(report.loaded);
        EXPECT_EQ(report.fileLength, static_cast<int64_t>(document.size()));
        ASSERT_EQ(report.verdicts.size(), 9u);
        EXPECT_STATUS(report.verdicts[0].status, c.swapStatus);
        EXPECT_EQ(report.verdicts.back().status == kStatusOk, c.previewable);
        const ShellRun info = RunShell(Tool() + " info " + Quoted(scratch / "document.psd"));
        EXPECT_EQ(info.status, c.infoExit) << info.output;
        EXPECT_NE(info.output.find("file length"), std::string::npos) << info.output;
    }
}

// Every document of the shared table of bad documents, which every command refuses.
TEST(Info, EachVerdictOnTheBadDocumentsIsWhatTheCommandReturns)
{
    ScratchFolder scratch;
    for (const BadDocument& bad : BadDocuments()) {
        SCOPED_TRACE(bad.name);
        const PsdRecipe recipe = RecipeOf(bad);
        ExpectVerdictsAreWhatTheCommandsReturn(BuildPsd(recipe), recipe.width, recipe.height, scratch);
    }
}

TEST(Info, MissingFileIsRefusedWithMinusOneEverywhere)
{
    ScratchFolder scratch;
    const DocumentReport report = InspectWithPrepare((scratch / "missing.psd").c_str());
    EXPECT_FALSE(report.loaded);
    for (const Verdict& verdict : report.verdicts) EXPECT_STATUS(verdict.status, kStatusCannotRead) << verdict.command;
}

TEST(Info, PrintsTheHeaderAndTheReasonsInWords)
{
    ScratchFolder scratch;
    PsdRecipe recipe = Recipe(120, 100);
    recipe.depth = 16;
    recipe.imageResources.assign(100, 0);
    recipe.layerAndMask.assign(20, 0);
    const std::string path = scratch / "deep.psd";
    ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
    const ShellRun run = RunShell(Tool() + " info " + Quoted(path));
    EXPECT_EQ(run.status, 0);
    for (const char* expected : {"\"8BPS\"", "120 columns", "100 rows", "16 bits per channel", "3 (RGB)",
                                 "100 bytes (length at offset 30)", "20 bytes (length at offset 134)",
                                 "image data offset      160", "16-bit documents are refused with -3"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;

    const std::string indexed = scratch / "indexed.psd";
    recipe = Recipe(4, 4);
    recipe.colourModeData.assign(768, 0);
    ASSERT_TRUE(WriteFile(indexed, BuildPsd(recipe)));
    const ShellRun refused = RunShell(Tool() + " info " + Quoted(indexed));
    EXPECT_NE(refused.output.find("colour mode data (768 bytes"), std::string::npos) << refused.output;
    // Fields the parse did not reach are not shown.
    EXPECT_EQ(refused.output.find("image resources"), std::string::npos) << refused.output;

    // A raw CMYK document: the commands that take three colour planes accept it
    // and take C, M and Y for red, green and blue; info says so for each of them.
    const std::string cmyk = scratch / "cmyk.psd";
    ASSERT_TRUE(WriteFile(cmyk, BuildPsd(Recipe(120, 100, 4, kColourModeCmyk))));
    const ShellRun inks = RunShell(Tool() + " info " + Quoted(cmyk));
    size_t told = 0;
    for (size_t at = inks.output.find("C, M and Y"); at != std::string::npos; at = inks.output.find("C, M and Y", at + 1))
        ++told;
    EXPECT_EQ(told, 6u) << inks.output;  // swap, stencil, the two of heal, the two of merge
}

// Every truncation and every header byte set to 0, 255 or its complement: info and
// preview refuse or describe the document without reading outside it (this runs
// under ASan and UBSan in the sanitizer build).
TEST(Info, SurvivesEveryTruncationAndHeaderByte)
{
    PsdRecipe recipe = Recipe(5, 4, 4);
    recipe.imageResources.assign(12, 3);
    recipe.layerAndMask.assign(8, 5);
    const Bytes valid = BuildPsd(recipe);
    std::vector<Bytes> documents;
    for (size_t length = 0; length < valid.size(); ++length) documents.emplace_back(valid.begin(), valid.begin() + length);
    for (size_t position = 0; position < static_cast<size_t>(ImageDataOffsetOf(recipe)); ++position)
        for (int value : {0x00, 0xFF, -1}) {
            Bytes changed = valid;
            changed[position] = static_cast<uint8_t>(value < 0 ? ~valid[position] : value);
            documents.push_back(changed);
        }
    ScratchFolder scratch;
    const std::string path = scratch / "document.psd";
    for (const Bytes& document : documents) {
        ASSERT_TRUE(WriteFile(path, document));
        const DocumentReport report = InspectWithPrepare(path.c_str());
        EXPECT_EQ(report.verdicts.size(), 9u);
        Picture picture;
        std::string why;
        const bool shown = LoadComposite(path.c_str(), picture, why);
        EXPECT_TRUE(shown || !why.empty());
    }
    EXPECT_EQ(RunShell(Tool() + " info " + Quoted(path)).status, 0);
}

// ---------------------------------------------------------------------------
// preview: the PNG holds exactly the document's planes.

void ExpectPreviewEqualsPlanes(const PsdRecipe& recipe, int pngChannels, const ScratchFolder& scratch)
{
    const std::string document = scratch / "document.psd";
    const std::string png = scratch / "preview.png";
    const Bytes bytes = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(document, bytes));
    ASSERT_EQ(RunPreview(document.c_str(), png.c_str()), 0);
    Picture picture;
    std::string error;
    ASSERT_TRUE(ReadPng(png.c_str(), picture, error)) << error;
    ASSERT_EQ(picture.width, recipe.width);
    ASSERT_EQ(picture.height, recipe.height);
    ASSERT_EQ(picture.channels, pngChannels);
    const int64_t offset = ImageDataOffsetOf(recipe);
    int mismatches = 0;
    for (int32_t y = 0; y < recipe.height; ++y)
        for (int32_t x = 0; x < recipe.width; ++x)
            for (int k = 0; k < pngChannels; ++k)
                mismatches += picture.At(x, y)[k] != SampleAt(bytes, offset, recipe.width, recipe.height, k, x, y);
    EXPECT_EQ(mismatches, 0);
}

TEST(Preview, PixelsEqualTheCompositeOfTestWriterDocuments)
{
    struct Case {
        const char* name;
        PsdRecipe recipe;
        int pngChannels;
    };
    PsdRecipe sections = Recipe(33, 17);
    sections.imageResources.assign(100, 0x38);
    sections.layerAndMask.assign(20, 0x42);
    const Case cases[] = {
        {"RGB", Recipe(37, 23), 3},
        {"RGB with transparency", Recipe(37, 23, 4), 4},
        {"RGB with a fifth plane", Recipe(8, 5, 5), 4},
        {"Grayscale", Recipe(300, 2, 1, kColourModeGrayscale), 1},
        {"Grayscale with transparency", Recipe(5, 9, 2, kColourModeGrayscale), 2},
        {"sections before the image data", sections, 3},
        {"one pixel", Recipe(1, 1), 3},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectPreviewEqualsPlanes(c.recipe, c.pngChannels, scratch);
    }
}

// The library's reading takes a plane a block at a time, whatever the width: here
// each plane is larger than a block and its rows run across the blocks' ends. Read
// whole, reduced (squares cut short at the right and bottom), and as preview and
// info size it: the verdict names the picture the preview writes.
TEST(Preview, ReadsPlanesInBlocksWholeAndReduced)
{
    const PsdRecipe recipe = Recipe(1801, 1200);  // 6.5 MB of RGB: over the preview's 6 MiB
    ScratchFolder scratch;
    const std::string path = scratch / "document.psd";
    const Bytes bytes = BuildPsd(recipe);
    ASSERT_TRUE(WriteFile(path, bytes));
    const int64_t offset = ImageDataOffsetOf(recipe);
    InputFile input(path.c_str());
    DocumentLayout layout;
    ASSERT_STATUS(ReadLayout(input, layout), kStatusOk);
    ASSERT_GT(layout.planeBytes, kBlockBytes);
    ASSERT_NE(kBlockBytes % recipe.width, 0);
    // 100000 bytes hold 201 x 134 of 9 x 9 squares, not 226 x 150 of 8 x 8.
    for (const auto& [largest, factor] : {std::pair<int64_t, int32_t>{0, 1}, {100000, 9}}) {
        SCOPED_TRACE(largest);
        Picture picture;
        std::string why;
        ASSERT_TRUE(ReadComposite(input, layout, picture, why, largest)) << why;
        ASSERT_EQ(picture.reduction, factor);
        ASSERT_EQ(picture.width, (recipe.width + factor - 1) / factor);
        ASSERT_EQ(picture.height, (recipe.height + factor - 1) / factor);
        ASSERT_EQ(picture.channels, 3);
        int mismatches = 0;
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    uint32_t sum = 0;
                    uint32_t n = 0;
                    for (int32_t sy = y * factor; sy < std::min(recipe.height, (y + 1) * factor); ++sy)
                        for (int32_t sx = x * factor; sx < std::min(recipe.width, (x + 1) * factor); ++sx, ++n)
                            sum += SampleAt(bytes, offset, recipe.width, recipe.height, k, sx, sy);
                    mismatches += picture.At(x, y)[k] != (sum + n / 2) / n;
                }
        EXPECT_EQ(mismatches, 0);
    }
    Picture preview;
    std::string why;
    ASSERT_TRUE(LoadComposite(path.c_str(), preview, why)) << why;
    EXPECT_EQ(preview.reduction, 2);
    const DocumentReport report = InspectDocument(path.c_str());
    ASSERT_STATUS(report.verdicts.back().status, kStatusOk);
    EXPECT_EQ(report.verdicts.back().reason.rfind("RGB PNG of " + std::to_string(preview.width) + " x " +
                                                      std::to_string(preview.height), 0),
              0u)
        << report.verdicts.back().reason;
}

TEST(Preview, OtherDocumentsGetAClearMessageAndNoFile)
{
    struct Case {
        const char* name;
        PsdRecipe recipe;
        const char* message;
    };
    const Case cases[] = {
        {"32-bit", Edited(Recipe(4, 4), [](PsdRecipe& r) { r.depth = 32; }), "32-bit documents have no preview"},
        {"CMYK", Recipe(4, 4, 4, 4), "colour mode 4 (CMYK)"},
        {"RGB with two channels", Recipe(4, 4, 2), "with 2 channel(s) has no preview"},
        {"no pixels", Recipe(0, 4), "has no pixels"},
        {"planes cut short", Edited(Recipe(4, 4), [](PsdRecipe& r) { r.truncateTo = 40 + 47; }),
         "the file ends before its 3 planes"},
        {"run-length rows past the end", Edited(Recipe(4, 4), [](PsdRecipe& r) { r.compression = 1; }),
         "runs past the end of the file"},
        {"ZIP data that is not a zlib stream", Edited(Recipe(4, 4), [](PsdRecipe& r) { r.compression = 2; }),
         "the ZIP-compressed image data is corrupt at row 0 of channel 0"},
        {"not a PSD file", Edited(Recipe(4, 4), [](PsdRecipe& r) { r.signature = "PK\3\4"; }), "not a PSD document"},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string document = scratch / "document.psd";
        const std::string png = scratch / "preview.png";
        ASSERT_TRUE(WriteFile(document, BuildPsd(c.recipe)));
        const ShellRun run = RunShell(Tool() + " preview " + Quoted(document) + " " + Quoted(png));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(FileExists(png));
    }
}

// ---------------------------------------------------------------------------
// list: OpenFolder, GetFile until -3 and CloseFolder in one run, also in a chain.

TEST(List, NamesEveryEntryAndRunsTheListingToItsEnd)
{
    ScratchFolder scratch;
    ASSERT_TRUE(WriteFile(scratch / "first.psd", Bytes{1}));
    ASSERT_TRUE(WriteFile(scratch / "second.txt", Bytes{2}));
    const ShellRun run = RunShell(Tool() + " list " + Quoted(scratch.Path()) + " + FileDelete " +
                                  Quoted(scratch / "second.txt") + " + list " + Quoted(scratch.Path()));
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t second = run.output.find("FileDelete");
    ASSERT_NE(second, std::string::npos) << run.output;
    const std::string before = run.output.substr(0, second);
    const std::string after = run.output.substr(second);
    EXPECT_NE(before.find("    first.psd\n"), std::string::npos) << run.output;
    EXPECT_NE(before.find("    second.txt\n"), std::string::npos) << run.output;
    EXPECT_NE(after.find("    first.psd\n"), std::string::npos) << run.output;
    EXPECT_EQ(after.find("second.txt\n"), std::string::npos) << run.output;
    EXPECT_NE(before.find("GetFile -> -3 (no further entry)"), std::string::npos) << run.output;
    EXPECT_NE(before.find("CloseFolder -> 0 (done)"), std::string::npos) << run.output;

    const ShellRun missing = RunShell(Tool() + " list " + Quoted(scratch / "missing"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("OpenFolder " + scratch / "missing" + " -> -1 (no such folder)"),
              std::string::npos)
        << missing.output;
}

// ---------------------------------------------------------------------------
// Documents from third-party writers: the preview gives back the picture the
// writer was given.

Picture TestPicture(int channels, int32_t width, int32_t height)
{
    Picture picture;
    picture.Resize(width, height, channels);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
                picture.At(x, y)[k] = static_cast<uint8_t>((x * 11 + y * 29 + k * 83 + x * y) & 0xFF);
    if (channels == 2 || channels == 4) {
        // Transparency from clear to opaque, never quite clear, so that the
        // colour of every pixel survives in the composite.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                picture.At(x, y)[channels - 1] = static_cast<uint8_t>(1 + (x * 254) / (width - 1));
    }
    return picture;
}

void ExpectSamePicture(const Picture& expected, const Picture& actual)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.channels, expected.channels);
    int mismatches = 0;
    for (size_t i = 0; i < expected.samples.size(); ++i) mismatches += expected.samples[i] != actual.samples[i];
    EXPECT_EQ(mismatches, 0);
}

void ExpectPreviewOfThirdPartyDocument(const Picture& source, const std::string& writeCommand,
                                       const ScratchFolder& scratch)
{
    const std::string document = scratch / "third-party.psd";
    const std::string png = scratch / "preview.png";
    const ShellRun written = RunShell(writeCommand);
    ASSERT_EQ(written.status, 0) << writeCommand << "\n" << written.output;
    const DocumentReport report = InspectWithPrepare(document.c_str());
    ASSERT_STATUS(report.parseStatus, kStatusOk) << report.parseReason;
    ASSERT_EQ(RunPreview(document.c_str(), png.c_str()), 0);
    Picture preview;
    std::string error;
    ASSERT_TRUE(ReadPng(png.c_str(), preview, error)) << error;
    ExpectSamePicture(source, preview);
}

TEST(Preview, PixelsEqualTheCompositeOfImageMagickDocuments)
{
    if (!HaveCommand("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    ScratchFolder scratch;
    for (int channels : {3, 4, 1}) {
        SCOPED_TRACE(channels);
        const Picture source = TestPicture(channels, 41, 27);
        const std::string png = scratch / "source.png";
        std::string error;
        ASSERT_TRUE(WritePng(png.c_str(), source, error)) << error;
        ExpectPreviewOfThirdPartyDocument(
            source, "convert " + Quoted(png) + " -compress none " + Quoted(scratch / "third-party.psd"), scratch);
    }
}

TEST(Preview, PixelsEqualTheCompositeOfPsdToolsDocuments)
{
    if (RunShell("/usr/bin/python3 -c 'import psd_tools, PIL'").status != 0)
        GTEST_SKIP() << "python3-psd-tools is not installed";
    ScratchFolder scratch;
    const Picture source = TestPicture(3, 29, 31);
    const std::string png = scratch / "source.png";
    std::string error;
    ASSERT_TRUE(WritePng(png.c_str(), source, error)) << error;
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "from psd_tools import PSDImage\n"
        "from psd_tools.constants import Compression\n"
        "PSDImage.frompil(Image.open(sys.argv[1]).convert('RGB'), compression=Compression.RAW).save(sys.argv[2])\n";
    ASSERT_TRUE(WriteFile(scratch / "write.py", Bytes(script.begin(), script.end())));
    ExpectPreviewOfThirdPartyDocument(source,
                                      "/usr/bin/python3 " + Quoted(scratch / "write.py") + " " + Quoted(png) + " " +
                                          Quoted(scratch / "third-party.psd"),
                                      scratch);
}

}  // namespace
}  // namespace varnel::test

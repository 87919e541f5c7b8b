// varnel prepare on large documents (version 2, .psb): ImageMagick's and
// hand-built ones become version 1 documents the commands accept, with the
// pixels of the source; a layered large document prepares to the very bytes of
// its version 1 twin (layers emptied, flattened or kept, the kept records'
// lengths narrowed). What a version 1 document cannot hold is refused with the
// limit and what to do, OUT left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layered_psd.h"
#include "layout_of.h"
#include "module.h"
#include "tool_run.h"
#include "psd/document.h"
#include "status.h"
#include "convert/prepare.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

uint16_t VersionOf(const Bytes& document)
{
    return document.size() > 5 ? static_cast<uint16_t>(GetBE16(document, 4)) : 0;
}

// An RGB picture of many colours (ImageMagick writes fewer as Indexed).
Picture Colourful(int32_t width, int32_t height)
{
    Picture picture;
    picture.Resize(width, height, 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = picture.At(x, y);
            p[0] = static_cast<uint8_t>(x * 3 + y);
            p[1] = static_cast<uint8_t>(y * 5 + x * x);
            p[2] = static_cast<uint8_t>(x * y + 11);
        }
    return picture;
}

// The first three planes of a prepared (raw, 8-bit RGB) document, interleaved.
Bytes RgbOf(const Bytes& document)
{
    const PreparePlan plan = PlanPrepare(document, true);
    EXPECT_TRUE(plan.convertible) << plan.refusal;
    const auto samples = static_cast<size_t>(plan.source.width) * static_cast<size_t>(plan.source.height);
    Bytes rgb;
    if (plan.source.compression != 0 ||
        document.size() < static_cast<size_t>(plan.source.imageDataPosition) + 3 * samples)
        return rgb;
    const uint8_t* data = document.data() + plan.source.imageDataPosition;
    for (size_t p = 0; p < samples; ++p)
        for (size_t k = 0; k < 3; ++k) rgb.push_back(data[k * samples + p]);
    return rgb;
}

// ---------------------------------------------------------------------------
// ImageMagick's .psb files stand for the editor's large-document files of a flat
// picture: its composite run-length (4-byte row counts) or raw, 8 or 16 bits,
// and with a second picture as a layer.

TEST(LargeDocument, ImageMagickFilesPrepareToVersion1WithTheirPixels)
{
    if (!HaveCommand("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        const char* name;
        const char* options;
        bool layer;
    };
    const Case cases[] = {
        {"run-length, 8 bits", "", false},
        {"raw, 8 bits", "-compress none", false},
        {"run-length, 16 bits", "-depth 16", false},
        {"with a layer", "", true},
    };
    const Picture picture = Colourful(150, 40);
    Bytes expected;
    for (size_t p = 0; p < picture.samples.size(); ++p) expected.push_back(picture.samples[p]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string png = scratch / "source.png";
        const std::string psb = scratch / "source.psb";
        const std::string prepared = scratch / "prepared.psd";
        std::string error;
        ASSERT_TRUE(WritePng(png.c_str(), picture, error)) << error;
        std::string inputs = Quoted(png);
        if (c.layer) {
            const std::string second = scratch / "second.png";
            ASSERT_TRUE(WritePng(second.c_str(), Colourful(30, 20), error)) << error;
            inputs += " " + Quoted(second);
        }
        const ShellRun write = RunShell("convert " + inputs + " " + c.options + " " + Quoted(psb));
        ASSERT_EQ(write.status, 0) << write.output;
        ASSERT_EQ(VersionOf(ReadFile(psb)), 2);
        EXPECT_NE(IdentifyWithImageMagick(psb, scratch.Path()).find("150 40"), std::string::npos);
        EXPECT_EQ(RgbLayoutOf(psb), kStatusBadVersion);

        const ShellRun info = RunShell(Tool() + " info " + Quoted(psb));
        EXPECT_NE(info.output.find("large document (version 2, .psb): 150 x 40, 3 channel(s)"), std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("`varnel prepare` makes it readable (a version 1 document"), std::string::npos)
            << info.output;

        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(psb) + " " + Quoted(prepared));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("large document (version 2) written as version 1"), std::string::npos);
        const Bytes bytes = ReadFile(prepared);
        EXPECT_EQ(VersionOf(bytes), 1);
        EXPECT_EQ(RgbLayoutOf(prepared), kStatusOk);
        EXPECT_EQ(RgbOf(bytes), expected);
        const std::string read = scratch / "read.rgb";
        ASSERT_EQ(RunShell("convert " + Quoted(prepared + "[0]") + " -depth 8 " + Quoted("rgb:" + read)).status, 0);
        EXPECT_EQ(ReadFile(read), expected);
    }
}

// ---------------------------------------------------------------------------
// Hand-built layered large documents stand for the editor's layered .psb: layers
// with run-length (4-byte row counts) and raw channels, a mask, a transparency
// channel, a block with an 8-byte length in a record and after the global mask
// information. Each prepares to the bytes of the same document saved as
// version 1, whether its layers are emptied, flattened or kept.

struct LayeredCase {
    const char* name;
    LayeredForm form;
    std::vector<TestLayer> layers;
};

// The fixture's layers with a block of 8-byte length in the bottom record (in a
// version 1 document, the same block with a 4-byte one), and the masked layer's
// mask also a real user mask (channel -3, run-length).
std::vector<TestLayer> WithBlock(std::vector<TestLayer> layers, bool large)
{
    const Bytes data = {1, 2, 3, 4, 5, 6};
    layers.front().additional = large ? LargeBlock("FXid", data) : AdditionalBlock("FXid", data);
    for (TestLayer& layer : layers) {
        if (!layer.masked) continue;
        layer.realMask = true;
        layer.compression = kCompressionRunLength;
        layer.channels.push_back({-3, Bytes{200, 100}});
    }
    return layers;
}

std::vector<LayeredCase> LayeredCases(bool large)
{
    LayeredForm pictured;
    pictured.pictured = true;
    pictured.large = large;
    const Bytes mask = {0, 0, 0, 0, 0, 0};
    pictured.globalBlocks = large ? LargeBlock("FMsk", mask) : AdditionalBlock("FMsk", mask);
    LayeredForm blank = pictured;
    blank.pictured = false;  // the picture only in the layers
    LayeredForm deep = pictured;
    deep.depth = 16;
    LayeredForm gray = pictured;
    gray.colourMode = kColourModeGrayscale;
    LayeredForm transparent = pictured;
    transparent.mergedTransparency = true;
    return {
        {"8-bit RGB", pictured, WithBlock(FlattenFixture(), large)},
        {"composite white, the picture in the layers", blank, WithBlock(FlattenFixture(), large)},
        {"16-bit", deep, Deepened(WithBlock(FlattenFixture(), large))},
        {"Grayscale", gray, Grayed(WithBlock(FlattenFixture(), large))},
        {"merged transparency", transparent, WithBlock(FlattenFixture(), large)},
    };
}

TEST(LargeDocument, LayeredFilesPrepareToTheBytesOfTheirVersion1Twins)
{
    const std::vector<LayeredCase> larges = LayeredCases(true);
    const std::vector<LayeredCase> twins = LayeredCases(false);
    for (size_t i = 0; i < larges.size(); ++i) {
        const Bytes large = LayeredDocument(larges[i].layers, larges[i].form);
        const Bytes twin = LayeredDocument(twins[i].layers, twins[i].form);
        ASSERT_EQ(VersionOf(large), 2);
        for (const char* mode : {"emptied", "flattened", "kept"}) {
            SCOPED_TRACE(std::string(larges[i].name) + ", layers " + mode);
            const bool keep = std::string(mode) == "kept";
            const bool flatten = std::string(mode) == "flattened";
            Bytes fromTwin, fromLarge;
            std::string twinWhy, largeWhy;
            const bool twinPrepared = PrepareDocument(twin, keep, fromTwin, twinWhy, flatten);
            const bool largePrepared = PrepareDocument(large, keep, fromLarge, largeWhy, flatten);
            // Kept 16-bit and Grayscale records are refused in either version.
            ASSERT_EQ(largePrepared, twinPrepared) << largeWhy << " / " << twinWhy;
            if (!twinPrepared) {
                EXPECT_EQ(largeWhy, twinWhy);
                continue;
            }
            EXPECT_EQ(fromLarge, fromTwin);
            EXPECT_EQ(VersionOf(fromLarge), 1);
        }
    }
    // Through the tool and a file, kept layers read back in psd-tools.
    ScratchFolder scratch;
    const std::string psb = scratch / "layered.psb";
    const std::string prepared = scratch / "kept.psd";
    ASSERT_TRUE(WriteFile(psb, LayeredDocument(larges[0].layers, larges[0].form)));
    const ShellRun run = RunShell(Tool() + " prepare " + Quoted(psb) + " " + Quoted(prepared) + " --keep-layers");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(RgbLayoutOf(prepared), kStatusOk);
    if (HavePsdTools()) {
        const std::string read = ReadWithPsdTools(prepared, scratch.Path());
        EXPECT_EQ(read.find("error"), std::string::npos) << read;
    }
}

// ---------------------------------------------------------------------------
// What a version 1 document cannot hold, refused in one sentence with the limit
// and what to do; OUT keeps its bytes.

void ExpectRefused(const Bytes& document, const std::vector<std::string>& options, const std::string& sentence)
{
    ScratchFolder scratch;
    const std::string in = scratch / "in.psb";
    const std::string out = scratch / "out.psd";
    const Bytes before = {'k', 'e', 'p', 't'};
    ASSERT_TRUE(WriteFile(in, document));
    ASSERT_TRUE(WriteFile(out, before));
    std::vector<std::string> arguments = {"prepare", "in.psb", "out.psd"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ToolRun run = RunTool(scratch.Path(), arguments);
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    EXPECT_NE(run.err.find(sentence), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadFile(out), before);
    // info gives the same sentence where the default prepare meets it.
    if (options.empty()) {
        const ToolRun info = RunTool(scratch.Path(), {"info", "in.psb"});
        const size_t hint = info.out.find("`varnel prepare` cannot convert it: ");
        EXPECT_NE(hint, std::string::npos) << info.out;
        EXPECT_NE(info.out.find(sentence, hint), std::string::npos) << info.out;
    }
    // Beside the tool's own streams, nothing left behind.
    EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"in.psb", "out.psd", "tool.err", "tool.out"}));
}

PsdRecipe LargeRecipe(int32_t width, int32_t height)
{
    PsdRecipe recipe;
    recipe.version = 2;
    recipe.large = true;
    recipe.width = width;
    recipe.height = height;
    return recipe;
}

TEST(LargeDocument, WhatAVersion1DocumentCannotHoldIsRefusedWithTheLimit)
{
    // A layer 70000 pixels wide over a small canvas: a run-length row of more
    // than the 65535 bytes a version 1 count holds.
    TestLayer wide = Layer("wide", 0, 0, 1, 70000);
    wide.channels = Solid(wide, {9, 8, 7});
    wide.compression = kCompressionRunLength;
    LayeredForm large;
    large.large = true;
    LayeredForm layersInBlock = large;
    layersInBlock.globalBlocks = LargeBlock("Lr16", Bytes(8, 0));
    PsdRecipe overSection = LargeRecipe(4, 2);
    overSection.overrideLayerLength = true;
    overSection.layerLength64 = int64_t{5} << 30;
    const struct {
        const char* name;  // the editor's file it stands for
        Bytes document;
        std::vector<std::string> options;
        std::string sentence;
    } cases[] = {
        {"a panorama wider than 30000 pixels",
         BuildPsd(LargeRecipe(30001, 1)),
         {},
         "it is 30001 x 1 pixels, more than the 30000 a side of the version 1 document prepare writes; reduce it"},
        {"a header past the large document's 300000",
         BuildPsd(LargeRecipe(2, 300001)),
         {},
         "more than the 300000 a side of a large document holds"},
        {"a layer section of 5 GiB declared in a small file",
         BuildPsd(overSection),
         {},
         "the layer and mask section (5368709120 bytes) runs past the end of the file"},
        {"a layer wider than the canvas, kept",
         LayeredDocument({wide}, large),
         {"--keep-layers"},
         "more than a version-1 document's 2-byte count holds; run prepare without --keep-layers."},
        {"layers kept in a global Lr16 block",
         LayeredDocument(FlattenFixture(), layersInBlock),
         {"--keep-layers"},
         "--keep-layers cannot rewrite the layers kept in its \"Lr16\" block; run prepare without --keep-layers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.document, c.options, c.sentence);
    }
    // The wide layer's document in with its layers emptied or flattened.
    for (const bool flatten : {false, true}) {
        Bytes prepared;
        std::string why;
        EXPECT_TRUE(PrepareDocument(LayeredDocument({wide}, large), false, prepared, why, flatten)) << why;
    }
}

// A layer and mask section of 4.5 GiB in a sparse file: the default prepare
// empties it into a small version 1 document; kept, it is refused, as no 4-byte
// length holds it, before anything is written.
TEST(LargeDocument, ASectionPast4GiBIsEmptiedOrRefused)
{
    ScratchFolder scratch;
    const std::string in = scratch / "huge.psb";
    PsdRecipe recipe = LargeRecipe(3, 2);
    const int64_t section = (int64_t{9} << 29) + 6;
    recipe.overrideLayerLength = true;
    recipe.layerLength64 = section;
    recipe.imageData = Bytes();
    recipe.fillImageData = false;
    const Bytes head = BuildPsd(recipe);  // up to the compression word, which follows the section
    Bytes tail;
    AppendBE16(tail, 0);
    const Bytes planes = Filler(18, 40);
    tail.insert(tail.end(), planes.begin(), planes.end());
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size() - 2));
        file.seekp(static_cast<std::streamoff>(head.size() - 2 + section));
        file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(file.good());
    }
    const std::string out = scratch / "out.psd";
    ToolRun run = RunTool(scratch.Path(), {"prepare", "huge.psb", "out.psd", "--keep-layers"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("bytes in a version-1 document, more than its 4-byte length holds"), std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(out));
    run = RunTool(scratch.Path(), {"prepare", "huge.psb", "out.psd"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Bytes prepared = ReadFile(out);
    EXPECT_EQ(prepared.size(), 26u + 4 + 4 + 4 + 2 + 18);
    EXPECT_EQ(RgbLayoutOf(out), kStatusOk);
    EXPECT_EQ(Bytes(prepared.end() - 18, prepared.end()), planes);
}

}  // namespace
}  // namespace varnel::test

// varnel prepare and the composite's version info (image resource 1057): where
// it says the composite is not real (the format's own editor saved the document
// without its compatibility option: a white or placeholder composite), the layers
// are drawn in its place or the refusal says to save it again; where it says the
// composite is real, a composite of one colour is the picture; without it, a
// composite of one colour beside layers with pixels is flattened as before. Solid-
// colour fill layers are drawn in their colour through their user mask, checked
// by hand and against psd-tools' compositor. Documents are built field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "layered_psd.h"
#include "module.h"
#include "tool_run.h"
#include "convert/prepare.h"

namespace varnel::test {
namespace {

// The first three planes of a raw 8-bit document, interleaved as RGB (one plane
// three times for a Grayscale one).
Bytes RgbOf(const Bytes& document)
{
    const SourceLayout source = PlanPrepare(document, true).source;
    const size_t samples = static_cast<size_t>(source.width) * static_cast<size_t>(source.height);
    const size_t planes = source.colourMode == kColourModeGrayscale ? 1 : 3;
    const auto data = static_cast<size_t>(source.imageDataPosition);
    if (source.compression != kCompressionRaw || source.depth != 8 || document.size() < data + planes * samples)
        return {};
    Bytes rgb;
    for (size_t p = 0; p < samples; ++p)
        for (size_t k = 0; k < 3; ++k) rgb.push_back(document[data + (planes == 1 ? 0 : k) * samples + p]);
    return rgb;
}

Bytes Joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The document's composite planes, raw 8-bit, set to one colour throughout.
Bytes WithComposite(Bytes document, Rgb colour)
{
    const SourceLayout source = PlanPrepare(document, true).source;
    const size_t samples = static_cast<size_t>(source.width) * static_cast<size_t>(source.height);
    const uint8_t values[3] = {colour.red, colour.green, colour.blue};
    for (size_t k = 0; k < 3; ++k)
        std::fill_n(document.begin() + source.imageDataPosition + static_cast<std::ptrdiff_t>(k * samples), samples,
                    values[k]);
    return document;
}

LayeredForm WithResources(Bytes resources, bool pictured = false)
{
    LayeredForm form;
    form.resources = std::move(resources);
    form.pictured = pictured;
    return form;
}

// The fixture's layers with a group's end marker on one: prepare does not flatten
// groups, as the editor's documents hold them.
std::vector<TestLayer> Grouped()
{
    std::vector<TestLayer> layers = FlattenFixture();
    layers[1].additional = AdditionalBlock("lsct", {0, 0, 0, 3});
    return layers;
}

// Image resource 1057 cut before its file version.
Bytes DamagedVersionInfo()
{
    Bytes block = VersionInfoResource(false);
    Bytes data(block.begin() + 12, block.end() - 4);
    return ResourceBlock(1057, data);
}

struct MergedCase {
    const char* name;  // which kind of file it stands for
    Bytes document;
    bool flattened;       // the layers drawn, else the stored composite kept
    const char* printed;  // in prepare's output
    const char* info;     // in info's prepare section
};

TEST(MergedData, PrepareTrustsTheCompositeOnlyWhereTheVersionInfoSaysItIsReal)
{
    const std::string notReal = "warning: " + std::string(kNotRealComposite);
    const MergedCase cases[] = {
        {"the format's own editor, compatibility off: a white composite",
         LayeredDocument(FlattenFixture(), WithResources(VersionInfoResource(false))), true, kNotRealComposite,
         notReal.c_str()},
        {"the format's own editor, compatibility off: a placeholder picture as composite",
         LayeredDocument(FlattenFixture(), WithResources(VersionInfoResource(false), true)), true, kNotRealComposite,
         notReal.c_str()},
        {"the format's own editor, compatibility on: an empty group over white",
         LayeredDocument(Grouped(), WithResources(VersionInfoResource(true))), false, "layer section emptied",
         "composite: real, as its version info (image resource 1057) says"},
        {"the format's own editor, compatibility on: a one-colour composite of a fill",
         WithComposite(LayeredDocument(FlattenFixture(), WithResources(VersionInfoResource(true))), {0, 100, 250}),
         false, "layer section emptied", "composite: real"},
        {"another writer (no version info): a white composite beside layers",
         LayeredDocument(FlattenFixture(), WithResources({})), true, kBlankComposite,
         "composite: no version info (image resource 1057) says whether it is real"},
        {"the format's own editor, compatibility off: a flat document (no layers), its composite the picture",
         LayeredDocument({}, WithResources(VersionInfoResource(false), true)), false, kOnlyPicture, kOnlyPicture},
        {"a damaged version info (cut before its file version): judged as without it",
         LayeredDocument(FlattenFixture(), WithResources(DamagedVersionInfo())), true, kBlankComposite,
         "composite: image resource 1057 (version info) ends before its file version"},
    };
    ScratchFolder scratch;
    const std::string in = scratch / "in.psd";
    const std::string out = scratch / "out.psd";
    // What the layers draw: the same layers flattened when asked, without version info.
    Bytes drawn;
    std::string why;
    ASSERT_TRUE(PrepareDocument(LayeredDocument(FlattenFixture(), true), false, drawn, why, true)) << why;
    for (const MergedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(in, c.document));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
        EXPECT_EQ(RgbOf(ReadFile(out)), c.flattened ? RgbOf(drawn) : RgbOf(c.document));
        Bytes prepared;
        ASSERT_TRUE(PrepareDocument(c.document, false, prepared, why)) << why;
        EXPECT_EQ(prepared, ReadFile(out));
        const ShellRun info = RunShell(Tool() + " info " + Quoted(in));
        EXPECT_NE(info.output.find(c.info), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find(kBlankComposite) != std::string::npos, std::string(c.printed) == kBlankComposite)
            << info.output;
    }
    // Without the version info the empty group beside a white composite is
    // refused, as before: the flattener does not draw groups.
    const Bytes unsaid = LayeredDocument(Grouped(), WithResources({}));
    Bytes prepared;
    EXPECT_FALSE(PrepareDocument(unsaid, false, prepared, why));
    EXPECT_NE(why.find("layer \"half\" is a group"), std::string::npos) << why;
    // --keep-layers keeps the records and still draws the composite from them.
    ASSERT_TRUE(WriteFile(in, cases[1].document));
    const ShellRun kept = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out) + " --keep-layers");
    ASSERT_EQ(kept.status, 0) << kept.output;
    EXPECT_EQ(RgbOf(ReadFile(out)), RgbOf(drawn));
    EXPECT_EQ(PlanPrepare(ReadFile(out), true).source.layersLength,
              PlanPrepare(cases[1].document, true).source.layersLength);
}

// Where the composite is not real and the layers cannot be drawn, the refusal
// names the first layer and says to save the document with the option on; OUT
// stays as it was, and info says the same.
TEST(MergedData, WithoutARealCompositeRefusesWhatItCannotDrawSayingWhatToDo)
{
    std::vector<TestLayer> effects = FlattenFixture();
    effects[3].additional = AdditionalBlock("lfx2", Bytes(8, 0));
    effects[4].blend = "mul ";
    const struct {
        const char* name;
        Bytes document;
        std::string sentence;
    } cases[] = {
        {"the format's own editor, compatibility off: a layer with effects under a multiplied one",
         LayeredDocument(effects, WithResources(VersionInfoResource(false))),
         "layer \"alpha\" has layer effects, which prepare does not flatten; its stored composite is not real, so "
         "save it again in the editor with the compatibility option on."},
        {"the format's own editor, compatibility off: a group",
         LayeredDocument(Grouped(), WithResources(VersionInfoResource(false))),
         "layer \"half\" is a group (or the end of one), which prepare does not flatten; its stored composite is not "
         "real, so save it again in the editor with the compatibility option on."},
    };
    ScratchFolder scratch;
    const std::string in = scratch / "in.psd";
    const std::string out = scratch / "out.psd";
    const Bytes before = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(in, c.document) && WriteFile(out, before));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(out), before);
        const ShellRun info = RunShell(Tool() + " info " + Quoted(in));
        EXPECT_NE(info.output.find("`varnel prepare` cannot convert it: " + c.sentence), std::string::npos)
            << info.output;
    }
}

// ---------------------------------------------------------------------------
// Solid-colour fill layers.

// A 4 x 2 base layer of one colour (gray: channel 0 alone), with a transparency channel.
TestLayer Base(Rgb colour)
{
    TestLayer base = Layer("base", 0, 0, 2, 4);
    base.channels = Solid(base, colour);
    base.channels.push_back({-1, Bytes(8, 255)});
    return base;
}

// A fill layer over the canvas as the editor writes one: the colour channels hold
// what it drew when saved (here another colour, so that reading them shows), and a
// user mask over the left two columns whose values are mask (row by row) with
// default colour outside.
TestLayer Fill(const Bytes& block, const Bytes& mask, uint8_t outside)
{
    TestLayer fill = Layer("fill", 0, 0, 2, 4);
    fill.channels = Solid(fill, {9, 9, 9});
    fill.channels.push_back({-1, Bytes(8, 255)});
    fill.masked = true;
    fill.maskTop = 0, fill.maskLeft = 0, fill.maskBottom = 2, fill.maskRight = 2;
    fill.maskDefault = outside;
    fill.channels.push_back({-2, mask});
    fill.additional = block;
    return fill;
}

LayeredForm GrayForm()
{
    LayeredForm form = WithResources(VersionInfoResource(false));
    form.colourMode = kColourModeGrayscale;
    return form;
}

Bytes Pixels(const std::vector<Rgb>& pixels)
{
    Bytes rgb;
    for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.red, p.green, p.blue});
    return rgb;
}

TEST(SolidFill, IsDrawnInItsColourThroughItsUserMask)
{
    const Bytes mask = {255, 0, 0, 255};
    const Bytes rgbFill = SolidColourBlock("RGBC", {{"Rd  ", 0.0}, {"Grn ", 100.2}, {"Bl  ", 249.6}});
    const Rgb red = {200, 0, 0}, blue = {0, 100, 250};
    const Rgb g200 = {200, 200, 200}, g191 = {191, 191, 191}, g102 = {102, 102, 102};
    const struct {
        const char* name;
        Bytes document;
        Bytes rgb;
    } cases[] = {
        {"the format's own editor, compatibility off: an RGB fill over a pixel layer",
         LayeredDocument({Base(red), Fill(rgbFill, mask, 0)}, WithResources(VersionInfoResource(false))),
         Pixels({blue, red, red, red, red, blue, red, red})},
        {"the format's own editor, compatibility off: a gray fill (25 % black) in a Grayscale document",
         LayeredDocument(Grayed({Base(g200), Fill(SolidColourBlock("Grsc", {{"Gry ", 25.0}}), mask, 0)}), GrayForm()),
         Pixels({g191, g200, g200, g200, g200, g191, g200, g200})},
        {"the format's own editor, compatibility off: a gray fill (60 % black) in an RGB document, mask default white",
         LayeredDocument({Base(red), Fill(SolidColourBlock("Grsc", {{"Gry ", 60.0}}), mask, 255)},
                         WithResources(VersionInfoResource(false))),
         Pixels({g102, red, g102, g102, red, g102, g102, g102})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes prepared;
        std::string why;
        ASSERT_TRUE(PrepareDocument(c.document, false, prepared, why)) << why;
        EXPECT_EQ(RgbOf(prepared), c.rgb);
    }
}

TEST(SolidFill, RefusesWhatItDoesNotDrawWithASentence)
{
    const Bytes mask = {255, 255, 255, 255};
    Bytes cut = SolidColourBlock("RGBC", {{"Rd  ", 1.0}, {"Grn ", 2.0}, {"Bl  ", 3.0}});
    cut.resize(40);
    cut[8] = cut[9] = 0, cut[10] = 0, cut[11] = 28;  // the block's length: what is left
    const Bytes rgb = SolidColourBlock("RGBC", {{"Rd  ", 1.0}, {"Grn ", 2.0}, {"Bl  ", 3.0}});
    const auto document = [&](const Bytes& blocks, bool gray = false) {
        TestLayer fill = Fill(blocks, mask, 255);
        return gray ? LayeredDocument(Grayed({Base({200, 0, 0}), fill}), GrayForm())
                    : LayeredDocument({Base({200, 0, 0}), fill}, WithResources(VersionInfoResource(false)));
    };
    const std::string save = "its stored composite is not real, so save it again in the editor with the compatibility "
                             "option on.";
    const struct {
        const char* name;
        Bytes document;
        std::string sentence;
    } cases[] = {
        {"a shape: a fill with a vector mask", document(Joined(rgb, AdditionalBlock("vmsk", Bytes(8, 0)))),
         "layer \"fill\" has a vector mask, which prepare does not flatten; " + save},
        {"a CMYK fill", document(SolidColourBlock("CMYC", {{"Cyn ", 10.0}, {"Mgnt", 0}, {"Ylw ", 0}, {"Blck", 0}})),
         "layer \"fill\" is a fill layer: its fill colour is given in CMYK; prepare draws fills of an RGB or Gray "
         "colour only; " +
             save},
        {"a Lab fill", document(SolidColourBlock("LbCl", {{"Lmnc", 50.0}, {"A   ", 0}, {"B   ", 0}})),
         "its fill colour is given in Lab"},
        {"a fill of an unknown colour model, its class shown escaped",
         document(SolidColourBlock("\x1b[2J", {{"Rd  ", 1.0}})), "its fill colour is given in \"\\x1b[2J\""},
        {"an RGB fill in a Grayscale document", document(rgb, true),
         "layer \"fill\" is a fill layer of an RGB colour in a Grayscale document"},
        {"a fill whose descriptor is cut short", document(cut), "its fill colour (block \"SoCo\") cannot be read"},
        {"an RGB fill of a value past 255",
         document(SolidColourBlock("RGBC", {{"Rd  ", 1}, {"Grn ", 2}, {"Bl  ", 300}})), "out of range (300"},
        {"a gradient fill", document(AdditionalBlock("GdFl", Bytes(8, 0))), "a fill layer (gradient)"},
    };
    ScratchFolder scratch;
    const std::string in = scratch / "in.psd";
    const std::string out = scratch / "out.psd";
    const Bytes before = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        Bytes prepared;
        EXPECT_FALSE(PrepareDocument(c.document, false, prepared, why));
        EXPECT_NE(why.find(c.sentence), std::string::npos) << why;
        ASSERT_TRUE(WriteFile(in, c.document) && WriteFile(out, before));
        const ShellRun run = RunShell(Tool() + " prepare " + Quoted(in) + " " + Quoted(out));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.sentence), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(out), before);
    }
}

// psd-tools' composite of the layers, fills drawn from their descriptors
// (composite(force=True)), in floating point over white, rounded once.
const char kPsdToolsFills[] =
    "import sys\n"
    "import numpy as np\n"
    "from psd_tools import PSDImage\n"
    "from psd_tools.composite import composite\n"
    "for source, target in zip(sys.argv[1::2], sys.argv[2::2]):\n"
    "    color, _, alpha = composite(PSDImage.open(source), force=True)\n"
    "    if color.shape[2] == 1:\n"
    "        color = np.repeat(color, 3, axis=2)\n"
    "    open(target, 'wb').write(np.rint((color * alpha + (1 - alpha)) * 255).astype(np.uint8).tobytes())\n";

// Fills at part opacity through masks of part values, over a layer and over
// nothing, as psd-tools composites them: within 2 levels (prepare rounds each
// layer's coverage and each blend to whole levels).
TEST(SolidFill, IsDrawnAsPsdToolsCompositesIt)
{
    if (!HavePsdTools())
        GTEST_SKIP() << "/usr/bin/python3 cannot import psd_tools (python3-psd-tools is not installed)";
    const Bytes mask = {255, 128, 64, 0};
    TestLayer rgb = Fill(SolidColourBlock("RGBC", {{"Rd  ", 30.0}, {"Grn ", 160.0}, {"Bl  ", 90.0}}), mask, 255);
    rgb.opacity = 200;
    rgb.additional = Joined(rgb.additional, AdditionalBlock("iOpa", {180, 0, 0, 0}));
    TestLayer gray = Fill(SolidColourBlock("Grsc", {{"Gry ", 70.0}}), mask, 0);
    gray.opacity = 150;
    const struct {
        const char* name;
        Bytes document;
    } cases[] = {
        {"the format's own editor, compatibility off: an RGB fill at part opacity over a pixel layer",
         LayeredDocument({Base({200, 40, 0}), rgb}, WithResources(VersionInfoResource(false)))},
        {"the format's own editor, compatibility off: an RGB fill over nothing",
         LayeredDocument({rgb}, WithResources(VersionInfoResource(false)))},
        {"the format's own editor, compatibility off: a gray fill in a Grayscale document",
         LayeredDocument(Grayed({Base({220, 0, 0}), gray}), GrayForm())},
    };
    ScratchFolder scratch;
    std::string arguments;
    std::vector<Bytes> ours;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string in = scratch / ("fill-" + std::to_string(i) + ".psd");
        ASSERT_TRUE(WriteFile(in, cases[i].document));
        Bytes prepared;
        std::string why;
        ASSERT_TRUE(PrepareDocument(cases[i].document, false, prepared, why)) << cases[i].name << ": " << why;
        ours.push_back(RgbOf(prepared));
        arguments += " " + Quoted(in) + " " + Quoted(scratch / ("pt-" + std::to_string(i)));
    }
    const std::string script = scratch / "fills.py";
    ASSERT_TRUE(WriteFile(script, Bytes(kPsdToolsFills, kPsdToolsFills + sizeof kPsdToolsFills - 1)));
    const ShellRun run = RunShell("/usr/bin/python3 " + Quoted(script) + arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Bytes theirs = ReadFile(scratch / ("pt-" + std::to_string(i)));
        ASSERT_EQ(theirs.size(), ours[i].size());
        for (size_t s = 0; s < theirs.size(); ++s)
            EXPECT_LE(std::abs(int{theirs[s]} - int{ours[i][s]}), 2)
                << "pixel " << s / 3 << ", sample " << s % 3 << ": " << int{ours[i][s]} << ", psd-tools "
                << int{theirs[s]};
    }
}

}  // namespace
}  // namespace varnel::test

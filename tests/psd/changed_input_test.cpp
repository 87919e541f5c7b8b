// A document whose header another program rewrites between the command's parse
// and its copy of the prefix: the command's named step lets the change land at
// exactly that moment. The output's header is written from the parse, so the
// output is the command applied to the document as it was parsed, not a header of
// one version over the rows of another.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "module.h"
#include "status.h"
#include "psd/document.h"
#include "psd/grayscale.h"
#include "psd/heal.h"
#include "psd/merge.h"
#include "psd/recolour.h"
#include "psd/thumbnail.h"

namespace varnel {
namespace {

using test::Bytes;
using test::PsdRecipe;

constexpr int32_t kSide = 100;  // large enough for a heal donor

// The change the hook makes: at the nth time the step is reached, these bytes are
// written at position of the file at path.
struct PendingChange {
    CommandStep step = CommandStep::LayoutRead;
    int nth = 0;
    std::string path;
    int64_t position = 0;
    Bytes bytes;
    bool made = false;
};
PendingChange pending;

void ChangeTheFile(CommandStep step)
{
    if (step != pending.step || pending.made || --pending.nth > 0) return;
    std::fstream file(pending.path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(pending.position));
    file.write(reinterpret_cast<const char*>(pending.bytes.data()), static_cast<std::streamsize>(pending.bytes.size()));
    pending.made = static_cast<bool>(file);
}

struct HookSet {
    HookSet() { SetStepHookForTests(ChangeTheFile); }
    ~HookSet() { SetStepHookForTests(nullptr); }
};

// The commands, each over doc.psd (the document it reads first) and base.psd.
struct CommandCase {
    const char* name;
    float (*run)(const std::string& folder);
};

std::string In(const std::string& folder, const char* name) { return folder + "/" + name; }

const CommandCase kCommands[] = {
    {"swap", [](const std::string& f) { return RecolourDocument(In(f, "doc.psd").c_str(), 0, 255, false); }},
    {"stencil", [](const std::string& f) { return RecolourDocument(In(f, "doc.psd").c_str(), 0, 255, true); }},
    {"thumbnail", [](const std::string& f) { return MakeThumbnail(In(f, "doc.psd").c_str(), 16); }},
    {"grayscale",
     [](const std::string& f) { return ConvertToGrayscale(In(f, "doc.psd").c_str(), In(f, "gray.psd").c_str(), 0); }},
    {"merge", [](const std::string& f) { return MergeDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), 0); }},
    {"heal rows",
     [](const std::string& f) { return HealDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), false); }},
    {"heal columns",
     [](const std::string& f) { return HealDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), true); }},
};

struct ChangeCase {
    const char* name;
    const char* file;   // the document changed
    int nth;            // at the nth layout read
};

// The width and height swapped (the same number of pixels): a reader of the
// other header would see rows of the wrong length.
const ChangeCase kChanges[] = {
    {"the first document's size, after its parse", "doc.psd", 1},
    {"the base's size, after its parse", "base.psd", 2},
};

bool IsPair(const CommandCase& command)
{
    return std::string(command.name).rfind("merge", 0) == 0 || std::string(command.name).rfind("heal", 0) == 0;
}

// The command on documents nobody changes: what the output must be.
Bytes OutputUnchanged(const CommandCase& command, const Bytes& document)
{
    test::ScratchFolder folder;
    EXPECT_TRUE(test::WriteFile(folder / "doc.psd", document));
    EXPECT_TRUE(test::WriteFile(folder / "base.psd", document));
    EXPECT_STATUS(command.run(folder.Path()), kStatusOk);
    return test::ReadFile(std::string(command.name) == "grayscale" ? folder / "gray.psd" : folder / "doc.psd");
}

TEST(ChangedInput, TheOutputHasTheHeaderThatWasParsed)
{
    PsdRecipe recipe;
    recipe.width = kSide;
    recipe.height = 2 * kSide;
    recipe.channels = 4;
    recipe.imageResources.assign(12, 7);
    recipe.layerAndMask.assign(6, 9);
    const Bytes document = test::BuildPsd(recipe);
    for (const CommandCase& command : kCommands) {
        const Bytes expected = OutputUnchanged(command, document);
        const HookSet hook;
        for (const ChangeCase& change : kChanges) {
            if (std::string(change.file) == "base.psd" && !IsPair(command)) continue;
            SCOPED_TRACE(std::string(command.name) + ": " + change.name);
            test::ScratchFolder folder;
            ASSERT_TRUE(test::WriteFile(folder / "doc.psd", document));
            if (IsPair(command)) {
                ASSERT_TRUE(test::WriteFile(folder / "base.psd", document));
            }
            pending = PendingChange();
            pending.step = CommandStep::LayoutRead;
            pending.nth = change.nth;
            pending.path = folder / change.file;
            pending.position = 14;  // height, then width
            pending.bytes = {0, 0, 0, kSide, 0, 0, 0, 2 * kSide};
            EXPECT_STATUS(command.run(folder.Path()), kStatusOk);
            ASSERT_TRUE(pending.made);
            const std::string output = std::string(command.name) == "grayscale" ? folder / "gray.psd" : folder / "doc.psd";
            EXPECT_EQ(test::ReadFile(output), expected);
        }
    }
}

}  // namespace
}  // namespace varnel

// The two-document commands against damaged pairs, called directly so that the
// sanitizer build sees every read: each document cut at every length and its
// header and section lengths overwritten byte by byte. A pair is accepted exactly
// when both documents hold three whole planes; a refused pair changes no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module.h"
#include "status.h"
#include "psd/document.h"
#include "psd/heal.h"
#include "psd/merge.h"

namespace varnel {
namespace {

using test::Bytes;
using test::PsdRecipe;

using Command = float (*)(const char* firstPath, const char* basePath);
float MergeOverBlack(const char* overlayPath, const char* basePath)
{
    return MergeDocuments(overlayPath, basePath, 0);
}
float MergeEveryPixel(const char* overlayPath, const char* basePath)
{
    return MergeDocuments(overlayPath, basePath, -1);
}
float HealRows(const char* donorPath, const char* basePath) { return HealDocuments(donorPath, basePath, false); }
float HealColumns(const char* donorPath, const char* basePath) { return HealDocuments(donorPath, basePath, true); }

struct CommandCase {
    const char* name;
    Command command;
    int32_t side;  // width and height of the pair
};
const CommandCase kCommands[] = {
    {"merge over black", MergeOverBlack, 6},
    {"merge every pixel", MergeEveryPixel, 6},
    {"heal rows", HealRows, 100},
    {"heal columns", HealColumns, 100},
};

float MergeOrHeal(const CommandCase& c, const std::string& firstPath, const std::string& basePath)
{
    return c.command(firstPath.c_str(), basePath.c_str());
}

PsdRecipe FirstRecipe(int32_t side)
{
    PsdRecipe recipe;
    recipe.width = side;
    recipe.height = side;
    recipe.channels = 4;
    recipe.imageResources.assign(10, 0x11);
    recipe.layerAndMask.assign(6, 0x22);
    return recipe;
}

PsdRecipe BaseRecipe(int32_t side)
{
    PsdRecipe recipe = FirstRecipe(side);
    recipe.imageResources.assign(30, 0x33);
    recipe.layerAndMask.clear();
    return recipe;
}

// Runs the command on a pair and checks what it promises for either outcome.
void RunPair(const test::ScratchFolder& folder, const CommandCase& c, const Bytes& first, const Bytes& base,
             bool accepted)
{
    const std::string firstPath = folder / "first.psd";
    const std::string basePath = folder / "base.psd";
    ASSERT_TRUE(test::WriteFile(firstPath, first));
    ASSERT_TRUE(test::WriteFile(basePath, base));
    const float status = MergeOrHeal(c, firstPath, basePath);
    if (accepted) {
        EXPECT_STATUS(status, kStatusOk);
        EXPECT_EQ(test::ReadFile(firstPath).size(), base.size());
    } else {
        EXPECT_NE(StatusName(status), StatusName(kStatusOk));
        EXPECT_EQ(test::ReadFile(firstPath), first);
    }
    EXPECT_EQ(test::ReadFile(basePath), base);
    EXPECT_EQ(test::FolderNames(folder.Path()), (std::vector<std::string>{"base.psd", "first.psd"}));
}

// The lengths worth cutting at: all of the header and sections, the ends of the
// three planes either side, and a spread through the planes.
std::vector<size_t> CutLengths(size_t imageData, size_t planeBytes, size_t length)
{
    std::vector<size_t> lengths;
    for (size_t cut = 0; cut <= imageData + 2 && cut < length; ++cut) lengths.push_back(cut);
    for (size_t plane = 1; plane <= 4; ++plane) {
        for (size_t end : {imageData + plane * planeBytes - 1, imageData + plane * planeBytes}) {
            if (end < length) lengths.push_back(end);
        }
    }
    for (size_t cut = imageData; cut < length; cut += 997) lengths.push_back(cut);
    return lengths;
}

TEST(TwoDocumentCommands, EitherDocumentCutAtAnyLength)
{
    const test::ScratchFolder folder;
    for (const CommandCase& c : kCommands) {
        const PsdRecipe firstRecipe = FirstRecipe(c.side);
        const PsdRecipe baseRecipe = BaseRecipe(c.side);
        const Bytes first = test::BuildPsd(firstRecipe);
        const Bytes base = test::BuildPsd(baseRecipe);
        const auto planeBytes = static_cast<size_t>(c.side * c.side);
        for (const bool cutFirst : {true, false}) {
            const Bytes& whole = cutFirst ? first : base;
            const auto imageData = static_cast<size_t>(test::ImageDataOffsetOf(cutFirst ? firstRecipe : baseRecipe));
            for (const size_t cut : CutLengths(imageData, planeBytes, whole.size())) {
                SCOPED_TRACE(std::string(c.name) + (cutFirst ? ": first" : ": base") + " cut to " +
                             std::to_string(cut));
                const Bytes cutDocument(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
                // The fourth plane is carried, not read: only the first three must be whole.
                const bool accepted = cut >= imageData + 3 * planeBytes;
                RunPair(folder, c, cutFirst ? cutDocument : first, cutFirst ? base : cutDocument, accepted);
            }
        }
    }
}

// Every byte of the header and of the section length fields set to 0, 255 and
// its complement, in either document. Nothing is promised about the status; a
// success writes the base's length, a failure leaves the files alone. Both
// commands parse alike whatever the key or mode, so one of each is enough.
TEST(TwoDocumentCommands, HeaderBytesOverwritten)
{
    const test::ScratchFolder folder;
    for (const CommandCase& c : {kCommands[1], kCommands[3]}) {
        const Bytes first = test::BuildPsd(FirstRecipe(c.side));
        const Bytes base = test::BuildPsd(BaseRecipe(c.side));
        for (const bool editFirst : {true, false}) {
            const Bytes& whole = editFirst ? first : base;
            const size_t sectionsEnd = static_cast<size_t>(editFirst ? 34 + 10 + 4 : 34 + 30 + 4);
            for (size_t position = 0; position < sectionsEnd; ++position) {
                if (position >= 34 && position < sectionsEnd - 4) continue;  // resource bytes are not read
                for (const int value : {0x00, 0xFF, whole[position] ^ 0xFF}) {
                    SCOPED_TRACE(std::string(c.name) + (editFirst ? ": first" : ": base") + " byte " +
                                 std::to_string(position) + " = " + std::to_string(value));
                    Bytes edited = whole;
                    edited[position] = static_cast<uint8_t>(value);
                    const Bytes& firstBytes = editFirst ? edited : first;
                    const Bytes& baseBytes = editFirst ? base : edited;
                    ASSERT_TRUE(test::WriteFile(folder / "first.psd", firstBytes));
                    ASSERT_TRUE(test::WriteFile(folder / "base.psd", baseBytes));
                    const float status = MergeOrHeal(c, folder / "first.psd", folder / "base.psd");
                    if (status == kStatusOk) {
                        EXPECT_EQ(test::ReadFile(folder / "first.psd").size(), baseBytes.size());
                    } else {
                        EXPECT_EQ(test::ReadFile(folder / "first.psd"), firstBytes);
                    }
                    EXPECT_EQ(test::ReadFile(folder / "base.psd"), baseBytes);
                }
            }
        }
    }
}

}  // namespace
}  // namespace varnel

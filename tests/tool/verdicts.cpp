/*
 * Holds a document's report against what the commands return. The document is written once and
 * inspected; then, for each verdict but preview, CommandStatus writes fresh copies, picks the call
 * by the verdict's command string and returns its status for comparison. Fresh copies keep one
 * command's changes from reaching the next.
 */
#include "verdicts.h"

#include <gtest/gtest.h>

#include <string>

#include "status.h"
#include "viewer/inspect.h"

namespace varnel::test {
namespace {

// The largest partner worth writing: 4 megapixels, 12 MB.
constexpr int64_t kLargestPartner = int64_t{4} << 20;

float CommandStatus(const std::string& command, const Bytes& document, int32_t width, int32_t height,
                    const ScratchFolder& scratch)
{
    const std::string copy = scratch / "copy.psd";
    const std::string partner = scratch / "partner.psd";
    EXPECT_TRUE(WriteFile(copy, document));
    // The product is taken in 64 bits so that large sides cannot overflow. A size of 2048 × 2048
    // is exactly the limit and still gets a built partner.
    if (width > 0 && height > 0 && int64_t{width} * height <= kLargestPartner) {
        PsdRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        EXPECT_TRUE(WriteFile(partner, BuildPsd(recipe)));
    } else {
        EXPECT_TRUE(WriteFile(partner, document));
    }
    if (command == "SwapColorsPSD" || command == "MakeStencilPSD" || command == "CreateThumbnail")
        return Call(command.c_str(), copy.c_str(), command == "CreateThumbnail" ? 16.0 : 0.0);
    if (command == "RGBtoGrayscale") return CallWithPath("RGBtoGrayscale", copy.c_str(), 0.0, scratch / "gray.psd");
    if (command == "HealPSDfiles donor") return CallWithPath("HealPSDfiles", copy.c_str(), 0.0, partner);
    // The document under test goes second here and the partner first, the reverse of the donor
    // case.
    if (command == "HealPSDfiles base") return CallWithPath("HealPSDfiles", partner.c_str(), 0.0, copy);
    if (command == "MergePSDfiles overlay") return CallWithPath("MergePSDfiles", copy.c_str(), 0.0, partner);
    if (command == "MergePSDfiles base") return CallWithPath("MergePSDfiles", partner.c_str(), 0.0, copy);
    ADD_FAILURE() << "no command for " << command;
    return 1.0f;
}

}  // namespace

void ExpectVerdictsAreWhatTheCommandsReturn(const Bytes& document, int32_t width, int32_t height,
                                            const ScratchFolder& scratch)
{
    const std::string path = scratch / "document.psd";
    ASSERT_TRUE(WriteFile(path, document));
    const DocumentReport report = InspectDocument(path.c_str());
    ASSERT_TRUE(report.loaded);
    EXPECT_EQ(report.fileLength, static_cast<int64_t>(document.size()));
    ASSERT_EQ(report.verdicts.size(), 9u);
    for (const Verdict& verdict : report.verdicts) {
        SCOPED_TRACE(verdict.command + ": " + verdict.reason);
        EXPECT_FALSE(verdict.reason.empty());
        // No call stands behind preview in CommandStatus, so only its reason is checked.
        if (verdict.command == "preview") continue;
        EXPECT_STATUS(verdict.status, CommandStatus(verdict.command, document, width, height, scratch));
        if (verdict.status != kStatusOk) {
            char code[32];
            std::snprintf(code, sizeof code, "with %g", static_cast<double>(verdict.status));
            // A failing verdict must also name its code in the text: a status of -3 needs "with
            // -3" in the reason.
            EXPECT_NE(verdict.reason.find(code), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFile(path), document);
}

}  // namespace varnel::test

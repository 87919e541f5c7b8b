// The seventeen exports as the host finds them, and the conversions of their
// value argument, observed through the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

const char* const kExportNames[] = {
    "Version",         "SaveVNX",    "OpenVNX",       "OpenFolder",     "GetFile",      "CloseFolder",
    "FileDelete",      "DispSizeH",  "DispSizeV",     "GetScreenFactor", "CreateThumbnail", "SetInColor",
    "MergePSDfiles",   "RGBtoGrayscale", "HealPSDfiles", "SwapColorsPSD", "MakeStencilPSD",
};

TEST(Exports, EveryNameIsFound)
{
    for (const char* name : kExportNames) EXPECT_NE(Module().Find(name), nullptr) << name;
}

// The names in the module's export table, read the way the loader sees them.
std::vector<std::string> ExportedNames()
{
    std::vector<std::string> names;
#ifdef _WIN32
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(kModuleFileName));
    if (base == nullptr) return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
#else
    const char* configured = std::getenv("VARNEL_MODULE");
    const std::string path = configured != nullptr ? configured : ModuleBesideProgram();
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        const size_t space = text.find_last_of(' ');
        const char kind = space != std::string::npos && space >= 1 ? text[space - 1] : '?';
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W' || kind == 'V') names.push_back(text.substr(space + 1));
    }
    pclose(listing);
#endif
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Exports, TheExportTableHoldsTheSeventeenAndNothingElse)
{
    ASSERT_TRUE(Module().IsLoaded());
#ifndef _WIN32
    if (!HaveCommand("nm")) GTEST_SKIP() << "nm is not available";
#endif
    std::vector<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ExportedNames(), expected);
}

TEST(Exports, VersionIsTheFloatNearestOnePointThree)
{
    char block[16] = {};
    EXPECT_EQ(Call("Version"), 1.3f);
    EXPECT_EQ(Call("Version", "anything", -7.5, block, block), 1.3f);
    EXPECT_EQ(Call("Version", nullptr, std::nan(""), nullptr, nullptr), 1.3f);
}

TEST(Exports, SetInColorReturnsZeroForAnyValue)
{
    for (double value : {0.0, 16777215.0, -1.0, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_STATUS(Call("SetInColor", nullptr, value), kStatusOk) << value;
    Call("SetInColor", nullptr, 0.0);
}

// Null in every argument: each command answers with its own failure (or its
// measurement) and nothing crashes.
TEST(Exports, NullArgumentsEverywhere)
{
    struct NullCase { const char* name; float result; };
    const NullCase kNullCases[] = {
        {"SetInColor", kStatusOk},          {"SwapColorsPSD", kStatusCannotRead}, {"MakeStencilPSD", kStatusCannotRead},
        {"CreateThumbnail", kStatusBadThumbnailSize}, {"RGBtoGrayscale", kStatusCannotRead},
        {"MergePSDfiles", kStatusCannotRead}, {"HealPSDfiles", kStatusCannotRead}, {"SaveVNX", kStatusCannotWrite},
        {"OpenVNX", kStatusCountFile},      {"OpenFolder", kStatusCannotRead},    {"GetFile", kStatusCannotRead},
        {"CloseFolder", kStatusCannotRead}, {"FileDelete", kStatusCannotRead},
    };
    for (const NullCase& c : kNullCases) EXPECT_STATUS(Call(c.name), c.result) << c.name;
    for (const char* measurement : {"DispSizeH", "DispSizeV", "GetScreenFactor"}) EXPECT_GE(Call(measurement), 0.0f);
    EXPECT_STATUS(Call("CreateThumbnail", nullptr, 16.0), kStatusCannotRead);
}

// Thumbnail sizes and black levels arrive truncated whatever the rounding mode,
// and the mode is the same after the call.
TEST(Exports, ValuesAreTruncatedInEveryRoundingMode)
{
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const std::string gray = folder / "gray.psd";
    // Every gray value is 128: level 127 maps it to 128 - (127 * 126) / 128 = 3,
    // level 128 would make it black.
    const Bytes source = BuildPsd(RgbRecipe(70, 70, [](int32_t, int32_t) { return Rgb{128, 128, 128}; }));
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(WriteFile(path, source));
        ASSERT_EQ(std::fesetround(mode), 0);
        const float thumbnail = Call("CreateThumbnail", path.c_str(), 64.9);
        const float refused = Call("CreateThumbnail", path.c_str(), -0.5);
        const float level = CallWithPath("RGBtoGrayscale", path.c_str(), 127.9, gray);
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(after, mode);
        EXPECT_STATUS(thumbnail, kStatusOk);
        EXPECT_STATUS(refused, kStatusBadThumbnailSize);
        EXPECT_EQ(GetBE32(ReadFile(path), 18), 64);
        EXPECT_STATUS(level, kStatusOk);
        const Bytes result = ReadFile(gray);
        ASSERT_EQ(result.size(), 40u + 64 * 64);
        EXPECT_EQ(result[40], 3);
    }
}

// Colours arrive as the nearest float whatever the rounding mode, and the mode is
// the same after the call. Above 2^24 floats are two apart: 16777215.5 is
// 16777216, which matches no pixel and paints black; 16777214.5 is a tie that
// goes to the even 16777214, near-white. Narrowed by the host's mode instead,
// either would become 16777215 (white) in one of the directed modes.
TEST(Exports, ColoursAreNarrowedToNearestInEveryRoundingMode)
{
    constexpr Rgb kWhite{255, 255, 255};
    constexpr Rgb kNearWhite{255, 255, 254};
    constexpr Rgb kBase{1, 2, 3};
    struct Case {
        const char* name;
        double inColour;
        const char* command;
        double value;
        Rgb first, second;  // the white and the near-white pixel afterwards
    };
    const Case cases[] = {
        {"SetInColor 16777215.5 matches nothing", 16777215.5, "SwapColorsPSD", 0, kWhite, kNearWhite},
        {"SetInColor 16777214.5 is near-white", 16777214.5, "SwapColorsPSD", 0, kWhite, Rgb{0, 0, 0}},
        {"SwapColorsPSD 16777215.5 paints black", 16777215, "SwapColorsPSD", 16777215.5, Rgb{0, 0, 0}, kNearWhite},
        {"SwapColorsPSD 16777214.5 paints near-white", 16777215, "SwapColorsPSD", 16777214.5, kNearWhite, kNearWhite},
        {"MakeStencilPSD 16777215.5 paints black", 16777215, "MakeStencilPSD", 16777215.5, kWhite, Rgb{0, 0, 0}},
        {"MakeStencilPSD 16777214.5 paints near-white", 0, "MakeStencilPSD", 16777214.5, kNearWhite, kNearWhite},
        {"MergePSDfiles key 16777215.5 matches nothing", 0, "MergePSDfiles", 16777215.5, kWhite, kNearWhite},
        {"MergePSDfiles key 16777214.5 is near-white", 0, "MergePSDfiles", 16777214.5, kWhite, kBase},
    };
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const std::string base = folder / "base.psd";
    const Bytes document = BuildPsd(RgbRecipe(2, 1, [&](int32_t x, int32_t) { return x == 0 ? kWhite : kNearWhite; }));
    ASSERT_TRUE(WriteFile(base, BuildPsd(RgbRecipe(2, 1, [&](int32_t, int32_t) { return kBase; }))));
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", rounding mode " + std::to_string(mode));
            ASSERT_TRUE(WriteFile(path, document));
            ASSERT_EQ(std::fesetround(mode), 0);
            const float set = Call("SetInColor", nullptr, c.inColour);
            const float status = std::string(c.command) == "MergePSDfiles"
                                     ? CallWithPath(c.command, path.c_str(), c.value, base)
                                     : Call(c.command, path.c_str(), c.value);
            const int after = std::fegetround();
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(after, mode);
            EXPECT_STATUS(set, kStatusOk);
            EXPECT_STATUS(status, kStatusOk);
            const Bytes result = ReadFile(path);
            EXPECT_EQ(PixelAt(result, 40, 2, 1, 0, 0), c.first);
            EXPECT_EQ(PixelAt(result, 40, 2, 1, 1, 0), c.second);
        }
    }
    Call("SetInColor", nullptr, 0.0);
}

}  // namespace
}  // namespace varnel::test

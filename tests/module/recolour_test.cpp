// SwapColorsPSD and MakeStencilPSD through the exports, with the in-colour set
// by SetInColor, on documents written field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "bad_documents.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
// One step away from white in blue alone, so a comparison with any tolerance would paint it along
// with white.
constexpr Rgb kNearWhite{255, 255, 254};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGray{128, 128, 128};

// A 4 × 2 picture: white, near-white, black, red / gray, white, red, black.
Rgb Palette(int32_t x, int32_t y)
{
    // Indexed row first, so the table reads like the picture. White, black and red each occur once
    // per row, which exposes a plane walked with the wrong width.
    static const Rgb kPixels[2][4] = {{kWhite, kNearWhite, kBlack, kRed}, {kGray, kWhite, kRed, kBlack}};
    return kPixels[y][x];
}

struct RecolourCase {
    const char* name;
    // Colours are numbers of the form red x 65536 + green x 256 + blue: 16711680 is pure red, 255
    // pure blue, and 8421504 is 128 in all three.
    double inColour;
    double newColour;
    // Picks the command. SwapColorsPSD paints the pixels that match the in-colour; MakeStencilPSD
    // paints those that do not, so its mask for white is the exact complement of the swap's.
    bool stencil;
    // Which palette pixels end up painted (row-major), and with what.
    const char* paintedMask;
    // Kept apart from newColour because a number outside 0 to 16777215, or one with a fraction,
    // still paints something: 255.5 gives the same blue as 255.
    Rgb paint;
};

// Mask position y x 4 + x stands for pixel (x, y), so "10000100" means (0,0) and (1,1), the two
// white pixels. An in-colour that no pixel can have makes a swap change nothing and a stencil
// paint the whole picture.
const RecolourCase kRecolourCases[] = {
    {"swap white to black", 16777215, 0, false, "10000100", kBlack},
    {"stencil keeps white", 16777215, 0, true, "01111011", kBlack},
    {"swap black (the value at load)", 0, 16711680, false, "00100001", kRed},
    {"swap red to white", 16711680, 16777215, false, "00010010", kWhite},
    {"in-colour 16777216 matches nothing", 16777216, 0, false, "00000000", kBlack},
    {"in-colour -1 matches nothing", -1, 0, false, "00000000", kBlack},
    {"stencil of an impossible colour paints all", 16777216, 8421504, true, "11111111", kGray},
    {"new colour 16777216 paints black", 16777215, 16777216, false, "10000100", kBlack},
    {"new colour -1 paints blue", 16777215, -1, false, "10000100", Rgb{0, 0, 255}},
    {"new colour 255.5 paints blue", 16777215, 255.5, false, "10000100", Rgb{0, 0, 255}},
    {"same in and new colour", 16777215, 16777215, false, "10000100", kWhite},
    {"not a number matches nothing", std::numeric_limits<double>::quiet_NaN(), 0, false, "00000000", kBlack},
    {"huge new colour paints black", 16777215, 1e300, false, "10000100", kBlack},
};

TEST(Recolour, PaintsWholePixelsByTheInColour)
{
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    PsdRecipe recipe = RgbRecipe(4, 2, Palette, 4);  // with a transparency plane
    // Filler in both sections moves the pixels away from their usual place, so the commands have
    // to follow the section lengths to find them.
    recipe.imageResources.assign(100, 0x5A);
    recipe.layerAndMask.assign(20, 0xA5);
    const Bytes original = BuildPsd(recipe);
    const int64_t offset = ImageDataOffsetOf(recipe);
    // 26 header bytes, a 4-byte length for the empty colour section, 4 + 100 for resources, 4 + 20
    // for layers and 2 for the compression field make 160.
    ASSERT_EQ(offset, 160);

    for (const RecolourCase& c : kRecolourCases) {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, since the case before has painted the file.
        ASSERT_TRUE(WriteFile(path, original));
        ASSERT_STATUS(Call("SetInColor", nullptr, c.inColour), kStatusOk);
        EXPECT_STATUS(Call(c.stencil ? "MakeStencilPSD" : "SwapColorsPSD", path.c_str(), c.newColour), kStatusOk);
        const Bytes result = ReadFile(path);
        ASSERT_EQ(result.size(), original.size());
        // Everything but the first three planes is byte for byte the same.
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + offset, result.begin()));
        // Each plane has 4 x 2 = 8 bytes, so the colours end at 160 + 24 = 184 and the 8
        // transparency bytes after them must be untouched.
        EXPECT_TRUE(std::equal(original.begin() + offset + 3 * 8, original.end(), result.begin() + offset + 3 * 8));
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                const bool painted = c.paintedMask[y * 4 + x] == '1';
                const Rgb expected = painted ? c.paint : Palette(x, y);
                EXPECT_TRUE(PixelAt(result, offset, 4, 2, x, y) == expected) << "pixel " << x << "," << y;
            }
        }
    }
    // The in-colour stays set in the shared module, so it goes back to the 0 that a fresh load
    // starts with.
    Call("SetInColor", nullptr, 0.0);
}

TEST(Recolour, InColourStartsBlackAndKeepsItsValue)
{
    // A fresh load of the module: the in-colour is 0 until SetInColor.
    ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const Bytes original = BuildPsd(RgbRecipe(4, 2, Palette));
    // Unloading the shared module first makes the next load a fresh one.
    Module().Unload();
    LoadedModule fresh;
    // The environment variable chooses the module when it is set; otherwise the one beside the
    // test program is loaded.
    ASSERT_TRUE(fresh.Load(std::getenv("VARNEL_MODULE") != nullptr ? std::getenv("VARNEL_MODULE") : ModuleBesideProgram()));
    ASSERT_TRUE(WriteFile(path, original));
    HostCommand swap = fresh.Find("SwapColorsPSD");
    ASSERT_NE(swap, nullptr);
    EXPECT_STATUS(swap(path.c_str(), 16777215.0, nullptr, nullptr), kStatusOk);
    // With no resources or layers the pixels start at 26 + 4 + 4 + 4 + 2 = 40. SetInColor has not
    // been called on this load, so black turning white shows the starting value.
    EXPECT_TRUE(PixelAt(ReadFile(path), 40, 4, 2, 2, 0) == kWhite);  // black became white
    EXPECT_TRUE(PixelAt(ReadFile(path), 40, 4, 2, 3, 1) == kWhite);
    EXPECT_TRUE(PixelAt(ReadFile(path), 40, 4, 2, 1, 0) == kNearWhite);
    // The value stays from call to call.
    ASSERT_STATUS(fresh.Find("SetInColor")(nullptr, 8421504.0, nullptr, nullptr), kStatusOk);
    // The second round passes only if the first swap left the in-colour at gray. Each round needs
    // a new gray pixel because the swap turns it blue.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(WriteFile(path, BuildPsd(RgbRecipe(1, 1, [](int32_t, int32_t) { return kGray; }))));
        EXPECT_STATUS(swap(path.c_str(), 255.0, nullptr, nullptr), kStatusOk);
        EXPECT_TRUE(PixelAt(ReadFile(path), 40, 1, 1, 0, 0) == (Rgb{0, 0, 255}));
    }
    fresh.Find("SetInColor")(nullptr, 0.0, nullptr, nullptr);
}

// The shared table of bad documents, through both commands.
TEST(Recolour, RefusesBadDocumentsAndLeavesThem)
{
    ExpectBadDocumentsRefused("SwapColorsPSD");
    ExpectBadDocumentsRefused("MakeStencilPSD");
}

TEST(Recolour, EmptyPicturesAreWrittenBackUnchanged)
{
    ScratchFolder folder;
    const std::string path = folder / "empty.psd";
    // Pairs are height, then width. For -3 and -4 the product is 12, so checking the product alone
    // would mistake this for a picture of 12 pixels.
    for (auto [height, width] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}, std::pair{-3, -4}}) {
        SCOPED_TRACE(std::to_string(height) + " x " + std::to_string(width));
        // The three trailing bytes belong to no pixel. The call must succeed and still leave them
        // as they are.
        const Bytes original = BuildPsd([&](PsdRecipe& r) { r.height = height; r.width = width; r.imageData = {1, 2, 3}; });
        ASSERT_TRUE(WriteFile(path, original));
        EXPECT_STATUS(Call("MakeStencilPSD", path.c_str(), 255.0), kStatusOk);
        EXPECT_EQ(ReadFile(path), original);
    }
}

TEST(Recolour, MissingAndUnwritableDocuments)
{
    ScratchFolder folder;
    const std::string missing = folder / "missing.psd";
    EXPECT_STATUS(Call("SwapColorsPSD", missing.c_str(), 0.0), kStatusCannotRead);
    EXPECT_FALSE(FileExists(missing));
    EXPECT_STATUS(Call("SwapColorsPSD", nullptr, 0.0), kStatusCannotRead);
    EXPECT_STATUS(Call("SwapColorsPSD", "", 0.0), kStatusCannotRead);
    EXPECT_STATUS(Call("SwapColorsPSD", folder.Path().c_str(), 0.0), kStatusCannotRead);

    const std::string path = folder / "locked.psd";
    const Bytes original = BuildPsd(RgbRecipe(4, 2, Palette));
    ASSERT_TRUE(WriteFile(path, original));
    if (!SetImmutable(path, true)) GTEST_SKIP() << "cannot make a file read-only here";
    const float status = Call("SwapColorsPSD", path.c_str(), 255.0);
    // The lock comes off before the checks, so a failed one cannot leave a locked file behind.
    SetImmutable(path, false);
    EXPECT_STATUS(status, kStatusCannotWrite);
    EXPECT_EQ(ReadFile(path), original);
    // Just the document itself: a refused write must not leave a temporary copy next to it.
    EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"locked.psd"});
}

TEST(Recolour, ThirdPartyReaderSeesTheRecolouredPixels)
{
    // Needs an outside program and a Unix shell, so the test is skipped where either is lacking.
    if (RunningUnderWine() || !HaveCommand("convert")) GTEST_SKIP() << "ImageMagick is not available";
    ScratchFolder folder;
    const std::string path = folder / "shapes.psd";
    ASSERT_TRUE(WriteFile(path, BuildPsd(RgbRecipe(4, 2, Palette))));
    ASSERT_STATUS(Call("SetInColor", nullptr, 16777215.0), kStatusOk);
    ASSERT_STATUS(Call("SwapColorsPSD", path.c_str(), 65280.0), kStatusOk);
    Call("SetInColor", nullptr, 0.0);
    const std::string text = folder / "pixels.txt";
    // "[0]" picks the merged picture, -depth 8 makes the listed values run from 0 to 255, and txt:
    // writes one line per pixel, beginning with "x,y:".
    const std::string command = "convert '" + path + "[0]' -depth 8 txt:'" + text + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes listing = ReadFile(text);
    const std::string content(listing.begin(), listing.end());
    // White pixels at (0,0) and (1,1) are green now; the near-white one is not.
    EXPECT_NE(content.find("0,0: (0,255,0)"), std::string::npos) << content;
    EXPECT_NE(content.find("1,1: (0,255,0)"), std::string::npos) << content;
    // The near-white and red pixels must come through unchanged, which also shows that the reader
    // found the planes in their right places.
    EXPECT_NE(content.find("1,0: (255,255,254)"), std::string::npos) << content;
    EXPECT_NE(content.find("3,0: (255,0,0)"), std::string::npos) << content;
}

}  // namespace
}  // namespace varnel::test

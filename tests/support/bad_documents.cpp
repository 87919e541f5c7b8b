/*
 * Checks that PSD commands refuse damaged or mismatched documents with the right status and leave
 * the folder as it was. A bad document is a good recipe with one edit applied;
 * ExpectBadDocumentsRefused builds each one and feeds it to a command in every place listed for
 * that command. ExpectPairRefused does the same for two documents that are wrong together, and
 * ExpectReadOnlyResultRefused for a first document that cannot be written. All three write their
 * files first, take a snapshot, run the command, and compare status and folder afterwards, so
 * anything added to the setup belongs before the snapshot.
 */
#include "bad_documents.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varnel::test {

namespace {

// Widening the first factor makes the product 64-bit; two int32_t sides would be multiplied in 32
// bits and could overflow.
int64_t PlaneBytesOf(const PsdRecipe& r) { return int64_t{r.width} * r.height; }

// Nothing is cut here; the length is only noted in the recipe. Rows that compute it with
// ImageDataOffsetOf must make their other edits first, or the offset belongs to the unedited
// recipe.
void Truncate(PsdRecipe& r, int64_t length) { r.truncateTo = length; }

// The places a command reads a document in: which file the bad document is, the
// value, and whether the other document of a pair is there (good) or missing.
struct Place {
    const char* command;
    const char* name;
    // The number handed to the command along with the paths; for HealPSDfiles 0 means rows and 1
    // columns.
    double value;
    bool badIsText;        // the bad document is the text; else memblock1
    // "gray.psd" is a further case: it is the output path of RGBtoGrayscale, where an earlier file
    // already lies that a refusal must not touch.
    const char* partner;   // the other path: nullptr (none), "other.psd" (good), "missing.psd"
};

// Where the first document is bad the base is missing as well, and the status expected is still
// that of the first: version 2 must give kStatusBadVersion. A command that opened the base first
// could report the wrong fault.
const Place kPlaces[] = {
    {"SwapColorsPSD", "document", 255.0, true, nullptr},
    {"MakeStencilPSD", "document", 255.0, true, nullptr},
    {"CreateThumbnail", "document", 2.0, true, nullptr},
    {"RGBtoGrayscale", "source, an earlier output kept", 0.0, true, "gray.psd"},
    {"MergePSDfiles", "overlay, the base missing", 0.0, true, "missing.psd"},
    {"MergePSDfiles", "base", 0.0, false, "other.psd"},
    {"HealPSDfiles", "donor, the base missing, rows", 0.0, true, "missing.psd"},
    {"HealPSDfiles", "donor, the base missing, columns", 1.0, true, "missing.psd"},
    {"HealPSDfiles", "base, rows", 0.0, false, "other.psd"},
    {"HealPSDfiles", "base, columns", 1.0, false, "other.psd"},
};

// Its planes are written out, so that a row that changes the height or width
// keeps them as they are and makes no picture of that size.
PsdRecipe GoodRecipe()
{
    // At 100 x 100 the donor is just large enough for HealPSDfiles, so kStatusTooSmall cannot hide
    // the status a row expects. The largest blue value is 99 + 99 + 1 = 199, so no sample wraps.
    return RgbRecipe(100, 100, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y + 1)};
    });
}

}  // namespace

// Built on the first call and shared afterwards. Each row is a name for the trace, an edit of the
// good recipe and the one status that every command in kPlaces must return for it, so a document
// that some command accepts does not belong here.
const std::vector<BadDocument>& BadDocuments()
{
    // Lengths are chosen to miss by little. Three 100 x 100 planes take 30000 bytes, and one row
    // supplies 29999. The resources start at byte 34, so 50 bytes of them cut at 60 break off
    // after 26. In the wrapping row 65536 x 65537 is 4295032832, which leaves 65536 in 32 bits;
    // its image data is exactly three planes of that wrapped size, so only a 64-bit product shows
    // that it is too short.
    static const std::vector<BadDocument> documents = {
        // Not a PSD file.
        {"signature 9BPS", [](PsdRecipe& r) { r.signature = "9BPS"; }, kStatusCannotRead},
        {"signature 8BPT", [](PsdRecipe& r) { r.signature = "8BPT"; }, kStatusCannotRead},
        {"signature 8BPX", [](PsdRecipe& r) { r.signature = "8BPX"; }, kStatusCannotRead},
        {"signature in lower case", [](PsdRecipe& r) { r.signature = "8bps"; }, kStatusCannotRead},
        {"a PNG signature", [](PsdRecipe& r) { r.signature = "\x89PNG"; }, kStatusCannotRead},
        {"a GIF signature", [](PsdRecipe& r) { r.signature = "GIF8"; }, kStatusCannotRead},
        {"empty file", [](PsdRecipe& r) { Truncate(r, 0); }, kStatusCannotRead},
        {"three bytes long", [](PsdRecipe& r) { Truncate(r, 3); }, kStatusCannotRead},
        // The version.
        {"version 0", [](PsdRecipe& r) { r.version = 0; }, kStatusBadVersion},
        {"version 2", [](PsdRecipe& r) { r.version = 2; }, kStatusBadVersion},
        // Colour mode data, depth, channels.
        {"indexed colour with its colour data", [](PsdRecipe& r) { r.colourMode = 2; r.colourModeData.assign(768, 1); },
         kStatusUnsupported},
        {"768 bytes of colour mode data in an RGB document", [](PsdRecipe& r) { r.colourModeData.assign(768, 7); },
         kStatusUnsupported},
        {"four bytes of colour mode data", [](PsdRecipe& r) { r.colourModeData.assign(4, 1); }, kStatusUnsupported},
        {"two bytes of colour mode data", [](PsdRecipe& r) { r.colourModeData.assign(2, 0); }, kStatusUnsupported},
        {"16 bits per channel", [](PsdRecipe& r) { r.depth = 16; }, kStatusUnsupported},
        {"two channels", [](PsdRecipe& r) { r.channels = 2; }, kStatusUnsupported},
        {"one Grayscale channel", [](PsdRecipe& r) { r.channels = 1; r.colourMode = 1; }, kStatusUnsupported},
        {"one channel of an RGB document", [](PsdRecipe& r) { r.channels = 1; }, kStatusUnsupported},
        // Compression.
        {"run-length compressed", [](PsdRecipe& r) { r.compression = 1; }, kStatusCompressed},
        {"compression 2", [](PsdRecipe& r) { r.compression = 2; }, kStatusCompressed},
        // Shorter than it says.
        {"cut short in the header", [](PsdRecipe& r) { Truncate(r, 20); }, kStatusCannotRead},
        {"cut short in its sections", [](PsdRecipe& r) { r.imageResources.assign(50, 3); Truncate(r, 60); },
         kStatusCannotRead},
        {"planes cut one byte short", [](PsdRecipe& r) { Truncate(r, ImageDataOffsetOf(r) + 3 * PlaneBytesOf(r) - 1); },
         kStatusCannotRead},
        {"image data one byte short", [](PsdRecipe& r) { r.imageData.assign(3 * PlaneBytesOf(r) - 1, 9); },
         kStatusCannotRead},
        {"cut after two planes", [](PsdRecipe& r) { Truncate(r, ImageDataOffsetOf(r) + 2 * PlaneBytesOf(r)); },
         kStatusCannotRead},
        {"cut in the middle of the last plane",
         [](PsdRecipe& r) { Truncate(r, ImageDataOffsetOf(r) + 2 * PlaneBytesOf(r) + PlaneBytesOf(r) / 2); },
         kStatusCannotRead},
        // Section lengths that do not fit.
        {"resources length past the end", [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = 1 << 30; },
         kStatusCannotRead},
        {"resources length 1000, the planes then short",
         [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = 1000; }, kStatusCannotRead},
        {"resources length -1", [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = -1; },
         kStatusCannotRead},
        {"resources length -8", [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = -8; },
         kStatusCannotRead},
        {"layer length near 2^31", [](PsdRecipe& r) { r.overrideLayerLength = true; r.layerLength = 0x7FFFFFFF; },
         kStatusCannotRead},
        {"layer length -6", [](PsdRecipe& r) { r.overrideLayerLength = true; r.layerLength = -6; }, kStatusCannotRead},
        {"layer length INT32_MIN", [](PsdRecipe& r) { r.overrideLayerLength = true; r.layerLength = INT32_MIN; },
         kStatusCannotRead},
        // Sizes far beyond the data.
        {"height x width wraps to a small number in 32 bits",
         [](PsdRecipe& r) { r.height = 65536; r.width = 65537; r.imageData.assign(3 * 65536, 0); }, kStatusCannotRead},
        {"height and width 2^31 - 1", [](PsdRecipe& r) { r.height = 0x7FFFFFFF; r.width = 0x7FFFFFFF; r.imageData = {1, 2, 3}; },
         kStatusCannotRead},
        {"height 2^31 - 1 without image data", [](PsdRecipe& r) { r.height = 2147483647; r.fillImageData = false; },
         kStatusCannotRead},
        {"a million by a million", [](PsdRecipe& r) { r.height = 1 << 20; r.width = 1 << 20; }, kStatusCannotRead},
        {"65536 x 65536 without image data",
         [](PsdRecipe& r) { r.height = 65536; r.width = 65536; r.fillImageData = false; }, kStatusCannotRead},
    };
    return documents;
}

PsdRecipe RecipeOf(const BadDocument& bad)
{
    // Every call starts from a fresh good recipe, so edits never add up from one row to the next.
    PsdRecipe recipe = GoodRecipe();
    bad.edit(recipe);
    return recipe;
}

// Runs every bad document through every place of the command, each in its own scratch folder. The
// ASSERT macros return from a void function only, and one that fails here ends the whole run, not
// just the current document.
void ExpectBadDocumentsRefused(const char* command)
{
    // As a std::string the name is compared by its characters; two const char pointers would
    // compare addresses.
    const std::string wanted = command;
    bool ran = false;
    const Bytes other = BuildPsd(GoodRecipe());
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const Place& place : kPlaces) {
        if (wanted != place.command) continue;
        ran = true;
        for (const BadDocument& bad : BadDocuments()) {
            SCOPED_TRACE(std::string(place.command) + " " + place.name + ": " + bad.name);
            ScratchFolder folder;
            ASSERT_TRUE(WriteFile(folder / "bad.psd", BuildPsd(RecipeOf(bad))));
            // "missing.psd" matches neither branch below, so no file is written and only its path
            // reaches the command.
            const std::string partner = place.partner != nullptr ? place.partner : "";
            if (partner == "other.psd") {
                ASSERT_TRUE(WriteFile(folder / partner, other));
            } else if (partner == "gray.psd") {
                ASSERT_TRUE(WriteFile(folder / partner, earlier));
            }
            const FolderSnapshot before = TakeSnapshot(folder.Path());

            const std::string badPath = folder / "bad.psd";
            float status = 0.0f;
            // Three ways to call: the bad document alone, as the text with the partner as the
            // second path, or the other way round with the partner as the text.
            if (place.partner == nullptr) {
                status = Call(place.command, badPath.c_str(), place.value);
            } else if (place.badIsText) {
                status = CallWithPath(place.command, badPath.c_str(), place.value, folder / place.partner);
            } else {
                status = CallWithPath(place.command, (folder / place.partner).c_str(), place.value, badPath);
            }
            EXPECT_STATUS(status, bad.status);
            EXPECT_EQ(TakeSnapshot(folder.Path()), before);
        }
    }
    // A misspelt command matches no place and would otherwise pass without a single check.
    EXPECT_TRUE(ran) << command << " reads no document";
}

// For the side of a PairCase that stays good.
void KeepDocument(PsdRecipe&) {}
// Does nothing when called; ExpectPairRefused recognises it by its address and leaves the file
// out. Another empty function in its place would write the document.
void NoDocument(PsdRecipe&) {}

// The recipes are copied because the edits change them and the caller may use the same ones for
// the next pair. Both paths are passed even when a file was left out, so the command meets a path
// with nothing behind it.
void ExpectPairRefused(const char* command, double value, const PsdRecipe& first, const PsdRecipe& second,
                       const PairCase& pair)
{
    ScratchFolder folder;
    PsdRecipe firstRecipe = first;
    PsdRecipe secondRecipe = second;
    pair.editFirst(firstRecipe);
    pair.editSecond(secondRecipe);
    if (pair.editFirst != NoDocument) {
        ASSERT_TRUE(WriteFile(folder / "first.psd", BuildPsd(firstRecipe)));
    }
    if (pair.editSecond != NoDocument) {
        ASSERT_TRUE(WriteFile(folder / "second.psd", BuildPsd(secondRecipe)));
    }
    const FolderSnapshot before = TakeSnapshot(folder.Path());

    EXPECT_STATUS(CallWithPath(command, (folder / "first.psd").c_str(), value, folder / "second.psd"), pair.status);

    EXPECT_EQ(TakeSnapshot(folder.Path()), before);
}

// Returns false when the file could not be made immutable, in which case nothing was tested and
// the caller has to decide what that means. True says only that the check ran; a wrong status or a
// changed folder is recorded as a test failure. EXPECT is used because ASSERT cannot return from a
// bool function.
bool ExpectReadOnlyResultRefused(const char* command, double value, const Bytes& first, const Bytes& second)
{
    ScratchFolder folder;
    EXPECT_TRUE(WriteFile(folder / "first.psd", first));
    EXPECT_TRUE(WriteFile(folder / "second.psd", second));
    const FolderSnapshot before = TakeSnapshot(folder.Path());
    float status = 0.0f;
    {
        // The inner block ends the lock's life before the second snapshot and before the scratch
        // folder goes, so status is declared outside it.
        ImmutableFile locked(folder / "first.psd");
        if (!locked.Applied()) return false;
        status = CallWithPath(command, (folder / "first.psd").c_str(), value, folder / "second.psd");
    }
    EXPECT_STATUS(status, kStatusCannotWrite);
    EXPECT_EQ(TakeSnapshot(folder.Path()), before);
    return true;
}

}  // namespace varnel::test

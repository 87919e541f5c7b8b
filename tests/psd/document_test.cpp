// The layout's parse, over a file and over the same bytes in memory, and the
// big-endian fields, checked directly.
#include <gtest/gtest.h>

#include "module.h"
#include "status.h"
#include "psd/document.h"

namespace varnel {
namespace {

using test::Bytes;
using test::PsdRecipe;

struct HeaderCase {
    const char* name;
    std::function<void(PsdRecipe&)> edit;
    float status;
    int64_t offset;
};

const HeaderCase kHeaderCases[] = {
    {"empty sections", [](PsdRecipe&) {}, kStatusOk, 40},
    {"resources and layers", [](PsdRecipe& r) { r.imageResources.assign(100, 7); r.layerAndMask.assign(20, 9); }, kStatusOk, 160},
    {"zero height", [](PsdRecipe& r) { r.height = 0; }, kStatusOk, 40},
    {"version 2", [](PsdRecipe& r) { r.version = 2; }, kStatusBadVersion, 0},
    {"colour mode data", [](PsdRecipe& r) { r.colourModeData.assign(768, 0); }, kStatusUnsupported, 0},
    {"compressed", [](PsdRecipe& r) { r.compression = 1; }, kStatusCompressed, 38},
    {"compression word is signed", [](PsdRecipe& r) { r.compression = -1; }, kStatusCompressed, 38},
    {"cut before the compression word", [](PsdRecipe& r) { r.truncateTo = 39; }, kStatusCannotRead, 0},
    {"cut inside the resources", [](PsdRecipe& r) { r.imageResources.assign(50, 1); r.truncateTo = 60; }, kStatusCannotRead, 0},
};

// ReadLayout of the file and of the same bytes in memory: one parse, one answer.
float ReadBoth(const std::string& path, const Bytes& bytes, DocumentLayout& layout)
{
    InputFile input(path.c_str());
    const float status = ReadLayout(input, layout);
    DocumentLayout inMemory;
    EXPECT_EQ(ReadLayout(bytes.data(), static_cast<int64_t>(bytes.size()), inMemory), status);
    EXPECT_EQ(inMemory.imageData, layout.imageData);
    EXPECT_EQ(inMemory.parse.stop, layout.parse.stop);
    EXPECT_EQ(inMemory.parse.position, layout.parse.position);
    EXPECT_EQ(inMemory.fileLength, layout.fileLength);
    return status;
}

TEST(ReadLayout, Cases)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = test::BuildPsd(c.edit);
        ASSERT_TRUE(test::WriteFile(path, bytes));
        DocumentLayout layout;
        EXPECT_STATUS(ReadBoth(path, bytes, layout), c.status);
        EXPECT_EQ(layout.imageData, c.offset);
    }
}

TEST(ReadLayout, NegativeSizesReadAsSignedAndMeanNoPixels)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const Bytes bytes = test::BuildPsd([](PsdRecipe& r) { r.height = -2; r.width = 3; });
    ASSERT_TRUE(test::WriteFile(path, bytes));
    DocumentLayout layout;
    ASSERT_EQ(ReadBoth(path, bytes, layout), kStatusOk);
    EXPECT_EQ(layout.header.height, -2);
    EXPECT_EQ(layout.planeBytes, 0);
    EXPECT_EQ(CheckRgbPlanes(layout), kStatusOk);
}

TEST(ReadLayout, NoBytesAreNoDocument)
{
    DocumentLayout layout;
    EXPECT_EQ(ReadLayout(nullptr, 0, layout), kStatusCannotRead);
    EXPECT_EQ(ReadLayout(nullptr, 40, layout), kStatusCannotRead);
    const uint8_t byte = 0;
    EXPECT_EQ(ReadLayout(&byte, -1, layout), kStatusCannotRead);
}

TEST(BigEndianFields, ReadSignedAndWriteAllBits)
{
    const uint8_t minusTwo[2] = {0xFF, 0xFE};
    const uint8_t threeHundred[4] = {0x00, 0x00, 0x01, 0x2C};
    EXPECT_EQ(GetBE16(minusTwo), -2);
    EXPECT_EQ(GetBE32(threeHundred), 300);
    uint8_t field[4];
    PutBE32(field, 300);
    EXPECT_EQ((Bytes{field, field + 4}), (Bytes{0, 0, 1, 0x2C}));
    PutBE16(field, 1);
    EXPECT_EQ((Bytes{field, field + 2}), (Bytes{0, 1}));
    // PutBE32 writes all 32 bits, GetBE32 reads them back signed.
    PutBE32(field, 0x80FF0102u);
    EXPECT_EQ((Bytes{field, field + 4}), (Bytes{0x80, 0xFF, 0x01, 0x02}));
    EXPECT_EQ(GetBE32(field), static_cast<int32_t>(0x80FF0102u));
}

TEST(HasPlanes, PlanesFitFromTheImageDataOn)
{
    DocumentLayout layout;
    layout.imageData = 10;
    layout.fileLength = 40;
    EXPECT_FALSE(HasPlanes(layout, 11, 3));
    EXPECT_TRUE(HasPlanes(layout, 10, 3));
    EXPECT_TRUE(HasPlanes(layout, 0, 3));
    EXPECT_FALSE(HasPlanes(layout, int64_t{1} << 62, 3));
    layout.imageData = 41;
    EXPECT_FALSE(HasPlanes(layout, 0, 3));
}

// Where the parse stops and why, for a file and for the same bytes in memory: the
// record the host tool's info puts into words.
struct StopCase {
    const char* name;
    std::function<void(PsdRecipe&)> edit;
    ParseStop stop;
    int64_t position;
};

const StopCase kStopCases[] = {
    {"accepted", [](PsdRecipe& r) { r.imageResources.assign(10, 1); }, ParseStop::Accepted, 50},
    {"three bytes", [](PsdRecipe& r) { r.truncateTo = 3; }, ParseStop::ShorterThanSignature, 0},
    {"not PSD", [](PsdRecipe& r) { r.signature = "8BPX"; }, ParseStop::NotPsd, 0},
    {"ends at 5", [](PsdRecipe& r) { r.truncateTo = 5; }, ParseStop::EndsInHeader, 4},
    {"ends at 29", [](PsdRecipe& r) { r.truncateTo = 29; }, ParseStop::EndsInHeader, 12},
    {"version 2", [](PsdRecipe& r) { r.version = 2; }, ParseStop::BadVersion, 4},
    {"colour mode data", [](PsdRecipe& r) { r.colourModeData.assign(4, 0); }, ParseStop::ColourModeData, 26},
    {"ends at 33", [](PsdRecipe& r) { r.truncateTo = 33; }, ParseStop::EndsBeforeResourcesLength, 30},
    {"resources past the end", [](PsdRecipe& r) { r.overrideResourcesLength = true; r.resourcesLength = -1; },
     ParseStop::ResourcesPastEnd, 34},
    {"ends before the layer length", [](PsdRecipe& r) { r.imageResources.assign(10, 1); r.truncateTo = 46; },
     ParseStop::EndsBeforeLayerLength, 44},
    {"layers past the end", [](PsdRecipe& r) { r.overrideLayerLength = true; r.layerLength = 1 << 30; },
     ParseStop::LayersPastEnd, 38},
    {"ends before the compression word", [](PsdRecipe& r) { r.layerAndMask.assign(6, 1); r.truncateTo = 45; },
     ParseStop::EndsBeforeCompression, 44},
    {"compressed", [](PsdRecipe& r) { r.compression = 1; }, ParseStop::Compressed, 38},
};

TEST(ReadLayout, RecordsWhereTheParseStopped)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = test::BuildPsd(c.edit);
        ASSERT_TRUE(test::WriteFile(path, bytes));
        DocumentLayout layout;
        const float status = ReadBoth(path, bytes, layout);
        EXPECT_EQ(layout.parse.stop, c.stop);
        EXPECT_EQ(layout.parse.position, c.position);
        EXPECT_EQ(layout.parse.status, status);
    }
    InputFile missing((folder / "missing.psd").c_str());
    DocumentLayout layout;
    EXPECT_EQ(ReadLayout(missing, layout), kStatusCannotRead);
}

}  // namespace
}  // namespace varnel

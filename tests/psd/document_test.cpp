// The document buffer's parse and accessors, checked directly.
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

TEST(ParsePsdHeader, Cases)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::WriteFile(path, test::BuildPsd(c.edit)));
        ASSERT_TRUE(LoadDocument(path.c_str()));
        EXPECT_STATUS(ParsePsdHeader(), c.status);
        EXPECT_EQ(ImageDataOffset(), c.offset);
    }
}

TEST(ParsePsdHeader, NegativeSizesReadAsSignedAndMeanNoPixels)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(test::WriteFile(path, test::BuildPsd([](PsdRecipe& r) { r.height = -2; r.width = 3; })));
    ASSERT_TRUE(LoadDocument(path.c_str()));
    ASSERT_EQ(ParsePsdHeader(), kStatusOk);
    EXPECT_EQ(DocumentHeader().height, -2);
    EXPECT_EQ(PlaneBytes(), 0);
    EXPECT_EQ(CheckRgbPlanes(), kStatusOk);
}

TEST(LoadDocument, HoldsTheFileExactlyAndStoresItBack)
{
    test::ScratchFolder folder;
    Bytes bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 3));
    bytes[10] = 0x1A;
    bytes[11] = '\r';
    bytes[12] = '\n';
    ASSERT_TRUE(test::WriteFile(folder / "in.bin", bytes));
    ASSERT_TRUE(LoadDocument((folder / "in.bin").c_str()));
    EXPECT_EQ(DocumentLength(), 1000);
    ASSERT_TRUE(StoreDocument((folder / "out.bin").c_str()));
    EXPECT_EQ(test::ReadFile(folder / "out.bin"), bytes);

    // A missing file leaves the buffer as it was.
    EXPECT_FALSE(LoadDocument((folder / "missing.bin").c_str()));
    EXPECT_EQ(DocumentLength(), 1000);
    EXPECT_FALSE(LoadDocument(nullptr));
    EXPECT_FALSE(LoadDocument(folder.Path().c_str()));
    ClearDocument();
    EXPECT_EQ(DocumentLength(), 0);
}

TEST(Accessors, BigEndianFieldsAndTheFence)
{
    test::ScratchFolder folder;
    Bytes bytes(40, 0);
    bytes[0] = 0xFF;
    bytes[1] = 0xFE;
    bytes[4] = 0x00;
    bytes[5] = 0x00;
    bytes[6] = 0x01;
    bytes[7] = 0x2C;
    ASSERT_TRUE(test::WriteFile(folder / "doc.bin", bytes));
    ASSERT_TRUE(LoadDocument((folder / "doc.bin").c_str()));
    EXPECT_EQ(ReadBE16(0), -2);
    EXPECT_EQ(ReadBE32(4), 300);
    WriteBE32(14, 300);
    WriteBE16(24, 1);
    const uint8_t* data = DocumentData();
    EXPECT_EQ((Bytes{data[14], data[15], data[16], data[17]}), (Bytes{0, 0, 1, 0x2C}));
    EXPECT_EQ((Bytes{data[24], data[25]}), (Bytes{0, 1}));
    // Outside the buffer: reads give 0, writes do nothing.
    EXPECT_EQ(ReadBE32(37), 0);
    EXPECT_EQ(ReadBE16(-1), 0);
    WriteBE32(38, 0xFFFF);
    WriteBE16(40, 1);
    EXPECT_EQ(DocumentLength(), 40);
    EXPECT_FALSE(DocumentHas(-1, 1));
    EXPECT_FALSE(DocumentHas(0, 41));
    EXPECT_TRUE(DocumentHas(40, 0));
    EXPECT_FALSE(DocumentHasPlanes(10, 11, 3));
    EXPECT_TRUE(DocumentHasPlanes(10, 10, 3));
    EXPECT_FALSE(DocumentHasPlanes(0, int64_t{1} << 62, 3));
    ClearDocument();

    // The block fields: PutBE32 writes all 32 bits, GetBE32 reads them back signed.
    uint8_t field[4];
    PutBE32(field, 0x80FF0102u);
    EXPECT_EQ((Bytes{field, field + 4}), (Bytes{0x80, 0xFF, 0x01, 0x02}));
    EXPECT_EQ(GetBE32(field), static_cast<int32_t>(0x80FF0102u));
}

// Where the parse stops and why, for a file and for the same bytes in the buffer:
// the record the host tool's info puts into words.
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
        ASSERT_TRUE(test::WriteFile(path, test::BuildPsd(c.edit)));
        InputFile input(path.c_str());
        DocumentLayout layout;
        const float status = ReadLayout(input, layout);
        EXPECT_EQ(layout.parse.stop, c.stop);
        EXPECT_EQ(layout.parse.position, c.position);
        EXPECT_EQ(layout.parse.status, status);
        ASSERT_TRUE(LoadDocument(path.c_str()));
        EXPECT_EQ(ParsePsdHeader(), status);
        EXPECT_EQ(DocumentParseRecord().stop, c.stop);
        EXPECT_EQ(DocumentParseRecord().position, c.position);
    }
    InputFile missing((folder / "missing.psd").c_str());
    DocumentLayout layout;
    EXPECT_EQ(ReadLayout(missing, layout), kStatusCannotRead);
}

}  // namespace
}  // namespace varnel

// The PSD commands on documents as large as the format allows: 30,000 x 30,000
// pixels with three planes (2.7 GB) and with five (4.5 GB, the last plane past
// 4 GiB), and a 5 GB file that fails its header. The documents are sparse files:
// black but for a few painted rows at known places, so writing one costs almost
// nothing, while every command still reads and writes the whole document. Each
// command gets a fresh copy and its output is checked row by row at the painted
// rows and a few others, and by its length.
//
// Every command's output is gigabytes, so the whole set runs once, where it
// matters most: the DLL under Wine, a 32-bit process that cannot hold such a
// document. The native build runs the three-plane document and the refusals, a
// sanitized build the refusals only. VARNEL_LARGE_TESTS=all runs everything in
// any build, =none nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#ifdef _WIN32
int SeekTo(std::FILE* file, int64_t position) { return _fseeki64(file, position, SEEK_SET); }
#else
int SeekTo(std::FILE* file, int64_t position) { return fseeko(file, static_cast<off_t>(position), SEEK_SET); }
#endif

enum class Extent { kNone, kRefusals, kThreePlanes, kAll };

Extent ExtentHere()
{
    const char* chosen = std::getenv("VARNEL_LARGE_TESTS");
    if (chosen != nullptr && std::string(chosen) == "all") return Extent::kAll;
    if (chosen != nullptr && std::string(chosen) == "none") return Extent::kNone;
    if (RunningUnderWine()) return Extent::kAll;
    return kSanitized ? Extent::kRefusals : Extent::kThreePlanes;
}

// Free space the largest case needs: its inputs are sparse, but its output and the
// output writer's temporary file are whole.
bool RoomFor(const std::string& folder, uint64_t bytes)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    return !error && space.available > bytes + (uint64_t{1} << 30);
}

uint64_t LengthOf(const std::string& path)
{
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(length);
}

Bytes ReadAt(const std::string& path, int64_t position, size_t length)
{
    Bytes bytes(length);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    const bool read = SeekTo(file, position) == 0 && std::fread(bytes.data(), 1, length, file) == length;
    std::fclose(file);
    return read ? bytes : Bytes{};
}

constexpr int32_t kSide = 30000;
constexpr Rgb kInColour = {10, 20, 30};
constexpr double kInColourPacked = 10 * 65536 + 20 * 256 + 30;

// A big document: its layout and the rows that hold pixels. A seed tells the
// pictures of two documents apart.
struct BigDocument {
    int16_t channels;
    int32_t width;
    int32_t height;
    size_t resources;  // lengths of the sections before the image data
    size_t layers;
    int seed;
    std::vector<int32_t> paintedRows;

    int64_t ImageData() const { return 40 + static_cast<int64_t>(resources) + static_cast<int64_t>(layers); }
    int64_t Plane() const { return int64_t{width} * height; }
    int64_t Length() const { return ImageData() + channels * Plane(); }
    bool Painted(int32_t y) const
    {
        return std::find(paintedRows.begin(), paintedRows.end(), y) != paintedRows.end();
    }
    // Sample of plane k at (x, y): a pattern in the painted rows, with the swap's
    // in-colour every 16th pixel and black (the merge's key) 8 pixels further on.
    uint8_t Sample(int plane, int32_t x, int32_t y) const
    {
        if (!Painted(y)) return 0;
        if (plane < 3 && x % 16 == 0) return plane == 0 ? kInColour.red : plane == 1 ? kInColour.green : kInColour.blue;
        if (plane < 3 && x % 16 == 8) return 0;
        return static_cast<uint8_t>(x * 31 + y * 7 + plane * 85 + seed * 50 + 1);
    }
    Rgb Pixel(int32_t x, int32_t y) const { return {Sample(0, x, y), Sample(1, x, y), Sample(2, x, y)}; }
};

void PutBig16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}
void PutBig32(Bytes& bytes, size_t at, uint32_t value)
{
    PutBig16(bytes, at, value >> 16);
    PutBig16(bytes, at + 2, value & 0xFFFF);
}

Bytes HeaderOf(const BigDocument& document)
{
    Bytes header(static_cast<size_t>(document.ImageData()), 0);
    header[0] = '8';
    header[1] = 'B';
    header[2] = 'P';
    header[3] = 'S';
    PutBig16(header, 4, 1);
    PutBig16(header, 12, static_cast<uint32_t>(document.channels));
    PutBig32(header, 14, static_cast<uint32_t>(document.height));
    PutBig32(header, 18, static_cast<uint32_t>(document.width));
    PutBig16(header, 22, 8);
    PutBig16(header, 24, 3);
    PutBig32(header, 30, static_cast<uint32_t>(document.resources));
    for (size_t i = 0; i < document.resources; ++i) header[34 + i] = static_cast<uint8_t>(0xA0 + i);
    PutBig32(header, 34 + document.resources, static_cast<uint32_t>(document.layers));
    for (size_t i = 0; i < document.layers; ++i) header[38 + document.resources + i] = static_cast<uint8_t>(0x40 + i);
    return header;  // compression 0 in the last two bytes
}

// Writes only the header and the painted rows; the rest of the file is a hole.
void WriteSparse(const std::string& path, const BigDocument& document)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    const Bytes header = HeaderOf(document);
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    Bytes row(static_cast<size_t>(document.width));
    for (int plane = 0; plane < document.channels && written; ++plane) {
        for (int32_t y : document.paintedRows) {
            for (int32_t x = 0; x < document.width; ++x) row[static_cast<size_t>(x)] = document.Sample(plane, x, y);
            written = written && SeekTo(file, document.ImageData() + plane * document.Plane() +
                                                  int64_t{y} * document.width) == 0 &&
                      std::fwrite(row.data(), 1, row.size(), file) == row.size();
        }
    }
    // The last byte makes the file its whole length.
    const uint8_t last = document.Sample(document.channels - 1, document.width - 1, document.height - 1);
    written = written && SeekTo(file, document.Length() - 1) == 0 && std::fwrite(&last, 1, 1, file) == 1;
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_TRUE(written) << path;
    ASSERT_EQ(LengthOf(path), static_cast<uint64_t>(document.Length()));
}

// Row y of plane k of a written document, as the file holds it.
Bytes RowOf(const std::string& path, int64_t imageData, int32_t width, int32_t height, int plane, int32_t y)
{
    return ReadAt(path, imageData + plane * (int64_t{width} * height) + int64_t{y} * width, static_cast<size_t>(width));
}

// Compares every sample of the given rows of a written document, planes
// firstPlane to planes - 1, with expected(plane, x, y); stops at the first few
// differences.
template <typename Expected>
void ExpectRows(const std::string& path, int64_t imageData, int32_t width, int32_t height, int planes,
                const std::vector<int32_t>& rows, Expected expected, int firstPlane = 0)
{
    int misses = 0;
    for (int plane = firstPlane; plane < planes; ++plane) {
        for (int32_t y : rows) {
            const Bytes row = RowOf(path, imageData, width, height, plane, y);
            ASSERT_EQ(row.size(), static_cast<size_t>(width)) << "plane " << plane << " row " << y;
            for (int32_t x = 0; x < width && misses < 5; ++x) {
                const uint8_t want = expected(plane, x, y);
                if (row[static_cast<size_t>(x)] != want) {
                    ADD_FAILURE() << "plane " << plane << " at (" << x << ", " << y << "): "
                                  << int{row[static_cast<size_t>(x)]} << ", expected " << int{want};
                    ++misses;
                }
            }
        }
    }
}

uint8_t Component(const Rgb& colour, int plane)
{
    return plane == 0 ? colour.red : plane == 1 ? colour.green : colour.blue;
}

constexpr int32_t kThumbnail = 256;

// The thumbnail of a kSide square at kThumbnail: step 30000 / 256 = 117, and the
// 48 pixels over 256 × 117 give a period of 256 / 48 = 5, so every sixth advance
// is 118 along both axes, no lead. Thumbnail row r takes source row 117 r + r / 6;
// the column advances count on across row ends. Cells worked out by hand: (row,
// column) of the thumbnail, then the source row and column they take.
struct Cell {
    int32_t row;
    int32_t column;
    int32_t sourceRow;
    int32_t sourceColumn;
};
constexpr Cell kThumbnailCells[] = {
    {0, 0, 0, 0},           {0, 1, 0, 117},          {0, 5, 0, 585},         {0, 6, 0, 703},
    {0, 255, 0, 29877},     {1, 0, 117, 0},          {1, 1, 117, 117},       {1, 2, 117, 235},
    {100, 0, 11716, 0},     {100, 100, 11716, 11717}, {255, 0, 29877, 0},    {255, 255, 29877, 29877},
};
// The thumbnail rows whose source rows the documents paint (all others are black).
constexpr int32_t kPaintedThumbnailRows[] = {0, 1, 100, 255};

// Rows the thumbnail samples (of thumbnail rows 0, 1, 100 and 255), which the
// documents paint.
std::vector<int32_t> SampledRows() { return {0, 117, 11716, 29877}; }

// The three-plane document and the five-plane one (with sections before its image
// data), each as the document a command changes and as its partner (the base of
// merge and heal). The painted rows cover heal's strips (donor rows 40 to 59 go to
// the base's first and last ten rows), a row across 2^31 in the blue plane of the
// five-plane document and rows past 4 GiB in its last plane.
BigDocument DocumentOf(int16_t channels, int seed)
{
    BigDocument document{channels, kSide, kSide, channels > 3 ? size_t{24} : 0, channels > 3 ? size_t{36} : 0, seed,
                         {0, 5, 45, 55, 7000, 12345, 23500, 29995, 29999}};
    for (int32_t y : SampledRows()) {
        if (!document.Painted(y)) document.paintedRows.push_back(y);
    }
    return document;
}

// Rows compared in every output: the painted ones and a few black ones.
std::vector<int32_t> CheckedRows(const BigDocument& document)
{
    std::vector<int32_t> rows = document.paintedRows;
    for (int32_t y : {1, 9, 50, 20000, 29990}) rows.push_back(y);
    return rows;
}

class LargeDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        extent_ = ExtentHere();
        if (extent_ == Extent::kNone) GTEST_SKIP() << "VARNEL_LARGE_TESTS=none";
    }
    // Skips unless this build runs documents of this many planes and there is room.
    bool Runs(int16_t channels)
    {
        if (extent_ == Extent::kAll || (extent_ == Extent::kThreePlanes && channels == 3)) {
            if (RoomFor(folder_.Path(), 2 * static_cast<uint64_t>(DocumentOf(channels, 0).Length()))) return true;
            ADD_FAILURE() << "not enough free disk space for a " << channels << "-plane " << kSide << " x " << kSide
                          << " document and its output";
        }
        return false;
    }
    void RunEveryCommand(int16_t channels);

    Extent extent_ = Extent::kAll;
    ScratchFolder folder_;
};

void LargeDocuments::RunEveryCommand(int16_t channels)
{
    const BigDocument document = DocumentOf(channels, 1);
    const BigDocument partner = DocumentOf(channels, 2);
    const std::string path = folder_ / "document.psd";
    const std::string partnerPath = folder_ / "partner.psd";
    const std::string grayPath = folder_ / "gray.psd";
    const std::vector<int32_t> rows = CheckedRows(document);
    const int64_t length = document.Length();
    // The header, the sections and the planes after the three, as the source has them.
    const auto unchangedBeyondThree = [&](const std::string& written, const BigDocument& source) {
        EXPECT_EQ(ReadAt(written, 0, static_cast<size_t>(source.ImageData())), HeaderOf(source));
        ExpectRows(
            written, source.ImageData(), kSide, kSide, channels, rows,
            [&](int plane, int32_t x, int32_t y) { return source.Sample(plane, x, y); }, 3);
    };

    {
        SCOPED_TRACE("SwapColorsPSD");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_EQ(Call("SetInColor", nullptr, kInColourPacked), kStatusOk);
        ASSERT_STATUS(Call("SwapColorsPSD", path.c_str(), 200 * 65536 + 100 * 256 + 50), kStatusOk);
        EXPECT_EQ(LengthOf(path), static_cast<uint64_t>(length));
        ExpectRows(path, document.ImageData(), kSide, kSide, 3, rows, [&](int plane, int32_t x, int32_t y) {
            const Rgb pixel = document.Pixel(x, y);
            return pixel == kInColour ? Component(Rgb{200, 100, 50}, plane) : Component(pixel, plane);
        });
        unchangedBeyondThree(path, document);
    }
    {
        SCOPED_TRACE("MakeStencilPSD");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_STATUS(Call("MakeStencilPSD", path.c_str(), 1 * 65536 + 2 * 256 + 3), kStatusOk);
        EXPECT_EQ(LengthOf(path), static_cast<uint64_t>(length));
        ExpectRows(path, document.ImageData(), kSide, kSide, 3, rows, [&](int plane, int32_t x, int32_t y) {
            const Rgb pixel = document.Pixel(x, y);
            return pixel == kInColour ? Component(pixel, plane) : Component(Rgb{1, 2, 3}, plane);
        });
        unchangedBeyondThree(path, document);
    }
    Call("SetInColor", nullptr, 0.0);
    {
        SCOPED_TRACE("MergePSDfiles");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_NO_FATAL_FAILURE(WriteSparse(partnerPath, partner));
        ASSERT_STATUS(CallWithPath("MergePSDfiles", path.c_str(), 0.0, partnerPath), kStatusOk);
        EXPECT_EQ(LengthOf(path), static_cast<uint64_t>(partner.Length()));
        ExpectRows(path, partner.ImageData(), kSide, kSide, 3, rows, [&](int plane, int32_t x, int32_t y) {
            const Rgb over = document.Pixel(x, y);
            return over == Rgb{0, 0, 0} ? partner.Sample(plane, x, y) : Component(over, plane);
        });
        unchangedBeyondThree(path, partner);
    }
    {
        // Rows mode for three planes, columns mode for five.
        const bool columns = channels > 3;
        SCOPED_TRACE(columns ? "HealPSDfiles, columns" : "HealPSDfiles, rows");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_STATUS(CallWithPath("HealPSDfiles", path.c_str(), columns ? 1.0 : 0.0, partnerPath), kStatusOk);
        EXPECT_EQ(LengthOf(path), static_cast<uint64_t>(partner.Length()));
        ExpectRows(path, partner.ImageData(), kSide, kSide, 3, rows, [&](int plane, int32_t x, int32_t y) {
            if (!columns) {
                if (y < 10) return document.Sample(plane, x, y + 50);
                if (y >= kSide - 10) return document.Sample(plane, x, y + 50 - kSide);
            } else if (y >= 2 && y <= kSide - 2) {
                if (x < 2) return document.Sample(plane, x + 50, y);
                if (x >= kSide - 2) return document.Sample(plane, x + 50 - kSide, y);
            }
            return partner.Sample(plane, x, y);
        });
        unchangedBeyondThree(path, partner);
    }
    EXPECT_TRUE(FileExists(partnerPath));
    std::remove(partnerPath.c_str());
    {
        SCOPED_TRACE("RGBtoGrayscale");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_STATUS(CallWithPath("RGBtoGrayscale", path.c_str(), 0.0, grayPath), kStatusOk);
        EXPECT_EQ(LengthOf(grayPath), static_cast<uint64_t>(document.ImageData() + document.Plane()));
        const Bytes header = ReadAt(grayPath, 0, 26);
        ASSERT_EQ(header.size(), size_t{26});
        EXPECT_EQ(header[13], 1);  // channels
        EXPECT_EQ(header[25], 1);  // colour mode: grayscale
        ExpectRows(grayPath, document.ImageData(), kSide, kSide, 1, rows, [&](int, int32_t x, int32_t y) {
            const int32_t sum = document.Sample(0, x, y) + document.Sample(1, x, y) + document.Sample(2, x, y);
            return static_cast<uint8_t>(std::min((333 * sum + 500) / 1000, 255));
        });
        std::remove(grayPath.c_str());
    }
    {
        SCOPED_TRACE("CreateThumbnail");
        ASSERT_NO_FATAL_FAILURE(WriteSparse(path, document));
        ASSERT_STATUS(Call("CreateThumbnail", path.c_str(), kThumbnail), kStatusOk);
        const int64_t planeBytes = int64_t{kThumbnail} * kThumbnail;
        EXPECT_EQ(LengthOf(path), static_cast<uint64_t>(document.ImageData() + 3 * planeBytes));
        const Bytes thumbnail = ReadAt(path, document.ImageData(), static_cast<size_t>(3 * planeBytes));
        ASSERT_EQ(thumbnail.size(), static_cast<size_t>(3 * planeBytes));
        for (const Cell& cell : kThumbnailCells) {
            SCOPED_TRACE("thumbnail (" + std::to_string(cell.row) + ", " + std::to_string(cell.column) + ")");
            const size_t pixel = static_cast<size_t>(cell.row) * kThumbnail + static_cast<size_t>(cell.column);
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_EQ(thumbnail[static_cast<size_t>(plane * planeBytes) + pixel],
                          document.Sample(plane, cell.sourceColumn, cell.sourceRow));
        }
        // Every other thumbnail row samples an unpainted source row, so it is black;
        // the painted ones are not.
        int misses = 0;
        for (int32_t row = 0; row < kThumbnail && misses < 5; ++row) {
            const bool painted = std::find(std::begin(kPaintedThumbnailRows), std::end(kPaintedThumbnailRows), row) !=
                                 std::end(kPaintedThumbnailRows);
            int lit = 0;
            for (int plane = 0; plane < 3; ++plane)
                for (int32_t column = 0; column < kThumbnail; ++column)
                    lit += thumbnail[static_cast<size_t>(plane * planeBytes + int64_t{row} * kThumbnail + column)] != 0;
            if (painted ? lit == 0 : lit != 0) {
                ADD_FAILURE() << "thumbnail row " << row << ": " << lit << " samples not black";
                ++misses;
            }
        }
    }
    std::remove(path.c_str());
    EXPECT_EQ(FolderNames(folder_.Path()), std::vector<std::string>{});
}

TEST_F(LargeDocuments, EveryCommandOnThreePlanesOf30000Square)
{
    if (!Runs(3)) GTEST_SKIP() << "not in this build (VARNEL_LARGE_TESTS=all runs it)";
    RunEveryCommand(3);
}

TEST_F(LargeDocuments, EveryCommandOnFivePlanesOf30000SquarePast4GiB)
{
    if (!Runs(5)) GTEST_SKIP() << "not in this build (VARNEL_LARGE_TESTS=all runs it)";
    RunEveryCommand(5);
}

// A 5 GB file of zeros fails its signature: every command refuses it with -1 and
// leaves every file as it was (and, streaming, reads only its first bytes).
TEST_F(LargeDocuments, FiveGigabytesOfZerosAreRefusedByEveryCommand)
{
    const std::string zeros = folder_ / "zeros.psd";
    const std::string small = folder_ / "small.psd";
    const std::string gray = folder_ / "gray.psd";
    constexpr int64_t kZeros = 5'000'000'000;
    {
        std::FILE* file = std::fopen(zeros.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const uint8_t zero = 0;
        ASSERT_TRUE(SeekTo(file, kZeros - 1) == 0 && std::fwrite(&zero, 1, 1, file) == 1);
        ASSERT_EQ(std::fclose(file), 0);
    }
    const Bytes valid = BuildPsd(RgbRecipe(100, 100, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7};
    }));
    ASSERT_TRUE(WriteFile(small, valid));
    struct Refusal {
        const char* name;
        std::function<float()> call;
    };
    const Refusal refusals[] = {
        {"SwapColorsPSD", [&] { return Call("SwapColorsPSD", zeros.c_str(), 255); }},
        {"MakeStencilPSD", [&] { return Call("MakeStencilPSD", zeros.c_str(), 255); }},
        {"CreateThumbnail", [&] { return Call("CreateThumbnail", zeros.c_str(), 256); }},
        {"RGBtoGrayscale", [&] { return CallWithPath("RGBtoGrayscale", zeros.c_str(), 0, gray); }},
        {"MergePSDfiles, overlay", [&] { return CallWithPath("MergePSDfiles", zeros.c_str(), 0, small); }},
        {"MergePSDfiles, base", [&] { return CallWithPath("MergePSDfiles", small.c_str(), 0, zeros); }},
        {"HealPSDfiles, donor", [&] { return CallWithPath("HealPSDfiles", zeros.c_str(), 0, small); }},
        {"HealPSDfiles, base", [&] { return CallWithPath("HealPSDfiles", small.c_str(), 0, zeros); }},
    };
    const std::vector<std::string> names = FolderNames(folder_.Path());
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_STATUS(refusal.call(), kStatusCannotRead);
        EXPECT_EQ(LengthOf(zeros), static_cast<uint64_t>(kZeros));
        EXPECT_EQ(ReadAt(zeros, 0, 4), Bytes(4, 0));
        EXPECT_EQ(ReadFile(small), valid);
        EXPECT_EQ(FolderNames(folder_.Path()), names);
    }
}

}  // namespace
}  // namespace varnel::test

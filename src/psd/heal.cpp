// Replaces the edge strips of the base document's composite image with pixels
// from the donor document that lie 50 pixels further along the healed axis,
// wrapping at the far edge. Rows mode copies the base whole as it stands and writes
// the strips of the first three planes over it; columns mode, whose strips touch
// every row, moves each plane's rows in large blocks and heals them in memory.
#include "psd/heal.h"

#include <algorithm>

#include "status.h"
#include "io/byte_buffer.h"
#include "io/file.h"
#include "psd/document.h"
#include "psd/pair.h"

namespace varnel {
namespace {

constexpr int32_t kRollDistance = 50;
constexpr int32_t kStripRows = 10;
constexpr int32_t kStripColumns = 2;
// The donor rows (rows mode) and columns (columns mode) that the strips come from.
constexpr int64_t kFirstDonorRow = kRollDistance - kStripRows;
constexpr int64_t kDonorRows = 2 * kStripRows;
constexpr int64_t kFirstDonorColumn = kRollDistance - kStripColumns;
constexpr int64_t kDonorColumns = 2 * kStripColumns;
// Columns mode heals rows 2 to height - 2 of each plane, the band. The four
// samples a row of the band takes come from donor columns 48 to 51 and are kept
// in that order, four a row; the base's columns width - 2, width - 1, 0 and 1
// take them in the same order.
constexpr int64_t kFirstBandRow = 2;
constexpr int64_t kDonorSourceColumns[kDonorColumns] = {kFirstDonorColumn, kFirstDonorColumn + 1,
                                                       kFirstDonorColumn + 2, kFirstDonorColumn + 3};

// For each band row y (2 to lastRow) and each column c of columns whose sample
// y × width + c (counted from the plane's start) lies in [from, to), calls
// visit(its offset from from, its index among the kept samples). A block may
// begin or end anywhere, also between two samples of one row.
template <typename Visit>
void ForEachBandSample(int64_t width, int64_t lastRow, int64_t from, int64_t to,
                       const int64_t (&columns)[kDonorColumns], Visit visit)
{
    const int64_t firstRow = std::max(kFirstBandRow, from / width);
    const int64_t endRow = std::min(lastRow, (to - 1) / width);
    for (int64_t y = firstRow; y <= endRow; ++y) {
        for (int64_t i = 0; i < kDonorColumns; ++i) {
            const int64_t position = y * width + columns[i];
            if (position >= from && position < to) visit(position - from, (y - kFirstBandRow) * kDonorColumns + i);
        }
    }
}

// The donor's samples the strips come from, for one plane at a time or, when the
// output is written in place over the donor's file, for all three read before
// anything is written (the copy of the base would overwrite them). Rows mode: rows
// 40 to 59, whole. Columns mode: columns 48 to 51 of rows 2 to height - 2, four
// bytes a row, picked out of the band read in blocks.
class DonorStrips {
public:
    DonorStrips(InputFile& donor, const DocumentLayout& layout, bool columns)
        : donor_(donor), layout_(layout), columns_(columns)
    {
    }

    // The bytes of one plane's strip sources.
    int64_t SourceBytesPerPlane() const
    {
        const int64_t width = layout_.header.width;
        const int64_t height = layout_.header.height;
        return columns_ ? kDonorColumns * (height - 3) : kDonorRows * width;
    }

    bool ReadAll()
    {
        SizeBuffer(held_, 3 * SourceBytesPerPlane());
        for (int plane = 0; plane < 3; ++plane) {
            if (!ReadPlane(plane, held_.data() + plane * SourceBytesPerPlane())) return false;
        }
        readAll_ = true;
        return true;
    }

    // The strip sources of one plane: from memory when read before, otherwise read
    // now into scratch (SourceBytesPerPlane() long).
    const uint8_t* Plane(int plane, uint8_t* scratch)
    {
        if (readAll_) return held_.data() + plane * SourceBytesPerPlane();
        return ReadPlane(plane, scratch) ? scratch : nullptr;
    }

private:
    bool ReadPlane(int plane, uint8_t* into)
    {
        const int64_t width = layout_.header.width;
        const int64_t start = layout_.Plane(plane);
        if (!columns_)
            return donor_.ReadAt(start + kFirstDonorRow * width, into, SourceBytesPerPlane()) == SourceBytesPerPlane();
        // The band from column 48 of row 2 to column 51 of row height - 2, in
        // blocks; the four samples of each row are picked out in memory.
        const int64_t lastRow = layout_.header.height - 2;
        const int64_t end = lastRow * width + kFirstDonorColumn + kDonorColumns;
        uint8_t* const block = WorkBlock(1);
        for (int64_t from = kFirstBandRow * width + kFirstDonorColumn; from < end; from += kBlockBytes) {
            const int64_t to = std::min(end, from + kBlockBytes);
            if (donor_.ReadAt(start + from, block, to - from) != to - from) return false;
            ForEachBandSample(width, lastRow, from, to, kDonorSourceColumns,
                              [&](int64_t offset, int64_t index) { into[index] = block[offset]; });
        }
        return true;
    }

    InputFile& donor_;
    const DocumentLayout& layout_;
    bool columns_;
    bool readAll_ = false;
    ByteBuffer held_;
};

// Rows mode: donor rows 50 to 59 replace the top ten rows, donor rows 40 to 49
// the bottom ten. sources holds donor rows 40 to 59 of the plane.
bool WriteRowStrips(OutputFile& output, const DocumentLayout& base, int plane, const uint8_t* sources)
{
    const int64_t width = base.header.width;
    const int64_t height = base.header.height;
    const int64_t strip = kStripRows * width;
    return output.WriteAt(base.Plane(plane), sources + strip, strip) &&
           output.WriteAt(base.Plane(plane) + (height - kStripRows) * width, sources, strip);
}

// Columns mode, one plane: the base's band (rows 2 to height - 2) read in blocks,
// the healed samples put in from sources (donor columns 48 to 51 of each band row)
// and the blocks appended to the output, which stands at the band's start.
bool WriteColumnBand(OutputFile& output, InputFile& base, const DocumentLayout& layout, int plane,
                     const uint8_t* sources)
{
    const int64_t width = layout.header.width;
    const int64_t lastRow = layout.header.height - 2;
    // Donor columns 48, 49 go to the last two columns, 50, 51 to the first two.
    const int64_t columns[kDonorColumns] = {width - 2, width - 1, 0, 1};
    const int64_t start = layout.Plane(plane);
    const int64_t end = (lastRow + 1) * width;
    uint8_t* const block = WorkBlock(2);
    for (int64_t from = kFirstBandRow * width; from < end; from += kBlockBytes) {
        const int64_t to = std::min(end, from + kBlockBytes);
        if (base.ReadAt(start + from, block, to - from) != to - from) return false;
        ForEachBandSample(width, lastRow, from, to, columns,
                          [&](int64_t offset, int64_t index) { block[offset] = sources[index]; });
        if (!output.Write(block, to - from)) return false;
    }
    return true;
}

}  // namespace

float CheckHealDonor(const DocumentLayout& donor) { return CheckFirstOfPair(donor, kSmallestHealSide); }

float CheckHealPair(const DocumentLayout& donor, const DocumentLayout& base)
{
    return CheckPair(donor, base, kSmallestHealSide);
}

float HealDocuments(const char* donorPath, const char* basePath, bool healColumns)
{
    // The donor is validated and measured before the base file is opened.
    DocumentPair pair;
    if (const float status = pair.Open(donorPath, basePath, CheckHealDonor, CheckHealPair); status != kStatusOk)
        return status;
    InputFile& donor = pair.First();
    InputFile& base = pair.Base();
    const DocumentLayout& baseLayout = pair.BaseLayout();

    OutputFile output;
    if (!output.Open(donorPath)) return kStatusCannotWrite;
    // Each document is addressed at its own image data offset: the sections before
    // the image data may differ in length between the two. Written in place over
    // the donor's file, the strips are read before anything is written; over a new
    // file, one plane's at a time.
    DonorStrips strips(donor, pair.FirstLayout(), healColumns);
    if (output.WritesOver(donor) && !strips.ReadAll()) return kStatusCannotRead;
    // One plane's sources fit in a working block unless the picture is more than
    // 52,428 pixels wide (rows mode) or 262,144 high (columns mode).
    ByteBuffer larger;
    uint8_t* scratch = WorkBlock(0);
    if (strips.SourceBytesPerPlane() > kBlockBytes) {
        SizeBuffer(larger, strips.SourceBytesPerPlane());
        scratch = larger.data();
    }
    const auto failedCopy = [&] { return StatusOfFailedTransfer(base, baseLayout.fileLength); };
    if (!healColumns) {
        // The base as it stands, then the two strips of each plane written over it.
        if (!CopyRange(output, base, 0, baseLayout.fileLength)) return failedCopy();
        for (int plane = 0; plane < 3; ++plane) {
            const uint8_t* sources = strips.Plane(plane, scratch);
            if (sources == nullptr) return kStatusCannotRead;
            if (!WriteRowStrips(output, baseLayout, plane, sources)) return kStatusCannotWrite;
        }
    } else {
        // In file order: what lies before each plane's band and between the bands
        // copied as it stands, each band through memory with its samples healed.
        const int64_t width = baseLayout.header.width;
        const int64_t height = baseLayout.header.height;
        int64_t copied = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const int64_t bandStart = baseLayout.Plane(plane) + kFirstBandRow * width;
            if (!CopyRange(output, base, copied, bandStart - copied)) return failedCopy();
            const uint8_t* sources = strips.Plane(plane, scratch);
            if (sources == nullptr) return kStatusCannotRead;
            if (!WriteColumnBand(output, base, baseLayout, plane, sources)) return failedCopy();
            copied = baseLayout.Plane(plane) + (height - 1) * width;
        }
        if (!CopyRange(output, base, copied, baseLayout.fileLength - copied)) return failedCopy();
    }
    if (!WriteHeader(output, baseLayout.header, LayerLengthPosition(baseLayout.header))) return kStatusCannotWrite;
    if (const float status = pair.CheckReadUnchanged(output); status != kStatusOk) return status;
    pair.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

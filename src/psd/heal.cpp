// Replaces the edge strips of the base document's composite image with pixels
// from the donor document that lie 50 pixels further along the healed axis,
// wrapping at the far edge. The base is copied whole as it stands; then only the
// strips of the first three planes are read from the donor and written over it.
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

// The donor's samples the strips come from, for one plane at a time or, when the
// output is written in place over the donor's file, for all three read before
// anything is written (the copy of the base would overwrite them). Rows mode: rows
// 40 to 59, whole. Columns mode: columns 48 to 51 of rows 2 to height - 2, four
// bytes a row.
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
        if (!columns_) return donor_.ReadAt(start + kFirstDonorRow * width, into, SourceBytesPerPlane()) == SourceBytesPerPlane();
        for (int64_t y = 2; y <= layout_.header.height - 2; ++y) {
            uint8_t* row = into + (y - 2) * kDonorColumns;
            if (donor_.ReadAt(start + y * width + kFirstDonorColumn, row, kDonorColumns) != kDonorColumns) return false;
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

// Columns mode: in rows 2 to height - 2, donor columns 50 and 51 replace the first
// two columns and donor columns 48 and 49 the last two; rows 0, 1 and height - 1
// keep the base's edge pixels. The last two columns of a row and the first two of
// the next lie side by side in the plane, so each row boundary is one write.
// sources holds columns 48 to 51 of rows 2 to height - 2.
bool WriteColumnStrips(OutputFile& output, const DocumentLayout& base, int plane, const uint8_t* sources)
{
    const int64_t width = base.header.width;
    const int64_t last = base.header.height - 2;
    const int64_t start = base.Plane(plane);
    const auto left = [&](int64_t y) { return sources + (y - 2) * kDonorColumns + kStripColumns; };
    const auto right = [&](int64_t y) { return sources + (y - 2) * kDonorColumns; };
    if (!output.WriteAt(start + 2 * width, left(2), kStripColumns)) return false;
    for (int64_t y = 2; y < last; ++y) {
        const uint8_t pair[2 * kStripColumns] = {right(y)[0], right(y)[1], left(y + 1)[0], left(y + 1)[1]};
        if (!output.WriteAt(start + y * width + width - kStripColumns, pair, 2 * kStripColumns)) return false;
    }
    return output.WriteAt(start + last * width + width - kStripColumns, right(last), kStripColumns);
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
    if (const float status = pair.Open(donorPath, basePath, CheckHealDonor, CheckHealPair); status != kStatusOk) return status;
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
    if (!CopyRange(output, base, 0, baseLayout.fileLength)) return StatusOfFailedTransfer(base, baseLayout.fileLength);
    // One plane's sources fit in a working block unless the picture is more than
    // 52,428 pixels wide (rows mode) or 262,144 high (columns mode).
    ByteBuffer larger;
    uint8_t* scratch = WorkBlock(0);
    if (strips.SourceBytesPerPlane() > kBlockBytes) {
        SizeBuffer(larger, strips.SourceBytesPerPlane());
        scratch = larger.data();
    }
    for (int plane = 0; plane < 3; ++plane) {
        const uint8_t* sources = strips.Plane(plane, scratch);
        if (sources == nullptr) return kStatusCannotRead;
        const bool written = healColumns ? WriteColumnStrips(output, baseLayout, plane, sources)
                                         : WriteRowStrips(output, baseLayout, plane, sources);
        if (!written) return kStatusCannotWrite;
    }
    pair.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

// The picture is reduced by taking every step-th source pixel along both axes, no
// filtering, with the step chosen so that the long side spans the square; along the
// short side it is centred between black rows (wide source) or black columns (tall
// source). Only the source rows the walk visits are read, and of those only the
// stretch the samples span, so the work grows with the thumbnail, not with the
// source; the output is written as it is made. Resources and layers are copied.
#include "psd/thumbnail.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "status.h"
#include "io/byte_buffer.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {
namespace {

// Where the side is not a whole multiple of size × step, an extra pixel is skipped
// once every period + 1 advances; 0 when there is nothing to skip.
int32_t PeriodOf(int32_t side, int32_t size, int32_t step)
{
    const int64_t remainder = int64_t{side} - int64_t{size} * step;
    return remainder > 0 ? static_cast<int32_t>(size / remainder) : 0;
}

// The next advance along one axis. The counter is only ever reset here: it runs on
// across row ends and through black pixels, so the extra column falls after every
// (period + 1)-th pixel of the whole thumbnail, not at the same columns in each row.
int32_t NextAdvance(int32_t& counter, int32_t period, int32_t step)
{
    if (period == 0) return step;
    if (counter >= period) {
        counter = 0;
        return step + 1;
    }
    ++counter;
    return step;
}

// Visits the size thumbnail rows in output order: visitRow(y, columns) with the
// source row y the row takes and, for each of its size pixels, the source column
// or -1 for black; y is -1 for a row that is black throughout (columns are then
// not read). A pixel is taken only where its source row lies below height and its
// source column below width; for a source that is not small the walk never passes
// either end, and for a small one (both sides below size, sampled one to one) this
// places the picture along its long side from the top or left edge and centres it
// along its short side by the lead, as for larger sources. A source with no pixels
// (a height or width of 0 or less) gives a black square. columns holds size
// entries; without a column period every placed row takes the same columns, so
// they are worked out once.
template <typename VisitRow>
void WalkThumbnail(int32_t width, int32_t height, int32_t size, int64_t* columns, VisitRow visitRow)
{
    if (width <= 0 || height <= 0) {
        for (int32_t row = 0; row < size; ++row) visitRow(int64_t{-1}, columns);
        return;
    }
    const bool wide = width >= height;
    const int32_t longSide = wide ? width : height;
    const int32_t shortSide = wide ? height : width;
    int32_t step = width < size && height < size ? 1 : longSide / size;
    if (step == 0) step = 1;
    // size and shortSide / step are both below 2^31, so the difference cannot wrap.
    const int32_t lead = (size - shortSide / step) / 2;
    const int32_t columnPeriod = PeriodOf(width, size, step);
    const int32_t rowPeriod = PeriodOf(height, size, step);

    int64_t y = 0;
    int32_t columnCounter = 0;
    int32_t rowCounter = 0;
    int32_t topCountdown = wide ? lead : 0;
    bool columnsKnown = false;
    for (int32_t row = 0; row < size; ++row) {
        // A tall source's rows begin with lead black pixels (the first row too),
        // during which the column counter runs on but x stays at 0.
        const bool placed = topCountdown <= 0;
        if (!placed || y >= height) {
            visitRow(int64_t{-1}, columns);
            // The column counter runs on through the row's pixels all the same:
            // size advances from where it stood.
            if (columnPeriod != 0)
                columnCounter = static_cast<int32_t>((int64_t{columnCounter} + size) % (int64_t{columnPeriod} + 1));
        } else if (columnPeriod == 0 && columnsKnown) {
            visitRow(y, columns);
        } else {
            const int32_t blackLead = wide ? 0 : std::max(lead, 0);
            const int32_t black = std::min(blackLead, size);
            for (int32_t column = 0; column < black; ++column) {
                columns[column] = -1;
                NextAdvance(columnCounter, columnPeriod, step);
            }
            int64_t x = 0;
            for (int32_t column = black; column < size; ++column) {
                columns[column] = x < width ? x : int64_t{-1};
                x += NextAdvance(columnCounter, columnPeriod, step);
            }
            columnsKnown = true;
            visitRow(y, columns);
        }
        const int32_t advance = NextAdvance(rowCounter, rowPeriod, step);
        if (topCountdown <= 0) {
            y += advance;
        } else {
            --topCountdown;
        }
    }
}

}  // namespace

bool IsThumbnailSize(int32_t size) { return size >= kSmallestThumbnailSize && size <= kLargestThumbnailSize; }

float CheckThumbnailSource(const DocumentLayout& layout, int32_t size)
{
    if (!IsThumbnailSize(size)) return kStatusBadThumbnailSize;
    if (const float status = CheckRgbPlanes(layout); status != kStatusOk) return status;
    if (layout.header.colourMode == kColourModeCmyk) return kStatusUnsupported;
    return kStatusOk;
}

std::vector<int64_t> ThumbnailSourcePixels(int32_t width, int32_t height, int32_t size)
{
    std::vector<int64_t> sources;
    if (!IsThumbnailSize(size)) return sources;
    const int64_t area = int64_t{size} * size;
    if (static_cast<uint64_t>(area) > sources.max_size()) throw std::bad_alloc();
    sources.resize(static_cast<size_t>(area));
    std::vector<int64_t> columns(static_cast<size_t>(size));
    int64_t pixel = 0;
    WalkThumbnail(width, height, size, columns.data(), [&](int64_t y, const int64_t* xs) {
        for (int32_t column = 0; column < size; ++column, ++pixel) {
            sources[static_cast<size_t>(pixel)] = y < 0 || xs[column] < 0 ? int64_t{-1} : y * width + xs[column];
        }
    });
    return sources;
}

namespace {

// Source samples closer together than this are read in one piece with what lies
// between them; farther apart, each is read on its own.
constexpr int64_t kLargestGap = 4096;

// Builds the thumbnail row by row from the source rows the walk visits, reading
// only those, and writes each plane's rows out in runs of whole rows as they fill
// a working block. Holding all (in place over the source, where nothing may be
// written before everything is read, or for a small thumbnail), it makes the
// three planes together in buffers of its own and writes them at the end.
class ThumbnailWriter {
public:
    // The longest stretch of a source row read at once.
    static int64_t PieceBytes(const DocumentLayout& layout)
    {
        return std::min<int64_t>(std::max(layout.header.width, 1), kBlockBytes);
    }

    // Whether the whole thumbnail, its three planes and a source stretch of each,
    // fits in buffers of its own below a huge page: such a thumbnail is made in
    // one walk in small pages, where faulting in the six working blocks (in huge
    // pages) would cost more than the command itself. Larger ones fill the
    // blocks, which a long-lived host keeps from call to call.
    static bool FitsOwnBuffers(const DocumentLayout& layout, int32_t size)
    {
        return 3 * (int64_t{size} * size + PieceBytes(layout)) < static_cast<int64_t>(kHugePageBytes);
    }

    // Makes planes firstPlane to endPlane - 1.
    ThumbnailWriter(InputFile& input, const DocumentLayout& layout, OutputFile& output, int32_t size, bool holdAll,
                    int firstPlane, int endPlane)
        : input_(input), layout_(layout), output_(output), size_(size), firstPlane_(firstPlane), endPlane_(endPlane)
    {
        rowsPerRun_ = holdAll ? size : static_cast<int32_t>(std::clamp<int64_t>(kBlockBytes / size, 1, size));
        const int64_t runBytes = int64_t{rowsPerRun_} * size;
        const int64_t pieceBytes = PieceBytes(layout);
        if (holdAll) {
            SizeBuffer(buffers_, 3 * (runBytes + pieceBytes));
            for (int plane = 0; plane < 3; ++plane) {
                rows_[plane] = buffers_.data() + plane * runBytes;
                source_[plane] = buffers_.data() + 3 * runBytes + plane * pieceBytes;
            }
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                source_[plane] = WorkBlock(plane);
                rows_[plane] = WorkBlock(3 + plane);
            }
        }
    }

    // The walk's next row: its source row (-1: black throughout) and the source
    // column of each pixel (-1: black). Returns the status so far; kStatusOk while
    // all is well.
    float Row(int64_t y, const int64_t* columns)
    {
        if (status_ != kStatusOk) return status_;
        const int64_t runOffset = int64_t{rowsInRun_} * size_;
        if (y < 0) {
            for (int plane = firstPlane_; plane < endPlane_; ++plane)
                std::memset(rows_[plane] + runOffset, 0, static_cast<size_t>(size_));
        } else {
            FillRow(y, columns, runOffset);
            if (status_ != kStatusOk) return status_;
        }
        ++rowsInRun_;
        if (rowsInRun_ == rowsPerRun_) Flush();
        return status_;
    }

    float Finish()
    {
        if (status_ == kStatusOk && rowsInRun_ > 0) Flush();
        return status_;
    }

private:
    void FillRow(int64_t y, const int64_t* columns, int64_t runOffset)
    {
        // The pixels taken lie between the black ones before and after them; where
        // they are consecutive source columns (a step of 1 and no column skipped),
        // the source stretch is read straight into the row.
        int32_t first = 0;
        while (first < size_ && columns[first] < 0) ++first;
        int32_t end = size_;
        while (end > first && columns[end - 1] < 0) --end;
        const int64_t rowStart = y * layout_.header.width;
        if (first < end && columns[end - 1] - columns[first] == end - 1 - first) {
            // The columns only grow along a row, so first and last one apart by
            // the count means every one between is there.
            const int64_t length = end - first;
            for (int plane = firstPlane_; plane < endPlane_; ++plane) {
                std::memset(rows_[plane] + runOffset, 0, static_cast<size_t>(first));
                std::memset(rows_[plane] + runOffset + end, 0, static_cast<size_t>(size_ - end));
            }
            for (int plane = firstPlane_; plane < endPlane_; ++plane) {
                const int64_t position = layout_.Plane(plane) + rowStart + columns[first];
                if (input_.ReadAt(position, rows_[plane] + runOffset + first, length) != length) {
                    status_ = kStatusCannotRead;
                    return;
                }
            }
            return;
        }
        int32_t column = 0;
        while (column < size_) {
            const int64_t x = columns[column];
            if (x < 0) {
                for (int plane = firstPlane_; plane < endPlane_; ++plane) rows_[plane][runOffset + column] = 0;
                ++column;
                continue;
            }
            // A piece of the source row: this sample and those after it that lie
            // close enough and fit in a block.
            int32_t pieceEnd = column + 1;
            int64_t last = x;
            while (pieceEnd < size_) {
                const int64_t next = columns[pieceEnd];
                // The walk only moves right within a row; anything else starts a piece.
                if (next < last || next - last > kLargestGap || next - x >= kBlockBytes) break;
                last = next;
                ++pieceEnd;
            }
            const int64_t length = last - x + 1;
            for (int plane = firstPlane_; plane < endPlane_; ++plane) {
                if (input_.ReadAt(layout_.Plane(plane) + rowStart + x, source_[plane], length) != length) {
                    status_ = kStatusCannotRead;
                    return;
                }
            }
            if (endPlane_ - firstPlane_ == 3) {
                uint8_t* const red = rows_[0] + runOffset;
                uint8_t* const green = rows_[1] + runOffset;
                uint8_t* const blue = rows_[2] + runOffset;
                for (int32_t c = column; c < pieceEnd; ++c) {
                    const int64_t at = columns[c] - x;
                    red[c] = source_[0][at];
                    green[c] = source_[1][at];
                    blue[c] = source_[2][at];
                }
            } else {
                for (int plane = firstPlane_; plane < endPlane_; ++plane) {
                    uint8_t* const out = rows_[plane] + runOffset;
                    const uint8_t* const in = source_[plane];
                    for (int32_t c = column; c < pieceEnd; ++c) out[c] = in[columns[c] - x];
                }
            }
            column = pieceEnd;
        }
    }

    void Flush()
    {
        const int64_t area = int64_t{size_} * size_;
        const int64_t bytes = int64_t{rowsInRun_} * size_;
        for (int plane = firstPlane_; plane < endPlane_; ++plane) {
            const int64_t position = layout_.imageData + plane * area + int64_t{firstRowOfRun_} * size_;
            if (!output_.WriteAt(position, rows_[plane], bytes)) {
                status_ = kStatusCannotWrite;
                return;
            }
        }
        firstRowOfRun_ += rowsInRun_;
        rowsInRun_ = 0;
    }

    InputFile& input_;
    const DocumentLayout& layout_;
    OutputFile& output_;
    const int32_t size_;
    const int firstPlane_;
    const int endPlane_;
    int32_t rowsPerRun_ = 1;
    int32_t rowsInRun_ = 0;
    int32_t firstRowOfRun_ = 0;
    uint8_t* rows_[3] = {};
    uint8_t* source_[3] = {};
    ByteBuffer buffers_;
    float status_ = kStatusOk;
};

}  // namespace

float MakeThumbnail(const char* documentPath, int32_t size)
{
    if (!IsThumbnailSize(size)) return kStatusBadThumbnailSize;
    InputFile input(documentPath);
    DocumentLayout layout;
    if (const float status = ReadLayout(input, layout); status != kStatusOk) return status;
    if (const float status = CheckThumbnailSource(layout, size); status != kStatusOk) return status;

    OutputFile output;
    if (!output.Open(documentPath)) return kStatusCannotWrite;
    // Resources and layers are copied as they stand; the thumbnail holds three
    // planes of size × size whatever the source held, and says so.
    if (!CopyRange(output, input, 0, layout.imageData)) return StatusOfFailedTransfer(input, layout.fileLength);
    PsdHeader thumbnailHeader = layout.header;
    thumbnailHeader.channels = 3;
    thumbnailHeader.height = size;
    thumbnailHeader.width = size;
    if (!WriteHeader(output, thumbnailHeader, LayerLengthPosition(layout.header))) return kStatusCannotWrite;
    // The planes one after another, in file order, each walked on its own; written
    // in place over the source, or small enough for buffers of its own, all three
    // in one walk and held until the last row is made.
    const bool holdAll = output.WritesOver(input) || ThumbnailWriter::FitsOwnBuffers(layout, size);
    const PsdHeader& header = layout.header;
    std::vector<int64_t> columns(static_cast<size_t>(size));
    for (int plane = 0; plane < 3;) {
        const int endPlane = holdAll ? 3 : plane + 1;
        ThumbnailWriter writer(input, layout, output, size, holdAll, plane, endPlane);
        float status = kStatusOk;
        WalkThumbnail(header.width, header.height, size, columns.data(), [&](int64_t y, const int64_t* xs) {
            if (status == kStatusOk) status = writer.Row(y, xs);
        });
        if (status == kStatusOk) status = writer.Finish();
        if (status != kStatusOk) return status;
        plane = endPlane;
    }

    if (const float status = CheckReadUnchanged(input, output); status != kStatusOk) return status;
    input.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

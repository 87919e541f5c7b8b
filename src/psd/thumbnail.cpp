// The picture is reduced by taking every step-th source pixel along both axes, no
// filtering, with the step chosen so that the long side spans the square; along the
// short side it is centred between black rows (wide source) or black columns (tall
// source). Only the source rows the walk visits are read, and of those only the
// stretch the samples span, so the work grows with the thumbnail, not with the
// source; the output is written as it is made. Resources and layers are copied.
#include "psd/thumbnail.h"

#include <algorithm>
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

// Visits the size × size thumbnail pixels in output order with the source row and
// column each takes, or -1 for black (both). A pixel is taken only where its source row lies
// below height and its source column below width; for a source that is not small
// the walk never passes either end, and for a small one (both sides below size,
// sampled one to one) this places the picture along its long side from the top or
// left edge and centres it along its short side by the lead, as for larger sources.
// A source with no pixels (a height or width of 0 or less) gives a black square.
template <typename Visit>
void WalkThumbnail(int32_t width, int32_t height, int32_t size, Visit visit)
{
    if (width <= 0 || height <= 0) {
        const int64_t area = int64_t{size} * size;
        for (int64_t pixel = 0; pixel < area; ++pixel) visit(pixel, int64_t{-1}, int64_t{-1});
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
    int64_t x = 0;
    int32_t columnCounter = 0;
    int32_t rowCounter = 0;
    int32_t topCountdown = wide ? lead : 0;
    int32_t leftCountdown = wide ? 0 : lead;
    int64_t pixel = 0;
    for (int32_t row = 0; row < size; ++row) {
        for (int32_t column = 0; column < size; ++column, ++pixel) {
            const bool placed = wide ? topCountdown <= 0 : leftCountdown <= 0;
            const bool taken = placed && y < height && x < width;
            visit(pixel, taken ? y : int64_t{-1}, taken ? x : int64_t{-1});
            const int32_t advance = NextAdvance(columnCounter, columnPeriod, step);
            if (leftCountdown <= 0) x += advance;
            // Only the sign matters, so the countdown stops at 0 instead of running
            // down through size × size pixels.
            if (leftCountdown > 0) --leftCountdown;
        }
        const int32_t advance = NextAdvance(rowCounter, rowPeriod, step);
        if (topCountdown <= 0) {
            y += advance;
            if (!wide) leftCountdown = lead;
        } else {
            --topCountdown;
        }
        x = 0;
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
    WalkThumbnail(width, height, size, [&](int64_t pixel, int64_t y, int64_t x) {
        sources[static_cast<size_t>(pixel)] = y < 0 ? int64_t{-1} : y * width + x;
    });
    return sources;
}

namespace {

// Source samples closer together than this are read in one piece with what lies
// between them; farther apart, each is read on its own.
constexpr int64_t kLargestGap = 4096;

// Builds the thumbnail row by row from the source rows the walk visits, reading
// only those, and writes each plane's rows out in runs of whole rows as they fill
// a working block. Written in place over the source, all rows are held until the
// last is made, so that nothing is written before everything is read.
class ThumbnailWriter {
public:
    ThumbnailWriter(InputFile& input, const DocumentLayout& layout, OutputFile& output, int32_t size, bool holdAll)
        : input_(input), layout_(layout), output_(output), size_(size), columns_(static_cast<size_t>(size))
    {
        rowsPerRun_ = holdAll ? size : static_cast<int32_t>(std::max<int64_t>(1, kBlockBytes / size));
        const int64_t runBytes = int64_t{rowsPerRun_} * size;
        if (holdAll) {
            SizeBuffer(held_, 3 * runBytes);
            for (int plane = 0; plane < 3; ++plane) rows_[plane] = held_.data() + plane * runBytes;
        } else {
            for (int plane = 0; plane < 3; ++plane) rows_[plane] = WorkBlock(3 + plane);
        }
        for (int plane = 0; plane < 3; ++plane) source_[plane] = WorkBlock(plane);
    }

    // The walk's next pixel: its source row and column, or -1 for black. Returns
    // the status so far; kStatusOk while all is well.
    float Visit(int64_t y, int64_t x)
    {
        columns_[static_cast<size_t>(column_)] = x;
        if (y >= 0) rowY_ = y;
        if (++column_ == size_) {
            column_ = 0;
            if (status_ == kStatusOk) FinishRow();
        }
        return status_;
    }

    float Finish()
    {
        if (status_ == kStatusOk && rowsInRun_ > 0) Flush();
        return status_;
    }

private:
    void FinishRow()
    {
        const int64_t runOffset = int64_t{rowsInRun_} * size_;
        int32_t column = 0;
        while (column < size_) {
            const int64_t x = columns_[static_cast<size_t>(column)];
            if (x < 0) {
                for (uint8_t* rows : rows_) rows[runOffset + column] = 0;
                ++column;
                continue;
            }
            // A piece of the source row: this sample and those after it that lie
            // close enough and fit in a block.
            int32_t end = column + 1;
            int64_t last = x;
            while (end < size_) {
                const int64_t next = columns_[static_cast<size_t>(end)];
                // The walk only moves right within a row; anything else starts a piece.
                if (next < last || next - last > kLargestGap || next - x >= kBlockBytes) break;
                last = next;
                ++end;
            }
            const int64_t start = rowY_ * layout_.header.width + x;
            const int64_t length = last - x + 1;
            for (int plane = 0; plane < 3; ++plane) {
                if (input_.ReadAt(layout_.Plane(plane) + start, source_[plane], length) != length) {
                    status_ = kStatusCannotRead;
                    return;
                }
                for (int32_t c = column; c < end; ++c)
                    rows_[plane][runOffset + c] = source_[plane][columns_[static_cast<size_t>(c)] - x];
            }
            column = end;
        }
        ++rowsInRun_;
        if (rowsInRun_ == rowsPerRun_) Flush();
    }

    void Flush()
    {
        const int64_t area = int64_t{size_} * size_;
        const int64_t bytes = int64_t{rowsInRun_} * size_;
        for (int plane = 0; plane < 3; ++plane) {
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
    std::vector<int64_t> columns_;
    int64_t rowY_ = 0;
    int32_t column_ = 0;
    int32_t rowsPerRun_ = 1;
    int32_t rowsInRun_ = 0;
    int32_t firstRowOfRun_ = 0;
    uint8_t* rows_[3] = {};
    uint8_t* source_[3] = {};
    ByteBuffer held_;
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
    // planes whatever the source held, and says so.
    if (!CopyRange(output, input, 0, layout.imageData)) return StatusOfFailedTransfer(input, layout.fileLength);
    ThumbnailWriter writer(input, layout, output, size, output.WritesOver(input));
    const PsdHeader& header = layout.header;
    float status = kStatusOk;
    WalkThumbnail(header.width, header.height, size, [&](int64_t, int64_t y, int64_t x) {
        if (status == kStatusOk) status = writer.Visit(y, x);
    });
    if (status == kStatusOk) status = writer.Finish();
    if (status != kStatusOk) return status;

    // The channel count, height and width lie side by side.
    uint8_t fields[kDepthOffset - kChannelsOffset];
    PutBE16(fields, 3);
    PutBE32(fields + (kHeightOffset - kChannelsOffset), static_cast<uint16_t>(size));
    PutBE32(fields + (kWidthOffset - kChannelsOffset), static_cast<uint16_t>(size));
    if (!output.WriteAt(kChannelsOffset, fields, sizeof fields)) return kStatusCannotWrite;
    input.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

// The picture is reduced by taking every step-th source pixel along both axes, no
// filtering, with the step chosen so that the long side spans the square; along the
// short side it is centred between black rows (wide source) or black columns (tall
// source). Only the sampled pixels are read, so the work grows with the thumbnail,
// not with the source. Resources and layers are carried along unread.
#include "psd/thumbnail.h"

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

// Visits the size × size thumbnail pixels in output order with the source pixel
// each takes, or -1 for black. A pixel is taken only where its source row lies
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
        for (int64_t pixel = 0; pixel < area; ++pixel) visit(pixel, int64_t{-1});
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
            visit(pixel, taken ? y * width + x : int64_t{-1});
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

std::vector<int64_t> ThumbnailSourcePixels(int32_t width, int32_t height, int32_t size)
{
    std::vector<int64_t> sources;
    if (size < 1 || size > kLargestThumbnailSize) return sources;
    sources.resize(static_cast<size_t>(int64_t{size} * size));
    WalkThumbnail(width, height, size, [&](int64_t pixel, int64_t source) { sources[static_cast<size_t>(pixel)] = source; });
    return sources;
}

float MakeThumbnail(const char* documentPath, int32_t size)
{
    if (size < 1 || size > kLargestThumbnailSize) return kStatusBadThumbnailSize;
    if (const float status = LoadRgbDocument(documentPath); status != kStatusOk) return status;

    const int64_t area = int64_t{size} * size;
    ByteBuffer planes;
    if (static_cast<uint64_t>(3 * area) > planes.max_size()) return kStatusOutOfMemory;
    planes.resize(static_cast<size_t>(3 * area));

    const int64_t sourcePixels = PlaneBytes();
    const uint8_t* red = DocumentData() + ImageDataOffset();
    const uint8_t* green = red + sourcePixels;
    const uint8_t* blue = green + sourcePixels;
    uint8_t* thumbnailRed = planes.data();
    uint8_t* thumbnailGreen = thumbnailRed + area;
    uint8_t* thumbnailBlue = thumbnailGreen + area;
    const PsdHeader& header = DocumentHeader();
    WalkThumbnail(header.width, header.height, size, [&](int64_t pixel, int64_t source) {
        if (source < 0) {
            thumbnailRed[pixel] = 0;
            thumbnailGreen[pixel] = 0;
            thumbnailBlue[pixel] = 0;
        } else {
            thumbnailRed[pixel] = red[source];
            thumbnailGreen[pixel] = green[source];
            thumbnailBlue[pixel] = blue[source];
        }
    });

    // The thumbnail holds three planes whatever the source held, and says so.
    const auto side = static_cast<uint16_t>(size);
    WriteBE32(14, side);
    WriteBE32(18, side);
    WriteBE16(12, 3);

    OutputFile output;
    if (!output.Open(documentPath) || !output.Write(DocumentData(), ImageDataOffset()) ||
        !output.Write(planes.data(), 3 * area) || !output.Commit()) {
        return kStatusCannotWrite;
    }
    ClearDocument();
    return kStatusOk;
}

}  // namespace varnel

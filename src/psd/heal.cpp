// Replaces the edge strips of the base document's composite image with pixels
// from the donor document that lie 50 pixels further along the healed axis,
// wrapping at the far edge. Only the strips of the first three planes change; the
// base's header, resources, layers and further planes are written out as read.
#include "psd/heal.h"

#include <cstring>

#include "status.h"
#include "io/byte_buffer.h"
#include "psd/document.h"

namespace varnel {
namespace {

constexpr int32_t kRollDistance = 50;
constexpr int32_t kStripRows = 10;
constexpr int32_t kStripColumns = 2;
// The smallest picture whose source rows (40 to 59) and columns (48 to 51) lie
// inside it and outside the strips they replace.
constexpr int32_t kMinimumSide = 100;

// Rows mode: donor rows 50 to 59 replace the top ten rows, donor rows 40 to 49
// the bottom ten. Each strip is one block of whole rows in each plane.
void HealRows(uint8_t* base, const uint8_t* donor, int64_t height, int64_t width)
{
    const int64_t pixels = height * width;
    const auto stripBytes = static_cast<size_t>(kStripRows * width);
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* target = base + plane * pixels;
        const uint8_t* source = donor + plane * pixels;
        std::memcpy(target, source + kRollDistance * width, stripBytes);
        std::memcpy(target + (height - kStripRows) * width, source + (kRollDistance - kStripRows) * width,
                    stripBytes);
    }
}

// Columns mode: in rows 2 to height - 2, donor columns 50 and 51 replace the
// first two columns and donor columns 48 and 49 the last two. Rows 0, 1 and
// height - 1 keep the base's edge pixels.
void HealColumns(uint8_t* base, const uint8_t* donor, int64_t height, int64_t width)
{
    const int64_t pixels = height * width;
    for (int plane = 0; plane < 3; ++plane) {
        for (int64_t y = 2; y <= height - 2; ++y) {
            uint8_t* target = base + plane * pixels + y * width;
            const uint8_t* source = donor + plane * pixels + y * width;
            for (int64_t x = 0; x < kStripColumns; ++x) target[x] = source[x + kRollDistance];
            for (int64_t x = width - kStripColumns; x < width; ++x) target[x] = source[x + kRollDistance - width];
        }
    }
}

}  // namespace

float HealDocuments(const char* donorPath, const char* basePath, bool healColumns)
{
    // The donor is validated and measured whole before the base file is opened.
    if (const float status = LoadRgbDocument(donorPath); status != kStatusOk) return status;
    // Parsing the base replaces the process-wide header, so the donor's own
    // picture size and image data offset are kept here.
    const int32_t donorHeight = DocumentHeader().height;
    const int32_t donorWidth = DocumentHeader().width;
    const int64_t donorImageData = ImageDataOffset();
    if (donorHeight < kMinimumSide || donorWidth < kMinimumSide) {
        ClearDocument();
        return kStatusTooSmall;
    }
    const ByteBuffer donor = CopyDocument();

    if (const float status = LoadRgbDocument(basePath); status != kStatusOk) return status;
    if (DocumentHeader().height != donorHeight || DocumentHeader().width != donorWidth) {
        ClearDocument();
        return kStatusSizeMismatch;
    }

    // Each document is addressed at its own image data offset: the sections
    // before the image data may differ in length between the two. Both hold three
    // whole planes, checked when each was loaded.
    uint8_t* base = DocumentData() + ImageDataOffset();
    const uint8_t* donorPlanes = donor.data() + donorImageData;
    if (healColumns) {
        HealColumns(base, donorPlanes, donorHeight, donorWidth);
    } else {
        HealRows(base, donorPlanes, donorHeight, donorWidth);
    }

    if (!StoreDocument(donorPath)) {
        ClearDocument();
        return kStatusCannotWrite;
    }
    ClearDocument();
    return kStatusOk;
}

}  // namespace varnel

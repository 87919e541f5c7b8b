// Lays the overlay document's pixels over the base document's, in the first three
// planes of the composite image only. The base's header, resources, layers and
// further planes are written out as they were read; the overlay contributes
// nothing but its red, green and blue planes. The base file is only read.
#include "psd/merge.h"

#include <cstring>

#include "status.h"
#include "io/byte_buffer.h"
#include "psd/document.h"
#include "psd/recolour.h"

namespace varnel {
namespace {

// One pass over the pixels, written so that the compiler vectorises it: a base
// pixel is kept, all three samples together, exactly when the overlay pixel is
// the key colour, and takes the overlay's three samples otherwise.
void MergePlanes(uint8_t* __restrict__ red, uint8_t* __restrict__ green, uint8_t* __restrict__ blue,
                 const uint8_t* __restrict__ overlayRed, const uint8_t* __restrict__ overlayGreen,
                 const uint8_t* __restrict__ overlayBlue, int64_t pixels, uint8_t keyRed, uint8_t keyGreen,
                 uint8_t keyBlue)
{
    for (int64_t p = 0; p < pixels; ++p) {
        const uint8_t r = overlayRed[p];
        const uint8_t g = overlayGreen[p];
        const uint8_t b = overlayBlue[p];
        const uint8_t keep = ((r == keyRed) & (g == keyGreen) & (b == keyBlue)) ? 0xFF : 0x00;
        red[p] = static_cast<uint8_t>((red[p] & keep) | (r & ~keep));
        green[p] = static_cast<uint8_t>((green[p] & keep) | (g & ~keep));
        blue[p] = static_cast<uint8_t>((blue[p] & keep) | (b & ~keep));
    }
}

}  // namespace

float MergeDocuments(const char* overlayPath, const char* basePath, float keyColour)
{
    const PackedColour key = SplitPackedColour(keyColour);

    // The overlay is validated whole, its three planes included, before the base
    // file is opened.
    if (const float status = LoadRgbDocument(overlayPath); status != kStatusOk) return status;
    // Parsing the base replaces the process-wide header, so the overlay's own
    // picture size and image data offset are kept here.
    const int32_t overlayHeight = DocumentHeader().height;
    const int32_t overlayWidth = DocumentHeader().width;
    const int64_t overlayImageData = ImageDataOffset();
    const ByteBuffer overlay = CopyDocument();

    if (const float status = LoadRgbDocument(basePath); status != kStatusOk) return status;
    if (DocumentHeader().height != overlayHeight || DocumentHeader().width != overlayWidth) {
        ClearDocument();
        return kStatusSizeMismatch;
    }

    // Each document is addressed at its own image data offset: the sections
    // before the image data may differ in length between the two.
    const int64_t pixels = PlaneBytes();
    uint8_t* red = DocumentData() + ImageDataOffset();
    uint8_t* green = red + pixels;
    uint8_t* blue = green + pixels;
    const uint8_t* overlayRed = overlay.data() + overlayImageData;
    const uint8_t* overlayGreen = overlayRed + pixels;
    const uint8_t* overlayBlue = overlayGreen + pixels;
    if (pixels > 0) {
        if (IsByteColour(key)) {
            MergePlanes(red, green, blue, overlayRed, overlayGreen, overlayBlue, pixels,
                        static_cast<uint8_t>(key.red), static_cast<uint8_t>(key.green),
                        static_cast<uint8_t>(key.blue));
        } else {
            // A key component outside 0..255 equals no sample: every overlay pixel
            // replaces the base pixel.
            const auto planeBytes = static_cast<size_t>(pixels);
            std::memcpy(red, overlayRed, planeBytes);
            std::memcpy(green, overlayGreen, planeBytes);
            std::memcpy(blue, overlayBlue, planeBytes);
        }
    }

    if (!StoreDocument(overlayPath)) {
        ClearDocument();
        return kStatusCannotWrite;
    }
    ClearDocument();
    return kStatusOk;
}

}  // namespace varnel

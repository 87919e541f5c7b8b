// Lays the overlay document's pixels over the base document's, in the first three
// planes of the composite image only, streamed in blocks of both. The base's
// header, resources, layers and further planes are copied as they stand; the
// overlay contributes nothing but its red, green and blue planes. The base file is
// only read.
#include "psd/merge.h"

#include <algorithm>
#include <cstring>

#include "status.h"
#include "io/byte_buffer.h"
#include "io/file.h"
#include "psd/document.h"
#include "psd/pair.h"
#include "psd/packed_colour.h"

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

// The overlay's samples that writing in place would overwrite before they are
// read, read first and kept here: pixels [first, first + count) of each plane.
struct HeldPixels {
    int64_t first = 0;
    int64_t count = 0;
    ByteBuffer planes[3];
};

// Where the output is the overlay's own file and the base's image data begins d
// bytes later (or earlier) in it than the overlay's, plane k of the output lands
// d bytes past plane k of the overlay. Going from the last block to the first
// when d > 0, and from the first to the last when d < 0, every block of the
// output lands on overlay samples that were read already, except in the first d
// (or last -d) samples of each plane, where it meets the plane after (before) it,
// and the base's prefix, which covers the first d samples of plane 0. Those
// samples are the held ones; d = 0 needs none.
bool HoldOverlay(InputFile& overlay, const DocumentLayout& layout, int64_t shift, HeldPixels& held)
{
    const int64_t count = std::min(shift < 0 ? -shift : shift, layout.planeBytes);
    held.count = count;
    held.first = shift > 0 ? 0 : layout.planeBytes - count;
    for (ByteBuffer& plane : held.planes) SizeBuffer(plane, count);
    uint8_t* const blocks[3] = {held.planes[0].data(), held.planes[1].data(), held.planes[2].data()};
    return count == 0 || ReadPlanes(overlay, layout, held.first, count, blocks);
}

// ReadPlanes of the overlay, taking held samples from memory.
bool ReadOverlay(InputFile& overlay, const DocumentLayout& layout, const HeldPixels& held, int64_t first,
                 int64_t count, uint8_t* const blocks[3])
{
    const int64_t heldEnd = held.first + held.count;
    const int64_t from = std::max(first, held.first);
    const int64_t to = std::min(first + count, heldEnd);
    if (from >= to) return ReadPlanes(overlay, layout, first, count, blocks);
    for (int plane = 0; plane < 3; ++plane) {
        std::memcpy(blocks[plane] + (from - first), held.planes[plane].data() + (from - held.first),
                    static_cast<size_t>(to - from));
        if (from > first && overlay.ReadAt(layout.Plane(plane) + first, blocks[plane], from - first) != from - first)
            return false;
        const int64_t after = first + count - to;
        if (after > 0 && overlay.ReadAt(layout.Plane(plane) + to, blocks[plane] + (to - first), after) != after)
            return false;
    }
    return true;
}

}  // namespace

float CheckMergeOverlay(const DocumentLayout& overlay) { return CheckFirstOfPair(overlay, 0); }

float CheckMergePair(const DocumentLayout& overlay, const DocumentLayout& base) { return CheckPair(overlay, base, 0); }

float MergeDocuments(const char* overlayPath, const char* basePath, float keyColour)
{
    const PackedColour key = SplitPackedColour(keyColour);
    DocumentPair pair;
    if (const float status = pair.Open(overlayPath, basePath, CheckMergeOverlay, CheckMergePair); status != kStatusOk)
        return status;
    InputFile& overlay = pair.First();
    InputFile& base = pair.Base();
    const DocumentLayout& overlayLayout = pair.FirstLayout();
    const DocumentLayout& baseLayout = pair.BaseLayout();

    OutputFile output;
    if (!output.Open(overlayPath)) return kStatusCannotWrite;
    HeldPixels held;
    const int64_t shift =
        output.WritesOver(overlay) && !output.WritesOver(base) ? baseLayout.imageData - overlayLayout.imageData : 0;
    if (shift != 0 && !HoldOverlay(overlay, overlayLayout, shift, held)) return kStatusCannotRead;

    if (!CopyRange(output, base, 0, baseLayout.imageData)) return StatusOfFailedTransfer(base, baseLayout.fileLength);
    if (!WriteHeader(output, baseLayout.header, LayerLengthPosition(baseLayout.header))) return kStatusCannotWrite;
    const int64_t pixels = baseLayout.planeBytes;
    const bool byteKey = IsByteColour(key);
    if (!byteKey && shift == 0) {
        // A key component outside 0..255 equals no sample: the output's three planes
        // are the overlay's, copied as they stand.
        if (!CopyRange(output, overlay, overlayLayout.imageData, 3 * pixels))
            return StatusOfFailedTransfer(overlay, overlayLayout.fileLength);
    } else {
        uint8_t* const overlayBlocks[3] = {WorkBlock(0), WorkBlock(1), WorkBlock(2)};
        uint8_t* const baseBlocks[3] = {WorkBlock(3), WorkBlock(4), WorkBlock(5)};
        const int64_t blocks = (pixels + kBlockBytes - 1) / kBlockBytes;
        for (int64_t step = 0; step < blocks; ++step) {
            const int64_t index = shift > 0 ? blocks - 1 - step : step;
            const int64_t first = index * kBlockBytes;
            const int64_t count = std::min(kBlockBytes, pixels - first);
            if (!ReadOverlay(overlay, overlayLayout, held, first, count, overlayBlocks)) return kStatusCannotRead;
            const uint8_t* const* written = overlayBlocks;
            if (byteKey) {
                if (!ReadPlanes(base, baseLayout, first, count, baseBlocks)) return kStatusCannotRead;
                MergePlanes(baseBlocks[0], baseBlocks[1], baseBlocks[2], overlayBlocks[0], overlayBlocks[1],
                            overlayBlocks[2], count, static_cast<uint8_t>(key.red), static_cast<uint8_t>(key.green),
                            static_cast<uint8_t>(key.blue));
                written = baseBlocks;
            }
            if (!WritePlanes(output, baseLayout, first, count, written)) return kStatusCannotWrite;
        }
    }
    if (!CopyRange(output, base, baseLayout.Following(), baseLayout.FollowingBytes()))
        return StatusOfFailedTransfer(base, baseLayout.fileLength);
    if (const float status = pair.CheckReadUnchanged(output); status != kStatusOk) return status;
    pair.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

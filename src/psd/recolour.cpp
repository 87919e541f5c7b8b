// Rewrites the first three planes of the composite image only, streamed in
// blocks; the header, resources, layers and any further planes are copied as
// they stand.
#include "psd/recolour.h"

#include <algorithm>

#include "status.h"
#include "io/file.h"
#include "psd/document.h"
#include "psd/packed_colour.h"

namespace varnel {
namespace {

// Process-wide, unguarded: the host calls one command at a time.
float inColourValue = 0.0f;

}  // namespace

void SetInColour(float colour) { inColourValue = colour; }
float InColour() { return inColourValue; }

float CheckRecolourSource(const DocumentLayout& layout) { return CheckRgbPlanes(layout); }

namespace {

// One pass over the pixels, written so that the compiler vectorises it: a pixel is
// painted whole when (it matches) differs from stencil.
void PaintPlanes(uint8_t* red, uint8_t* green, uint8_t* blue, int64_t pixels, uint8_t r0, uint8_t g0,
                 uint8_t b0, uint8_t r1, uint8_t g1, uint8_t b1, bool stencil)
{
    const uint8_t paintWhenMatching = stencil ? 0x00 : 0xFF;
    for (int64_t p = 0; p < pixels; ++p) {
        const uint8_t matches = ((red[p] == r0) & (green[p] == g0) & (blue[p] == b0)) ? 0xFF : 0x00;
        const uint8_t paint = static_cast<uint8_t>(~(matches ^ paintWhenMatching));
        red[p] = static_cast<uint8_t>((red[p] & ~paint) | (r1 & paint));
        green[p] = static_cast<uint8_t>((green[p] & ~paint) | (g1 & paint));
        blue[p] = static_cast<uint8_t>((blue[p] & ~paint) | (b1 & paint));
    }
}

void FillPlane(uint8_t* plane, int64_t pixels, uint8_t value)
{
    for (int64_t p = 0; p < pixels; ++p) plane[p] = value;
}

}  // namespace

float RecolourDocument(const char* documentPath, float inColour, float newColour, bool stencil)
{
    const PackedColour search = SplitPackedColour(inColour);
    const PackedColour paint = SplitPackedColour(newColour);
    InputFile input(documentPath);
    DocumentLayout layout;
    if (const float status = ReadLayout(input, layout); status != kStatusOk) return status;
    if (const float status = CheckRecolourSource(layout); status != kStatusOk) return status;

    OutputFile output;
    if (!output.Open(documentPath)) return kStatusCannotWrite;
    const auto r1 = static_cast<uint8_t>(paint.red & 0xFF);
    const auto g1 = static_cast<uint8_t>(paint.green & 0xFF);
    const auto b1 = static_cast<uint8_t>(paint.blue & 0xFF);
    const bool matchable = IsByteColour(search);
    // Written in place, each block is read before it is written over, and written
    // only where it was read from: no block is read after it was overwritten.
    if (!CopyRange(output, input, 0, layout.imageData)) return StatusOfFailedTransfer(input, layout.fileLength);
    if (!WriteHeader(output, layout.header, LayerLengthPosition(layout.header))) return kStatusCannotWrite;
    if (!matchable && !stencil) {
        // No pixel can match a colour outside the byte range: swap changes nothing.
        if (!CopyRange(output, input, layout.imageData, 3 * layout.planeBytes))
            return StatusOfFailedTransfer(input, layout.fileLength);
    } else {
        uint8_t* const blocks[3] = {WorkBlock(0), WorkBlock(1), WorkBlock(2)};
        if (!matchable) {
            // ... and the stencil paints them all, without reading them.
            FillPlane(blocks[0], kBlockBytes, r1);
            FillPlane(blocks[1], kBlockBytes, g1);
            FillPlane(blocks[2], kBlockBytes, b1);
        }
        for (int64_t first = 0; first < layout.planeBytes; first += kBlockBytes) {
            const int64_t count = std::min(kBlockBytes, layout.planeBytes - first);
            if (matchable) {
                if (!ReadPlanes(input, layout, first, count, blocks)) return kStatusCannotRead;
                PaintPlanes(blocks[0], blocks[1], blocks[2], count, static_cast<uint8_t>(search.red),
                            static_cast<uint8_t>(search.green), static_cast<uint8_t>(search.blue), r1, g1, b1,
                            stencil);
            }
            if (!WritePlanes(output, layout, first, count, blocks)) return kStatusCannotWrite;
        }
    }
    if (!CopyRange(output, input, layout.Following(), layout.FollowingBytes()))
        return StatusOfFailedTransfer(input, layout.fileLength);
    if (const float status = CheckReadUnchanged(input, output); status != kStatusOk) return status;
    input.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel

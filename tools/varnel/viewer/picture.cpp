/*
 * Builds interleaved 8-bit pictures from the separate planes of a PSD document, and writes such
 * pictures back out as planes. ReadComposite first has PreviewPlanes settle from the layout
 * whether and with how many channels the document can be shown, then calls PictureBuilder's Start
 * once and feeds Add with pieces of rows, one plane after another. ReducedSize fixes the
 * whole-number reduction that keeps the result within a byte limit, and Add averages by it.
 * WritePsdDocument goes the other way and assembles the whole file in memory before writing.
 */
#include "viewer/picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "status.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {

void Picture::Resize(int32_t newWidth, int32_t newHeight, int newChannels)
{
    // Discards any earlier pixels and zeroes the new ones. The sizes must not be negative and
    // their product must fit size_t, which Start checks beforehand; reduction is left as it was.
    width = newWidth;
    height = newHeight;
    channels = newChannels;
    samples.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels), 0);
}

const char* ColourModeName(int colourMode)
{
    switch (colourMode) {
    case kColourModeBitmap: return "0 (Bitmap)";
    case kColourModeGrayscale: return "1 (Grayscale)";
    case kColourModeIndexed: return "2 (Indexed)";
    case kColourModeRgb: return "3 (RGB)";
    case kColourModeCmyk: return "4 (CMYK)";
    case kColourModeMultichannel: return "7 (Multichannel)";
    case kColourModeDuotone: return "8 (Duotone)";
    case kColourModeLab: return "9 (Lab)";
    default: return "(unknown)";
    }
}

PictureSize ReducedSize(int32_t width, int32_t height, int channels, int64_t largest)
{
    // Rounds up, so a partial square at the edge still gets a pixel: a side of 10 at a factor of 4
    // gives 3.
    const auto side = [](int64_t length, int64_t f) { return static_cast<int32_t>((length + f - 1) / f); };
    // Tries factors upwards until the pixels fit. For 5000 x 4000 with 3 channels and 6 MiB the
    // limit is 2097152 pixels: factor 3 gives 1667 x 1334 = 2223778, too many, and 4 gives 1250 x
    // 1000. A picture never gets below one pixel, so a nonzero largest must be at least channels.
    int32_t factor = 1;
    while (largest > 0 && int64_t{side(width, factor)} * side(height, factor) > largest / channels) ++factor;
    return {side(width, factor), side(height, factor), factor};
}

bool PictureBuilder::Start(Picture& picture, int32_t width, int32_t height, int channels, int64_t largest,
                           std::string& why)
{
    // Only the address is kept, so the picture must outlive the calls to Add.
    picture_ = &picture;
    width_ = width;
    height_ = height;
    const PictureSize size = ReducedSize(width, height, channels, largest);
    factor_ = size.reduction;
    const int64_t columns = size.width;
    const int64_t rows = size.height;
    try {
        // Checked before the product is taken: on the 32-bit build it could wrap.
        const int64_t most = static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<size_t>::max() / 2,
                                                                     std::numeric_limits<int64_t>::max()));
        // Dividing the limit step by step avoids forming the product, and needs rows and channels
        // to be at least 1. The throw shares the handler with an allocation that fails.
        if (columns > most / rows / channels) throw std::bad_alloc();
        picture.Resize(static_cast<int32_t>(columns), static_cast<int32_t>(rows), channels);
        // Without reduction Add copies samples straight across, so no sums are needed.
        sums_.assign(factor_ > 1 ? static_cast<size_t>(picture.width) : 0, 0);
    } catch (const std::bad_alloc&) {
        why = "the picture is too large to hold in memory";
        return false;
    }
    picture.reduction = factor_;
    return true;
}

void PictureBuilder::Add(int plane, int64_t row, int64_t x, const uint8_t* samples, int64_t count)
{
    Picture& picture = *picture_;
    const size_t stride = static_cast<size_t>(picture.channels);
    // Points at this plane's sample in the first pixel of the output row; stepping by the channel
    // count then stays on the same plane.
    uint8_t* out = picture.At(0, static_cast<int32_t>(row / factor_)) + plane;
    if (factor_ == 1) {
        for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(x + i) * stride] = samples[i];
        return;
    }
    // Each sample joins the sum of its square's column. The sums serve one plane and one row of
    // squares at a time, so planes must not be interleaved and a row's last piece must arrive
    // last.
    for (int64_t i = 0; i < count; ++i) sums_[static_cast<size_t>((x + i) / factor_)] += samples[i];
    // The row of squares goes into the picture once its last row is in.
    if (x + count != width_ || ((row + 1) % factor_ != 0 && row + 1 != height_)) return;
    // The bottom squares may be shorter: with a height of 10 and a factor of 4, the last row is 9
    // and gives 9 % 4 + 1 = 2 rows.
    const int64_t squareRows = row % factor_ + 1;
    for (int32_t column = 0; column < picture.width; ++column) {
        // Narrows the last column likewise: a width of 10 at a factor of 4 leaves 10 - 8 = 2
        // columns for column 2.
        const int64_t squareColumns = std::min<int64_t>(factor_, width_ - int64_t{column} * factor_);
        const uint64_t n = static_cast<uint64_t>(squareRows * squareColumns);
        uint64_t& sum = sums_[static_cast<size_t>(column)];
        // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives (10 + 2) / 4 =
        // 3.
        out[static_cast<size_t>(column) * stride] = static_cast<uint8_t>((sum + n / 2) / n);
        // Cleared at once so that the next row of squares, or the next plane, starts from zero.
        sum = 0;
    }
}

bool PreviewPlanes(const DocumentLayout& layout, int& planes, std::string& why)
{
    const PsdHeader& header = layout.header;
    if (header.depth != 8) {
        why = std::to_string(header.depth) + "-bit documents have no preview (only 8-bit and 16-bit ones)";
        return false;
    }
    if (header.colourMode == kColourModeRgb && header.channels >= 3) {
        // Channels beyond the fourth are ignored, so an RGB document with five is shown from its
        // first four.
        planes = header.channels >= 4 ? 4 : 3;
    } else if (header.colourMode == kColourModeGrayscale && header.channels >= 1) {
        planes = header.channels >= 2 ? 2 : 1;
    } else {
        why = "colour mode " + std::string(ColourModeName(header.colourMode)) + " with " +
              std::to_string(header.channels) +
              " channel(s) has no preview (only RGB with 3 or 4 channels, Grayscale with 1 or 2)";
        return false;
    }
    // Later steps divide by the width and the row count, so empty documents must be turned away
    // here.
    if (header.height <= 0 || header.width <= 0) {
        why = "the document has no pixels (" + std::to_string(header.width) + " x " + std::to_string(header.height) +
              ")";
        return false;
    }
    // Asks only for the planes shown, so a file cut off within its further channels can still be
    // previewed.
    if (!HasPlanes(layout, layout.planeBytes, planes)) {
        why = "the file ends before its " + std::to_string(planes) + " planes of " +
              std::to_string(layout.planeBytes) + " bytes";
        return false;
    }
    return true;
}

bool ReadComposite(InputFile& input, const DocumentLayout& layout, Picture& picture, std::string& why,
                   int64_t largest)
{
    int planes = 0;
    if (!PreviewPlanes(layout, planes, why)) return false;
    const int64_t width = layout.header.width;
    const int64_t planeBytes = layout.planeBytes;
    PictureBuilder builder;
    if (!builder.Start(picture, layout.header.width, layout.header.height, planes, largest, why)) return false;
    // A block of the plane at a time, whatever the width, split where its rows end.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kBlockBytes, planeBytes)));
    for (int k = 0; k < planes; ++k) {
        for (int64_t done = 0; done < planeBytes;) {
            const int64_t piece = std::min(kBlockBytes, planeBytes - done);
            // A short read counts as a failure too. The picture may be partly filled by then, so
            // callers should not use it after false.
            if (input.ReadAt(layout.Plane(k) + done, block.data(), piece) != piece || input.Failed()) {
                why = "the file cannot be read";
                return false;
            }
            for (int64_t at = 0; at < piece;) {
                // A block may begin or end in the middle of a row. With a width of 5 and plane
                // offset 12, x is 2 and the first piece is at most 3 samples, the rest of row 2.
                const int64_t x = (done + at) % width;
                const int64_t count = std::min(piece - at, width - x);
                builder.Add(k, (done + at) / width, x, block.data() + at, count);
                at += count;
            }
            done += piece;
        }
    }
    return true;
}

bool WritePsdDocument(const char* path, const Picture& picture, int depth)
{
    // Any depth other than 16 is written as 8 bits.
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    // The header with empty colour mode data, image resources and layer and mask
    // sections, then raw planes.
    const int64_t layerAndMaskLengthOffset = kImageResourcesOffset;
    const int64_t compressionOffset = layerAndMaskLengthOffset + kSectionLengthBytes;
    // The zero fill also supplies the three section lengths, which is why they are not written
    // below.
    std::vector<uint8_t> bytes(static_cast<size_t>(compressionOffset + kCompressionBytes), 0);
    uint8_t* header = bytes.data();
    std::memcpy(header + kSignatureOffset, kSignature, sizeof kSignature);
    PutBE16(header + kVersionOffset, kDocumentVersion);
    PutBE16(header + kChannelsOffset, static_cast<int16_t>(picture.channels));
    PutBE32(header + kHeightOffset, static_cast<uint32_t>(picture.height));
    PutBE32(header + kWidthOffset, static_cast<uint32_t>(picture.width));
    PutBE16(header + kDepthOffset, static_cast<int16_t>(sampleBytes * 8));
    PutBE16(header + kColourModeOffset, picture.channels >= 3 ? kColourModeRgb : kColourModeGrayscale);
    PutBE16(header + compressionOffset, kCompressionRaw);
    const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    const size_t start = bytes.size();
    // Growing the vector may move its storage, so header must not be used after this; all header
    // fields are set before it.
    bytes.resize(start + pixels * sampleBytes * static_cast<size_t>(picture.channels));
    for (int k = 0; k < picture.channels; ++k) {
        uint8_t* plane = bytes.data() + start + static_cast<size_t>(k) * pixels * sampleBytes;
        for (size_t p = 0; p < pixels; ++p) {
            // Gathers channel k of each interleaved pixel into its own plane.
            const uint8_t sample = picture.samples[p * static_cast<size_t>(picture.channels) + k];
            // Repeating the byte scales 8 bits to 16 in full range: 128 becomes 0x8080, which is
            // 128 x 257 = 32896.
            for (size_t b = 0; b < sampleBytes; ++b) plane[p * sampleBytes + b] = sample;
        }
    }
    OutputFile output;
    // Each step runs only if the one before succeeded, so Commit is never reached after a failed
    // write.
    return output.Open(path) && output.Write(bytes.data(), static_cast<int64_t>(bytes.size())) && output.Commit();
}

}  // namespace varnel

#include "viewer/picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "status.h"
#include "convert/prepare.h"
#include "io/file.h"
#include "psd/document.h"
#include "viewer/document_buffer.h"

namespace varnel {

void Picture::Resize(int32_t newWidth, int32_t newHeight, int newChannels)
{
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

bool ReadComposite(const DocumentBuffer& document, Picture& picture, std::string& why)
{
    const PsdHeader& header = document.layout.header;
    if (header.depth != 8) {
        why = std::to_string(header.depth) + "-bit documents have no preview (only 8-bit and 16-bit ones)";
        return false;
    }
    int planes = 0;
    if (header.colourMode == kColourModeRgb && header.channels >= 3) {
        planes = header.channels >= 4 ? 4 : 3;
    } else if (header.colourMode == kColourModeGrayscale && header.channels >= 1) {
        planes = header.channels >= 2 ? 2 : 1;
    } else {
        why = "colour mode " + std::string(ColourModeName(header.colourMode)) + " with " +
              std::to_string(header.channels) +
              " channel(s) has no preview (only RGB with 3 or 4 channels, Grayscale with 1 or 2)";
        return false;
    }
    if (header.height <= 0 || header.width <= 0) {
        why = "the document has no pixels (" + std::to_string(header.width) + " x " + std::to_string(header.height) +
              ")";
        return false;
    }
    const int64_t planeBytes = document.layout.planeBytes;
    if (!HasPlanes(document.layout, planeBytes, planes)) {
        why = "the file ends before its " + std::to_string(planes) + " planes of " + std::to_string(planeBytes) +
              " bytes";
        return false;
    }
    picture.Resize(header.width, header.height, planes);
    const uint8_t* data = document.ImageData();
    uint8_t* out = picture.samples.data();
    for (int64_t p = 0; p < planeBytes; ++p) {
        for (int k = 0; k < planes; ++k) *out++ = data[k * planeBytes + p];
    }
    return true;
}

namespace {

// The smallest whole factor by which a picture of width × height × planes fits in
// largest bytes (1 when largest is 0 or it fits as it is).
int32_t ReductionFor(int64_t width, int64_t height, int planes, int64_t largest)
{
    int32_t factor = 1;
    const auto bytes = [&](int64_t f) { return ((width + f - 1) / f) * ((height + f - 1) / f) * planes; };
    while (largest > 0 && bytes(factor) > largest) ++factor;
    return factor;
}

}  // namespace

bool ReadFileComposite(const char* path, Picture& picture, std::string& why, int64_t largestPicture)
{
    InputFile input(path);
    if (!input.IsOpen() || input.Length() < 0) {
        why = std::string("cannot read ") + path + ".";
        return false;
    }
    FileSource document(input);
    const PreparePlan plan = PlanPrepare(document, false);
    if (!plan.convertible) {
        why = plan.refusal;
        return false;
    }
    const SourceLayout& source = plan.source;
    // An Indexed document's one channel gives red, green and blue (and its
    // transparency) through the colour table.
    const int planes = plan.mapsIndexed                     ? (plan.transparentIndex >= 0 ? 4 : 3)
                       : source.colourMode == kColourModeRgb ? (source.channels >= 4 ? 4 : 3)
                                                             : (source.channels >= 2 ? 2 : 1);
    if (source.height <= 0 || source.width <= 0) {
        why = "the document has no pixels (" + std::to_string(source.width) + " x " + std::to_string(source.height) +
              ")";
        return false;
    }
    CompositeReader reader;
    if (!reader.Open(document, ShapeOf(source), why)) return false;
    const int32_t factor = ReductionFor(source.width, source.height, planes, largestPicture);
    const int32_t width = static_cast<int32_t>((int64_t{source.width} + factor - 1) / factor);
    const int32_t height = static_cast<int32_t>((int64_t{source.height} + factor - 1) / factor);
    try {
        picture.Resize(width, height, planes);
    } catch (const std::bad_alloc&) {
        why = "the picture is too large to hold in memory";
        return false;
    }
    picture.reduction = factor;
    // Decoded a block of rows at a time; each row's samples are added into the
    // sums of its row of squares, which go into the picture once the square's
    // last row is in.
    const int64_t block = reader.RowsPerBlock();
    std::vector<uint8_t> rows(static_cast<size_t>(block * source.width));
    std::vector<uint32_t> sums(static_cast<size_t>(width));
    for (int k = 0; k < planes; ++k) {
        const int channel = plan.mapsIndexed ? 0 : k;
        for (int64_t y = 0; y < source.height; y += block) {
            const int64_t count = std::min<int64_t>(block, source.height - y);
            if (!reader.ReadRows(channel, y, count, rows.data(), why)) return false;
            if (plan.mapsIndexed) {
                for (uint8_t& sample : rows) sample = plan.lookup[k][sample];
            }
            for (int64_t r = 0; r < count; ++r) {
                const int64_t row = y + r;
                uint8_t* out = picture.At(0, static_cast<int32_t>(row / factor)) + k;
                const uint8_t* in = rows.data() + r * source.width;
                if (factor == 1) {
                    for (int32_t x = 0; x < source.width; ++x) out[static_cast<size_t>(x) * planes] = in[x];
                    continue;
                }
                for (int32_t x = 0; x < source.width; ++x) sums[static_cast<size_t>(x / factor)] += in[x];
                if ((row + 1) % factor != 0 && row + 1 != source.height) continue;
                const int64_t squareRows = row % factor + 1;
                for (int32_t x = 0; x < width; ++x) {
                    const int64_t squareColumns = std::min<int64_t>(factor, source.width - int64_t{x} * factor);
                    const int64_t n = squareRows * squareColumns;
                    out[static_cast<size_t>(x) * planes] = static_cast<uint8_t>((sums[static_cast<size_t>(x)] + n / 2) / n);
                    sums[static_cast<size_t>(x)] = 0;
                }
            }
        }
    }
    return true;
}

bool WritePsdDocument(const char* path, const Picture& picture, int depth)
{
    const size_t sampleBytes = depth == 16 ? 2 : 1;
    // The header with empty colour mode data, image resources and layer and mask
    // sections, then raw planes.
    const int64_t layerAndMaskLengthOffset = kImageResourcesOffset;
    const int64_t compressionOffset = layerAndMaskLengthOffset + kSectionLengthBytes;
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
    bytes.resize(start + pixels * sampleBytes * static_cast<size_t>(picture.channels));
    for (int k = 0; k < picture.channels; ++k) {
        uint8_t* plane = bytes.data() + start + static_cast<size_t>(k) * pixels * sampleBytes;
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t sample = picture.samples[p * static_cast<size_t>(picture.channels) + k];
            for (size_t b = 0; b < sampleBytes; ++b) plane[p * sampleBytes + b] = sample;
        }
    }
    OutputFile output;
    return output.Open(path) && output.Write(bytes.data(), static_cast<int64_t>(bytes.size())) && output.Commit();
}

}  // namespace varnel

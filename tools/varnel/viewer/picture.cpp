#include "viewer/picture.h"

#include <cstring>
#include <new>

#include "status.h"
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

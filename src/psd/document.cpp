// Opens, validates and streams documents. Every position derived from the file is
// checked against the file's length before it is read: section lengths are signed
// 32-bit numbers, so a huge length arrives negative, and positions are summed in
// 64 bits so that no sum wraps.
#include "psd/document.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "status.h"

namespace varnel {
namespace {

// The blocks are not destroyed by the runtime; the module's unload hook releases
// their storage (ReleaseWorkBlocks). A host that unloads the module from its own
// exit handlers runs that hook after the static destructors of the module have
// run, and a destroyed vector would then be freed a second time.
union NeverDestroyed {
    NeverDestroyed() : buffer() {}
    ~NeverDestroyed() {}
    ByteBuffer buffer;
};
NeverDestroyed blocksHolder;
ByteBuffer& workBlocks = blocksHolder.buffer;

StepHook stepHook = nullptr;

void RunStep(CommandStep step)
{
    if (stepHook != nullptr) stepHook(step);
}

bool Fits(int64_t position, int64_t length, int64_t size)
{
    return position >= 0 && length >= 0 && position <= size && length <= size - position;
}

// The parse, over any source of bytes: read(position, data, length) fills data
// with that range, which the parse has checked lies inside fileLength, and is
// false when it cannot. The fixed part of the header is read in one piece, then
// the layer and mask length and the compression word. Fields read before a
// failing check hold the new document's values; the others keep theirs. The
// image data offset is 0 after a failure, except after kStatusCompressed, where it
// is the position of the compression word.
template <typename Read>
float ParseLayout(int64_t fileLength, Read read, PsdHeader& header, int64_t& imageData, ParseRecord& record)
{
    imageData = 0;
    const auto stop = [&](ParseStop why, int64_t position, float status) {
        record = {why, position, status};
        return status;
    };
    uint8_t fixed[kImageResourcesOffset];
    if (!Fits(kSignatureOffset, sizeof kSignature, fileLength))
        return stop(ParseStop::ShorterThanSignature, 0, kStatusCannotRead);
    if (!read(0, fixed, std::min<int64_t>(fileLength, kImageResourcesOffset)))
        return stop(ParseStop::ReadFailed, 0, kStatusCannotRead);
    std::memcpy(header.signature, fixed + kSignatureOffset, sizeof kSignature);
    if (std::memcmp(header.signature, kSignature, sizeof kSignature) != 0)
        return stop(ParseStop::NotPsd, 0, kStatusCannotRead);

    if (!Fits(kVersionOffset, 2, fileLength)) return stop(ParseStop::EndsInHeader, kVersionOffset, kStatusCannotRead);
    header.version = GetBE16(fixed + kVersionOffset);
    if (header.version != kDocumentVersion) return stop(ParseStop::BadVersion, kVersionOffset, kStatusBadVersion);

    if (!Fits(kChannelsOffset, kImageResourcesLengthOffset - kChannelsOffset, fileLength))
        return stop(ParseStop::EndsInHeader, kChannelsOffset, kStatusCannotRead);
    header.channels = GetBE16(fixed + kChannelsOffset);
    header.height = GetBE32(fixed + kHeightOffset);
    header.width = GetBE32(fixed + kWidthOffset);
    header.depth = GetBE16(fixed + kDepthOffset);
    header.colourMode = GetBE16(fixed + kColourModeOffset);
    header.colourModeDataLength = GetBE32(fixed + kColourModeDataLengthOffset);
    if (header.colourModeDataLength != 0)
        return stop(ParseStop::ColourModeData, kColourModeDataLengthOffset, kStatusUnsupported);

    if (!Fits(kImageResourcesLengthOffset, kSectionLengthBytes, fileLength))
        return stop(ParseStop::EndsBeforeResourcesLength, kImageResourcesLengthOffset, kStatusCannotRead);
    header.imageResourcesLength = GetBE32(fixed + kImageResourcesLengthOffset);
    int64_t position = kImageResourcesOffset;
    if (!Fits(position, header.imageResourcesLength, fileLength))
        return stop(ParseStop::ResourcesPastEnd, position, kStatusCannotRead);
    position += header.imageResourcesLength;

    uint8_t field[kSectionLengthBytes];
    if (!Fits(position, kSectionLengthBytes, fileLength))
        return stop(ParseStop::EndsBeforeLayerLength, position, kStatusCannotRead);
    if (!read(position, field, kSectionLengthBytes)) return stop(ParseStop::ReadFailed, position, kStatusCannotRead);
    header.layerAndMaskLength = GetBE32(field);
    position += kSectionLengthBytes;
    if (!Fits(position, header.layerAndMaskLength, fileLength))
        return stop(ParseStop::LayersPastEnd, position, kStatusCannotRead);
    position += header.layerAndMaskLength;

    if (!Fits(position, kCompressionBytes, fileLength))
        return stop(ParseStop::EndsBeforeCompression, position, kStatusCannotRead);
    if (!read(position, field, kCompressionBytes)) return stop(ParseStop::ReadFailed, position, kStatusCannotRead);
    imageData = position;
    header.compression = GetBE16(field);
    if (header.compression != kCompressionRaw) return stop(ParseStop::Compressed, position, kStatusCompressed);
    imageData = position + kCompressionBytes;
    return stop(ParseStop::Accepted, imageData, kStatusOk);
}

int64_t PlaneBytesOf(const PsdHeader& header)
{
    if (header.height <= 0 || header.width <= 0) return 0;
    return int64_t{header.height} * int64_t{header.width};
}

bool PlanesFit(int64_t position, int64_t planeBytes, int planes, int64_t size)
{
    if (!Fits(position, 0, size) || planeBytes < 0 || planes < 0) return false;
    if (planes == 0 || planeBytes == 0) return true;
    return planeBytes <= (size - position) / planes;
}

// A fresh layout of a source of length bytes (negative: none that can be read).
template <typename Read>
float ParseInto(int64_t length, DocumentLayout& layout, Read read)
{
    layout = DocumentLayout();
    layout.parse = {ParseStop::ReadFailed, 0, kStatusCannotRead};
    if (length < 0) return kStatusCannotRead;
    layout.fileLength = length;
    const float status = ParseLayout(length, read, layout.header, layout.imageData, layout.parse);
    layout.planeBytes = PlaneBytesOf(layout.header);
    return status;
}

}  // namespace

float ReadLayout(InputFile& input, DocumentLayout& layout)
{
    const int64_t length = input.IsOpen() ? input.Length() : -1;
    const float status = ParseInto(length, layout, [&](int64_t position, uint8_t* data, int64_t count) {
        return input.ReadAt(position, data, count) == count;
    });
    RunStep(CommandStep::LayoutRead);
    return status;
}

float ReadLayout(const uint8_t* bytes, int64_t length, DocumentLayout& layout)
{
    if (bytes == nullptr && length > 0) length = -1;
    return ParseInto(length, layout, [&](int64_t position, uint8_t* data, int64_t count) {
        std::memcpy(data, bytes + position, static_cast<size_t>(count));
        return true;
    });
}

bool HasPlanes(const DocumentLayout& layout, int64_t planeBytes, int planes)
{
    return PlanesFit(layout.imageData, planeBytes, planes, layout.fileLength);
}

float CheckRgbPlanes(const DocumentLayout& layout)
{
    if (layout.header.depth != 8 || layout.header.channels < 3) return kStatusUnsupported;
    if (!HasPlanes(layout, layout.planeBytes, 3)) return kStatusCannotRead;
    return kStatusOk;
}

uint8_t* WorkBlock(int index)
{
    if (workBlocks.empty()) workBlocks.resize(static_cast<size_t>(kWorkBlocks * kBlockBytes));
    return workBlocks.data() + index * kBlockBytes;
}

void ReleaseWorkBlocks() { ByteBuffer().swap(workBlocks); }

void SizeBuffer(ByteBuffer& buffer, int64_t length)
{
    if (length < 0 || static_cast<uint64_t>(length) > buffer.max_size()) throw std::bad_alloc();
    buffer.resize(static_cast<size_t>(length));
}

bool ReadPlanes(InputFile& input, const DocumentLayout& layout, int64_t first, int64_t count,
                uint8_t* const blocks[3])
{
    for (int plane = 0; plane < 3; ++plane) {
        if (input.ReadAt(layout.Plane(plane) + first, blocks[plane], count) != count) return false;
    }
    return true;
}

bool WritePlanes(OutputFile& output, const DocumentLayout& layout, int64_t first, int64_t count,
                 const uint8_t* const blocks[3])
{
    for (int plane = 0; plane < 3; ++plane) {
        if (!output.WriteAt(layout.Plane(plane) + first, blocks[plane], count)) return false;
    }
    return true;
}

bool CopyRange(OutputFile& output, InputFile& input, int64_t position, int64_t length)
{
    // The system's copy between files must not be asked to copy a range of a file
    // onto itself; in place that copy changes nothing anyway.
    if (output.Length() == position && output.WritesOver(input)) return output.Keep(length);
    return output.CopyFrom(input, position, length);
}

int64_t LayerLengthPosition(const PsdHeader& header)
{
    return kImageResourcesOffset + int64_t{header.imageResourcesLength};
}

bool WriteHeader(OutputFile& output, const PsdHeader& header, int64_t layerLengthAt)
{
    uint8_t fixed[kImageResourcesOffset] = {};
    std::memcpy(fixed + kSignatureOffset, header.signature, sizeof kSignature);
    PutBE16(fixed + kVersionOffset, header.version);
    PutBE16(fixed + kChannelsOffset, header.channels);
    PutBE32(fixed + kHeightOffset, static_cast<uint32_t>(header.height));
    PutBE32(fixed + kWidthOffset, static_cast<uint32_t>(header.width));
    PutBE16(fixed + kDepthOffset, header.depth);
    PutBE16(fixed + kColourModeOffset, header.colourMode);
    PutBE32(fixed + kColourModeDataLengthOffset, static_cast<uint32_t>(header.colourModeDataLength));
    PutBE32(fixed + kImageResourcesLengthOffset, static_cast<uint32_t>(header.imageResourcesLength));
    uint8_t layerLength[kSectionLengthBytes];
    PutBE32(layerLength, static_cast<uint32_t>(header.layerAndMaskLength));
    uint8_t compression[kCompressionBytes];
    PutBE16(compression, static_cast<int16_t>(header.compression));
    const int64_t compressionAt = layerLengthAt + kSectionLengthBytes + int64_t{header.layerAndMaskLength};
    // The reserved bytes between the version and the channels keep the copy's.
    return output.WriteAt(0, fixed, kReservedOffset) &&
           output.WriteAt(kChannelsOffset, fixed + kChannelsOffset, kImageResourcesOffset - kChannelsOffset) &&
           output.WriteAt(layerLengthAt, layerLength, sizeof layerLength) &&
           output.WriteAt(compressionAt, compression, sizeof compression);
}

void SetStepHookForTests(StepHook hook) { stepHook = hook; }

float CheckReadUnchanged(const InputFile& input, const OutputFile& output)
{
    if (output.WritesOver(input)) return kStatusOk;
    return input.ContentUnchanged() ? kStatusOk : kStatusCannotRead;
}

float StatusOfFailedTransfer(InputFile& input, int64_t expectedLength)
{
    return input.Failed() || input.Length() < expectedLength ? kStatusCannotRead : kStatusCannotWrite;
}

int16_t GetBE16(const uint8_t* bytes)
{
    return static_cast<int16_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
}

int32_t GetBE32(const uint8_t* bytes)
{
    const uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
                           uint32_t{bytes[3]};
    return static_cast<int32_t>(value);
}

void PutBE16(uint8_t* bytes, int16_t value)
{
    const auto bits = static_cast<uint16_t>(value);
    bytes[0] = static_cast<uint8_t>(bits >> 8);
    bytes[1] = static_cast<uint8_t>(bits);
}

void PutBE32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace varnel

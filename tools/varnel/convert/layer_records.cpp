#include "convert/layer_records.h"

#include <cstdlib>
#include <cstring>

#include "psd/document.h"

namespace varnel {
namespace {

constexpr int kMostLayerChannels = 56;
// The layer mask data up to its default colour and flags.
constexpr int64_t kMaskRectBytes = 18;

// The widths of the lengths in the layer section that a large document
// (version 2) stores in 8 bytes; a version 1 document stores each in 4. The
// section's own length is read with the header (SourceLayout).
struct LengthWidths {
    int layerInformation = 4;
    int channelData = 4;
};

LengthWidths WidthsOf(const SourceLayout&) { return LengthWidths{}; }

std::string Number(int64_t value) { return std::to_string(value); }

// Reads fields in order from a span of the document; any field that is not all
// within the span fails it, and every later read fails as well.
class Cursor {
public:
    Cursor(DocumentSource& document, int64_t position, int64_t end) : document_(document), at_(position), end_(end) {}
    bool Ok() const { return ok_; }
    int64_t At() const { return at_; }
    int64_t Left() const { return end_ - at_; }
    bool Bytes(void* data, int64_t length)
    {
        ok_ = ok_ && length >= 0 && length <= end_ - at_ &&
              document_.ReadAt(at_, static_cast<uint8_t*>(data), length);
        if (ok_) at_ += length;
        return ok_;
    }
    bool Skip(int64_t length)
    {
        ok_ = ok_ && length >= 0 && length <= end_ - at_;
        if (ok_) at_ += length;
        return ok_;
    }
    // An unsigned big-endian length of width bytes (4, or 8 in a large document);
    // one past 2^62 fails the cursor, as no document holds it.
    int64_t Length(int width)
    {
        uint8_t bytes[8] = {};
        if (!Bytes(bytes, width)) return 0;
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) value = value << 8 | bytes[i];
        ok_ = value < (uint64_t{1} << 62);
        return ok_ ? static_cast<int64_t>(value) : 0;
    }
    int32_t Signed32()
    {
        uint8_t bytes[4] = {};
        return Bytes(bytes, 4) ? GetBE32(bytes) : 0;
    }
    int16_t Signed16()
    {
        uint8_t bytes[2] = {};
        return Bytes(bytes, 2) ? GetBE16(bytes) : 0;
    }
    uint8_t Byte()
    {
        uint8_t byte = 0;
        Bytes(&byte, 1);
        return byte;
    }

private:
    DocumentSource& document_;
    int64_t at_;
    int64_t end_;
    bool ok_ = true;
};

Rect ReadRect(Cursor& cursor)
{
    Rect rect;
    rect.top = cursor.Signed32();
    rect.left = cursor.Signed32();
    rect.bottom = cursor.Signed32();
    rect.right = cursor.Signed32();
    return rect;
}

// The record's extra data: the layer mask data, the blending ranges, the name
// (padded to a multiple of 4 with its length byte) and the additional layer
// information blocks. False when the first three run past the extra data.
bool ReadExtraData(DocumentSource& document, Cursor& extra, LayerRecord& record)
{
    const int64_t maskLength = extra.Length(4);
    if (maskLength >= kMaskRectBytes && extra.Ok() && maskLength <= extra.Left()) {
        Cursor mask(document, extra.At(), extra.At() + maskLength);
        record.maskRect = ReadRect(mask);
        record.maskDefault = mask.Byte();
        record.maskFlags = mask.Byte();
        record.hasMask = mask.Ok();
    }
    extra.Skip(maskLength);
    extra.Skip(extra.Length(4));  // blending ranges
    const uint8_t nameLength = extra.Byte();
    char name[256] = {};
    extra.Bytes(name, nameLength);
    extra.Skip((4 - (1 + nameLength) % 4) % 4);
    if (!extra.Ok()) return false;
    record.name.assign(name, nameLength);
    // Each block: a signature, a key, a length and data, padded to an even length.
    while (extra.Left() >= 12) {
        LayerBlock block;
        extra.Skip(4);
        extra.Bytes(block.key, 4);
        block.length = extra.Length(4);
        block.position = extra.At();
        if (!extra.Ok() || block.length > extra.Left()) break;
        record.blocks.push_back(block);
        extra.Skip(block.length + (block.length & 1));
    }
    return true;
}

// One record, from its rectangle to the end of its extra data; which names the
// layer in a refusal.
bool ReadRecord(DocumentSource& document, Cursor& records, const LengthWidths& widths, const std::string& which,
                LayerRecord& record, std::string& why)
{
    record.rect = ReadRect(records);
    const int channels = records.Signed16();
    if (!records.Ok()) {
        why = "the record of " + which + " is cut short.";
        return false;
    }
    if (channels < 0 || channels > kMostLayerChannels) {
        why = "the record of " + which + " names " + Number(channels) + " channels; a layer has at most " +
              Number(kMostLayerChannels) + ".";
        return false;
    }
    for (int c = 0; c < channels; ++c) {
        LayerChannelData channel;
        channel.id = records.Signed16();
        channel.length = records.Length(widths.channelData);
        record.channels.push_back(channel);
    }
    uint8_t signature[4] = {};
    records.Bytes(signature, 4);
    records.Bytes(record.blend, 4);
    record.opacity = records.Byte();
    record.clipping = records.Byte();
    record.flags = records.Byte();
    records.Skip(1);
    const int64_t extraLength = records.Length(4);
    if (!records.Ok() || extraLength > records.Left()) {
        why = "the record of " + which + " is cut short.";
        return false;
    }
    if (std::memcmp(signature, "8BIM", 4) != 0) {
        why = "the record of " + which + " lacks its blend signature (\"8BIM\").";
        return false;
    }
    Cursor extra(document, records.At(), records.At() + extraLength);
    records.Skip(extraLength);
    if (!ReadExtraData(document, extra, record)) {
        why = "the extra data of " + which + " is cut short.";
        return false;
    }
    return true;
}

}  // namespace

bool ReadLayerRecords(DocumentSource& document, const SourceLayout& source, LayerRecords& layers, std::string& why)
{
    layers = LayerRecords{};
    if (source.layersLength == 0) return true;
    const LengthWidths widths = WidthsOf(source);
    Cursor section(document, source.layersPosition, source.layersPosition + source.layersLength);
    const int64_t infoLength = section.Length(widths.layerInformation);
    if (!section.Ok() || infoLength > section.Left()) {
        why = "the layer information runs past its section.";
        return false;
    }
    // Shorter than a layer count: no layers.
    if (infoLength < 2) return true;
    const int64_t infoEnd = section.At() + infoLength;
    Cursor records(document, section.At(), infoEnd);
    const int16_t stored = records.Signed16();
    layers.mergedTransparency = stored < 0;
    const int count = std::abs(int{stored});
    for (int index = 0; index < count; ++index) {
        layers.records.emplace_back();
        const std::string which = "layer " + Number(index) + " (counted from the bottom)";
        if (!ReadRecord(document, records, widths, which, layers.records.back(), why)) return false;
    }
    // The channels' data follow the records, layer by layer, channel by channel.
    int64_t at = records.At();
    for (LayerRecord& record : layers.records) {
        for (LayerChannelData& channel : record.channels) {
            if (channel.length > infoEnd - at) {
                why = "the data of layer \"" + record.name + "\" runs past the layer information.";
                return false;
            }
            channel.position = at;
            at += channel.length;
        }
    }
    return true;
}

}  // namespace varnel

#include "convert/layer_records.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <cstring>

#include "psd/document.h"

namespace varnel {
namespace {

constexpr int kMostLayerChannels = 56;
// The layer mask data up to its default colour and flags.
constexpr int64_t kMaskRectBytes = 18;
// Mask data that also holds the real user mask: its flags, default colour and
// rectangle after the user mask's (and its parameters, where flagged).
constexpr int64_t kRealMaskBytes = 36;

// The widths of the lengths in the layer section that a large document
// (version 2) stores in 8 bytes; a version 1 document stores each in 4. The
// section's own length is read with the header (SourceLayout).
struct LengthWidths {
    int layerInformation = 4;
    int channelData = 4;
    bool largeBlocks = false;  // the keys of LargeBlockKey take 8
};

LengthWidths WidthsOf(const SourceLayout& source)
{
    if (source.version != kLargeDocumentVersion) return LengthWidths{};
    return LengthWidths{8, 8, true};
}

// The width of the length of an additional information block with key.
int BlockLengthWidth(const LengthWidths& widths, const char key[4])
{
    return widths.largeBlocks && LargeBlockKey(key) ? 8 : 4;
}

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

// The bytes between a block's data and the next block's signature: the even
// padding editors write, or up to 3 where a writer pads to a multiple of 4.
int64_t BlockPadding(DocumentSource& document, int64_t after, int64_t end, int64_t even)
{
    for (int64_t pad = 0; pad < 4 && after + pad + 4 <= end; ++pad) {
        uint8_t signature[4] = {};
        if (document.ReadAt(after + pad, signature, 4) &&
            (std::memcmp(signature, "8BIM", 4) == 0 || std::memcmp(signature, "8B64", 4) == 0))
            return pad;
    }
    return std::min(even, end - after);
}

// The record's extra data: the layer mask data, the blending ranges, the name
// (padded to a multiple of 4 with its length byte) and the additional layer
// information blocks. False when the first three run past the extra data.
bool ReadExtraData(DocumentSource& document, Cursor& extra, const LengthWidths& widths, LayerRecord& record)
{
    const int64_t maskLength = extra.Length(4);
    if (maskLength >= kMaskRectBytes && extra.Ok() && maskLength <= extra.Left()) {
        Cursor mask(document, extra.At(), extra.At() + maskLength);
        record.maskRect = ReadRect(mask);
        record.maskDefault = mask.Byte();
        record.maskFlags = mask.Byte();
        record.hasMask = mask.Ok();
    }
    if (maskLength >= kRealMaskBytes && extra.Ok() && maskLength <= extra.Left()) {
        Cursor real(document, extra.At() + maskLength - 16, extra.At() + maskLength);
        record.realMaskRect = ReadRect(real);
        record.hasRealMask = real.Ok();
    }
    extra.Skip(maskLength);
    extra.Skip(extra.Length(4));  // blending ranges
    const uint8_t nameLength = extra.Byte();
    char name[256] = {};
    extra.Bytes(name, nameLength);
    extra.Skip((4 - (1 + nameLength) % 4) % 4);
    if (!extra.Ok()) return false;
    record.name.assign(name, nameLength);
    // Each block: a signature, a key, a length and data, padded to an even length
    // (or, by some writers, to a multiple of 4).
    while (extra.Left() >= 12) {
        LayerBlock block;
        extra.Skip(4);
        extra.Bytes(block.key, 4);
        block.length = extra.Length(BlockLengthWidth(widths, block.key));
        block.position = extra.At();
        if (!extra.Ok() || block.length > extra.Left()) break;
        record.blocks.push_back(block);
        const int64_t end = extra.At() + extra.Left();
        extra.Skip(block.length + BlockPadding(document, block.position + block.length, end, block.length & 1));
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
    if (!ReadExtraData(document, extra, widths, record)) {
        why = "the extra data of " + which + " is cut short.";
        return false;
    }
    return true;
}

}  // namespace

bool LargeBlockKey(const char key[4])
{
    static const char* const kKeys[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                        "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* known : kKeys)
        if (std::memcmp(known, key, 4) == 0) return true;
    return false;
}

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

namespace varnel {
namespace {

// The narrowed section as it is written, or (without a writer) only measured.
class NarrowOut {
public:
    NarrowOut(DocumentSource& document, const SectionWriter* write) : document_(document), write_(write) {}
    int64_t At() const { return at_; }
    bool Put(const uint8_t* data, int64_t length)
    {
        if (write_ != nullptr && !(*write_)(at_, data, length)) return false;
        at_ += length;
        return true;
    }
    bool Put32(int64_t value)
    {
        uint8_t field[4];
        PutBE32(field, static_cast<uint32_t>(value));
        return Put(field, 4);
    }
    // Copies length bytes of the document from position on, a block at a time.
    bool Copy(int64_t position, int64_t length)
    {
        if (write_ == nullptr) {
            at_ += length;
            return true;
        }
        constexpr int64_t kPiece = int64_t{1} << 20;
        std::vector<uint8_t> block(static_cast<size_t>(std::min(length, kPiece)));
        for (int64_t done = 0; done < length; done += kPiece) {
            const int64_t piece = std::min(kPiece, length - done);
            if (!document_.ReadAt(position + done, block.data(), piece) || !Put(block.data(), piece)) return false;
        }
        return true;
    }

private:
    DocumentSource& document_;
    const SectionWriter* write_;
    int64_t at_ = 0;
};

constexpr int64_t kMostLength32 = int64_t{0xFFFFFFFF};
constexpr const char* kWithoutKeepLayers = "; run prepare without --keep-layers.";

// Additional information blocks from the cursor to its end, each length in 4
// bytes and "8B64" written "8BIM". global: the blocks after the layer
// information, where one that holds layers of its own (Lr16, Lr32, Layr) is refused.
bool NarrowBlocks(DocumentSource& document, Cursor& blocks, NarrowOut& out, bool global, std::string& why)
{
    LengthWidths widths;
    widths.largeBlocks = true;
    const int64_t end = blocks.At() + blocks.Left();
    const auto failed = [&why]() {
        why = "the prepared document cannot be written.";
        return false;
    };
    while (blocks.Left() >= 12) {
        const int64_t start = blocks.At();
        uint8_t signature[4] = {};
        char key[4] = {};
        blocks.Bytes(signature, 4);
        blocks.Bytes(key, 4);
        const int width = BlockLengthWidth(widths, key);
        const int64_t length = blocks.Length(width);
        // Not a block: the rest kept as it stands, as the readers stop at it.
        const bool signed8B = std::memcmp(signature, "8BIM", 4) == 0 || std::memcmp(signature, "8B64", 4) == 0;
        if (!blocks.Ok() || !signed8B || length > blocks.Left()) return out.Copy(start, end - start) || failed();
        const std::string named(key, 4);
        if (global && (named == "Lr16" || named == "Lr32" || named == "Layr")) {
            why = "--keep-layers cannot rewrite the layers kept in its \"" + named + "\" block" + kWithoutKeepLayers;
            return false;
        }
        if (length > kMostLength32) {
            why = "--keep-layers cannot write its \"" + named + "\" block of " + std::to_string(length) +
                  " bytes under a 4-byte length" + kWithoutKeepLayers;
            return false;
        }
        const int64_t data = blocks.At();
        const int64_t pad = BlockPadding(document, data + length, end, length & 1);
        static const uint8_t kSignature[4] = {'8', 'B', 'I', 'M'};
        if (!out.Put(kSignature, 4) || !out.Put(reinterpret_cast<const uint8_t*>(key), 4) || !out.Put32(length) ||
            !out.Copy(data, length + pad))
            return failed();
        blocks.Skip(length + pad);
    }
    // Bytes too few for a block: as they stand.
    return out.Copy(blocks.At(), blocks.Left()) || failed();
}

// A record's extra data: the mask data, blending ranges and name as they stand,
// then its blocks narrowed.
bool NarrowExtra(DocumentSource& document, int64_t position, int64_t length, NarrowOut& out, std::string& why)
{
    Cursor extra(document, position, position + length);
    const int64_t start = extra.At();
    extra.Skip(extra.Length(4));
    extra.Skip(extra.Length(4));
    const uint8_t nameLength = extra.Byte();
    extra.Skip(nameLength + (4 - (1 + nameLength) % 4) % 4);
    if (!extra.Ok() || !out.Copy(start, extra.At() - start)) {
        why = extra.Ok() ? "the prepared document cannot be written." : "the extra data of a layer is cut short.";
        return false;
    }
    return NarrowBlocks(document, extra, out, false, why);
}

// The rows a channel's data holds: its layer's, or its mask's; -1 when not known.
int64_t ChannelRows(const LayerRecord& record, const LayerChannelData& channel)
{
    if (channel.id >= -1) return std::max<int64_t>(record.rect.Height(), 0);
    if (channel.id == -2 && record.hasMask) return std::max<int64_t>(record.maskRect.Height(), 0);
    if (channel.id == -3 && record.hasRealMask) return std::max<int64_t>(record.realMaskRect.Height(), 0);
    return -1;
}

uint16_t CompressionOf(DocumentSource& document, const LayerChannelData& channel)
{
    uint8_t word[2] = {};
    if (channel.length < 2 || !document.ReadAt(channel.position, word, 2)) return 0;
    return static_cast<uint16_t>(GetBE16(word));
}

// The length of a channel's data once its run-length counts are 2 bytes each.
int64_t NarrowedChannelLength(DocumentSource& document, const LayerRecord& record, const LayerChannelData& channel)
{
    if (CompressionOf(document, channel) != kCompressionRunLength) return channel.length;
    const int64_t rows = ChannelRows(record, channel);
    return rows >= 0 && 4 * rows <= channel.length - 2 ? channel.length - 2 * rows : channel.length;
}

// A channel's data: run-length counts narrowed to 2 bytes, everything else copied.
bool NarrowChannel(DocumentSource& document, const LayerRecord& record, const LayerChannelData& channel,
                   NarrowOut& out, std::string& why)
{
    const std::string which = "channel " + std::to_string(channel.id) + " of layer \"" + record.name + "\"";
    if (CompressionOf(document, channel) != kCompressionRunLength) {
        if (out.Copy(channel.position, channel.length)) return true;
        why = "the prepared document cannot be written.";
        return false;
    }
    const int64_t rows = ChannelRows(record, channel);
    if (rows < 0 || 4 * rows > channel.length - 2) {
        why = "--keep-layers cannot rewrite the run-length counts of " + which + kWithoutKeepLayers;
        return false;
    }
    if (!out.Copy(channel.position, 2)) {
        why = "the prepared document cannot be written.";
        return false;
    }
    constexpr int64_t kCountsAtOnce = 1 << 16;
    std::vector<uint8_t> wide(static_cast<size_t>(4 * std::min(rows, kCountsAtOnce)));
    std::vector<uint8_t> narrow(wide.size() / 2);
    for (int64_t first = 0; first < rows; first += kCountsAtOnce) {
        const int64_t count = std::min(kCountsAtOnce, rows - first);
        if (!document.ReadAt(channel.position + 2 + 4 * first, wide.data(), 4 * count)) {
            why = "the document cannot be read.";
            return false;
        }
        for (int64_t r = 0; r < count; ++r) {
            const auto value = static_cast<uint32_t>(GetBE32(wide.data() + 4 * r));
            if (value > 0xFFFF) {
                why = "row " + std::to_string(first + r) + " of " + which + " takes " + std::to_string(value) +
                      " bytes, more than a version-1 document's 2-byte count holds" + kWithoutKeepLayers;
                return false;
            }
            PutBE16(narrow.data() + 2 * r, static_cast<int16_t>(value));
        }
        if (!out.Put(narrow.data(), 2 * count)) {
            why = "the prepared document cannot be written.";
            return false;
        }
    }
    if (out.Copy(channel.position + 2 + 4 * rows, channel.length - 2 - 4 * rows)) return true;
    why = "the prepared document cannot be written.";
    return false;
}

// The layer information from its layer count to its end, narrowed.
bool NarrowInformation(DocumentSource& document, const LayerRecords& layers, int64_t position, int64_t end,
                       NarrowOut& out, std::string& why)
{
    const auto failed = [&why]() {
        why = "the prepared document cannot be written.";
        return false;
    };
    Cursor records(document, position, end);
    if (!out.Copy(position, 2)) return failed();
    records.Skip(2);
    for (const LayerRecord& record : layers.records) {
        // The rectangle and the channel count, then each channel's id and length.
        if (!out.Copy(records.At(), 18)) return failed();
        records.Skip(18);
        for (const LayerChannelData& channel : record.channels) {
            const int64_t length = NarrowedChannelLength(document, record, channel);
            if (length > kMostLength32) {
                why = "--keep-layers cannot write channel " + std::to_string(channel.id) + " of layer \"" +
                      record.name + "\" (" + std::to_string(length) + " bytes) under a 4-byte length" +
                      kWithoutKeepLayers;
                return false;
            }
            if (!out.Copy(records.At(), 2) || !out.Put32(length)) return failed();
            records.Skip(10);
        }
        // The blend signature and key, opacity, clipping, flags and filler.
        if (!out.Copy(records.At(), 12)) return failed();
        records.Skip(12);
        const int64_t extraLength = records.Length(4);
        NarrowOut measured(document, nullptr);
        if (!records.Ok() || !NarrowExtra(document, records.At(), extraLength, measured, why)) {
            if (!records.Ok()) why = "the record of layer \"" + record.name + "\" is cut short.";
            return false;
        }
        if (!out.Put32(measured.At()) || !NarrowExtra(document, records.At(), extraLength, out, why)) return false;
        records.Skip(extraLength);
    }
    int64_t after = records.At();
    for (const LayerRecord& record : layers.records) {
        for (const LayerChannelData& channel : record.channels) {
            if (!NarrowChannel(document, record, channel, out, why)) return false;
            after = channel.position + channel.length;
        }
    }
    // What follows the channels' data (its padding) as it stands.
    if (!out.Copy(after, end - after)) return failed();
    return true;
}

// The section narrowed into out: the layer information's length and the
// information, the global mask information, the blocks after it.
bool NarrowSection(DocumentSource& document, const SourceLayout& source, const LayerRecords& layers, NarrowOut& out,
                   std::string& why)
{
    Cursor section(document, source.layersPosition, source.layersPosition + source.layersLength);
    const int64_t infoLength = section.Length(8);
    if (!section.Ok() || infoLength > section.Left()) {
        why = "the layer information runs past its section.";
        return false;
    }
    const int64_t info = section.At();
    NarrowOut measured(document, nullptr);
    if (infoLength >= 2 && !NarrowInformation(document, layers, info, info + infoLength, measured, why)) return false;
    const int64_t narrowedInfo = infoLength >= 2 ? measured.At() : infoLength;
    if (!out.Put32(narrowedInfo)) {
        why = "the prepared document cannot be written.";
        return false;
    }
    if (infoLength >= 2 ? !NarrowInformation(document, layers, info, info + infoLength, out, why)
                        : !out.Copy(info, infoLength)) {
        if (infoLength < 2) why = "the prepared document cannot be written.";
        return false;
    }
    section.Skip(infoLength);
    // The global layer mask information: a 4-byte length in both versions.
    if (section.Left() >= 4) {
        const int64_t maskAt = section.At();
        const int64_t maskLength = section.Length(4);
        if (!section.Ok() || maskLength > section.Left()) {
            why = "the global layer mask information runs past its section.";
            return false;
        }
        const int64_t kept = 4 + maskLength;
        if (!out.Copy(maskAt, kept)) {
            why = "the prepared document cannot be written.";
            return false;
        }
        section.Skip(kept - 4);
    }
    return NarrowBlocks(document, section, out, true, why);
}

}  // namespace

bool NarrowLayerSection(DocumentSource& document, const SourceLayout& source, const SectionWriter* write,
                        int64_t& length, std::string& why)
{
    length = 0;
    LayerRecords layers;
    if (!ReadLayerRecords(document, source, layers, why)) return false;
    NarrowOut measured(document, nullptr);
    if (!NarrowSection(document, source, layers, measured, why)) return false;
    length = measured.At();
    if (length > std::numeric_limits<int32_t>::max()) {
        why = "its layer section would take " + std::to_string(length) +
              " bytes in a version-1 document, more than its 4-byte length holds (2147483647)" + kWithoutKeepLayers;
        return false;
    }
    if (write == nullptr) return true;
    NarrowOut out(document, write);
    return NarrowSection(document, source, layers, out, why);
}

}  // namespace varnel

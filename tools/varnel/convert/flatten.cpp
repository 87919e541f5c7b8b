/*
 * Composites the visible layers of a layered document over white, a band of canvas rows at a time,
 * into red, green, blue and coverage planes. Open parses the layer records, turns away features
 * the blend does not model, then walks the channel data behind the records and opens a reader on
 * each channel that draws. It also sizes the accumulators colour_ and cover_, so it must succeed
 * before Flatten is called. Flatten decodes the rows of each layer that lie under the band and
 * blends them from the bottom layer up. The document is read in both stages and must stay alive
 * for both.
 */
#include "convert/flatten.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "convert/prepare.h"
#include "psd/document.h"

namespace varnel {
namespace {

// A layer's rectangle may be no wider or taller than this (documents are at most
// 300000 pixels on a side).
constexpr int64_t kMostLayerSide = 300000;
constexpr int kMostLayerChannels = 56;

std::string Number(int64_t value) { return std::to_string(value); }

// The bytes of one channel's data within the document, seen from its start:
// nothing before or after can be read through it.
class WindowSource : public DocumentSource {
public:
    WindowSource(DocumentSource& document, int64_t position, int64_t length)
        : document_(document), position_(position), length_(length) {}
    int64_t Length() const override { return length_; }
    bool ReadAt(int64_t position, uint8_t* data, int64_t length) override
    {
        // Once position is known to lie within the window, subtracting it from length_ cannot
        // overflow, while position + length could. In a window of 10 bytes, 2 bytes at position 8
        // pass and 3 are refused.
        if (position < 0 || length < 0 || position > length_ || length > length_ - position) return false;
        return document_.ReadAt(position_ + position, data, length);
    }

private:
    DocumentSource& document_;
    int64_t position_;
    int64_t length_;
};

// Reads fields in order from a span of the document; any field that is not all
// within the span fails it, and every later read fails as well.
class Cursor {
public:
    Cursor(DocumentSource& document, int64_t position, int64_t end) : document_(document), at_(position), end_(end) {}
    bool Ok() const { return ok_; }
    int64_t At() const { return at_; }
    int64_t Left() const { return end_ - at_; }
    bool Bytes(uint8_t* data, int64_t length)
    {
        // ok_ is tested first, so after one failure the document is not read again and at_ stays
        // where it was. Callers can therefore read a run of fields and test Ok() once at the end.
        ok_ = ok_ && length >= 0 && length <= end_ - at_ && document_.ReadAt(at_, data, length);
        if (ok_) at_ += length;
        return ok_;
    }
    bool Skip(int64_t length)
    {
        ok_ = ok_ && length >= 0 && length <= end_ - at_;
        if (ok_) at_ += length;
        return ok_;
    }
    int32_t Signed32()
    {
        uint8_t bytes[4] = {};
        // A failed read gives 0, which looks like a stored zero; only Ok() tells them apart.
        return Bytes(bytes, 4) ? GetBE32(bytes) : 0;
    }
    // The bytes FF FF FF FF become 4294967295 rather than -1. Callers widen the result to int64_t,
    // so a huge length fails the comparison with Left() instead of slipping under it as a negative
    // number.
    uint32_t Unsigned32() { return static_cast<uint32_t>(Signed32()); }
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

// Bottom and right are exclusive. Edges may be negative or lie beyond the canvas, since a layer
// can hang over its sides.
struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    // Taken in 64 bits, as the distance between two extreme 32-bit edges does not fit in 32.
    // Reversed edges give a negative size, which callers treat like an empty one.
    int64_t Width() const { return int64_t{right} - left; }
    int64_t Height() const { return int64_t{bottom} - top; }
};

// Additional layer information that changes how a layer is drawn in ways the
// flattener does not: what each key is, as the refusal says it.
const char* Unsupported(const char key[4])
{
    static const struct {
        const char* key;
        const char* what;
    } kKeys[] = {
        {"lfx2", "layer effects"}, {"lrFX", "layer effects"}, {"lmfx", "layer effects"},
        {"vmsk", "a vector mask"}, {"vsms", "a vector mask"},
        {"levl", "an adjustment (levels)"}, {"curv", "an adjustment (curves)"},
        {"brit", "an adjustment (brightness)"}, {"blnc", "an adjustment (colour balance)"},
        {"hue ", "an adjustment (hue)"}, {"hue2", "an adjustment (hue)"},
        {"selc", "an adjustment (selective colour)"}, {"thrs", "an adjustment (threshold)"},
        {"nvrt", "an adjustment (invert)"}, {"post", "an adjustment (posterize)"},
        {"grdm", "an adjustment (gradient map)"}, {"expA", "an adjustment (exposure)"},
        {"vibA", "an adjustment (vibrance)"}, {"mixr", "an adjustment (channel mixer)"},
        {"clrL", "an adjustment (colour lookup)"}, {"phfl", "an adjustment (photo filter)"},
        {"blwh", "an adjustment (black and white)"}, {"SoCo", "a fill layer (solid colour)"},
        {"GdFl", "a fill layer (gradient)"}, {"PtFl", "a fill layer (pattern)"},
    };
    // The key comes straight from the document without a terminating zero, so exactly four bytes
    // are compared; this is why "hue " carries its space.
    for (const auto& entry : kKeys)
        if (std::memcmp(entry.key, key, 4) == 0) return entry.what;
    return nullptr;
}

}  // namespace

// One channel of a visible layer: its reader and the band's rows decoded.
struct LayerChannel {
    // The reader works through this window, so it is declared first and thereby destroyed last.
    std::unique_ptr<WindowSource> window;
    CompositeReader reader;
    // Rows are as wide as the layer's or mask's own rectangle, not the canvas; ReadBand refills
    // them for each band.
    std::vector<uint8_t> rows;
};

// The colour, alpha and mask pointers do not own anything: they point at entries of channels and
// are valid as long as the layer is.
struct Flattener::Layer {
    std::string name;
    Rect rect;
    uint8_t opacity = 255;
    // Red, green and blue (for Grayscale, the one gray channel three times).
    LayerChannel* colour[3] = {};
    // Null when the layer has no such channel; Flatten then leaves that factor out of the
    // coverage.
    LayerChannel* alpha = nullptr;
    LayerChannel* mask = nullptr;
    Rect maskRect;
    uint8_t maskDefault = 255;
    std::vector<std::unique_ptr<LayerChannel>> channels;
};

// Constructor and destructor are defined here, where Layer is a complete type, because destroying
// the held layers needs its definition.
Flattener::Flattener() = default;
Flattener::~Flattener() = default;

bool Flattener::Open(DocumentSource& document, const SourceLayout& source, std::string& why)
{
    // Drops the layers of an earlier Open, which would otherwise be painted beneath the new ones.
    layers_.clear();
    width_ = source.width;
    const bool gray = source.colourMode == kColourModeGrayscale;
    if (!gray && source.colourMode != kColourModeRgb) {
        why = "the layers of an Indexed document are not flattened; save it as RGB in the editor.";
        return false;
    }
    const int64_t sectionEnd = source.layersPosition + source.layersLength;
    Cursor section(document, source.layersPosition, sectionEnd);
    const int64_t infoLength = section.Unsigned32();
    if (!section.Ok() || infoLength > section.Left()) {
        why = "the layer information runs past its section.";
        return false;
    }
    const int64_t infoEnd = section.At() + infoLength;
    Cursor records(document, section.At(), infoEnd);
    const int16_t stored = records.Signed16();
    // The sign is a flag and not part of the count: -3 means three layers with mergedTransparency_
    // set. Widening to int first lets -32768 become 32768 without overflow.
    const int count = std::abs(int{stored});
    mergedTransparency_ = stored < 0;
    if (!records.Ok()) {
        why = "the layer information holds no layer count.";
        return false;
    }

    // The channel lengths stand in the records but the data come after the last record, so they
    // are kept here until the second pass can turn them into positions.
    struct Record {
        std::unique_ptr<Layer> layer;
        bool shown = false;
        std::vector<std::pair<int16_t, int64_t>> channels;  // id, data length
    };
    std::vector<Record> parsed;
    int64_t widest = std::max<int64_t>(source.width, 1);
    for (int index = 0; index < count; ++index) {
        Record record;
        record.layer = std::make_unique<Layer>();
        Layer& layer = *record.layer;
        const std::string which = "layer " + Number(index) + " (counted from the bottom)";
        // A braced list is evaluated from left to right, so the four reads fill top, left, bottom
        // and right in stored order.
        layer.rect = {records.Signed32(), records.Signed32(), records.Signed32(), records.Signed32()};
        const int channels = records.Signed16();
        if (!records.Ok() || channels < 0 || channels > kMostLayerChannels) {
            why = "the record of " + which + " is cut short or names " + Number(channels) + " channels.";
            return false;
        }
        for (int c = 0; c < channels; ++c) {
            // Read into a variable of its own because the order in which function arguments are
            // evaluated is not fixed, and the id must be read before the length.
            const int16_t id = records.Signed16();
            record.channels.emplace_back(id, records.Unsigned32());
        }
        uint8_t signature[4] = {};
        char blend[4] = {};
        records.Bytes(signature, 4);
        records.Bytes(reinterpret_cast<uint8_t*>(blend), 4);
        layer.opacity = records.Byte();
        const uint8_t clipping = records.Byte();
        const uint8_t flags = records.Byte();
        records.Skip(1);
        const int64_t extraLength = records.Unsigned32();
        if (!records.Ok() || extraLength > records.Left() || std::memcmp(signature, "8BIM", 4) != 0) {
            why = "the record of " + which + " is cut short or lacks its blend signature.";
            return false;
        }
        const int64_t extraEnd = records.At() + extraLength;
        Cursor extra(document, records.At(), extraEnd);
        // Moves on to the next record at once, so however much of the extra data is understood
        // below, the following layer is read from its right place.
        records.Skip(extraLength);
        // The layer mask data: its rectangle, default colour and flags.
        const int64_t maskLength = extra.Unsigned32();
        bool maskOn = false;
        // 18 bytes are four 4-byte edges, the default colour and the flags. A shorter block leaves
        // the mask off.
        if (maskLength >= 18 && extra.Ok() && maskLength <= extra.Left()) {
            Cursor mask(document, extra.At(), extra.At() + maskLength);
            layer.maskRect = {mask.Signed32(), mask.Signed32(), mask.Signed32(), mask.Signed32()};
            layer.maskDefault = mask.Byte();
            const uint8_t maskFlags = mask.Byte();
            maskOn = mask.Ok() && (maskFlags & 2) == 0;  // bit 1: the mask is disabled
        }
        // Skips by the stated length, not by what was read, as the block may be longer than 18
        // bytes. A length past the extra data fails the cursor and is reported below.
        extra.Skip(maskLength);
        extra.Skip(extra.Unsigned32());  // blending ranges
        const uint8_t nameLength = extra.Byte();
        char name[256] = {};
        extra.Bytes(reinterpret_cast<uint8_t*>(name), nameLength);
        // The length byte and the name together are padded to a multiple of 4: a name of 5 letters
        // takes 6 bytes and skips 2, one of 3 letters takes 4 and skips none.
        extra.Skip((4 - (1 + nameLength) % 4) % 4);
        if (!extra.Ok()) {
            why = "the extra data of " + which + " is cut short.";
            return false;
        }
        layer.name = std::string(name, nameLength);
        const std::string named = "layer \"" + layer.name + "\"";
        // Additional layer information: a signature, a key, a length and data.
        bool group = false;
        const char* unsupported = nullptr;
        uint32_t fill = 255;  // the fill opacity: for a normal layer without effects, one more factor
        // 12 bytes are the signature, key and length that start a block; fewer left over are
        // padding or nothing.
        while (extra.Left() >= 12) {
            uint8_t keySignature[4] = {};
            char key[4] = {};
            extra.Bytes(keySignature, 4);
            extra.Bytes(reinterpret_cast<uint8_t*>(key), 4);
            const int64_t length = extra.Unsigned32();
            const int64_t dataAt = extra.At();
            // A failed cursor no longer advances, so Left() would stay the same; this break is
            // what ends the loop then.
            if (!extra.Ok() || length > extra.Left()) break;
            if (std::memcmp(key, "lsct", 4) == 0 || std::memcmp(key, "lsdk", 4) == 0) {
                Cursor divider(document, dataAt, dataAt + length);
                const int32_t type = divider.Signed32();
                // Type 0 is an ordinary layer. Once a divider has marked the layer as a group, a
                // later block cannot clear it.
                group = group || (divider.Ok() && type != 0);
            } else if (std::memcmp(key, "iOpa", 4) == 0 && length >= 1) {
                Cursor opacity(document, dataAt, dataAt + length);
                const uint8_t value = opacity.Byte();
                if (opacity.Ok()) fill = value;
            } else if (const char* what = Unsupported(key); what != nullptr && unsupported == nullptr) {
                unsupported = what;
            }
            // Odd lengths are followed by a pad byte: 5 bytes of data advance by 6.
            extra.Skip(length + (length & 1));
        }
        // Adding 127 rounds to the nearest value: opacity 128 with fill 128 gives (16384 + 127) /
        // 255 = 64.
        layer.opacity = static_cast<uint8_t>((layer.opacity * fill + 127) / 255);
        // Refused even when hidden, unlike the features below, since the layers are painted as one
        // flat list without nesting.
        if (group) {
            why = named + " is a group (or the end of one), which prepare does not flatten; flatten the image in "
                  "the editor (GIMP: Image > Flatten Image) and save again.";
            return false;
        }
        record.shown = (flags & 2) == 0 && layer.rect.Width() > 0 && layer.rect.Height() > 0;
        // Tests the visibility flag rather than record.shown, because an adjustment or fill layer
        // may have an empty rectangle and still change the picture.
        if ((flags & 2) == 0 && unsupported != nullptr) {
            why = named + " has " + unsupported + ", which prepare does not flatten; flatten the image in the "
                  "editor (GIMP: Image > Flatten Image) and save again.";
            return false;
        }
        if (record.shown && std::memcmp(blend, "norm", 4) != 0) {
            why = named + " blends in mode \"" + std::string(blend, 4) + "\"; prepare flattens normal layers "
                  "only: flatten the image in the editor (GIMP: Image > Flatten Image) and save again.";
            return false;
        }
        if (record.shown && clipping != 0) {
            why = named + " is clipped to the layer below it, which prepare does not flatten; flatten the image "
                  "in the editor (GIMP: Image > Flatten Image) and save again.";
            return false;
        }
        // Keeps the sizes within what the casts to int32_t and the row arithmetic further on can
        // hold.
        if (layer.rect.Width() > kMostLayerSide || layer.rect.Height() > kMostLayerSide ||
            (maskOn && (layer.maskRect.Width() > kMostLayerSide || layer.maskRect.Height() > kMostLayerSide))) {
            why = named + " is larger than " + Number(kMostLayerSide) + " pixels on a side.";
            return false;
        }
        // An empty rectangle is how the second pass learns that the mask's channel is to be passed
        // over.
        if (!maskOn) layer.maskRect = Rect{};
        parsed.push_back(std::move(record));
    }

    // The channels' data follow the records, layer by layer, channel by channel.
    int64_t at = records.At();
    const int depthBytes = source.depth / 8;
    for (Record& record : parsed) {
        Layer& layer = *record.layer;
        const std::string named = "layer \"" + layer.name + "\"";
        for (const auto& [id, length] : record.channels) {
            if (length > infoEnd - at) {
                why = "the data of " + named + " runs past the layer information.";
                return false;
            }
            const int64_t position = at;
            // Advanced before any of the skips below, because a channel that is not drawn still
            // takes up its bytes and the next one starts after them.
            at += length;
            if (!record.shown) continue;
            const bool isMask = id == -2;
            if (isMask && layer.maskRect.Width() <= 0) continue;
            // What remains is -2 for the mask, -1 for alpha and the colours, 0 to 2 or just 0 in
            // Grayscale, so id can index colour directly.
            if (id < -2 || id > (gray ? 0 : 2)) continue;  // other masks and extra channels do not draw
            const Rect& rect = isMask ? layer.maskRect : layer.rect;
            if (rect.Width() <= 0 || rect.Height() <= 0) continue;
            auto channel = std::make_unique<LayerChannel>();
            channel->window = std::make_unique<WindowSource>(document, position, length);
            uint8_t word[2] = {};
            if (!channel->window->ReadAt(0, word, 2)) {
                why = "channel " + Number(id) + " of " + named + " has no compression word.";
                return false;
            }
            // Made unsigned so that FF FF reads as 65535 and is refused; as -1 it would pass the
            // comparison.
            const int compression = static_cast<uint16_t>(GetBE16(word));
            if (compression > kCompressionZipPredicted) {
                why = "channel " + Number(id) + " of " + named + " uses compression " + Number(compression) +
                      ", which PSD documents do not use.";
                return false;
            }
            CompositeShape shape;
            // Counted from the window's start, just past the 2-byte compression word.
            shape.imageData = 2;
            shape.width = static_cast<int32_t>(rect.Width());
            shape.height = static_cast<int32_t>(rect.Height());
            shape.channels = 1;
            shape.depth = 8 * depthBytes;
            shape.compression = compression;
            if (!channel->reader.Open(*channel->window, shape, why)) {
                why = "channel " + Number(id) + " of " + named + ": " + why;
                return false;
            }
            widest = std::max(widest, rect.Width());
            LayerChannel* opened = channel.get();
            layer.channels.push_back(std::move(channel));
            if (isMask) {
                layer.mask = opened;
            } else if (id == -1) {
                layer.alpha = opened;
            } else if (gray) {
                layer.colour[0] = layer.colour[1] = layer.colour[2] = opened;
            } else {
                layer.colour[id] = opened;
            }
        }
        if (!record.shown) continue;
        // Flatten reads through all three pointers without a check. Alpha and mask may be missing.
        if (layer.colour[0] == nullptr || layer.colour[1] == nullptr || layer.colour[2] == nullptr) {
            why = named + " lacks one of its colour channels.";
            return false;
        }
        // Stored order is bottom to top, and Flatten relies on it.
        layers_.push_back(std::move(record.layer));
    }
    // Sized by the widest rectangle, mask or canvas, so that one channel's band stays within
    // kFlattenBandBytes; a wider row still gets a band of one.
    bandRows_ = std::max<int64_t>(1, std::min<int64_t>(kFlattenBandBytes / widest, std::max(source.height, 1)));
    const auto band = static_cast<size_t>(bandRows_ * source.width);
    for (auto& plane : colour_) plane.assign(band, 0);
    cover_.assign(band, 0);
    return true;
}

// Each channel's band rows as they lie under canvas rows first to first + count.
namespace {

// Sets from and to to the canvas rows the rectangle shares with the band, and decodes just those.
// For a rectangle from 10 to 50 and a band from 40 to 80 they are 40 and 50, read as the channel's
// rows 30 to 39.
bool ReadBand(LayerChannel& channel, const Rect& rect, int64_t first, int64_t count, int64_t& from, int64_t& to,
              std::string& why)
{
    from = std::max<int64_t>(first, rect.top);
    to = std::min<int64_t>(first + count, rect.bottom);
    // Without overlap rows keeps its old contents; the caller sees from >= to and must not use
    // them.
    if (from >= to) return true;
    channel.rows.resize(static_cast<size_t>((to - from) * rect.Width()));
    return channel.reader.ReadRows(0, from - rect.top, to - from, channel.rows.data(), why);
}

}  // namespace

// Each plane must have room for count × width_ bytes, and count may not exceed the bandRows_ for
// which the accumulators were sized. Going from the top down suits the readers, which decode in
// order.
bool Flattener::Flatten(int64_t first, int64_t count, uint8_t* planes[4], std::string& why)
{
    const int64_t samples = count * width_;
    // Over white: colour at 255 times its value, coverage at 255 times its value.
    for (auto& plane : colour_) std::fill(plane.begin(), plane.begin() + samples, 255u * 255u);
    std::fill(cover_.begin(), cover_.begin() + samples, 0u);
    for (const auto& held : layers_) {
        Layer& layer = *held;
        const Rect& rect = layer.rect;
        int64_t from = 0, to = 0;
        // A gray layer's one channel stands for all three colours: each distinct
        // channel is read once.
        LayerChannel* const channels[] = {layer.colour[0], layer.colour[1], layer.colour[2], layer.alpha};
        for (size_t k = 0; k < std::size(channels); ++k) {
            LayerChannel* const channel = channels[k];
            if (channel == nullptr || std::find(channels, channels + k, channel) != channels + k) continue;
            // The channels of a layer share its rectangle, so each call sets the same from and to.
            if (!ReadBand(*channel, rect, first, count, from, to, why)) return false;
        }
        int64_t maskFrom = 0, maskTo = 0;
        if (layer.mask != nullptr && !ReadBand(*layer.mask, layer.maskRect, first, count, maskFrom, maskTo, why))
            return false;
        // Clips to the canvas; the part of a layer beyond its sides is decoded but not painted.
        const int64_t x0 = std::max<int64_t>(rect.left, 0);
        const int64_t x1 = std::min<int64_t>(rect.right, width_);
        const int64_t lw = rect.Width();
        for (int64_t y = from; y < to; ++y) {
            const int64_t row = (y - from) * lw;
            const bool maskRow = layer.mask != nullptr && y >= maskFrom && y < maskTo;
            for (int64_t x = x0; x < x1; ++x) {
                const int64_t at = row + (x - rect.left);
                uint32_t coverage = layer.opacity;
                if (layer.alpha != nullptr) coverage = (coverage * layer.alpha->rows[static_cast<size_t>(at)] + 127) / 255;
                if (layer.mask != nullptr) {
                    const Rect& m = layer.maskRect;
                    // Outside the mask's rectangle, above, below or beside it, its default value
                    // applies instead of a sample.
                    const uint32_t value = maskRow && x >= m.left && x < m.right
                                               ? layer.mask->rows[static_cast<size_t>((y - maskFrom) * m.Width() + (x - m.left))]
                                               : layer.maskDefault;
                    coverage = (coverage * value + 127) / 255;
                }
                // At zero coverage the blend below would give back the old values exactly, so this
                // just saves the work.
                if (coverage == 0) continue;
                const auto out = static_cast<size_t>((y - first) * width_ + x);
                for (int c = 0; c < 3; ++c) {
                    const uint32_t sample = layer.colour[c]->rows[static_cast<size_t>(at)];
                    // Accumulators run to 65025, so fractions survive from layer to layer. Sample
                    // 100 at coverage 128 over white gives (3264000 + 8258175 + 127) / 255 =
                    // 45185, which ends as 177. The sum peaks near 255³, well within 32 bits.
                    colour_[c][out] = (sample * 255u * coverage + colour_[c][out] * (255u - coverage) + 127) / 255u;
                }
                // The same blend with a full sample, so coverage builds up as layers overlap: 128
                // over nothing gives 32640, which ends as 128.
                cover_[out] = (255u * 255u * coverage + cover_[out] * (255u - coverage) + 127) / 255u;
            }
        }
    }
    // Brings the accumulators back to 8 bits with rounding. The colours already have white mixed
    // in where coverage is partial, and are not divided by it.
    for (int64_t i = 0; i < samples; ++i) {
        for (int c = 0; c < 3; ++c) planes[c][i] = static_cast<uint8_t>((colour_[c][static_cast<size_t>(i)] + 127) / 255);
        planes[3][i] = static_cast<uint8_t>((cover_[static_cast<size_t>(i)] + 127) / 255);
    }
    return true;
}

}  // namespace varnel

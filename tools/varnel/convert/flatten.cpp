#include "convert/flatten.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "convert/layer_records.h"
#include "psd/document.h"

namespace varnel {
namespace {

// A layer's rectangle may be no wider or taller than this (documents are at most
// 300000 pixels on a side).
constexpr int64_t kMostLayerSide = 300000;

// How every refusal of a layer ends: what the user can do instead.
constexpr const char* kFlattenInEditor =
    "flatten the image in the editor (GIMP: Image > Flatten Image) and save again.";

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
        if (position < 0 || length < 0 || position > length_ || length > length_ - position) return false;
        return document_.ReadAt(position_ + position, data, length);
    }

private:
    DocumentSource& document_;
    int64_t position_;
    int64_t length_;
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
    for (const auto& entry : kKeys)
        if (std::memcmp(entry.key, key, 4) == 0) return entry.what;
    return nullptr;
}

}  // namespace

// One channel of a visible layer: its reader and the band's rows decoded.
struct LayerChannel {
    std::unique_ptr<WindowSource> window;
    CompositeReader reader;
    std::vector<uint8_t> rows;
};

struct Flattener::Layer {
    Rect rect;
    uint8_t opacity = 255;
    // Red, green and blue (for Grayscale, the one gray channel three times).
    LayerChannel* colour[3] = {};
    LayerChannel* alpha = nullptr;
    LayerChannel* mask = nullptr;
    Rect maskRect;
    uint8_t maskDefault = 255;
    std::vector<std::unique_ptr<LayerChannel>> channels;
};

Flattener::Flattener() = default;
Flattener::~Flattener() = default;

namespace {

// What the flattener makes of a record's additional information: whether it
// opens or closes a group, its fill opacity, and the first key that changes how
// the layer is drawn in a way the flattener does not.
struct Additional {
    bool group = false;
    uint32_t fill = 255;
    const char* unsupported = nullptr;
};

Additional ReadAdditional(DocumentSource& document, const LayerRecord& record)
{
    Additional additional;
    for (const LayerBlock& block : record.blocks) {
        if (std::memcmp(block.key, "lsct", 4) == 0 || std::memcmp(block.key, "lsdk", 4) == 0) {
            uint8_t type[4] = {};
            additional.group = additional.group || (block.length >= 4 && document.ReadAt(block.position, type, 4) &&
                                                    GetBE32(type) != 0);
        } else if (std::memcmp(block.key, "iOpa", 4) == 0 && block.length >= 1) {
            uint8_t value = 0;
            if (document.ReadAt(block.position, &value, 1)) additional.fill = value;
        } else if (const char* what = Unsupported(block.key); what != nullptr && additional.unsupported == nullptr) {
            additional.unsupported = what;
        }
    }
    return additional;
}

// The width of a document's run-length row counts: 4 in a large document.
int ShapeOfCounts(const SourceLayout& source) { return source.version == kLargeDocumentVersion ? 4 : 2; }

// Whether the mask of a record draws: it has a rectangle and is not disabled.
bool MaskOn(const LayerRecord& record) { return record.hasMask && (record.maskFlags & 2) == 0; }

std::string Named(const LayerRecord& record) { return "layer \"" + record.name + "\""; }

// What the flattener does not composite, as a sentence naming the layer; hidden
// layers are drawn by nobody, so only their size and groups are looked at.
bool Refuse(DocumentSource& document, const LayerRecord& record, std::string& why)
{
    const std::string named = Named(record);
    const Additional additional = ReadAdditional(document, record);
    if (additional.group) {
        why = named + " is a group (or the end of one), which prepare does not flatten; " + kFlattenInEditor;
        return true;
    }
    if (!record.Hidden() && additional.unsupported != nullptr) {
        why = named + " has " + additional.unsupported + ", which prepare does not flatten; " + kFlattenInEditor;
        return true;
    }
    if (record.Visible() && std::memcmp(record.blend, "norm", 4) != 0) {
        why = named + " blends in mode \"" + std::string(record.blend, 4) + "\"; prepare flattens normal layers " +
              "only: " + kFlattenInEditor;
        return true;
    }
    if (record.Visible() && record.clipping != 0) {
        why = named + " is clipped to the layer below it, which prepare does not flatten; " + kFlattenInEditor;
        return true;
    }
    const bool maskOn = MaskOn(record);
    if (record.rect.Width() > kMostLayerSide || record.rect.Height() > kMostLayerSide ||
        (maskOn && (record.maskRect.Width() > kMostLayerSide || record.maskRect.Height() > kMostLayerSide))) {
        why = named + " is larger than " + Number(kMostLayerSide) + " pixels on a side.";
        return true;
    }
    return false;
}

}  // namespace

bool Flattener::OpenChannels(DocumentSource& document, const LayerRecord& record, int depth, bool gray, Layer& layer,
                             std::string& why, int countBytes)
{
    const std::string named = Named(record);
    for (const LayerChannelData& data : record.channels) {
        const int16_t id = data.id;
        const bool isMask = id == -2;
        if (isMask && layer.maskRect.Width() <= 0) continue;
        if (id < -2 || id > (gray ? 0 : 2)) continue;  // other masks and extra channels do not draw
        const Rect& rect = isMask ? layer.maskRect : layer.rect;
        if (rect.Width() <= 0 || rect.Height() <= 0) continue;
        auto channel = std::make_unique<LayerChannel>();
        channel->window = std::make_unique<WindowSource>(document, data.position, data.length);
        uint8_t word[2] = {};
        if (!channel->window->ReadAt(0, word, 2)) {
            why = "channel " + Number(id) + " of " + named + " has no compression word.";
            return false;
        }
        const int compression = static_cast<uint16_t>(GetBE16(word));
        if (compression > kCompressionZipPredicted) {
            why = "channel " + Number(id) + " of " + named + " uses compression " + Number(compression) +
                  ", which PSD documents do not use.";
            return false;
        }
        CompositeShape shape;
        shape.imageData = 2;
        shape.width = static_cast<int32_t>(rect.Width());
        shape.height = static_cast<int32_t>(rect.Height());
        shape.channels = 1;
        shape.depth = depth;
        shape.compression = compression;
        shape.countBytes = countBytes;
        if (!channel->reader.Open(*channel->window, shape, why)) {
            why = "channel " + Number(id) + " of " + named + ": " + why;
            return false;
        }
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
    if (layer.colour[0] == nullptr || layer.colour[1] == nullptr || layer.colour[2] == nullptr) {
        why = named + " lacks one of its colour channels.";
        return false;
    }
    return true;
}

bool Flattener::Open(DocumentSource& document, const SourceLayout& source, std::string& why)
{
    layers_.clear();
    width_ = source.width;
    const bool gray = source.colourMode == kColourModeGrayscale;
    if (!gray && source.colourMode != kColourModeRgb) {
        why = "the layers of an Indexed document are not flattened; save it as RGB in the editor.";
        return false;
    }
    LayerRecords framed;
    if (!ReadLayerRecords(document, source, framed, why)) return false;
    mergedTransparency_ = framed.mergedTransparency;
    for (const LayerRecord& record : framed.records)
        if (Refuse(document, record, why)) return false;

    int64_t widest = std::max<int64_t>(source.width, 1);
    for (const LayerRecord& record : framed.records) {
        if (!record.Visible()) continue;
        auto layer = std::make_unique<Layer>();
        layer->rect = record.rect;
        layer->opacity = static_cast<uint8_t>((record.opacity * ReadAdditional(document, record).fill + 127) / 255);
        if (MaskOn(record)) {
            layer->maskRect = record.maskRect;
            layer->maskDefault = record.maskDefault;
        }
        if (!OpenChannels(document, record, source.depth, gray, *layer, why, ShapeOfCounts(source))) return false;
        for (const Rect& rect : {layer->rect, layer->maskRect}) widest = std::max(widest, rect.Width());
        layers_.push_back(std::move(layer));
    }
    bandRows_ = std::max<int64_t>(1, std::min<int64_t>(kFlattenBandBytes / widest, std::max(source.height, 1)));
    const auto band = static_cast<size_t>(bandRows_ * source.width);
    for (auto& plane : colour_) plane.assign(band, 0);
    cover_.assign(band, 0);
    return true;
}

// Each channel's band rows as they lie under canvas rows first to first + count.
namespace {

bool ReadBand(LayerChannel& channel, const Rect& rect, int64_t first, int64_t count, int64_t& from, int64_t& to,
              std::string& why)
{
    from = std::max<int64_t>(first, rect.top);
    to = std::min<int64_t>(first + count, rect.bottom);
    if (from >= to) return true;
    channel.rows.resize(static_cast<size_t>((to - from) * rect.Width()));
    return channel.reader.ReadRows(0, from - rect.top, to - from, channel.rows.data(), why);
}

}  // namespace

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
            if (!ReadBand(*channel, rect, first, count, from, to, why)) return false;
        }
        int64_t maskFrom = 0, maskTo = 0;
        if (layer.mask != nullptr && !ReadBand(*layer.mask, layer.maskRect, first, count, maskFrom, maskTo, why))
            return false;
        const int64_t x0 = std::max<int64_t>(rect.left, 0);
        const int64_t x1 = std::min<int64_t>(rect.right, width_);
        const int64_t lw = rect.Width();
        for (int64_t y = from; y < to; ++y) {
            const int64_t row = (y - from) * lw;
            const bool maskRow = layer.mask != nullptr && y >= maskFrom && y < maskTo;
            for (int64_t x = x0; x < x1; ++x) {
                const int64_t at = row + (x - rect.left);
                uint32_t coverage = layer.opacity;
                if (layer.alpha != nullptr)
                    coverage = (coverage * layer.alpha->rows[static_cast<size_t>(at)] + 127) / 255;
                if (layer.mask != nullptr) {
                    const Rect& m = layer.maskRect;
                    const uint32_t value =
                        maskRow && x >= m.left && x < m.right
                            ? layer.mask->rows[static_cast<size_t>((y - maskFrom) * m.Width() + (x - m.left))]
                            : layer.maskDefault;
                    coverage = (coverage * value + 127) / 255;
                }
                if (coverage == 0) continue;
                const auto out = static_cast<size_t>((y - first) * width_ + x);
                for (int c = 0; c < 3; ++c) {
                    const uint32_t sample = layer.colour[c]->rows[static_cast<size_t>(at)];
                    colour_[c][out] = (sample * 255u * coverage + colour_[c][out] * (255u - coverage) + 127) / 255u;
                }
                cover_[out] = (255u * 255u * coverage + cover_[out] * (255u - coverage) + 127) / 255u;
            }
        }
    }
    for (int64_t i = 0; i < samples; ++i) {
        for (int c = 0; c < 3; ++c)
            planes[c][i] = static_cast<uint8_t>((colour_[c][static_cast<size_t>(i)] + 127) / 255);
        planes[3][i] = static_cast<uint8_t>((cover_[static_cast<size_t>(i)] + 127) / 255);
    }
    return true;
}

}  // namespace varnel

#include "convert/flatten.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "convert/layer_records.h"
#include "psd/document.h"

namespace varnel {
namespace {

// A layer's rectangle may be no wider or taller than this (documents are at most
// 300000 pixels on a side).
constexpr int64_t kMostLayerSide = 300000;

// How every refusal of a layer ends: what the user can do instead, where the
// stored composite is one colour beside the layers, and where the document says
// it holds no real composite at all.
constexpr const char* kFlattenInEditor =
    "flatten the image in the editor (GIMP: Image > Flatten Image) and save again.";
constexpr const char* kSaveWithComposite =
    "its stored composite is not real, so save it again in the editor with the compatibility option on.";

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
        {"blwh", "an adjustment (black and white)"},
        {"GdFl", "a fill layer (gradient)"}, {"PtFl", "a fill layer (pattern)"},
    };
    for (const auto& entry : kKeys)
        if (std::memcmp(entry.key, key, 4) == 0) return entry.what;
    return nullptr;
}

// Reads a descriptor (the format's structure of keyed values) within one block,
// every length checked against the block's end: a class or key is a 4-byte
// length and that many bytes, or, for a length of 0, four bytes; a Unicode
// string is a 4-byte count of UTF-16 units and the units.
class DescriptorReader {
public:
    DescriptorReader(DocumentSource& document, int64_t position, int64_t length)
        : document_(document), at_(position), end_(position + length) {}

    bool Bytes(uint8_t* data, int64_t count)
    {
        if (count < 0 || count > end_ - at_ || !document_.ReadAt(at_, data, count)) return false;
        at_ += count;
        return true;
    }
    bool Skip(int64_t count)
    {
        if (count < 0 || count > end_ - at_) return false;
        at_ += count;
        return true;
    }
    bool Word(uint32_t& value)
    {
        uint8_t bytes[4];
        if (!Bytes(bytes, 4)) return false;
        value = static_cast<uint32_t>(GetBE32(bytes));
        return true;
    }
    bool Type(char type[4]) { return Bytes(reinterpret_cast<uint8_t*>(type), 4); }
    // A class id or key: its first four bytes (the rest skipped; shorter ones
    // padded with spaces), enough to tell the ones looked for.
    bool Key(char key[4])
    {
        uint32_t length = 0;
        if (!Word(length)) return false;
        std::memset(key, ' ', 4);
        if (length == 0) return Type(key);
        const int64_t head = std::min<int64_t>(length, 4);
        return Bytes(reinterpret_cast<uint8_t*>(key), head) && Skip(int64_t{length} - head);
    }
    bool UnicodeString()
    {
        uint32_t count = 0;
        return Word(count) && Skip(int64_t{count} * 2);
    }
    bool Double(double& value)
    {
        uint8_t bytes[8];
        if (!Bytes(bytes, 8)) return false;
        uint64_t bits = 0;
        for (const uint8_t byte : bytes) bits = bits << 8 | byte;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    // Past a value of the given type; false for a type it does not know.
    bool SkipValue(const char type[4], int depth);
    // Past a descriptor's name and class; its item count into count.
    bool Head(char classId[4], uint32_t& count) { return UnicodeString() && Key(classId) && Word(count); }

private:
    DocumentSource& document_;
    int64_t at_;
    int64_t end_;
};

// Descriptors within descriptors and lists: deeper than this is refused, so that
// the stack stays bounded.
constexpr int kDeepestDescriptor = 16;

bool DescriptorReader::SkipValue(const char type[4], int depth)
{
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (depth > kDeepestDescriptor) return false;
    if (is("Objc") || is("GlbO")) {
        char classId[4];
        uint32_t count = 0;
        if (!Head(classId, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            char key[4], inner[4];
            if (!Key(key) || !Type(inner) || !SkipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    if (is("VlLs")) {
        uint32_t count = 0;
        if (!Word(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            char inner[4];
            if (!Type(inner) || !SkipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    if (is("doub") || is("comp")) return Skip(8);
    if (is("UntF")) return Skip(12);
    if (is("long")) return Skip(4);
    if (is("bool")) return Skip(1);
    if (is("TEXT")) return UnicodeString();
    char key[4];
    if (is("enum")) return Key(key) && Key(key);
    if (is("type") || is("GlbC")) return UnicodeString() && Key(key);
    uint32_t length = 0;
    if (is("tdta") || is("alis") || is("Pth ")) return Word(length) && Skip(length);
    if (is("UnFl")) return Skip(4) && Word(length) && Skip(int64_t{length} * 8);
    return false;
}

// What a solid-colour fill (its block "SoCo": a version, 16, and a descriptor
// whose item "Clr " is a colour descriptor) draws: red, green and blue from an
// RGB colour ("RGBC": "Rd  ", "Grn ", "Bl  ", 0 to 255) or a gray ("Grsc": "Gry ",
// the percentage of black). Otherwise a sentence in why.
struct FillColour {
    bool gray = false;
    uint8_t rgb[3] = {};
};

// Four bytes from the file as text: printable ASCII as it stands, the rest escaped.
std::string ClassIdText(const char id[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<uint8_t>(id[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            static const char kHex[] = "0123456789abcdef";
            text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
        }
    }
    return text;
}

// A colour value as a sample: 0 to 255, rounded; false for a value out of range.
bool Sample(double value, double full, bool inverted, uint8_t& sample)
{
    if (!(value >= 0 && value <= full)) return false;  // NaN too
    const double level = (inverted ? full - value : value) * 255.0 / full;
    sample = static_cast<uint8_t>(std::lround(level));
    return true;
}

bool ReadFillColour(DocumentSource& document, const LayerBlock& block, FillColour& colour, std::string& why)
{
    DescriptorReader reader(document, block.position, block.length);
    const std::string unreadable = "its fill colour (block \"SoCo\") cannot be read";
    uint32_t version = 0, count = 0;
    char classId[4];
    if (!reader.Word(version) || version != 16) {
        why = unreadable + " (its version is not 16)";
        return false;
    }
    if (!reader.Head(classId, count)) {
        why = unreadable;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char key[4], type[4];
        if (!reader.Key(key) || !reader.Type(type)) break;
        if (std::memcmp(key, "Clr ", 4) != 0 || std::memcmp(type, "Objc", 4) != 0) {
            if (!reader.SkipValue(type, 1)) break;
            continue;
        }
        char model[4];
        uint32_t values = 0;
        if (!reader.Head(model, values)) break;
        const bool rgb = std::memcmp(model, "RGBC", 4) == 0;
        colour.gray = std::memcmp(model, "Grsc", 4) == 0;
        if (!rgb && !colour.gray) {
            static const struct {
                const char* id;
                const char* name;
            } kModels[] = {{"CMYC", "CMYK"}, {"LbCl", "Lab"}, {"HSBC", "HSB"}, {"BkCl", "a colour book"}};
            std::string name = "\"" + ClassIdText(model) + "\"";
            for (const auto& known : kModels)
                if (std::memcmp(model, known.id, 4) == 0) name = known.name;
            why = "its fill colour is given in " + name + "; prepare draws fills of an RGB or Gray colour only";
            return false;
        }
        const char* const keys[3] = {"Rd  ", "Grn ", "Bl  "};
        bool found[3] = {};
        for (uint32_t v = 0; v < values; ++v) {
            char valueKey[4], valueType[4];
            if (!reader.Key(valueKey) || !reader.Type(valueType)) break;
            const bool isDouble = std::memcmp(valueType, "doub", 4) == 0;
            int which = -1;
            for (int c = 0; c < 3; ++c)
                if (std::memcmp(valueKey, colour.gray ? "Gry " : keys[c], 4) == 0) which = colour.gray ? 0 : c;
            if (which < 0 || !isDouble) {
                if (!reader.SkipValue(valueType, 2)) break;
                continue;
            }
            double value = 0;
            if (!reader.Double(value)) break;
            if (!Sample(value, colour.gray ? 100.0 : 255.0, colour.gray, colour.rgb[which])) {
                why = "its fill colour holds " + std::string(colour.gray ? "a gray" : "an RGB value") +
                      " out of range (" + std::to_string(value) + ")";
                return false;
            }
            found[which] = true;
        }
        if (colour.gray) colour.rgb[1] = colour.rgb[2] = colour.rgb[0];
        if (found[0] && (colour.gray || (found[1] && found[2]))) return true;
        why = unreadable + " (its colour lacks " + (colour.gray ? "\"Gry \"" : "one of \"Rd  \", \"Grn \", \"Bl  \"") +
              " as a number)";
        return false;
    }
    why = unreadable;
    return false;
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

struct Flattener::Layer {
    Rect rect;
    uint8_t opacity = 255;
    // Red, green and blue (for Grayscale, the one gray channel three times).
    LayerChannel* colour[3] = {};
    LayerChannel* alpha = nullptr;
    LayerChannel* mask = nullptr;
    Rect maskRect;
    uint8_t maskDefault = 255;
    // A solid-colour fill: its colour over the whole canvas, no colour channels.
    bool solid = false;
    uint8_t fill[3] = {};
    std::vector<std::unique_ptr<LayerChannel>> channels;
};

// Constructor and destructor are defined here, where Layer is a complete type, because destroying
// the held layers needs its definition.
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
    const LayerBlock* solidFill = nullptr;  // the block "SoCo" of a solid-colour fill layer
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
        } else if (std::memcmp(block.key, "SoCo", 4) == 0) {
            if (additional.solidFill == nullptr) additional.solidFill = &block;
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

// Whether an editor draws the record: a shown layer with pixels, or a shown
// solid-colour fill, which covers the canvas whatever its rectangle.
bool Drawn(const LayerRecord& record, const Additional& additional)
{
    return record.Visible() || (!record.Hidden() && additional.solidFill != nullptr);
}

// The colour a shown solid-colour fill draws in a document of the given mode, or
// the sentence naming the layer, ending in what to do.
bool FillOf(DocumentSource& document, const LayerRecord& record, const LayerBlock& block, bool gray,
            const char* ending, FillColour& colour, std::string& why)
{
    std::string cause;
    if (!ReadFillColour(document, block, colour, cause)) {
        why = Named(record) + " is a fill layer: " + cause + "; " + ending;
        return false;
    }
    if (gray && !colour.gray) {
        why = Named(record) + " is a fill layer of an RGB colour in a Grayscale document, which prepare does not "
              "convert; " + ending;
        return false;
    }
    return true;
}

// What the flattener does not composite, as a sentence naming the layer and
// ending in what to do; hidden layers are drawn by nobody, so only their size and
// groups are looked at.
bool Refuse(DocumentSource& document, const LayerRecord& record, bool gray, const char* ending, std::string& why)
{
    const std::string named = Named(record);
    const Additional additional = ReadAdditional(document, record);
    if (additional.group) {
        why = named + " is a group (or the end of one), which prepare does not flatten; " + ending;
        return true;
    }
    if (!record.Hidden() && additional.unsupported != nullptr) {
        why = named + " has " + additional.unsupported + ", which prepare does not flatten; " + ending;
        return true;
    }
    const bool drawn = Drawn(record, additional);
    if (drawn && std::memcmp(record.blend, "norm", 4) != 0) {
        why = named + " blends in mode \"" + std::string(record.blend, 4) + "\"; prepare flattens normal layers " +
              "only: " + ending;
        return true;
    }
    if (drawn && record.clipping != 0) {
        why = named + " is clipped to the layer below it, which prepare does not flatten; " + ending;
        return true;
    }
    FillColour colour;
    if (drawn && additional.solidFill != nullptr &&
        !FillOf(document, record, *additional.solidFill, gray, ending, colour, why))
        return true;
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
    // A fill's colour channels hold what it drew when saved; it is drawn from its colour.
    const std::string named = Named(record);
    for (const LayerChannelData& data : record.channels) {
        const int16_t id = data.id;
        const bool isMask = id == -2;
        if (isMask && layer.maskRect.Width() <= 0) continue;
        if (layer.solid && !isMask) continue;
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
    if (!layer.solid && (layer.colour[0] == nullptr || layer.colour[1] == nullptr || layer.colour[2] == nullptr)) {
        why = named + " lacks one of its colour channels.";
        return false;
    }
    return true;
}

bool Flattener::Open(DocumentSource& document, const SourceLayout& source, std::string& why, bool noRealComposite)
{
    const char* const ending = noRealComposite ? kSaveWithComposite : kFlattenInEditor;
    layers_.clear();
    width_ = source.width;
    const bool gray = source.colourMode == kColourModeGrayscale;
    if (!gray && source.colourMode != kColourModeRgb) {
        const std::string mode = ModeName(source.colourMode);
        why = std::string("the layers of ") + (mode == "Indexed" ? "an " : "a ") + (mode.empty() ? "other" : mode) +
              " document are not flattened; save it as RGB in the editor.";
        return false;
    }
    LayerRecords framed;
    if (!ReadLayerRecords(document, source, framed, why)) return false;
    mergedTransparency_ = framed.mergedTransparency;
    for (const LayerRecord& record : framed.records)
        if (Refuse(document, record, gray, ending, why)) return false;

    int64_t widest = std::max<int64_t>(source.width, 1);
    for (const LayerRecord& record : framed.records) {
        const Additional additional = ReadAdditional(document, record);
        if (!Drawn(record, additional)) continue;
        auto layer = std::make_unique<Layer>();
        layer->rect = record.rect;
        layer->opacity = static_cast<uint8_t>((record.opacity * additional.fill + 127) / 255);
        if (additional.solidFill != nullptr) {
            FillColour colour;
            if (!FillOf(document, record, *additional.solidFill, gray, ending, colour, why)) return false;
            layer->solid = true;
            std::memcpy(layer->fill, colour.rgb, sizeof layer->fill);
            layer->rect = Rect{0, 0, source.height, source.width};
        }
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

bool Flattener::Flatten(int64_t first, int64_t count, uint8_t* planes[4], std::string& why)
{
    const int64_t samples = count * width_;
    // Over white: colour at 255 times its value, coverage at 255 times its value.
    for (auto& plane : colour_) std::fill(plane.begin(), plane.begin() + samples, 255u * 255u);
    std::fill(cover_.begin(), cover_.begin() + samples, 0u);
    for (const auto& held : layers_) {
        Layer& layer = *held;
        const Rect& rect = layer.rect;
        int64_t from = std::max<int64_t>(first, rect.top);
        int64_t to = std::min<int64_t>(first + count, rect.bottom);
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
                    const uint32_t sample =
                        layer.solid ? layer.fill[c] : layer.colour[c]->rows[static_cast<size_t>(at)];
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

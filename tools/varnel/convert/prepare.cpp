#include "convert/prepare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "io/file.h"
#include "psd/document.h"
#include "convert/colour.h"
#include "convert/composite.h"
#include "convert/flatten.h"
#include "convert/layer_records.h"
#include "convert/packbits.h"
#include "viewer/file_cause.h"
#include "viewer/shown_text.h"

namespace varnel {
namespace {

constexpr int kMostChannels = 56;
constexpr uint16_t kTransparencyIndexResource = 1047;
constexpr uint16_t kVersionInfoResource = 1057;
constexpr int64_t kColourTableBytes = 768;

bool Holds(const DocumentSource& source, int64_t position, int64_t length)
{
    const int64_t size = source.Length();
    return position >= 0 && length >= 0 && position <= size && length <= size - position;
}

// The section whose length field lies in the file at lengthAt: its bytes follow
// the field. False when they, and the nextBytes that follow them, run past the end.
// width: of the length field, 4 bytes, or 8 for a large document's layer section.
bool FindSection(DocumentSource& document, int64_t lengthAt, int64_t nextBytes, int64_t& position, int64_t& length,
                 int width = kSectionLengthBytes)
{
    length = Get32(document, lengthAt);
    if (width == 8) {
        const uint64_t wide = static_cast<uint64_t>(length) << 32 | Get32(document, lengthAt + 4);
        // Past the end of any file; the length is kept as far as it goes, for the refusal.
        length = static_cast<int64_t>(std::min<uint64_t>(wide, INT64_MAX));
        if (wide >= uint64_t{1} << 62) return false;
    }
    position = lengthAt + width;
    return Holds(document, position, length + nextBytes);
}

// The width of the layer section's length: 8 bytes in a large document.
int LayerSectionLengthBytes(const SourceLayout& source)
{
    return source.version == kLargeDocumentVersion ? 8 : static_cast<int>(kSectionLengthBytes);
}

// Why a large document cannot be written as a version 1 document, or nothing:
// its sides must be at most kDocumentMostSide (the layer section's length is
// checked once its records are narrowed, NarrowLayerSection).
std::string LargeDocumentRefusal(const SourceLayout& source)
{
    if (source.version != kLargeDocumentVersion) return {};
    const std::string size = std::to_string(source.width) + " x " + std::to_string(source.height) + " pixels";
    if (source.width > kLargeDocumentMostSide || source.height > kLargeDocumentMostSide)
        return "it is " + size + ", more than the 300000 a side of a large document holds; its header is damaged.";
    if (source.width > kDocumentMostSide || source.height > kDocumentMostSide)
        return "it is " + size + ", more than the 30000 a side of the version 1 document prepare writes; reduce "
               "it to at most 30000 pixels a side in the editor (Image > Image Size) and save it again.";
    return {};
}

std::string Number(int64_t value) { return std::to_string(value); }

// Why a colour mode is not converted, as a sentence.
std::string ModeRefusal(int16_t mode)
{
    if (mode == kColourModeMultichannel)
        return "Multichannel documents are not converted: their channels are inks with no colours of their own "
               "that prepare could turn into RGB; convert the document to RGB or CMYK in the editor.";
    return "colour mode " + Number(mode) + " is not one that PSD documents use.";
}

// The depths each colour mode is read at, as the sentence that names them.
bool DepthIsRead(int16_t mode, int depth, const char*& depths)
{
    switch (mode) {
    case kColourModeBitmap: depths = "1 bit"; return depth == 1;
    case kColourModeIndexed: depths = "8 bits"; return depth == 8;
    case kColourModeRgb:
    case kColourModeGrayscale: depths = "8, 16 and 32 bits"; return depth == 8 || depth == 16 || depth == 32;
    default: depths = "8 and 16 bits"; return depth == 8 || depth == 16;
    }
}

// The colour channels a document of a mode has before its extra channels.
int ColourChannels(int16_t mode)
{
    return mode == kColourModeRgb || mode == kColourModeLab ? 3 : mode == kColourModeCmyk ? 4 : 1;
}

// The colour models the colour conversion takes a document's colour planes in.
ColourModel ModelOf(const SourceLayout& source)
{
    switch (source.colourMode) {
    case kColourModeCmyk: return ColourModel::Cmyk;
    case kColourModeLab: return ColourModel::Lab;
    case kColourModeGrayscale: return ColourModel::Gray;
    default: return ColourModel::Rgb;
    }
}

constexpr uint16_t kDisplayInfoResource = 1077;
constexpr uint16_t kOldDisplayInfoResource = 1007;
constexpr uint8_t kSpotChannel = 2;
// The largest colour profile prepare reads.
constexpr int64_t kLargestProfile = int64_t{8} << 20;

// Fails the plan with a sentence.
PreparePlan& Refuse(PreparePlan& plan, const std::string& sentence)
{
    plan.convertible = false;
    plan.refusal = sentence;
    return plan;
}

int64_t PlaneSamples(const SourceLayout& source) { return int64_t{source.height} * source.width; }

// The source channel each plane of the prepared document comes from, and the
// table it goes through (none: as it stands): Grayscale's one plane in the first
// three, an Indexed document's entries through the colour table, a transparency
// plane from its transparent entry; extra channels after them as they are.
struct PlaneSource {
    int channel;
    const uint8_t* lookup;
};

std::vector<PlaneSource> OutputPlanes(const PreparePlan& plan)
{
    const SourceLayout& source = plan.source;
    std::vector<PlaneSource> planes;
    int first = 0;
    if (plan.convertsColour) {
        // Red, green and blue from the colour conversion, then the extras kept.
        planes.assign(3, PlaneSource{-1, nullptr});
        for (const int channel : plan.keptExtras) planes.push_back({channel, nullptr});
        return planes;
    }
    if (plan.expandsGrayscale) {
        planes.assign(3, PlaneSource{0, nullptr});
        first = 1;
    } else if (source.colourMode == kColourModeIndexed) {
        for (int c = 0; c < 3; ++c) planes.push_back({0, plan.lookup[c]});
        if (plan.transparentIndex >= 0) planes.push_back({0, plan.lookup[3]});
        first = 1;
    }
    for (int k = first; k < source.channels; ++k) planes.push_back({k, nullptr});
    return planes;
}

// Reads for the library's walk of the image resources.
auto ReaderOf(DocumentSource& document)
{
    return [&document](int64_t at, uint8_t* data, int64_t count) { return document.ReadAt(at, data, count); };
}

// The spans of the image resources to carry: all of them, or without the blocks
// of the dropped id: an ICC profile when a Grayscale document becomes RGB (a gray
// profile does not describe RGB pixels), the transparency index when an Indexed
// one does. Resources that cannot be walked block by block are kept as they stand.
std::vector<Span> ResourceSpans(DocumentSource& document, const SourceLayout& source, int dropped)
{
    const int64_t end = source.resourcesPosition + source.resourcesLength;
    std::vector<Span> spans;
    if (dropped < 0 || !SpansWithoutResource(source.resourcesPosition, source.resourcesLength,
                                             static_cast<uint16_t>(dropped), source.resourcesPosition, end,
                                             ReaderOf(document), spans)) {
        spans.assign(1, Span{source.resourcesPosition, source.resourcesLength});
    }
    return spans;
}

// Red, green and blue of each entry of an Indexed document's colour table (256
// reds, then the greens, then the blues), and the entry resource 1047 makes
// transparent. False when a read fails.
bool ReadColourTable(DocumentSource& document, PreparePlan& plan)
{
    uint8_t table[kColourTableBytes];
    if (!document.ReadAt(kColourModeDataOffset, table, sizeof table)) return false;
    for (int c = 0; c < 3; ++c) std::memcpy(plan.lookup[c], table + 256 * c, 256);
    WalkImageResources(plan.source.resourcesPosition, plan.source.resourcesLength, ReaderOf(document),
                       [&](uint16_t id, int64_t, int64_t, int64_t data, int64_t length) {
                           if (id == kTransparencyIndexResource && length == 2)
                               plan.transparentIndex = Get16(document, data);
                       });
    if (plan.transparentIndex > 255) plan.transparentIndex = -1;
    std::memset(plan.lookup[3], 255, 256);
    if (plan.transparentIndex >= 0) plan.lookup[3][plan.transparentIndex] = 0;
    return true;
}

bool FitsInMemory(int64_t bytes)
{
    return bytes >= 0 && static_cast<uint64_t>(bytes) < std::numeric_limits<size_t>::max() / 2;
}

// The prepared document written into memory: its bytes grow as they are written.
class BytesSink : public PreparedSink {
public:
    explicit BytesSink(PrepareBytes& bytes) : bytes_(bytes) {}
    bool WriteAt(int64_t position, const uint8_t* data, int64_t length) override
    {
        if (!FitsInMemory(position + length)) throw std::bad_alloc();
        if (static_cast<size_t>(position + length) > bytes_.size())
            bytes_.resize(static_cast<size_t>(position + length));
        if (length > 0) std::memcpy(bytes_.data() + position, data, static_cast<size_t>(length));
        return true;
    }

private:
    PrepareBytes& bytes_;
};

class FileSink : public PreparedSink {
public:
    explicit FileSink(OutputFile& output) : output_(output) {}
    bool WriteAt(int64_t position, const uint8_t* data, int64_t length) override
    {
        return output_.WriteAt(position, data, length);
    }

private:
    OutputFile& output_;
};

// Copies length bytes of the document from position on to the sink at target,
// a block at a time. False with the reason.
bool CopySpan(DocumentSource& document, int64_t position, int64_t length, PreparedSink& sink, int64_t target,
              std::string& why)
{
    std::vector<uint8_t> block(static_cast<size_t>(std::min(length, kRowBlockBytes)));
    for (int64_t done = 0; done < length; done += kRowBlockBytes) {
        const int64_t piece = std::min(kRowBlockBytes, length - done);
        if (!document.ReadAt(position + done, block.data(), piece)) {
            why = "the document cannot be read.";
            return false;
        }
        if (!sink.WriteAt(target + done, block.data(), piece)) {
            why = "the prepared document cannot be written.";
            return false;
        }
    }
    return true;
}


// The colour mode, its depth and its colour mode data as prepare reads them: a
// refusal, or nothing. Duotone's data (its inks) is dropped, an HDR toning block
// (signature "hdrt") skipped.
std::string ColourModeRefusal(DocumentSource& document, PreparePlan& plan)
{
    const SourceLayout& source = plan.source;
    const int16_t mode = source.colourMode;
    const std::string name = ModeName(mode);
    if (name.empty()) return ModeRefusal(mode);
    const char* depths = "";
    if (!DepthIsRead(mode, source.depth, depths))
        return Number(source.depth) + "-bit " + name + " documents are not converted (" + name + " at " + depths +
               "); save the document " +
               (mode == kColourModeBitmap    ? "as Grayscale"
                : mode == kColourModeIndexed ? "at 8 bits"
                                             : "at 8 or 16 bits") +
               " in the editor.";
    const int64_t data = source.colourModeDataBytes;
    if (mode == kColourModeIndexed) {
        if (data != kColourTableBytes)
            return "its colour table holds " + Number(data) + " bytes; an Indexed document's holds 768 (256 colours).";
        return "";
    }
    if (mode == kColourModeDuotone) {
        plan.dropsDuotoneInks = true;
        return "";
    }
    if (data == 0) return "";
    uint8_t signature[4] = {};
    if (data >= 4 && document.ReadAt(kColourModeDataOffset, signature, sizeof signature) &&
        std::memcmp(signature, "hdrt", 4) == 0) {
        plan.skipsToning = true;
        return "";
    }
    return "it has " + Number(data) + " bytes of colour mode data that are not an HDR toning block (\"hdrt\"), " +
           "which " + (mode == kColourModeRgb || mode == kColourModeGrayscale ? std::string("RGB and Grayscale")
                                                                               : name) +
           " documents do not carry otherwise; save the document again in the editor.";
}

// Which extra channels the display information (image resource 1077, or 1007 of
// older documents) marks as spot colours; false for those it does not describe.
std::vector<bool> SpotChannels(DocumentSource& document, int64_t data, int64_t length, bool old)
{
    const int64_t entry = old ? 14 : 13;
    const int64_t first = old ? 0 : 4;
    std::vector<bool> spots;
    for (int64_t at = first; at + entry <= length && spots.size() < static_cast<size_t>(kMostChannels); at += entry) {
        uint8_t kind = 0;
        if (!document.ReadAt(data + at + 12, &kind, 1)) break;
        spots.push_back(kind == kSpotChannel);
    }
    return spots;
}

// The colour planes of the document as prepare reads them: enough channels, and
// for a CMYK, Lab or 32-bit document its profile, which extras it keeps and that
// the colour conversion takes it. A refusal, or nothing.
std::string ColourPlanesRefusal(DocumentSource& document, PreparePlan& plan)
{
    const SourceLayout& source = plan.source;
    const int16_t mode = source.colourMode;
    const int needed = ColourChannels(mode);
    if (source.channels < needed) {
        const std::string name = ModeName(mode);
        return std::string(mode == kColourModeRgb || mode == kColourModeIndexed ? "an " : "a ") + name +
               " document needs " + Number(needed) + " channel(s); this one has " + Number(source.channels) + ".";
    }
    plan.convertsColour = mode == kColourModeCmyk || mode == kColourModeLab || source.depth == 32;
    plan.expandsBitmap = mode == kColourModeBitmap;
    plan.expandsGrayscale = !plan.convertsColour && (mode == kColourModeGrayscale || plan.expandsBitmap ||
                                                     mode == kColourModeDuotone);
    if (!plan.convertsColour) return "";
    std::vector<bool> spots, oldSpots;
    int64_t profileLength = -1;
    bool profileRead = true;
    const ResourceWalk walk = WalkImageResources(
        source.resourcesPosition, source.resourcesLength, ReaderOf(document),
        [&](uint16_t id, int64_t, int64_t, int64_t data, int64_t length) {
            if (id == kIccProfileResource && profileLength < 0) {
                profileLength = length;
                if (length > kLargestProfile) return;
                plan.profile.resize(static_cast<size_t>(length));
                profileRead = document.ReadAt(data, plan.profile.data(), length);
            } else if (id == kDisplayInfoResource && spots.empty()) {
                spots = SpotChannels(document, data, length, false);
            } else if (id == kOldDisplayInfoResource && oldSpots.empty()) {
                oldSpots = SpotChannels(document, data, length, true);
            }
        });
    if (walk != ResourceWalk::Walked || !profileRead)
        return "its image resources cannot be read block by block, so its colour profile cannot be found; save the "
               "document again in the editor.";
    if (profileLength > kLargestProfile)
        return "its colour profile (image resource 1039) holds " + Number(profileLength) + " bytes, more than the " +
               Number(kLargestProfile >> 20) + " MiB prepare reads; convert the document to RGB in the editor.";
    if (spots.empty()) spots = oldSpots;
    for (int k = needed; k < source.channels; ++k) {
        const auto extra = static_cast<size_t>(k - needed);
        if (extra < spots.size() && spots[extra]) ++plan.droppedSpots;
        else plan.keptExtras.push_back(k);
    }
    ColourConverter converter;
    std::string why;
    if (!converter.Open(ModelOf(source), source.depth, plan.profile, why)) {
        if (!why.empty() && why.back() == '.') why.pop_back();
        return why + "; convert the document to RGB in the editor.";
    }
    plan.inkFormula = converter.UsesInkFormula();
    return "";
}

}  // namespace

CompositeShape ShapeOf(const SourceLayout& source)
{
    CompositeShape shape;
    shape.imageData = source.imageDataPosition;
    shape.width = source.width;
    shape.height = source.height;
    shape.channels = source.channels;
    shape.depth = source.depth;
    shape.compression = source.compression;
    shape.countBytes = source.version == kLargeDocumentVersion ? 4 : 2;
    return shape;
}

PreparePlan PlanPrepare(const PrepareBytes& bytes, bool keepLayers)
{
    BytesSource document(bytes);
    return PlanPrepare(document, keepLayers);
}

PreparePlan PlanPrepare(DocumentSource& document, bool keepLayers)
{
    PreparePlan plan;
    SourceLayout& source = plan.source;
    uint8_t head[kColourModeDataOffset] = {};
    if (!document.ReadAt(kSignatureOffset, head, sizeof kSignature) ||
        std::memcmp(head + kSignatureOffset, kSignature, sizeof kSignature) != 0)
        return Refuse(plan, "it is not a PSD document (it does not begin with \"8BPS\").");
    if (!document.ReadAt(0, head, sizeof head)) return Refuse(plan, "the file ends inside the PSD header.");
    const uint16_t version = Get16(document, kVersionOffset);
    if (version != kDocumentVersion && version != kLargeDocumentVersion)
        return Refuse(plan, "its version is " + Number(version) +
                                "; PSD documents are version 1, large documents (.psb) version 2.");
    source.channels = static_cast<int16_t>(Get16(document, kChannelsOffset));
    source.height = static_cast<int32_t>(Get32(document, kHeightOffset));
    source.width = static_cast<int32_t>(Get32(document, kWidthOffset));
    source.depth = static_cast<int16_t>(Get16(document, kDepthOffset));
    source.colourMode = static_cast<int16_t>(Get16(document, kColourModeOffset));
    std::memcpy(source.signature, head + kSignatureOffset, sizeof kSignature);
    source.version = static_cast<int16_t>(version);
    std::memcpy(source.reserved, head + kReservedOffset, sizeof source.reserved);

    // Sections: colour mode data, image resources, layer and mask information,
    // each followed by the next one's length, the last by the compression word.
    int64_t colourModeData = 0;
    if (!FindSection(document, kColourModeDataLengthOffset, kSectionLengthBytes, colourModeData,
                     source.colourModeDataBytes))
        return Refuse(plan, "the colour mode data runs past the end of the file.");
    if (!FindSection(document, colourModeData + source.colourModeDataBytes, kSectionLengthBytes,
                     source.resourcesPosition, source.resourcesLength))
        return Refuse(plan, "the image resources section (" + Number(source.resourcesLength) +
                                " bytes) runs past the end of the file.");
    if (!FindSection(document, source.resourcesPosition + source.resourcesLength, kCompressionBytes,
                     source.layersPosition, source.layersLength, LayerSectionLengthBytes(source)))
        return Refuse(plan, "the layer and mask section (" + Number(source.layersLength) +
                                " bytes) runs past the end of the file.");
    source.colourModeDataLength = static_cast<int32_t>(source.colourModeDataBytes);
    source.imageResourcesLength = static_cast<int32_t>(source.resourcesLength);
    source.layerAndMaskLength = static_cast<int32_t>(source.layersLength);
    const int64_t compressionAt = source.layersPosition + source.layersLength;
    source.compression = Get16(document, compressionAt);
    source.imageDataPosition = compressionAt + kCompressionBytes;

    const bool indexed = source.colourMode == kColourModeIndexed;
    if (const std::string refusal = ColourModeRefusal(document, plan); !refusal.empty())
        return Refuse(plan, refusal);
    if (source.compression != kCompressionRaw && source.compression != kCompressionRunLength &&
        source.compression != kCompressionZip && source.compression != kCompressionZipPredicted)
        return Refuse(plan, "its image data has compression " + Number(source.compression) +
                                ", which is not a PSD compression.");
    if (source.height < 0 || source.width < 0)
        return Refuse(plan, "its height or width is negative (" + Number(source.width) + " x " +
                                Number(source.height) + ").");
    if (const std::string large = LargeDocumentRefusal(source); !large.empty()) return Refuse(plan, large);
    if (const std::string refusal = ColourPlanesRefusal(document, plan); !refusal.empty())
        return Refuse(plan, refusal);
    if (indexed && !ReadColourTable(document, plan)) return Refuse(plan, "its colour table cannot be read.");
    const size_t channels = OutputPlanes(plan).size();
    if (channels > kMostChannels)
        return Refuse(plan, "the prepared document would have " + Number(static_cast<int64_t>(channels)) +
                                " channels; PSD documents have at most " + Number(kMostChannels) + ".");

    plan.decodesRunLength = source.compression == kCompressionRunLength;
    plan.decodesZip = source.compression == kCompressionZip || source.compression == kCompressionZipPredicted;
    plan.reducesDepth = source.depth == 16;
    plan.mapsIndexed = indexed;
    plan.emptiesLayers = !keepLayers && source.layersLength > 0;
    if (keepLayers && source.layersLength > 0 && source.colourMode != kColourModeRgb && source.depth == 8 &&
        !indexed)
        return Refuse(plan, std::string("--keep-layers keeps layer records that describe ") +
                                ModeName(source.colourMode) +
                                " pixels, which no longer match an RGB document; run prepare without "
                                "--keep-layers.");
    if (keepLayers && source.layersLength > 0 && (source.depth != 8 || indexed))
        return Refuse(plan, std::string("--keep-layers keeps layer records that describe ") +
                                (source.depth == 16   ? "16-bit"
                                 : source.depth == 32 ? "32-bit"
                                 : indexed            ? "Indexed"
                                                      : "1-bit") +
                                " pixels, which no longer match " +
                                (indexed ? "an RGB document" : "once the depth is 8") +
                                "; run prepare without --keep-layers.");
    plan.convertible = true;
    return plan;
}

bool DecodeComposite(const PrepareBytes& document, const SourceLayout& source, PrepareBytes& planes,
                     std::string& why)
{
    BytesSource bytes(document);
    CompositeReader reader;
    if (!reader.Open(bytes, ShapeOf(source), why)) return false;
    const int64_t samples = PlaneSamples(source);
    const int64_t total = samples * source.channels;
    try {
        if (!FitsInMemory(total)) throw std::bad_alloc();
        planes.assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        why = "the image is too large to hold in memory.";
        return false;
    }
    const int64_t block = reader.RowsPerBlock();
    for (int k = 0; k < source.channels; ++k) {
        for (int64_t y = 0; y < source.height; y += block) {
            uint8_t* out = planes.data() + k * samples + y * source.width;
            if (!reader.ReadRows(k, y, std::min(block, int64_t{source.height} - y), out, why)) return false;
        }
    }
    return true;
}

namespace {

// Whether every channel of the composite holds one value throughout, decoded a
// block at a time.
bool CompositeIsOneColour(DocumentSource& document, const SourceLayout& source, std::string& why, bool& one)
{
    // With no pixels there is no colour to speak of, and no row to hold: a width
    // over no rows is backed by no bytes, and could be gigabytes.
    one = false;
    if (PlaneSamples(source) == 0) return true;
    CompositeReader reader;
    if (!reader.Open(document, ShapeOf(source), why)) return false;
    one = true;
    const int64_t block = reader.RowsPerBlock();
    std::vector<uint8_t> rows(static_cast<size_t>(block * std::max(source.width, 0)));
    for (int k = 0; k < source.channels && one; ++k) {
        for (int64_t y = 0; y < source.height && one && !rows.empty(); y += block) {
            const int64_t count = std::min(block, int64_t{source.height} - y);
            if (!reader.ReadRows(k, y, count, rows.data(), why)) return false;
            const auto end = rows.begin() + static_cast<std::ptrdiff_t>(count * source.width);
            one = std::all_of(rows.begin(), end, [&](uint8_t sample) { return sample == rows[0]; });
        }
    }
    return true;
}

}  // namespace

VersionInfo ReadVersionInfo(DocumentSource& document, const SourceLayout& source)
{
    VersionInfo info;
    bool seen = false;
    int64_t at = 0, length = 0;
    const ResourceWalk walk = WalkImageResources(source.resourcesPosition, source.resourcesLength, ReaderOf(document),
                                                 [&](uint16_t id, int64_t, int64_t, int64_t data, int64_t bytes) {
                                                     if (id != kVersionInfoResource || seen) return;
                                                     seen = true;
                                                     at = data;
                                                     length = bytes;
                                                 });
    if (!seen) {
        if (walk == ResourceWalk::ReadFailed) {
            info.merged = MergedData::kDamaged;
            info.damage = "the image resources cannot be read";
        }
        return info;
    }
    const int64_t end = at + length;
    const auto damaged = [&info](const std::string& why) {
        info.merged = MergedData::kDamaged;
        info.damage = "image resource 1057 (version info) " + why;
        return info;
    };
    uint8_t head[5];
    if (length < static_cast<int64_t>(sizeof head)) return damaged("holds " + Number(length) + " bytes, fewer than 5");
    if (!document.ReadAt(at, head, sizeof head)) return damaged("cannot be read");
    at += sizeof head;
    // The writer's and the reader's names, each a count of UTF-16 units and the units.
    for (const char* name : {"writer", "reader"}) {
        uint8_t count[4];
        if (end - at < 4 || !document.ReadAt(at, count, 4))
            return damaged(std::string("ends before its ") + name + "'s name");
        const int64_t bytes = int64_t{static_cast<uint32_t>(GetBE32(count))} * 2;
        at += 4;
        if (bytes > end - at)
            return damaged(std::string("gives its ") + name + "'s name " + Number(bytes) + " bytes, past its end");
        at += bytes;
    }
    if (end - at < 4) return damaged("ends before its file version");
    info.merged = head[4] != 0 ? MergedData::kReal : MergedData::kNotReal;
    return info;
}

bool FindBlankComposite(DocumentSource& document, const PreparePlan& plan, int& visible, std::string& why)
{
    visible = 0;
    // Where the version info says whether the composite is real, it is believed.
    const MergedData merged = ReadVersionInfo(document, plan.source).merged;
    if (merged == MergedData::kReal || merged == MergedData::kNotReal) return true;
    LayerRecords layers;
    std::string framing;
    const bool framed = ReadLayerRecords(document, plan.source, layers, framing);
    for (const LayerRecord& record : layers.records) visible += record.Visible() ? 1 : 0;
    if (framed && visible == 0) return true;
    // Records that cannot be framed matter only beside a composite of one colour,
    // where they might hold the picture.
    bool one = false;
    if (!CompositeIsOneColour(document, plan.source, why, one)) return false;
    if (!one) {
        visible = 0;
        return true;
    }
    if (!framed) {
        visible = 0;
        why = framing;
        return false;
    }
    return true;
}

namespace {

// A large document's layers kept: their section measured in a version 1
// document's form, or refused in a sentence.
bool PlanNarrowing(DocumentSource& document, PreparePlan& plan, std::string& why)
{
    plan.narrowsLayers = !plan.emptiesLayers && plan.source.layersLength > 0 &&
                         plan.source.version == kLargeDocumentVersion;
    return !plan.narrowsLayers ||
           NarrowLayerSection(document, plan.source, nullptr, plan.narrowedLayersLength, why);
}

// The layer section of the prepared document: as it stands, or narrowed.
bool WriteLayerSection(DocumentSource& document, const PreparePlan& plan, PreparedSink& sink, int64_t at,
                       std::string& why)
{
    if (!plan.narrowsLayers) {
        const int64_t layers = plan.emptiesLayers ? 0 : plan.source.layersLength;
        return CopySpan(document, plan.source.layersPosition, layers, sink, at, why);
    }
    const SectionWriter write = [&](int64_t offset, const uint8_t* data, int64_t length) {
        return sink.WriteAt(at + offset, data, length);
    };
    int64_t length = 0;
    return NarrowLayerSection(document, plan.source, &write, length, why);
}

// The stored composite is not the picture: the layers are drawn in its place,
// whatever was asked. Without layer records the composite is the only picture
// the document holds, and is kept.
bool DecideWithoutComposite(DocumentSource& document, PreparePlan& plan, std::string& why)
{
    LayerRecords layers;
    if (!ReadLayerRecords(document, plan.source, layers, why)) return false;
    plan.flattens = !layers.records.empty();
    return true;
}

}  // namespace

bool DecideFlatten(DocumentSource& document, PreparePlan& plan, bool flatten, std::string& why)
{
    if (!plan.convertible) return true;
    plan.mergedData = ReadVersionInfo(document, plan.source).merged;
    if (plan.mergedData == MergedData::kNotReal) return DecideWithoutComposite(document, plan, why);
    // Layers kept or flattened are framed first: records that run past their
    // section are refused, as the flattener refuses them.
    if (flatten || !plan.emptiesLayers) {
        LayerRecords layers;
        if (!ReadLayerRecords(document, plan.source, layers, why)) return false;
        // With no layer records there is nothing to flatten: the composite is the picture.
        plan.flattens = flatten && !layers.records.empty();
    }
    if (!PlanNarrowing(document, plan, why)) return false;
    if (!plan.emptiesLayers) return true;
    // Some writers keep the picture only in the layers, beside a composite of one
    // colour; emptying the layers would leave that colour alone.
    if (!FindBlankComposite(document, plan, plan.blankLayers, why)) return false;
    plan.blankComposite = plan.blankLayers > 0;
    plan.flattens = plan.flattens || plan.blankComposite;
    return true;
}

namespace {

// Image resource 1039 holding the sRGB profile the converted planes are in.
std::vector<uint8_t> SrgbResourceBlock()
{
    const std::vector<uint8_t>& profile = SrgbProfileBytes();
    std::vector<uint8_t> block = {'8', 'B', 'I', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    PutBE16(block.data() + 4, static_cast<int16_t>(kIccProfileResource));
    PutBE32(block.data() + 8, static_cast<uint32_t>(profile.size()));
    block.insert(block.end(), profile.begin(), profile.end());
    if (block.size() % 2 != 0) block.push_back(0);
    return block;
}

// The stored rows of the colour channels read at once for the conversion.
constexpr int64_t kConvertedBlockBytes = int64_t{256} << 10;

// Writes red, green and blue of a CMYK, Lab or 32-bit document through the colour
// conversion, a block of rows at a time: a reader for each colour channel, so that
// each goes down its own channel.
bool WriteConvertedPlanes(DocumentSource& document, const PreparePlan& plan, PreparedSink& sink, int64_t prefix,
                          std::string& why)
{
    const SourceLayout& source = plan.source;
    ColourConverter converter;
    if (!converter.Open(ModelOf(source), source.depth, plan.profile, why)) return false;
    const int colours = converter.Planes();
    CompositeShape shape = ShapeOf(source);
    shape.stored = true;
    std::vector<std::unique_ptr<CompositeReader>> readers;
    for (int p = 0; p < colours; ++p) {
        readers.push_back(std::make_unique<CompositeReader>());
        if (!readers.back()->Open(document, shape, why)) return false;
    }
    const int64_t width = source.width;
    const int64_t rowBytes = readers[0]->OutRowBytes();
    const int64_t block = std::max<int64_t>(1, std::min<int64_t>(kConvertedBlockBytes / rowBytes, source.height));
    std::vector<uint8_t> stored(static_cast<size_t>(colours * block * rowBytes));
    std::vector<uint8_t> rgb(static_cast<size_t>(3 * block * width));
    const int64_t samples = PlaneSamples(source);
    for (int64_t y = 0; y < source.height; y += block) {
        const int64_t count = std::min(block, int64_t{source.height} - y);
        for (int p = 0; p < colours; ++p)
            if (!readers[static_cast<size_t>(p)]->ReadRows(p, y, count, stored.data() + p * block * rowBytes, why))
                return false;
        for (int64_t r = 0; r < count; ++r) {
            const uint8_t* planes[4] = {};
            for (int p = 0; p < colours; ++p) planes[p] = stored.data() + p * block * rowBytes + r * rowBytes;
            converter.ConvertRow(planes, width, rgb.data() + r * width, rgb.data() + (block + r) * width,
                                 rgb.data() + (2 * block + r) * width);
        }
        for (int c = 0; c < 3; ++c) {
            if (!sink.WriteAt(prefix + c * samples + y * width, rgb.data() + c * block * width, count * width)) {
                why = "the prepared document cannot be written.";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool WritePrepared(DocumentSource& document, const PreparePlan& planned, PreparedSink& sink, std::string& why)
{
    if (!planned.convertible) {
        why = planned.refusal;
        return false;
    }
    // A large document's kept layers are never copied under a narrower length
    // unmeasured, whoever made the plan.
    PreparePlan plan = planned;
    if (!plan.narrowsLayers && !PlanNarrowing(document, plan, why)) return false;
    if (plan.convertsColour && plan.flattens) {
        // What to do depends on why the layers were to be drawn.
        why = std::string("prepare does not draw the layers of a CMYK, Lab or 32-bit document; ") +
              (plan.mergedData == MergedData::kNotReal ? "its stored composite is not real, so save it again in "
                                                         "the editor with the compatibility option on."
               : plan.blankComposite ? "its composite is a single colour while the layers hold the picture, so "
                                       "flatten the image in the editor and save again."
                                     : "run prepare without --flatten.");
        return false;
    }
    const SourceLayout& source = plan.source;
    CompositeReader reader;
    if (!reader.Open(document, ShapeOf(source), why)) return false;
    const auto resources = ResourceSpans(document, source,
                                         plan.expandsGrayscale || plan.convertsColour ? kIccProfileResource
                                         : plan.mapsIndexed                           ? kTransparencyIndexResource
                                                                                      : -1);
    const std::vector<uint8_t> profileBlock = plan.convertsColour ? SrgbResourceBlock() : std::vector<uint8_t>();
    int64_t resourcesLength = static_cast<int64_t>(profileBlock.size());
    for (const Span& span : resources) resourcesLength += span.length;
    const int64_t layers = plan.emptiesLayers  ? 0
                           : plan.narrowsLayers ? plan.narrowedLayersLength
                                                : source.layersLength;
    const std::vector<PlaneSource> planes = OutputPlanes(plan);
    const int channels = static_cast<int>(planes.size());
    const int64_t samples = PlaneSamples(source);
    const int64_t prefix = kImageResourcesOffset + resourcesLength + kSectionLengthBytes + layers + kCompressionBytes;

    // The header, the sections and the compression word, then the planes.
    uint8_t head[kImageResourcesOffset];
    if (!document.ReadAt(0, head, kChannelsOffset)) {
        why = "the document cannot be read.";
        return false;
    }
    PutBE16(head + kVersionOffset, kDocumentVersion);  // a large document's too
    PutBE16(head + kChannelsOffset, static_cast<int16_t>(channels));
    PutBE32(head + kHeightOffset, static_cast<uint32_t>(source.height));
    PutBE32(head + kWidthOffset, static_cast<uint32_t>(source.width));
    PutBE16(head + kDepthOffset, 8);
    PutBE16(head + kColourModeOffset, kColourModeRgb);
    PutBE32(head + kColourModeDataLengthOffset, 0);  // no colour mode data
    PutBE32(head + kImageResourcesLengthOffset, static_cast<uint32_t>(resourcesLength));
    uint8_t layerHead[kSectionLengthBytes];
    PutBE32(layerHead, static_cast<uint32_t>(layers));
    uint8_t raw[kCompressionBytes];
    PutBE16(raw, kCompressionRaw);
    const auto put = [&](int64_t at, const uint8_t* data, int64_t length) {
        if (sink.WriteAt(at, data, length)) return true;
        why = "the prepared document cannot be written.";
        return false;
    };
    int64_t at = 0;
    if (!put(at, head, sizeof head)) return false;
    at += sizeof head;
    for (const Span& span : resources) {
        if (!CopySpan(document, span.position, span.length, sink, at, why)) return false;
        at += span.length;
    }
    if (!put(at, profileBlock.data(), static_cast<int64_t>(profileBlock.size()))) return false;
    at += static_cast<int64_t>(profileBlock.size());
    if (!put(at, layerHead, sizeof layerHead)) return false;
    at += sizeof layerHead;
    if (!WriteLayerSection(document, plan, sink, at, why)) return false;
    at += layers;
    if (!put(at, raw, sizeof raw)) return false;

    if (plan.convertsColour && samples > 0 && !WriteConvertedPlanes(document, plan, sink, prefix, why)) {
        return false;
    }

    // The layers drawn into the colour planes, and into the transparency plane
    // where the document says its first extra channel is one.
    int flattened = 0;
    if (plan.flattens && samples > 0) {
        Flattener flattener;
        if (!flattener.Open(document, source, why, plan.mergedData == MergedData::kNotReal)) return false;
        flattened = flattener.MergedTransparency() && channels > 3 ? 4 : 3;
        const int64_t band = flattener.RowsPerBand();
        std::vector<uint8_t> drawn(static_cast<size_t>(4 * band * source.width));
        uint8_t* bands[4];
        for (int c = 0; c < 4; ++c) bands[c] = drawn.data() + c * band * source.width;
        for (int64_t y = 0; y < source.height; y += band) {
            const int64_t count = std::min(band, int64_t{source.height} - y);
            if (!flattener.Flatten(y, count, bands, why)) return false;
            for (int plane = 0; plane < flattened; ++plane)
                if (!put(prefix + plane * samples + y * source.width, bands[plane], count * source.width)) return false;
        }
    }

    // Each block of a source channel's rows is decoded once and written to every
    // plane that comes from it.
    const int64_t block = reader.RowsPerBlock();
    std::vector<uint8_t> rows(static_cast<size_t>(samples > 0 ? block * source.width : 0));
    std::vector<uint8_t> looked(plan.mapsIndexed ? rows.size() : 0);
    for (int k = 0; k < source.channels; ++k) {
        const auto fromK = [k](const PlaneSource& plane) { return plane.channel == k; };
        if (std::none_of(planes.begin() + flattened, planes.end(), fromK)) continue;
        for (int64_t y = 0; samples > 0 && y < source.height; y += block) {
            const int64_t count = std::min(block, int64_t{source.height} - y);
            const int64_t bytes = count * source.width;
            if (!reader.ReadRows(k, y, count, rows.data(), why)) return false;
            for (int plane = flattened; plane < channels; ++plane) {
                if (planes[static_cast<size_t>(plane)].channel != k) continue;
                const uint8_t* data = rows.data();
                if (const uint8_t* lookup = planes[static_cast<size_t>(plane)].lookup; lookup != nullptr) {
                    for (int64_t i = 0; i < bytes; ++i)
                        looked[static_cast<size_t>(i)] = lookup[rows[static_cast<size_t>(i)]];
                    data = looked.data();
                }
                if (!put(prefix + plane * samples + y * source.width, data, bytes)) return false;
            }
        }
    }
    return true;
}

bool CheckPrepared(DocumentSource& document, const PreparePlan& plan, std::string& why)
{
    class NoSink : public PreparedSink {
    public:
        bool WriteAt(int64_t, const uint8_t*, int64_t) override { return true; }
    } nothing;
    PreparePlan decided = plan;
    return DecideFlatten(document, decided, false, why) && WritePrepared(document, decided, nothing, why);
}

bool PrepareDocument(const PrepareBytes& document, bool keepLayers, PrepareBytes& prepared, std::string& why,
                     bool flatten, PreparePlan* decided)
{
    BytesSource source(document);
    PreparePlan plan = PlanPrepare(source, keepLayers);
    PrepareBytes().swap(prepared);
    BytesSink sink(prepared);
    try {
        const bool planned = DecideFlatten(source, plan, flatten, why);
        if (decided != nullptr) *decided = plan;
        return planned && WritePrepared(source, plan, sink, why);
    } catch (const std::bad_alloc&) {
        why = "the image is too large to hold in memory.";
        return false;
    }
}

bool ReadWholeFile(const char* path, PrepareBytes& bytes, std::string& why)
{
    InputFile input(path);
    const int64_t length = input.IsOpen() ? input.Length() : -1;
    if (length < 0) {
        why = std::string("cannot read ") + path + ".";
        return false;
    }
    if (!FitsInMemory(length)) {
        why = std::string(path) + " is too large to hold in memory.";
        return false;
    }
    try {
        bytes.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        why = std::string(path) + " is too large to hold in memory.";
        return false;
    }
    if (input.Read(bytes.data(), length) != length || input.Failed()) {
        why = std::string("cannot read ") + path + " to its end.";
        return false;
    }
    return true;
}

bool PrepareFile(const char* inPath, const char* outPath, bool keepLayers, std::string& why, PreparePlan* plan,
                 bool flatten)
{
    InputFile input(inPath);
    if (!input.IsOpen() || input.Length() < 0) {
        why = CannotRead(inPath) + ".";
        return false;
    }
    FileSource document(input);
    PreparePlan planned = PlanPrepare(document, keepLayers);
    if (!planned.convertible) {
        why = planned.refusal;
        return false;
    }
    if (!DecideFlatten(document, planned, flatten, why)) return false;
    if (plan != nullptr) *plan = planned;
    OutputFile output;
    const std::string cannotWrite = std::string("cannot write ") + outPath + "; it is as it was.";
    if (!output.Open(outPath)) {
        why = cannotWrite;
        return false;
    }
    bool written = false;
    try {
        if (output.WritesOver(input)) {
            // Where the folder takes no new file and OUT is IN, the planes written
            // would land on data still to be read: the document is prepared in
            // memory first, then written over its source.
            PrepareBytes prepared;
            BytesSink memory(prepared);
            if (!WritePrepared(document, planned, memory, why)) return false;
            input.Close();
            written = output.Write(prepared.data(), static_cast<int64_t>(prepared.size()));
        } else {
            FileSink sink(output);
            if (!WritePrepared(document, planned, sink, why)) {
                if (why == "the prepared document cannot be written.") why = cannotWrite;
                return false;
            }
            written = true;
        }
    } catch (const std::bad_alloc&) {
        why = "the image is too large to hold in memory.";
        return false;
    }
    input.Close();
    if (!written || !output.Commit()) {
        why = cannotWrite;
        return false;
    }
    return true;
}

namespace {

// What prepare does to a document's colour mode, as steps of its line.
std::vector<std::string> ColourModeSteps(const PreparePlan& plan)
{
    std::vector<std::string> steps;
    const int16_t mode = plan.source.colourMode;
    if (plan.expandsBitmap) steps.emplace_back("Bitmap read as gray (1 as black)");
    if (plan.dropsDuotoneInks) steps.emplace_back("Duotone read as its gray plane");
    if (plan.skipsToning) steps.emplace_back("HDR toning block skipped");
    if (plan.convertsColour && mode == kColourModeCmyk)
        steps.emplace_back(plan.inkFormula ? "CMYK converted to sRGB with the plain ink formula"
                                           : "CMYK converted to sRGB through its colour profile");
    else if (plan.convertsColour && mode == kColourModeLab)
        steps.emplace_back("Lab converted to sRGB");
    else if (plan.convertsColour)
        steps.emplace_back(plan.profile.empty() ? "32-bit linear light encoded as 8-bit sRGB"
                                                : "32-bit samples converted to 8-bit sRGB through its colour profile");
    return steps;
}

// The lines that say what a colour mode's conversion left out.
void PrintColourModeLines(const char* path, const PreparePlan& plan)
{
    const std::string shown = Shown(path);
    if (plan.inkFormula)
        Print(stdout, "%s: no colour profile: converted with the plain ink formula; embed a profile in the editor for "
                      "its colours.\n", shown.c_str());
    if (plan.droppedSpots > 0)
        Print(stdout, "%s: %d spot channel(s) dropped: an RGB document has no inks to print them with.\n",
              shown.c_str(), plan.droppedSpots);
    if (plan.dropsDuotoneInks)
        Print(stdout, "%s: the Duotone inks are dropped: the document is read as its gray plane.\n", shown.c_str());
}

}  // namespace

int RunPrepare(const std::vector<const char*>& arguments)
{
    std::vector<const char*> paths;
    bool keepLayers = false;
    bool flatten = false;
    for (const char* argument : arguments) {
        if (std::strcmp(argument, "--flatten") == 0) {
            flatten = true;
        } else if (std::strcmp(argument, "--keep-layers") == 0) {
            keepLayers = true;
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "varnel: prepare takes IN.psd OUT.psd [--keep-layers] [--flatten]\n");
        return 2;
    }
    std::string why;
    PreparePlan plan;
    if (!PrepareFile(paths[0], paths[1], keepLayers, why, &plan, flatten)) {
        // The reason may name a layer or a key from the document: shown, never obeyed.
        Print(stderr, "varnel: %s is not prepared: %s\n", Shown(paths[0]).c_str(), Shown(why).c_str());
        return 1;
    }
    // The version info's word on the composite, before what was done.
    if (plan.mergedData == MergedData::kNotReal)
        Print(stdout, "%s: %s, %s.\n", Shown(paths[0]).c_str(), kNotRealComposite,
              plan.flattens ? "so the layers are flattened into it" : kOnlyPicture);

    std::string steps;
    const auto add = [&steps](const char* step) { steps += (steps.empty() ? "" : ", ") + std::string(step); };
    if (plan.source.version == kLargeDocumentVersion) add("large document (version 2) written as version 1");
    if (plan.decodesRunLength) add("run-length data decoded");
    if (plan.decodesZip) add("ZIP data decoded");
    if (plan.mapsIndexed)
        add(plan.transparentIndex >= 0 ? "Indexed colours looked up in the colour table, the transparent entry as "
                                         "transparency"
                                       : "Indexed colours looked up in the colour table");
    if (plan.reducesDepth) add("16-bit samples reduced to 8");
    for (const std::string& step : ColourModeSteps(plan)) add(step.c_str());
    if (plan.expandsGrayscale) add("Grayscale expanded to RGB");
    if (plan.flattens) add("layers flattened into the composite over white");
    if (plan.emptiesLayers) add("layer section emptied");
    if (!plan.emptiesLayers && plan.source.layersLength > 0) add("layers kept");
    if (steps.empty()) steps = "already raw 8-bit RGB; copied";
    if (flatten && !plan.flattens)
        Print(stdout, "%s: its layer information holds no layers, so the composite is kept as it is.\n",
              Shown(paths[0]).c_str());
    if (plan.blankComposite)
        Print(stdout, "%s: %s (%d visible layer(s) hold pixels), so the layers are flattened into it.\n",
              Shown(paths[0]).c_str(), kBlankComposite, plan.blankLayers);
    PrintColourModeLines(paths[0], plan);
    Print(stdout, "prepare %s -> %s (%d x %d, %s)\n", Shown(paths[0]).c_str(), Shown(paths[1]).c_str(),
          plan.source.width, plan.source.height, steps.c_str());
    return 0;
}

}  // namespace varnel

#include "convert/prepare.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "io/file.h"
#include "psd/document.h"
#include "convert/packbits.h"

namespace varnel {
namespace {

constexpr int kMostChannels = 56;
constexpr uint16_t kIccProfileResource = 1039;

// The header's fields and section lengths, read unsigned: a length past 2^31 is a
// length past the end of any file, never a negative one.
uint16_t Get16(const PrepareBytes& bytes, int64_t position)
{
    return static_cast<uint16_t>(GetBE16(bytes.data() + position));
}

uint32_t Get32(const PrepareBytes& bytes, int64_t position)
{
    return static_cast<uint32_t>(GetBE32(bytes.data() + position));
}

uint16_t Sample16(const uint8_t* bytes) { return static_cast<uint16_t>(GetBE16(bytes)); }

bool Holds(const PrepareBytes& bytes, int64_t position, int64_t length)
{
    const int64_t size = static_cast<int64_t>(bytes.size());
    return position >= 0 && length >= 0 && position <= size && length <= size - position;
}

// The section whose length field lies in the file at lengthAt: its bytes follow
// the field. False when they, and the nextBytes that follow them, run past the end.
bool FindSection(const PrepareBytes& document, int64_t lengthAt, int64_t nextBytes, int64_t& position,
                 int64_t& length)
{
    length = Get32(document, lengthAt);
    position = lengthAt + kSectionLengthBytes;
    return Holds(document, position, length + nextBytes);
}

std::string Number(int64_t value) { return std::to_string(value); }

// Why a colour mode is not converted, as a sentence.
std::string ModeRefusal(int16_t mode)
{
    switch (mode) {
    case kColourModeBitmap:
        return "Bitmap (1-bit) documents are not converted; save the document as Grayscale or RGB in the editor.";
    case kColourModeIndexed:
        return "Indexed-colour documents are not converted: their pixels are entries of a colour table; save the "
               "document as RGB (ImageMagick: -type TrueColor).";
    case kColourModeCmyk:
        return "CMYK documents are not converted: turning inks into RGB needs a colour profile; convert the document "
               "to RGB in the editor (ImageMagick: -colorspace sRGB).";
    case kColourModeMultichannel:
        return "Multichannel documents are not converted: their channels have no colours; convert the document to "
               "RGB in the editor.";
    case kColourModeDuotone:
        return "Duotone documents are not converted: their inks are described in data prepare does not interpret; "
               "convert the document to RGB in the editor.";
    case kColourModeLab:
        return "Lab documents are not converted: turning Lab into RGB needs a colour conversion; convert the "
               "document to RGB in the editor.";
    default: return "colour mode " + Number(mode) + " is not one that PSD documents use.";
    }
}

// Fails the plan with a sentence.
PreparePlan& Refuse(PreparePlan& plan, const std::string& sentence)
{
    plan.convertible = false;
    plan.refusal = sentence;
    return plan;
}

// The samples one channel row holds in the source, in bytes.
int64_t RowBytes(const SourceLayout& source) { return int64_t{source.width} * (source.depth / 8); }
int64_t PlaneSamples(const SourceLayout& source) { return int64_t{source.height} * source.width; }

int OutputChannels(const SourceLayout& source)
{
    return source.colourMode == kColourModeGrayscale ? source.channels + 2 : source.channels;
}

// The image resources, without an ICC profile when a Grayscale document becomes
// RGB: a gray profile does not describe RGB pixels. Resources that cannot be
// walked block by block are kept as they stand.
PrepareBytes ResourcesFor(const PrepareBytes& document, const SourceLayout& source, bool dropProfile)
{
    const auto begin = document.begin() + source.resourcesPosition;
    const PrepareBytes whole(begin, begin + source.resourcesLength);
    if (!dropProfile) return whole;
    PrepareBytes kept;
    int64_t position = source.resourcesPosition;
    const int64_t end = source.resourcesPosition + source.resourcesLength;
    while (position < end) {
        const int64_t start = position;
        if (end - position < 7) return whole;
        const uint16_t id = Get16(document, position + 4);
        const int64_t nameBytes = (int64_t{document[static_cast<size_t>(position) + 6]} + 2) & ~int64_t{1};
        position += 6 + nameBytes;
        if (end - position < 4) return whole;
        const int64_t dataBytes = (int64_t{Get32(document, position)} + 1) & ~int64_t{1};
        position += 4;
        if (dataBytes > end - position) return whole;
        position += dataBytes;
        if (id != kIccProfileResource)
            kept.insert(kept.end(), document.begin() + start, document.begin() + position);
    }
    return kept;
}

// After CheckSizes: the planes are in the file.
void DecodeRaw(const PrepareBytes& document, const SourceLayout& source, uint8_t* const* planes)
{
    const int64_t samples = PlaneSamples(source);
    const int64_t bytesPerSample = source.depth / 8;
    if (samples == 0) return;  // no planes to copy into
    const uint8_t* data = document.data() + source.imageDataPosition;
    for (int k = 0; k < source.channels; ++k) {
        const uint8_t* plane = data + k * samples * bytesPerSample;
        if (bytesPerSample == 1) {
            std::memcpy(planes[k], plane, static_cast<size_t>(samples));
        } else {
            for (int64_t i = 0; i < samples; ++i)
                planes[k][i] = ReduceSample16(Sample16(plane + 2 * i));
        }
    }
}

// The row table: one 16-bit byte count for every row of every channel, then the
// rows' streams one after another.
bool CheckRowTable(const PrepareBytes& document, const SourceLayout& source, std::string& why)
{
    const int64_t rows = int64_t{source.channels} * source.height;
    const int64_t size = static_cast<int64_t>(document.size());
    if (!Holds(document, source.imageDataPosition, 2 * rows)) {
        why = "the run-length row table (" + Number(rows) + " counts) runs past the end of the file.";
        return false;
    }
    const int64_t rowBytes = RowBytes(source);
    int64_t position = source.imageDataPosition + 2 * rows;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t count = Get16(document, source.imageDataPosition + 2 * r);
        if (count > size - position) {
            why = "row " + Number(r % source.height) + " of channel " + Number(r / source.height) +
                  ": its count of " + Number(count) + " bytes runs past the end of the file.";
            return false;
        }
        if (rowBytes > count * kPackBitsMostPerByte) {
            why = "row " + Number(r % source.height) + " of channel " + Number(r / source.height) + ": " +
                  Number(count) + " bytes cannot hold a row of " + Number(rowBytes) + " bytes.";
            return false;
        }
        position += count;
    }
    return true;
}

// After CheckRowTable: every count lies in the file.
bool DecodeRunLength(const PrepareBytes& document, const SourceLayout& source, uint8_t* const* planes,
                     std::string& why)
{
    const int64_t rows = int64_t{source.channels} * source.height;
    const int64_t rowBytes = RowBytes(source);
    const bool deep = source.depth == 16;
    // Only with rows to decode: CheckRowTable then bounds a row by its count.
    PrepareBytes deepRow(deep && rows > 0 ? static_cast<size_t>(rowBytes) : 0);
    int64_t position = source.imageDataPosition + 2 * rows;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t count = Get16(document, source.imageDataPosition + 2 * r);
        const int64_t k = r / source.height;
        const int64_t y = r % source.height;
        uint8_t* target = deep ? deepRow.data() : planes[k] + y * source.width;
        const PackBitsResult result = DecodePackBits(document.data() + position, count, target, rowBytes);
        if (result != PackBitsResult::kDecoded) {
            why = "row " + Number(y) + " of channel " + Number(k) + " is corrupt: " + DescribePackBits(result) + ".";
            return false;
        }
        if (deep) {
            uint8_t* out = planes[k] + y * source.width;
            for (int32_t x = 0; x < source.width; ++x)
                out[x] = ReduceSample16(Sample16(deepRow.data() + 2 * static_cast<size_t>(x)));
        }
        position += count;
    }
    return true;
}

// Checks that the decoded planes can exist before anything is allocated: raw data
// must be in the file, a row table must fit and every row's count be able to hold
// its row.
bool CheckSizes(const PrepareBytes& document, const SourceLayout& source, std::string& why)
{
    if (source.compression == kCompressionRunLength) return CheckRowTable(document, source, why);
    const int64_t samples = PlaneSamples(source);
    const int64_t room = static_cast<int64_t>(document.size()) - source.imageDataPosition;
    if (samples > room || samples * (source.depth / 8) * source.channels > room) {
        why = "the image data holds " + Number(room) + " bytes, fewer than the " + Number(source.channels) +
              " planes of " + Number(samples * (source.depth / 8)) + " bytes it declares.";
        return false;
    }
    return true;
}

// After CheckSizes: decodes source channel k into planes[k].
bool DecodeInto(const PrepareBytes& document, const SourceLayout& source, uint8_t* const* planes, std::string& why)
{
    if (source.compression == kCompressionRunLength) return DecodeRunLength(document, source, planes, why);
    DecodeRaw(document, source, planes);
    return true;
}

bool FitsInMemory(int64_t bytes) { return bytes >= 0 && static_cast<uint64_t>(bytes) < std::numeric_limits<size_t>::max() / 2; }

}  // namespace

PreparePlan PlanPrepare(const PrepareBytes& document, bool keepLayers)
{
    PreparePlan plan;
    SourceLayout& source = plan.source;
    if (!Holds(document, kSignatureOffset, sizeof kSignature) ||
        std::memcmp(document.data() + kSignatureOffset, kSignature, sizeof kSignature) != 0)
        return Refuse(plan, "it is not a PSD document (it does not begin with \"8BPS\").");
    if (!Holds(document, 0, kColourModeDataOffset)) return Refuse(plan, "the file ends inside the PSD header.");
    const uint16_t version = Get16(document, kVersionOffset);
    if (version == 2)
        return Refuse(plan, "it is a large-document (version 2) file; prepare reads version 1 documents only.");
    if (version != kDocumentVersion)
        return Refuse(plan, "its version is " + Number(version) + "; PSD documents are version 1.");
    source.channels = static_cast<int16_t>(Get16(document, kChannelsOffset));
    source.height = static_cast<int32_t>(Get32(document, kHeightOffset));
    source.width = static_cast<int32_t>(Get32(document, kWidthOffset));
    source.depth = static_cast<int16_t>(Get16(document, kDepthOffset));
    source.colourMode = static_cast<int16_t>(Get16(document, kColourModeOffset));
    std::memcpy(source.signature, document.data() + kSignatureOffset, sizeof kSignature);
    source.version = static_cast<int16_t>(version);
    std::memcpy(source.reserved, document.data() + kReservedOffset, sizeof source.reserved);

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
                     source.layersPosition, source.layersLength))
        return Refuse(plan, "the layer and mask section (" + Number(source.layersLength) +
                                " bytes) runs past the end of the file.");
    source.colourModeDataLength = static_cast<int32_t>(source.colourModeDataBytes);
    source.imageResourcesLength = static_cast<int32_t>(source.resourcesLength);
    source.layerAndMaskLength = static_cast<int32_t>(source.layersLength);
    const int64_t compressionAt = source.layersPosition + source.layersLength;
    source.compression = Get16(document, compressionAt);
    source.imageDataPosition = compressionAt + kCompressionBytes;

    if (source.colourMode != kColourModeRgb && source.colourMode != kColourModeGrayscale)
        return Refuse(plan, ModeRefusal(source.colourMode));
    if (source.colourModeDataBytes != 0)
        return Refuse(plan, "it has " + Number(source.colourModeDataBytes) +
                                " bytes of colour mode data, which RGB and Grayscale documents do not carry.");
    if (source.depth == 32)
        return Refuse(plan, "32-bit (floating-point) documents are not converted: reducing them to 8 bits needs a "
                            "tone mapping; save the document at 8 or 16 bits in the editor.");
    if (source.depth != 8 && source.depth != 16)
        return Refuse(plan, Number(source.depth) + "-bit documents are not converted (only 8 and 16 bits per "
                                                   "channel).");
    if (source.compression == kCompressionZip || source.compression == kCompressionZipPredicted)
        return Refuse(plan, "ZIP-compressed image data is not decoded (only raw and run-length data); save the "
                            "document with RLE or no compression.");
    if (source.compression != kCompressionRaw && source.compression != kCompressionRunLength)
        return Refuse(plan, "its image data has compression " + Number(source.compression) +
                                ", which is not a PSD compression.");
    if (source.height < 0 || source.width < 0)
        return Refuse(plan, "its height or width is negative (" + Number(source.width) + " x " +
                                Number(source.height) + ").");
    const int needed = source.colourMode == kColourModeRgb ? 3 : 1;
    if (source.channels < needed)
        return Refuse(plan, std::string(source.colourMode == kColourModeRgb ? "an RGB" : "a Grayscale") + " document needs " +
                                Number(needed) + " channel(s); this one has " + Number(source.channels) + ".");
    if (OutputChannels(source) > kMostChannels)
        return Refuse(plan, "the prepared document would have " + Number(OutputChannels(source)) +
                                " channels; PSD documents have at most " + Number(kMostChannels) + ".");

    plan.decodesRunLength = source.compression == kCompressionRunLength;
    plan.reducesDepth = source.depth == 16;
    plan.expandsGrayscale = source.colourMode == kColourModeGrayscale;
    plan.emptiesLayers = !keepLayers && source.layersLength > 0;
    if (keepLayers && source.layersLength > 0 && (plan.reducesDepth || plan.expandsGrayscale))
        return Refuse(plan, std::string("--keep-layers keeps layer records that describe ") +
                                (plan.reducesDepth ? "16-bit" : "Grayscale") + " pixels, which no longer match " +
                                (plan.reducesDepth ? "once the depth is 8" : "an RGB document") +
                                "; run prepare without --keep-layers.");
    plan.convertible = true;
    return plan;
}

bool DecodeComposite(const PrepareBytes& document, const SourceLayout& source, PrepareBytes& planes,
                     std::string& why)
{
    if (!CheckSizes(document, source, why)) return false;
    const int64_t samples = PlaneSamples(source);
    const int64_t total = samples * source.channels;
    if (!FitsInMemory(total)) {
        why = "the image is too large to hold in memory.";
        return false;
    }
    try {
        planes.assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        why = "the image is too large to hold in memory.";
        return false;
    }
    std::vector<uint8_t*> targets;
    for (int k = 0; k < source.channels; ++k) targets.push_back(planes.data() + k * samples);
    return DecodeInto(document, source, targets.data(), why);
}

bool PrepareDocument(const PrepareBytes& document, bool keepLayers, PrepareBytes& prepared, std::string& why)
{
    const PreparePlan plan = PlanPrepare(document, keepLayers);
    if (!plan.convertible) {
        why = plan.refusal;
        return false;
    }
    const SourceLayout& source = plan.source;
    if (!CheckSizes(document, source, why)) return false;
    try {
        const PrepareBytes resources = ResourcesFor(document, source, plan.expandsGrayscale);
        const int64_t layers = plan.emptiesLayers ? 0 : source.layersLength;
        const int channels = OutputChannels(source);
        const int64_t samples = PlaneSamples(source);
        const int64_t prefix = kImageResourcesOffset + static_cast<int64_t>(resources.size()) + kSectionLengthBytes +
                               layers + kCompressionBytes;
        if (!FitsInMemory(samples) || samples > (std::numeric_limits<int64_t>::max() - prefix) / channels ||
            !FitsInMemory(prefix + samples * channels)) {
            why = "the image is too large to hold in memory.";
            return false;
        }
        // The header and sections, then the planes, written into one allocation.
        uint8_t head[kImageResourcesOffset];
        std::memcpy(head, document.data(), static_cast<size_t>(kChannelsOffset));
        PutBE16(head + kChannelsOffset, static_cast<int16_t>(channels));
        PutBE32(head + kHeightOffset, static_cast<uint32_t>(source.height));
        PutBE32(head + kWidthOffset, static_cast<uint32_t>(source.width));
        PutBE16(head + kDepthOffset, 8);
        PutBE16(head + kColourModeOffset, kColourModeRgb);
        PutBE32(head + kColourModeDataLengthOffset, 0);  // no colour mode data
        PutBE32(head + kImageResourcesLengthOffset, static_cast<uint32_t>(resources.size()));
        uint8_t layerHead[kSectionLengthBytes];
        PutBE32(layerHead, static_cast<uint32_t>(layers));
        PrepareBytes().swap(prepared);
        prepared.assign(static_cast<size_t>(prefix + samples * channels), 0);
        uint8_t* cursor = prepared.data();
        const auto append = [&cursor](const uint8_t* from, size_t length) {
            if (length > 0) std::memcpy(cursor, from, length);
            cursor += length;
        };
        append(head, sizeof head);
        append(resources.data(), resources.size());
        append(layerHead, sizeof layerHead);
        append(document.data() + source.layersPosition, static_cast<size_t>(layers));
        uint8_t raw[kCompressionBytes];
        PutBE16(raw, kCompressionRaw);
        append(raw, sizeof raw);

        // Source channel k goes to plane k; Grayscale's one plane to the first
        // three and its extra channels after them.
        uint8_t* const data = prepared.data() + prefix;
        std::vector<uint8_t*> targets;
        for (int k = 0; k < source.channels; ++k)
            targets.push_back(data + (plan.expandsGrayscale && k > 0 ? k + 2 : k) * samples);
        if (!DecodeInto(document, source, targets.data(), why)) return false;
        if (plan.expandsGrayscale) {
            std::memcpy(data + samples, data, static_cast<size_t>(samples));
            std::memcpy(data + 2 * samples, data, static_cast<size_t>(samples));
        }
    } catch (const std::bad_alloc&) {
        why = "the image is too large to hold in memory.";
        return false;
    }
    return true;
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

bool PrepareFile(const char* inPath, const char* outPath, bool keepLayers, std::string& why, PreparePlan* plan)
{
    PrepareBytes source;
    PrepareBytes prepared;
    if (!ReadWholeFile(inPath, source, why)) return false;
    if (plan != nullptr) *plan = PlanPrepare(source, keepLayers);
    if (!PrepareDocument(source, keepLayers, prepared, why)) return false;
    source = PrepareBytes();
    OutputFile output;
    if (!output.Open(outPath) || !output.Write(prepared.data(), static_cast<int64_t>(prepared.size())) ||
        !output.Commit()) {
        why = std::string("cannot write ") + outPath + "; it is as it was.";
        return false;
    }
    return true;
}

int RunPrepare(const std::vector<const char*>& arguments)
{
    std::vector<const char*> paths;
    bool keepLayers = false;
    for (const char* argument : arguments) {
        if (std::strcmp(argument, "--keep-layers") == 0) {
            keepLayers = true;
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr, "varnel: prepare takes IN.psd OUT.psd [--keep-layers]\n");
        return 2;
    }
    std::string why;
    PreparePlan plan;
    if (!PrepareFile(paths[0], paths[1], keepLayers, why, &plan)) {
        std::fprintf(stderr, "varnel: %s is not prepared: %s\n", paths[0], why.c_str());
        return 1;
    }
    std::string steps;
    const auto add = [&steps](const char* step) { steps += (steps.empty() ? "" : ", ") + std::string(step); };
    if (plan.decodesRunLength) add("run-length data decoded");
    if (plan.reducesDepth) add("16-bit samples reduced to 8");
    if (plan.expandsGrayscale) add("Grayscale expanded to RGB");
    if (plan.emptiesLayers) add("layer section emptied");
    if (!plan.emptiesLayers && plan.source.layersLength > 0) add("layers kept");
    if (steps.empty()) steps = "already raw 8-bit RGB; copied";
    std::printf("prepare %s -> %s (%d x %d, %s)\n", paths[0], paths[1], plan.source.width, plan.source.height,
                steps.c_str());
    return 0;
}

}  // namespace varnel

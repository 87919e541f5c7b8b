// Documents as every PSD command reads them. Only version 1 documents with no
// colour mode data and raw composite image data are read; everything between the
// header and the image data is carried along unread.
//
// No command holds a document. Each opens its documents, reads the header and
// the section lengths up to the image data (ReadLayout), checks them against the
// file's real length, and then streams the planes in blocks with positioned reads,
// writing through OutputFile. Between commands the module keeps only its working
// blocks (WorkBlock), so that a long-lived host does not fault fresh memory in for
// every call; they are released when the module is unloaded. A caller that holds
// a document's bytes in memory reads its layout from them with the same parse.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_buffer.h"
#include "io/file.h"

namespace varnel {

// The signature every document begins with, and the one version read.
constexpr char kSignature[4] = {'8', 'B', 'P', 'S'};
constexpr int16_t kDocumentVersion = 1;

// Lengths of a section length field and of the compression word.
constexpr int64_t kSectionLengthBytes = 4;
constexpr int64_t kCompressionBytes = 2;

// Positions of the header fields, from the start of the file. The colour mode data
// follows its length; the library reads it only empty, so the image resources
// length always follows at 30.
constexpr int64_t kSignatureOffset = 0;
constexpr int64_t kVersionOffset = 4;
constexpr int64_t kReservedOffset = 6;
constexpr int64_t kChannelsOffset = 12;
constexpr int64_t kHeightOffset = 14;
constexpr int64_t kWidthOffset = 18;
constexpr int64_t kDepthOffset = 22;
constexpr int64_t kColourModeOffset = 24;
constexpr int64_t kColourModeDataLengthOffset = 26;
constexpr int64_t kColourModeDataOffset = kColourModeDataLengthOffset + kSectionLengthBytes;
constexpr int64_t kImageResourcesLengthOffset = kColourModeDataOffset;
// The image resources themselves, and the end of the fixed part of the header.
constexpr int64_t kImageResourcesOffset = kImageResourcesLengthOffset + kSectionLengthBytes;

struct PsdHeader {
    char signature[4] = {};
    int16_t version = 0;
    uint8_t reserved[6] = {};
    int16_t channels = 0;
    int32_t height = 0;
    int32_t width = 0;
    int16_t depth = 0;
    int16_t colourMode = 0;
    int32_t colourModeDataLength = 0;
    int32_t imageResourcesLength = 0;
    int32_t layerAndMaskLength = 0;
    int32_t compression = 0;
};

// The colour modes of the header. The library reads RGB; the others are named
// for the tools that tell them apart.
constexpr int16_t kColourModeBitmap = 0;
constexpr int16_t kColourModeGrayscale = 1;
constexpr int16_t kColourModeIndexed = 2;
constexpr int16_t kColourModeRgb = 3;
constexpr int16_t kColourModeCmyk = 4;
constexpr int16_t kColourModeMultichannel = 7;
constexpr int16_t kColourModeDuotone = 8;
constexpr int16_t kColourModeLab = 9;

// The compression word before the image data. The library reads raw data only.
constexpr int16_t kCompressionRaw = 0;
constexpr int16_t kCompressionRunLength = 1;
constexpr int16_t kCompressionZip = 2;
constexpr int16_t kCompressionZipPredicted = 3;

// Where the parse of a document stopped, and why. The checks run in this order
// after the first: a read the system fails can stop any of them, and shows
// nothing of the header. Each stop shows the fields read before its own.
enum class ParseStop {
    ReadFailed,                 // the system could not read the header
    ShorterThanSignature,       // fewer than 4 bytes
    NotPsd,                     // the signature is not "8BPS"
    EndsInHeader,               // the file ends before the version or inside the fixed fields
    BadVersion,                 // the version is not 1
    ColourModeData,             // the colour mode data length is not 0
    EndsBeforeResourcesLength,  // the file ends before the image resources length
    ResourcesPastEnd,           // the image resources run past the end of the file
    EndsBeforeLayerLength,      // the file ends before the layer and mask length
    LayersPastEnd,              // the layer and mask section runs past the end of the file
    EndsBeforeCompression,      // the file ends before the compression word
    Compressed,                 // the compression word is not 0
    Accepted,
};

struct ParseRecord {
    ParseStop stop = ParseStop::Accepted;
    // Where the field or section that stopped the parse begins; for an accepted
    // document, the image data offset.
    int64_t position = 0;
    float status = 0.0f;
};

// A document opened for streaming: its header, where its parts lie in the file
// and the file's real length. The prefix is every byte before the image data.
struct DocumentLayout {
    PsdHeader header;
    ParseRecord parse;
    int64_t fileLength = 0;
    int64_t imageData = 0;
    // Samples in one plane: height × width, or 0 when either is zero or negative.
    int64_t planeBytes = 0;

    int64_t Plane(int plane) const { return imageData + plane * planeBytes; }
    // Where what follows the three colour planes begins (further planes such as
    // transparency, and anything else to the end of the file), and its length.
    int64_t Following() const { return Plane(3); }
    int64_t FollowingBytes() const { return fileLength - Following(); }
};

// Reads and checks the header and section lengths of the document that input
// reads, against the file's real length, in the order of ParseStop. Nothing past
// the compression word is read. Returns kStatusOk or the first failing check's
// code: a file that cannot be read, a signature other than "8BPS" or a header or
// section that runs past the end of the file gives kStatusCannotRead.
float ReadLayout(InputFile& input, DocumentLayout& layout);
// The same parse over length bytes in memory, as a file of that length.
float ReadLayout(const uint8_t* bytes, int64_t length, DocumentLayout& layout);

// The checks every command that reads 8-bit RGB planes makes after the parse: a
// depth other than 8 or fewer than three channels gives kStatusUnsupported, three
// planes that do not fit in the file give kStatusCannotRead. Each command's own
// acceptance (CheckThumbnailSource and the like) starts with it.
float CheckRgbPlanes(const DocumentLayout& layout);

// Whether planes planes of planeBytes bytes each fit in the layout's file from the
// image data offset on.
bool HasPlanes(const DocumentLayout& layout, int64_t planeBytes, int planes);

// The working blocks of the commands: kWorkBlocks blocks of kBlockBytes each
// (io/file.h), allocated on first use and kept between commands.
constexpr int kWorkBlocks = 6;
uint8_t* WorkBlock(int index);

// Makes buffer length bytes long; throws std::bad_alloc when that many bytes cannot
// be held (on the 32-bit build a length past 4 GiB would otherwise wrap).
void SizeBuffer(ByteBuffer& buffer, int64_t length);

// Reads count samples from sample first on of planes 0 to 2 into blocks[0..2];
// false when a read comes up short.
bool ReadPlanes(InputFile& input, const DocumentLayout& layout, int64_t first, int64_t count,
                uint8_t* const blocks[3]);
// Writes count samples of blocks[0..2] at sample first of the three planes of the
// output laid out as layout.
bool WritePlanes(OutputFile& output, const DocumentLayout& layout, int64_t first, int64_t count,
                 const uint8_t* const blocks[3]);

// Appends length bytes of input from position on to output. Where output is
// written in place over that same file and the bytes would land where they lie,
// they are kept as they stand and nothing is copied.
bool CopyRange(OutputFile& output, InputFile& input, int64_t position, int64_t length);

// Writes header into the output's prefix over what a copy of the file's prefix put
// there: the signature, version, channels, height, width, depth, colour mode and
// the section lengths (the layer and mask length at layerLengthAt, as the output
// is laid out) and the compression word. The output then describes what the
// command validated, whatever the file held when the prefix was copied; only the
// reserved bytes and the sections' contents come from the copy.
bool WriteHeader(OutputFile& output, const PsdHeader& header, int64_t layerLengthAt);
// Where the layer and mask length lies in a document of this header.
int64_t LayerLengthPosition(const PsdHeader& header);

// Named points in a command where a unit test can run code of its own (change
// the file under the command): after the layout of a document was read. No hook
// is set in the module.
enum class CommandStep { LayoutRead };
using StepHook = void (*)(CommandStep step);
void SetStepHookForTests(StepHook hook);

// Whether input still holds the bytes the command read from it, checked after the
// last read and before the output replaces anything: another program writing into
// the document meanwhile (a new header, rewritten planes) gives kStatusCannotRead,
// and the output is then never committed. Written in place over input itself, the
// command's own writes move the file's times, so nothing is checked there.
float CheckReadUnchanged(const InputFile& input, const OutputFile& output);

// The status of a copy or read from input that failed: kStatusCannotRead when
// input failed or no longer holds its length's bytes, kStatusCannotWrite otherwise.
float StatusOfFailedTransfer(InputFile& input, int64_t expectedLength);

// Big-endian fields in a block of memory.
int16_t GetBE16(const uint8_t* bytes);
int32_t GetBE32(const uint8_t* bytes);
void PutBE16(uint8_t* bytes, int16_t value);
void PutBE32(uint8_t* bytes, uint32_t value);

// ---------------------------------------------------------------------------
// Image resources, for the commands and tools that carry them without one kind.

// The image resource that holds a document's ICC profile.
constexpr uint16_t kIccProfileResource = 1039;

// How a walk of the image resources ended.
enum class ResourceWalk { Walked, NotBlocks, ReadFailed };

// Walks the image resources at [position, position + length) block by block: a
// signature (4 bytes), an id (2), a name of one length byte and its text padded to
// an even length, then data of a 4-byte length padded to even. read(at, data,
// count) reads exactly count bytes or fails; visit(id, start, end, data,
// dataLength) sees each whole block. NotBlocks when the section cannot be walked
// that way (the blocks before were visited), ReadFailed when a read fails.
template <typename Read, typename Visit>
ResourceWalk WalkImageResources(int64_t position, int64_t length, Read read, Visit visit)
{
    const int64_t end = position + length;
    while (position < end) {
        const int64_t start = position;
        uint8_t head[7];
        if (end - position < static_cast<int64_t>(sizeof head)) return ResourceWalk::NotBlocks;
        if (!read(position, head, static_cast<int64_t>(sizeof head))) return ResourceWalk::ReadFailed;
        position += 6 + ((int64_t{head[6]} + 2) & ~int64_t{1});
        uint8_t field[4];
        if (end - position < static_cast<int64_t>(sizeof field)) return ResourceWalk::NotBlocks;
        if (!read(position, field, static_cast<int64_t>(sizeof field))) return ResourceWalk::ReadFailed;
        position += static_cast<int64_t>(sizeof field);
        const int64_t dataLength = static_cast<uint32_t>(GetBE32(field));
        const int64_t dataBytes = (dataLength + 1) & ~int64_t{1};
        if (dataBytes > end - position) return ResourceWalk::NotBlocks;
        visit(static_cast<uint16_t>(GetBE16(head + 4)), start, position + dataBytes, position, dataLength);
        position += dataBytes;
    }
    return ResourceWalk::Walked;
}

// A run of a source's bytes that an output carries.
struct Span {
    int64_t position;
    int64_t length;
};

// The non-empty spans of [from, to) without the image resource blocks of id
// dropped, the resources lying at [position, position + length) within it. A
// section that cannot be walked block by block is carried whole. False when a
// read fails.
template <typename Read>
bool SpansWithoutResource(int64_t position, int64_t length, uint16_t dropped, int64_t from, int64_t to, Read read,
                          std::vector<Span>& spans)
{
    std::vector<Span> blocks;
    const ResourceWalk walk = WalkImageResources(position, length, read,
                                                 [&](uint16_t id, int64_t start, int64_t end, int64_t, int64_t) {
                                                     if (id == dropped) blocks.push_back({start, end - start});
                                                 });
    if (walk == ResourceWalk::ReadFailed) return false;
    if (walk == ResourceWalk::NotBlocks) blocks.clear();
    spans.clear();
    for (const Span& block : blocks) {
        if (block.position > from) spans.push_back({from, block.position - from});
        from = block.position + block.length;
    }
    if (to > from) spans.push_back({from, to - from});
    return true;
}

// Releases the working blocks (when the module is unloaded).
void ReleaseWorkBlocks();

}  // namespace varnel

// Loads, validates and stores the process-wide document. Every position derived
// from the file is checked against the buffer before it is read: section lengths
// are signed 32-bit numbers, so a huge length arrives negative, and positions are
// summed in 64 bits so that no sum wraps.
#include "psd/document.h"

#include <cstring>
#include <new>

#include "status.h"
#include "io/file.h"

namespace varnel {
namespace {

// The buffer is never destroyed by the runtime; the module's unload hook releases
// its storage (ReleaseDocument). A host that unloads the module from its own exit
// handlers runs that hook after the static destructors of the module have run,
// and a destroyed vector would then be freed a second time.
union NeverDestroyed {
    NeverDestroyed() : buffer() {}
    ~NeverDestroyed() {}
    ByteBuffer buffer;
};
NeverDestroyed bufferHolder;
ByteBuffer& documentBuffer = bufferHolder.buffer;
PsdHeader psdHeader;
int64_t imageDataOffset = 0;

constexpr char kSignature[4] = {'8', 'B', 'P', 'S'};

}  // namespace

bool LoadDocument(const char* path)
{
    InputFile input(path);
    if (!input.IsOpen()) return false;
    documentBuffer.clear();
    const int64_t length = input.Length();
    if (length < 0) return false;
    if (static_cast<uint64_t>(length) > documentBuffer.max_size()) throw std::bad_alloc();
    documentBuffer.resize(static_cast<size_t>(length));
    const int64_t got = input.Read(documentBuffer.data(), length);
    if (input.Failed() || got != length) {
        documentBuffer.clear();
        return false;
    }
    return true;
}

float ParsePsdHeader()
{
    imageDataOffset = 0;
    if (!DocumentHas(0, 4)) return kStatusCannotRead;
    std::memcpy(psdHeader.signature, documentBuffer.data(), 4);
    if (std::memcmp(psdHeader.signature, kSignature, 4) != 0) return kStatusCannotRead;

    if (!DocumentHas(4, 2)) return kStatusCannotRead;
    psdHeader.version = ReadBE16(4);
    if (psdHeader.version != 1) return kStatusBadVersion;

    if (!DocumentHas(12, 18)) return kStatusCannotRead;
    psdHeader.channels = ReadBE16(12);
    psdHeader.height = ReadBE32(14);
    psdHeader.width = ReadBE32(18);
    psdHeader.depth = ReadBE16(22);
    psdHeader.colourMode = ReadBE16(24);
    psdHeader.colourModeDataLength = ReadBE32(26);
    if (psdHeader.colourModeDataLength != 0) return kStatusUnsupported;

    if (!DocumentHas(30, 4)) return kStatusCannotRead;
    psdHeader.imageResourcesLength = ReadBE32(30);
    int64_t position = 34;
    if (!DocumentHas(position, psdHeader.imageResourcesLength)) return kStatusCannotRead;
    position += psdHeader.imageResourcesLength;

    if (!DocumentHas(position, 4)) return kStatusCannotRead;
    psdHeader.layerAndMaskLength = ReadBE32(position);
    position += 4;
    if (!DocumentHas(position, psdHeader.layerAndMaskLength)) return kStatusCannotRead;
    position += psdHeader.layerAndMaskLength;

    if (!DocumentHas(position, 2)) return kStatusCannotRead;
    imageDataOffset = position;
    psdHeader.compression = ReadBE16(position);
    if (psdHeader.compression != 0) return kStatusCompressed;
    imageDataOffset = position + 2;
    return kStatusOk;
}

bool StoreDocument(const char* path)
{
    OutputFile output;
    return output.Open(path) && output.Write(documentBuffer.data(), DocumentLength()) && output.Commit();
}

void ClearDocument() { documentBuffer.clear(); }

void ReleaseDocument() { ByteBuffer().swap(documentBuffer); }

const PsdHeader& DocumentHeader() { return psdHeader; }
int64_t ImageDataOffset() { return imageDataOffset; }
uint8_t* DocumentData() { return documentBuffer.data(); }
int64_t DocumentLength() { return static_cast<int64_t>(documentBuffer.size()); }

ByteBuffer CopyDocument()
{
    // Copy-constructing would fill the copy element by element through the
    // allocator; reserving and resizing allocates once and leaves it unset.
    ByteBuffer copy;
    copy.reserve(documentBuffer.size());
    copy.resize(documentBuffer.size());
    if (!copy.empty()) std::memcpy(copy.data(), documentBuffer.data(), copy.size());
    return copy;
}

bool DocumentHas(int64_t position, int64_t length)
{
    const int64_t size = DocumentLength();
    return position >= 0 && length >= 0 && position <= size && length <= size - position;
}

bool DocumentHasPlanes(int64_t position, int64_t planeBytes, int planes)
{
    if (!DocumentHas(position, 0) || planeBytes < 0 || planes < 0) return false;
    if (planes == 0 || planeBytes == 0) return true;
    return planeBytes <= (DocumentLength() - position) / planes;
}

int64_t PlaneBytes()
{
    if (psdHeader.height <= 0 || psdHeader.width <= 0) return 0;
    return int64_t{psdHeader.height} * int64_t{psdHeader.width};
}

float CheckRgbPlanes()
{
    if (psdHeader.depth != 8 || psdHeader.channels < 3) return kStatusUnsupported;
    if (!DocumentHasPlanes(imageDataOffset, PlaneBytes(), 3)) return kStatusCannotRead;
    return kStatusOk;
}

float LoadRgbDocument(const char* path)
{
    if (!LoadDocument(path)) return kStatusCannotRead;
    if (const float status = ParsePsdHeader(); status != kStatusOk) return status;
    return CheckRgbPlanes();
}

int16_t ReadBE16(int64_t position)
{
    if (!DocumentHas(position, 2)) return 0;
    const uint8_t* p = documentBuffer.data() + position;
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

int32_t ReadBE32(int64_t position)
{
    if (!DocumentHas(position, 4)) return 0;
    const uint8_t* p = documentBuffer.data() + position;
    const uint32_t value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    return static_cast<int32_t>(value);
}

void WriteBE16(int64_t position, int16_t value)
{
    if (!DocumentHas(position, 2)) return;
    const auto bits = static_cast<uint16_t>(value);
    uint8_t* p = documentBuffer.data() + position;
    p[0] = static_cast<uint8_t>(bits >> 8);
    p[1] = static_cast<uint8_t>(bits);
}

void WriteBE32(int64_t position, uint16_t value)
{
    if (!DocumentHas(position, 4)) return;
    uint8_t* p = documentBuffer.data() + position;
    p[0] = 0;
    p[1] = 0;
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

}  // namespace varnel

// The document buffer that every PSD command works in: one whole file held in
// memory, its header as the commands read it, and the big-endian accessors.
// Only version 1 documents with no colour mode data and raw composite image data
// are read; everything between the header and the image data is carried along
// unread.
#pragma once

#include <cstdint>

#include "io/byte_buffer.h"

namespace varnel {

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

constexpr int16_t kColourModeGrayscale = 1;
constexpr int16_t kColourModeRgb = 3;

// Reads the whole file at path into the document buffer in one sized read. False
// when it cannot be opened, is not a regular file, or cannot be read to its end;
// the buffer then holds nothing usable. Throws std::bad_alloc when the file does
// not fit in memory.
bool LoadDocument(const char* path);

// Validates the header of the loaded document and finds its image data. Returns
// kStatusOk, or the first failing check's code: a signature other than "8BPS" or
// a header or section that runs past the end of the file gives kStatusCannotRead.
float ParsePsdHeader();

// Replaces the file at path with the whole document buffer, through OutputFile.
// False when the file could not be written whole; it is then as it was.
bool StoreDocument(const char* path);

// Empties the document buffer and keeps its storage for the next load.
void ClearDocument();
// Releases the buffer's storage (when the module is unloaded).
void ReleaseDocument();

const PsdHeader& DocumentHeader();
int64_t ImageDataOffset();
uint8_t* DocumentData();
int64_t DocumentLength();
// A private copy of the whole document buffer: one allocation of exactly its
// length, filled by one block copy. Throws std::bad_alloc when it does not fit.
ByteBuffer CopyDocument();

// True when [position, position + length) lies inside the document buffer.
bool DocumentHas(int64_t position, int64_t length);
// True when planes planes of planeBytes bytes each fit from position on.
bool DocumentHasPlanes(int64_t position, int64_t planeBytes, int planes);

// Samples in one plane of the parsed document: height × width, or 0 when either
// is zero or negative.
int64_t PlaneBytes();

// The checks every command that reads 8-bit RGB planes makes after parsing: a
// depth other than 8 or fewer than three channels gives kStatusUnsupported, three
// planes that do not fit in the file give kStatusCannotRead.
float CheckRgbPlanes();

// LoadDocument, ParsePsdHeader and CheckRgbPlanes, returning the first failure.
float LoadRgbDocument(const char* path);

// Accessors. A position outside the buffer reads 0 and is not written; the range
// checks above come first, these are a second fence.
int16_t ReadBE16(int64_t position);
int32_t ReadBE32(int64_t position);
void WriteBE16(int64_t position, int16_t value);
// Writes a 16-bit value as a 32-bit field: two zero bytes, then the value.
void WriteBE32(int64_t position, uint16_t value);

}  // namespace varnel

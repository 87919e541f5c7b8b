// A document read whole into memory, for the viewer: info describes its header and
// the preview draws its planes. The library reads documents only as a stream; its
// layout of these bytes is the same parse every command makes of a file.
#pragma once

#include <cstdint>

#include "io/byte_buffer.h"
#include "psd/document.h"

namespace varnel {

struct DocumentBuffer {
    ByteBuffer bytes;
    // The library's parse of bytes (ReadLayout), and the status it gave.
    DocumentLayout layout;
    float status = 0.0f;

    int64_t Length() const { return static_cast<int64_t>(bytes.size()); }
    // The first byte of the image data; only after an accepted parse.
    const uint8_t* ImageData() const { return bytes.data() + layout.imageData; }
};

// Reads the whole file at path in one sized read and parses it. False when it
// cannot be opened, is not a regular file, or cannot be read to its end; document
// then holds nothing usable. Throws std::bad_alloc when the file does not fit in
// memory.
bool LoadDocument(const char* path, DocumentBuffer& document);

}  // namespace varnel

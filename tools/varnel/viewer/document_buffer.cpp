#include "viewer/document_buffer.h"

#include "io/file.h"

namespace varnel {

// True means only that the bytes were read in full; whether the parse accepted them is left in
// document.status.
bool LoadDocument(const char* path, DocumentBuffer& document)
{
    // Drops an earlier load's contents before any early return.
    document = DocumentBuffer();
    InputFile input(path);
    if (!input.IsOpen()) return false;
    const int64_t length = input.Length();
    if (length < 0) return false;
    SizeBuffer(document.bytes, length);
    if (input.Read(document.bytes.data(), length) != length || input.Failed()) {
        document.bytes.clear();
        return false;
    }
    document.status = ReadLayout(document.bytes.data(), length, document.layout);
    return true;
}

}  // namespace varnel

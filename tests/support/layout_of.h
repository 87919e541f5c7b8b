// The library's own reading of a document, for the tests that link the core: its
// layout, and the check every command that reads three 8-bit colour planes makes.
#pragma once

#include <string>

#include "io/file.h"
#include "psd/document.h"
#include "status.h"

namespace varnel::test {

// ReadLayout of the file at path, then CheckRgbPlanes: the first failure, or
// kStatusOk with layout describing a document every such command reads.
inline float RgbLayoutOf(const std::string& path, DocumentLayout& layout)
{
    InputFile input(path.c_str());
    if (const float status = ReadLayout(input, layout); status != kStatusOk) return status;
    return CheckRgbPlanes(layout);
}

inline float RgbLayoutOf(const std::string& path)
{
    DocumentLayout layout;
    return RgbLayoutOf(path, layout);
}

}  // namespace varnel::test

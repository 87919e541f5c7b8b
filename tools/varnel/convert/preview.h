// `varnel preview FILE.psd OUT.png`: the composite as the library reads it
// (viewer/picture.h) or, for the run-length and 16-bit documents the library
// refuses, as prepare decodes it.
#pragma once

#include <string>

#include "viewer/picture.h"

namespace varnel {

// Writes the composite image of the document as a PNG file; returns the tool's
// exit status.
int RunPreview(const char* documentPath, const char* pngPath);

// Reads the composite of an RGB or Grayscale document from the file with prepare's
// decoder: raw or run-length data, 8 or 16 bits (reduced to 8 as prepare does).
bool ReadFileComposite(const char* path, Picture& picture, std::string& why);

// Loads and parses the file with the library, then ReadComposite; run-length and
// 16-bit documents, which the library refuses, through ReadFileComposite.
bool LoadComposite(const char* path, Picture& picture, std::string& why);

}  // namespace varnel

// `varnel preview FILE.psd OUT.png`.
#pragma once

#include <string>

#include "viewer/picture.h"

namespace varnel {

// Writes the composite image of the document as a PNG file; returns the tool's
// exit status.
int RunPreview(const char* documentPath, const char* pngPath);

// Loads and parses the file with the library, then ReadComposite; run-length and
// 16-bit documents, which the library refuses, through ReadFileComposite.
bool LoadComposite(const char* path, Picture& picture, std::string& why);

}  // namespace varnel

// `varnel preview FILE.psd OUT.png`: the composite as the library reads it
// (viewer/picture.h) or, for the run-length and 16-bit documents the library
// refuses, as prepare decodes it. Either way the file is read in blocks into a
// picture of at most kLargestPreviewBytes, whatever the document's size.
#pragma once

#include <string>

#include "viewer/picture.h"

namespace varnel {

// Writes the composite image of the document as a PNG file; returns the tool's
// exit status.
int RunPreview(const char* documentPath, const char* pngPath);

// Reads the composite of an RGB or Grayscale document from the file with prepare's
// decoder: raw or run-length data, 8 or 16 bits (reduced to 8 as prepare does),
// a block of rows at a time. A picture that would hold more than largestPicture
// bytes is reduced by the smallest whole factor that fits (each pixel the
// rounded average of its square); 0 keeps every size.
bool ReadFileComposite(const char* path, Picture& picture, std::string& why, int64_t largestPicture = 0);

// Parses the file with the library, then ReadComposite; run-length, ZIP, 16-bit
// and Indexed documents, which the library refuses, through ReadFileComposite.
bool LoadComposite(const char* path, Picture& picture, std::string& why);

}  // namespace varnel

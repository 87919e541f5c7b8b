// PNG files for previews and the contact sheet. The native build writes them with
// libpng; the Windows build has no PNG support and says so.
#pragma once

#include <string>

#include "viewer/picture.h"

namespace varnel {

bool PngAvailable();

// Writes picture (1 to 4 channels, 8 bits) as a PNG file through the library's
// safe output writer. False with the reason in error.
bool WritePng(const char* path, const Picture& picture, std::string& error);

// Reads an 8-bit PNG file as it is stored (gray, gray and alpha, RGB or RGBA).
bool ReadPng(const char* path, Picture& picture, std::string& error);

}  // namespace varnel

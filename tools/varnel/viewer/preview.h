// `varnel preview FILE.psd OUT.png` and `varnel list FOLDER`.
#pragma once

#include "host/loaded_module.h"

namespace varnel {

// Writes the composite image of the document as a PNG file; returns the tool's
// exit status.
int RunPreview(const char* documentPath, const char* pngPath);

// Lists a folder through the module: OpenFolder, GetFile until it stops
// returning 0, CloseFolder, printing each entry and each status in words. True
// when the listing ran to its end (-3) and closed.
bool ListFolder(const LoadedModule& module, const char* folderPath);

}  // namespace varnel

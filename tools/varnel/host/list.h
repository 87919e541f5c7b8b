// `varnel list FOLDER`: a folder listed through the module, as a host lists one.
#pragma once

#include "host/loaded_module.h"

namespace varnel {

// Lists a folder through the module: OpenFolder, GetFile until it stops
// returning 0, CloseFolder, printing each entry and each status in words. True
// when the listing ran to its end (-3) and closed.
bool ListFolder(const LoadedModule& module, const char* folderPath);

}  // namespace varnel

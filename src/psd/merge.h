// Merging: the painted pixels of an overlay document laid over a base document.
#pragma once

#include <cstdint>

namespace varnel {

float MergeDocuments(const char* overlayPath, const char* basePath, float keyColour);

}  // namespace varnel

// Thumbnails: a square sample of the composite image, written over the document.
#pragma once

#include <cstdint>

namespace varnel {

float MakeThumbnail(const char* documentPath, int32_t size);

}  // namespace varnel

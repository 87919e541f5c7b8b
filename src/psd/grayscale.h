// Grayscale conversion: an RGB document written as a one-channel Grayscale document.
#pragma once

#include <cstdint>

namespace varnel {

float ConvertToGrayscale(const char* sourcePath, const char* outputPath, int32_t level);

}  // namespace varnel

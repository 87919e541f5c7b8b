// Grayscale conversion: the first three planes of an 8-bit RGB document become one
// gray plane, written with the document's header, resources and layers to a second
// path. The source file is only read; further planes (transparency) are dropped.
#pragma once

#include <cstdint>

#include "psd/document.h"

namespace varnel {

// The gray value of a pixel whose red, green and blue samples add up to sum
// (0 to 765): 0.333 times the sum, rounded half up, in exact integer arithmetic,
// so a sum of 500 gives 167.
int32_t GrayOfSum(int32_t sum);

// The black level: a gray value at or below level becomes 0, one above it is
// stretched toward white, and 255 stays 255. Levels are taken as 0 to 255 (others
// are clamped to that range); the mapping never decreases as gray grows.
int32_t ApplyBlackLevel(int32_t gray, int32_t level);

// Replaces each red sample with its pixel's gray value after the black level: the
// pixel pass of the conversion, equal to ApplyBlackLevel(GrayOfSum(sum), level).
void ShadePixels(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels, int32_t level);

// What ConvertToGrayscale accepts: an RGB colour mode (any other gives
// kStatusUnsupported, before the planes are looked at), then three 8-bit colour
// planes (CheckRgbPlanes).
float CheckGrayscaleSource(const DocumentLayout& layout);

// Reads the RGB document at sourcePath and writes it to outputPath as a one-channel
// Grayscale document; the two paths may name the same file.
float ConvertToGrayscale(const char* sourcePath, const char* outputPath, int32_t level);

}  // namespace varnel

// Thumbnails: a square of size × size pixels sampled from the composite image,
// written over the document as a three-plane RGB document of the same kind.
#pragma once

#include <cstdint>
#include <vector>

#include "psd/document.h"

namespace varnel {

// The sides a thumbnail can have: at least one pixel, and at most what the height
// and width fields receive as a 16-bit value.
constexpr int32_t kSmallestThumbnailSize = 1;
constexpr int32_t kLargestThumbnailSize = 65535;

// Whether size is a side a thumbnail can have. MakeThumbnail refuses any other
// size with kStatusBadThumbnailSize before it opens the document.
bool IsThumbnailSize(int32_t size);

// What MakeThumbnail accepts: a size it can make, and a document of three 8-bit
// colour planes (CheckRgbPlanes) whose colour mode needs no more than three
// (CMYK is refused with kStatusUnsupported: a three-plane CMYK document is one no
// reader opens).
float CheckThumbnailSource(const DocumentLayout& layout, int32_t size);

// Replaces the document at documentPath with its size × size thumbnail.
float MakeThumbnail(const char* documentPath, int32_t size);

// Which source pixel (row × width + column) each of the size × size thumbnail
// pixels takes, in output order, or -1 where the thumbnail is black. The same walk
// that MakeThumbnail samples with; size must be IsThumbnailSize.
std::vector<int64_t> ThumbnailSourcePixels(int32_t width, int32_t height, int32_t size);

}  // namespace varnel

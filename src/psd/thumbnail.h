// Thumbnails: a square of size × size pixels sampled from the composite image,
// written over the document as a three-plane RGB document of the same kind.
#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

// The largest side a thumbnail can have: the height and width fields receive it
// as a 16-bit value.
constexpr int32_t kLargestThumbnailSize = 65535;

// Replaces the document at documentPath with its size × size thumbnail.
float MakeThumbnail(const char* documentPath, int32_t size);

// Which source pixel (row × width + column) each of the size × size thumbnail
// pixels takes, in output order, or -1 where the thumbnail is black. The same walk
// that MakeThumbnail samples with; size must lie between 1 and kLargestThumbnailSize.
std::vector<int64_t> ThumbnailSourcePixels(int32_t width, int32_t height, int32_t size);

}  // namespace varnel

// Pictures as the host tool handles them: 8-bit samples, interleaved, rows from
// top to bottom. The composite image of a PSD document is read from the file in
// blocks, at the planes the library's own parse found, into a picture of bounded
// size (documents only prepare's decoder reads are previewed from
// convert/preview.h, into a picture built the same way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file.h"
#include "psd/document.h"

namespace varnel {

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha.
    int channels = 0;
    std::vector<uint8_t> samples;
    // 1 for a picture of the document's own size; n when each pixel is the
    // average of n × n of the document's.
    int32_t reduction = 1;

    void Resize(int32_t newWidth, int32_t newHeight, int newChannels);
    uint8_t* At(int32_t x, int32_t y)
    {
        return samples.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                                    static_cast<size_t>(channels);
    }
    const uint8_t* At(int32_t x, int32_t y) const { return const_cast<Picture*>(this)->At(x, y); }
};

// The colour mode's number and name, "3 (RGB)"; "(unknown)" for a mode no
// document has.
const char* ColourModeName(int colourMode);

// The largest picture a preview holds: bigger documents are previewed reduced.
constexpr int64_t kLargestPreviewBytes = int64_t{6} << 20;

// The picture of a document of width × height with channels planes, reduced by
// the smallest whole factor that makes it fit in largest bytes (1 when largest is
// 0 or it fits as it is): its width, height and that factor.
struct PictureSize {
    int32_t width;
    int32_t height;
    int32_t reduction;
};
PictureSize ReducedSize(int32_t width, int32_t height, int channels, int64_t largest);

// Builds a picture out of a document's planes as they are read, reduced as
// ReducedSize says: each pixel the rounded average of its square (narrower at the
// right and bottom edges). The samples of each plane arrive in order from the
// top left, in pieces of any length.
class PictureBuilder {
public:
    // Sizes picture for a document of width × height (both positive) with channels
    // planes, to hold at most largest bytes (0: any). False with the reason when
    // it cannot be held.
    bool Start(Picture& picture, int32_t width, int32_t height, int channels, int64_t largest, std::string& why);
    // Adds count samples of plane (0 to channels - 1) from column x of row on,
    // all within that row.
    void Add(int plane, int64_t row, int64_t x, const uint8_t* samples, int64_t count);

private:
    Picture* picture_ = nullptr;
    int64_t width_ = 0;
    int64_t height_ = 0;
    int32_t factor_ = 1;
    std::vector<uint64_t> sums_;  // one row of squares of the plane being added
};

// Whether the library's reading shows the composite of a document its parse
// accepted: 8-bit RGB (a fourth channel is its transparency) or 8-bit Grayscale
// (a second channel is its transparency), with pixels, whose planes fit in the
// file. planes receives the picture's channels; false with the reason in words.
// Nothing is read: the layout tells it all.
bool PreviewPlanes(const DocumentLayout& layout, int& planes, std::string& why);

// Reads the composite image of a document PreviewPlanes accepts from input, a
// block at a time, into a picture of at most largest bytes (0: any). False with
// the reason in words for a document PreviewPlanes refuses, or a failed read.
bool ReadComposite(InputFile& input, const DocumentLayout& layout, Picture& picture, std::string& why,
                   int64_t largest = 0);

// Writes picture as an uncompressed PSD document (Grayscale for 1 or 2 channels,
// RGB for 3 or 4) through the library's safe output writer; at a depth of 16 each
// sample v is stored as the big-endian 16-bit value v × 257.
bool WritePsdDocument(const char* path, const Picture& picture, int depth = 8);

}  // namespace varnel

// Pictures as the host tool handles them: 8-bit samples, interleaved, rows from
// top to bottom. The composite image of a PSD document is read out of the whole
// document in memory, at the planes the library's own parse found (documents only
// prepare's decoder reads are previewed from convert/preview.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/document_buffer.h"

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

// Reads the composite image of a document loaded whole and accepted by the
// library's parse: 8-bit RGB (a fourth channel is its transparency)
// or 8-bit Grayscale (a second channel is its transparency). False, with the
// reason in words, for any other document, one without pixels, or one whose
// planes do not fit in the file.
bool ReadComposite(const DocumentBuffer& document, Picture& picture, std::string& why);

// Writes picture as an uncompressed PSD document (Grayscale for 1 or 2 channels,
// RGB for 3 or 4) through the library's safe output writer; at a depth of 16 each
// sample v is stored as the big-endian 16-bit value v × 257.
bool WritePsdDocument(const char* path, const Picture& picture, int depth = 8);

}  // namespace varnel

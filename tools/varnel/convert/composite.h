// The composite image of an editor's document, read in blocks of rows: raw,
// run-length or ZIP data (with or without prediction) at 1, 8, 16 or 32 bits,
// decoded to 8-bit samples (1 bit as gray, 1 = black; 32-bit floats clipped to
// 0..1, as transparency is) or given as stored, one channel after another. Nothing holds the picture: a block
// of decoded rows, the compressed bytes behind it and one row's worth of 16-bit
// samples are all the memory used, whatever the document's size. Below it, what
// every reader of a document in convert/ shares: the document's bytes, its
// header and sections as prepare reads them, and its big-endian fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file.h"
#include "psd/document.h"

namespace varnel {

// A large document's version; its sides are at most kLargeDocumentMostSide, a
// version 1 document's at most kDocumentMostSide.
constexpr int16_t kLargeDocumentVersion = 2;
constexpr int32_t kLargeDocumentMostSide = 300000;
constexpr int32_t kDocumentMostSide = 30000;

// A document's header and where its sections lie, as prepare reads it (version
// 1, or a large document, version 2, whose layer section length is 8 bytes).
// The header fields are the library's, read as ReadLayout reads them but for the
// compression word, which is read unsigned. The section lengths here are read
// unsigned as well, so that a length past 2^31 runs past the end of any file
// rather than reading negative.
struct SourceLayout : PsdHeader {
    int64_t colourModeDataBytes = 0;
    int64_t resourcesPosition = 0;  // the section's bytes, after its length
    int64_t resourcesLength = 0;
    int64_t layersPosition = 0;
    int64_t layersLength = 0;
    int64_t imageDataPosition = 0;  // after the compression word
};

// A document's bytes as prepare reads them: a file, or bytes in memory.
class DocumentSource {
public:
    virtual ~DocumentSource() = default;
    virtual int64_t Length() const = 0;
    // Reads exactly length bytes from position on; false when they are not all
    // in the document or the read fails.
    virtual bool ReadAt(int64_t position, uint8_t* data, int64_t length) = 0;
};

class BytesSource : public DocumentSource {
public:
    explicit BytesSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
    bool ReadAt(int64_t position, uint8_t* data, int64_t length) override;

private:
    const std::vector<uint8_t>& bytes_;
};

class FileSource : public DocumentSource {
public:
    explicit FileSource(InputFile& input) : input_(input), length_(input.Length()) {}
    int64_t Length() const override { return length_; }
    bool ReadAt(int64_t position, uint8_t* data, int64_t length) override;

private:
    InputFile& input_;
    int64_t length_;
};

// The big-endian field of 2 or 4 bytes at position, unsigned; 0 when it cannot be
// read (callers check the lengths against the document's first).
uint16_t Get16(DocumentSource& source, int64_t position);
uint32_t Get32(DocumentSource& source, int64_t position);

// 16-bit to 8-bit, rounded to nearest: v × 255 / 65535 = v / 257, which never
// falls half-way, so (v × 255 + 32767) / 65535 is exact. v × 257 gives back v.
constexpr uint8_t ReduceSample16(uint16_t value)
{
    return static_cast<uint8_t>((uint32_t{value} * 255u + 32767u) / 65535u);
}

// A colour mode's name in a sentence ("RGB", "Duotone"); "" for a mode that PSD
// documents do not use.
const char* ModeName(int16_t mode);

// Where a composite lies and how it is stored, from the document's header.
struct CompositeShape {
    int64_t imageData = 0;  // after the compression word
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int depth = 8;  // 1, 8, 16 or 32
    int compression = 0;  // raw, run-length, ZIP or ZIP with prediction
    // The width of each run-length row count: 2, or 4 in a large document.
    int countBytes = 2;
    // Samples as the document stores them (depth / 8 bytes each, big-endian), for
    // the colour conversion, in place of 8-bit ones. 1-bit samples are always
    // given as 8-bit gray.
    bool stored = false;
};

// The decoded rows a block holds at most, in bytes (at least one row).
constexpr int64_t kRowBlockBytes = int64_t{1} << 20;
// The compressed bytes read for one block at most: one row's stream always
// fits (a 2-byte count is at most 65535; a 4-byte one is refused above this,
// where a row of 300,000 16-bit samples needs about 600,000).
constexpr int64_t kPackedBlockBytes = int64_t{4} << 20;

class CompositeReader {
public:
    CompositeReader();
    ~CompositeReader();
    CompositeReader(const CompositeReader&) = delete;
    CompositeReader& operator=(const CompositeReader&) = delete;

    // Checks that the composite can be decoded as far as its layout goes, before
    // anything is decoded: raw planes must lie in the file; a row table must fit,
    // and every row's count lie in the file, be able to hold its row and be no
    // more than one block of compressed bytes (kPackedBlockBytes). False
    // with the reason in a sentence.
    bool Open(DocumentSource& source, const CompositeShape& shape, std::string& why);

    // The rows of one channel a block holds: kRowBlockBytes of samples given.
    int64_t RowsPerBlock() const;
    // The bytes one row's samples take in out: width, or width × depth / 8 as stored.
    int64_t OutRowBytes() const { return outRowBytes_; }

    // Decodes count rows of channel from row first on into out (count ×
    // OutRowBytes() bytes), deeper samples reduced to 8 unless kept as stored. Fastest channel by channel, each from
    // its top. False with the reason when a row is corrupt or a read fails.
    bool ReadRows(int channel, int64_t first, int64_t count, uint8_t* out, std::string& why);

private:
    bool ReadRunLength(int64_t row, int64_t count, uint8_t* out, std::string& why);
    bool ReadRaw(int64_t row, int64_t count, uint8_t* out, std::string& why);
    bool ReadZip(int64_t row, int64_t count, uint8_t* out, std::string& why);
    // Inflates the next stored row of the ZIP stream into row (rowBytes_ bytes)
    // and undoes the prediction.
    bool InflateRow(uint8_t* row, std::string& why);
    // Moves the run-length cursor to row (counted over all channels).
    bool SeekRow(int64_t row, std::string& why);
    // Whether stored rows are given as they are, or go through Deliver.
    bool Direct() const;
    // Stored rows (rowBytes_ each) as the samples given.
    void Deliver(const uint8_t* stored, int64_t rows, uint8_t* out) const;

    DocumentSource* source_ = nullptr;
    CompositeShape shape_;
    int64_t rowBytes_ = 0;       // one stored row
    int64_t outRowBytes_ = 0;    // one row given
    int64_t tableRows_ = 0;      // channels × height
    // The run-length cursor: the next row's index and where its stream begins.
    int64_t cursorRow_ = 0;
    int64_t cursorData_ = 0;
    std::vector<uint8_t> counts_;   // the counts of a block's rows
    std::vector<uint8_t> packed_;   // a block's compressed bytes
    std::vector<uint8_t> deepRow_;  // one stored row of 1-, 16- or 32-bit samples
    std::vector<uint8_t> deinterleaved_;  // a predicted 32-bit row put back in order
    // The ZIP stream (one over every row of every channel): zlib's state, the
    // next row it gives, and where its next input lies in the file.
    struct Zip;
    Zip* zip_ = nullptr;
};

}  // namespace varnel

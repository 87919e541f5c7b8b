#include "convert/composite.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "convert/packbits.h"
#include "psd/document.h"

namespace varnel {

const char* ModeName(int16_t mode)
{
    switch (mode) {
    case kColourModeBitmap: return "Bitmap";
    case kColourModeGrayscale: return "Grayscale";
    case kColourModeIndexed: return "Indexed";
    case kColourModeRgb: return "RGB";
    case kColourModeCmyk: return "CMYK";
    case kColourModeDuotone: return "Duotone";
    case kColourModeLab: return "Lab";
    default: return "";
    }
}

namespace {

// The most bytes deflate data gives for each of its bytes.
constexpr int64_t kMostInflated = 1032;
// The row counts read at once while the table is checked or the cursor moves.
constexpr int64_t kCountsAtOnce = int64_t{1} << 18;

std::string Number(int64_t value) { return std::to_string(value); }

// The run-length count of width bytes (2 or 4) at bytes.
int64_t Count(const uint8_t* bytes, int width)
{
    if (width == 2) return static_cast<uint16_t>(GetBE16(bytes));
    return static_cast<uint32_t>(GetBE32(bytes));
}

void Reduce(const uint8_t* samples16, int64_t count, uint8_t* out)
{
    for (int64_t i = 0; i < count; ++i) out[i] = ReduceSample16(static_cast<uint16_t>(GetBE16(samples16 + 2 * i)));
}

// 32-bit floats clipped to 0..1 (NaN as 0) and rounded to 8 bits, as coverage.
void ReduceFloat(const uint8_t* samples32, int64_t count, uint8_t* out)
{
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t bits = static_cast<uint32_t>(GetBE32(samples32 + 4 * i));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        out[i] = !(value > 0.0f) ? 0 : value >= 1.0f ? 255 : static_cast<uint8_t>(value * 255.0f + 0.5f);
    }
}

// 1-bit samples, the first in the high bit, 1 as black: 0 or 255.
void ExpandBits(const uint8_t* bits, int64_t count, uint8_t* out)
{
    for (int64_t i = 0; i < count; ++i) out[i] = (bits[i >> 3] >> (7 - (i & 7)) & 1) != 0 ? 0 : 255;
}

// The bytes of a plane of rows of rowBytes, at most 2^62: a 32-bit row of 2^31
// samples over 2^31 rows would overflow, and lies in no file anyway.
int64_t PlaneBytes(int32_t rows, int64_t rowBytes)
{
    constexpr int64_t kMost = int64_t{1} << 62;
    if (rows <= 0 || rowBytes <= 0) return 0;
    return rowBytes > kMost / rows ? kMost : rows * rowBytes;
}

std::string RowName(int64_t row, int32_t height)
{
    return "row " + Number(row % height) + " of channel " + Number(row / height);
}

}  // namespace

uint16_t Get16(DocumentSource& source, int64_t position)
{
    uint8_t bytes[2] = {};
    source.ReadAt(position, bytes, 2);
    return static_cast<uint16_t>(GetBE16(bytes));
}

uint32_t Get32(DocumentSource& source, int64_t position)
{
    uint8_t bytes[4] = {};
    source.ReadAt(position, bytes, 4);
    return static_cast<uint32_t>(GetBE32(bytes));
}

bool BytesSource::ReadAt(int64_t position, uint8_t* data, int64_t length)
{
    const int64_t size = static_cast<int64_t>(bytes_.size());
    if (position < 0 || length < 0 || position > size || length > size - position) return false;
    if (length > 0) std::memcpy(data, bytes_.data() + position, static_cast<size_t>(length));
    return true;
}

bool FileSource::ReadAt(int64_t position, uint8_t* data, int64_t length)
{
    if (position < 0 || length < 0 || position > length_ || length > length_ - position) return false;
    return input_.ReadAt(position, data, length) == length && !input_.Failed();
}

struct CompositeReader::Zip {
    z_stream stream{};
    bool started = false;
    int64_t nextRow = 0;
    int64_t input = 0;  // the file position of the next input byte
    std::vector<uint8_t> buffer;
};

CompositeReader::CompositeReader() = default;

CompositeReader::~CompositeReader()
{
    if (zip_ != nullptr && zip_->started) inflateEnd(&zip_->stream);
    delete zip_;
}

bool CompositeReader::Open(DocumentSource& source, const CompositeShape& shape, std::string& why)
{
    source_ = &source;
    shape_ = shape;
    rowBytes_ = shape.depth == 1 ? (int64_t{shape.width} + 7) / 8 : int64_t{shape.width} * (shape.depth / 8);
    outRowBytes_ = shape.stored && shape.depth > 8 ? rowBytes_ : shape.width;
    tableRows_ = int64_t{shape.channels} * shape.height;
    cursorRow_ = 0;
    const int64_t size = source.Length();
    const int64_t room = size - shape.imageData;
    if (shape.compression == kCompressionZip || shape.compression == kCompressionZipPredicted) {
        // Checked as it is inflated: a corrupt or short stream is found at its row.
        // Deflate gives at most 1032 bytes for each byte it reads, so a picture
        // larger than that is refused before anything is written.
        const int64_t declared = PlaneBytes(shape.height, rowBytes_);
        if (room < 0 || declared > room * kMostInflated / std::max(shape.channels, 1) + 1) {
            why = "the ZIP-compressed image data (" + Number(std::max<int64_t>(room, 0)) +
                  " bytes) cannot hold the " + Number(shape.channels) + " planes of " + Number(declared) +
                  " bytes it declares.";
            return false;
        }
        if (zip_ == nullptr) zip_ = new Zip();
        return true;
    }
    if (shape.compression != kCompressionRunLength) {
        const int64_t plane = PlaneBytes(shape.height, rowBytes_);
        if (plane > room || plane * shape.channels > room) {
            why = "the image data holds " + Number(room) + " bytes, fewer than the " + Number(shape.channels) +
                  " planes of " + Number(plane) + " bytes it declares.";
            return false;
        }
        return true;
    }
    const int width = shape.countBytes;
    if (tableRows_ > room / width) {
        why = "the run-length row table (" + Number(tableRows_) + " counts) runs past the end of the file.";
        return false;
    }
    cursorData_ = shape.imageData + width * tableRows_;
    // Every count checked in one pass over the table, a piece at a time.
    int64_t position = cursorData_;
    std::vector<uint8_t> piece(static_cast<size_t>(width * std::min(tableRows_, kCountsAtOnce)));
    for (int64_t first = 0; first < tableRows_; first += kCountsAtOnce) {
        const int64_t rows = std::min(kCountsAtOnce, tableRows_ - first);
        if (!source.ReadAt(shape.imageData + width * first, piece.data(), width * rows)) {
            why = "the run-length row table cannot be read.";
            return false;
        }
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t count = Count(piece.data() + width * r, width);
            if (count > kPackedBlockBytes) {
                why = RowName(first + r, shape.height) + ": its count of " + Number(count) +
                      " bytes is more than the " + Number(kPackedBlockBytes >> 20) + " MiB read for one row.";
                return false;
            }
            if (count > size - position) {
                why = RowName(first + r, shape.height) + ": its count of " + Number(count) +
                      " bytes runs past the end of the file.";
                return false;
            }
            if (rowBytes_ > count * kPackBitsMostPerByte) {
                why = RowName(first + r, shape.height) + ": " + Number(count) + " bytes cannot hold a row of " +
                      Number(rowBytes_) + " bytes.";
                return false;
            }
            position += count;
        }
    }
    return true;
}

int64_t CompositeReader::RowsPerBlock() const
{
    if (shape_.width <= 0) return std::max<int64_t>(shape_.height, 1);
    return std::max<int64_t>(1, std::min<int64_t>(kRowBlockBytes / outRowBytes_, shape_.height));
}

bool CompositeReader::Direct() const { return shape_.depth == 8 || (shape_.stored && shape_.depth > 8); }

void CompositeReader::Deliver(const uint8_t* stored, int64_t rows, uint8_t* out) const
{
    if (Direct()) {
        std::memcpy(out, stored, static_cast<size_t>(rows * rowBytes_));
        return;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* row = stored + r * rowBytes_;
        uint8_t* target = out + r * shape_.width;
        if (shape_.depth == 1) ExpandBits(row, shape_.width, target);
        else if (shape_.depth == 16) Reduce(row, shape_.width, target);
        else ReduceFloat(row, shape_.width, target);
    }
}

bool CompositeReader::ReadRows(int channel, int64_t first, int64_t count, uint8_t* out, std::string& why)
{
    if (count <= 0 || shape_.width <= 0) return true;
    const int64_t row = int64_t{channel} * shape_.height + first;
    if (shape_.compression == kCompressionRunLength) return ReadRunLength(row, count, out, why);
    if (zip_ != nullptr) return ReadZip(row, count, out, why);
    return ReadRaw(row, count, out, why);
}

bool CompositeReader::InflateRow(uint8_t* row, std::string& why)
{
    Zip& zip = *zip_;
    z_stream& stream = zip.stream;
    const int64_t size = source_->Length();
    stream.next_out = row;
    stream.avail_out = static_cast<uInt>(rowBytes_);
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            const int64_t piece = std::min<int64_t>(kRowBlockBytes, size - zip.input);
            if (piece <= 0 || !source_->ReadAt(zip.input, zip.buffer.data(), piece)) {
                why = "the ZIP-compressed image data ends inside " + RowName(zip.nextRow, shape_.height) + ".";
                return false;
            }
            zip.input += piece;
            stream.next_in = zip.buffer.data();
            stream.avail_in = static_cast<uInt>(piece);
        }
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END && stream.avail_out > 0) {
            why = "the ZIP-compressed image data ends inside " + RowName(zip.nextRow, shape_.height) + ".";
            return false;
        }
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream.avail_in == 0)) {
            why = "the ZIP-compressed image data is corrupt at " + RowName(zip.nextRow, shape_.height) + " (" +
                  (stream.msg != nullptr ? stream.msg : "zlib error " + Number(result)) + ").";
            return false;
        }
    }
    // Prediction: each sample was stored as its difference from the one before it
    // in the row (16-bit samples as 16-bit differences). 32-bit rows hold the
    // samples' first bytes, then their second, third and fourth, each byte stored
    // as its difference from the byte before it over the whole row.
    if (shape_.compression == kCompressionZipPredicted) {
        if (shape_.depth == 32) {
            for (int64_t x = 1; x < rowBytes_; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
            deinterleaved_.resize(static_cast<size_t>(rowBytes_));
            const int64_t width = shape_.width;
            for (int64_t x = 0; x < width; ++x)
                for (int b = 0; b < 4; ++b) deinterleaved_[static_cast<size_t>(4 * x + b)] = row[b * width + x];
            std::memcpy(row, deinterleaved_.data(), static_cast<size_t>(rowBytes_));
        } else if (shape_.depth != 16) {
            for (int64_t x = 1; x < rowBytes_; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
        } else {
            for (int64_t x = 2; x + 1 < rowBytes_; x += 2) {
                const auto value =
                    static_cast<uint16_t>(((row[x] << 8) | row[x + 1]) + ((row[x - 2] << 8) | row[x - 1]));
                row[x] = static_cast<uint8_t>(value >> 8);
                row[x + 1] = static_cast<uint8_t>(value);
            }
        }
    }
    ++zip.nextRow;
    return true;
}

bool CompositeReader::ReadZip(int64_t row, int64_t count, uint8_t* out, std::string& why)
{
    Zip& zip = *zip_;
    if (!zip.started || row < zip.nextRow) {
        // From the start of the stream: a reader asked for rows behind it.
        if (zip.started) inflateEnd(&zip.stream);
        zip.stream = z_stream{};
        zip.started = inflateInit(&zip.stream) == Z_OK;
        if (!zip.started) {
            why = "the ZIP decoder cannot start (out of memory).";
            return false;
        }
        zip.nextRow = 0;
        zip.input = shape_.imageData;
        zip.buffer.resize(static_cast<size_t>(kRowBlockBytes));
    }
    deepRow_.resize(static_cast<size_t>(rowBytes_));
    while (zip.nextRow < row) {
        if (!InflateRow(deepRow_.data(), why)) return false;
    }
    for (int64_t r = 0; r < count; ++r) {
        uint8_t* target = out + r * outRowBytes_;
        if (!InflateRow(Direct() ? target : deepRow_.data(), why)) return false;
        if (!Direct()) Deliver(deepRow_.data(), 1, target);
    }
    return true;
}

bool CompositeReader::ReadRaw(int64_t row, int64_t count, uint8_t* out, std::string& why)
{
    const int64_t position = shape_.imageData + row * rowBytes_;
    if (Direct()) {
        if (source_->ReadAt(position, out, count * rowBytes_)) return true;
        why = "the image data cannot be read.";
        return false;
    }
    // 1-, 16- and 32-bit samples through a block of rows at a time.
    const int64_t rowsAtOnce = std::max<int64_t>(1, kRowBlockBytes / rowBytes_);
    for (int64_t done = 0; done < count; done += rowsAtOnce) {
        const int64_t rows = std::min(rowsAtOnce, count - done);
        deepRow_.resize(static_cast<size_t>(rows * rowBytes_));
        if (!source_->ReadAt(position + done * rowBytes_, deepRow_.data(), rows * rowBytes_)) {
            why = "the image data cannot be read.";
            return false;
        }
        Deliver(deepRow_.data(), rows, out + done * outRowBytes_);
    }
    return true;
}

bool CompositeReader::SeekRow(int64_t row, std::string& why)
{
    if (row < cursorRow_) {
        cursorRow_ = 0;
        cursorData_ = shape_.imageData + shape_.countBytes * tableRows_;
    }
    std::vector<uint8_t> piece;
    const int width = shape_.countBytes;
    while (cursorRow_ < row) {
        const int64_t rows = std::min(kCountsAtOnce, row - cursorRow_);
        piece.resize(static_cast<size_t>(width * rows));
        if (!source_->ReadAt(shape_.imageData + width * cursorRow_, piece.data(), width * rows)) {
            why = "the run-length row table cannot be read.";
            return false;
        }
        for (int64_t r = 0; r < rows; ++r) cursorData_ += Count(piece.data() + width * r, width);
        cursorRow_ += rows;
    }
    return true;
}

// After Open: every count lies in the file and can hold its row.
bool CompositeReader::ReadRunLength(int64_t row, int64_t count, uint8_t* out, std::string& why)
{
    if (!SeekRow(row, why)) return false;
    const bool deep = !Direct();
    if (deep) deepRow_.resize(static_cast<size_t>(rowBytes_));
    const int width = shape_.countBytes;
    counts_.resize(static_cast<size_t>(width * std::min(count, kCountsAtOnce)));
    int64_t done = 0;
    while (done < count) {
        // The counts of the rows still to do, as many as fit in one read of counts_.
        const int64_t listed = std::min(count - done, kCountsAtOnce);
        if (!source_->ReadAt(shape_.imageData + width * cursorRow_, counts_.data(), width * listed)) {
            why = "the run-length row table cannot be read.";
            return false;
        }
        // The rows whose streams fit in one block of compressed bytes (one at least).
        int64_t rows = 0;
        int64_t packedBytes = 0;
        while (rows < listed &&
               (rows == 0 || packedBytes + Count(counts_.data() + width * rows, width) <= kPackedBlockBytes))
            packedBytes += Count(counts_.data() + width * rows++, width);
        packed_.resize(static_cast<size_t>(std::max<int64_t>(packedBytes, 1)));
        if (!source_->ReadAt(cursorData_, packed_.data(), packedBytes)) {
            why = "the run-length data cannot be read.";
            return false;
        }
        const uint8_t* stream = packed_.data();
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t streamBytes = Count(counts_.data() + width * r, width);
            uint8_t* target = out + (done + r) * outRowBytes_;
            const PackBitsResult result =
                DecodePackBits(stream, streamBytes, deep ? deepRow_.data() : target, rowBytes_);
            if (result != PackBitsResult::kDecoded) {
                why = RowName(cursorRow_ + r, shape_.height) + " is corrupt: " + DescribePackBits(result) + ".";
                return false;
            }
            if (deep) Deliver(deepRow_.data(), 1, target);
            stream += streamBytes;
        }
        cursorRow_ += rows;
        cursorData_ += packedBytes;
        done += rows;
    }
    return true;
}

}  // namespace varnel

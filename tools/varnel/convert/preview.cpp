#include "convert/preview.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "status.h"
#include "convert/composite.h"
#include "convert/prepare.h"
#include "viewer/file_cause.h"
#include "viewer/inspect.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "io/file.h"
#include "psd/document.h"
#include "viewer/document_buffer.h"

namespace varnel {

namespace {

// The smallest whole factor by which a picture of width × height × planes fits in
// largest bytes (1 when largest is 0 or it fits as it is).
int32_t ReductionFor(int64_t width, int64_t height, int planes, int64_t largest)
{
    int32_t factor = 1;
    const auto bytes = [&](int64_t f) { return ((width + f - 1) / f) * ((height + f - 1) / f) * planes; };
    while (largest > 0 && bytes(factor) > largest) ++factor;
    return factor;
}

}  // namespace

bool ReadFileComposite(const char* path, Picture& picture, std::string& why, int64_t largestPicture)
{
    InputFile input(path);
    if (!input.IsOpen() || input.Length() < 0) {
        why = CannotRead(path) + ".";
        return false;
    }
    FileSource document(input);
    const PreparePlan plan = PlanPrepare(document, false);
    if (!plan.convertible) {
        why = plan.refusal;
        return false;
    }
    const SourceLayout& source = plan.source;
    // An Indexed document's one channel gives red, green and blue (and its
    // transparency) through the colour table.
    const int planes = plan.mapsIndexed                     ? (plan.transparentIndex >= 0 ? 4 : 3)
                       : source.colourMode == kColourModeRgb ? (source.channels >= 4 ? 4 : 3)
                                                             : (source.channels >= 2 ? 2 : 1);
    if (source.height <= 0 || source.width <= 0) {
        why = "the document has no pixels (" + std::to_string(source.width) + " x " + std::to_string(source.height) +
              ")";
        return false;
    }
    CompositeReader reader;
    if (!reader.Open(document, ShapeOf(source), why)) return false;
    const int32_t factor = ReductionFor(source.width, source.height, planes, largestPicture);
    const int32_t width = static_cast<int32_t>((int64_t{source.width} + factor - 1) / factor);
    const int32_t height = static_cast<int32_t>((int64_t{source.height} + factor - 1) / factor);
    try {
        picture.Resize(width, height, planes);
    } catch (const std::bad_alloc&) {
        why = "the picture is too large to hold in memory";
        return false;
    }
    picture.reduction = factor;
    // Decoded a block of rows at a time; each row's samples are added into the
    // sums of its row of squares, which go into the picture once the square's
    // last row is in.
    const int64_t block = reader.RowsPerBlock();
    std::vector<uint8_t> rows(static_cast<size_t>(block * source.width));
    std::vector<uint32_t> sums(static_cast<size_t>(width));
    for (int k = 0; k < planes; ++k) {
        const int channel = plan.mapsIndexed ? 0 : k;
        for (int64_t y = 0; y < source.height; y += block) {
            const int64_t count = std::min<int64_t>(block, source.height - y);
            if (!reader.ReadRows(channel, y, count, rows.data(), why)) return false;
            if (plan.mapsIndexed) {
                for (uint8_t& sample : rows) sample = plan.lookup[k][sample];
            }
            for (int64_t r = 0; r < count; ++r) {
                const int64_t row = y + r;
                uint8_t* out = picture.At(0, static_cast<int32_t>(row / factor)) + k;
                const uint8_t* in = rows.data() + r * source.width;
                if (factor == 1) {
                    for (int32_t x = 0; x < source.width; ++x) out[static_cast<size_t>(x) * planes] = in[x];
                    continue;
                }
                for (int32_t x = 0; x < source.width; ++x) sums[static_cast<size_t>(x / factor)] += in[x];
                if ((row + 1) % factor != 0 && row + 1 != source.height) continue;
                const int64_t squareRows = row % factor + 1;
                for (int32_t x = 0; x < width; ++x) {
                    const int64_t squareColumns = std::min<int64_t>(factor, source.width - int64_t{x} * factor);
                    const int64_t n = squareRows * squareColumns;
                    out[static_cast<size_t>(x) * planes] = static_cast<uint8_t>((sums[static_cast<size_t>(x)] + n / 2) / n);
                    sums[static_cast<size_t>(x)] = 0;
                }
            }
        }
    }
    return true;
}

bool LoadComposite(const char* path, Picture& picture, std::string& why)
{
    // Run-length, ZIP, 16-bit and Indexed documents that prepare converts are
    // decoded from the file as prepare decodes them, in bounded memory, without loading them whole.
    bool fromFile = false;
    {
        InputFile input(path);
        FileSource document(input);
        const PreparePlan plan = input.IsOpen() && input.Length() >= 0 ? PlanPrepare(document, false) : PreparePlan();
        fromFile = plan.convertible && (plan.decodesRunLength || plan.decodesZip || plan.reducesDepth || plan.mapsIndexed);
    }
    if (fromFile) return ReadFileComposite(path, picture, why, kLargestPreviewBytes);
    DocumentBuffer document;
    if (!LoadDocument(path, document)) {
        why = CannotRead(path);
        return false;
    }
    const float status = document.status;
    // Run-length and 16-bit documents, which the commands refuse, are decoded
    // from the file as prepare decodes them, in bounded memory.
    if (status == kStatusCompressed || (status == kStatusOk && document.layout.header.depth == 16))
        return ReadFileComposite(path, picture, why, kLargestPreviewBytes);
    if (status != kStatusOk) {
        why = DescribeParseFailure(document.layout);
        return false;
    }
    return ReadComposite(document, picture, why);
}

int RunPreview(const char* documentPath, const char* pngPath)
{
    std::string why;
    if (!PngAvailable()) {
        WritePng(pngPath, Picture(), why);
        std::fprintf(stderr, "varnel: %s\n", why.c_str());
        return 2;
    }
    Picture picture;
    if (!LoadComposite(documentPath, picture, why)) {
        std::fprintf(stderr, "varnel: no preview of %s: %s\n", documentPath, why.c_str());
        return 1;
    }
    if (!WritePng(pngPath, picture, why)) {
        std::fprintf(stderr, "varnel: %s\n", why.c_str());
        return 1;
    }
    static const char* const kKinds[] = {"", "gray", "gray and alpha", "RGB", "RGBA"};
    const std::string reduced = picture.reduction > 1 ? ", reduced 1:" + std::to_string(picture.reduction) : "";
    std::printf("preview %s -> %s (%d x %d, %s%s)\n", documentPath, pngPath, picture.width, picture.height,
                kKinds[picture.channels], reduced.c_str());
    return 0;
}

}  // namespace varnel

#include "convert/preview.h"

#include <algorithm>
#include <cstdio>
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

namespace varnel {

namespace {

// The composite of a document prepare's plan accepted, decoded from document a
// block of rows at a time into a picture of at most largestPicture bytes.
bool DecodePreview(DocumentSource& document, const PreparePlan& plan, Picture& picture, std::string& why,
                   int64_t largestPicture)
{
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
    PictureBuilder builder;
    if (!builder.Start(picture, source.width, source.height, planes, largestPicture, why)) return false;
    const int64_t block = reader.RowsPerBlock();
    std::vector<uint8_t> rows(static_cast<size_t>(block * source.width));
    for (int k = 0; k < planes; ++k) {
        const int channel = plan.mapsIndexed ? 0 : k;
        for (int64_t y = 0; y < source.height; y += block) {
            const int64_t count = std::min<int64_t>(block, source.height - y);
            if (!reader.ReadRows(channel, y, count, rows.data(), why)) return false;
            if (plan.mapsIndexed) {
                for (uint8_t& sample : rows) sample = plan.lookup[k][sample];
            }
            for (int64_t r = 0; r < count; ++r)
                builder.Add(k, y + r, 0, rows.data() + r * source.width, source.width);
        }
    }
    return true;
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
    return DecodePreview(document, PlanPrepare(document, false), picture, why, largestPicture);
}

bool LoadComposite(const char* path, Picture& picture, std::string& why)
{
    InputFile input(path);
    DocumentLayout layout;
    const float status = ReadLayout(input, layout);
    if (!input.IsOpen() || input.Length() < 0 || layout.parse.stop == ParseStop::ReadFailed) {
        why = CannotRead(path);
        return false;
    }
    // Run-length, ZIP, 16-bit and Indexed documents that prepare converts, and
    // the run-length and 16-bit ones the commands refuse, are decoded as prepare
    // decodes them.
    FileSource document(input);
    const PreparePlan plan = PlanPrepare(document, false);
    const bool decoded =
        plan.convertible && (plan.decodesRunLength || plan.decodesZip || plan.reducesDepth || plan.mapsIndexed);
    const bool large = plan.convertible && plan.source.version == kLargeDocumentVersion;
    if (decoded || large || status == kStatusCompressed || (status == kStatusOk && layout.header.depth == 16))
        return DecodePreview(document, plan, picture, why, kLargestPreviewBytes);
    if (status != kStatusOk) {
        why = DescribeParseFailure(layout);
        return false;
    }
    return ReadComposite(input, layout, picture, why, kLargestPreviewBytes);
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
        std::fprintf(stderr, "varnel: %s\n", CannotWrite(pngPath, why).c_str());
        return 1;
    }
    static const char* const kKinds[] = {"", "gray", "gray and alpha", "RGB", "RGBA"};
    const std::string reduced = picture.reduction > 1 ? ", reduced 1:" + std::to_string(picture.reduction) : "";
    std::printf("preview %s -> %s (%d x %d, %s%s)\n", documentPath, pngPath, picture.width, picture.height,
                kKinds[picture.channels], reduced.c_str());
    return 0;
}

}  // namespace varnel

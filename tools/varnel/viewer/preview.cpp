#include "viewer/preview.h"

#include <cstdio>
#include <string>

#include "status.h"
#include "viewer/inspect.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "convert/prepare.h"
#include "io/file.h"
#include "psd/document.h"
#include "viewer/document_buffer.h"

namespace varnel {

bool LoadComposite(const char* path, Picture& picture, std::string& why)
{
    // Run-length, ZIP, 16-bit and Indexed documents that prepare converts are
    // decoded from the file as prepare decodes them, in bounded memory, without loading them whole.
    bool fromFile = false;
    {
        InputFile input(path);
        FileSource source(input);
        const PreparePlan plan = input.IsOpen() && input.Length() >= 0 ? PlanPrepare(source, false) : PreparePlan();
        fromFile = plan.convertible && (plan.decodesRunLength || plan.decodesZip || plan.reducesDepth || plan.mapsIndexed);
    }
    if (fromFile) return ReadFileComposite(path, picture, why, kLargestPreviewBytes);
    DocumentBuffer document;
    if (!LoadDocument(path, document)) {
        why = std::string("cannot read ") + path;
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

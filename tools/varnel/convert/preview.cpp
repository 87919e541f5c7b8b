#include "convert/preview.h"

#include <cstdio>
#include <string>

#include "status.h"
#include "convert/prepare.h"
#include "viewer/inspect.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "psd/document.h"

namespace varnel {

bool ReadFileComposite(const char* path, Picture& picture, std::string& why)
{
    PrepareBytes document;
    if (!ReadWholeFile(path, document, why)) return false;
    const PreparePlan plan = PlanPrepare(document, false);
    if (!plan.convertible) {
        why = plan.refusal;
        return false;
    }
    const SourceLayout& source = plan.source;
    const int planes = source.colourMode == kColourModeRgb ? (source.channels >= 4 ? 4 : 3)
                                                           : (source.channels >= 2 ? 2 : 1);
    if (source.height <= 0 || source.width <= 0) {
        why = "the document has no pixels (" + std::to_string(source.width) + " x " + std::to_string(source.height) +
              ")";
        return false;
    }
    PrepareBytes decoded;
    if (!DecodeComposite(document, source, decoded, why)) return false;
    document = PrepareBytes();
    const int64_t planeBytes = int64_t{source.height} * source.width;
    picture.Resize(source.width, source.height, planes);
    uint8_t* out = picture.samples.data();
    for (int64_t p = 0; p < planeBytes; ++p) {
        for (int k = 0; k < planes; ++k) *out++ = decoded[static_cast<size_t>(k * planeBytes + p)];
    }
    return true;
}

bool LoadComposite(const char* path, Picture& picture, std::string& why)
{
    if (!LoadDocument(path)) {
        why = std::string("cannot read ") + path;
        return false;
    }
    const float status = ParsePsdHeader();
    // Run-length and 16-bit documents, which the commands refuse, are decoded
    // from the file as prepare decodes them.
    if (status == kStatusCompressed || (status == kStatusOk && DocumentHeader().depth == 16))
        return ReadFileComposite(path, picture, why);
    if (status != kStatusOk) {
        why = DescribeParseFailure(status);
        return false;
    }
    return ReadComposite(picture, why);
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
    std::printf("preview %s -> %s (%d x %d, %s)\n", documentPath, pngPath, picture.width, picture.height,
                kKinds[picture.channels]);
    return 0;
}

}  // namespace varnel

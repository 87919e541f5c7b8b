// `varnel info`: a document's header as the library reads it, and whether each
// command would accept the document. Every figure comes from the library's own
// parse of the file (ReadLayout, which reads the header and section lengths only)
// and every verdict from the command's own acceptance check (CheckThumbnailSource
// and the like), so the report takes the same few bytes of memory whatever the
// document's size. The hints on what `varnel prepare` would do, and the preview of
// a run-length or 16-bit document, come from prepare's own reading of the file,
// which adds them to the report above this floor (convert/prepare_hints.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/document.h"
#include "viewer/picture.h"

namespace varnel {

// What one command would do with the document: kStatusOk when it would accept
// it, otherwise the status it would return, with the reason in words.
struct Verdict {
    std::string command;
    float status;
    std::string reason;
};

struct DocumentReport {
    bool loaded = false;          // the file was opened and its header read
    float parseStatus = 0.0f;     // what the library's parse returned
    std::string parseReason;      // why it refused, in words
    int64_t fileLength = 0;
    DocumentLayout layout;        // the parse: the header and where it stopped
    std::vector<Verdict> verdicts;
    // What `varnel prepare` would change for the commands and editors, or why it
    // cannot convert the document, one line each.
    std::vector<std::string> prepareHints;
};

// Parses the document from the file with the library and judges it for every
// command; the preview verdict is the library's reading of the planes, judged from
// the layout without reading them. A document of a pair is judged with a partner
// like itself: of its size, and accepted wherever the document is.
DocumentReport InspectDocument(const char* path);

// Prints the report of `varnel info` on the document InspectDocument last read
// (on stdout; why a file is no document, on stderr); returns the tool's exit
// status: 0 for a PSD document, whatever the verdicts, 1 for a file that cannot
// be read or that every command refuses with -1 and that has no preview.
int RunInfo(const char* path, const DocumentReport& report);

// What the preview of a picture of width × height with channels channels would be,
// with how it was read: "RGB PNG of 4 x 3".
std::string PreviewText(int32_t width, int32_t height, int channels, const char* how);

// A status as the host reads it, "-3", from its constant; and "refused with -3".
std::string Code(float status);
std::string RefusedWith(float status);

// Why the library's parse refused the document, in words, with the code: its
// record of where it stopped, put into words.
std::string DescribeParseFailure(const DocumentLayout& layout);

}  // namespace varnel

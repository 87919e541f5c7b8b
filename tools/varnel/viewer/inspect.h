// `varnel info`: a document's header as the library reads it, and whether each
// command would accept the document. Every figure comes from the library's own
// LoadDocument, ParsePsdHeader and CheckRgbPlanes; the hints on what `varnel
// prepare` would do, and the preview of a run-length or 16-bit document, come from
// prepare's own reading of the file, which adds them to the report above this
// floor (convert/info.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    bool loaded = false;          // LoadDocument read the whole file
    float parseStatus = 0.0f;     // what ParsePsdHeader returned
    std::string parseReason;      // why it refused, in words
    int64_t fileLength = 0;
    std::vector<Verdict> verdicts;
    // What `varnel prepare` would change for the commands and editors, or why it
    // cannot convert the document, one line each.
    std::vector<std::string> prepareHints;
};

// Loads and parses the document with the library and judges it for every
// command. The document buffer and header then describe this document.
DocumentReport InspectDocument(const char* path);

// Prints the report of `varnel info` on the document InspectDocument last read;
// returns the tool's exit status (0 when the file could be read).
int RunInfo(const char* path, const DocumentReport& report);

// What the preview of picture would be, with how it was read: "RGB PNG of 4 x 3".
std::string PreviewText(const Picture& picture, const char* how);

// Why ParsePsdHeader refused the document in the buffer, in words, with the code:
// its record of where it stopped, put into words.
std::string DescribeParseFailure(float status);

}  // namespace varnel

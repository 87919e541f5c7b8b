// What prepare's reading of a file adds to `varnel info`: the preview of a
// run-length or 16-bit document, which the library refuses, and what `varnel
// prepare` would change.
#pragma once

#include "viewer/inspect.h"

namespace varnel {

// InspectDocument's report, with the preview verdict of a document only prepare's
// decoder reads and prepare's hints added, each read from the file in bounded
// pieces. The layout then describes this document, as RunInfo needs.
DocumentReport InspectWithPrepare(const char* path);

// Whether `varnel prepare` converts the document into one the commands read: it
// decodes run-length data, reduces 16-bit samples or expands Grayscale to RGB.
bool PrepareWouldFix(const char* path);

}  // namespace varnel

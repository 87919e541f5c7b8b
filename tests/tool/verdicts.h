// info's verdicts held against the commands: for one document, every verdict of
// `varnel info` is the status the command behind it returns through the module.
#pragma once

#include <cstdint>

#include "module.h"

namespace varnel::test {

// Writes document into scratch, takes info's report on it and runs each command
// of the report on copies of it. A two-document command gets, as the document's
// partner, a valid 8-bit RGB document of width × height (or, for a size too large
// to write, a copy of the document itself, as info judges it). The document itself
// is only read.
void ExpectVerdictsAreWhatTheCommandsReturn(const Bytes& document, int32_t width, int32_t height,
                                            const ScratchFolder& scratch);

}  // namespace varnel::test

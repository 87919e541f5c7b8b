// PackBits, the run-length code of PSD image data: each run begins with a signed
// header byte n; 0 to 127 copy the next n + 1 bytes, -1 to -127 repeat the next
// byte 1 - n times, and -128 is skipped. In a PSD document every row of every
// channel is one stream of its own, so a stream decodes to exactly one row.
#pragma once

#include <cstdint>

namespace varnel {

enum class PackBitsResult {
    kDecoded,      // the stream filled the row exactly
    kPassesRow,    // a run, or data after a full row, would write past the row
    kEndsInRun,    // the stream ends inside a run (a header without its bytes)
    kEndsEarly,    // the stream ends before the row is full
    kBadLength,    // a negative stream or row length
};

// Decodes the stream of inLength bytes at in into exactly outLength bytes at out.
// Never reads past in + inLength or writes past out + outLength; on a failure
// out holds what was decoded so far.
PackBitsResult DecodePackBits(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t outLength);

// The most bytes a stream of inLength bytes can decode to: a repeat run of two
// bytes gives 128. Lets a caller refuse a row table before it allocates.
constexpr int64_t kPackBitsMostPerByte = 64;

// What went wrong, in words ("a run passes the end of the row").
const char* DescribePackBits(PackBitsResult result);

}  // namespace varnel

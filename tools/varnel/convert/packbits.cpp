#include "convert/packbits.h"

#include <cstring>

namespace varnel {

PackBitsResult DecodePackBits(const uint8_t* in, int64_t inLength, uint8_t* out, int64_t outLength)
{
    if (inLength < 0 || outLength < 0) return PackBitsResult::kBadLength;
    int64_t read = 0;
    int64_t written = 0;
    while (read < inLength) {
        const int header = static_cast<int8_t>(in[read++]);
        if (header == -128) continue;
        if (header >= 0) {
            const int64_t count = int64_t{header} + 1;
            if (count > inLength - read) return PackBitsResult::kEndsInRun;
            if (count > outLength - written) return PackBitsResult::kPassesRow;
            std::memcpy(out + written, in + read, static_cast<size_t>(count));
            read += count;
            written += count;
        } else {
            const int64_t count = 1 - int64_t{header};
            if (read >= inLength) return PackBitsResult::kEndsInRun;
            if (count > outLength - written) return PackBitsResult::kPassesRow;
            std::memset(out + written, in[read++], static_cast<size_t>(count));
            written += count;
        }
    }
    return written == outLength ? PackBitsResult::kDecoded : PackBitsResult::kEndsEarly;
}

const char* DescribePackBits(PackBitsResult result)
{
    switch (result) {
    case PackBitsResult::kDecoded: return "decoded";
    case PackBitsResult::kPassesRow: return "a run passes the end of the row";
    case PackBitsResult::kEndsInRun: return "the row's data ends inside a run";
    case PackBitsResult::kEndsEarly: return "the row's data ends before the row is full";
    case PackBitsResult::kBadLength: return "a negative length";
    }
    return "unknown";
}

}  // namespace varnel

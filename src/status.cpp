#include "status.h"

namespace varnel {

const char* StatusName(float status)
{
    if (status == kStatusOk) return "kStatusOk";
    if (status == kStatusCannotRead) return "kStatusCannotRead";
    if (status == kStatusBadVersion) return "kStatusBadVersion";
    if (status == kStatusUnsupported) return "kStatusUnsupported";
    if (status == kStatusCompressed) return "kStatusCompressed";
    if (status == kStatusCannotWrite) return "kStatusCannotWrite";
    if (status == kStatusSizeMismatch) return "kStatusSizeMismatch";
    if (status == kStatusOutOfMemory) return "kStatusOutOfMemory";
    if (status == kStatusBadThumbnailSize) return "kStatusBadThumbnailSize";
    if (status == kStatusTooSmall) return "kStatusTooSmall";
    if (status == kStatusCountFile) return "kStatusCountFile";
    return "unknown status";
}

}  // namespace varnel

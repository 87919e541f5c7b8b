#include "psd/thumbnail.h"

#include "host/status.h"

namespace varnel {

// Not built yet.
float MakeThumbnail(const char*, int32_t)
{
    return kStatusCannotRead;
}

}  // namespace varnel

#include "psd/grayscale.h"

#include "host/status.h"

namespace varnel {

// Not built yet.
float ConvertToGrayscale(const char*, const char*, int32_t)
{
    return kStatusCannotRead;
}

}  // namespace varnel

#include "psd/merge.h"

#include "host/status.h"

namespace varnel {

// Not built yet.
float MergeDocuments(const char*, const char*, float)
{
    return kStatusCannotRead;
}

}  // namespace varnel

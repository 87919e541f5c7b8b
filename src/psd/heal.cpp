#include "psd/heal.h"

#include "host/status.h"

namespace varnel {

// Not built yet.
float HealDocuments(const char*, const char*, bool)
{
    return kStatusCannotRead;
}

}  // namespace varnel

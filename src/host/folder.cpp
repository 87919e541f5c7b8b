#include "host/folder.h"

#include "host/status.h"

namespace varnel {

// Not built yet.
float OpenFolderListing(const char*) { return kStatusCannotRead; }
float NextFolderEntry(char*) { return kStatusCannotRead; }
float CloseFolderListing() { return kStatusCannotRead; }
float DeleteOneFile(const char*) { return kStatusCannotRead; }

}  // namespace varnel

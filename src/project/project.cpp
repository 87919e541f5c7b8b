#include "project/project.h"

#include "host/status.h"

namespace varnel {

std::string CountFilePath(const char*) { return {}; }

// Not built yet.
float SaveProject(const char*, const char*) { return kStatusCannotWrite; }
float OpenProject(const char*, const char*) { return kStatusCountFile; }

}  // namespace varnel

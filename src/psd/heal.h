// Healing: the edge strips of a base document replaced from a donor document.
#pragma once

#include <cstdint>

namespace varnel {

float HealDocuments(const char* donorPath, const char* basePath, bool healColumns);

}  // namespace varnel

// Project files: up to 26 member files packed into one project file, with a
// 104-byte count file of little-endian member lengths beside it.
#pragma once

#include <string>

namespace varnel {

// The count file's path: the project path with its last three characters
// replaced by "dat". Empty when the path has fewer than three characters.
std::string CountFilePath(const char* projectPath);

float SaveProject(const char* memberPrefix, const char* projectPath);
float OpenProject(const char* projectPath, const char* memberPrefix);

}  // namespace varnel

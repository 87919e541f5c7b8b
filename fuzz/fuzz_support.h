// What the fuzz targets and the corpus generator share: a scratch folder in
// memory-backed storage, whole-file reads and writes, and the check that turns a
// broken promise into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::fuzz {

using Bytes = std::vector<uint8_t>;

// A folder of this process's own, made once (under /dev/shm when it exists, so
// that the many small writes never reach a disk) and emptied on request.
const std::string& ScratchFolder();
std::string ScratchPath(const std::string& name);
// Removes everything inside the scratch folder, subfolders included.
void EmptyScratchFolder();

void WriteBytes(const std::string& path, const uint8_t* data, size_t length);
void WriteBytes(const std::string& path, const Bytes& bytes);
// The file's bytes; exists is false when it cannot be opened.
Bytes ReadBytes(const std::string& path, bool* exists = nullptr);
bool Exists(const std::string& path);
// Entry names in a folder, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& folder);
void MakeFolder(const std::string& path);

// A broken promise: prints what went wrong and aborts, which libFuzzer reports as
// a crash and keeps the input.
[[noreturn]] void Finding(const std::string& what);
inline void Require(bool holds, const std::string& what)
{
    if (!holds) Finding(what);
}

}  // namespace varnel::fuzz

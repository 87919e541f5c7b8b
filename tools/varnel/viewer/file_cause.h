// Why a file cannot be read as a document, named from the file itself: first what
// the system says of the path (no such file, a folder, no permission to read),
// then where the library's own parse of its header stopped (ReadLayout's record:
// not a PSD document, too short); and why a file cannot be written at a path. The
// tool's messages name this cause in place of the list of causes a status stands
// for.
#pragma once

#include <string>

namespace varnel {

// What the system says of the path: "no such file", "a folder, not a file",
// "cannot be opened for reading (permission denied)"; empty when it names a file
// this process can open.
std::string PathCause(const char* path);

// What the system says of a path that should name a folder: "no such folder", "a
// file, not a folder"; empty when it names a folder (or cannot be looked at).
std::string FolderCause(const char* path);

// PathCause, then where the library's parse stopped: "not a PSD document (it
// begins with "PK..", not "8BPS")", "too short (10 bytes end inside the
// header)", ...; empty when the file opens and the library reads its header,
// sections and three colour planes.
std::string DocumentFileCause(const char* path);

// "cannot read X: no such file" (or "cannot read X" when no cause is found).
std::string CannotRead(const char* path);

// Why no file can be written at path, as the library's safe writer finds it: "a
// folder, not a file", "read-only", "immutable", "no such folder 'a/b'", "the
// folder 'a' takes no new file (permission denied)"; empty when nothing shows.
std::string OutputCause(const char* path);

// "cannot write X: a folder, not a file"; fallback when no cause is found.
std::string CannotWrite(const char* path, const std::string& fallback);

}  // namespace varnel

// The cause that happened, in the tool's messages: found from the files a command
// was given, so that a status says which of its possible causes it was, and from
// the module file when it does not load.
#pragma once

#include <string>

#include "host/commands.h"

namespace varnel {

// What to print after a status in place of, or beside, the status table's words:
// for -1 from a PSD command the document and why it cannot be read ("cannot read
// a.psd: no such file"); for -4 and the -3 refusals prepare fixes, the command line
// that does; for the folder, file and project commands what their path is
// ("no such folder"). Empty when the files show nothing more.
std::string StatusCause(const CommandInfo& command, float status, const char* text, const char* memblock1);

// The status in words as the tool prints it: the table's words for the command,
// with the cause that happened in place of the list of -1's causes, beside the
// others.
std::string StatusWords(const std::string& exportName, float status, const char* text, const char* memblock1);

// Why the module at path did not load, from the file (no such file, a folder,
// not a library, a library of the other architecture) and the system's own
// words (systemError).
std::string ModuleLoadCause(const std::string& path, const std::string& systemError);

}  // namespace varnel

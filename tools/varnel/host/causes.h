// The cause that happened, in the tool's messages: found from the files a command
// was given, so that a status says which of its possible causes it was, and from
// the module file when it does not load.
#pragma once

#include <string>

#include "host/commands.h"

namespace varnel {

// What to print after a status in place of, or beside, the status table's words,
// found from the paths after the call: for -1 from a PSD command the document and
// why it cannot be read ("cannot read a.psd: no such file"), for -5 why its output
// cannot be written ("cannot write new/g.psd: no such folder 'new'"); for -4 and
// the -3 refusals prepare fixes, the command line that does; for OpenFolder and
// FileDelete what their path is ("no such folder"); for SaveVNX's -5 and -15 and
// OpenVNX's -15, -9 and -5 which file of the project, or which member, and why
// ("no such project: neither p.vnx nor its count file p.dat exists"). Empty when
// the files show nothing more (a full disk, a lock another program holds).
std::string StatusCause(const CommandInfo& command, float status, const char* text, const char* memblock1);

// The status in words as the tool prints it: the table's words for the command,
// or the cause that happened in place of the list of causes they give; prepare's
// command line follows the words of the refusal it fixes.
std::string StatusWords(const std::string& exportName, float status, const char* text, const char* memblock1);

// Why the module at path did not load, from the file (no such file, a folder,
// not a library, a library of the other architecture) and the system's own
// words (systemError).
std::string ModuleLoadCause(const std::string& path, const std::string& systemError);

}  // namespace varnel

// What the host tool's tests share: the tool built beside the test program, run
// through the shell with its output and exit status.
#pragma once

#include <string>

namespace varnel::test {

// A path in single quotes, for a shell command.
std::string Quoted(const std::string& path);

// The output of a shell command (standard error included) and its exit status.
struct ShellRun {
    int status;
    std::string output;
};
ShellRun RunShell(const std::string& command);

// The host tool beside the test program, quoted.
std::string Tool();

}  // namespace varnel::test

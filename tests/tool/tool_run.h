// What the host tool's tests share: the tool built beside the test program, run
// with its output and exit status. RunTool works in both builds (under Wine
// through CreateProcess); the shell helpers are for the native build.
#pragma once

#include <string>
#include <vector>

namespace varnel::test {

// What one run of the tool printed on each stream, and its exit status.
struct ToolRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the tool beside the test program in folder, each argument passed as one
// word, stdout and stderr apart.
ToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments);

#ifndef _WIN32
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
#endif

}  // namespace varnel::test

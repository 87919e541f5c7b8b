#include "tool_run.h"

#include <sys/wait.h>

#include <cstdio>

#include "host/loaded_module.h"

namespace varnel::test {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

ShellRun RunShell(const std::string& command)
{
    ShellRun run{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Tool() { return Quoted(ProgramFolder() + "/varnel"); }

}  // namespace varnel::test

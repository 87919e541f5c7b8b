#include "tool_run.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "host/loaded_module.h"
#include "module.h"

namespace varnel::test {
namespace {

// What the tool printed, with the Windows C runtime's line ends read as "\n".
std::string Text(const std::string& path)
{
    const Bytes bytes = ReadFile(path);
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != '\r' || i + 1 >= bytes.size() || bytes[i + 1] != '\n') text += static_cast<char>(bytes[i]);
    return text;
}

#ifdef _WIN32
// One argument as the C runtime splits a command line: in quotes, with the
// backslashes before a quote doubled.
std::string CommandLineWord(const std::string& word)
{
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    return quoted.append(2 * backslashes, '\\') + "\"";
}

HANDLE Inherited(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
#endif

}  // namespace

ToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments)
{
    ToolRun run;
    const std::string out = folder + "/tool.out";
    const std::string err = folder + "/tool.err";
#ifdef _WIN32
    std::string line = CommandLineWord(ProgramFolder() + "\\varnel.exe");
    for (const std::string& argument : arguments) line += " " + CommandLineWord(argument);
    const HANDLE outHandle = Inherited(out);
    const HANDLE errHandle = Inherited(err);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outHandle;
    startup.hStdError = errHandle;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                        &startup, &process);
    CloseHandle(outHandle);
    CloseHandle(errHandle);
    if (!started) return run;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) run.exitStatus = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    std::string command = "cd " + Quoted(folder) + " && " + Tool();
    for (const std::string& argument : arguments) {
        std::string word;
        for (const char c : argument) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " '" + word + "'";
    }
    const int status = std::system((command + " >tool.out 2>tool.err").c_str());
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.out = Text(out);
    run.err = Text(err);
    return run;
}

#ifndef _WIN32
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
#endif

}  // namespace varnel::test

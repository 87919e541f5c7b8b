#include "module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace varnel::test {

namespace fs = std::filesystem;

std::string StatusText(float status)
{
    // Whole numbers print without a fraction; anything else shows its digits.
    char number[32];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(status));
    return std::string(StatusName(status)) + " (" + number + ")";
}

LoadedModule& Module()
{
    static LoadedModule module;
    if (!module.IsLoaded()) {
        const char* configured = std::getenv("VARNEL_MODULE");
        const std::string path = configured != nullptr && *configured != '\0' ? configured : ModuleBesideProgram();
        if (!module.Load(path)) ADD_FAILURE() << "cannot load " << path << ": " << LoadedModule::LastError();
    }
    return module;
}

float Call(const char* exportName, const char* text, double value, char* memblock1, char* memblock2)
{
    const HostCommand command = Module().Find(exportName);
    if (command == nullptr) {
        ADD_FAILURE() << "no export named " << exportName;
        return 12345.0f;
    }
    return command(text, value, memblock1, memblock2);
}

float CallWithPath(const char* exportName, const char* text, double value, const std::string& memblock1)
{
    std::vector<char> block(memblock1.begin(), memblock1.end());
    block.push_back('\0');
    return Call(exportName, text, value, block.data(), nullptr);
}

ScratchFolder::ScratchFolder()
{
    static int counter = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    std::replace(name.begin(), name.end(), '/', '_');
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    path_ = "scratch/" + name + "-" + std::to_string(process) + "-" + std::to_string(counter++);
    std::error_code error;
    fs::remove_all(path_, error);
    fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    fs::remove_all(path_, error);
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SourceFixturePath(const std::string& folder, const std::string& name)
{
    const char* source = std::getenv("VARNEL_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/tool/" + folder + "/" + name;
}

Bytes SourceFixture(const std::string& folder, const std::string& name)
{
    const std::string path = SourceFixturePath(folder, name);
    const Bytes bytes = ReadFile(path);
    EXPECT_FALSE(bytes.empty()) << "no fixture " << path << " (is VARNEL_SOURCE_DIR set?)";
    return bytes;
}

Bytes TestCmykProfile()
{
    const Bytes bytes = ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    EXPECT_FALSE(bytes.empty()) << "no CMYK profile: install libgs-common (scripts/install-deps)";
    return bytes;
}

bool EnvironmentSaysOne(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::vector<std::string> FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool RunningUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool HaveCommand(const char* name)
{
#ifdef _WIN32
    (void)name;
    return false;
#else
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
#endif
}

bool HavePsdTools()
{
#ifdef _WIN32
    return false;
#else
    return std::system("/usr/bin/python3 -c 'import psd_tools' >/dev/null 2>&1") == 0;
#endif
}

std::string RunAndRead(const std::string& command, const std::string& outputPath)
{
    if (std::system((command + " > '" + outputPath + "' 2>&1").c_str()) != 0) return "failed: " + command;
    const Bytes printed = ReadFile(outputPath);
    return std::string(printed.begin(), printed.end());
}

FolderSnapshot TakeSnapshot(const std::string& root)
{
    FolderSnapshot snapshot;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            snapshot[name] = Bytes{'/'};
        } else if (!entry.is_regular_file()) {
            // Opening a named pipe would wait for a writer.
            snapshot[name] = Bytes{'|'};
        } else if (entry.file_size() > (uint64_t{1} << 20)) {
            const std::string length = "length " + std::to_string(entry.file_size());
            snapshot[name] = Bytes(length.begin(), length.end());
        } else {
            snapshot[name] = ReadFile(entry.path().string());
        }
    }
    return snapshot;
}

std::vector<std::string> NamesOf(const FolderSnapshot& snapshot)
{
    std::vector<std::string> names;
    for (const auto& entry : snapshot) names.push_back(entry.first);
    return names;
}

Bytes CountRecord(const std::vector<uint32_t>& counts)
{
    Bytes record(4 * kMemberSlots, 0);
    for (size_t slot = 0; slot < counts.size() && slot < kMemberSlots; ++slot)
        for (size_t byte = 0; byte < 4; ++byte) record[4 * slot + byte] = static_cast<uint8_t>(counts[slot] >> (8 * byte));
    return record;
}

std::vector<uint32_t> ReadCounts(const std::string& path)
{
    const Bytes record = ReadFile(path);
    if (record.size() != 4 * kMemberSlots) return {};
    std::vector<uint32_t> counts(kMemberSlots);
    for (size_t slot = 0; slot < kMemberSlots; ++slot)
        for (size_t byte = 0; byte < 4; ++byte)
            counts[slot] |= static_cast<uint32_t>(record[4 * slot + byte]) << (8 * byte);
    return counts;
}

std::string ReadWithPsdTools(const std::string& documentPath, const std::string& scratchFolder)
{
    const std::string script = scratchFolder + "/read_psd_tools.py";
    const std::string text =
        "import sys\n"
        "from psd_tools import PSDImage\n"
        "psd = PSDImage.open(sys.argv[1])\n"
        "picture = psd.topil()\n"
        "print(psd.width, psd.height, int(psd.color_mode), psd.channels, psd.depth, picture.mode)\n"
        "def sample(p):\n"
        "    return ','.join(str(v) for v in p) if isinstance(p, tuple) else str(p)\n"
        "print(' '.join(sample(p) for p in picture.getdata()))\n";
    if (!WriteFile(script, Bytes(text.begin(), text.end()))) return "failed: cannot write " + script;
    return RunAndRead("/usr/bin/python3 '" + script + "' '" + documentPath + "'", scratchFolder + "/psd_tools.txt");
}

std::string IdentifyWithImageMagick(const std::string& documentPath, const std::string& scratchFolder)
{
    const std::string output = RunAndRead("identify -format '%w %h %[colorspace]\\n' '" + documentPath + "'",
                                          scratchFolder + "/identify.txt");
    return output.empty() || output.back() != '\n' ? output : output.substr(0, output.size() - 1);
}

bool SetImmutable(const std::string& path, bool immutable)
{
#ifdef _WIN32
    // Under Wine the Unix chattr is started through CreateProcess (the paths are
    // relative to the working folder both sides share). Wine does not wait for a
    // Unix program it starts, so the flag is watched for instead, through the C
    // runtime the module uses: a file is opened for writing, a folder's times are
    // set (creating a file in it to see would leave that file behind when the
    // flag arrives in between).
    if (!RunningUnderWine()) return false;
    const bool folder = std::filesystem::is_directory(path);
    const auto writable = [&] {
        if (folder) {
            const HANDLE handle = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return false;
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            const bool set = SetFileTime(handle, nullptr, nullptr, &now) != 0;
            CloseHandle(handle);
            return set;
        }
        const int descriptor = _open(path.c_str(), _O_WRONLY | _O_BINARY);
        if (descriptor < 0) return false;
        _close(descriptor);
        return true;
    };
    std::string line = std::string("/usr/bin/chattr ") + (immutable ? "+i " : "-i ") + path;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (writable() != immutable) return true;
        Sleep(25);
    }
    return false;
#else
    if (geteuid() != 0 || !HaveCommand("chattr")) return false;
    const std::string command = std::string("chattr ") + (immutable ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
#endif
}

std::string RunUnixShell(const std::string& script)
{
    // The output is moved into place as the script's last act: Wine does not wait
    // for a Unix program it starts, so the output's arrival is what is waited for.
    static int counter = 0;
#ifdef _WIN32
    if (!RunningUnderWine()) return "";
    const std::string stem = "scratch/shell-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
#else
    const std::string stem = "scratch/shell-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
#endif
    std::error_code error;
    fs::create_directories("scratch", error);
    const std::string output = stem + ".out";
    const std::string whole = "(" + script + ") > " + stem + ".part 2>&1; mv " + stem + ".part " + output;
#ifdef _WIN32
    std::string line = "/bin/sh -c \"" + whole + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 400 && !FileExists(output); ++attempt) Sleep(25);
#else
    if (std::system(whole.c_str()) == -1) return "";
#endif
    const Bytes printed = ReadFile(output);
    fs::remove(output, error);
    return std::string(printed.begin(), printed.end());
}

#ifdef _WIN32
bool ToolProcess::Start(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    std::string line = "\"" + ProgramFolder() + "\\varnel.exe\"";
    // Quoted only where needed: a long chain of calls must stay within the
    // command line's 32,767 characters.
    for (const std::string& argument : arguments) {
        const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        line += quote ? " \"" + argument + "\"" : " " + argument;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output =
        outputPath.empty()
            ? CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr)
            : CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    if (!started) return false;
    CloseHandle(process.hThread);
    handle_ = process.hProcess;
    return true;
}

bool ToolProcess::Running() { return handle_ != nullptr && !ended_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

void ToolProcess::Kill()
{
    if (handle_ != nullptr && !ended_) TerminateProcess(handle_, 128 + 9);
}

int ToolProcess::Finish()
{
    if (handle_ == nullptr || ended_) return exitCode_;
    WaitForSingleObject(handle_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    CloseHandle(handle_);
    ended_ = true;
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}
#else
bool ToolProcess::Start(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    const std::string program = ProgramFolder() + "/varnel";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    pid_ = child;
    return true;
}

bool ToolProcess::Running()
{
    if (pid_ < 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void ToolProcess::Kill()
{
    if (pid_ >= 0 && !ended_) kill(pid_, SIGKILL);
}

int ToolProcess::Finish()
{
    if (pid_ < 0 || ended_) return exitCode_;
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended_ = true;
    return exitCode_;
}
#endif

}  // namespace varnel::test

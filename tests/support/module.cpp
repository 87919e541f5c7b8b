#include "module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace varnel::test {

namespace fs = std::filesystem;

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

bool SetImmutable(const std::string& path, bool immutable)
{
#ifdef _WIN32
    // Under Wine the Unix chattr is started through CreateProcess (the paths are
    // relative to the working folder both sides share). Wine does not wait for a
    // Unix program it starts, so the flag is watched for instead, through the C
    // runtime the module uses.
    if (!RunningUnderWine()) return false;
    std::string line = std::string("/usr/bin/chattr ") + (immutable ? "+i " : "-i ") + path;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int descriptor = _open(path.c_str(), _O_WRONLY | _O_BINARY);
        if (descriptor >= 0) _close(descriptor);
        if ((descriptor >= 0) != immutable) return true;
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

}  // namespace varnel::test

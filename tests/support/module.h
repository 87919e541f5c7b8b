// What the module tests share: the module loaded by file name as the host loads
// it, calls by export name with the four arguments, and scratch files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/loaded_module.h"
#include "psd_builder.h"

namespace varnel::test {

// The module under test: VARNEL_MODULE when set, else the one beside the program.
LoadedModule& Module();

// Calls the export of that name; fails the test when it is missing.
float Call(const char* exportName, const char* text = nullptr, double value = 0.0, char* memblock1 = nullptr,
           char* memblock2 = nullptr);
// The same with a path in memblock1 (copied into a host-owned block first).
float CallWithPath(const char* exportName, const char* text, double value, const std::string& memblock1);

// A fresh folder for one test, relative to the working folder (the build folder),
// so that the same path works natively and under Wine. Removed at destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool WriteFile(const std::string& path, const Bytes& bytes);
// The file's bytes; an empty vector when it cannot be read (see FileExists).
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Names in the folder, sorted, without "." and "..".
std::vector<std::string> FolderNames(const std::string& path);

// Whether a shell command exists on this system (native build only).
bool HaveCommand(const char* name);
// Whether Debian's /usr/bin/python3 can import psd_tools (native build only).
bool HavePsdTools();
// Runs a shell command with its output sent to outputPath and returns what it
// printed, or "failed: COMMAND" when it did not succeed (native build only).
std::string RunAndRead(const std::string& command, const std::string& outputPath);
bool RunningUnderWine();
// Makes a file immutable (chattr +i) or mutable again; false when that cannot be
// done here (not root, no chattr, not native).
bool SetImmutable(const std::string& path, bool immutable);

// Runs a script through the Unix shell (natively, and under Wine, which starts
// Unix programs too) and returns what it printed, output and errors; paths in it
// are relative to the working folder both sides share. "" when it cannot be run.
std::string RunUnixShell(const std::string& script);

// Makes a file immutable for its lifetime: no process, root's included, may write,
// replace or remove it. Declared after the ScratchFolder it lies in, so that the
// flag is gone before the folder is removed.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : path_(std::move(path)) { applied_ = SetImmutable(path_, true); }
    ~ImmutableFile()
    {
        if (applied_) SetImmutable(path_, false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool Applied() const { return applied_; }

private:
    std::string path_;
    bool applied_ = false;
};

}  // namespace varnel::test

// What the module tests share: the module loaded by file name as the host loads
// it, calls by export name with the four arguments, and scratch files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/loaded_module.h"
#include "member_suffixes.h"
#include "psd_builder.h"
#include "status.h"

namespace varnel::test {

// A status as the test messages show it, by the constant's name and the number:
// "kStatusCannotWrite (-5)". A code with two names (-3, -9) shows the PSD
// commands' name; the number tells them apart all the same.
std::string StatusText(float status);

// Statuses compared as StatusText, so that a failure names both codes.
#define EXPECT_STATUS(actual, expected) \
    EXPECT_EQ(::varnel::test::StatusText(actual), ::varnel::test::StatusText(expected))
#define ASSERT_STATUS(actual, expected) \
    ASSERT_EQ(::varnel::test::StatusText(actual), ::varnel::test::StatusText(expected))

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
// A fixture kept in the source tree, tests/tool/<folder>/<name> (VARNEL_SOURCE_DIR
// names the tree; the working folder otherwise), and its bytes: a missing one fails
// the test that asks for it.
std::string SourceFixturePath(const std::string& folder, const std::string& name);
Bytes SourceFixture(const std::string& folder, const std::string& name);
// A SWOP CMYK profile from Debian's libgs-common, read as a test input (the tool
// carries no CMYK profile): a missing one fails the test that asks for it.
Bytes TestCmykProfile();
// Whether the environment variable is set to 1 (a test asked to record its fixtures).
bool EnvironmentSaysOne(const char* variable);
// Names in the folder, sorted, without "." and "..".
std::vector<std::string> FolderNames(const std::string& path);

// Every file and folder under a folder, by its path relative to it: a folder as
// "/", a file by its bytes (above 1 MiB by "length N"), anything else (a named
// pipe) as "|" without opening it. Equal snapshots show that a call changed no
// file and left no temporary file behind.
using FolderSnapshot = std::map<std::string, Bytes>;
FolderSnapshot TakeSnapshot(const std::string& root);
std::vector<std::string> NamesOf(const FolderSnapshot& snapshot);

// A count file's 104 bytes: a little-endian count for each slot, 0 past the end
// of counts.
Bytes CountRecord(const std::vector<uint32_t>& counts);
// The counts of a count file, or an empty vector when it is not 104 bytes long.
std::vector<uint32_t> ReadCounts(const std::string& path);

// A document as Debian's python3-psd-tools reads it (native build only): a line
// "width height colour-mode channels depth picture-mode", then every pixel of the
// composite separated by spaces, each as its samples joined by commas ("7,0,1")
// or one number for a one-channel picture. The reader's script and output go to
// scratchFolder. "failed: ..." when it did not run.
std::string ReadWithPsdTools(const std::string& documentPath, const std::string& scratchFolder);

// ImageMagick's "width height colourspace" of a document ("4 4 sRGB"), or
// "failed: ..." (native build only).
std::string IdentifyWithImageMagick(const std::string& documentPath, const std::string& scratchFolder);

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

// The host tool beside the test program, run as another process (a second host):
// its standard output and error go to outputPath, or nowhere when it is empty.
// The destructor waits for it.
class ToolProcess {
public:
    ToolProcess() = default;
    ~ToolProcess() { Finish(); }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Start(const std::vector<std::string>& arguments, const std::string& outputPath = "");
    bool Running();
    // Ends it at once, as a crash or a kill would (natively SIGKILL, in the DLL
    // TerminateProcess); Finish() then waits for it.
    void Kill();
    // Waits for it to end: its exit code (natively 128 + the signal that ended it),
    // or -1 when it never started.
    int Finish();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int pid_ = -1;
#endif
    bool ended_ = false;
    int exitCode_ = -1;
};

}  // namespace varnel::test

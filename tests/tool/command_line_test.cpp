// The host tool's command line, run as a process: each row is one behaviour of
// the command line with the exit status and what it prints where. Native build.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "host/loaded_module.h"
#include "module.h"
#include "psd_builder.h"
#include "tool_run.h"
#include "varnel_version.h"

namespace varnel::test {
namespace {

struct Printed {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with the arguments (shell words) in `folder`, stdout and stderr apart.
Printed RunTool(const std::string& folder, const std::string& arguments)
{
    const std::string command = "cd " + Quoted(folder) + " && " + Tool() + " " + arguments + " >tool.out 2>tool.err";
    Printed printed;
    const int status = std::system(command.c_str());
    printed.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    printed.out = ReadText(folder + "/tool.out");
    printed.err = ReadText(folder + "/tool.err");
    return printed;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

struct ToolCase {
    const char* behaviour;
    const char* arguments;  // {module} stands for the built module's absolute path
    int exitStatus;
    const char* out;        // text stdout holds; "" for nothing at all
    const char* err;        // text stderr holds; "" for nothing at all
    bool needsPermissions = false;  // skipped where permissions do not bind (as root)
};

const std::string kVersionLine = std::string("varnel ") + kVersionText + "\n";

const ToolCase kToolCases[] = {
    // usage and help
    {"alone: a short usage on stderr", "", 2, "", "usage: varnel [--module PATH] COMMAND"},
    {"--help on stdout, with the exit codes", "--help", 0, "  2  usage: no command, an unknown command", ""},
    {"-h after a command", "Version -h", 0, "exit status:", ""},
    {"--version", "--version", 0, "varnel ", ""},
    // names in any case, near misses
    {"an export in lower case", "version", 0, "Version -> ", ""},
    {"an export in capitals, with its argument", "SETINCOLOR 255", 0, "SetInColor 255 -> 0", ""},
    {"a tool command in capitals", "LIST .", 0, "GetFile -> -3", ""},
    {"a near miss of an export", "SwapColrsPSD picture.psd 0", 2, "", "did you mean SwapColorsPSD?"},
    {"a near miss in the wrong case", "mergepsdfile a.psd b.psd 0", 2, "", "did you mean MergePSDfiles?"},
    {"a near miss of a tool command", "previw a.psd b.png", 2, "", "did you mean preview?"},
    {"the start of a name", "Thumb a.psd", 2, "", "unknown command 'Thumb' (varnel --help lists them)"},
    {"the start of a longer name", "RGBto a.psd b.psd 0", 2, "", "did you mean RGBtoGrayscale?"},
    {"nothing near", "frobnicate", 2, "", "unknown command 'frobnicate' (varnel --help lists them)"},
    // exact argument counts; nothing runs when any call is wrong
    {"a missing argument after a good call", "SetInColor 15081000 + SwapColorsPSD picture.psd", 2, "",
     "SwapColorsPSD takes DOCUMENT.psd NEW-COLOUR (2 arguments, got 1)"},
    {"an argument too many", "GetFile x", 2, "", "GetFile takes no arguments (got 1)"},
    {"three arguments, one given", "RGBtoGrayscale colour.psd", 2, "",
     "RGBtoGrayscale takes SOURCE.psd OUTPUT.psd LEVEL (3 arguments, got 1)"},
    {"info without its document", "info", 2, "", "info takes DOCUMENT.psd (1 argument, got 0)"},
    {"preview with one argument", "preview picture.psd", 2, "", "preview takes DOCUMENT.psd OUT.png (2 arguments, got 1)"},
    {"prepare in capitals, with one argument", "PREPARE picture.psd", 2, "", "prepare takes IN.psd OUT.psd"},
    {"list without its folder", "list", 2, "", "list takes FOLDER (1 argument, got 0)"},
    {"a colour that is not one", "SetInColor red", 2, "", "not a colour: 'red' (COLOUR: #rrggbb, r,g,b"},
    {"a colour as #rrggbb, printed as the number used", "SetInColor '#0000fF'", 0, "SetInColor 255 -> 0", ""},
    {"a colour as r,g,b", "SetInColor 255,255,255", 0, "SetInColor 16777215 -> 0", ""},
    {"a colour part past 255", "SetInColor 256,0,0", 2, "", "not a colour: '256,0,0'"},
    {"a colour of two parts", "SetInColor 1,2", 2, "", "not a colour: '1,2'"},
    {"a short #colour", "SetInColor '#12345'", 2, "", "not a colour: '#12345'"},
    {"a key colour as r,g,b", "MergePSDfiles missing.psd missing.psd 0,0,0", 1, "MergePSDfiles missing.psd missing.psd 0 -> -1", ""},
    {"a value that is not a number", "CreateThumbnail picture.psd big", 2, "", "not a number: 'big' (SIZE)"},
    {"call still passes what it is given", "call FileDelete", 1, "FileDelete -> -1", ""},
    // --module anywhere; a bare name in the current folder
    {"--module after the command", "Version --module '{module}'", 0, "Version -> ", ""},
    {"--module= between two calls", "Version + --module='{module}' Version", 0, "Version -> ", ""},
    {"--module with a bare name found in the current folder", "--module Varnel.so Version", 0, "Version -> ", ""},
    {"--module with a bare name missing from the current folder", "--module Other.so Version", 2, "",
     "cannot load ./Other.so: no such file"},
    {"--module without its path", "Version --module", 2, "", "--module takes PATH"},
    // exit statuses
    {"every call succeeds: 0", "SetInColor 255 + Version", 0, "SetInColor 255 -> 0", ""},
    {"a call returns a failure status: 1", "Version + FileDelete missing.psd", 1, "FileDelete missing.psd -> -1", ""},
    {"info of a file it reads, whatever the verdicts: 0", "info notes.txt", 0, "every command refuses it", ""},
    {"info of a file that cannot be read: 1", "info missing.psd", 1, "no such file; every command refuses it with -1", ""},
    // every message about a file names the cause that happened
    {"-1: a missing document", "SwapColorsPSD missing.psd 0", 1, "-> -1 (cannot read missing.psd: no such file)", ""},
    {"-1: a folder", "MakeStencilPSD folder 0", 1, "-> -1 (cannot read folder: a folder, not a file)", ""},
    {"-1: not a PSD document", "CreateThumbnail notes.txt 64", 1,
     "-> -1 (cannot read notes.txt: not a PSD document (it begins with \"note\", not \"8BPS\"))", ""},
    {"-1: too short", "RGBtoGrayscale short.psd gray.psd 0", 1,
     "-> -1 (cannot read short.psd: too short (6 bytes end inside the header))", ""},
    {"-1: planes cut short", "SwapColorsPSD cut.psd 0", 1, "cut.psd: too short (", ""},
    {"-1: the second document of a pair", "MergePSDfiles picture.psd missing.psd 0", 1,
     "-> -1 (cannot read missing.psd: no such file)", ""},
    {"-1: a document without read permission", "SwapColorsPSD locked.psd 0", 1,
     "cannot read locked.psd: cannot be opened for reading (permission denied)", "", true},
    {"-4 points at prepare", "SwapColorsPSD packed.psd 0", 1,
     "-> -4 (the image data is compressed; `varnel prepare packed.psd OUT.psd` writes it as one the commands read)",
     ""},
    {"-3 that prepare fixes points at prepare", "MergePSDfiles picture.psd deep.psd 0", 1,
     "; `varnel prepare deep.psd OUT.psd` writes it", ""},
    {"-3 that prepare cannot fix: the words alone", "SwapColorsPSD cmyk.psd 0", 1,
     "-> -3 (unsupported document: colour mode data, not 8-bit, or fewer than 3 channels)\n", ""},
    {"FileDelete of a missing file", "FileDelete missing.psd", 1, "-> -1 (no such file)", ""},
    {"FileDelete of a folder", "FileDelete folder", 1, "-> -1 (a folder, not a file)", ""},
    {"OpenFolder of a missing folder", "OpenFolder missing", 1, "-> -1 (no such folder)", ""},
    {"list of a file", "list notes.txt", 1, "OpenFolder notes.txt -> -1 (a file, not a folder)", ""},
    {"info of a folder", "info folder", 1, "a folder, not a file; every command refuses it with -1", ""},
    {"preview of a missing document", "preview missing.psd out.png", 1, "",
     "no preview of missing.psd: cannot read missing.psd: no such file"},
    {"preview of a document too short", "preview short.psd out.png", 1, "", "ends inside the header"},
    {"prepare of a folder", "prepare folder out.psd", 1, "", "cannot read folder: a folder, not a file"},
    {"prepare of a file that is not a PSD", "prepare notes.txt out.psd", 1, "", "not a PSD document"},
    {"prepare of a document without read permission", "prepare locked.psd out.psd", 1, "",
     "cannot read locked.psd: cannot be opened for reading (permission denied)", true},
    // a module that does not load says why
    {"a module that is a folder", "--module folder Version", 2, "", "cannot load ./folder: a folder, not a file"},
    {"a module that is not a library", "--module notes.txt Version", 2, "",
     "cannot load ./notes.txt: not a shared library (it does not begin with the ELF signature)"},
    {"a module without the export", "--module libnothing.so Version", 2, "",
     "cannot use ./libnothing.so: it has no export named 'Version'"},
};

// The files the rows name, one for each cause.
void WriteFixtures(const ScratchFolder& folder)
{
    ASSERT_TRUE(WriteFile(folder / "notes.txt", Bytes{'n', 'o', 't', 'e', 's', '\n'}));
    ASSERT_EQ(std::system(("cp " + Quoted(ModuleBesideProgram()) + " " + Quoted(folder.Path())).c_str()), 0);
    ASSERT_EQ(std::system(("mkdir " + Quoted(folder / "folder")).c_str()), 0);
    ASSERT_TRUE(WriteFile(folder / "short.psd", Bytes{'8', 'B', 'P', 'S', 0, 1}));
    const PsdRecipe picture;
    ASSERT_TRUE(WriteFile(folder / "picture.psd", BuildPsd(picture)));
    ASSERT_TRUE(WriteFile(folder / "cut.psd", BuildPsd([](PsdRecipe& r) { r.truncateTo = ImageDataOffsetOf(r) + 5; })));
    ASSERT_TRUE(WriteFile(folder / "locked.psd", BuildPsd(picture)));
    ASSERT_EQ(std::system(("chmod 000 " + Quoted(folder / "locked.psd")).c_str()), 0);
    ASSERT_TRUE(WriteFile(folder / "deep.psd", BuildPsd([](PsdRecipe& r) {
        r.depth = 16;
        r.imageData.assign(static_cast<size_t>(r.channels * r.height * r.width * 2), 0x40);
    })));
    ASSERT_TRUE(WriteFile(folder / "cmyk.psd", BuildPsd([](PsdRecipe& r) { r.depth = 32; })));
    // Run-length rows: a count for each row of each plane, then each row as one
    // literal run of its three samples.
    ASSERT_TRUE(WriteFile(folder / "packed.psd", BuildPsd([](PsdRecipe& r) {
        r.compression = 1;
        const int rows = r.channels * r.height;
        for (int row = 0; row < rows; ++row) AppendBE16(r.imageData, 4);
        for (int row = 0; row < rows; ++row)
            for (uint8_t byte : {uint8_t{2}, uint8_t{10}, uint8_t{20}, uint8_t{30}}) r.imageData.push_back(byte);
    })));
    // A shared library without the exports: an empty one, built here.
    const std::string source = folder / "nothing.c";
    ASSERT_TRUE(WriteFile(source, Bytes{'i', 'n', 't', ' ', 'n', 'o', 't', 'h', 'i', 'n', 'g', ';', '\n'}));
    ASSERT_EQ(std::system(("cc -shared -fPIC -o " + Quoted(folder / "libnothing.so") + " " + Quoted(source)).c_str()),
              0);
}

class ToolCommandLine : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolCommandLine, ExitStatusAndOutput)
{
    const ToolCase& row = GetParam();
    if (row.needsPermissions && geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchFolder folder;
    WriteFixtures(folder);

    const Printed printed = RunTool(folder.Path(), Replaced(row.arguments, "{module}", ModuleBesideProgram()));
    EXPECT_EQ(printed.exitStatus, row.exitStatus) << "stdout:\n" << printed.out << "stderr:\n" << printed.err;
    if (*row.out == '\0')
        EXPECT_EQ(printed.out, "");
    else
        EXPECT_NE(printed.out.find(row.out), std::string::npos) << printed.out;
    if (*row.err == '\0')
        EXPECT_EQ(printed.err, "");
    else
        EXPECT_NE(printed.err.find(row.err), std::string::npos) << printed.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolCommandLine, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& row) {
                             std::string name;
                             for (const char* c = row.param.behaviour; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(ToolCommandLine, VersionIsTheModulesVersion)
{
    ScratchFolder folder;
    EXPECT_EQ(RunTool(folder.Path(), "--version").out, kVersionLine);
    EXPECT_EQ(RunTool(folder.Path(), "Version").out, std::string("Version -> ") + kVersionText + "\n");
    EXPECT_EQ(Call("Version"), kVersion);
}

}  // namespace
}  // namespace varnel::test

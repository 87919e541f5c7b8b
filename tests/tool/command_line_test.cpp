// The host tool's command line, run as a process in both builds (the Windows
// build under Wine): each row is one behaviour or one mistake, with the exit
// status and what the tool prints on each stream. Results go to stdout, failures
// and usage errors to stderr; every message about a file names the one cause
// that happened.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/loaded_module.h"
#include "io/file_lock.h"
#include "module.h"
#include "psd_builder.h"
#include "tool_run.h"
#include "varnel_version.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

// What a row needs beyond the fixtures every row has.
enum Needs : unsigned {
    kAnywhere = 0,
    kNative = 1,       // the native build only (libpng, ELF files, folders' permissions)
    kImmutable = 2,    // the immutable files and folder, where chattr can make them
    kPermissions = 4,  // a file without read permission; skipped as the superuser
    kLocked = 8,       // the project's lock held by this process, as another program would hold it
    kPipe = 16,        // a named pipe "pipe", natively (opening it would wait for its other end)
};

struct ToolCase {
    const char* behaviour;
    const char* arguments;  // split at spaces; placeholders as in Expand
    int exitStatus;
    const char* out;        // text stdout holds; "" for nothing at all
    const char* err;        // text stderr holds; "" for nothing at all
    unsigned needs = kAnywhere;
};

// A missing or wrong argument, an unknown command or option: exit 2, nothing runs.
const ToolCase kUsageCases[] = {
    {"alone: a short usage on stderr", "", 2, "", "usage: varnel [--module PATH] COMMAND"},
    {"--help on stdout, with the exit codes", "--help", 0, "  2  usage: no command, an unknown command", ""},
    {"--help names every option", "--help", 0, "prepare: --keep-layers, --flatten; contact-sheet: --title TEXT, --row",
     ""},
    {"--help names every colour form", "--help", 0, "#rrggbb, r,g,b with each 0 to 255", ""},
    {"-h after a command", "Version -h", 0, "exit status:", ""},
    {"--version", "--version", 0, "varnel ", ""},
    {"an export in lower case", "version", 0, "Version -> ", ""},
    {"an export in capitals, with its argument", "SETINCOLOR 255", 0, "SetInColor 255 -> 0", ""},
    {"a tool command in capitals", "LIST .", 0, "GetFile -> -3", ""},
    {"a near miss of an export", "SwapColrsPSD picture.psd 0", 2, "", "did you mean SwapColorsPSD?"},
    {"a near miss in the wrong case", "mergepsdfile a.psd b.psd 0", 2, "", "did you mean MergePSDfiles?"},
    {"a near miss of a tool command", "previw a.psd b.png", 2, "", "did you mean preview?"},
    {"the start of a name", "Thumb a.psd", 2, "", "unknown command 'Thumb' (varnel --help lists them)"},
    {"the start of a longer name", "RGBto a.psd b.psd 0", 2, "", "did you mean RGBtoGrayscale?"},
    {"nothing near", "frobnicate", 2, "", "unknown command 'frobnicate' (varnel --help lists them)"},
    {"a mistyped option of the tool", "--modul Varnel Version", 2, "",
     "unknown option '--modul'; did you mean --module?"},
    {"a mistyped option after a call", "Version --verison", 2, "",
     "unknown option '--verison'; did you mean --version?"},
    {"a mistyped option of prepare", "prepare picture.psd out.psd --keep-layer", 2, "",
     "unknown option '--keep-layer' for prepare; did you mean --keep-layers?"},
    {"a mistyped option of contact-sheet", "contact-sheet sheet.png --titel T", 2, "",
     "unknown option '--titel' for contact-sheet; did you mean --title?"},
    {"an option no command takes", "SwapColorsPSD picture.psd 0 -q", 2, "", "unknown option '-q' (varnel --help"},
    {"a negative number is a value, not an option", "CreateThumbnail picture.psd -5", 1, "", "-> -8 (the thumbnail"},
    {"a missing argument after a good call", "SetInColor 15081000 + SwapColorsPSD picture.psd", 2, "",
     "SwapColorsPSD takes DOCUMENT.psd NEW-COLOUR (2 arguments, got 1)"},
    {"an argument too many", "GetFile x", 2, "", "GetFile takes no arguments (got 1)"},
    {"three arguments, one given", "RGBtoGrayscale colour.psd", 2, "",
     "RGBtoGrayscale takes SOURCE.psd OUTPUT.psd LEVEL (3 arguments, got 1)"},
    {"info without its document", "info", 2, "", "info takes DOCUMENT.psd (1 argument, got 0)"},
    {"preview with one argument", "preview picture.psd", 2, "",
     "preview takes DOCUMENT.psd OUT.png (2 arguments, got 1)"},
    {"prepare in capitals, with one argument", "PREPARE picture.psd", 2, "", "prepare takes IN.psd OUT.psd"},
    {"list without its folder", "list", 2, "", "list takes FOLDER (1 argument, got 0)"},
    {"a colour that is not one", "SetInColor red", 2, "", "not a colour: 'red' (COLOUR: #rrggbb, r,g,b"},
    {"a colour as #rrggbb, printed as the number used", "SetInColor #0000fF", 0, "SetInColor 255 -> 0", ""},
    {"a colour as r,g,b", "SetInColor 255,255,255", 0, "SetInColor 16777215 -> 0", ""},
    {"a colour part past 255", "SetInColor 256,0,0", 2, "", "not a colour: '256,0,0'"},
    {"a colour of two parts", "SetInColor 1,2", 2, "", "not a colour: '1,2'"},
    {"a short #colour", "SetInColor #12345", 2, "", "not a colour: '#12345'"},
    {"a value that is not a number", "CreateThumbnail picture.psd big", 2, "", "not a number: 'big' (SIZE)"},
    {"--module after the command", "Version --module {module}", 0, "Version -> ", ""},
    {"--module= between two calls", "Version + --module={module} Version", 0, "Version -> ", ""},
    {"--module with a bare name found in the current folder", "--module {library} Version", 0, "Version -> ", ""},
    {"--module with a bare name missing from the current folder", "--module Other Version", 2, "",
     "cannot load {here}Other: no such file"},
    {"--module without its path", "Version --module", 2, "", "--module takes PATH"},
    {"call of a name the module does not export", "call Verison", 2, "",
     "has no export named 'Verison'; did you mean Version?"},
    {"a module that is a folder", "--module folder Version", 2, "", "cannot load {here}folder: a folder, not a file"},
    {"a module that is not a library", "--module notes.txt Version", 2, "",
     "cannot load {here}notes.txt: {not-library}"},
    {"a module without the export", "--module libnothing.so Version", 2, "",
     "cannot use ./libnothing.so: it has no export named 'Version'", kNative},
};

// Calls and the tool's own commands that run and fail, or succeed: exit 0 or 1.
const ToolCase kRunCases[] = {
    {"every call succeeds: 0", "SetInColor 255 + Version", 0, "SetInColor 255 -> 0", ""},
    {"a failure on stderr, the results on stdout: 1", "Version + FileDelete missing.psd", 1, "Version -> ",
     "FileDelete missing.psd -> -1 (no such file)"},
    {"call still passes what it is given", "call FileDelete", 1, "", "FileDelete -> -1"},
    {"a key colour as r,g,b", "MergePSDfiles missing.psd missing.psd 0,0,0", 1, "",
     "MergePSDfiles missing.psd missing.psd 0 -> -1"},
    {"prepare --flatten", "prepare picture.psd out.psd --flatten", 0, "prepare picture.psd -> out.psd", ""},
    // info: 0 for a PSD document, whatever the verdicts; 1 for any other file
    {"info of a document the commands refuse: 0", "info deep.psd", 0, "16-bit documents are refused with -3", ""},
    {"info of a document prepare takes: 0, with its advice", "info packed.psd", 0, "`varnel prepare` makes it", ""},
    {"info of a file that is not a PSD document: 1", "info notes.txt", 1, "the library's parse refuses it",
     "varnel: cannot read notes.txt: not a PSD document (it begins with \"note\", not \"8BPS\"); every command"},
    {"info of a PNG file renamed .psd: 1", "info png.psd", 1, "signature",
     "not a PSD document (it begins with \".PNG\""},
    {"info of a document cut short in its header: 1", "info short.psd", 1, "file length",
     "cannot read short.psd: too short (6 bytes end inside the header)"},
    {"info of a document cut short in its planes: 1", "info cut.psd", 1, "image data",
     "cannot read cut.psd: too short ("},
    {"info of a missing file: 1", "info missing.psd", 1, "",
     "varnel: cannot read missing.psd: no such file; every command refuses it with -1"},
    {"info of a folder: 1", "info folder", 1, "", "cannot read folder: a folder, not a file; every command"},
};

// Every status that stands for several causes names the one that happened.
const ToolCase kCauseCases[] = {
    {"-1: a missing document", "SwapColorsPSD missing.psd 0", 1, "", "-> -1 (cannot read missing.psd: no such file)"},
    {"-1: a folder", "MakeStencilPSD folder 0", 1, "", "-> -1 (cannot read folder: a folder, not a file)"},
    {"-1: a named pipe", "SwapColorsPSD pipe 0", 1, "",
     "-> -1 (cannot read pipe: not a regular file (a pipe, a device or a socket))", kPipe},
    {"-1: not a PSD document", "CreateThumbnail notes.txt 64", 1, "",
     "-> -1 (cannot read notes.txt: not a PSD document (it begins with \"note\", not \"8BPS\"))"},
    {"-1: too short", "RGBtoGrayscale short.psd gray.psd 0", 1, "",
     "-> -1 (cannot read short.psd: too short (6 bytes end inside the header))"},
    {"-1: planes cut short", "SwapColorsPSD cut.psd 0", 1, "", "cut.psd: too short ("},
    {"-1: the second document of a pair", "MergePSDfiles picture.psd missing.psd 0", 1, "",
     "-> -1 (cannot read missing.psd: no such file)"},
    {"-1: a document without read permission", "SwapColorsPSD locked.psd 0", 1, "",
     "cannot read locked.psd: cannot be opened for reading (permission denied)", kPermissions},
    {"-4 points at prepare", "SwapColorsPSD packed.psd 0", 1, "",
     "-> -4 (the image data is compressed; `varnel prepare packed.psd OUT.psd` writes it as one the commands read)"},
    {"-3 that prepare fixes points at prepare", "MergePSDfiles picture.psd deep.psd 0", 1, "",
     "; `varnel prepare deep.psd OUT.psd` writes it"},
    {"-3 that prepare cannot fix: the words alone", "SwapColorsPSD multichannel.psd 0", 1, "",
     "-> -3 (unsupported document: colour mode data, not 8-bit, or fewer than 3 channels)\n"},
    {"-5: a missing folder", "RGBtoGrayscale picture.psd missing/gray.psd 0", 1, "",
     "-> -5 (cannot write missing/gray.psd: no such folder 'missing')"},
    {"-5: a folder in the output's place", "RGBtoGrayscale picture.psd folder 0", 1, "",
     "-> -5 (cannot write folder: a folder, not a file)"},
    {"-5: a named pipe in the output's place", "RGBtoGrayscale picture.psd pipe 0", 1, "",
     "-> -5 (cannot write pipe: not a regular file (a pipe, a device or a socket))", kPipe},
    {"-5: an immutable document", "SwapColorsPSD frozen.psd 0", 1, "", "-> -5 (cannot write frozen.psd: {immutable})",
     kImmutable},
    {"-5: a folder that takes no new file", "RGBtoGrayscale picture.psd frozen/gray.psd 0", 1, "",
     "-> -5 (cannot write frozen/gray.psd: the folder 'frozen' takes no new file (it is immutable))",
     kImmutable | kNative},
    {"FileDelete of a missing file", "FileDelete missing.psd", 1, "", "-> -1 (no such file)"},
    {"FileDelete of a folder", "FileDelete folder", 1, "", "-> -1 (a folder, not a file)"},
    {"OpenFolder of a missing folder", "OpenFolder missing", 1, "", "-> -1 (no such folder)"},
    {"list of a file", "list notes.txt", 1, "list notes.txt", "OpenFolder notes.txt -> -1 (a file, not a folder)"},
    {"preview of a missing document", "preview missing.psd out.png", 1, "",
     "no preview of missing.psd: cannot read missing.psd: no such file", kNative},
    {"preview of a document too short", "preview short.psd out.png", 1, "", "ends inside the header", kNative},
    {"preview to a folder", "preview picture.psd folder", 1, "", "varnel: cannot write folder: a folder, not a file",
     kNative},
    {"prepare of a folder", "prepare folder out.psd", 1, "", "cannot read folder: a folder, not a file"},
    {"prepare of a file that is not a PSD", "prepare notes.txt out.psd", 1, "", "not a PSD document"},
    {"prepare of a document without read permission", "prepare locked.psd out.psd", 1, "",
     "cannot read locked.psd: cannot be opened for reading (permission denied)", kPermissions},
};

// The project commands: each of the causes their -5, -15 and -9 stand for.
const ToolCase kProjectCases[] = {
    {"OpenVNX of a project that opens", "OpenVNX project.vnx copy/scene", 0, "-> 0 (done)", ""},
    {"OpenVNX of a mistyped project", "OpenVNX projcet.vnx copy/scene", 1, "",
     "-> -15 (no such project: neither projcet.vnx nor its count file projcet.dat exists)"},
    {"OpenVNX without the count file", "OpenVNX countless.vnx copy/scene", 1, "",
     "-> -15 (no count file countless.dat beside the project)"},
    {"OpenVNX with a count file cut short", "OpenVNX short.vnx copy/scene", 1, "",
     "-> -15 (the count file short.dat holds 50 bytes, not 104)"},
    {"OpenVNX with a folder for its count file", "OpenVNX boxed.vnx copy/scene", 1, "",
     "-> -15 (the count file boxed.dat: a folder, not a file)"},
    {"OpenVNX with a project path of two characters", "OpenVNX pv copy/scene", 1, "",
     "-> -15 (the project path is under 3 characters"},
    {"OpenVNX with an immutable count file", "OpenVNX locked.vnx copy/scene", 1, "",
     "-> -15 (the count file locked.dat: {immutable}; OpenVNX takes only files it may write)", kImmutable},
    {"OpenVNX while another program saves", "OpenVNX project.vnx copy/scene", 1, "",
     "-> -15 (another program keeps the project locked (it is saving or opening it))", kLocked},
    {"SaveVNX while another program opens", "SaveVNX scenes/scene project.vnx", 1, "",
     "-> -15 (another program keeps the project locked (it is saving or opening it))", kLocked},
    {"OpenVNX without the project file", "OpenVNX orphan.vnx copy/scene", 1, "",
     "-> -9 (no such project file orphan.vnx)"},
    {"OpenVNX of a project file cut short", "OpenVNX cut.vnx copy/scene", 1, "",
     "-> -9 (the project file cut.vnx holds 1 byte, fewer than the 3 its count file records)"},
    {"OpenVNX with an immutable project file", "OpenVNX frozen.vnx copy/scene", 1, "",
     "-> -9 (the project file frozen.vnx: {immutable}; OpenVNX takes only files it may write)", kImmutable},
    {"OpenVNX into a missing folder", "OpenVNX project.vnx missing/scene", 1, "",
     "-> -5 (cannot write missing/scene1.nwq: no such folder 'missing')"},
    {"OpenVNX onto a folder in a member's place", "OpenVNX project.vnx member", 1, "",
     "-> -5 (cannot write member1.nwq: a folder, not a file)"},
    {"SaveVNX into a missing folder", "SaveVNX scenes/scene missing/project.vnx", 1, "",
     "-> -5 (cannot write missing/project.vnx: no such folder 'missing')"},
    {"SaveVNX onto a folder", "SaveVNX scenes/scene folder", 1, "",
     "-> -5 (cannot write folder: a folder, not a file)"},
    {"SaveVNX to a path ending in dat", "SaveVNX scenes/scene project.dat", 1, "",
     "-> -5 (the project path ends in \"dat\", so it would be its own count file)"},
    {"SaveVNX to a path of two characters", "SaveVNX scenes/scene pv", 1, "", "-> -5 (the project path is under 3"},
    {"SaveVNX onto an immutable project file", "SaveVNX scenes/scene frozen.vnx", 1, "",
     "-> -5 (cannot write frozen.vnx: {immutable})", kImmutable},
    {"SaveVNX with a folder for its count file", "SaveVNX scenes/scene boxed.vnx", 1, "",
     "-> -15 (cannot write boxed.dat: a folder, not a file)"},
    {"SaveVNX with an immutable count file", "SaveVNX scenes/scene locked.vnx", 1, "",
     "-> -15 (cannot write locked.dat: {immutable})", kImmutable},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A row's text with the build's own words in place of the placeholders.
std::string Expand(std::string text)
{
#ifdef _WIN32
    text = Replaced(text, "{here}", ".\\");
    text = Replaced(text, "{not-library}", "not a DLL (it does not begin with \"MZ\")");
    text = Replaced(text, "{immutable}", "read-only (no permission to write it)");
#else
    text = Replaced(text, "{here}", "./");
    text = Replaced(text, "{not-library}", "not a shared library (it does not begin with the ELF signature)");
    text = Replaced(text, "{immutable}", "immutable (no one may change it)");
#endif
    text = Replaced(text, "{library}", kModuleFileName);
    return Replaced(text, "{module}", ModuleBesideProgram());
}

std::vector<std::string> Words(const char* arguments)
{
    std::vector<std::string> words;
    for (const char* at = arguments; *at != '\0';) {
        const char* end = at;
        while (*end != '\0' && *end != ' ') ++end;
        words.push_back(Expand(std::string(at, end)));
        at = *end == ' ' ? end + 1 : end;
    }
    return words;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The 104-byte count file of a project whose first member holds count bytes.
Bytes CountFile(uint8_t count)
{
    Bytes counts(104, 0);
    counts[0] = count;
    return counts;
}

void WriteDocuments(const ScratchFolder& folder)
{
    ASSERT_TRUE(WriteFile(folder / "notes.txt", Text("notes\n")));
    ASSERT_TRUE(WriteFile(folder / "png.psd", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}));
    ASSERT_TRUE(WriteFile(folder / "short.psd", Bytes{'8', 'B', 'P', 'S', 0, 1}));
    const PsdRecipe picture;
    for (const char* name : {"picture.psd", "locked.psd", "frozen.psd"})
        ASSERT_TRUE(WriteFile(folder / name, BuildPsd(picture)));
    ASSERT_TRUE(WriteFile(folder / "cut.psd", BuildPsd([](PsdRecipe& r) { r.truncateTo = ImageDataOffsetOf(r) + 5; })));
    ASSERT_TRUE(WriteFile(folder / "deep.psd", BuildPsd([](PsdRecipe& r) {
        r.depth = 16;
        r.imageData.assign(static_cast<size_t>(r.channels * r.height * r.width * 2), 0x40);
    })));
    ASSERT_TRUE(
        WriteFile(folder / "multichannel.psd", BuildPsd([](PsdRecipe& r) { r.colourMode = 7, r.depth = 32; })));
    // Run-length rows: a count for each row of each plane, then each row as one
    // literal run of its three samples.
    ASSERT_TRUE(WriteFile(folder / "packed.psd", BuildPsd([](PsdRecipe& r) {
        r.compression = 1;
        const int rows = r.channels * r.height;
        for (int row = 0; row < rows; ++row) AppendBE16(r.imageData, 4);
        for (int row = 0; row < rows; ++row)
            for (uint8_t byte : {uint8_t{2}, uint8_t{10}, uint8_t{20}, uint8_t{30}}) r.imageData.push_back(byte);
    })));
}

// A project and its count file in each state the rows name; the members to save.
void WriteProjects(const ScratchFolder& folder)
{
    for (const char* name : {"folder", "scenes", "copy", "boxed.dat", "member1.nwq", "frozen"})
        ASSERT_TRUE(fs::create_directory(folder / name));
    ASSERT_TRUE(WriteFile(folder / "scenes/scene1.nwq", Text("one")));
    for (const char* name : {"project", "locked", "frozen"}) {
        ASSERT_TRUE(WriteFile(folder / (std::string(name) + ".vnx"), Text("one")));
        ASSERT_TRUE(WriteFile(folder / (std::string(name) + ".dat"), CountFile(3)));
    }
    ASSERT_TRUE(WriteFile(folder / "countless.vnx", Text("one")));
    ASSERT_TRUE(WriteFile(folder / "short.vnx", Text("one")));
    ASSERT_TRUE(WriteFile(folder / "short.dat", Bytes(50, 0)));
    ASSERT_TRUE(WriteFile(folder / "orphan.dat", CountFile(3)));
    ASSERT_TRUE(WriteFile(folder / "cut.vnx", Text("o")));
    ASSERT_TRUE(WriteFile(folder / "cut.dat", CountFile(3)));
}

void WriteModules(const ScratchFolder& folder)
{
    fs::copy_file(ModuleBesideProgram(), folder / kModuleFileName);
#ifndef _WIN32
    // A shared library without the exports: an empty one, built here.
    ASSERT_TRUE(WriteFile(folder / "nothing.c", Text("int nothing;\n")));
    ASSERT_EQ(std::system(("cc -shared -fPIC -o " + Quoted(folder / "libnothing.so") + " " +
                           Quoted(folder / "nothing.c")).c_str()),
              0);
#endif
}

class ToolCommandLine : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolCommandLine, ExitStatusAndOutput)
{
    const ToolCase& row = GetParam();
#ifdef _WIN32
    if ((row.needs & (kNative | kPermissions | kPipe)) != 0) GTEST_SKIP() << "the native build only";
#else
    if ((row.needs & kPermissions) != 0 && geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
#endif
    ScratchFolder folder;
    WriteDocuments(folder);
    WriteProjects(folder);
    WriteModules(folder);
    if ((row.needs & kPermissions) != 0) fs::permissions(folder / "locked.psd", fs::perms::none);
#ifndef _WIN32
    if ((row.needs & kPipe) != 0) {
        ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    }
#endif
    // Made immutable after the folder and undone before it goes.
    std::vector<std::unique_ptr<ImmutableFile>> immutable;
    if ((row.needs & kImmutable) != 0) {
        for (const char* name : {"frozen.psd", "frozen", "frozen.vnx", "locked.dat"}) {
            immutable.push_back(std::make_unique<ImmutableFile>(folder / name));
            if (!immutable.back()->Applied()) GTEST_SKIP() << "no immutable files here (needs root and chattr)";
        }
    }

    FileLock lock;
    if ((row.needs & kLocked) != 0) {
        ASSERT_TRUE(lock.Take((folder / "project.dat").c_str(), LockMode::Exclusive));
        ASSERT_TRUE(lock.Held());
    }
    const ToolRun run = RunTool(folder.Path(), Words(row.arguments));
    EXPECT_EQ(run.exitStatus, row.exitStatus) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    const std::string out = Expand(row.out);
    const std::string err = Expand(row.err);
    if (out.empty())
        EXPECT_EQ(run.out, "");
    else
        EXPECT_NE(run.out.find(out), std::string::npos) << run.out;
    if (err.empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(err), std::string::npos) << run.err;
}

std::string RowName(const testing::TestParamInfo<ToolCase>& row)
{
    std::string name;
    for (const char* c = row.param.behaviour; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Usage, ToolCommandLine, testing::ValuesIn(kUsageCases), RowName);
INSTANTIATE_TEST_SUITE_P(Runs, ToolCommandLine, testing::ValuesIn(kRunCases), RowName);
INSTANTIATE_TEST_SUITE_P(Causes, ToolCommandLine, testing::ValuesIn(kCauseCases), RowName);
INSTANTIATE_TEST_SUITE_P(Projects, ToolCommandLine, testing::ValuesIn(kProjectCases), RowName);

TEST(ToolCommandLine, VersionIsTheModulesVersion)
{
    ScratchFolder folder;
    EXPECT_EQ(RunTool(folder.Path(), {"--version"}).out, std::string("varnel ") + kVersionText + "\n");
    EXPECT_EQ(RunTool(folder.Path(), {"Version"}).out, std::string("Version -> ") + kVersionText + "\n");
    EXPECT_EQ(Call("Version"), kVersion);
}

}  // namespace
}  // namespace varnel::test

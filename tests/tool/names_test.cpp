// The names the host tool is given and the bytes it prints. On Windows it takes
// its wide command line and hands each argument to the module in the ANSI code
// page exactly, or refuses the line before any command runs; it writes to a pipe
// in UTF-8 and to a console in wide characters. On both builds the bytes of a
// document or a listing are shown escaped, one sentence a line, never obeyed by
// the terminal. The tool runs as another process, as a user starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layered_psd.h"
#include "module.h"
#include "viewer/shown_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnel::test {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

#ifdef _WIN32
std::wstring Widened(UINT codePage, const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return wide;
}

// Names in a folder in UTF-8, whatever the code page, sorted, without "." and "..".
std::vector<std::string> Utf8NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((Widened(CP_ACP, folder) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        char name[MAX_PATH * 4];
        WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr);
        if (std::string(name) != "." && std::string(name) != "..") names.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool PutUtf8Named(const std::string& folder, const std::string& utf8Name, const Bytes& bytes)
{
    const std::wstring path = Widened(CP_ACP, folder) + L"\\" + Widened(CP_UTF8, utf8Name);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    return CloseHandle(file) && whole;
}

// A word in single quotes for the Unix shell (no name here holds one).
std::string ShellWord(const std::string& word) { return "'" + word + "'"; }

// The tool started the way a user starts it from a Unix terminal: by wine, under
// a Unix locale, which sets its ANSI code page (Wine takes the locale from the Unix
// side only, not from the environment a Windows program hands on). Its UTF-8
// arguments reach it as wide characters. With console, it writes to a terminal
// (script's pseudo-terminal) rather than to files; what the terminal received is
// the output then.
ToolRun RunToolUnderWine(const std::vector<std::string>& arguments, const std::string& locale, bool console)
{
    static int counter = 0;
    const std::string stem = "scratch/wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    std::string folder = ProgramFolder();
    if (folder.rfind("Z:", 0) == 0) folder = folder.substr(2);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const char* locales = std::getenv("VARNEL_LOCALES");
    std::string line = std::string(VARNEL_WINE) + " " + ShellWord(folder + "/varnel.exe");
    for (const std::string& argument : arguments) line += " " + ShellWord(argument);
    std::string script = "export LANG=" + locale + " LC_ALL=" + locale;
    if (locales != nullptr) script += " LOCPATH=" + ShellWord(locales);
    script += "\n";
    // The terminal is made wide enough that Wine does not wrap a sentence.
    const std::string outputs = " > " + stem + ".out 2> " + stem + ".err\n";
    script += console ? "script -qec \"stty cols 1000; " + line + "\" /dev/null" + outputs : line + outputs;
    script += "echo $? > " + stem + ".part && mv " + stem + ".part " + stem + ".code\n";
    ToolRun run;
    if (!WriteFile(stem + ".sh", Bytes(script.begin(), script.end()))) return run;
    std::string command = "/bin/sh " + stem + ".sh";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return run;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine does not wait for a Unix program it starts: the exit code's file is
    // written last, and waited for.
    for (int attempt = 0; attempt < 2400 && !FileExists(stem + ".code"); ++attempt) Sleep(25);
    const std::string code = Text(ReadFile(stem + ".code"));
    if (!code.empty()) run.status = std::atoi(code.c_str());
    run.out = Text(ReadFile(stem + ".out"));
    run.err = Text(ReadFile(stem + ".err"));
    for (const char* end : {".sh", ".out", ".err", ".code"}) DeleteFileA((stem + end).c_str());
    return run;
}

// The tool with UTF-8 arguments, given to it as wide characters; under a Unix
// locale when one is named. program: another copy of the tool.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& locale = "",
                const std::wstring& program = L"")
{
    if (!locale.empty()) return RunToolUnderWine(arguments, locale, false);
    static int counter = 0;
    const std::string stem = "scratch/names-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    std::wstring line =
        L"\"" + (program.empty() ? Widened(CP_ACP, ProgramFolder()) + L"\\varnel.exe" : program) + L"\"";
    for (const std::string& argument : arguments) line += L" \"" + Widened(CP_UTF8, argument) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    std::error_code error;
    std::filesystem::create_directories("scratch", error);
    const HANDLE out = create(stem + ".out");
    const HANDLE err = create(stem + ".err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    ToolRun run;
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = Text(ReadFile(stem + ".out"));
    run.err = Text(ReadFile(stem + ".err"));
    DeleteFileA((stem + ".out").c_str());
    DeleteFileA((stem + ".err").c_str());
    return run;
}
#else
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& = "")
{
    static int counter = 0;
    const std::string stem = "scratch/names-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string program = ProgramFolder() + "/varnel";
    std::error_code error;
    std::filesystem::create_directories("scratch", error);
    ToolRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = Text(ReadFile(stem + ".out"));
    run.err = Text(ReadFile(stem + ".err"));
    unlink((stem + ".out").c_str());
    unlink((stem + ".err").c_str());
    return run;
}
#endif

// The first control byte in text other than the line ends, or -1.
int ControlByteIn(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7f) return byte;
    }
    return -1;
}

// The line of text that holds needle, without its line end; "" when none does.
std::string LineWith(const std::string& text, const std::string& needle)
{
    const size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find_first_of("\r\n", at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       (end == std::string::npos ? text.size() : end) - (start == std::string::npos ? 0 : start + 1));
}

TEST(ShownText, EscapesControlCharactersAndNothingElse)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain name.psd", "plain name.psd"},
        {"C:\\art\\logo.psd", "C:\\art\\logo.psd"},  // a backslash is no control
        {"\x1b[2J \x1b]0;owned\x07 x", "\\x1b[2J \\x1b]0;owned\\x07 x"},
        {"two\nlines\r\t\x7f", "two\\x0alines\\x0d\\x09\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Shown(c.text), c.shown);
        EXPECT_EQ(ShownUtf8(c.text), c.shown);
        EXPECT_EQ(Shown(Shown(c.text)), c.shown);
    }
    // UTF-8: characters kept, the C1 controls as code points, stray bytes as bytes.
    EXPECT_EQ(ShownUtf8("caf\xc3\xa9 \xce\xa9 \xe6\x97\xa5"), "caf\xc3\xa9 \xce\xa9 \xe6\x97\xa5");
    EXPECT_EQ(ShownUtf8("\xc2\x9b" "2J \xc2\x85"), "\\u009b2J \\u0085");
    EXPECT_EQ(ShownUtf8("\xff \xc3 \xe0\x80\x80 \xed\xa0\x80"), "\\xff \\xc3 \\xe0\\x80\\x80 \\xed\\xa0\\x80");
#ifdef _WIN32
    // In the ANSI code page: 1252 decodes 0x81 to the C1 control U+0081; 932 has a
    // lead byte there, which with no trail byte is no character.
    if (GetACP() == 1252) {
        EXPECT_EQ(Shown("caf\xe9 \x9b \x81"), "caf\xe9 \x9b \\u0081");
    } else if (GetACP() == 932) {
        EXPECT_EQ(Shown("\x95\x5c \x81 x\x81"), "\x95\x5c \\x81 x\\x81");
    }
#else
    EXPECT_EQ(Shown("\xc2\x9b"), "\\u009b");
#endif
}

// The layer name of the issue: it would clear the screen, set the window's
// title and ring, and break the line.
const std::string kHostileName = "\x1b[2J \x1b]0;owned\x07 newline\nx";
const std::string kHostileShown = "\\x1b[2J \\x1b]0;owned\\x07 newline\\x0ax";

// prepare's refusal, info's hints and list's entries show the name escaped, each
// sentence on one line, and print no control byte at all.
TEST(ToolNames, BytesFromADocumentOrAListingAreShownNotObeyed)
{
    ScratchFolder scratch;
    std::vector<TestLayer> layers = FlattenFixture();
    layers[1].name = kHostileName;
    layers[1].blend = "mul ";
    const std::string document = scratch / "layered.psd";
    ASSERT_TRUE(WriteFile(document, LayeredDocument(layers)));

    const ToolRun prepared = RunTool({"prepare", document, scratch / "out.psd"});
    EXPECT_EQ(prepared.status, 1) << prepared.err;
    EXPECT_EQ(prepared.out, "");
    EXPECT_EQ(ControlByteIn(prepared.err), -1) << prepared.err;
    // One sentence, one line: the name and what follows it.
    EXPECT_NE(LineWith(prepared.err, "is not prepared").find("layer \"" + kHostileShown + "\" blends in mode"),
              std::string::npos)
        << prepared.err;
    EXPECT_EQ(std::count(prepared.err.begin(), prepared.err.end(), '\n'), 1) << prepared.err;
    EXPECT_FALSE(FileExists(scratch / "out.psd"));

    const ToolRun info = RunTool({"info", document});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(ControlByteIn(info.out), -1) << info.out;
    EXPECT_NE(LineWith(info.out, "cannot convert it").find("layer \"" + kHostileShown + "\" blends in mode"),
              std::string::npos)
        << info.out;

    // A listed name with the same bytes. Under Wine the file is made by the Unix
    // side, which takes any byte but the slash, in a folder of its own outside the
    // scratch folder: the C++ library's folder walk does not end on such a name
    // under Wine, so the Unix side removes it again, and any left by an earlier
    // run that was cut short.
#ifdef _WIN32
    ASSERT_TRUE(RunningUnderWine());
    const std::string folder = "scratch/hostile-listing";
    const std::string make = "rm -rf " + folder + " && mkdir " + folder + " && printf x > \"$(printf '" + folder +
                             "/\\033[2J \\033]0;owned\\007 newline\\nx')\"\n";
    ASSERT_TRUE(WriteFile(scratch / "make.sh", Bytes(make.begin(), make.end())));
    RunUnixShell("sh " + scratch / "make.sh");
    struct Removal {
        std::string folder;
        ~Removal() { RunUnixShell("rm -rf " + folder); }
    } removal{folder};
#else
    const std::string folder = scratch / "listed";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(WriteFile(folder + "/" + kHostileName, Bytes{'x'}));
#endif
    const ToolRun listed = RunTool({"list", folder});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(ControlByteIn(listed.out), -1) << listed.out;
    EXPECT_EQ(LineWith(listed.out, "owned"), "    " + kHostileShown) << listed.out;
    EXPECT_NE(listed.out.find("after 3 entries"), std::string::npos) << listed.out;
}

#ifdef _WIN32
// Whether Wine can give a program code page 932 here (the locale made by the
// japanese_locale test).
bool HaveJapaneseLocale()
{
    const char* locales = std::getenv("VARNEL_LOCALES");
    return locales != nullptr && FileExists(std::string(locales) + "/ja_JP.UTF-8/LC_CTYPE");
}
#endif

// Each command line under a code page: one that holds a name the page cannot
// carry exactly is refused whole, naming the character, before any command runs
// (nothing listed, no file touched); a name it carries reaches the module as it
// is, and is printed back in UTF-8.
TEST(ToolNames, ANameTheCodePageCannotCarryIsRefusedBeforeAnyCommandRuns)
{
#ifndef _WIN32
    GTEST_SKIP() << "natively the tool passes its arguments' bytes as they are: no code page stands between";
#else
    const std::string omega = "\xce\xa9mega.psd", cafe = "caf\xc3\xa9.psd", table = "\xe8\xa1\xa8.psd";
    const Bytes document = BuildPsd(RgbRecipe(4, 4, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 60), 255};
    }));
    const struct {
        const char* locale;
        const char* codePage;
        std::vector<std::string> words;  // NAME stands for the scratch folder's path
        const char* lacking;             // the character refused, "" when the line runs
        std::vector<std::string> left;   // what the folder holds afterwards
    } cases[] = {
        {"C.UTF-8", "1252", {"FileDelete", "NAME/" + omega}, "'\xce\xa9' (U+03A9)", {"Omega.psd", cafe}},
        {"C.UTF-8", "1252", {"list", "NAME", "+", "FileDelete", "NAME/" + omega}, "'\xce\xa9' (U+03A9)",
         {"Omega.psd", cafe}},
        {"C.UTF-8", "1252", {"SwapColorsPSD", "NAME/" + omega, "#ffffff"}, "'\xce\xa9' (U+03A9)", {"Omega.psd", cafe}},
        {"C.UTF-8", "1252", {"info", "NAME/" + omega}, "'\xce\xa9' (U+03A9)", {"Omega.psd", cafe}},
        {"C.UTF-8", "1252", {"prepare", "NAME/Omega.psd", "NAME/" + omega}, "'\xce\xa9' (U+03A9)",
         {"Omega.psd", cafe}},
        {"C.UTF-8", "1252", {"SaveVNX", "NAME/m", "NAME/\xe2\x82\xacx.vnx"}, "",
         {"Omega.psd", cafe, "\xe2\x82\xacx.dat", "\xe2\x82\xacx.vnx"}},
        {"C.UTF-8", "1252", {"FileDelete", "NAME/" + cafe}, "", {"Omega.psd"}},
        {"ja_JP.UTF-8", "932", {"FileDelete", "NAME/" + cafe}, "'\xc3\xa9' (U+00E9)",
         {"Omega.psd", cafe, omega, table}},
        {"ja_JP.UTF-8", "932", {"FileDelete", "NAME/" + omega}, "", {"Omega.psd", cafe, table}},
        {"ja_JP.UTF-8", "932", {"FileDelete", "NAME/" + table}, "", {"Omega.psd", cafe, omega}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.words[0] + " " + c.words[1]);
        const bool japanese = std::string(c.codePage) == "932";
        if (japanese && !HaveJapaneseLocale()) {
            ADD_FAILURE() << "no ja_JP.UTF-8 locale under VARNEL_LOCALES (made by the test japanese_locale with "
                             "localedef, from Debian's locales package)";
            continue;
        }
        ScratchFolder scratch;
        ASSERT_TRUE(PutUtf8Named(scratch.Path(), "Omega.psd", document));
        ASSERT_TRUE(PutUtf8Named(scratch.Path(), cafe, document));
        if (japanese) {
            ASSERT_TRUE(PutUtf8Named(scratch.Path(), omega, document));
            ASSERT_TRUE(PutUtf8Named(scratch.Path(), table, document));
        }
        std::vector<std::string> words = c.words;
        for (std::string& word : words)
            if (word.rfind("NAME", 0) == 0) word = scratch.Path() + word.substr(4);
        const ToolRun run = RunTool(words, c.locale);
        if (*c.lacking != '\0') {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(std::string("code page (") + c.codePage + ") has no " + c.lacking),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("no command was run"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            // Printed back in UTF-8, as given.
            EXPECT_NE(run.out.find(words[1]), std::string::npos) << run.out;
        }
        std::vector<std::string> left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Utf8NamesIn(scratch.Path()), left);
        EXPECT_EQ(ReadFile(scratch / "Omega.psd"), document);
    }
#endif
}

// To a console the tool writes wide characters, which the console shows whatever
// its code page: under Wine, from a Unix terminal, they arrive in UTF-8, wrapped
// in Wine's own cursor sequences (allowed for: only the text is looked for). A
// name the ANSI code page holds is listed as itself; one it lacks is refused with
// the character shown.
TEST(ToolNames, ATerminalShowsNamesAsTheyAre)
{
#ifndef _WIN32
    GTEST_SKIP() << "natively the tool writes a name's bytes to the terminal as they are (escaped)";
#else
    ScratchFolder scratch;
    const std::string cafe = "caf\xc3\xa9.psd";
    ASSERT_TRUE(PutUtf8Named(scratch.Path(), cafe, Bytes{1}));
    const ToolRun listed = RunToolUnderWine({"list", scratch.Path()}, "C.UTF-8", true);
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("    " + cafe), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("caf\xe9"), std::string::npos) << listed.out;
    const ToolRun refused = RunToolUnderWine({"FileDelete", "\xce\xa9.psd"}, "C.UTF-8", true);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("has no '\xce\xa9' (U+03A9)"), std::string::npos) << refused.out;
#endif
}

// The module beside the tool is found by the tool's own folder: one named with a
// character the ANSI code page lacks is not taken for a look-alike folder ("Ω"
// for "O") holding another module.
TEST(ToolNames, AProgramFolderTheCodePageLacksLeadsToNoOtherModule)
{
#ifndef _WIN32
    GTEST_SKIP() << "natively the program's folder is bytes, as the system gives them";
#else
    if (GetACP() != 1252) GTEST_SKIP() << "made for code page 1252, which lacks the omega; this is " << GetACP();
    ScratchFolder scratch;
    const std::wstring folder = Widened(CP_ACP, scratch.Path()) + L"\\";
    ASSERT_TRUE(CreateDirectoryW((folder + L"\u03a9tool").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"Otool").c_str(), nullptr));
    const std::wstring built = Widened(CP_ACP, ProgramFolder()) + L"\\";
    ASSERT_TRUE(CopyFileW((built + L"varnel.exe").c_str(), (folder + L"\u03a9tool\\varnel.exe").c_str(), TRUE));
    ASSERT_TRUE(CopyFileW((built + L"Varnel.dll").c_str(), (folder + L"Otool\\Varnel.dll").c_str(), TRUE));
    const ToolRun run = RunTool({"Version"}, "", folder + L"\u03a9tool\\varnel.exe");
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot load"), std::string::npos) << run.err;
#endif
}

}  // namespace
}  // namespace varnel::test

// Paths as long as the platform allows, through every command that reads or
// writes: natively up to PATH_MAX (4096 bytes with the terminator), in the DLL past
// the 260 characters of the old Windows limit. Each command works on them and
// leaves nothing beside its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

using test::Bytes;
using test::Call;
using test::CallWithPath;

// Files under paths too long for the runtime's own calls: the test reaches them
// the way the system allows, in the long form in the DLL.
#ifdef _WIN32
constexpr char kSeparator = '\\';

std::wstring SystemPath(const std::string& path)
{
    std::wstring wide(path.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return L"\\\\?\\" + wide;
}

std::string AbsolutePath(const std::string& relative)
{
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(relative.c_str(), MAX_PATH, full, nullptr);
    return std::string(full, length);
}

bool MakeFolder(const std::string& path) { return CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0; }

bool PutBytes(const std::string& path, const Bytes& bytes)
{
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    return CloseHandle(file) && whole;
}

Bytes GetBytes(const std::string& path)
{
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    Bytes bytes(static_cast<size_t>(GetFileSize(file, nullptr)));
    DWORD got = 0;
    if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// Names in the folder, sorted, without "." and ".."; with removeAll, everything in
// it (and the folder) is removed instead, depth first.
std::vector<std::string> WalkFolder(const std::string& path, bool removeAll)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((SystemPath(path) + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            char name[MAX_PATH * 2];
            WideCharToMultiByte(CP_ACP, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr);
            const std::string text = name;
            if (text == "." || text == "..") continue;
            names.push_back(text);
            if (!removeAll) continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                WalkFolder(path + kSeparator + text, true);
            } else {
                DeleteFileW(SystemPath(path + kSeparator + text).c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    if (removeAll) RemoveDirectoryW(SystemPath(path).c_str());
    std::sort(names.begin(), names.end());
    return names;
}
#else
constexpr char kSeparator = '/';

std::string AbsolutePath(const std::string& relative)
{
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return relative;
    return std::string(folder) + "/" + relative;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool PutBytes(const std::string& path, const Bytes& bytes)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) return false;
    const bool whole = write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(file) == 0 && whole;
}

Bytes GetBytes(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0) return {};
    Bytes bytes;
    unsigned char block[65536];
    ssize_t got = 0;
    while ((got = read(file, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + got);
    close(file);
    return bytes;
}

std::vector<std::string> WalkFolder(const std::string& path, bool removeAll)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir(path.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            names.push_back(name);
            if (!removeAll) continue;
            const std::string inner = path + kSeparator + name;
            struct stat info;
            if (lstat(inner.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                WalkFolder(inner, true);
            } else {
                unlink(inner.c_str());
            }
        }
        closedir(folder);
    }
    if (removeAll) rmdir(path.c_str());
    std::sort(names.begin(), names.end());
    return names;
}
#endif

std::vector<std::string> NamesIn(const std::string& folder) { return WalkFolder(folder, false); }

// A folder deep enough under the scratch folder that each file name of
// nameLength characters in it makes an absolute path of exactly pathLength
// characters. Removed, deep as it is, when the test ends.
class DeepFolder {
public:
    DeepFolder(const test::ScratchFolder& scratch, size_t pathLength, size_t nameLength)
    {
        top_ = AbsolutePath(scratch.Path());
#ifdef _WIN32
        for (char& c : top_) {
            if (c == '/') c = '\\';
        }
#endif
        top_ += kSeparator;
        top_ += "deep";
        path_ = top_;
        made_ = MakeFolder(path_);
        // Components of at most 200 characters, each after a separator, until the
        // folder and a name of nameLength fill the path. A component never leaves
        // room for a separator alone (202 characters to go take 199 and then 1):
        // every length of the scratch folder's path, which holds the process
        // number, comes out exact.
        while (made_ && path_.size() + 1 + nameLength < pathLength) {
            const size_t room = pathLength - nameLength - path_.size() - 1;
            const size_t component = room > 202 ? 200 : room == 202 ? 199 : room - 1;
            if (component == 0) break;
            path_ += kSeparator + std::string(component, static_cast<char>('a' + path_.size() % 26));
            made_ = MakeFolder(path_);
        }
        made_ = made_ && path_.size() + 1 + nameLength == pathLength;
    }
    ~DeepFolder() { WalkFolder(top_, true); }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

private:
    std::string top_;
    std::string path_;
    bool made_ = false;
};

Bytes Document(int32_t side, uint8_t seed)
{
    return test::BuildPsd(test::RgbRecipe(side, side, [seed](int32_t x, int32_t y) {
        return test::Rgb{static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y * 3 + seed),
                         static_cast<uint8_t>(x ^ y)};
    }));
}

// Every path length worth trying here: the old Windows limit (a 259-character
// document path left no room for a temporary name beside it) and past it in the
// DLL; natively within a few bytes of PATH_MAX.
std::vector<size_t> LongPathLengths()
{
#ifdef _WIN32
    return {259, 300};
#else
    return {300, 4090};
#endif
}

// Each command on documents whose paths are exactly the length under test (names
// of five characters: "d.psd"); the project members' names are longer still.
TEST(LongPaths, EveryCommandReadsAndWritesAndLeavesNothingBehind)
{
    for (const size_t length : LongPathLengths()) {
        SCOPED_TRACE("path length " + std::to_string(length));
        test::ScratchFolder scratch;
        const DeepFolder folder(scratch, length, 5);
        ASSERT_TRUE(folder.Made());
        ASSERT_EQ((folder / "d.psd").size(), length);
        const Bytes document = Document(120, 10);
        const Bytes base = Document(120, 90);
        ASSERT_TRUE(PutBytes(folder / "d.psd", document));
        ASSERT_TRUE(PutBytes(folder / "a.psd", document));
        ASSERT_TRUE(PutBytes(folder / "b.psd", base));
        const std::vector<std::string> documents{"a.psd", "b.psd", "d.psd"};

        struct Step {
            const char* name;
            float (*call)(const DeepFolder&);
            const char* output;
        };
        const Step steps[] = {
            {"SwapColorsPSD", [](const DeepFolder& f) {
                 Call("SetInColor", nullptr, 10.0 * 65536 + 10 * 256);
                 return Call("SwapColorsPSD", (f / "d.psd").c_str(), 255.0);
             }, "d.psd"},
            {"MakeStencilPSD", [](const DeepFolder& f) { return Call("MakeStencilPSD", (f / "d.psd").c_str(), 0.0); }, "d.psd"},
            {"RGBtoGrayscale", [](const DeepFolder& f) { return CallWithPath("RGBtoGrayscale", (f / "a.psd").c_str(), 30.0, f / "g.psd"); }, "g.psd"},
            {"MergePSDfiles", [](const DeepFolder& f) { return CallWithPath("MergePSDfiles", (f / "a.psd").c_str(), 10.0 * 65536 + 10 * 256, f / "b.psd"); }, "a.psd"},
            {"HealPSDfiles", [](const DeepFolder& f) { return CallWithPath("HealPSDfiles", (f / "a.psd").c_str(), 1.0, f / "b.psd"); }, "a.psd"},
            {"CreateThumbnail", [](const DeepFolder& f) { return Call("CreateThumbnail", (f / "d.psd").c_str(), 32.0); }, "d.psd"},
        };
        std::vector<std::string> expected = documents;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const Bytes before = GetBytes(folder / step.output);
            EXPECT_EQ(step.call(folder), kStatusOk);
            EXPECT_NE(GetBytes(folder / step.output), before);
            if (std::find(expected.begin(), expected.end(), step.output) == expected.end()) expected.push_back(step.output);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(NamesIn(folder.Path()), expected);
        }

        // A project of two members round-trips under another prefix.
        ASSERT_TRUE(PutBytes(folder / "m1.nwq", test::Filler(5000, 1)));
        ASSERT_TRUE(PutBytes(folder / "m12.dat", test::Filler(700, 2)));
        EXPECT_EQ(CallWithPath("SaveVNX", (folder / "m").c_str(), 0.0, folder / "p.vnx"), kStatusOk);
        EXPECT_EQ(CallWithPath("OpenVNX", (folder / "p.vnx").c_str(), 0.0, folder / "n"), kStatusOk);
        EXPECT_EQ(GetBytes(folder / "n1.nwq"), test::Filler(5000, 1));
        EXPECT_EQ(GetBytes(folder / "n12.dat"), test::Filler(700, 2));
        const std::vector<std::string> withProject{"a.psd", "b.psd", "d.psd", "g.psd", "m1.nwq",
                                                   "m12.dat", "n1.nwq", "n12.dat", "p.dat", "p.vnx"};
        EXPECT_EQ(NamesIn(folder.Path()), withProject);

        // The listing gives the names; a file is deleted.
        ASSERT_EQ(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
        std::vector<std::string> listed;
        char name[260];
        while (Call("GetFile", nullptr, 0.0, name) == kStatusOk) {
            if (std::string(name) != "." && std::string(name) != "..") listed.push_back(name);
        }
        EXPECT_EQ(Call("CloseFolder"), kStatusOk);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, withProject);
        EXPECT_EQ(Call("FileDelete", (folder / "g.psd").c_str()), kStatusOk);
        EXPECT_EQ(Call("FileDelete", (folder / "g.psd").c_str()), kStatusCannotRead);
        EXPECT_EQ(NamesIn(folder.Path()).size(), withProject.size() - 1);
    }
}

// A document whose own name is as long as the file system allows, in a folder
// whose path is long too: no temporary name beside it may be longer.
TEST(LongPaths, LongestNameInALongFolder)
{
    test::ScratchFolder scratch;
    const std::string name = std::string(251, 'n') + ".psd";
#ifdef _WIN32
    const size_t length = 400;
#else
    const size_t length = 4000;
#endif
    const DeepFolder folder(scratch, length, name.size());
    ASSERT_TRUE(folder.Made());
    ASSERT_TRUE(PutBytes(folder / name, Document(40, 3)));
    EXPECT_EQ(CallWithPath("RGBtoGrayscale", (folder / name).c_str(), 0.0, folder / name), kStatusOk);
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{name});
    EXPECT_NE(GetBytes(folder / name), Document(40, 3));
}

#ifdef _WIN32
// The file name that text would reach if it were read leniently in the ANSI code
// page, as the system would take it.
std::wstring LenientName(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return wide;
}
#endif

// Text that is no string of the ANSI code page (a lead byte of code page 932 with
// no trail byte after it) names no file: every command refuses it, touching
// neither the file that a lenient reading of it would name ("a\x81 z" read so
// loses its space) nor any other. Where a document is to be read the refusal is
// -1; an output that cannot be named is one that cannot be created.
TEST(CodePagePaths, TextThatIsNoStringOfTheCodePageNamesNoFile)
{
#ifndef _WIN32
    GTEST_SKIP() << "natively a path is the host's bytes, handed to the system as they are: no code page "
                    "stands between";
#else
    if (GetACP() != 932)
        GTEST_SKIP() << "runs under code page 932 (the test module_tests_cp932, LANG=ja_JP.UTF-8 under Wine); "
                        "this process has code page "
                     << GetACP();
    test::ScratchFolder scratch;
    std::string root = AbsolutePath(scratch.Path());
    std::replace(root.begin(), root.end(), '/', '\\');
    const std::string folder = root + "\\";
    // Valid documents, members and a project, and a file or folder at every name a
    // lenient reading of the broken texts below would reach.
    const Bytes document = Document(8, 1);
    ASSERT_TRUE(PutBytes(folder + "d.psd", document));
    ASSERT_TRUE(PutBytes(folder + "m1.nwq", Bytes{1, 2, 3}));
    ASSERT_EQ(CallWithPath("SaveVNX", (folder + "m").c_str(), 0.0, folder + "q.vnx"), kStatusOk);
    const std::vector<std::string> broken = {"a\x81 z", "x\x81", "d\x81 .psd", "f\x81 ", "m\x81 ", "o\x81 "};
    for (const std::string& name : broken) {
        const std::wstring lenient = SystemPath(folder) + LenientName(name);
        if (name[0] == 'f') {
            CreateDirectoryW(lenient.c_str(), nullptr);
        } else {
            const HANDLE file = CreateFileW((name[0] == 'm' || name[0] == 'o' ? lenient + L"1.nwq" : lenient).c_str(),
                                            GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                WriteFile(file, document.data(), static_cast<DWORD>(document.size()), &written, nullptr);
                CloseHandle(file);
            }
        }
    }
    // A lenient reading names a file that is there: "a\x81 z" must not reach it.
    ASSERT_NE(LenientName("a\x81 z"), L"a\x81 z");
    ASSERT_GE(NamesIn(root).size(), 8u);
    const test::FolderSnapshot before = test::TakeSnapshot(scratch.Path());
    Call("CloseFolder");

    struct Case {
        const char* exportName;
        std::string text;
        std::string memblock1;  // "" for none
        float status;
    };
    const Case cases[] = {
        {"FileDelete", folder + "a\x81 z", "", kStatusCannotRead},
        {"FileDelete", folder + "x\x81", "", kStatusCannotRead},
        {"SwapColorsPSD", folder + "d\x81 .psd", "", kStatusCannotRead},
        {"OpenFolder", folder + "f\x81 ", "", kStatusCannotRead},
        {"SaveVNX", folder + "m\x81 ", folder + "p.vnx", kStatusCannotRead},
        {"OpenVNX", folder + "q.vnx", folder + "o\x81 ", kStatusCannotWrite},
        {"RGBtoGrayscale", folder + "d.psd", folder + "d\x81 .psd", kStatusCannotWrite},
        {"MergePSDfiles", folder + "d.psd", folder + "d\x81 .psd", kStatusCannotRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exportName) + " " + c.text + (c.memblock1.empty() ? "" : " " + c.memblock1));
        const float status = c.memblock1.empty() ? Call(c.exportName, c.text.c_str())
                                                 : CallWithPath(c.exportName, c.text.c_str(), 0.0, c.memblock1);
        EXPECT_STATUS(status, c.status);
        EXPECT_STATUS(Call("GetFile"), kStatusCannotRead);  // no folder was opened
        EXPECT_TRUE(test::TakeSnapshot(scratch.Path()) == before);
    }
#endif
}

// A listed name that holds a character the ANSI code page lacks comes out with
// the page's default character ("?", which no Windows name holds) in its place,
// never as a look-alike: "\u03a9mega.psd" listed as "Omega.psd" would lead the host
// to another file.
TEST(CodePagePaths, AListedNameIsNeverALookAlike)
{
#ifndef _WIN32
    GTEST_SKIP() << "natively a listed name is the system's bytes, handed over as they are";
#else
    // A character each code page lacks, and the look-alike a best fit gives.
    const wchar_t* lacking = GetACP() == 932 ? L"caf\u00e9.psd" : L"\u03a9mega.psd";
    const char* lookAlike = GetACP() == 932 ? "cafe.psd" : "Omega.psd";
    test::ScratchFolder scratch;
    std::string root = AbsolutePath(scratch.Path());
    std::replace(root.begin(), root.end(), '/', '\\');
    ASSERT_TRUE(PutBytes(root + "\\" + lookAlike, Bytes{1}));
    const HANDLE file = CreateFileW((SystemPath(root) + L"\\" + lacking).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_STATUS(Call("OpenFolder", root.c_str()), kStatusOk);
    std::vector<std::string> listed;
    char block[260];  // the host's block
    while (Call("GetFile", nullptr, 0.0, block) == kStatusOk) listed.push_back(block);
    Call("CloseFolder");
    std::sort(listed.begin(), listed.end());
    const std::string question = GetACP() == 932 ? "caf?.psd" : "?mega.psd";
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", question, lookAlike}));
    // The name as listed reaches no file.
    EXPECT_STATUS(Call("FileDelete", (root + "\\" + question).c_str()), kStatusCannotRead);
    EXPECT_EQ(GetBytes(root + "\\" + lookAlike), Bytes{1});
#endif
}

}  // namespace
}  // namespace varnel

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

}  // namespace
}  // namespace varnel

// The output writer: a failure at any point leaves the old file as it was, and
// nothing of the attempt behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "module.h"
#include "io/file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

using test::Bytes;

bool WriteThrough(const std::string& path, const Bytes& bytes)
{
    OutputFile output;
    return output.Open(path.c_str()) && output.Write(bytes.data(), static_cast<int64_t>(bytes.size())) &&
           output.Commit();
}

TEST(OutputFile, CreatesAndReplacesLeavingNothingElse)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(WriteThrough(path, Bytes{1, 2, 3}));
    EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
    ASSERT_TRUE(WriteThrough(path, Bytes{9}));
    EXPECT_EQ(test::ReadFile(path), (Bytes{9}));
    EXPECT_EQ(test::FolderNames(folder.Path()), std::vector<std::string>{"doc.psd"});
}

// Positioned reads and writes and copies between files, as the streaming commands
// use them: a copy comes out the same through the kernel or through memory, and a
// copy that runs past the source's end fails.
TEST(OutputFile, WritesAtPositionsAndCopiesRanges)
{
    test::ScratchFolder folder;
    const std::string sourcePath = folder / "source";
    Bytes sourceBytes(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < sourceBytes.size(); ++i) sourceBytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(test::WriteFile(sourcePath, sourceBytes));

    InputFile source(sourcePath.c_str());
    uint8_t four[4] = {};
    EXPECT_EQ(source.ReadAt(1000, four, 4), 4);
    EXPECT_EQ(Bytes(four, four + 4), Bytes(sourceBytes.begin() + 1000, sourceBytes.begin() + 1004));
    EXPECT_EQ(source.ReadAt(static_cast<int64_t>(sourceBytes.size()) - 2, four, 4), 2);
    EXPECT_FALSE(source.Failed());

    const std::string path = folder / "copy";
    OutputFile output;
    ASSERT_TRUE(output.Open(path.c_str()));
    ASSERT_TRUE(output.Write("ab", 2));
    ASSERT_TRUE(output.CopyFrom(source, 5, static_cast<int64_t>(sourceBytes.size()) - 5));
    ASSERT_TRUE(output.WriteAt(1, "XY", 2));
    EXPECT_EQ(output.Length(), static_cast<int64_t>(sourceBytes.size()) - 3);
    EXPECT_FALSE(output.InPlace());
    ASSERT_TRUE(output.Commit());
    Bytes expected{'a', 'X', 'Y'};
    expected.insert(expected.end(), sourceBytes.begin() + 6, sourceBytes.end());
    EXPECT_EQ(test::ReadFile(path), expected);

    OutputFile pastTheEnd;
    ASSERT_TRUE(pastTheEnd.Open(path.c_str()));
    EXPECT_FALSE(pastTheEnd.CopyFrom(source, 10, static_cast<int64_t>(sourceBytes.size())));
    EXPECT_FALSE(pastTheEnd.Commit());
    EXPECT_EQ(test::ReadFile(path), expected);
}

// The input's identity, taken at the open, tells a file another program changed
// meanwhile from one that stayed as it was, open or closed again. Each change says
// whether it happened: in the DLL an open input keeps every writer out. Times put
// back as they were still count (the record's change time moved); a rename over
// the path does not change the open file's bytes.
TEST(InputFile, IsUnchangedOnlyWhileNoOneWritesCutsOrReplacesIt)
{
    using Change = bool (*)(const std::string& path, const std::string& other);
    const std::pair<const char*, Change> cases[] = {
        {"untouched", [](const std::string&, const std::string&) { return false; }},
        {"rewritten, same length",
         [](const std::string& path, const std::string&) { return test::WriteFile(path, Bytes{9, 9, 9, 9}); }},
        {"cut short",
         [](const std::string& path, const std::string&) {
             std::error_code error;
             std::filesystem::resize_file(path, 2, error);
             return !error;
         }},
        {"its modification time set to what it was",
         [](const std::string& path, const std::string&) {
#ifdef _WIN32
             // Through a handle for its attributes only, which no sharing refuses.
             const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             if (file == INVALID_HANDLE_VALUE) return false;
             FILETIME modified;
             const bool set = GetFileTime(file, nullptr, nullptr, &modified) &&
                              SetFileTime(file, nullptr, nullptr, &modified);
             CloseHandle(file);
             return set;
#else
             std::error_code error;
             const auto modified = std::filesystem::last_write_time(path, error);
             if (!error) std::filesystem::last_write_time(path, modified, error);
             return !error;
#endif
         }},
        {"replaced by a rename",
         [](const std::string& path, const std::string& other) {
             std::error_code error;
             test::WriteFile(other, Bytes{1, 2, 3, 4});
             std::filesystem::rename(other, path, error);
             return !error;
         }},
    };
    for (const bool closeFirst : {false, true}) {
        for (const auto& [name, change] : cases) {
            SCOPED_TRACE(std::string(name) + (closeFirst ? ", closed first" : ", open"));
            test::ScratchFolder folder;
            const std::string path = folder / "doc.psd";
            ASSERT_TRUE(test::WriteFile(path, Bytes{1, 2, 3, 4}));
            // An hour back, so that a rewrite within the clock's resolution of the
            // first write still moves the time.
            std::filesystem::last_write_time(path,
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
            InputFile input(path.c_str());
            ASSERT_TRUE(input.IsOpen());
            EXPECT_TRUE(input.Unchanged());
            if (closeFirst) input.Close();
            const bool changed = change(path, folder / "other.psd");
            EXPECT_EQ(input.Unchanged(), !changed);
            // The open file's own bytes: a rename over its path leaves them, and
            // once closed there is nothing left to tell.
            const bool replaced = std::string(name) == "replaced by a rename";
            EXPECT_EQ(input.ContentUnchanged(), !closeFirst && (!changed || replaced));
        }
    }
    EXPECT_FALSE(InputFile("no such file").Unchanged());
}

TEST(OutputFile, AnAbandonedWriteLeavesTheOldFile)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(test::WriteFile(path, Bytes{1, 2, 3}));
    {
        OutputFile output;
        ASSERT_TRUE(output.Open(path.c_str()));
        ASSERT_TRUE(output.Write("abcdef", 6));
    }
    EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(test::FolderNames(folder.Path()), std::vector<std::string>{"doc.psd"});
}

TEST(OutputFile, RefusesWhatCannotBeWritten)
{
    test::ScratchFolder folder;
    OutputFile output;
    EXPECT_FALSE(output.Open(nullptr));
    EXPECT_FALSE(output.Open(""));
    EXPECT_FALSE(output.Open(folder.Path().c_str()));
    EXPECT_FALSE(output.Open((folder / "no/such/folder/doc.psd").c_str()));
    EXPECT_FALSE(output.Commit());

    const std::string path = folder / "locked.psd";
    ASSERT_TRUE(test::WriteFile(path, Bytes{4, 5}));
    if (!test::SetImmutable(path, true)) GTEST_SKIP() << "cannot make a file read-only here";
    const bool opened = output.Open(path.c_str());
    test::SetImmutable(path, false);
    EXPECT_FALSE(opened);
    EXPECT_EQ(test::ReadFile(path), (Bytes{4, 5}));
    EXPECT_EQ(test::FolderNames(folder.Path()), std::vector<std::string>{"locked.psd"});
}

// A folder flag set with the Unix chattr (on both builds: Wine starts the Unix
// program too). False when that cannot be done here.
bool SetFolderFlag(const std::string& folder, const char* flag)
{
    return test::RunUnixShell(std::string("chattr ") + flag + " " + folder + " && echo done") == "done\n";
}

// The temporary file of a write that fails because its folder changed while it was
// written (made immutable or append-only, or renamed) cannot always be removed at
// once; the next write into that folder that succeeds removes it. The target is
// the old file or the new one, whole, and nothing else stays.
TEST(OutputFile, ATemporaryFileThatCannotBeRemovedGoesWithTheNextWrite)
{
    struct Case {
        const char* name;
        const char* set;    // chattr flag set after the write, "" for a rename
        const char* clear;
    };
    const Case cases[] = {{"immutable", "+i", "-i"}, {"append-only", "+a", "-a"}, {"renamed", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder scratch;
        std::string folder = scratch / "in";
        std::filesystem::create_directories(folder);
        const Bytes original{1, 2, 3};
        ASSERT_TRUE(test::WriteFile(folder + "/doc.psd", original));
        OutputFile output;
        ASSERT_TRUE(output.Open((folder + "/doc.psd").c_str()));
        ASSERT_TRUE(output.Write("abcdef", 6));
        bool committed = false;
        if (*c.set != '\0') {
            if (!SetFolderFlag(folder, c.set)) GTEST_SKIP() << "cannot set folder flags here";
            committed = output.Commit();
            ASSERT_TRUE(SetFolderFlag(folder, c.clear));
            EXPECT_FALSE(committed);
        } else {
            std::error_code error;
            std::filesystem::rename(folder, scratch / "moved", error);
            if (error) {
                output.Discard();
                continue;  // a folder with a file open in it stays where it is
            }
            folder = scratch / "moved";
            // Natively the write ends in the folder it began in, renamed or not.
            committed = output.Commit();
        }
        const Bytes now = test::ReadFile(folder + "/doc.psd");
        EXPECT_TRUE(now == original || (committed && now == Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
        ASSERT_TRUE(WriteThrough(folder + "/other.psd", Bytes{9}));
        EXPECT_EQ(test::FolderNames(folder), (std::vector<std::string>{"doc.psd", "other.psd"}));
    }
}

// A file held as a writer holds its temporary file: natively its lock, in the
// DLL a handle that shares only deletion. Released when the object goes.
class HeldTemporary {
public:
    explicit HeldTemporary(const std::string& path)
    {
#ifdef _WIN32
        handle_ = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        descriptor_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (descriptor_ >= 0 && fcntl(descriptor_, F_OFD_SETLK, &lock) != 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
#endif
    }
    ~HeldTemporary() { Release(); }
    void Release()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = -1;
#endif
    }
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;
    bool Held() const
    {
#ifdef _WIN32
        return handle_ != INVALID_HANDLE_VALUE;
#else
        return descriptor_ >= 0;
#endif
    }

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int descriptor_ = -1;
#endif
};

// A write removes the temporary files in its folder whose writer is gone (a
// killed writer's), and nothing else: not a file a writer still holds, not a
// name outside the writer's own pattern, not a folder or a link of that name,
// and never the file a link points to.
TEST(OutputFile, RemovesOnlyTemporariesWhoseWriterIsGone)
{
    test::ScratchFolder scratch;
    const std::string folder = scratch / "in";
    std::filesystem::create_directories(folder);
    const std::string stale = ".varnel-123-0123456789ab.tmp";
    const std::string held = ".varnel-124-0123456789ab.tmp";
    const std::vector<std::string> others = {".varnel-123-0123.tmp", ".varnel-x-0123456789ab.tmp",
                                             ".varnel-127-0123456789AB.tmp", "a.varnel-1-0123456789ab.tmp",
                                             ".varnel-123-0123456789ab.tmp.old"};
    for (const std::string& name : std::vector<std::string>{stale, held})
        ASSERT_TRUE(test::WriteFile(folder + "/" + name, Bytes{1, 2}));
    for (const std::string& name : others) ASSERT_TRUE(test::WriteFile(folder + "/" + name, Bytes{3}));
    std::filesystem::create_directories(folder + "/.varnel-125-0123456789ab.tmp");
    ASSERT_TRUE(test::WriteFile(scratch / "victim", Bytes{4}));
    const bool linked = test::RunUnixShell("ln -s ../victim " + folder + "/.varnel-126-0123456789ab.tmp && echo done") ==
                        "done\n";
    HeldTemporary writer(folder + "/" + held);
    ASSERT_TRUE(writer.Held());

    ASSERT_TRUE(WriteThrough(folder + "/doc.psd", Bytes{9}));
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {held, ".varnel-125-0123456789ab.tmp", "doc.psd"});
    std::vector<std::string> names = test::FolderNames(folder);
    // The link itself may go (whoever may write the folder may remove it); under
    // Wine, which opens the file it points to, it does.
    names.erase(std::remove(names.begin(), names.end(), ".varnel-126-0123456789ab.tmp"), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(test::ReadFile(scratch / "victim"), Bytes{4});
    writer.Release();
    EXPECT_EQ(test::ReadFile(folder + "/" + held), (Bytes{1, 2}));
    if (linked) test::RunUnixShell("rm -f " + folder + "/.varnel-126-0123456789ab.tmp");
}

#ifndef _WIN32
TEST(OutputFile, KeepsPermissionsAndFollowsLinks)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(test::WriteFile(path, Bytes{1}));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string link = folder / "link.psd";
    ASSERT_EQ(symlink("doc.psd", link.c_str()), 0);
    ASSERT_TRUE(WriteThrough(link, Bytes{7, 7}));
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(test::ReadFile(path), (Bytes{7, 7}));
    EXPECT_EQ(test::FolderNames(folder.Path()), (std::vector<std::string>{"doc.psd", "link.psd"}));
}

TEST(OutputFile, WritesInPlaceWhereTheFolderTakesNoNewFile)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(test::WriteFile(path, Bytes{1, 2, 3, 4, 5}));
    if (!test::SetImmutable(folder.Path(), true)) GTEST_SKIP() << "cannot make a folder read-only here";
    const bool written = WriteThrough(path, Bytes{8, 9});
    test::SetImmutable(folder.Path(), false);
    EXPECT_TRUE(written);
    EXPECT_EQ(test::ReadFile(path), (Bytes{8, 9}));
}

TEST(OutputFile, AFullDiskLeavesTheOldFileAndNoTemporary)
{
    test::ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const Bytes original(4096, 0x33);
    ASSERT_TRUE(test::WriteFile(path, original));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may grow to 1000 bytes: the 4096-byte write fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const Bytes replacement(4096, 0x44);
        _exit(WriteThrough(path, replacement) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was reported as complete";
    EXPECT_EQ(test::ReadFile(path), original);
    EXPECT_EQ(test::FolderNames(folder.Path()), std::vector<std::string>{"doc.psd"});
}
#endif

}  // namespace
}  // namespace varnel

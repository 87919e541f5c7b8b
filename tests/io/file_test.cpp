// The output writer: a failure at any point leaves the old file as it was, and
// nothing of the attempt behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "module.h"
#include "io/file.h"

#ifndef _WIN32
#include <csignal>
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

// Folder listing and file deletion through the exports, as the host calls them:
// OpenFolder, GetFile until -3, CloseFolder; FileDelete on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Larger than the 260 that a name and its terminator may take, so at least 40 bytes stay behind
// the longest accepted name and a write past its end shows up as a lost marker.
constexpr std::size_t kBlockSize = 300;
constexpr char kUntouched = '#';

// Every name GetFile hands out until it reports the end, in the order given;
// the block is refilled before each call to see that nothing beyond the name and
// its terminator is written.
Names ReadRemainingEntries()
{
    Names names;
    // The bound keeps a listing that never reports its end from hanging the test; the caller's
    // comparison then fails on the surplus names.
    for (int guard = 0; guard < 100000; ++guard) {
        char block[kBlockSize];
        std::memset(block, kUntouched, sizeof block);
        const float status = Call("GetFile", nullptr, 0.0, block);
        // Any status but success ends the loop, and one other than the end of the listing is also
        // recorded as a failure. Either way all 300 bytes must still hold the marker.
        if (status != kStatusOk) {
            EXPECT_STATUS(status, kStatusNoMoreEntries);
            EXPECT_EQ(std::count(block, block + kBlockSize, kUntouched), static_cast<long>(kBlockSize));
            break;
        }
        // Without a terminator the search stops at the end of the block and the length becomes
        // 300, which the next check rejects.
        const std::size_t length = static_cast<std::size_t>(std::find(block, block + kBlockSize, '\0') - block);
        EXPECT_LT(length, 260u);
        // EXPECT_LT records a failure but carries on, so this exit is needed: a length of 300
        // would start the count below beyond the end of the block.
        if (length >= 260u) break;
        // For "a.txt" the length is 5 and the terminator sits at index 5, so 300 - 5 - 1 = 294
        // markers must remain. Counting starts after the terminator, so a '#' in a name does no
        // harm.
        EXPECT_EQ(std::count(block + length + 1, block + kBlockSize, kUntouched),
                  static_cast<long>(kBlockSize - length - 1));
        names.emplace_back(block, length);
    }
    return names;
}

Names Sorted(Names names)
{
    // Tests compare sorted lists, so they do not depend on the order GetFile uses. Duplicates are
    // kept, so an entry handed out twice still fails a comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// The sorted listing of a folder, opened and closed around it.
Names ListFolder(const std::string& path)
{
    EXPECT_STATUS(Call("OpenFolder", path.c_str()), kStatusOk) << path;
    Names names = Sorted(ReadRemainingEntries());
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
    return names;
}

// Two files and a subfolder with a file of its own, which must not show.
void FillSample(const ScratchFolder& folder)
{
    // A failed ASSERT returns from this helper only; the calling test continues with the failure
    // recorded.
    ASSERT_TRUE(WriteFile(folder / "a.txt", Bytes{1, 2, 3}));
    ASSERT_TRUE(WriteFile(folder / "b.psd", Bytes{}));
    fs::create_directories(folder / "sub");
    ASSERT_TRUE(WriteFile(folder / "sub/inner.txt", Bytes{4}));
}

// Kept in byte order, where '.' comes before the letters, because it is compared directly with the
// result of Sorted.
const Names kSampleNames = {".", "..", "a.txt", "b.psd", "sub"};

// A path for a trace, a null pointer included.
std::string Shown(const char* path) { return path != nullptr ? path : "(null)"; }

TEST(FolderListing, NothingOpen)
{
    // The status is ignored on purpose: a folder may or may not be open at this point, and
    // afterwards none is.
    Call("CloseFolder");
    char block[kBlockSize];
    std::memset(block, kUntouched, sizeof block);
    EXPECT_STATUS(Call("GetFile", nullptr, 0.0, block), kStatusCannotRead);
    EXPECT_STATUS(Call("GetFile", nullptr, 0.0, nullptr), kStatusCannotRead);
    EXPECT_EQ(std::count(block, block + kBlockSize, kUntouched), static_cast<long>(kBlockSize));
    EXPECT_STATUS(Call("CloseFolder"), kStatusCannotRead);
}

TEST(FolderListing, EveryEntryOnceThenStaysAtItsEnd)
{
    ScratchFolder folder;
    FillSample(folder);
    ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
    EXPECT_EQ(Sorted(ReadRemainingEntries()), kSampleNames);
    // An entry made after the end does not turn up; the end is final until closed.
    ASSERT_TRUE(WriteFile(folder / "late.txt", Bytes{5}));
    EXPECT_EQ(ReadRemainingEntries(), Names{});
    EXPECT_EQ(ReadRemainingEntries(), Names{});
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
    EXPECT_STATUS(Call("CloseFolder"), kStatusCannotRead);
    EXPECT_STATUS(Call("GetFile", nullptr, 0.0, std::vector<char>(kBlockSize).data()), kStatusCannotRead);
}

TEST(FolderListing, TrailingSeparatorsListTheSameFolder)
{
    ScratchFolder folder;
    FillSample(folder);
    for (const char* suffix : {"", "/", "\\", "/\\"}) EXPECT_EQ(ListFolder(folder.Path() + suffix), kSampleNames) << suffix;
    EXPECT_EQ(ListFolder(folder / "sub"), (Names{".", "..", "inner.txt"}));
    fs::create_directories(folder / "empty");
    EXPECT_EQ(ListFolder(folder / "empty"), (Names{".", ".."}));
}

TEST(FolderListing, RootWithEitherSeparator)
{
    // The root needs its own test because cutting its trailing separator would leave an empty
    // path, which OpenFolder is expected to refuse.
    const Names root = ListFolder("/");
    EXPECT_NE(std::find(root.begin(), root.end(), "usr"), root.end());
    EXPECT_EQ(ListFolder("\\"), root);
}

TEST(FolderListing, RefusedPathsLeaveNoFolderOpen)
{
    ScratchFolder folder;
    FillSample(folder);
    const std::string file = folder / "a.txt";
    const std::string missing = folder / "missing";
    const std::string beneathFile = folder / "a.txt/x";
    // The pointers refer to the named strings above, which must outlive the loop.
    const char* const refused[] = {nullptr, "", file.c_str(), missing.c_str(), beneathFile.c_str()};
    for (const char* path : refused) {
        SCOPED_TRACE(Shown(path));
        // Each round starts with a valid open listing, so the failures after the refused open show
        // that it dropped the earlier folder instead of keeping it.
        ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
        EXPECT_STATUS(Call("OpenFolder", path), kStatusCannotRead);
        EXPECT_STATUS(Call("GetFile", nullptr, 0.0, std::vector<char>(kBlockSize).data()), kStatusCannotRead);
        EXPECT_STATUS(Call("CloseFolder"), kStatusCannotRead);
    }
}

TEST(FolderListing, SecondOpenStartsTheNewListing)
{
    ScratchFolder first;
    ScratchFolder second;
    FillSample(first);
    ASSERT_TRUE(WriteFile(second / "only.txt", Bytes{}));
    ASSERT_STATUS(Call("OpenFolder", first.Path().c_str()), kStatusOk);
    // Taking one entry leaves the first listing partly read; the second must still begin at its
    // own start, with both dot entries.
    ASSERT_STATUS(Call("GetFile", nullptr, 0.0, std::vector<char>(kBlockSize).data()), kStatusOk);
    ASSERT_STATUS(Call("OpenFolder", second.Path().c_str()), kStatusOk);
    EXPECT_EQ(Sorted(ReadRemainingEntries()), (Names{".", "..", "only.txt"}));
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
}

// Opening again without closing releases the earlier listing: the process holds
// no more open descriptors after fifty opens than after one.
TEST(FolderListing, ReopenReleasesTheEarlierListing)
{
    if (RunningUnderWine()) GTEST_SKIP() << "counts the process's descriptors natively";
    ScratchFolder folder;
    FillSample(folder);
    ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
    const std::size_t descriptors = FolderNames("/proc/self/fd").size();
    // A count of zero would make the later comparison pass without proving anything. A descriptor
    // lost on each open would raise the count by 50.
    ASSERT_GT(descriptors, 0u);
    for (int i = 0; i < 50; ++i) ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
    EXPECT_EQ(FolderNames("/proc/self/fd").size(), descriptors);
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
}

TEST(FolderListing, NullBlockIsRefusedWithoutAdvancing)
{
    ScratchFolder folder;
    FillSample(folder);
    ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
    EXPECT_STATUS(Call("GetFile", nullptr, 0.0, nullptr), kStatusCannotRead);
    // All five names must still come, so the refused call used up none of them.
    EXPECT_EQ(Sorted(ReadRemainingEntries()), kSampleNames);
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
}

// The longest name the platform lets the test make comes back whole: 255 bytes
// natively; under Wine the whole path must stay within 260 characters.
TEST(FolderListing, LongNameComesBackWholeAndAlone)
{
    ScratchFolder folder;
    // Natively the name and terminator fill 256 bytes, leaving 44 markers to check.
    const std::string longName(RunningUnderWine() ? 120 : 255, 'n');
    ASSERT_TRUE(WriteFile(folder / longName, Bytes{1}));
    EXPECT_EQ(ListFolder(folder.Path()), (Names{".", "..", longName}));
}

TEST(FileDelete, DeletesAFileOnly)
{
    ScratchFolder folder;
    FillSample(folder);
    fs::create_directories(folder / "empty");
    ASSERT_STATUS(Call("FileDelete", (folder / "a.txt").c_str()), kStatusOk);
    EXPECT_FALSE(FileExists(folder / "a.txt"));

    const std::string missing = folder / "a.txt";
    const std::string emptyFolder = folder / "empty";
    const std::string fullFolder = folder / "sub";
    // The missing path is the file just deleted, so deleting twice is refused. The empty folder
    // matters because a general remove call such as fs::remove would delete it.
    const char* const refused[] = {nullptr, "", missing.c_str(), emptyFolder.c_str(), fullFolder.c_str()};
    for (const char* path : refused) {
        SCOPED_TRACE(Shown(path));
        EXPECT_STATUS(Call("FileDelete", path), kStatusCannotRead);
    }
    EXPECT_EQ(FolderNames(folder.Path()), (Names{"b.psd", "empty", "sub"}));
    EXPECT_EQ(FolderNames(folder / "sub"), Names{"inner.txt"});
}

// Deleting is independent of the listing: the listing goes on afterwards.
TEST(FileDelete, DuringAListing)
{
    ScratchFolder folder;
    FillSample(folder);
    ASSERT_STATUS(Call("OpenFolder", folder.Path().c_str()), kStatusOk);
    EXPECT_STATUS(Call("FileDelete", (folder / "b.psd").c_str()), kStatusOk);
    EXPECT_FALSE(FileExists(folder / "b.psd"));
    // Whether "b.psd" still appears is left open, since the listing was opened before the
    // deletion; only the untouched file is required.
    const Names rest = ReadRemainingEntries();
    EXPECT_NE(std::find(rest.begin(), rest.end(), "a.txt"), rest.end());
    EXPECT_STATUS(Call("CloseFolder"), kStatusOk);
}

TEST(FileDelete, ReadOnlyFileStays)
{
    ScratchFolder folder;
    const std::string file = folder / "read-only.psd";
    ASSERT_TRUE(WriteFile(file, Bytes{7, 8}));
    // This replaces the whole mode and so clears every write bit. On Linux, removing a file
    // depends on its folder's permissions, so the refusal has to come from a check of the file
    // itself.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_STATUS(Call("FileDelete", file.c_str()), kStatusCannotRead);
    // Restoring write access lets the last deletion succeed, which ties the refusal to the
    // read-only mode.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadFile(file), (Bytes{7, 8}));
    EXPECT_STATUS(Call("FileDelete", file.c_str()), kStatusOk);
    EXPECT_FALSE(FileExists(file));
}

TEST(FileDelete, ImmutableFileStays)
{
    ScratchFolder folder;
    const std::string file = folder / "locked.psd";
    ASSERT_TRUE(WriteFile(file, Bytes{7, 8}));
    if (!SetImmutable(file, true)) GTEST_SKIP() << "cannot make a file immutable here";
    // The mode bits are unchanged here, so the refusal has to come from something other than a
    // missing write permission.
    EXPECT_STATUS(Call("FileDelete", file.c_str()), kStatusCannotRead);
    // Cleared before the test ends, because an immutable file cannot be removed.
    SetImmutable(file, false);
    EXPECT_EQ(ReadFile(file), (Bytes{7, 8}));
}

}  // namespace
}  // namespace varnel::test

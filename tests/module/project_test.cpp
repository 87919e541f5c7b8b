// SaveVNX and OpenVNX as the host calls them: the project format on disk (slot
// order, count file, count path), round trips under another prefix, and what each
// failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

using Counts = std::vector<uint32_t>;

// SaveVNX takes the member prefix as its first string and the project path as its second; OpenVNX
// takes them the other way round. These two helpers hide that swap, so tests read as source first,
// destination second. Both need real strings: the null cases below go through CallWithPath or Call
// directly, since a std::string cannot be built from null.
float Save(const std::string& memberPrefix, const std::string& projectPath)
{
    return CallWithPath("SaveVNX", memberPrefix.c_str(), 0.0, projectPath);
}

// Here the project path goes first and the prefix second, the reverse of Save. Both are plain
// strings, so swapping them would still compile and surface only as an unexpected status.
float Open(const std::string& projectPath, const std::string& memberPrefix)
{
    return CallWithPath("OpenVNX", projectPath.c_str(), 0.0, memberPrefix);
}

// Distinct bytes for each slot, with the bytes a text-mode copy would change.
Bytes MemberBytes(int slot)
{
    // The seventh byte is the slot number, so two slots differ even where their filler is short.
    // Slot 0 has no filler at all and gets 7 bytes plus its suffix.
    Bytes bytes = {'\r', '\n', 0x00, 0x1A, '\n', '\r', static_cast<uint8_t>(slot)};
    // The length grows with the slot, so a count stored at the wrong index shows up as a wrong
    // number. Slot 3 has 15 filler bytes here. The values wrap at 256: slot 25 starts at 775,
    // which is stored as 7.
    for (int i = 0; i < 5 * slot; ++i) bytes.push_back(static_cast<uint8_t>(slot * 31 + i));
    // Ending with the suffix ties the contents to the file name, so a member written under another
    // slot's name fails the comparison.
    const std::string suffix = kMemberSuffixes[slot];
    bytes.insert(bytes.end(), suffix.begin(), suffix.end());
    return bytes;
}

TEST(SaveVNX, PacksEveryMemberInSlotOrder)
{
    // The prefix is "scene" and the project is "project", so the count file project.dat does not
    // collide with the member scene.dat in slot 3.
    ScratchFolder scratch;
    const std::string prefix = scratch / "scene";
    Bytes expected;
    // The expected project is the bare concatenation of the members from slot 0 to slot 25. No
    // header, separator or padding is allowed for, so the count file is what tells where one
    // member ends and the next begins.
    for (int slot = 0; slot < 26; ++slot) {
        ASSERT_TRUE(WriteFile(prefix + kMemberSuffixes[slot], MemberBytes(slot)));
        const Bytes member = MemberBytes(slot);
        expected.insert(expected.end(), member.begin(), member.end());
    }
    ASSERT_STATUS(Save(prefix, scratch / "project.vnx"), kStatusOk);

    EXPECT_EQ(ReadFile(scratch / "project.vnx"), expected);
    const Counts counts = ReadCounts(scratch / "project.dat");
    // An assertion rather than an expectation, because the loop and the lines below index counts
    // up to 25 and would read past the end of a shorter vector.
    ASSERT_EQ(counts.size(), 26u);
    for (int slot = 0; slot < 26; ++slot) EXPECT_EQ(counts[slot], MemberBytes(slot).size()) << kMemberSuffixes[slot];

    // The unnumbered pair follows pair 1 directly.
    const Bytes project = ReadFile(scratch / "project.vnx");
    // Slot 0 has 7 + 0 + 5 = 12 bytes and slot 1 has 7 + 5 + 5 = 17, so the unnumbered .nwq starts
    // at byte 29.
    const size_t afterPairOne = counts[0] + counts[1];
    const Bytes unnumbered = ReadFile(prefix + ".nwq");
    // Stops the test before the next line can form an iterator past the end of a project that came
    // out too short.
    ASSERT_GE(project.size(), afterPairOne + unnumbered.size());
    EXPECT_EQ(Bytes(project.begin() + afterPairOne, project.begin() + afterPairOne + unnumbered.size()), unnumbered);
    EXPECT_EQ(counts[2], unnumbered.size());
    EXPECT_EQ(counts[3], ReadFile(prefix + ".dat").size());
}

TEST(OpenVNX, RoundTripUnderAnotherPrefixIsByteForByte)
{
    ScratchFolder scratch;
    // Source and destination are separate folders, so the listing of "to" holds nothing but what
    // OpenVNX created, and an equal listing also rules out leftover files.
    fs::create_directories(scratch / "from");
    fs::create_directories(scratch / "to");
    for (int slot = 0; slot < 26; ++slot) ASSERT_TRUE(WriteFile(scratch / "from/a" + kMemberSuffixes[slot], MemberBytes(slot)));
    ASSERT_STATUS(Save(scratch / "from/a", scratch / "p.vnx"), kStatusOk);
    ASSERT_STATUS(Open(scratch / "p.vnx", scratch / "to/b"), kStatusOk);

    std::vector<std::string> expectedNames;
    for (const char* suffix : kMemberSuffixes) expectedNames.push_back(std::string("b") + suffix);
    // kMemberSuffixes is in slot order, with 1.nwq first, while the folder listing is compared in
    // name order, where b.dat comes first.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(FolderNames(scratch / "to"), expectedNames);
    for (int slot = 0; slot < 26; ++slot)
        EXPECT_EQ(ReadFile(scratch / "to/b" + kMemberSuffixes[slot]), MemberBytes(slot)) << kMemberSuffixes[slot];
    // Opening reads the project and the count file and changes neither.
    EXPECT_EQ(ReadCounts(scratch / "p.dat").size(), 26u);
}

TEST(OpenVNX, FirstAndLastSlotsOnly)
{
    ScratchFolder scratch;
    const Bytes first = {'0', '1', '2', '\r', '\n', 0, 0x1A, '7', '8', '9'};
    const Bytes last = {0x1A, 0, '\n'};
    // Names map to slots through the suffix: 1.nwq is slot 0 and 12.dat is slot 25, the two ends
    // of the record. The 24 empty slots between them must add no bytes to the project and still
    // take up their places in the count file.
    ASSERT_TRUE(WriteFile(scratch / "m1.nwq", first));
    ASSERT_TRUE(WriteFile(scratch / "m12.dat", last));
    ASSERT_STATUS(Save(scratch / "m", scratch / "p.vnx"), kStatusOk);

    Bytes joined = first;
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(ReadFile(scratch / "p.vnx"), joined);
    Counts counts(26, 0);
    counts[0] = 10;
    counts[25] = 3;
    EXPECT_EQ(ReadCounts(scratch / "p.dat"), counts);

    fs::create_directories(scratch / "out");
    ASSERT_STATUS(Open(scratch / "p.vnx", scratch / "out/n"), kStatusOk);
    // The 24 slots with a zero count must not appear here, not even as empty files.
    EXPECT_EQ(FolderNames(scratch / "out"), (std::vector<std::string>{"n1.nwq", "n12.dat"}));
    EXPECT_EQ(ReadFile(scratch / "out/n1.nwq"), first);
    EXPECT_EQ(ReadFile(scratch / "out/n12.dat"), last);
}

TEST(SaveVNX, NoMembersAndEmptyMembers)
{
    ScratchFolder scratch;
    // No member at all, and a null prefix, which names none.
    ASSERT_STATUS(Save(scratch / "none", scratch / "a.vnx"), kStatusOk);
    EXPECT_TRUE(FileExists(scratch / "a.vnx"));
    EXPECT_TRUE(ReadFile(scratch / "a.vnx").empty());
    // 26 counts of 4 bytes each make 104 bytes. The count file has its full length even when there
    // is nothing to count.
    EXPECT_EQ(ReadFile(scratch / "a.dat"), Bytes(104, 0));
    ASSERT_STATUS(CallWithPath("SaveVNX", nullptr, 0.0, scratch / "b.vnx"), kStatusOk);
    EXPECT_TRUE(ReadFile(scratch / "b.vnx").empty());
    EXPECT_EQ(ReadFile(scratch / "b.dat"), Bytes(104, 0));

    // An empty member counts 0, like a missing one, and is not recreated.
    ASSERT_TRUE(WriteFile(scratch / "e.nwq", {}));
    ASSERT_TRUE(WriteFile(scratch / "e.dat", {'x'}));
    // With prefix "e" and project "e.vnx", the count path e.dat is also the path of the slot 3
    // member. The save has to read the 'x' before it puts the count record there; afterwards that
    // byte lives on in e.vnx alone.
    ASSERT_STATUS(Save(scratch / "e", scratch / "e.vnx"), kStatusOk);
    Counts counts(26, 0);
    counts[3] = 1;
    EXPECT_EQ(ReadCounts(scratch / "e.dat"), counts);

    fs::create_directories(scratch / "out");
    ASSERT_STATUS(Open(scratch / "a.vnx", scratch / "out/a"), kStatusOk);
    EXPECT_TRUE(FolderNames(scratch / "out").empty());
    // Opened under out/, so the restored e.dat does not land on the count file of the same name.
    ASSERT_STATUS(Open(scratch / "e.vnx", scratch / "out/e"), kStatusOk);
    EXPECT_EQ(FolderNames(scratch / "out"), std::vector<std::string>{"e.dat"});
}

TEST(SaveVNX, PrefixEndingInASeparatorNamesFilesInThatFolder)
{
    ScratchFolder scratch;
    fs::create_directories(scratch / "in");
    fs::create_directories(scratch / "out");
    // The prefix is joined to the suffix as plain text: "in/" + ".nwq" gives in/.nwq. No base name
    // is required, so the unnumbered pair becomes two files whose whole name is the suffix.
    ASSERT_TRUE(WriteFile(scratch / "in/.nwq", {'u', 'n'}));
    ASSERT_TRUE(WriteFile(scratch / "in/.dat", {'d'}));
    ASSERT_TRUE(WriteFile(scratch / "in/1.nwq", {'o', 'n', 'e'}));
    ASSERT_STATUS(Save(scratch / "in/", scratch / "p.vnx"), kStatusOk);
    Counts counts(26, 0);
    counts[0] = 3;
    counts[2] = 2;
    counts[3] = 1;
    EXPECT_EQ(ReadCounts(scratch / "p.dat"), counts);
    // Slot order decides the layout, not the order of creation or of names: "one" from slot 0,
    // "un" from slot 2, then "d" from slot 3.
    EXPECT_EQ(ReadFile(scratch / "p.vnx"), (Bytes{'o', 'n', 'e', 'u', 'n', 'd'}));

    ASSERT_STATUS(Open(scratch / "p.vnx", scratch / "out/"), kStatusOk);
    EXPECT_EQ(FolderNames(scratch / "out"), (std::vector<std::string>{".dat", ".nwq", "1.nwq"}));
    EXPECT_EQ(ReadFile(scratch / "out/.nwq"), (Bytes{'u', 'n'}));
}

TEST(SaveVNX, CountPathReplacesTheLastThreeCharacters)
{
    ScratchFolder scratch;
    ASSERT_TRUE(WriteFile(scratch / "m.dat", {'z'}));
    // No dot and no extension are looked for: "scene" gives "scdat".
    ASSERT_STATUS(Save(scratch / "m", scratch / "scene"), kStatusOk);
    // "scene" loses "ene" and gains "dat". For a path ending in .vnx the same rule happens to look
    // like a change of extension.
    EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"m.dat", "scdat", "scene"}));
    EXPECT_EQ(ReadCounts(scratch / "scdat").at(3), 1u);

    fs::create_directories(scratch / "out");
    // OpenVNX must derive the same count path as SaveVNX did, or it would not find scdat.
    ASSERT_STATUS(Open(scratch / "scene", scratch / "out/m"), kStatusOk);
    EXPECT_EQ(ReadFile(scratch / "out/m.dat"), Bytes{'z'});
}

TEST(SaveVNX, SecondSaveReplacesBothFiles)
{
    ScratchFolder scratch;
    for (int slot = 0; slot < 26; ++slot) ASSERT_TRUE(WriteFile(scratch / "big" + kMemberSuffixes[slot], MemberBytes(slot)));
    ASSERT_STATUS(Save(scratch / "big", scratch / "p.vnx"), kStatusOk);
    // The second project is far smaller than the first, so a save that overwrote in place without
    // cutting the file would leave old bytes behind the 's'. The suffix 7.dat is slot 2 x 7 + 1 =
    // 15.
    ASSERT_TRUE(WriteFile(scratch / "small7.dat", {'s'}));
    ASSERT_STATUS(Save(scratch / "small", scratch / "p.vnx"), kStatusOk);
    EXPECT_EQ(ReadFile(scratch / "p.vnx"), Bytes{'s'});
    Counts counts(26, 0);
    counts[15] = 1;
    EXPECT_EQ(ReadCounts(scratch / "p.dat"), counts);
}

TEST(OpenVNX, OverExistingMembersReplacesOnlyNonEmptySlots)
{
    ScratchFolder scratch;
    ASSERT_TRUE(WriteFile(scratch / "s1.nwq", {'n', 'e', 'w'}));
    ASSERT_TRUE(WriteFile(scratch / "s5.dat", {'N'}));
    ASSERT_STATUS(Save(scratch / "s", scratch / "p.vnx"), kStatusOk);

    fs::create_directories(scratch / "out");
    // 5000 bytes give way to 3, so the old file's tail must go too. The files for slots 1 and 2
    // have a count of zero in the project and must keep their contents: opening does not clear
    // members the project lacks.
    ASSERT_TRUE(WriteFile(scratch / "out/t1.nwq", Bytes(5000, 'o')));
    ASSERT_TRUE(WriteFile(scratch / "out/t1.dat", {'k', 'e', 'e', 'p'}));
    ASSERT_TRUE(WriteFile(scratch / "out/t.nwq", {'k'}));
    ASSERT_STATUS(Open(scratch / "p.vnx", scratch / "out/t"), kStatusOk);
    EXPECT_EQ(ReadFile(scratch / "out/t1.nwq"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(ReadFile(scratch / "out/t5.dat"), Bytes{'N'});
    EXPECT_EQ(ReadFile(scratch / "out/t1.dat"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadFile(scratch / "out/t.nwq"), Bytes{'k'});
    EXPECT_EQ(FolderNames(scratch / "out"), (std::vector<std::string>{"t.nwq", "t1.dat", "t1.nwq", "t5.dat"}));
}

TEST(OpenVNX, LongCountFileAndExtraProjectBytesAreIgnored)
{
    ScratchFolder scratch;
    // Slots 1 and 24 take 2 + 3 = 5 of the 8 project bytes, leaving 'f', 'g' and 'h' unclaimed.
    // Extra length is accepted, whereas a project shorter than its counts is refused in the
    // damaged-project test below.
    Counts counts(26, 0);
    counts[1] = 2;
    counts[24] = 3;
    Bytes record = CountRecord(counts);
    // The 196 bytes after the 104-byte record are 0xFF, so reading any of them as counts would ask
    // for far more than the project holds.
    record.resize(300, 0xFF);
    ASSERT_TRUE(WriteFile(scratch / "p.dat", record));
    ASSERT_TRUE(WriteFile(scratch / "p.vnx", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
    fs::create_directories(scratch / "out");
    ASSERT_STATUS(Open(scratch / "p.vnx", scratch / "out/q"), kStatusOk);
    EXPECT_EQ(FolderNames(scratch / "out"), (std::vector<std::string>{"q1.dat", "q12.nwq"}));
    EXPECT_EQ(ReadFile(scratch / "out/q1.dat"), (Bytes{'a', 'b'}));
    EXPECT_EQ(ReadFile(scratch / "out/q12.nwq"), (Bytes{'c', 'd', 'e'}));
}

// An earlier project of two members under "old", saved to scratch/p.vnx.
void SaveEarlierProject(const ScratchFolder& scratch)
{
    // Slot 0 gets 3 bytes and slot 25 gets 2, so the project is the five bytes 'o', 'l', 'd', CR,
    // LF. Later tests compare against exactly these. A failed assertion in here ends this helper,
    // not the test that called it.
    ASSERT_TRUE(WriteFile(scratch / "old1.nwq", {'o', 'l', 'd'}));
    ASSERT_TRUE(WriteFile(scratch / "old12.dat", {'\r', '\n'}));
    ASSERT_STATUS(Save(scratch / "old", scratch / "p.vnx"), kStatusOk);
}

TEST(SaveVNX, FailuresLeaveEveryFileAsItWas)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // the folder as their argument.
        void (*prepare)(const ScratchFolder&);  // members under scratch/m
        std::string projectPath;                // under scratch
    };
    // Each case starts from a fresh folder with the earlier project in it. The path new.DAT gives
    // the count path new.dat, the same file wherever the file system ignores case, so it is
    // refused like p.dat. The last case aims at the earlier project itself, which must survive.
    const Case cases[] = {
        {"project folder missing", [](const ScratchFolder&) {}, "missing/p.vnx"},
        {"project path is a folder", [](const ScratchFolder& s) { fs::create_directories(s / "dir.vnx"); },
         "dir.vnx"},
        // Its count path is the project path itself: the count file would replace it.
        {"project path ending in dat", [](const ScratchFolder& s) { ASSERT_TRUE(WriteFile(s / "m1.nwq", {'n'})); },
         "p.dat"},
        {"project path ending in DAT", [](const ScratchFolder& s) { ASSERT_TRUE(WriteFile(s / "m1.nwq", {'n'})); },
         "new.DAT"},
        // Too long for a count: refused from its length, before a byte is copied. The
        // file is sparse, so it takes no room on disk.
        {"member of 4 GiB",
         [](const ScratchFolder& s) {
             ASSERT_TRUE(WriteFile(s / "m1.nwq", {'a'}));
             // resize_file needs an existing file, hence the empty one first.
             ASSERT_TRUE(WriteFile(s / "m5.dat", {}));
             // 2^32 is one more than a 32-bit count can hold. This is slot 11, behind a valid
             // one-byte member in slot 0, so the refusal comes after a member that could have been
             // saved.
             fs::resize_file(s / "m5.dat", uint64_t{1} << 32);
         },
         "p.vnx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        SaveEarlierProject(scratch);
        c.prepare(scratch);
        // Taken after prepare, so the files the case itself adds are part of the baseline and any
        // difference comes from the save.
        const auto before = TakeSnapshot(scratch.Path());
        EXPECT_STATUS(Save(scratch / "m", scratch / c.projectPath), kStatusCannotWrite);
        EXPECT_EQ(TakeSnapshot(scratch.Path()), before);
    }
}

TEST(SaveVNX, ProjectPathWithoutACountPathIsRefused)
{
    // Paths of fewer than three characters are relative to the working folder.
    for (const char* path : {"", "p", "pj"}) {
        SCOPED_TRACE(path);
        // These names lie in the working folder, not in a scratch folder. One already there would
        // make the check after the call meaningless.
        ASSERT_FALSE(FileExists(path));
        EXPECT_STATUS(CallWithPath("SaveVNX", "", 0.0, path), kStatusCannotWrite);
        EXPECT_FALSE(FileExists(path));
        // "dat" is the count path that would result from cutting a short path down to nothing and
        // adding the ending anyway.
        EXPECT_FALSE(FileExists("dat"));
    }
    EXPECT_STATUS(Call("SaveVNX", "prefix", 0.0, nullptr), kStatusCannotWrite);
}

// A count file that cannot be written is found before the project file moves: the
// save is refused with both files as they were, never a new project beside the
// earlier counts.
TEST(SaveVNX, CountFileThatCannotBeWrittenLeavesBothFilesAsTheyWere)
{
    ScratchFolder scratch;
    // A folder at the count path blocks the count file without relying on permissions. It must
    // still be a folder afterwards.
    fs::create_directories(scratch / "p.dat");
    ASSERT_TRUE(WriteFile(scratch / "m2.nwq", {'n', 'e', 'w'}));
    EXPECT_STATUS(Save(scratch / "m", scratch / "p.vnx"), kStatusCountFile);
    EXPECT_FALSE(FileExists(scratch / "p.vnx"));
    EXPECT_TRUE(fs::is_directory(scratch / "p.dat"));
    // The exact listing also shows that no temporary file stays behind after the refusal.
    EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"m2.nwq", "p.dat"}));
}

TEST(SaveVNX, ReadOnlyFilesAndUnreadableMembers)
{
    {
        SCOPED_TRACE("read-only project file");
        ScratchFolder scratch;
        SaveEarlierProject(scratch);
        ASSERT_TRUE(WriteFile(scratch / "m1.nwq", {'n'}));
        // Declared after scratch, so guard is destroyed first, while the folder object still
        // exists.
        ImmutableFile guard(scratch / "p.vnx");
        // GTEST_SKIP returns from the whole test, not just this block, so the two blocks below do
        // not run either.
        if (!guard.Applied()) GTEST_SKIP() << "cannot make files immutable here";
        const auto before = TakeSnapshot(scratch.Path());
        EXPECT_STATUS(Save(scratch / "m", scratch / "p.vnx"), kStatusCannotWrite);
        EXPECT_EQ(TakeSnapshot(scratch.Path()), before);
    }
    {
        SCOPED_TRACE("read-only count file");
        ScratchFolder scratch;
        SaveEarlierProject(scratch);
        ASSERT_TRUE(WriteFile(scratch / "m1.nwq", {'n'}));
        const Bytes oldCounts = ReadFile(scratch / "p.dat");
        ImmutableFile guard(scratch / "p.dat");
        // Asserted, not skipped: the block above has already shown that files can be made
        // immutable here.
        ASSERT_TRUE(guard.Applied());
        EXPECT_STATUS(Save(scratch / "m", scratch / "p.vnx"), kStatusCountFile);
        // The count file is the one that is blocked, yet the project must be unchanged too, since
        // new project bytes beside the old counts would be split at the wrong places.
        EXPECT_EQ(ReadFile(scratch / "p.vnx"), (Bytes{'o', 'l', 'd', '\r', '\n'}));
        EXPECT_EQ(ReadFile(scratch / "p.dat"), oldCounts);
    }
    {
        // Reading this process's memory from address 0 fails with an I/O error: a
        // member that opens and then cannot be read.
        SCOPED_TRACE("member unreadable after it opened");
        if (RunningUnderWine()) GTEST_SKIP() << "needs /proc";
        ScratchFolder scratch;
        SaveEarlierProject(scratch);
        ASSERT_TRUE(WriteFile(scratch / "m1.nwq", {'n'}));
        std::error_code error;
        // The suffix 3.dat is slot 7, after the readable m1.nwq in slot 0, so reading fails with
        // one member already taken in. The earlier project must still be intact at that point.
        fs::create_symlink("/proc/self/mem", scratch / "m3.dat", error);
        if (error) GTEST_SKIP() << "no symbolic links here";
        EXPECT_STATUS(Save(scratch / "m", scratch / "p.vnx"), kStatusCannotWrite);
        EXPECT_EQ(ReadFile(scratch / "p.vnx"), (Bytes{'o', 'l', 'd', '\r', '\n'}));
        EXPECT_EQ(ReadCounts(scratch / "p.dat").at(25), 2u);
        EXPECT_EQ(FolderNames(scratch.Path()),
                  (std::vector<std::string>{"m1.nwq", "m3.dat", "old1.nwq", "old12.dat", "p.dat", "p.vnx"}));
    }
}

// A project of three members, "one" in slot 0, "three" in slot 2 and "x" in slot 9,
// at scratch/p.vnx and scratch/p.dat; edit may damage either file.
struct OpenCase {
    const char* name;
    void (*edit)(const ScratchFolder&);
    // The status OpenVNX must return. It tells which side failed: the count file, the project file
    // or the members to be written.
    float status;
};

void WriteThreeMemberProject(const ScratchFolder& scratch)
{
    // 3 + 5 + 1 = 9, exactly the length of the project, so cutting a single byte off p.vnx is
    // enough to make it too short.
    Counts counts(26, 0);
    counts[0] = 3;
    counts[2] = 5;
    counts[9] = 1;
    ASSERT_TRUE(WriteFile(scratch / "p.dat", CountRecord(counts)));
    ASSERT_TRUE(WriteFile(scratch / "p.vnx", {'o', 'n', 'e', 't', 'h', 'r', 'e', 'e', 'x'}));
}

void TruncateCountFile(const ScratchFolder& s, size_t length)
{
    Bytes record = ReadFile(s / "p.dat");
    // Used with 0, 1 and 103, the last being one byte short of the 104 a full record needs.
    record.resize(length);
    ASSERT_TRUE(WriteFile(s / "p.dat", record));
}

TEST(OpenVNX, DamagedOrMissingProjectsWriteNothing)
{
    const OpenCase cases[] = {
        {"count file missing", [](const ScratchFolder& s) { fs::remove(s / "p.dat"); }, kStatusCountFile},
        {"count file empty", [](const ScratchFolder& s) { TruncateCountFile(s, 0); }, kStatusCountFile},
        {"count file of 1 byte", [](const ScratchFolder& s) { TruncateCountFile(s, 1); }, kStatusCountFile},
        {"count file of 103 bytes", [](const ScratchFolder& s) { TruncateCountFile(s, 103); }, kStatusCountFile},
        {"count path is a folder",
         [](const ScratchFolder& s) {
             // The file has to go first, because a folder cannot be created where a file of that
             // name exists.
             fs::remove(s / "p.dat");
             fs::create_directories(s / "p.dat");
         },
         kStatusCountFile},
        {"project file missing", [](const ScratchFolder& s) { fs::remove(s / "p.vnx"); }, kStatusNoProject},
        {"project path is a folder",
         [](const ScratchFolder& s) {
             fs::remove(s / "p.vnx");
             fs::create_directories(s / "p.vnx");
         },
         kStatusNoProject},
        {"project one byte short", [](const ScratchFolder& s) { fs::resize_file(s / "p.vnx", 8); }, kStatusNoProject},
        {"project empty", [](const ScratchFolder& s) { fs::resize_file(s / "p.vnx", 0); }, kStatusNoProject},
        // 3 + 2 x (2^32 - 1) wraps to 1 in 32 bits, which the 9-byte project would pass.
        {"counts summing past 2^32",
         [](const ScratchFolder& s) {
             Counts counts(26, 0);
             counts[0] = 3;
             // A running 32-bit sum would go 3, 2, 1 and stay below 9 at each step, so checking
             // after each slot would not catch it either. The true sum is 8589934593.
             counts[4] = 0xFFFFFFFF;
             counts[25] = 0xFFFFFFFF;
             ASSERT_TRUE(WriteFile(s / "p.dat", CountRecord(counts)));
         },
         kStatusNoProject},
        {"every count at its limit",
         [](const ScratchFolder& s) { ASSERT_TRUE(WriteFile(s / "p.dat", Bytes(104, 0xFF))); }, kStatusNoProject},
        {"member folder missing", [](const ScratchFolder& s) { fs::remove_all(s / "out"); }, kStatusCannotWrite},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        // Exists in each case before the edit, so a failure comes from the damage and not from a
        // missing destination; the last case removes it on purpose.
        fs::create_directories(scratch / "out");
        WriteThreeMemberProject(scratch);
        c.edit(scratch);
        const auto before = TakeSnapshot(scratch.Path());
        EXPECT_EQ(Open(scratch / "p.vnx", scratch / "out/q"), c.status);
        EXPECT_EQ(TakeSnapshot(scratch.Path()), before);
    }
}

TEST(OpenVNX, MemberThatCannotBeCreatedStopsAtItsSlot)
{
    ScratchFolder scratch;
    // A folder sits where the slot 2 member belongs, and slot 0 comes before it. That makes the
    // failure happen midway, unlike the damaged projects above, which are refused before anything
    // is written.
    fs::create_directories(scratch / "out/q.nwq");
    WriteThreeMemberProject(scratch);
    ASSERT_TRUE(WriteFile(scratch / "out/q4.dat", {'k'}));
    EXPECT_STATUS(Open(scratch / "p.vnx", scratch / "out/q"), kStatusCannotWrite);
    // Slot 0 is written, slot 2 is the folder it was, slot 9 is not reached.
    EXPECT_EQ(ReadFile(scratch / "out/q1.nwq"), (Bytes{'o', 'n', 'e'}));
    EXPECT_TRUE(fs::is_directory(scratch / "out/q.nwq"));
    // Slot 9 would have put 'x' here. Opening does not undo slot 0, but it does not go on past the
    // failed slot either.
    EXPECT_EQ(ReadFile(scratch / "out/q4.dat"), Bytes{'k'});
    EXPECT_EQ(FolderNames(scratch / "out"), (std::vector<std::string>{"q.nwq", "q1.nwq", "q4.dat"}));
}

TEST(OpenVNX, PathsThatCannotBeUsed)
{
    ScratchFolder scratch;
    WriteThreeMemberProject(scratch);
    // A project path of fewer than three characters has no count path.
    for (const char* path : {"", "p", "pj"}) {
        SCOPED_TRACE(path);
        EXPECT_STATUS(CallWithPath("OpenVNX", path, 0.0, scratch / "q"), kStatusCountFile);
    }
    EXPECT_STATUS(CallWithPath("OpenVNX", nullptr, 0.0, scratch / "q"), kStatusCountFile);
    // A null member prefix names no member file that could be created.
    const auto before = TakeSnapshot(scratch.Path());
    EXPECT_STATUS(Call("OpenVNX", (scratch / "p.vnx").c_str(), 0.0, nullptr), kStatusCannotWrite);
    EXPECT_EQ(TakeSnapshot(scratch.Path()), before);
    // With all counts zero there is no member to create, so the missing prefix does not matter and
    // the same call now succeeds. The nine project bytes are merely surplus.
    ASSERT_TRUE(WriteFile(scratch / "p.dat", Bytes(104, 0)));
    EXPECT_STATUS(Call("OpenVNX", (scratch / "p.vnx").c_str(), 0.0, nullptr), kStatusOk);
}

TEST(OpenVNX, ReadOnlyCountOrProjectFile)
{
    for (const char* readOnly : {"p.dat", "p.vnx"}) {
        SCOPED_TRACE(readOnly);
        ScratchFolder scratch;
        fs::create_directories(scratch / "out");
        WriteThreeMemberProject(scratch);
        // Opening leaves both files' contents alone, yet an immutable one is refused, and the
        // status names which of the two it was.
        ImmutableFile guard(scratch / readOnly);
        if (!guard.Applied()) GTEST_SKIP() << "cannot make files immutable here";
        const auto before = TakeSnapshot(scratch.Path());
        // readOnly is turned into a std::string so that == compares the text; on two char pointers
        // it would compare addresses.
        EXPECT_EQ(Open(scratch / "p.vnx", scratch / "out/q"),
                  std::string(readOnly) == "p.dat" ? kStatusCountFile : kStatusNoProject);
        EXPECT_EQ(TakeSnapshot(scratch.Path()), before);
    }
}

}  // namespace
}  // namespace varnel::test

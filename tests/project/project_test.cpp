// The project format's pieces on their own: member paths, the count path rule, the
// count record's byte order, and the 64-bit length of a project.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "module.h"
#include "io/file.h"
#include "project/project.h"

namespace varnel {
namespace {

TEST(ProjectFormat, MemberPathsInSlotOrder)
{
    const char* const expected[kMemberSlots] = {
        "p1.nwq", "p1.dat", "p.nwq",  "p.dat",  "p2.nwq",  "p2.dat",  "p3.nwq",  "p3.dat",  "p4.nwq",
        "p4.dat", "p5.nwq", "p5.dat", "p6.nwq", "p6.dat",  "p7.nwq",  "p7.dat",  "p8.nwq",  "p8.dat",
        "p9.nwq", "p9.dat", "p10.nwq", "p10.dat", "p11.nwq", "p11.dat", "p12.nwq", "p12.dat",
    };
    for (int slot = 0; slot < kMemberSlots; ++slot) EXPECT_EQ(MemberPath("p", slot), expected[slot]) << slot;
    // The longest suffix and its terminator take seven bytes.
    for (int slot = 0; slot < kMemberSlots; ++slot) EXPECT_LE(std::string(MemberSuffix(slot)).size() + 1, 7u);
    EXPECT_STREQ(MemberSuffix(-1), "");
    EXPECT_STREQ(MemberSuffix(kMemberSlots), "");
    EXPECT_EQ(MemberPath("dir/", 2), "dir/.nwq");
}

TEST(ProjectFormat, CountPathReplacesTheLastThreeCharacters)
{
    struct Case { const char* projectPath; const char* countPath; };
    const Case cases[] = {
        {"project.vnx", "project.dat"}, {"scene", "scdat"}, {"abc", "dat"}, {"x.dat", "x.dat"},
        {"dir.d/p", "dir.dat"},         {"ab", ""},         {"a", ""},      {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CountFilePath(c.projectPath), c.countPath) << c.projectPath;
    EXPECT_EQ(CountFilePath(nullptr), "");
}

TEST(ProjectFormat, CountsAreLittleEndianInSlotOrder)
{
    MemberCounts counts{};
    counts[0] = 10;
    counts[1] = 0x01020304;
    counts[25] = 0xFFFFFFFF;
    uint8_t record[kCountFileBytes];
    EncodeCounts(counts, record);
    EXPECT_EQ(record[0], 10);
    EXPECT_EQ(record[1], 0);
    const uint8_t second[4] = {0x04, 0x03, 0x02, 0x01};
    for (int byte = 0; byte < 4; ++byte) EXPECT_EQ(record[4 + byte], second[byte]);
    for (int byte = 8; byte < 100; ++byte) EXPECT_EQ(record[byte], 0) << byte;
    for (int byte = 100; byte < 104; ++byte) EXPECT_EQ(record[byte], 0xFF) << byte;
    EXPECT_EQ(DecodeCounts(record), counts);
}

TEST(ProjectFormat, ProjectLengthIsSummedIn64Bits)
{
    MemberCounts counts{};
    counts.fill(0xFFFFFFFF);
    EXPECT_EQ(ProjectLength(counts), int64_t{26} * 0xFFFFFFFF);
    counts.fill(0);
    counts[0] = 3;
    counts[4] = 0xFFFFFFFF;
    counts[25] = 0xFFFFFFFF;
    // In 32 bits this wraps to 1.
    EXPECT_EQ(ProjectLength(counts), int64_t{3} + 2 * int64_t{0xFFFFFFFF});
    EXPECT_EQ(kLargestMember, (int64_t{1} << 32) - 1);
}

TEST(CanWrite, OnlyExistingWritableFiles)
{
    test::ScratchFolder scratch;
    const std::string file = scratch / "f";
    ASSERT_TRUE(test::WriteFile(file, {'a', 'b'}));
    EXPECT_TRUE(CanWrite(file.c_str()));
    EXPECT_EQ(test::ReadFile(file), (test::Bytes{'a', 'b'}));
    EXPECT_FALSE(CanWrite((scratch / "missing").c_str()));
    EXPECT_FALSE(test::FileExists(scratch / "missing"));
    EXPECT_FALSE(CanWrite(scratch.Path().c_str()));
    EXPECT_FALSE(CanWrite(""));
    EXPECT_FALSE(CanWrite(nullptr));
    if (test::SetImmutable(file, true)) {
        EXPECT_FALSE(CanWrite(file.c_str()));
        test::SetImmutable(file, false);
    }
}

}  // namespace
}  // namespace varnel

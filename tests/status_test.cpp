// The status table: names by command group, the codes each group may return, and
// the words for a code as each command means it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "status.h"

namespace varnel {
namespace {

// The same number can stand for different failures, so the group decides the name: -3 is
// kStatusUnsupported for Psd but kStatusNoMoreEntries for FolderAndFile, and -9 is kStatusTooSmall
// for Psd but kStatusNoProject for Project. Changing a code in one group must leave its reading in
// the others alone.
TEST(StatusTable, NamesACodeAsItsGroupReadsIt)
{
    struct Case {
        float status;
        CommandGroup group;
        const char* name;
    };
    const Case cases[] = {
        {-3.0f, CommandGroup::Psd, "kStatusUnsupported"},
        {-3.0f, CommandGroup::FolderAndFile, "kStatusNoMoreEntries"},
        {-9.0f, CommandGroup::Psd, "kStatusTooSmall"},
        {-9.0f, CommandGroup::Project, "kStatusNoProject"},
        {-1.0f, CommandGroup::FolderAndFile, "kStatusCannotRead"},
        {-15.0f, CommandGroup::Project, "kStatusCountFile"},
        {-7.0f, CommandGroup::DisplayAndVersion, "kStatusOutOfMemory"},
        {0.0f, CommandGroup::Project, "kStatusOk"},
        // Codes a group never returns.
        {-15.0f, CommandGroup::Psd, "unknown status"},
        {-6.0f, CommandGroup::Project, "unknown status"},
        {-2.0f, CommandGroup::FolderAndFile, "unknown status"},
        {-10.0f, CommandGroup::Psd, "unknown status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(StatusName(c.status, c.group), c.name);
        // Both functions must agree on every row: IsKnownStatus is expected to be true exactly
        // when the expected name is not "unknown status". A code added to one lookup and not to
        // the other fails here.
        EXPECT_EQ(IsKnownStatus(c.status, c.group), std::strcmp(c.name, "unknown status") != 0);
    }
    // Without a group, a shared code takes its Psd name: -3 is not kStatusNoMoreEntries here. The
    // lookup still reaches beyond Psd, since -15 gives kStatusCountFile although the Psd group
    // calls it unknown.
    EXPECT_STREQ(StatusName(-3.0f), "kStatusUnsupported");
    EXPECT_STREQ(StatusName(-9.0f), "kStatusTooSmall");
    EXPECT_STREQ(StatusName(-15.0f), "kStatusCountFile");
    EXPECT_STREQ(StatusName(1.5f), "unknown status");
    for (const float known : {0.0f, -1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f, -7.0f, -8.0f, -9.0f, -15.0f})
        EXPECT_TRUE(IsKnownStatus(known)) << known;
    // Fractions must match no row: if 0.5 were cut to an integer it would become 0 and pass for
    // kStatusOk. -10 and -14 are the ends of the gap between the known codes -9 and -15.
    for (const float unknown : {1.0f, -10.0f, -14.0f, -16.0f, 0.5f}) EXPECT_FALSE(IsKnownStatus(unknown)) << unknown;
}

// Each row's name is the constant of its code: the table cannot pair -5 with
// "kStatusCannotRead".
TEST(StatusTable, EveryRowNamesTheConstantOfItsCode)
{
    struct Constant {
        const char* name;
        float code;
    };
    // Two names may share one code, as -3 does, so this list is searched by name and the code
    // compared afterwards. A new table row needs its constant added here, or the test below fails
    // for it.
    const Constant constants[] = {
        {"kStatusOk", kStatusOk},
        {"kStatusCannotRead", kStatusCannotRead},
        {"kStatusBadVersion", kStatusBadVersion},
        {"kStatusUnsupported", kStatusUnsupported},
        {"kStatusNoMoreEntries", kStatusNoMoreEntries},
        {"kStatusCompressed", kStatusCompressed},
        {"kStatusCannotWrite", kStatusCannotWrite},
        {"kStatusSizeMismatch", kStatusSizeMismatch},
        {"kStatusOutOfMemory", kStatusOutOfMemory},
        {"kStatusBadThumbnailSize", kStatusBadThumbnailSize},
        {"kStatusTooSmall", kStatusTooSmall},
        {"kStatusNoProject", kStatusNoProject},
        {"kStatusCountFile", kStatusCountFile},
    };
    // With an empty table the loop would check nothing and the test would pass.
    ASSERT_GT(StatusTableSize(), 0u);
    for (size_t i = 0; i < StatusTableSize(); ++i) {
        const StatusMeaning& row = StatusTable()[i];
        SCOPED_TRACE(row.meaning);
        // Stays false in two cases: the row's name is not in the list, or it is there with another
        // code.
        bool found = false;
        for (const Constant& constant : constants)
            if (std::strcmp(constant.name, row.name) == 0) found = constant.code == row.code;
        EXPECT_TRUE(found) << row.name;
        EXPECT_NE(std::strlen(row.meaning), 0u);
    }
}

TEST(StatusTable, WordsForEachCommand)
{
    struct Case {
        const char* command;
        float status;
        const char* words;  // nullptr: the command never returns it
    };
    // The same code is worded by command: -3 is "no further entry" for GetFile, while
    // RGBtoGrayscale and MergePSDfiles differ in whether they demand RGB. An unknown command has
    // no words even for 0.
    const Case cases[] = {
        {"GetFile", -3.0f, "no further entry"},
        {"GetFile", -1.0f, "no folder is open, or no block to write the name into"},
        {"OpenFolder", -1.0f, "the folder cannot be listed"},
        {"CloseFolder", 0.0f, "done"},
        {"HealPSDfiles", -9.0f, "the donor is under 100 x 100 pixels"},
        {"HealPSDfiles", -6.0f, "the two documents differ in height or width"},
        {"SwapColorsPSD", -6.0f, nullptr},
        {"SwapColorsPSD", -8.0f, nullptr},
        {"CreateThumbnail", -8.0f, "the thumbnail size is not between 1 and 65535"},
        {"RGBtoGrayscale", -3.0f, "unsupported document: colour mode data, not RGB, not 8-bit, or fewer than 3 channels"},
        {"MergePSDfiles", -3.0f, "unsupported document: colour mode data, not 8-bit, or fewer than 3 channels"},
        {"FileDelete", -3.0f, nullptr},
        {"NoSuchExport", 0.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.status));
        const char* words = StatusMeaningFor(c.command, c.status);
        if (c.words == nullptr) {
            // GoogleTest evaluates the streamed message only when the check fails, and then words
            // is not null.
            EXPECT_EQ(words, nullptr) << words;
        } else {
            ASSERT_NE(words, nullptr);
            EXPECT_STREQ(words, c.words);
        }
    }
    // The meanings the lock and the CMYK thumbnail add.
    EXPECT_NE(std::string(StatusMeaningFor("CreateThumbnail", -3.0f)).find("CMYK"), std::string::npos);
    // Only one word is looked for, so the rest of the sentence can be reworded freely.
    for (const char* command : {"SaveVNX", "OpenVNX"})
        EXPECT_NE(std::string(StatusMeaningFor(command, -15.0f)).find("lock"), std::string::npos) << command;
    EXPECT_NE(std::string(StatusMeaningFor("OpenVNX", -9.0f)).find("project file"), std::string::npos);
}

}  // namespace
}  // namespace varnel

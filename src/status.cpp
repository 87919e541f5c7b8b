/*
 * Turns a status code into a name or a description, reading it together with the command or group
 * that returned it, because one number can mean different things. The lookups scan one constant
 * table from the top and mostly stop at the first row that fits, so row order decides the answer.
 * A query by export name first finds the export's group in a second table, then looks for a row
 * that suits both that group and that export. Nothing here changes after load, and the returned
 * pointers refer to constant text that callers must not free.
 */
#include "status.h"

#include <cstring>
#include <initializer_list>

namespace varnel {

namespace {

using G = CommandGroup;

// Each name once, so that two names of one code are one pointer.
constexpr char kNameBadThumbnailSize[] = "kStatusBadThumbnailSize";
constexpr char kNameBadVersion[] = "kStatusBadVersion";
constexpr char kNameCannotRead[] = "kStatusCannotRead";
constexpr char kNameCannotWrite[] = "kStatusCannotWrite";
constexpr char kNameCompressed[] = "kStatusCompressed";
constexpr char kNameCountFile[] = "kStatusCountFile";
constexpr char kNameNoMoreEntries[] = "kStatusNoMoreEntries";
constexpr char kNameNoProject[] = "kStatusNoProject";
constexpr char kNameOk[] = "kStatusOk";
constexpr char kNameOutOfMemory[] = "kStatusOutOfMemory";
constexpr char kNameSizeMismatch[] = "kStatusSizeMismatch";
constexpr char kNameTooSmall[] = "kStatusTooSmall";
constexpr char kNameUnsupported[] = "kStatusUnsupported";
// StatusName(float) recognises a failed lookup by comparing against this array's address, not its
// text, so both StatusName overloads have to return this very array.
constexpr char kUnknownStatus[] = "unknown status";

// Every status the commands return, with its meaning for each group of
// commands. The host tool prints these words; the names are the constants'.
const StatusMeaning kStatusTable[] = {
    {kStatusOk, kNameOk, G::Every, nullptr, "done"},
    {kStatusOutOfMemory, kNameOutOfMemory, G::Every, nullptr,
     "not enough memory (a PSD command written in place holds what it must read before it writes, such as a "
     "thumbnail's planes)"},

    {kStatusCannotRead, kNameCannotRead, G::Psd, nullptr,
     "a document cannot be read: missing, unreadable, not a PSD file (no \"8BPS\"), or shorter than the header, "
     "sections and planes it declares"},
    {kStatusBadVersion, kNameBadVersion, G::Psd, nullptr, "the PSD version is not 1"},
    {kStatusUnsupported, kNameUnsupported, G::Psd, "RGBtoGrayscale",
     "unsupported document: colour mode data, not RGB, not 8-bit, or fewer than 3 channels"},
    {kStatusUnsupported, kNameUnsupported, G::Psd, "CreateThumbnail",
     "unsupported document: colour mode data, not 8-bit, fewer than 3 channels, or a colour mode that needs more "
     "than three channels (CMYK)"},
    {kStatusUnsupported, kNameUnsupported, G::Psd, nullptr,
     "unsupported document: colour mode data, not 8-bit, or fewer than 3 channels"},
    {kStatusCompressed, kNameCompressed, G::Psd, nullptr, "the image data is compressed"},
    {kStatusCannotWrite, kNameCannotWrite, G::Psd, nullptr,
     "the output cannot be written whole (read-only, missing folder, disk full); no file changed"},
    {kStatusSizeMismatch, kNameSizeMismatch, G::Psd, "MergePSDfiles HealPSDfiles",
     "the two documents differ in height or width"},
    {kStatusBadThumbnailSize, kNameBadThumbnailSize, G::Psd, "CreateThumbnail",
     "the thumbnail size is not between 1 and 65535"},
    {kStatusTooSmall, kNameTooSmall, G::Psd, "HealPSDfiles", "the donor is under 100 x 100 pixels"},

    {kStatusCannotRead, kNameCannotRead, G::FolderAndFile, "OpenFolder", "the folder cannot be listed"},
    {kStatusCannotRead, kNameCannotRead, G::FolderAndFile, "GetFile",
     "no folder is open, or no block to write the name into"},
    {kStatusCannotRead, kNameCannotRead, G::FolderAndFile, "CloseFolder", "no folder is open"},
    {kStatusCannotRead, kNameCannotRead, G::FolderAndFile, "FileDelete",
     "the file was not deleted (missing, read-only, in use, or a folder: folders are never deleted)"},
    {kStatusNoMoreEntries, kNameNoMoreEntries, G::FolderAndFile, "GetFile", "no further entry"},

    {kStatusCannotWrite, kNameCannotWrite, G::Project, "SaveVNX",
     "the project cannot be written (missing folder, read-only, disk full, a member unreadable or over 4 GiB, or a "
     "project path that ends in \"dat\" or is under 3 characters); no file changed"},
    {kStatusCountFile, kNameCountFile, G::Project, "SaveVNX",
     "the count file cannot be written (read-only, a folder in its place, disk full) or another program keeps the "
     "project locked past the wait: no file changed; only a count file that fails in the last step leaves the new "
     "project file in place, which opens whole"},
    {kStatusCountFile, kNameCountFile, G::Project, "OpenVNX",
     "the count file is missing, read-only or shorter than 104 bytes, the project path is too short to have one, or "
     "another program keeps the project locked past the wait; nothing written"},
    {kStatusNoProject, kNameNoProject, G::Project, "OpenVNX",
     "the project file is missing, read-only, shorter than its counts or fails to read part-way; nothing written"},
    {kStatusCannotWrite, kNameCannotWrite, G::Project, "OpenVNX",
     "a member file cannot be written (missing folder, read-only, a folder in its place, disk full); the earlier "
     "members are written"},
};

struct CommandOfGroup {
    const char* exportName;
    CommandGroup group;
};

// Names are unique here, so the order of entries does not matter. An export missing from this list
// gets no meaning from StatusMeaningFor, whatever the status table says about it.
const CommandOfGroup kCommandGroups[] = {
    {"SwapColorsPSD", G::Psd},         {"MakeStencilPSD", G::Psd},          {"CreateThumbnail", G::Psd},
    {"RGBtoGrayscale", G::Psd},        {"HealPSDfiles", G::Psd},            {"MergePSDfiles", G::Psd},
    {"OpenFolder", G::FolderAndFile},  {"GetFile", G::FolderAndFile},       {"CloseFolder", G::FolderAndFile},
    {"FileDelete", G::FolderAndFile},  {"SaveVNX", G::Project},             {"OpenVNX", G::Project},
    {"Version", G::DisplayAndVersion}, {"DispSizeH", G::DisplayAndVersion}, {"DispSizeV", G::DisplayAndVersion},
    {"GetScreenFactor", G::DisplayAndVersion}, {"SetInColor", G::Psd},
};

// Whether name stands as a whole word in a list of names separated by spaces.
bool NamesInclude(const char* list, const char* name)
{
    const size_t length = std::strlen(name);
    // A rejected hit is skipped by its whole length. That loses no match, since export names
    // contain no space and so no other word can begin inside the hit. The name must not be empty,
    // or the search would not advance; StatusMeaningFor passes only names already found in
    // kCommandGroups.
    for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
        // The test against list comes first so that at[-1] is never read before the string.
        // Looking for "HealPSDfiles" in "MergePSDfiles HealPSDfiles" hits at offset 14, after a
        // space, and its 12 characters end at the terminator, so it counts as a whole word.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Exact float comparison is enough because the codes are small whole numbers, which a float holds
// exactly; a NaN matches no row. Every works as a wildcard only in the row: passing it as the
// group matches just the rows that are themselves marked Every.
bool RowHolds(const StatusMeaning& row, float status, CommandGroup group)
{
    return row.code == status && (row.group == G::Every || row.group == group);
}

}  // namespace

const StatusMeaning* StatusTable() { return kStatusTable; }
// Counts rows, not bytes. The division works only here, where the array type is visible; callers
// of StatusTable get a bare pointer and need this count as their bound.
size_t StatusTableSize() { return sizeof kStatusTable / sizeof kStatusTable[0]; }

// The match is exact and case-sensitive. On false, including for a null name, group keeps the
// value the caller gave it.
bool GroupOfCommand(const char* exportName, CommandGroup& group)
{
    if (exportName == nullptr) return false;
    for (const CommandOfGroup& command : kCommandGroups) {
        if (std::strcmp(command.exportName, exportName) == 0) {
            group = command.group;
            return true;
        }
    }
    return false;
}

// Ignores the row's commands field, so the rows of one code within a group must share a name: -3
// in the Psd group has three rows, all named kStatusUnsupported.
const char* StatusName(float status, CommandGroup group)
{
    for (const StatusMeaning& row : kStatusTable)
        if (RowHolds(row, status, group)) return row.name;
    return kUnknownStatus;
}

// Group order settles codes with two names: -9 gives kStatusTooSmall from the Psd rows, although
// Project calls it kStatusNoProject. A code such as -15 fails in the first two groups and is found
// in Project.
const char* StatusName(float status)
{
    // The PSD commands' reading first, then any other group's.
    for (const CommandGroup group : {G::Psd, G::FolderAndFile, G::Project, G::DisplayAndVersion}) {
        const char* name = StatusName(status, group);
        if (name != kUnknownStatus) return name;
    }
    return kUnknownStatus;
}

// Answers for the group as a whole: -9 is known for Psd even though its row names only
// HealPSDfiles.
bool IsKnownStatus(float status, CommandGroup group)
{
    for (const StatusMeaning& row : kStatusTable)
        if (RowHolds(row, status, group)) return true;
    return false;
}

bool IsKnownStatus(float status)
{
    for (const StatusMeaning& row : kStatusTable)
        if (row.code == status) return true;
    return false;
}

// The first fitting row wins, which is why a row limited to certain commands must precede the
// group's general row. For -3, CreateThumbnail stops at its own row, while MergePSDfiles passes
// both limited rows and takes the general one. An export outside a row's list falls through, so -3
// from OpenFolder yields nullptr.
const char* StatusMeaningFor(const char* exportName, float status)
{
    CommandGroup group = G::Every;
    if (!GroupOfCommand(exportName, group)) return nullptr;
    for (const StatusMeaning& row : kStatusTable) {
        if (RowHolds(row, status, group) && (row.commands == nullptr || NamesInclude(row.commands, exportName)))
            return row.meaning;
    }
    return nullptr;
}

}  // namespace varnel

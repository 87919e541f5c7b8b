#include "host/commands.h"

#include "status.h"

namespace varnel {

const std::vector<CommandInfo>& Commands()
{
    using A = Argument;
    static const std::vector<CommandInfo> commands = {
        {"Version", {}, {}, true, false, "the library's version"},
        {"SetInColor", {A::Value}, {"COLOUR"}, false, false,
         "sets the colour SwapColorsPSD and MakeStencilPSD look for (red*65536 + green*256 + blue)"},
        {"SwapColorsPSD", {A::Text, A::Value}, {"DOCUMENT.psd", "NEW-COLOUR"}, false, false,
         "paints every pixel of the in-colour with NEW-COLOUR"},
        {"MakeStencilPSD", {A::Text, A::Value}, {"DOCUMENT.psd", "NEW-COLOUR"}, false, false,
         "paints every pixel not of the in-colour with NEW-COLOUR"},
        {"CreateThumbnail", {A::Text, A::Value}, {"DOCUMENT.psd", "SIZE"}, false, false,
         "replaces the document with a SIZE x SIZE thumbnail"},
        {"RGBtoGrayscale", {A::Text, A::Memblock1, A::Value}, {"SOURCE.psd", "OUTPUT.psd", "LEVEL"}, false, false,
         "writes SOURCE as a Grayscale document to OUTPUT, black level LEVEL (0-255)"},
        {"HealPSDfiles", {A::Text, A::Memblock1, A::Value}, {"DONOR.psd", "BASE.psd", "MODE"}, false, false,
         "heals BASE's edges from DONOR and writes the result over DONOR (MODE > 0: columns, else rows)"},
        {"MergePSDfiles", {A::Text, A::Memblock1, A::Value}, {"OVERLAY.psd", "BASE.psd", "KEY-COLOUR"}, false,
         false, "lays OVERLAY's pixels that differ from KEY-COLOUR over BASE, written over OVERLAY"},
        {"SaveVNX", {A::Text, A::Memblock1}, {"MEMBER-PREFIX", "PROJECT"}, false, false,
         "packs the members PREFIX1.nwq ... PREFIX12.dat into PROJECT and its count file"},
        {"OpenVNX", {A::Text, A::Memblock1}, {"PROJECT", "MEMBER-PREFIX"}, false, false,
         "unpacks PROJECT into member files under MEMBER-PREFIX"},
        {"OpenFolder", {A::Text}, {"FOLDER"}, false, false, "starts listing FOLDER"},
        {"GetFile", {}, {}, false, true, "prints the next entry of the listing"},
        {"CloseFolder", {}, {}, false, false, "ends the listing"},
        {"FileDelete", {A::Text}, {"FILE"}, false, false, "deletes FILE (never a folder)"},
        {"DispSizeH", {}, {}, true, false, "the desktop's width in pixels"},
        {"DispSizeV", {}, {}, true, false, "the desktop's height in pixels"},
        {"GetScreenFactor", {}, {}, true, false, "logical inches per physical inch of the screen"},
    };
    return commands;
}

const CommandInfo* FindCommand(const std::string& name)
{
    for (const CommandInfo& command : Commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string DescribeStatus(const std::string& command, float status)
{
    const bool psd = command == "SwapColorsPSD" || command == "MakeStencilPSD" || command == "CreateThumbnail" ||
                     command == "RGBtoGrayscale" || command == "HealPSDfiles" || command == "MergePSDfiles";
    if (status == kStatusOk) return "done";
    if (status == kStatusOutOfMemory) return "not enough memory";
    if (psd) {
        if (status == kStatusCannotRead)
            return "a document cannot be read: missing, unreadable, not a PSD file, or shorter than its header says";
        if (status == kStatusBadVersion) return "the PSD version is not 1";
        if (status == kStatusUnsupported) {
            if (command == "RGBtoGrayscale")
                return "unsupported document: colour mode data, not RGB, not 8-bit, or fewer than 3 channels";
            return "unsupported document: colour mode data, not 8-bit, or fewer than 3 channels";
        }
        if (status == kStatusCompressed) return "the image data is compressed";
        if (status == kStatusCannotWrite) return "the output cannot be written (read-only, missing folder, disk full); no file changed";
        if (status == kStatusSizeMismatch) return "the two documents differ in height or width";
        if (status == kStatusTooSmall) return "the donor is under 100 x 100 pixels";
        if (status == kStatusBadThumbnailSize) return "the thumbnail size is not between 1 and 65535";
    } else if (command == "SaveVNX") {
        if (status == kStatusCannotWrite)
            return "the project cannot be written (missing folder, read-only, disk full, a member unreadable or over "
                   "4 GiB, or a project path that ends in \"dat\" or is under 3 characters); no file changed";
        if (status == kStatusCountFile) return "the count file cannot be written; the new project file is in place";
    } else if (command == "OpenVNX") {
        if (status == kStatusCountFile) return "the count file is missing, read-only or damaged; nothing written";
        if (status == kStatusNoProject) return "the project file is missing, read-only or shorter than its counts; nothing written";
        if (status == kStatusCannotWrite) return "a member file cannot be written; the earlier members are written";
    } else if (command == "OpenFolder") {
        if (status == kStatusCannotRead) return "the folder cannot be listed";
    } else if (command == "GetFile") {
        if (status == kStatusCannotRead) return "no folder is open";
        if (status == kStatusNoMoreEntries) return "no further entry";
    } else if (command == "CloseFolder") {
        if (status == kStatusCannotRead) return "no folder is open";
    } else if (command == "FileDelete") {
        if (status == kStatusCannotRead) return "the file was not deleted";
    }
    return "unknown status";
}

}  // namespace varnel

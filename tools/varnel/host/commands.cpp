/*
 * Holds one table that describes the module's exports, and looks entries up by name. Other host
 * code reads a command's argument kinds and flags from it, as StatusCause does to decide which
 * files to examine. DescribeStatus does not use this table: it passes the command and code to the
 * status table and only supplies words when that has none.
 */
#include "host/commands.h"

#include "status.h"

namespace varnel {

const std::vector<CommandInfo>& Commands()
{
    using A = Argument;
    // Built on the first call and kept until the program ends, so pointers into it stay valid. The
    // fields are positional: the two flags before the summary are measurement and fillsMemblock1,
    // and swapping them would still compile. Argument kinds and names run in parallel and must
    // have equal length. The trailing true marks memblock1 as a document that is read;
    // RGBtoGrayscale omits it because its memblock1 is the output.
    static const std::vector<CommandInfo> commands = {
        {"Version", {}, {}, true, false, "the library's version"},
        {"SetInColor", {A::Value}, {"COLOUR"}, false, false,
         "sets the colour SwapColorsPSD and MakeStencilPSD look for (#rrggbb, r,g,b or red*65536 + green*256 + blue)"},
        {"SwapColorsPSD", {A::Text, A::Value}, {"DOCUMENT.psd", "NEW-COLOUR"}, false, false,
         "paints every pixel of the in-colour with NEW-COLOUR"},
        {"MakeStencilPSD", {A::Text, A::Value}, {"DOCUMENT.psd", "NEW-COLOUR"}, false, false,
         "paints every pixel not of the in-colour with NEW-COLOUR"},
        {"CreateThumbnail", {A::Text, A::Value}, {"DOCUMENT.psd", "SIZE"}, false, false,
         "replaces the document with a SIZE x SIZE thumbnail"},
        {"RGBtoGrayscale", {A::Text, A::Memblock1, A::Value}, {"SOURCE.psd", "OUTPUT.psd", "LEVEL"}, false, false,
         "writes SOURCE as a Grayscale document to OUTPUT, black level LEVEL (0-255)"},
        {"HealPSDfiles", {A::Text, A::Memblock1, A::Value}, {"DONOR.psd", "BASE.psd", "MODE"}, false, false,
         "heals BASE's edges from DONOR and writes the result over DONOR (MODE > 0: columns, else rows)", true},
        {"MergePSDfiles", {A::Text, A::Memblock1, A::Value}, {"OVERLAY.psd", "BASE.psd", "KEY-COLOUR"}, false,
         false, "lays OVERLAY's pixels that differ from KEY-COLOUR over BASE, written over OVERLAY", true},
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

// Matches the whole name, case included. The result belongs to the table and is null for an
// unknown name, so callers must test it.
const CommandInfo* FindCommand(const std::string& name)
{
    for (const CommandInfo& command : Commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string DescribeStatus(const std::string& command, float status)
{
    const char* meaning = StatusMeaningFor(command.c_str(), status);
    return meaning != nullptr ? meaning : "unknown status";
}

}  // namespace varnel

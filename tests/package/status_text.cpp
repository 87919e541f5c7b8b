// The two texts made from the status table, so that neither can drift from it: the
// status codes of varnel.h (with the size of GetFile's name block) and the host
// guide's list of what each status means, in the words the host tool prints.
//
//   status_text check GUIDE HEADER   exit 1, naming the file, when either differs
//   status_text write GUIDE HEADER   rewrites both between their markers
//
// Each text stands between two marker lines of its file, which stay as they are.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "status.h"
#include "system/folder.h"

namespace {

using varnel::CommandGroup;
using varnel::StatusMeaning;

constexpr const char* kGuideBegin =
    "<!-- the status table: made from the library's own (scripts/update-status-text) -->";
constexpr const char* kGuideEnd = "<!-- end of the status table -->";
constexpr const char* kHeaderBegin =
    "/* Made from the library's own tables (scripts/update-status-text): the name block's size, the status codes. */";
constexpr const char* kHeaderEnd = "/* end of the status codes */";

// "kStatusCannotRead" as a C host spells it: "VARNEL_STATUS_CANNOT_READ".
std::string MacroName(const char* constantName)
{
    std::string macro = "VARNEL_STATUS";
    for (const char* at = constantName + std::string("kStatus").size(); *at != '\0'; ++at) {
        if (*at >= 'A' && *at <= 'Z') macro += '_';
        macro += static_cast<char>(*at >= 'a' && *at <= 'z' ? *at - 'a' + 'A' : *at);
    }
    return macro;
}

std::string Number(float code) { return std::to_string(static_cast<int>(code)); }

// The rows by code, 0 first and then downwards; rows of one code keep the table's order.
std::vector<const StatusMeaning*> RowsByCode()
{
    std::vector<const StatusMeaning*> rows;
    for (size_t i = 0; i < varnel::StatusTableSize(); ++i) rows.push_back(&varnel::StatusTable()[i]);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StatusMeaning* a, const StatusMeaning* b) { return a->code > b->code; });
    return rows;
}

std::string HeaderText()
{
    std::ostringstream text;
    text << "/* A block of this many bytes receives any name GetFile hands out, with its zero byte. */\n";
    text << "#define VARNEL_NAME_BLOCK_BYTES " << varnel::kEntryNameCapacity << "\n\n";
    text << "/* The status codes. */\n";
    std::vector<std::string> named;
    for (const StatusMeaning* row : RowsByCode()) {
        const std::string macro = MacroName(row->name);
        bool seen = false;
        for (const std::string& name : named) seen = seen || name == macro;
        if (seen) continue;
        named.push_back(macro);
        std::string line = "#define " + macro;
        line.resize(std::max<size_t>(line.size() + 1, 46), ' ');
        text << line << "(" << Number(row->code) << ".0f)\n";
    }
    return text.str();
}

std::string Commands(const StatusMeaning& row)
{
    if (row.commands == nullptr) {
        switch (row.group) {
        case CommandGroup::Every: return "every command";
        case CommandGroup::Psd: return "the picture commands";
        case CommandGroup::FolderAndFile: return "the folder and file commands";
        case CommandGroup::Project: return "the project commands";
        case CommandGroup::DisplayAndVersion: return "the measurements";
        }
    }
    std::string names;
    std::istringstream list(row.commands);
    for (std::string name; list >> name;) names += (names.empty() ? "`" : ", `") + name + "`";
    return names;
}

// The meaning as a sentence for the user: a capital first and a full stop last.
std::string Sentence(const char* meaning)
{
    std::string sentence = meaning;
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    if (!sentence.empty() && sentence.back() != '.') sentence += '.';
    return sentence;
}

// One list item, its words wrapped at 100 columns under the item's indent: the
// guide's lines stay short, and a sentence reads the same with its line breaks
// taken as spaces.
std::string Item(const std::string& words)
{
    constexpr size_t kColumns = 100;
    std::string text = "-";
    size_t lineStart = 0;
    std::istringstream list(words);
    for (std::string word; list >> word;) {
        if (text.size() - lineStart + 1 + word.size() > kColumns) {
            text += "\n ";
            lineStart = text.size() - 1;
        }
        text += " " + word;
    }
    return text + "\n";
}

std::string GuideText()
{
    std::string text;
    for (const StatusMeaning* row : RowsByCode())
        text += Item("**" + Number(row->code) + "** `" + MacroName(row->name) + "`, " + Commands(*row) + ": " +
                     Sentence(row->meaning));
    return text;
}

bool ReadFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    content = bytes.str();
    return true;
}

// Checks or rewrites the text between the two marker lines of one file.
bool Update(const std::string& path, const char* begin, const char* end, const std::string& text, bool write)
{
    std::string content;
    if (!ReadFile(path, content)) {
        std::fprintf(stderr, "status_text: cannot read %s\n", path.c_str());
        return false;
    }
    const size_t beginAt = content.find(std::string(begin) + "\n");
    const size_t endAt = content.find(std::string(end) + "\n");
    if (beginAt == std::string::npos || endAt == std::string::npos || endAt < beginAt) {
        std::fprintf(stderr, "status_text: %s lacks the marker lines\n  %s\n  %s\n", path.c_str(), begin, end);
        return false;
    }
    const size_t textAt = beginAt + std::string(begin).size() + 1;
    if (content.compare(textAt, endAt - textAt, text) == 0) return true;
    if (!write) {
        std::fprintf(stderr,
                     "status_text: %s does not hold the status table as the library has it; run "
                     "scripts/update-status-text\n",
                     path.c_str());
        return false;
    }
    content.replace(textAt, endAt - textAt, text);
    std::ofstream(path, std::ios::binary) << content;
    std::printf("status_text: %s rewritten\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "check" && mode != "write") {
        std::fprintf(stderr, "usage: status_text check|write GUIDE HEADER\n");
        return 2;
    }
    const bool write = mode == "write";
    const bool guide = Update(argv[2], kGuideBegin, kGuideEnd, GuideText(), write);
    const bool header = Update(argv[3], kHeaderBegin, kHeaderEnd, HeaderText(), write);
    return guide && header ? 0 : 1;
}

// varnel: the host tool. Loads the module by file name, finds exports by name and
// calls them with the host's four arguments, one command after another in one
// process, so that state carries over (SetInColor before SwapColorsPSD). Beside
// the exports it shows documents: info (the header as the library reads it and
// what each command would do), preview (the composite as a PNG), sample (the
// demo's documents) and contact-sheet.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/list.h"
#include "host/loaded_module.h"
#include "host/names.h"
#include "convert/prepare.h"
#include "viewer/inspect.h"
#include "viewer/preview.h"
#include "demo/contact_sheet.h"
#include "demo/samples.h"
#include "varnel_version.h"

using namespace varnel;

namespace {

// Every command name the command line knows: the exports, then the tool's own.
const std::vector<std::string>& CommandNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const CommandInfo& command : Commands()) all.push_back(command.name);
        for (const char* name : {"call", "list", "info", "preview", "prepare", "sample", "contact-sheet"}) all.push_back(name);
        return all;
    }();
    return names;
}

// The command's name as the tool spells it, whatever the case it was typed in; the
// word itself when it names no command.
std::string CanonicalName(const std::string& word)
{
    const std::string* name = MatchName(word, CommandNames());
    return name != nullptr ? *name : word;
}

void PrintUsage(FILE* stream)
{
    std::fprintf(stream,
                 "usage: varnel [--module PATH] COMMAND [ARG...] [+ COMMAND [ARG...]]...\n"
                 "       varnel info DOCUMENT.psd | preview DOCUMENT.psd OUT.png | sample KIND OUT.psd\n"
                 "       varnel --help | --version\n");
}

void PrintHelp()
{
    std::printf(
        "varnel %s: calls the Varnel library's commands the way a host application does.\n"
        "\n"
        "usage:\n"
        "  varnel [--module PATH] COMMAND [ARG...] [+ COMMAND [ARG...]]...\n"
        "  varnel [--module PATH] call EXPORT [TEXT [VALUE [MEMBLOCK1]]]\n"
        "  varnel [--module PATH] list FOLDER        (also within a + chain)\n"
        "  varnel info DOCUMENT.psd\n"
        "  varnel preview DOCUMENT.psd OUT.png\n"
        "  varnel prepare IN.psd OUT.psd [--keep-layers]   (an editor's document made one every command reads)\n"
        "  varnel sample KIND OUT.psd                (varnel sample lists the kinds)\n"
        "  varnel contact-sheet OUT.png [--title TEXT] [--row HEADING] FILE:CAPTION ...\n"
        "  varnel --help | --version\n"
        "\n"
        "Commands run in order in one process, so state carries over from one to the\n"
        "next. Each prints its result and, for a status, what it means. Command names\n"
        "may be typed in any case, and each command takes exactly the arguments listed\n"
        "below (call passes what it is given, leaving the rest null or 0). By default\n"
        "the module built beside this program is loaded (%s); --module PATH, anywhere\n"
        "on the line, loads another, and a bare file name is looked for in the current\n"
        "folder.\n"
        "\n"
        "list calls OpenFolder, GetFile until it returns -3, and CloseFolder. info shows\n"
        "the header as the library parses it and whether each command would accept the\n"
        "document, or the status it would return and why. preview writes the composite\n"
        "of an 8-bit RGB, RGBA or Grayscale document as a PNG (native build only).\n"
        "contact-sheet lays out documents (.psd), PNG files and text files (.txt) with\n"
        "captions; --row starts a new row under a heading.\n"
        "\n"
        "exit status:\n"
        "  0  every command returned success; info: the document was read, whatever the\n"
        "     verdicts\n"
        "  1  a command returned a failure status; info: the document cannot be read\n"
        "  2  usage: no command, an unknown command, a wrong number of arguments, a value\n"
        "     that is not a number, or a module that cannot be loaded\n"
        "\n"
        "commands and their arguments:\n",
        kVersionText, kModuleFileName);
    for (const CommandInfo& command : Commands()) {
        std::string line = command.name;
        for (const char* name : command.argumentNames) line += std::string(" ") + name;
        std::printf("  %-46s %s\n", line.c_str(), command.summary);
    }
    std::printf(
        "\n"
        "examples:\n"
        "  varnel SetInColor '#ffffff' + SwapColorsPSD picture.psd 0,0,255   white becomes blue\n"
        "  varnel MergePSDfiles overlay.psd base.psd 0                   black is see-through\n"
        "  varnel RGBtoGrayscale colour.psd gray.psd 40\n"
        "  varnel SaveVNX scenes/scene project.vnx + OpenVNX project.vnx copy/scene\n"
        "  varnel OpenFolder . + GetFile + GetFile + CloseFolder\n"
        "  varnel call Version\n"
        "  varnel list . + FileDelete old.psd + list .\n"
        "  varnel info picture.psd\n"
        "  varnel preview picture.psd picture.png\n");
}

// "SwapColorsPSD takes DOCUMENT.psd NEW-COLOUR (2 arguments, got 1)"
std::string ArgumentError(const std::string& command, const std::vector<const char*>& argumentNames, size_t given)
{
    const std::string got = "got " + std::to_string(given) + ")";
    if (argumentNames.empty()) return command + " takes no arguments (" + got;
    std::string error = command + " takes";
    for (const char* name : argumentNames) error += std::string(" ") + name;
    const size_t count = argumentNames.size();
    return error + " (" + std::to_string(count) + (count == 1 ? " argument, " : " arguments, ") + got;
}

// An unknown command, with the nearest name when it is a near miss.
std::string UnknownCommandError(const std::string& word)
{
    const std::string suggestion = SuggestName(word, CommandNames());
    std::string error = "unknown command '" + word + "'";
    if (!suggestion.empty()) error += "; did you mean " + suggestion + "?";
    return error + " (varnel --help lists them)";
}

std::string FormatNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The shortest decimal that reads back as the same float: 1.3, not 1.29999995.
std::string FormatMeasurement(float value)
{
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// A packed colour as the commands take it (red × 65536 + green × 256 + blue),
// written "#rrggbb", "r,g,b" (each 0 to 255) or as the number itself.
bool ParseColour(const char* text, double& value)
{
    const std::string word = text;
    if (word.size() == 7 && word[0] == '#' && word.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        value = static_cast<double>(std::strtol(word.c_str() + 1, nullptr, 16));
        return true;
    }
    if (word.find(',') == std::string::npos) return ParseNumber(text, value);
    long parts[3] = {};
    const char* at = text;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        if (*at < '0' || *at > '9') return false;
        parts[i] = std::strtol(at, &end, 10);
        if (parts[i] > 255 || *end != (i < 2 ? ',' : '\0')) return false;
        at = end + 1;
    }
    value = static_cast<double>(parts[0] * 65536 + parts[1] * 256 + parts[2]);
    return true;
}

// Arguments named ...COLOUR take a packed colour.
bool TakesColour(const char* argumentName) { return std::strstr(argumentName, "COLOUR") != nullptr; }

struct Call {
    bool list = false;  // the tool's own listing, not one export
    std::string exportName;
    const char* text = nullptr;
    double value = 0.0;
    const char* memblock1 = nullptr;
};

// Fills a call from the arguments in the command's own order; each command takes
// exactly its arguments.
bool BuildCall(const std::vector<const char*>& words, Call& call, std::string& error)
{
    const CommandInfo* command = FindCommand(words[0]);
    call.exportName = words[0];
    if (command == nullptr) {
        error = UnknownCommandError(call.exportName);
        return false;
    }
    if (words.size() - 1 != command->arguments.size()) {
        error = ArgumentError(call.exportName, command->argumentNames, words.size() - 1);
        return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        switch (command->arguments[i - 1]) {
        case Argument::Text: call.text = words[i]; break;
        case Argument::Memblock1: call.memblock1 = words[i]; break;
        case Argument::Value:
            if (TakesColour(command->argumentNames[i - 1])) {
                if (!ParseColour(words[i], call.value)) {
                    error = std::string("not a colour: '") + words[i] + "' (" + command->argumentNames[i - 1] +
                            ": #rrggbb, r,g,b with each 0 to 255, or red*65536 + green*256 + blue)";
                    return false;
                }
            } else if (!ParseNumber(words[i], call.value)) {
                error = std::string("not a number: '") + words[i] + "' (" + command->argumentNames[i - 1] + ")";
                return false;
            }
            break;
        }
    }
    return true;
}

bool BuildRawCall(const std::vector<const char*>& words, Call& call, std::string& error)
{
    if (words.size() < 2 || words.size() > 5) {
        error = "call takes EXPORT [TEXT [VALUE [MEMBLOCK1]]]";
        return false;
    }
    call.exportName = CanonicalName(words[1]);
    if (words.size() > 2) call.text = words[2];
    if (words.size() > 3 && !ParseNumber(words[3], call.value)) {
        error = std::string("not a number: '") + words[3] + "'";
        return false;
    }
    if (words.size() > 4) call.memblock1 = words[4];
    return true;
}

// Runs one call; returns false when it did not return success.
bool Run(const LoadedModule& module, const Call& call)
{
    if (call.list) return ListFolder(module, call.text);
    const HostCommand function = module.Find(call.exportName.c_str());
    if (function == nullptr) {
        std::fprintf(stderr, "varnel: the module has no export named '%s'\n", call.exportName.c_str());
        return false;
    }
    const CommandInfo* command = FindCommand(call.exportName);
    // The host hands memory blocks it owns; memblock1 may receive a name.
    std::vector<char> memblock1(4096, '\0');
    if (call.memblock1 != nullptr) std::strncpy(memblock1.data(), call.memblock1, memblock1.size() - 1);
    std::vector<char> memblock2(4096, '\0');
    const float result = function(call.text, call.value, memblock1.data(), memblock2.data());

    std::string shown = call.exportName;
    if (call.text != nullptr) shown += std::string(" ") + call.text;
    if (call.memblock1 != nullptr) shown += std::string(" ") + call.memblock1;
    const bool hasValue = command == nullptr || std::find(command->arguments.begin(), command->arguments.end(),
                                                          Argument::Value) != command->arguments.end();
    if (hasValue) shown += " " + FormatNumber(call.value);
    if (command != nullptr && command->measurement) {
        std::printf("%s -> %s\n", shown.c_str(), FormatMeasurement(result).c_str());
        return true;
    }
    std::printf("%s -> %g (%s)", shown.c_str(), static_cast<double>(result),
                DescribeStatus(call.exportName, result).c_str());
    if (command != nullptr && command->fillsMemblock1 && result == 0.0f) std::printf(": %s", memblock1.data());
    std::printf("\n");
    return result == 0.0f;
}

// A bare file name is looked for in the current folder, not on the system's search
// path.
std::string ModulePathFromOption(const std::string& path)
{
#ifdef _WIN32
    const bool bare = path.find_first_of("\\/:") == std::string::npos;
    return bare ? ".\\" + path : path;
#else
    const bool bare = path.find('/') == std::string::npos;
    return bare ? "./" + path : path;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    // --help, --version and --module PATH may stand anywhere on the line.
    std::vector<const char*> args;
    // The installed library folder relative to the installed tool comes from the build.
    std::string modulePath = DefaultModulePath(VARNEL_INSTALLED_LIBRARY_FOLDER);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            PrintHelp();
            return 0;
        }
        if (word == "--version") {
            std::printf("varnel %s\n", kVersionText);
            return 0;
        }
        if (word == "--module" || word.rfind("--module=", 0) == 0) {
            std::string path;
            if (word == "--module") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "varnel: --module takes PATH\n");
                    return 2;
                }
                path = argv[++i];
            } else {
                path = word.substr(std::strlen("--module="));
            }
            modulePath = ModulePathFromOption(path);
            continue;
        }
        args.push_back(argv[i]);
    }
    if (args.empty()) {
        PrintUsage(stderr);
        return 2;
    }

    // The tool's own subcommands need no module.
    const std::string first = CanonicalName(args[0]);
    const std::vector<const char*> rest(args.begin() + 1, args.end());
    if (first == "info") {
        if (rest.size() != 1) {
            std::fprintf(stderr, "varnel: %s\n", ArgumentError("info", {"DOCUMENT.psd"}, rest.size()).c_str());
            return 2;
        }
        return RunInfo(rest[0]);
    }
    if (first == "preview") {
        if (rest.size() != 2) {
            std::fprintf(stderr, "varnel: %s\n",
                         ArgumentError("preview", {"DOCUMENT.psd", "OUT.png"}, rest.size()).c_str());
            return 2;
        }
        return RunPreview(rest[0], rest[1]);
    }
    if (first == "prepare") return RunPrepare(rest);
    if (first == "sample") return RunSample(rest);
    if (first == "contact-sheet") return RunContactSheet(rest);

    // Split the command line at "+" into calls, and check them all before any runs.
    std::vector<Call> calls;
    std::vector<const char*> words;
    std::deque<std::string> names;  // the canonical spellings the words point at
    for (size_t i = 0; i <= args.size(); ++i) {
        if (i < args.size() && std::strcmp(args[i], "+") != 0) {
            if (words.empty()) {
                names.push_back(CanonicalName(args[i]));
                words.push_back(names.back().c_str());
            } else {
                words.push_back(args[i]);
            }
            continue;
        }
        if (words.empty()) continue;
        Call call;
        std::string error;
        bool built = false;
        if (std::strcmp(words[0], "list") == 0) {
            call.list = true;
            call.text = words.size() == 2 ? words[1] : nullptr;
            built = call.text != nullptr;
            error = ArgumentError("list", {"FOLDER"}, words.size() - 1);
        } else if (std::strcmp(words[0], "info") == 0 || std::strcmp(words[0], "preview") == 0 ||
                   std::strcmp(words[0], "prepare") == 0 || std::strcmp(words[0], "sample") == 0 || std::strcmp(words[0], "contact-sheet") == 0) {
            error = std::string(words[0]) + " cannot follow + (run it on its own)";
        } else {
            built = std::strcmp(words[0], "call") == 0 ? BuildRawCall(words, call, error)
                                                       : BuildCall(words, call, error);
        }
        if (!built) {
            std::fprintf(stderr, "varnel: %s\n", error.c_str());
            return 2;
        }
        calls.push_back(call);
        words.clear();
    }

    LoadedModule module;
    if (!module.Load(modulePath)) {
        std::fprintf(stderr, "varnel: cannot load %s: %s\n", modulePath.c_str(), LoadedModule::LastError().c_str());
        return 2;
    }
    bool allSucceeded = true;
    for (const Call& call : calls) allSucceeded = Run(module, call) && allSucceeded;
    return allSucceeded ? 0 : 1;
}

// varnel: the host tool. Loads the module by file name, finds exports by name and
// calls them with the host's four arguments, one command after another in one
// process, so that state carries over (SetInColor before SwapColorsPSD). Beside
// the exports it shows documents: info (the header as the library reads it and
// what each command would do), preview (the composite as a PNG), sample (the
// demo's documents) and contact-sheet.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/causes.h"
#include "host/commands.h"
#include "host/list.h"
#include "host/loaded_module.h"
#include "host/names.h"
#include "convert/prepare_hints.h"
#include "convert/prepare.h"
#include "convert/preview.h"
#include "viewer/inspect.h"
#include "viewer/shown_text.h"
#include "demo/contact_sheet.h"
#include "demo/samples.h"
#include "varnel_version.h"

using namespace varnel;

namespace {

struct Call {
    bool list = false;  // the tool's own listing, not one export
    std::string exportName;
    const char* text = nullptr;
    double value = 0.0;
    const char* memblock1 = nullptr;
};

// The arguments a subcommand is given, its name first.
using Words = std::vector<const char*>;

// A subcommand of the tool's own, beside the exports. It runs alone on the line
// without the module (run), or as one call of a + chain through the module
// (build, which fills the call or says why it cannot).
struct ToolCommand {
    const char* name;
    const char* synopsis;  // its arguments, as the usage shows them
    int argumentCount;     // kOwnArgumentCheck: the command checks its arguments itself
    int (*run)(const Words& words);
    bool (*build)(const Words& words, Call& call, std::string& error);
    const char* help;
    std::vector<std::string> options = {};       // the options it takes alone
    std::vector<std::string> valueOptions = {};  // the options it takes with a value after them
};

constexpr int kOwnArgumentCheck = -1;

int RunInfoCommand(const Words& words) { return RunInfo(words[1], InspectWithPrepare(words[1])); }
int RunPreviewCommand(const Words& words) { return RunPreview(words[1], words[2]); }
int RunPrepareCommand(const Words& words) { return RunPrepare(Words(words.begin() + 1, words.end())); }
int RunSampleCommand(const Words& words) { return RunSample(Words(words.begin() + 1, words.end())); }
int RunContactSheetCommand(const Words& words) { return RunContactSheet(Words(words.begin() + 1, words.end())); }
bool BuildRawCall(const Words& words, Call& call, std::string& error);
bool BuildListCall(const Words& words, Call& call, std::string&)
{
    call.list = true;
    call.text = words[1];
    return true;
}

const ToolCommand kToolCommands[] = {
    {"call", "EXPORT [TEXT [VALUE [MEMBLOCK1]]]", kOwnArgumentCheck, nullptr, BuildRawCall,
     "calls any export by name with what it is given, the rest null or 0"},
    {"list", "FOLDER", 1, nullptr, BuildListCall, "OpenFolder, GetFile until it returns -3, CloseFolder"},
    {"info", "DOCUMENT.psd", 1, RunInfoCommand, nullptr,
     "the header as the library parses it; what each command would do with the document, and why"},
    {"preview", "DOCUMENT.psd OUT.png", 2, RunPreviewCommand, nullptr,
     "the composite of an RGB, RGBA or Grayscale document as a PNG (native build only)"},
    {"prepare", "IN.psd OUT.psd [--keep-layers] [--flatten]", kOwnArgumentCheck, RunPrepareCommand, nullptr,
     "an editor's document made one every command reads; --keep-layers keeps its\n"
     "                 layers (8-bit RGB only), --flatten draws the composite from them",
     {"--keep-layers", "--flatten"}},
    {"sample", "KIND OUT.psd", kOwnArgumentCheck, RunSampleCommand, nullptr,
     "writes one of the demo's documents (varnel sample lists the kinds)"},
    {"contact-sheet", "OUT.png [--title TEXT] [--row HEADING] FILE:CAPTION ...", kOwnArgumentCheck,
     RunContactSheetCommand, nullptr,
     "documents (.psd), PNG and text files (.txt) laid out with captions; --row: a new row",
     {}, {"--title", "--row"}},
};

const ToolCommand* FindToolCommand(const std::string& name)
{
    for (const ToolCommand& command : kToolCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Every command name the command line knows: the exports, then the tool's own.
const std::vector<std::string>& CommandNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const CommandInfo& command : Commands()) all.push_back(command.name);
        for (const ToolCommand& command : kToolCommands) all.push_back(command.name);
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

// "  varnel [--module PATH] list FOLDER": how the usage shows a subcommand of the tool's own.
std::string UsageLine(const ToolCommand& command)
{
    return std::string("varnel ") + (command.build != nullptr ? "[--module PATH] " : "") + command.name + " " +
           command.synopsis;
}

void PrintUsage(FILE* stream)
{
    std::fprintf(stream, "usage: varnel [--module PATH] COMMAND [ARG...] [+ COMMAND [ARG...]]...\n");
    for (const ToolCommand& command : kToolCommands) std::fprintf(stream, "       %s\n", UsageLine(command).c_str());
    std::fprintf(stream, "       varnel --help | --version\n");
}

void PrintHelp()
{
    std::printf("varnel %s: calls the Varnel library's commands the way a host application does.\n\n",
                kVersionText);
    PrintUsage(stdout);
    std::printf(
        "\n"
        "Commands run in order in one process, so state carries over from one to the\n"
        "next. Each prints its result and, for a status, what it means. Command names\n"
        "may be typed in any case, and each command takes exactly the arguments listed\n"
        "below (call passes what it is given, leaving the rest null or 0). By default\n"
        "the module built beside this program is loaded (%s); --module PATH, anywhere\n"
        "on the line, loads another, and a bare file name is looked for in the current\n"
        "folder. call and list run within a + chain; the tool's other commands run on\n"
        "their own and need no module.\n"
        "\n"
        "options:\n"
        "  --module PATH, --module=PATH   the module to load\n"
        "  --help, -h                     this help\n"
        "  --version                      the version\n"
        "  prepare: --keep-layers, --flatten; contact-sheet: --title TEXT, --row HEADING\n"
        "colours (COLOUR, NEW-COLOUR, KEY-COLOUR): #rrggbb, r,g,b with each 0 to 255,\n"
        "or the number red*65536 + green*256 + blue\n"
        "\n"
        "Results go to stdout; errors (a call that fails, a file that cannot be read or\n"
        "written, a mistake on the command line) go to stderr.\n"
        "exit status:\n"
        "  0  success: every call returned 0 (measurements count as success); info: a\n"
        "     PSD document, whatever the verdicts; the others: the file was written\n"
        "  1  failure or refusal: a call returned a failure status (the later calls\n"
        "     still run); info: not a PSD document or cut short; the file not written\n"
        "  2  usage: no command, an unknown command or option, a wrong number of\n"
        "     arguments, a value that is not a number or colour, a module that cannot\n"
        "     be loaded or lacks an export a call names\n"
        "\n"
        "the tool's own commands:\n",
        kModuleFileName);
    for (const ToolCommand& command : kToolCommands)
        std::printf("  %-14s %s\n", command.name, command.help);
    std::printf("\ncommands and their arguments:\n");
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
std::string ArgumentError(const std::string& command, const std::string& synopsis, size_t count, size_t given)
{
    const std::string got = "got " + std::to_string(given) + ")";
    if (count == 0) return command + " takes no arguments (" + got;
    return command + " takes " + synopsis + " (" + std::to_string(count) +
           (count == 1 ? " argument, " : " arguments, ") + got;
}

// An unknown command, with the nearest name when it is a near miss.
std::string UnknownCommandError(const std::string& word)
{
    const std::string suggestion = SuggestName(word, CommandNames());
    std::string error = "unknown command '" + word + "'";
    if (!suggestion.empty()) error += "; did you mean " + suggestion + "?";
    return error + " (varnel --help lists them)";
}

// Whether a word is written as an option: a dash and a letter, not a number.
bool IsOption(const std::string& word)
{
    return word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) == 0 &&
           word[1] != '.';
}

bool Holds(const std::vector<std::string>& names, const std::string& word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

// An option that the command (null: the tool itself) does not take, named, with
// the nearest one it may have been meant as.
std::string UnknownOptionError(const std::string& word, const ToolCommand* command)
{
    std::vector<std::string> known = {"--help", "--version", "--module"};
    if (command != nullptr) {
        known.insert(known.end(), command->options.begin(), command->options.end());
        known.insert(known.end(), command->valueOptions.begin(), command->valueOptions.end());
    }
    const std::string suggestion = SuggestName(word.substr(0, word.find('=')), known);
    std::string error = "unknown option '" + word + "'";
    if (command != nullptr) error += std::string(" for ") + command->name;
    if (!suggestion.empty()) error += "; did you mean " + suggestion + "?";
    return error + " (varnel --help lists the options)";
}

// The words after a command's name hold only options it takes (a value option's
// value may be any word); false with the error at the first other option.
bool CheckOptions(const Words& words, const ToolCommand* command, std::string& error)
{
    for (size_t i = 1; i < words.size(); ++i) {
        if (command != nullptr && Holds(command->valueOptions, words[i])) {
            ++i;
            continue;
        }
        if (!IsOption(words[i]) || (command != nullptr && Holds(command->options, words[i]))) continue;
        error = UnknownOptionError(words[i], command);
        return false;
    }
    return true;
}

// The words of a tool command, checked against its argument count; false with the
// usage error when the count is wrong.
bool CheckArgumentCount(const ToolCommand& command, const Words& words, std::string& error)
{
    if (command.argumentCount == kOwnArgumentCheck || words.size() - 1 == static_cast<size_t>(command.argumentCount))
        return true;
    error = ArgumentError(command.name, command.synopsis, static_cast<size_t>(command.argumentCount),
                          words.size() - 1);
    return false;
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

// Fills a call from the arguments in the command's own order; each command takes
// exactly its arguments.
bool BuildCall(const Words& words, Call& call, std::string& error)
{
    const CommandInfo* command = FindCommand(words[0]);
    call.exportName = words[0];
    if (command == nullptr) {
        error = UnknownCommandError(call.exportName);
        return false;
    }
    if (words.size() - 1 != command->arguments.size()) {
        std::string synopsis;
        for (const char* name : command->argumentNames) synopsis += std::string(synopsis.empty() ? "" : " ") + name;
        error = ArgumentError(call.exportName, synopsis, command->argumentNames.size(), words.size() - 1);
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

bool BuildRawCall(const Words& words, Call& call, std::string& error)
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
        Print(stderr, "varnel: the module has no export named '%s'\n", Shown(call.exportName).c_str());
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
        Print(stdout, "%s -> %s\n", Shown(shown).c_str(), FormatMeasurement(result).c_str());
        return true;
    }
    // A result on stdout, a failure on stderr, in the order they happen.
    std::string line = Shown(shown) + " -> ";
    char status[32];
    std::snprintf(status, sizeof status, "%g", static_cast<double>(result));
    line += status + (" (" + Shown(StatusWords(call.exportName, result, call.text, call.memblock1)) + ")");
    // A name from a listing is shown, never obeyed.
    if (command != nullptr && command->fillsMemblock1 && result == 0.0f) line += ": " + Shown(memblock1.data());
    std::fflush(stdout);
    Write(result == 0.0f ? stdout : stderr, line + "\n");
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

// Splits the command line at "+" into calls, checked before any runs; false with
// the usage error at the first that cannot be built. names holds the canonical
// spellings the calls' words point at.
bool BuildCalls(const Words& args, std::deque<std::string>& names, std::vector<Call>& calls, std::string& error)
{
    Words words;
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
        const ToolCommand* command = FindToolCommand(words[0]);
        if (IsOption(words[0])) {
            error = UnknownOptionError(words[0], nullptr);
            return false;
        }
        if (!CheckOptions(words, command, error)) return false;
        if (command != nullptr && command->run != nullptr) {
            error = std::string(words[0]) + " cannot follow + (run it on its own)";
            return false;
        }
        if (command == nullptr ? !BuildCall(words, call, error)
                               : !CheckArgumentCount(*command, words, error) || !command->build(words, call, error))
            return false;
        calls.push_back(call);
        words.clear();
    }
    return true;
}

}  // namespace

int RunCommandLine(int argc, char** argv)
{
    // --help, --version and --module PATH may stand anywhere on the line.
    Words args;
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
            if (word == "--module" && i + 1 >= argc) {
                std::fprintf(stderr, "varnel: --module takes PATH\n");
                return 2;
            }
            modulePath = ModulePathFromOption(word == "--module" ? argv[++i] : word.substr(std::strlen("--module=")));
            continue;
        }
        args.push_back(argv[i]);
    }
    if (args.empty()) {
        PrintUsage(stderr);
        return 2;
    }

    // A tool command that runs alone takes the whole line and needs no module.
    std::deque<std::string> names{CanonicalName(args[0])};
    std::string error;
    if (const ToolCommand* alone = FindToolCommand(names.front()); alone != nullptr && alone->run != nullptr) {
        args[0] = names.front().c_str();
        if (!CheckOptions(args, alone, error) || !CheckArgumentCount(*alone, args, error)) {
            Print(stderr, "varnel: %s\n", Shown(error).c_str());
            return 2;
        }
        return alone->run(args);
    }
    std::vector<Call> calls;
    if (!BuildCalls(args, names, calls, error)) {
        Print(stderr, "varnel: %s\n", Shown(error).c_str());
        return 2;
    }

    LoadedModule module;
    if (!module.Load(modulePath)) {
        const std::string systemError = LoadedModule::LastError();
        Print(stderr, "varnel: cannot load %s: %s\n", Shown(modulePath).c_str(),
              Shown(ModuleLoadCause(modulePath, systemError)).c_str());
        return 2;
    }
    // Every export the calls name, before any runs: a module without one is not the
    // module these calls are for.
    for (const Call& call : calls) {
        if (call.list || module.Find(call.exportName.c_str()) != nullptr) continue;
        if (FindCommand(call.exportName) == nullptr) {
            // call with a name that is no export: a near miss gets the export meant.
            std::vector<std::string> exports;
            for (const CommandInfo& command : Commands()) exports.push_back(command.name);
            const std::string suggestion = SuggestName(call.exportName, exports);
            const std::string meant = suggestion.empty() ? "" : "; did you mean " + suggestion + "?";
            Print(stderr, "varnel: %s has no export named '%s'%s\n", Shown(modulePath).c_str(),
                  Shown(call.exportName).c_str(), meant.c_str());
            return 2;
        }
        Print(stderr, "varnel: cannot use %s: it has no export named '%s' (is it the Varnel module?)\n",
              Shown(modulePath).c_str(), Shown(call.exportName).c_str());
        return 2;
    }
    bool allSucceeded = true;
    for (const Call& call : calls) allSucceeded = Run(module, call) && allSucceeded;
    return allSucceeded ? 0 : 1;
}

#ifdef _WIN32
// Windows hands the command line over in wide characters, and the module takes its
// text in the ANSI code page: each argument is carried over exactly, or the line
// is refused before any command runs. A best-fit conversion would pass
// "Ωmega.psd" as "Omega.psd", another file.
int wmain(int argc, wchar_t** wideArgv)
{
    std::vector<std::string> arguments{"varnel"};
    for (int i = 1; i < argc; ++i) {
        std::string narrow;
        std::string refusal;
        if (!ArgumentInCodePage(wideArgv[i], narrow, refusal)) {
            WriteUtf8(stderr, "varnel: " + refusal + "\n");
            return 1;
        }
        arguments.push_back(narrow);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return RunCommandLine(argc, argv.data());
}
#else
int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
#endif

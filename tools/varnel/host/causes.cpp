#include "host/causes.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "status.h"
#include "convert/prepare_hints.h"
#include "viewer/file_cause.h"

namespace varnel {
namespace {

// The first bytes of a file, as many as it has up to count; empty when it cannot
// be opened.
std::vector<uint8_t> FirstBytes(const std::string& path, size_t count)
{
    std::vector<uint8_t> bytes(count);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

#ifdef _WIN32
uint32_t LittleEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width)
{
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0u);
    return value;
}
#endif

// What the module file's first bytes say it is, when that is not a library this
// program can load; empty when it looks like one.
std::string ModuleFileKind(const std::string& path)
{
    const std::vector<uint8_t> bytes = FirstBytes(path, 4096);
#ifdef _WIN32
    // A DLL: "MZ", the PE header where the word at 0x3C points, its machine and
    // the DLL flag among its characteristics.
    constexpr uint32_t kMachineI386 = 0x14C, kMachineAmd64 = 0x8664, kFlagDll = 0x2000;
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return "not a DLL (it does not begin with \"MZ\")";
    const uint32_t pe = LittleEndian(bytes, 0x3C, 4);
    if (bytes.size() < 24 || pe > bytes.size() - 24 || LittleEndian(bytes, pe, 4) != 0x00004550)
        return "not a DLL (no PE header)";
    const uint32_t machine = LittleEndian(bytes, pe + 4, 2);
    if (machine == kMachineAmd64) return "a 64-bit DLL, not a 32-bit one (this tool and the host are 32-bit)";
    if (machine != kMachineI386) return "not a 32-bit x86 DLL (machine 0x" + std::to_string(machine) + ")";
    if ((LittleEndian(bytes, pe + 22, 2) & kFlagDll) == 0) return "a program, not a DLL";
#else
    // A shared library: the ELF signature and its class (32 or 64-bit).
    if (bytes.size() < 5 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        return "not a shared library (it does not begin with the ELF signature)";
    const int bits = bytes[4] == 1 ? 32 : bytes[4] == 2 ? 64 : 0;
    if (bits != 0 && bits != static_cast<int>(sizeof(void*) * 8))
        return "a " + std::to_string(bits) + "-bit library; this tool is " + std::to_string(sizeof(void*) * 8) + "-bit";
#endif
    return "";
}

// The documents a PSD command reads: the text argument, and memblock1 for the
// commands that read two.
std::vector<const char*> DocumentsRead(const CommandInfo& command, const char* text, const char* memblock1)
{
    std::vector<const char*> documents;
    if (text != nullptr) documents.push_back(text);
    if (command.memblock1IsDocument && memblock1 != nullptr) documents.push_back(memblock1);
    return documents;
}

// What a path argument of the folder, file and project commands is, when that is
// why the command failed.
std::string PathArgumentCause(const std::string& name, float status, const char* path)
{
    if (path == nullptr) return "";
    std::string cause;
    if (name == "OpenFolder" && status == kStatusCannotRead) cause = FolderCause(path);
    if ((name == "FileDelete" && status == kStatusCannotRead) || (name == "OpenVNX" && status == kStatusNoProject))
        cause = PathCause(path);
    return cause;  // the one path is on the line already
}

}  // namespace

std::string StatusCause(const CommandInfo& command, float status, const char* text, const char* memblock1)
{
    CommandGroup group;
    if (!GroupOfCommand(command.name, group)) return "";
    if (group != CommandGroup::Psd) return PathArgumentCause(command.name, status, text);
    for (const char* document : DocumentsRead(command, text, memblock1)) {
        if (status == kStatusCannotRead) {
            if (!DocumentFileCause(document).empty()) return CannotRead(document);
        } else if ((status == kStatusCompressed || status == kStatusUnsupported) && PrepareWouldFix(document)) {
            return std::string("`varnel prepare ") + document + " OUT.psd` writes it as one the commands read";
        }
    }
    return "";
}

std::string StatusWords(const std::string& exportName, float status, const char* text, const char* memblock1)
{
    const CommandInfo* command = FindCommand(exportName);
    const std::string words = DescribeStatus(exportName, status);
    const std::string cause = command != nullptr ? StatusCause(*command, status, text, memblock1) : "";
    if (cause.empty()) return words;
    // -1 (and OpenVNX's -9) stand for a list of causes: the one that happened replaces it.
    return status == kStatusCannotRead || (exportName == "OpenVNX" && status == kStatusNoProject) ? cause
                                                                                                  : words + "; " + cause;
}

std::string ModuleLoadCause(const std::string& path, const std::string& systemError)
{
    std::string cause = PathCause(path.c_str());
    if (cause.empty()) cause = ModuleFileKind(path);
    return cause.empty() ? systemError : cause + " (" + systemError + ")";
}

}  // namespace varnel

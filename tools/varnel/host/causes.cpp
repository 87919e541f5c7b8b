#include "host/causes.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "status.h"
#include "io/file.h"
#include "io/file_lock.h"
#include "project/project.h"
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

// What the path argument of OpenFolder and FileDelete is, when that is why the
// command failed.
std::string PathArgumentCause(const std::string& name, float status, const char* path)
{
    if (path == nullptr || status != kStatusCannotRead) return "";
    if (name == "OpenFolder") return FolderCause(path);
    if (name == "FileDelete") return PathCause(path);
    return "";  // the one path is on the line already
}

std::string Lowered(std::string text)
{
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// Why a project path has no count path (CountFilePath is empty).
constexpr const char* kShortProjectPath = "the project path is under 3 characters, too short to name a count file";

// Whether another program holds the lock the project commands take on the count
// path, against mode: taken and given back at once, without waiting.
bool LockedByAnother(const std::string& count, LockMode mode)
{
    FileLock lock;
    return !lock.Take(count.c_str(), mode, 0);
}

constexpr const char* kLocked = "another program keeps the project locked (it is saving or opening it)";

// "1 byte", "50 bytes".
std::string ByteCount(int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Whether nothing stands at path (or a file stands where its folder should).
bool Missing(const std::string& path) { return PathCause(path.c_str()) == "no such file"; }

// The length of the file at path; -1 when no file can be opened there.
int64_t LengthOf(const char* path)
{
    InputFile file(path);
    return file.IsOpen() && PathCause(path).empty() ? file.Length() : -1;
}

// The counts the count file at path records; false when it holds fewer bytes.
bool ReadCounts(const std::string& path, MemberCounts& counts)
{
    InputFile file(path.c_str());
    uint8_t record[kCountFileBytes];
    if (!file.IsOpen() || file.Read(record, kCountFileBytes) != kCountFileBytes || file.Failed()) return false;
    counts = DecodeCounts(record);
    return true;
}

// What a file of the project is, when it is why OpenVNX refused it: missing, a
// folder, or one it may not write (OpenVNX takes only files it may write).
std::string ProjectFileCause(const char* what, const std::string& path)
{
    if (const std::string cause = PathCause(path.c_str()); !cause.empty() && cause != "no such file")
        return std::string("the ") + what + " " + path + ": " + cause;
    if (const std::string cause = OutputCause(path.c_str()); !cause.empty())
        return std::string("the ") + what + " " + path + ": " + cause + "; OpenVNX takes only files it may write";
    return "";
}

std::string SaveCause(float status, const char* prefix, const char* project)
{
    const std::string count = CountFilePath(project);
    if (status == kStatusCountFile) {
        if (const std::string cause = CannotWrite(count.c_str(), ""); !cause.empty()) return cause;
        return LockedByAnother(count, LockMode::Exclusive) ? kLocked : "";
    }
    if (status != kStatusCannotWrite) return "";
    if (count.empty()) return kShortProjectPath;
    if (Lowered(count) == Lowered(project))
        return "the project path ends in \"dat\", so it would be its own count file";
    if (const std::string cause = CannotWrite(project, ""); !cause.empty()) return cause;
    for (int slot = 0; slot < kMemberSlots && prefix != nullptr; ++slot) {
        const std::string member = MemberPath(prefix, slot);
        if (LengthOf(member.c_str()) > kLargestMember)
            return "the member " + member + " is longer than a count can record (" + std::to_string(kLargestMember) +
                   " bytes)";
    }
    return "";
}

std::string OpenCause(float status, const char* project, const char* prefix)
{
    const std::string count = CountFilePath(project);
    MemberCounts counts{};
    if (status == kStatusCountFile) {
        if (count.empty()) return kShortProjectPath;
        if (Missing(count))
            return Missing(project) ? "no such project: neither " + std::string(project) + " nor its count file " +
                                          count + " exists"
                                    : "no count file " + count + " beside the project";
        if (const std::string cause = ProjectFileCause("count file", count); !cause.empty()) return cause;
        if (!ReadCounts(count, counts))
            return "the count file " + count + " holds " + ByteCount(LengthOf(count.c_str())) + ", not " +
                   std::to_string(kCountFileBytes);
        return LockedByAnother(count, LockMode::Shared) ? kLocked : "";
    }
    if (status == kStatusNoProject) {
        if (Missing(project)) return "no such project file " + std::string(project);
        if (const std::string cause = ProjectFileCause("project file", project); !cause.empty()) return cause;
        const int64_t length = LengthOf(project);
        if (ReadCounts(count, counts) && length >= 0 && length < ProjectLength(counts))
            return "the project file " + std::string(project) + " holds " + ByteCount(length) + ", fewer than the " +
                   std::to_string(ProjectLength(counts)) + " its count file records";
        return "";
    }
    if (status != kStatusCannotWrite || prefix == nullptr || !ReadCounts(count, counts)) return "";
    for (int slot = 0; slot < kMemberSlots; ++slot) {
        const std::string member = MemberPath(prefix, slot);
        if (counts[slot] == 0) continue;
        if (const std::string cause = CannotWrite(member.c_str(), ""); !cause.empty()) return cause;
    }
    return "";
}

// Where a PSD command writes its result: OUTPUT.psd, or over the document it read.
const char* WrittenDocument(const CommandInfo& command, const char* text, const char* memblock1)
{
    for (size_t i = 0; i < command.argumentNames.size(); ++i)
        if (std::string(command.argumentNames[i]) == "OUTPUT.psd")
            return command.arguments[i] == Argument::Memblock1 ? memblock1 : text;
    return text;
}

}  // namespace

std::string StatusCause(const CommandInfo& command, float status, const char* text, const char* memblock1)
{
    CommandGroup group;
    if (!GroupOfCommand(command.name, group)) return "";
    if (group == CommandGroup::Project && text != nullptr && memblock1 != nullptr)
        return command.name == std::string("SaveVNX") ? SaveCause(status, text, memblock1)
                                                      : OpenCause(status, text, memblock1);
    if (group != CommandGroup::Psd) return PathArgumentCause(command.name, status, text);
    const char* output = WrittenDocument(command, text, memblock1);
    if (status == kStatusCannotWrite && output != nullptr) return CannotWrite(output, "");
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
    // Prepare's command line is added to a refusal; any other cause is the one of
    // the status's list of causes that happened, and stands in its place.
    const bool prepareHint = status == kStatusCompressed || status == kStatusUnsupported;
    return prepareHint ? words + "; " + cause : cause;
}

std::string ModuleLoadCause(const std::string& path, const std::string& systemError)
{
    std::string cause = PathCause(path.c_str());
    if (cause.empty()) cause = ModuleFileKind(path);
    return cause.empty() ? systemError : cause + " (" + systemError + ")";
}

}  // namespace varnel

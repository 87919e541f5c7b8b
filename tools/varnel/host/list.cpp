#include "host/list.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/causes.h"
#include "host/commands.h"
#include "system/folder.h"
#include "viewer/shown_text.h"
#include "status.h"

namespace varnel {

namespace {

// Entries a listing may hand out before the tool gives up on reaching its end.
constexpr int kMaximumEntries = 1000000;
// Bytes after the host's block that must stay as they were.
constexpr size_t kGuardBytes = 64;
constexpr char kGuardByte = '\x5A';

float CallExport(const LoadedModule& module, const char* name, const char* text, char* memblock1)
{
    const HostCommand function = module.Find(name);
    if (function == nullptr) {
        Print(stdout, "  the module has no export named %s\n", name);
        return kStatusCannotRead;
    }
    char memblock2[16] = {};
    return function(text, 0.0, memblock1, memblock2);
}

void PrintStatus(const char* command, const char* argument, float status)
{
    // A result on stdout, a failure on stderr, as for every call.
    std::fflush(stdout);
    Print(status == kStatusOk ? stdout : stderr, "  %s%s%s -> %g (%s)\n", command, argument != nullptr ? " " : "",
          argument != nullptr ? Shown(argument).c_str() : "", static_cast<double>(status),
          Shown(StatusWords(command, status, argument, nullptr)).c_str());
}

}  // namespace

bool ListFolder(const LoadedModule& module, const char* folderPath)
{
    Print(stdout, "list %s\n", Shown(folderPath).c_str());
    const float opened = CallExport(module, "OpenFolder", folderPath, nullptr);
    PrintStatus("OpenFolder", folderPath, opened);
    if (opened != kStatusOk) return false;

    std::vector<char> block(kEntryNameCapacity + kGuardBytes);
    int entries = 0;
    float status = kStatusOk;
    bool sound = true;
    while (entries < kMaximumEntries) {
        std::memset(block.data(), kGuardByte, block.size());
        status = CallExport(module, "GetFile", nullptr, block.data());
        if (status != kStatusOk) break;
        ++entries;
        const void* end = std::memchr(block.data(), '\0', kEntryNameCapacity);
        bool guardIntact = true;
        for (size_t i = kEntryNameCapacity; i < block.size(); ++i) guardIntact = guardIntact && block[i] == kGuardByte;
        if (end == nullptr || !guardIntact) {
            std::fflush(stdout);
            Print(stderr, "  GetFile wrote a name without its terminator in the 260-byte block, or beyond it\n");
            sound = false;
            break;
        }
        // A listed name is shown, never obeyed: its control bytes are escaped.
        Print(stdout, "    %s\n", Shown(block.data()).c_str());
    }
    if (sound) {
        if (entries == kMaximumEntries) Print(stdout, "  stopped after %d entries\n", entries);
        Print(stdout, "  GetFile -> %g (%s) after %d entr%s\n", static_cast<double>(status),
              DescribeStatus("GetFile", status).c_str(), entries, entries == 1 ? "y" : "ies");
    }
    const float closed = CallExport(module, "CloseFolder", nullptr, nullptr);
    PrintStatus("CloseFolder", nullptr, closed);
    return sound && status == kStatusNoMoreEntries && closed == kStatusOk;
}

}  // namespace varnel

// The host tool's knowledge of the seventeen exports: which of the four
// arguments each reads, in the order the command line gives them, and what its
// status codes mean in words (taken from the status table).
#pragma once

#include <string>
#include <vector>

namespace varnel {

enum class Argument { Text, Value, Memblock1 };

struct CommandInfo {
    const char* name;
    std::vector<Argument> arguments;       // in command-line order
    std::vector<const char*> argumentNames;  // for --help
    bool measurement;                      // returns a measurement, not a status
    bool fillsMemblock1;                   // writes a name into memblock1 (GetFile)
    const char* summary;
    bool memblock1IsDocument = false;      // memblock1 names a second document read (BASE.psd)
};

const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);

// The status in words, as that command means it ("no further entry" for -3 from
// GetFile); "unknown status" for a code the command never returns.
std::string DescribeStatus(const std::string& command, float status);

}  // namespace varnel

// Arbitrary count-file and project-file bytes through OpenVNX. The input is read
// as [n][n count-file bytes][project-file bytes] (fuzz_input.h), so short, exact
// (104) and long count files all occur.
//
// Every open is held to its promises: a known status; the count file and the
// project file are never changed; a failing open writes no member; a successful
// one writes exactly the members with a non-zero count, each holding its slice of
// the project file. A successful open is then saved back with SaveVNX, which must
// give the same count file and the project file's used bytes again.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "member_suffixes.h"
#include "exports/exports.h"
#include "status.h"

namespace varnel::fuzz {
namespace {

using test::kMemberSuffixes;
constexpr int kSlots = test::kMemberSlots;
constexpr int kCountFileBytes = 4 * kSlots;

uint32_t CountAt(const Bytes& countFile, int slot)
{
    uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | countFile[static_cast<size_t>(4 * slot + i)];
    return count;
}

float CallWithBlock(float (*command)(const char*, double, char*, char*), const std::string& text,
                    const std::string& memblock1)
{
    std::vector<char> block(memblock1.begin(), memblock1.end());
    block.push_back('\0');
    return command(text.c_str(), 0.0, block.data(), nullptr);
}

void OpenAndSaveBack(const uint8_t* data, size_t size)
{
    const ProjectInput input = SplitProjectInput(data, size);
    const Bytes& countFile = input.countFile;
    const Bytes& projectFile = input.projectFile;

    EmptyScratchFolder();
    const std::string projectPath = ScratchPath("scene.vnx");
    const std::string countPath = ScratchPath("scene.dat");
    const std::string members = ScratchPath("members");
    WriteBytes(projectPath, projectFile);
    WriteBytes(countPath, countFile);
    MakeFolder(members);

    const float status = CallWithBlock(OpenVNX, projectPath, members + "/m");
    Require(IsKnownStatus(status, CommandGroup::Project), "OpenVNX returned an unknown status " + std::to_string(status));
    Require(status == kStatusOk || status == kStatusNoProject || status == kStatusCountFile,
            "OpenVNX returned " + std::string(StatusName(status)) + " in a writable folder");
    Require(ReadBytes(projectPath) == projectFile && ReadBytes(countPath) == countFile,
            "OpenVNX changed the project or the count file");
    Require(Names(ScratchFolder()) == std::vector<std::string>{"members", "scene.dat", "scene.vnx"},
            "OpenVNX left a file beside the project");
    if (countFile.size() < kCountFileBytes)
        Require(status == kStatusCountFile, "OpenVNX accepted a count file of " + std::to_string(countFile.size()) +
                                                " bytes");
    if (status != kStatusOk) {
        Require(Names(members).empty(), "OpenVNX failed with " + std::string(StatusName(status)) +
                                            " but wrote members");
        return;
    }

    // Each non-empty slot's member holds the next count bytes of the project file.
    uint64_t position = 0;
    std::vector<std::string> expected;
    for (int slot = 0; slot < kSlots; ++slot) {
        const uint32_t count = CountAt(countFile, slot);
        if (count == 0) continue;
        const std::string name = std::string("m") + kMemberSuffixes[slot];
        expected.push_back(name);
        Require(position + count <= projectFile.size(),
                "OpenVNX succeeded although the counts add up to more than the project holds");
        const Bytes member = ReadBytes(members + "/" + name);
        Require(member.size() == count &&
                    std::memcmp(member.data(), projectFile.data() + position, count) == 0,
                "member " + name + " does not hold its slice of the project");
        position += count;
    }
    std::sort(expected.begin(), expected.end());
    Require(Names(members) == expected, "OpenVNX wrote other files than the non-empty members");

    const std::string againPath = ScratchPath("again.vnx");
    const float saved = CallWithBlock(SaveVNX, members + "/m", againPath);
    Require(saved == kStatusOk, "SaveVNX of opened members returned " + std::string(StatusName(saved)));
    const Bytes again = ReadBytes(againPath);
    Require(again.size() == position &&
                (position == 0 || std::memcmp(again.data(), projectFile.data(), position) == 0),
            "SaveVNX did not give back the project's used bytes");
    const Bytes againCounts = ReadBytes(ScratchPath("again.dat"));
    Require(againCounts.size() == kCountFileBytes &&
                std::memcmp(againCounts.data(), countFile.data(), kCountFileBytes) == 0,
            "SaveVNX did not give back the count file");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    varnel::fuzz::OpenAndSaveBack(data, size);
    return 0;
}

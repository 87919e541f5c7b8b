#include "member_sets.h"

#include "member_suffixes.h"
#include "module.h"

namespace varnel::test {

MemberSet Members(int set, size_t scale)
{
    MemberSet members;
    for (int slot = 0; slot < kMemberSlots; ++slot) {
        const size_t length = scale * (set == 0 ? 3000 + 97 * slot : 5500 - 61 * slot);
        Bytes bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(set * 128 + slot * 7 + i % 101);
        members.push_back(bytes);
    }
    return members;
}

bool WriteMembers(const std::string& prefix, const MemberSet& members)
{
    for (int slot = 0; slot < kMemberSlots; ++slot)
        if (!WriteFile(prefix + kMemberSuffixes[slot], members[slot])) return false;
    return true;
}

int MatchingSet(const std::string& prefix, const std::vector<MemberSet>& sets)
{
    std::vector<Bytes> found;
    for (const char* suffix : kMemberSuffixes) found.push_back(ReadFile(prefix + suffix));
    for (size_t set = 0; set < sets.size(); ++set)
        if (found == sets[set]) return static_cast<int>(set);
    return -1;
}

}  // namespace varnel::test

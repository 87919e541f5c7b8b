// Two saves' members for the project tests that race, kill or lock saves: every
// slot filled, with lengths and bytes that differ between the sets in every slot,
// so that counts of one save laid over the project file of the other cut members
// that match neither set.
#pragma once

#include <string>
#include <vector>

#include "psd_builder.h"

namespace varnel::test {

using MemberSet = std::vector<Bytes>;

// Set 0 or 1, each member scale times its base length.
MemberSet Members(int set, size_t scale = 1);

// Writes the members under prefix (prefix + each slot's suffix); false when one fails.
bool WriteMembers(const std::string& prefix, const MemberSet& members);

// Which of the sets the members under prefix are, byte for byte; -1 for none.
int MatchingSet(const std::string& prefix, const std::vector<MemberSet>& sets);

}  // namespace varnel::test

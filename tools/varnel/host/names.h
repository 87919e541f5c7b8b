// Command names on the tool's command line: matched without regard to case, and
// the nearest name offered when a word matches none.
#pragma once

#include <string>
#include <vector>

namespace varnel {

// The name in `names` that `word` spells in any mix of case, or null.
const std::string* MatchName(const std::string& word, const std::vector<std::string>& names);

// The name in `names` nearest to `word` when it is a near miss (a typo or two, or
// the start of a longer name), otherwise an empty string.
std::string SuggestName(const std::string& word, const std::vector<std::string>& names);

}  // namespace varnel

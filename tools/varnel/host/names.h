// Command names on the tool's command line: matched without regard to case, and
// the nearest name offered when a word matches none. On Windows, the line's
// arguments carried into the ANSI code page the module takes, exactly or not at all.
#pragma once

#include <string>
#include <vector>

namespace varnel {

// The name in `names` that `word` spells in any mix of case, or null.
const std::string* MatchName(const std::string& word, const std::vector<std::string>& names);

// The name in `names` nearest to `word` when it is a near miss (a typo or two, or
// the start of a longer name), otherwise an empty string.
std::string SuggestName(const std::string& word, const std::vector<std::string>& names);

#ifdef _WIN32
// The argument in the ANSI code page, character for character: no best fit ("Ω"
// to "O" would name another file) and no default character. False when the page
// cannot carry it, with a sentence in UTF-8 that names the first character it
// lacks.
bool ArgumentInCodePage(const wchar_t* argument, std::string& narrow, std::string& refusal);
#endif

}  // namespace varnel

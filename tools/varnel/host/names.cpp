#include "host/names.h"

#include <algorithm>
#include <cctype>

namespace varnel {

namespace {

std::string Lowered(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// Insertions, deletions and substitutions that turn one into the other.
size_t EditDistance(const std::string& from, const std::string& to)
{
    std::vector<size_t> row(to.size() + 1);
    for (size_t j = 0; j <= to.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= from.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

}  // namespace

const std::string* MatchName(const std::string& word, const std::vector<std::string>& names)
{
    const std::string lowered = Lowered(word);
    for (const std::string& name : names) {
        if (Lowered(name) == lowered) return &name;
    }
    return nullptr;
}

std::string SuggestName(const std::string& word, const std::vector<std::string>& names)
{
    const std::string lowered = Lowered(word);
    // A third of the word may be wrong, at least one letter and at most three.
    const size_t allowed = std::clamp<size_t>(lowered.size() / 3, 1, 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        const std::string candidate = Lowered(name);
        size_t distance = EditDistance(lowered, candidate);
        if (lowered.size() >= 3 && candidate.compare(0, lowered.size(), lowered) == 0) distance = 0;
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace varnel

#include "host/names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include "viewer/shown_text.h"
#endif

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

#ifdef _WIN32
std::string InUtf8(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &utf8[0], length, nullptr, nullptr);
    return utf8;
}

// The text in the ANSI code page, and whether it is exact: nothing replaced by the
// page's default character or a look-alike, and back again it is the same text.
bool InCodePage(const std::wstring& wide, std::string& narrow)
{
    narrow.clear();
    if (wide.empty()) return true;
    // A UTF-8 page takes no default character; it refuses what it cannot carry
    // (a lone surrogate) instead.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const used = utf8 ? nullptr : &usedDefault;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, used);
    if (length <= 0 || usedDefault) return false;
    narrow.assign(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, wide.data(), size, &narrow[0], length, nullptr, used) != length ||
        usedDefault)
        return false;
    const int back = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (back != size) return false;
    std::wstring again(static_cast<size_t>(back), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), length, &again[0], back);
    return again == wide;
}
#endif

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

#ifdef _WIN32
bool ArgumentInCodePage(const wchar_t* argument, std::string& narrow, std::string& refusal)
{
    const std::wstring wide = argument;
    if (InCodePage(wide, narrow)) return true;
    // The first character (a surrogate pair as one) that the page cannot carry alone.
    std::wstring lacking;
    for (size_t at = 0; at < wide.size() && lacking.empty();) {
        const bool pair = wide[at] >= 0xd800 && wide[at] <= 0xdbff && at + 1 < wide.size() && wide[at + 1] >= 0xdc00 &&
                          wide[at + 1] <= 0xdfff;
        const std::wstring character = wide.substr(at, pair ? 2 : 1);
        std::string ignored;
        if (!InCodePage(character, ignored)) lacking = character;
        at += character.size();
    }
    char number[32];
    if (lacking.empty()) {
        number[0] = '\0';
    } else {
        unsigned codePoint = lacking[0];
        if (lacking.size() == 2) codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (lacking[1] - 0xdc00u);
        std::snprintf(number, sizeof number, "U+%04X", codePoint);
    }
    const std::string which = lacking.empty() ? "one of its characters"
                                              : "'" + ShownUtf8(InUtf8(lacking)) + "' (" + number + ")";
    refusal = "'" + ShownUtf8(InUtf8(wide)) + "' cannot be passed on exactly: the ANSI code page (" +
              std::to_string(GetACP()) + ") has no " + which + ", so no command was run";
    narrow.clear();
    return false;
}
#endif

}  // namespace varnel

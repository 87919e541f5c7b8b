#include "viewer/shown_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace varnel {

namespace {

// The length of the UTF-8 character at `at` and its code point, or 0 when the
// bytes there are no character (a stray continuation, a cut or overlong sequence,
// a surrogate, past U+10FFFF).
size_t NextUtf8(const std::string& text, size_t at, uint32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    size_t length = 0;
    uint32_t least = 0;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2, least = 0x80, codePoint = first & 0x1fu;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3, least = 0x800, codePoint = first & 0x0fu;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4, least = 0x10000, codePoint = first & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3fu);
    }
    if (codePoint < least || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

#ifdef _WIN32
// The same in the ANSI code page: one byte, or a lead byte and its trail byte.
size_t NextInCodePage(const std::string& text, size_t at, uint32_t& codePoint)
{
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8) return NextUtf8(text, at, codePoint);
    const bool lead = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[at])) != 0;
    const int length = lead && at + 1 < text.size() ? 2 : 1;
    wchar_t wide[2];
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data() + at, length, wide, 2) != 1) return 0;
    codePoint = wide[0];
    return static_cast<size_t>(length);
}
#endif

bool IsControl(uint32_t codePoint)
{
    return codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint <= 0x9f);
}

std::string Escaped(const std::string& text, size_t (*next)(const std::string&, size_t, uint32_t&))
{
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = next(text, at, codePoint);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            shown += escape;
            ++at;
            continue;
        }
        if (IsControl(codePoint)) {
            std::snprintf(escape, sizeof escape, codePoint < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(codePoint));
            shown += escape;
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

#ifdef _WIN32
std::wstring Widened(UINT codePage, const std::string& text)
{
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, &wide[0], length);
    return wide;
}

// To a console as wide characters, which it shows whatever its code page; to
// anything else as UTF-8. What went to the stream before is written out first, so
// the order holds.
void WriteWide(std::FILE* stream, const std::wstring& wide)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        // In pieces (some consoles refuse one large write), never between the two
        // halves of a surrogate pair.
        constexpr size_t kPiece = 8192;
        for (size_t at = 0, count = 0; at < wide.size(); at += count) {
            count = std::min(kPiece, wide.size() - at);
            if (at + count < wide.size() && wide[at + count - 1] >= 0xd800 && wide[at + count - 1] <= 0xdbff) --count;
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count), &written, nullptr)) break;
        }
        return;
    }
    if (wide.empty()) return;
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return;
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &utf8[0], length, nullptr, nullptr);
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}
#endif

}  // namespace

std::string ShownUtf8(const std::string& text) { return Escaped(text, NextUtf8); }

std::string Shown(const std::string& text)
{
#ifdef _WIN32
    return Escaped(text, NextInCodePage);
#else
    return Escaped(text, NextUtf8);
#endif
}

void Write(std::FILE* stream, const std::string& text)
{
#ifdef _WIN32
    WriteWide(stream, Widened(CP_ACP, text));
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

void WriteUtf8(std::FILE* stream, const std::string& text)
{
#ifdef _WIN32
    WriteWide(stream, Widened(CP_UTF8, text));
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

void Print(std::FILE* stream, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        Write(stream, std::string(text.data(), static_cast<size_t>(length)));
    }
    va_end(again);
}

}  // namespace varnel

// What the tool prints, and how. Text inside the tool is narrow: in the ANSI code
// page on Windows (what the module takes and hands back), bytes taken as UTF-8
// elsewhere. Everything it prints goes through Print or Write, which hand it to
// the stream as the stream shows it: to a Windows console as wide characters, to
// a pipe or a file as UTF-8. Names and texts that come from a document, a folder
// listing or the command line go through Shown first, so that their bytes are
// shown and never obeyed by the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace varnel {

// The text with every control character written as an escape: below 0x20 and
// 0x7f as "\x1b", the C1 controls (U+0080 to U+009F, where the text decodes to
// them) as "\u009b", and a byte that is no character of the text's encoding as
// "\xNN". The rest is unchanged, so a name stays readable and one sentence stays
// one line. Escaping twice changes nothing more.
std::string Shown(const std::string& text);
// The same for text known to be UTF-8, on every platform.
std::string ShownUtf8(const std::string& text);

// Writes the tool's narrow text to the stream as the stream shows it.
void Write(std::FILE* stream, const std::string& text);
// Writes UTF-8 text the same way (a character the ANSI code page lacks included).
void WriteUtf8(std::FILE* stream, const std::string& text);

#if defined(__MINGW_PRINTF_FORMAT)
#define VARNEL_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
#define VARNEL_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define VARNEL_PRINTF_FORMAT
#endif

// std::fprintf through Write.
void Print(std::FILE* stream, const char* format, ...) VARNEL_PRINTF_FORMAT;

}  // namespace varnel

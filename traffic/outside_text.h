// Text that came from outside the program (a port's name, a host as typed, a system's or a
// device's message) made fit to show. A port's name is whatever bytes the system allows, and
// in a terminal ESC starts a command (a new title, a cleared screen), in a log a line break
// forges a line, XML 1.0 cannot carry most control characters nor U+FFFE and U+FFFF even
// escaped, and HTML takes them as errors. Every face shows such text through here: the runner's
// lines and error lines, its XML, HTML and JSON reports, and the window's log.
//
// What a reader must see rather than meet is a hidden code point: a C0 or C1 control or DEL,
// a noncharacter (U+FDD0 to U+FDEF and the last two of every plane, U+FFFE and U+FFFF among
// them), or a mark that reorders the text after it (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069). It is written as an escape a reader knows: "\t", "\n" and "\r", "\x1b"
// below U+0080, "\u0085" or "\ufffe" up to U+FFFF, "\U0001fffe" beyond. A byte that is not
// part of well-formed UTF-8 (a lone surrogate, an overlong form, a cut sequence) is "\xff"
// where a person reads the text, and U+FFFD in a file, whose readers expect characters.
// A backslash is kept as it is: the window's and Windows' names hold backslashes of their own.
#pragma once

#include <cstdint>
#include <string>

// Every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

bool HiddenCodePoint(uint32_t codePoint);

// The escape a hidden code point is shown as: "\x1b", "\n", "\u0085", "\U0001fffe".
std::string CodePointEscape(uint32_t codePoint);

// One line for a terminal or a log: every hidden code point and every byte that is not UTF-8
// shown as its escape, line breaks and tabs included.
std::string ShownLine(const std::string& text);

// The same for a message of several lines: its line breaks ('\n') stay, every other hidden code
// point is shown.
std::string ShownLines(const std::string& text);

// For XML and HTML: tab, line feed and carriage return stay (XML 1.0 carries them), bytes that
// are not UTF-8 become U+FFFD, every other hidden code point is shown as its escape. The
// markup's own characters (<, &, quotes) are the writer's to escape.
std::string ShownMarkup(const std::string& text);

// One code point of UTF-8 text, or a byte that is not part of one (valid false, length 1).
struct TUtf8Step {
    uint32_t codePoint = 0;
    size_t length = 1;
    bool valid = false;
};
// The step at text[at], at < text.size().
TUtf8Step Utf8StepAt(const std::string& text, size_t at);

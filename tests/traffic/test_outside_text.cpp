// Outside text as each face shows it: a terminal's or a log's line, a message of several lines,
// and XML or HTML, from one table of hostile texts.
#include "traffic/outside_text.h"

#include <doctest/doctest.h>

#include <string>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// What XML 1.0 allows a document to hold: tab, line feed, carriage return, and the code
// points from U+0020 up but for surrogates, U+FFFE and U+FFFF.
bool XmlChars(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const TUtf8Step s = Utf8StepAt(text, i);
        if (!s.valid) return false;
        const uint32_t c = s.codePoint;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
        i += s.length;
    }
    return true;
}

// Nothing a terminal acts on: no C0 or C1 control, no DEL, no byte that is not UTF-8.
bool Inert(const std::string& text, bool keepsLineBreaks) {
    for (size_t i = 0; i < text.size();) {
        const TUtf8Step s = Utf8StepAt(text, i);
        if (!s.valid) return false;
        const uint32_t c = s.codePoint;
        if ((c < 0x20 && !(keepsLineBreaks && c == '\n')) || (c >= 0x7F && c <= 0x9F)) return false;
        i += s.length;
    }
    return true;
}

} // namespace

TEST_CASE("outside text in a line, in lines and in markup") {
    struct Case {
        const char* name;
        std::string in;
        std::string line;   // ShownLine
        std::string lines;  // ShownLines
        std::string markup; // ShownMarkup
    };
    const Case cases[] = {
        {"plain", "ttyUSB0", "ttyUSB0", "ttyUSB0", "ttyUSB0"},
        {"Cyrillic and a 4-byte character kept", "порт\xF0\x9F\x94\x8C", "порт\xF0\x9F\x94\x8C",
         "порт\xF0\x9F\x94\x8C", "порт\xF0\x9F\x94\x8C"},
        {"a backslash kept", "\\\\.\\COM12", "\\\\.\\COM12", "\\\\.\\COM12", "\\\\.\\COM12"},
        {"a terminal's title and a cleared screen", "tty\x1b]0;owned\x07\x1b[2J",
         "tty\\x1b]0;owned\\x07\\x1b[2J", "tty\\x1b]0;owned\\x07\\x1b[2J",
         "tty\\x1b]0;owned\\x07\\x1b[2J"},
        {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\nc\\rd",
         "a\tb\nc\rd"},
        {"NUL, another C0 control and DEL", std::string("a\0b\x01\x7f", 5), "a\\x00b\\x01\\x7f",
         "a\\x00b\\x01\\x7f", "a\\x00b\\x01\\x7f"},
        {"C1 controls: NEL and the 8-bit CSI", "a\xC2\x85\xC2\x9B", "a\\u0085\\u009b",
         "a\\u0085\\u009b", "a\\u0085\\u009b"},
        {"U+FFFE and U+FFFF", "x\xEF\xBF\xBE\xEF\xBF\xBF", "x\\ufffe\\uffff", "x\\ufffe\\uffff",
         "x\\ufffe\\uffff"},
        {"noncharacters of another block and plane", "\xEF\xB7\x90\xF0\x9F\xBF\xBF",
         "\\ufdd0\\U0001ffff", "\\ufdd0\\U0001ffff", "\\ufdd0\\U0001ffff"},
        {"marks that reorder what follows",
         "a\xE2\x80\xAE"
         "b\xE2\x81\xA6",
         "a\\u202eb\\u2066", "a\\u202eb\\u2066", "a\\u202eb\\u2066"},
        {"U+FFFD itself is a character", kFffd, kFffd, kFffd, kFffd},
        {"a byte that is not UTF-8", "tty\xFF", "tty\\xff", "tty\\xff", "tty" + kFffd},
        {"a lone surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80",
         kFffd + kFffd + kFffd},
        {"a sequence cut short at the end", "a\xC3", "a\\xc3", "a\\xc3", "a" + kFffd},
        {"an overlong '/'", "\xC0\xAF", "\\xc0\\xaf", "\\xc0\\xaf", kFffd + kFffd},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(ShownLine(c.in) == c.line);
        CHECK(ShownLines(c.in) == c.lines);
        CHECK(ShownMarkup(c.in) == c.markup);
        CHECK(Inert(ShownLine(c.in), false));
        CHECK(Inert(ShownLines(c.in), true));
        CHECK(XmlChars(ShownMarkup(c.in)));
        // Shown text shows again as it is: a face may show what another already showed.
        CHECK(ShownLine(ShownLine(c.in)) == c.line);
        CHECK(ShownMarkup(ShownMarkup(c.in)) == c.markup);
    }
}

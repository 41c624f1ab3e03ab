/*
 * Walks outside text one UTF-8 step at a time and copies each step, escapes it or replaces it. The
 * decoder alone decides what is well formed, and the three display forms share one loop that
 * differs only in the line breaks and tabs it keeps and in how it writes a broken byte. An invalid
 * step is one byte long, so each walk moves on and tries again at the next byte.
 */
#include "traffic/outside_text.h"

#include <cstdio>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

enum class TFace { Line, Lines, Markup };

std::string Shown(const std::string& text, TFace face) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const TUtf8Step step = Utf8StepAt(text, i);
        if (!step.valid) {
            if (face == TFace::Markup) {
                s += kReplacement;
            } else {
                char buf[8];
                // The cast keeps a byte such as 0xE9 from being sign-extended where char is
                // signed; it prints as "\xe9", which fits the buffer with its terminator.
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
                s += buf;
            }
        } else {
            const uint32_t c = step.codePoint;
            const bool kept = (face == TFace::Lines && c == '\n') ||
                              (face == TFace::Markup && (c == '\t' || c == '\n' || c == '\r'));
            if (HiddenCodePoint(c) && !kept)
                s += CodePointEscape(c);
            else
                s.append(text, i, step.length);
        }
        i += step.length;
    }
    return s;
}

} // namespace

TUtf8Step Utf8StepAt(const std::string& text, size_t at) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(at);
    // Starts as an invalid step of length 1 and is filled in only when every check has passed.
    TUtf8Step step;
    size_t len = 0;
    uint32_t min = 0, cp = 0;
    if (c < 0x80)
        len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000, cp = c & 0x07;
    // Must come before the loop, which reads the following bytes: a sequence cut off by the end of
    // the text stops here. Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF left the length at 0 and fail
    // as well.
    bool ok = len > 0 && at + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
        ok = (b(at + k) & 0xC0) == 0x80;
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b(at + k) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past Unicode's end are not UTF-8.
    if (ok && len > 1) ok = cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
        step.codePoint = cp;
        step.length = len;
        step.valid = true;
    }
    return step;
}

std::string ValidUtf8(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const TUtf8Step step = Utf8StepAt(text, i);
        if (step.valid)
            s.append(text, i, step.length);
        else
            s += kReplacement;
        i += step.length;
    }
    return s;
}

bool HiddenCodePoint(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    // The mask looks at the low 16 bits only, so one test finds the last two code points of every
    // plane, 0x1FFFE as well as 0xFFFF.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string CodePointEscape(uint32_t c) {
    switch (c) {
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    default:
        break;
    }
    char buf[16];
    if (c < 0x80)
        std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
    else if (c <= 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(c));
    return buf;
}

std::string ShownLine(const std::string& text) {
    return Shown(text, TFace::Line);
}

std::string ShownLines(const std::string& text) {
    return Shown(text, TFace::Lines);
}

std::string ShownMarkup(const std::string& text) {
    return Shown(text, TFace::Markup);
}

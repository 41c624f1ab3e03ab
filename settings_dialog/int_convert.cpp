/*
 * Turns typed text into a signed 32-bit number. Parse strips leading spaces and one sign, then
 * picks the hexadecimal or the decimal reader by the prefix. A failure travels up as an empty
 * optional, and StrToInt alone turns it into an exception that quotes the original text.
 */
#include "settings_dialog/int_convert.h"

#include "platform/errors.h"

#include <optional>
#include <string_view>

namespace {

std::optional<uint32_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
    return std::nullopt;
}

// The hexadecimal form is a bit pattern: "$FFFFFFFF" is -1, and a sign negates the pattern
// with 32-bit wrap-around rather than checking a range.
std::optional<uint32_t> ParseHex(std::string_view digits) {
    // Eight digits fill 32 bits exactly, so the shift below loses nothing; a ninth digit is
    // refused even if it is a leading zero.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t pattern = 0;
    for (char c : digits) {
        auto d = HexDigit(c);
        if (!d) return std::nullopt;
        pattern = (pattern << 4) | *d;
    }
    return pattern;
}

std::optional<int32_t> ParseDecimal(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + uint64_t(c - '0');
        // Checked per digit so that a long run of digits cannot overflow the accumulator.
        if (magnitude > limit) return std::nullopt;
    }
    // Negated in 64 bits, because 2147483648 does not fit a positive int32_t.
    return negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
}

// Only one sign is taken and only leading spaces are skipped, so "--5" and "5 " both fail on a
// character that is no digit.
std::optional<int32_t> Parse(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::optional<uint32_t> pattern;
    if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X'))
        pattern = ParseHex(s.substr(1));
    else if (s.starts_with("0x") || s.starts_with("0X"))
        pattern = ParseHex(s.substr(2));
    else
        return ParseDecimal(s, negative);
    if (!pattern) return std::nullopt;
    // Unsigned subtraction wraps by definition: "-$FFFFFFFF" gives 1.
    return int32_t(negative ? 0u - *pattern : *pattern);
}

} // namespace

int32_t StrToInt(const std::string& text) {
    if (auto value = Parse(text)) return *value;
    throw EConvertError("'" + text + "' is not a valid integer value");
}

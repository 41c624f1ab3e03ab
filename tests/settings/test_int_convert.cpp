// The dialog's integer conversion: what it accepts and the message of what it refuses.
#include "platform/errors.h"
#include "settings_dialog/int_convert.h"

#include <doctest/doctest.h>

#include <string>

// Blanks may lead, then one optional sign, then decimal digits or a hex prefix with digits. Hex
// digits are read as a 32-bit pattern and the sign is applied afterwards: $FFFFFFFF is -1, so
// -$FFFFFFFF is 1, and negating $80000000 gives the same pattern again.
TEST_CASE("accepted texts") {
    const struct {
        const char* name;
        const char* text;
        // The lowest value is written as -2147483647 - 1 because 2147483648 alone does not fit an
        // int.
        int32_t expected;
    } cases[] = {
        {"plain", "12", 12},
        {"leading blanks skipped", "   12", 12},
        {"plus", "+7", 7},
        {"minus", "-7", -7},
        {"minus zero", "-0", 0},
        {"leading zeros", "0000000000000012", 12},
        {"max", "2147483647", 2147483647},
        {"min", "-2147483648", -2147483647 - 1},
        {"dollar", "$10", 16},
        {"0x mixed case digits", "0x1F", 31},
        {"0X", "0Xff", 255},
        {"x", "x10", 16},
        {"X", "X10", 16},
        {"blanks then sign then hex", "  +$a", 10},
        {"negated hex", "-0x1", -1},
        {"all ones pattern", "$FFFFFFFF", -1},
        {"top bit pattern", "$80000000", -2147483647 - 1},
        {"negated top bit wraps", "-$80000000", -2147483647 - 1},
        {"negated all ones", "-$FFFFFFFF", 1},
        {"eight hex digits with zeros", "$0000000A", 10},
        {"blanks then minus", "   -7", -7},
        {"plus X", "+X10", 16},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        CHECK_EQ(StrToInt(c.text), c.expected);
    }
}

// Decimal is limited by value and hex by digit count, so 0x000000001 is refused for its nine
// digits although it equals 1.
TEST_CASE("refused texts") {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"blanks only", "   "},
        {"trailing blank", "12 "},
        {"blank after sign", "- 1"},
        {"above max", "2147483648"},
        {"below min", "-2147483649"},
        {"far above max", "99999999999999999999999"},
        {"nine hex digits", "$123456789"},
        {"nine hex digits, leading zero", "0x000000001"},
        {"dollar alone", "$"},
        {"minus alone", "-"},
        {"plus alone", "+"},
        {"0x alone", "0x"},
        {"x alone", "x"},
        {"letters", "abc"},
        {"bad hex digit", "$1G"},
        {"decimal point", "1.0"},
        {"two signs", "+-1"},
        {"hex then text", "$10h"},
        {"prefix doubled", "$$1"},
        {"cyrillic", "пять"},
        {"exponent", "1e3"},
        {"arabic-indic digits", "١٢"},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        // Stays as it is when nothing is thrown, so a text wrongly accepted fails the comparison
        // below.
        std::string message = "no error";
        try {
            StrToInt(c.text);
        } catch (const EConvertError& e) {
            message = e.what();
        }
        // The message must quote the input unchanged, with its blanks and non-ASCII bytes.
        CHECK_EQ(message, "'" + std::string(c.text) + "' is not a valid integer value");
    }
}

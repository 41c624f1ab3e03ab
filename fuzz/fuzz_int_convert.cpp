// Any text typed into a number field: a value or the one conversion error, never anything
// else; decimal texts agree with their own arithmetic and every value reads back from the
// forms it prints as.
#include "fuzz/fuzz_check.h"
#include "platform/errors.h"
#include "settings_dialog/int_convert.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Converts(const std::string& text, int32_t& value) {
    try {
        value = StrToInt(text);
        return true;
    } catch (const EConvertError& e) {
        // what() ends at a NUL the text may hold.
        const std::string message = "'" + text + "' is not a valid integer value";
        FUZZ_CHECK(std::strcmp(e.what(), message.c_str()) == 0);
        return false;
    }
}

// Blanks, at most one sign, then nothing but decimal digits (possibly none).
bool DecimalShape(const std::string& text, bool& negative, std::string& digits) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) i = text.size();
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    digits = text.substr(i);
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string Hex(uint32_t v, const char* prefix, const char* format) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, v);
    return prefix + std::string(buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t value = 0;
    const bool ok = Converts(text, value);

    bool negative = false;
    std::string digits;
    if (DecimalShape(text, negative, digits)) {
        const size_t first = digits.find_first_not_of('0');
        const std::string magnitude =
            first == std::string::npos ? (digits.empty() ? "" : "0") : digits.substr(first);
        const std::string limit = negative ? "2147483648" : "2147483647";
        const bool fits =
            !magnitude.empty() && (magnitude.size() < limit.size() ||
                                   (magnitude.size() == limit.size() && magnitude <= limit));
        FUZZ_CHECK(ok == fits);
        // The value prints back as the text's own number, minus blanks, "+" and leading zeros.
        if (ok)
            FUZZ_CHECK(std::to_string(value) ==
                       (negative && magnitude != "0" ? "-" : "") + magnitude);
    }

    if (ok) {
        int32_t again = 0;
        FUZZ_CHECK(Converts(std::to_string(value), again) && again == value);
        const uint32_t pattern = static_cast<uint32_t>(value);
        for (const std::string& form :
             {Hex(pattern, "$", "%" PRIX32), Hex(pattern, "0x", "%08" PRIx32),
              Hex(pattern, "X", "%" PRIX32), "  " + std::to_string(value)}) {
            FUZZ_CHECK(Converts(form, again) && again == value);
        }
        // A sign before a hexadecimal pattern negates it with 32-bit wrap-around.
        FUZZ_CHECK(Converts(Hex(pattern, "-$", "%" PRIX32), again) &&
                   static_cast<uint32_t>(again) == 0u - pattern);
    }
    return 0;
}

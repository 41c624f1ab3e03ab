/*
 * Fixed tables pair the text of each port setting with its DCB number, and two linear searches
 * translate between them, one from text to number and one from number to row index.
 */
#include "settings_dialog/choice_tables.h"

const TStringDword BaudRateTable[16] = {
    {"9600", 9600},       {"19200", 19200},     {"38400", 38400},     {"57600", 57600},
    {"115200", 115200},   {"230400", 230400},   {"460800", 460800},   {"921600", 921600},
    {"1000000", 1000000}, {"1152000", 1152000}, {"1500000", 1500000}, {"1800000", 1800000},
    {"2000000", 2000000}, {"2500000", 2500000}, {"3000000", 3000000}, {"", 0},
};

// Listed in the order users expect, which is not the order of the Win32 values.
const TStringDword ParityTable[6] = {
    {"None", 0}, {"Even", 2}, {"Odd", 1}, {"Mark", 3}, {"Space", 4}, {"", 0},
};

// The numbers are Win32 codes, not counts: "1" gives 0 (ONESTOPBIT) and "1.5" gives 1.
const TStringDword StopBitsTable[4] = {
    {"1", 0},
    {"1.5", 1},
    {"2", 2},
    {"", 0},
};

const TStringDword DataBitsTable[5] = {
    {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"", 0},
};

// The rows cover all four values the two-bit fRtsControl field can hold.
const TStringDword RtsControlTable[5] = {
    {"Enable", 1}, {"Disable", 0}, {"Handshake", 2}, {"Toggle", 3}, {"", 0},
};

// Win32 has no DTR mode 3, so a DCB holding it shows as undocumented.
const TStringDword DtrControlTable[4] = {
    {"Enable", 1},
    {"Disable", 0},
    {"Handshake", 2},
    {"", 0},
};

bool StringToDword(const TStringDword* table, std::string_view text, uint32_t& value) {
    for (const TStringDword* row = table; !row->Text.empty(); ++row) {
        if (row->Text == text) {
            value = row->Value;
            return true;
        }
    }
    return false;
}

int DwordToIndex(const TStringDword* table, uint32_t value) {
    // The end test precedes the comparison, so the closing row's 0 never matches: 0 gives -1 in
    // DataBitsTable but index 0 in StopBitsTable.
    for (int i = 0; !table[i].Text.empty(); ++i) {
        if (table[i].Value == value) return i;
    }
    return -1;
}

// The choices offered by the port settings dialog's drop-down lists, each pairing the
// text the user sees with the number that goes into the DCB.
#pragma once

#include <cstdint>
#include <string_view>

struct TStringDword {
    std::string_view Text;
    uint32_t Value;
};

// Every table ends with a row whose Text is empty; the routines find the end only by it.
extern const TStringDword BaudRateTable[16];
extern const TStringDword ParityTable[6];
extern const TStringDword StopBitsTable[4];
extern const TStringDword DataBitsTable[5];
extern const TStringDword RtsControlTable[5];
extern const TStringDword DtrControlTable[4];

// Exact, case-sensitive comparison: no trimming and no reading of numbers, so "9600.0" and
// " 9600" match nothing. Value is written only when a row matches.
bool StringToDword(const TStringDword* table, std::string_view text, uint32_t& value);

// Index of the first row holding value, or -1.
int DwordToIndex(const TStringDword* table, uint32_t value);

// The choice tables without the dialog: their rows, the exact lookups, and on Windows the
// values against the real <windows.h> constants the DCB is filled with.
#include <doctest/doctest.h>

#include "platform/errors.h"
#include "platform/win32_api.h"
#include "settings_dialog/choice_tables.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One expected pair: table is searched for text and must give value, and value must lead back to
// the same row.
struct TableRow {
    const TStringDword* table;
    std::string_view text;
    DWORD value;
};

// Every row of every table that names a Win32 value, against the header's own constant
// (on POSIX, the project's own copy of those constants).
const TableRow kWin32Rows[] = {
    {ParityTable, "None", NOPARITY},
    {ParityTable, "Even", EVENPARITY},
    {ParityTable, "Odd", ODDPARITY},
    {ParityTable, "Mark", MARKPARITY},
    {ParityTable, "Space", SPACEPARITY},
    {StopBitsTable, "1", ONESTOPBIT},
    {StopBitsTable, "1.5", ONE5STOPBITS},
    {StopBitsTable, "2", TWOSTOPBITS},
    {RtsControlTable, "Enable", RTS_CONTROL_ENABLE},
    {RtsControlTable, "Disable", RTS_CONTROL_DISABLE},
    {RtsControlTable, "Handshake", RTS_CONTROL_HANDSHAKE},
    {RtsControlTable, "Toggle", RTS_CONTROL_TOGGLE},
    {DtrControlTable, "Enable", DTR_CONTROL_ENABLE},
    {DtrControlTable, "Disable", DTR_CONTROL_DISABLE},
    {DtrControlTable, "Handshake", DTR_CONTROL_HANDSHAKE},
    {BaudRateTable, "115200", 115200},
    {BaudRateTable, "1000000", 1000000},
    {BaudRateTable, "3000000", 3000000},
    {DataBitsTable, "5", 5},
    {DataBitsTable, "8", 8},
};

// Counts the rows before the first one with an empty Text. That row is the terminator; a table
// without it would be read past its end.
int RowCount(const TStringDword* table) {
    int n = 0;
    while (!table[n].Text.empty())
        ++n;
    return n;
}

} // namespace

// Text to value to index to text must come full circle: "Odd" gives 1, 1 gives index 2, and row 2
// reads "Odd" again.
TEST_CASE("table values are the win32 constants") {
    for (const TableRow& row : kWin32Rows) {
        INFO(std::string(row.text));
        // No row listed above has this value, so a lookup that reports success without writing its
        // result fails the comparison below.
        uint32_t value = 0xDEADBEEF;
        CHECK(StringToDword(row.table, row.text, value));
        CHECK_EQ(value, row.value);
        const int index = DwordToIndex(row.table, row.value);
        // A miss returns -1, which would index before the table, so the test has to stop here.
        REQUIRE(index >= 0);
        CHECK_EQ(row.table[index].Text, row.text);
    }
}

// The counts leave the terminator out. A row added to a table has to be added here and in the
// "rows" test.
TEST_CASE("tables end with an empty row") {
    CHECK_EQ(RowCount(BaudRateTable), 15);
    CHECK_EQ(RowCount(ParityTable), 5);
    CHECK_EQ(RowCount(StopBitsTable), 3);
    CHECK_EQ(RowCount(DataBitsTable), 4);
    CHECK_EQ(RowCount(RtsControlTable), 4);
    CHECK_EQ(RowCount(DtrControlTable), 3);
}

TEST_CASE("lookups are exact") {
    // The empty text must miss although each table ends in a row with empty text, so a search has
    // to stop at the terminator before comparing. "Handshake " misses because a trailing blank is
    // not trimmed.
    const std::string_view misses[] = {"9600.0", " 9600", "none", "", "Handshake "};
    for (std::string_view text : misses) {
        INFO(("'" + std::string(text) + "'"));
        uint32_t value = 0xDEADBEEF;
        CHECK((!StringToDword(BaudRateTable, text, value) &&
               !StringToDword(ParityTable, text, value) &&
               !StringToDword(RtsControlTable, text, value)));
        // A miss must leave the output alone, so a caller can preload it with the value to keep.
        CHECK_EQ(value, 0xDEADBEEFu);
    }
    // 3 is "Toggle" in the RTS table but has no row in the DTR table.
    CHECK_EQ(DwordToIndex(DtrControlTable, 3), -1);
    CHECK_EQ(DwordToIndex(BaudRateTable, 250000), -1);
}

using Rows = std::vector<std::pair<std::string, uint32_t>>;

// The table is the list, row for row, and ends exactly at the terminator.
TEST_CASE("rows") {
    Rows baud;
    for (uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u,
                          1000000u, 1152000u, 1500000u, 1800000u, 2000000u, 2500000u, 3000000u})
        baud.emplace_back(std::to_string(rate), rate);
    // The expected values are plain numbers here, not the header's constants, so a wrong constant
    // cannot simply agree with itself.
    const struct {
        const char* name;
        const TStringDword* table;
        Rows expected;
    } cases[] = {
        {"BaudRate", BaudRateTable, baud},
        {"Parity", ParityTable, {{"None", 0}, {"Even", 2}, {"Odd", 1}, {"Mark", 3}, {"Space", 4}}},
        {"StopBits", StopBitsTable, {{"1", 0}, {"1.5", 1}, {"2", 2}}},
        {"DataBits", DataBitsTable, {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}}},
        {"RtsControl",
         RtsControlTable,
         {{"Enable", 1}, {"Disable", 0}, {"Handshake", 2}, {"Toggle", 3}}},
        {"DtrControl", DtrControlTable, {{"Enable", 1}, {"Disable", 0}, {"Handshake", 2}}},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // A table that is too short stops the test at its terminator, before anything beyond
            // it is read.
            REQUIRE(!c.table[i].Text.empty());
            CHECK_EQ(std::string(c.table[i].Text), c.expected[i].first);
            CHECK_EQ(c.table[i].Value, c.expected[i].second);
        }
        // The row after the last expected one must be the terminator, so a surplus row fails as
        // well.
        CHECK(c.table[c.expected.size()].Text.empty());
    }
}

TEST_CASE("text lookup") {
    // The dialog shows this text for a value that is in no table. If a lookup found it, storing
    // the dialog would replace that value.
    const std::string undocumented = "не документирован";
    const struct {
        const char* name;
        const TStringDword* table;
        std::string text;
        bool found;
        uint32_t value;
    } cases[] = {
        {"exact", ParityTable, "None", true, 0},
        {"list order is not value order", ParityTable, "Space", true, 4},
        {"baud exact", BaudRateTable, "9600", true, 9600},
        {"last baud row", BaudRateTable, "3000000", true, 3000000},
        {"empty text", ParityTable, "", false, 0},
        {"other case", ParityTable, "none", false, 0},
        {"leading blank", BaudRateTable, " 9600", false, 0},
        {"trailing blank", BaudRateTable, "9600 ", false, 0},
        {"numeric form", BaudRateTable, "9600.0", false, 0},
        {"value not in table", BaudRateTable, "4800", false, 0},
        {"prefix of a row", StopBitsTable, "1.", false, 0},
        {"Enable in RTS", RtsControlTable, "Enable", true, 1},
        {"Enable in DTR", DtrControlTable, "Enable", true, 1},
        {"Handshake in DTR", DtrControlTable, "Handshake", true, 2},
        {"Toggle only in RTS", DtrControlTable, "Toggle", false, 0},
        {"undocumented marker", BaudRateTable, undocumented, false, 0},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        const uint32_t untouched = 0xDEADBEEF;
        // Preloaded afresh for each case, so both a hit that writes nothing and a miss that writes
        // something are noticed.
        uint32_t out = untouched;
        CHECK_EQ(StringToDword(c.table, c.text, out), c.found);
        CHECK_EQ(out, c.found ? c.value : untouched);
    }
}

// The index is the position in the list, not the value: Odd has value 1 but index 2, after None
// and Even. Index 0 is a hit, as 9600 shows, so only a negative result means a miss.
TEST_CASE("value to row") {
    const struct {
        const char* name;
        const TStringDword* table;
        uint32_t value;
        int index;
    } cases[] = {
        {"parity odd", ParityTable, 1, 2},      {"first baud", BaudRateTable, 9600, 0},
        {"rts disable", RtsControlTable, 0, 1}, {"baud 4800", BaudRateTable, 4800, -1},
        {"dtr 3", DtrControlTable, 3, -1},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        CHECK_EQ(DwordToIndex(c.table, c.value), c.index);
    }
}

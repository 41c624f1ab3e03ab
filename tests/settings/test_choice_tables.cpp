// The choice tables and the number rule as the Windows build compiles them: the table values
// must be the real <windows.h> constants the DCB is filled with.
#include "harness.h"

#include "platform/errors.h"
#include "platform/win32_api.h"
#include "settings_dialog/ComSetupTables.h"
#include "settings_dialog/IntConvert.h"

#include <string>
#include <string_view>

namespace {

struct TableRow {
    const TStringDword* table;
    std::string_view text;
    DWORD value;
};

// Every row of every table that names a Win32 value, against the header's own constant.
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
    {BaudRateTable, "115200", CBR_115200},
    {BaudRateTable, "1000000", 1000000},
    {BaudRateTable, "3000000", 3000000},
    {DataBitsTable, "5", 5},
    {DataBitsTable, "8", 8},
};

int RowCount(const TStringDword* table) {
    int n = 0;
    while (!table[n].Text.empty())
        ++n;
    return n;
}

} // namespace

TEST_CASE(table_values_are_the_win32_constants) {
    for (const TableRow& row : kWin32Rows) {
        zt_win_test::Row label{std::string(row.text)};
        uint32_t value = 0xDEADBEEF;
        CHECK(StringToDword(row.table, row.text, value));
        CHECK_EQ(value, row.value);
        const int index = DwordToIndex(row.table, row.value);
        REQUIRE(index >= 0);
        CHECK_EQ(row.table[index].Text, row.text);
    }
}

TEST_CASE(tables_end_with_an_empty_row) {
    CHECK_EQ(RowCount(BaudRateTable), 15);
    CHECK_EQ(RowCount(ParityTable), 5);
    CHECK_EQ(RowCount(StopBitsTable), 3);
    CHECK_EQ(RowCount(DataBitsTable), 4);
    CHECK_EQ(RowCount(RtsControlTable), 4);
    CHECK_EQ(RowCount(DtrControlTable), 3);
}

TEST_CASE(lookups_are_exact) {
    const std::string_view misses[] = {"9600.0", " 9600", "none", "", "Handshake "};
    for (std::string_view text : misses) {
        zt_win_test::Row label{"'" + std::string(text) + "'"};
        uint32_t value = 0xDEADBEEF;
        CHECK(!StringToDword(BaudRateTable, text, value) &&
              !StringToDword(ParityTable, text, value) &&
              !StringToDword(RtsControlTable, text, value));
        CHECK_EQ(value, 0xDEADBEEFu);
    }
    CHECK_EQ(DwordToIndex(DtrControlTable, 3), -1);
    CHECK_EQ(DwordToIndex(BaudRateTable, 250000), -1);
}

TEST_CASE(str_to_int_accepts) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},
        {"   -7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"0x1F", 31},
        {"-$80000000", -2147483647 - 1},
        {"+X10", 16},
    };
    for (const auto& c : cases) {
        zt_win_test::Row label{c.text};
        CHECK_EQ(StrToInt(c.text), c.value);
    }
}

TEST_CASE(str_to_int_refuses) {
    const char* cases[] = {"", "12 ", "2147483648", "-2147483649", "$123456789", "0x", "1e3", "١٢"};
    for (const char* text : cases) {
        zt_win_test::Row label{text};
        std::string message;
        try {
            StrToInt(text);
        } catch (const EConvertError& e) {
            message = e.what();
        }
        CHECK_EQ(message, "'" + std::string(text) + "' is not a valid integer value");
    }
}

// The test block's words, the block owed to the line, and the start-up line settings.
#include <doctest/doctest.h>

#include "traffic/startup_settings.h"
#include "traffic/test_block.h"

#include <cstring>
#include <vector>

namespace {

// Building the word from single bytes gives the same value on a machine of either byte order. The
// top byte is cast first because shifting it by 24 as a signed int could overflow.
uint32_t WordAt(const uint8_t* block, int i) {
    const uint8_t* p = block + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

} // namespace

TEST_CASE("a block holds little-endian counting words and advances the pattern") {
    struct Row {
        uint32_t start;
        uint32_t after;
    };
    // The third start is six words short of the 32-bit wrap: words 0 to 5 run up to 0xFFFFFFFF,
    // word 6 is 0, and the 2042 words after the wrap leave the pattern at 2042.
    for (const Row row : {Row{0, 2048}, Row{2048, 4096}, Row{0xFFFFFFFFu - 5, 2042}}) {
        CAPTURE(row.start);
        std::vector<uint8_t> block(TestBlockBytes);
        uint32_t pattern = row.start;
        FillTestBlock(block.data(), pattern);
        CHECK(pattern == row.after);
        for (int i = 0; i < TestBlockWords; ++i)
            REQUIRE(WordAt(block.data(), i) == uint32_t(row.start + i));
        // Least significant byte first, whatever the machine.
        CHECK(block[0] == uint8_t(row.start));
        CHECK(block[3] == uint8_t(row.start >> 24));
    }
}

TEST_CASE("an owed block is offered again until all of it is taken, then a new one is made") {
    std::vector<uint8_t> block(TestBlockBytes);
    uint32_t pattern = 0;
    TOwedBlock owed;
    CHECK(owed.Next(block.data(), pattern) == block.data());
    CHECK(pattern == 2048);
    // Nothing went out, so the next call must offer the same bytes and leave the pattern at 2048;
    // advancing it again would skip 2048 words on the line.
    owed.Taken(0);
    CHECK(owed.Next(block.data(), pattern) == block.data());
    CHECK(pattern == 2048);
    owed.Taken(3000);
    CHECK(owed.Next(block.data(), pattern) == block.data() + 3000);
    CHECK(owed.Rest == TestBlockBytes - 3000);
    CHECK(pattern == 2048);
    // More than owed is no more than the rest.
    owed.Taken(100000);
    // The 5192 bytes left after the first 3000 are the ceiling, so a count of 100000 ends at zero.
    CHECK(owed.Rest == 0);
    CHECK(owed.Next(block.data(), pattern) == block.data());
    // First names the word the block starts with, while the pattern has already moved on to the
    // block after it.
    CHECK(owed.First == 2048);
    CHECK(WordAt(block.data(), 0) == 2048);
    CHECK(pattern == 4096);
    owed.Drop();
    CHECK(owed.Rest == 0);
}

TEST_CASE("start-up settings: 8N1, binary, CTS flow, RTS on, DTR off, timeouts 10 1 10 1 0") {
    struct Row {
        const char* name;
        uint8_t fill;
        uint32_t flagWord;
    };
    // Bits 0 to 14 are the start-up's; bits 15 to 31 and the fields it does not name keep
    // what they held.
    for (const Row row :
         {Row{"from zero", 0x00, 0x1005u}, Row{"from all ones", 0xFF, 0xFFFF9005u}}) {
        INFO(row.name);
        DCB dcb;
        // Filling with ones as well as zeros shows which bits the call sets, clears or leaves
        // alone; zeros alone would hide a bit that was never cleared.
        std::memset(&dcb, row.fill, sizeof dcb);
        COMMTIMEOUTS timeouts;
        std::memset(&timeouts, row.fill, sizeof timeouts);
        WriteStartupSettings(dcb, timeouts, 1000000);
        CHECK(dcb.DCBlength == 28u);
        CHECK(dcb.BaudRate == 1000000u);
        // 0x1005 is binary mode (bit 0), CTS flow (bit 2) and RTS enable (bit 12). From all ones,
        // the untouched bits 15 to 31 add 0xFFFF8000, which makes 0xFFFF9005.
        CHECK(DcbFlagWord(dcb) == row.flagWord);
        CHECK(unsigned(dcb.fBinary) == 1);
        CHECK(unsigned(dcb.fOutxCtsFlow) == 1);
        CHECK(unsigned(dcb.fRtsControl) == RTS_CONTROL_ENABLE);
        CHECK(unsigned(dcb.fDtrControl) == DTR_CONTROL_DISABLE);
        CHECK(dcb.ByteSize == 8);
        CHECK(dcb.Parity == NOPARITY);
        CHECK(dcb.StopBits == ONESTOPBIT);
        CHECK(dcb.XonLim == (row.fill ? 0xFFFF : 0));
        CHECK(timeouts.ReadIntervalTimeout == 10u);
        CHECK(timeouts.ReadTotalTimeoutMultiplier == 1u);
        CHECK(timeouts.ReadTotalTimeoutConstant == 10u);
        CHECK(timeouts.WriteTotalTimeoutMultiplier == 1u);
        CHECK(timeouts.WriteTotalTimeoutConstant == 0u);
    }
}

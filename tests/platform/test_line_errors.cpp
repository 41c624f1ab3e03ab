// Bytes received with line errors: the PARMRK stream decoded back into the line's bytes, and
// the error flags ClearCommError reports for them.
#include "platform/serial/line_errors_posix.h"
#include "platform/serial/marked_input_posix.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

TEST_CASE("marked input decodes across reads") {
    struct Case {
        const char* name;
        // One decoder takes these in order, so a mark cut between two strings must still be
        // recognised.
        std::vector<std::string> reads; // as the descriptor gives them, mark by mark
        std::string bytes;              // what the line carried
        size_t marked;
        bool holding; // part of a mark still waits at the end
    };
    // In the marked stream 0xFF 0x00 X is the byte X received with an error, and 0xFF 0xFF is a
    // plain 0xFF. The row of marks and literals thus splits into FF FF, FF 00 01, FF FF and FF 00
    // FF: four bytes, two of them marked. Strings with a zero byte need the s suffix, or they
    // would end at that zero. Literals are broken after \xff where a following letter would be
    // read as another hex digit.
    const Case cases[] = {
        {"plain bytes", {"abc"}, "abc", 0, false},
        {"nothing", {""}, "", 0, false},
        {"a doubled 0xFF is one 0xFF",
         {"a\xff\xff"
          "b"},
         "a\xff"
         "b",
         0,
         false},
        {"a byte with an error",
         {"a\xff\x00\x41"
          "b"s},
         "aAb",
         1,
         false},
        {"an error on 0xFF", {"\xff\x00\xff"s}, "\xff", 1, false},
        {"an error on 0x00, or a break", {"\xff\x00\x00"s}, "\x00"s, 1, false},
        {"marks and literals in a row",
         {"\xff\xff\xff\x00\x01\xff\xff\xff\x00\xff"s},
         "\xff\x01\xff\xff"s,
         2,
         false},
        {"0x00 alone is data", {"\x00\x00"s}, "\x00\x00"s, 0, false},
        {"doubled 0xFF split", {"\xff", "\xff"}, "\xff", 0, false},
        {"mark split after 0xFF", {"x\xff", "\x00y"s}, "xy", 1, false},
        {"mark split after 0xFF 0x00", {"\xff\x00"s, "z"}, "z", 1, false},
        {"mark split byte by byte", {"\xff", "\x00"s, "\x00"s}, "\x00"s, 1, false},
        {"a read that is all held", {"\xff\x00"s, "", "q"}, "q", 1, false},
        {"0xFF at the end waits", {"ab\xff"}, "ab", 0, true},
        {"0xFF 0x00 at the end waits", {"\xff\x00"s}, "", 0, true},
        // Bytes that came before the tty marked its input: both stay data.
        {"0xFF before a plain byte",
         {"\xff"
          "A"},
         "\xff"
         "A",
         0,
         false},
        {"0xFF held, then a plain byte",
         {"\xff", "A"},
         "\xff"
         "A",
         0,
         false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // A fresh decoder for each row, since a held part-mark would otherwise leak into the next
        // one.
        platform::MarkedInput in;
        std::string out;
        size_t marked = 0;
        for (const std::string& r : c.reads) {
            // One byte more than the read, because a held 0xFF can come out along with the new
            // data: after "\xff", the one-byte read "A" yields two bytes.
            std::vector<char> buf(r.size() + 1);
            const auto got = in.Decode(r.data(), r.size(), buf.data());
            REQUIRE(got.bytes <= r.size() + 1);
            out.append(buf.data(), got.bytes);
            marked += got.marked;
        }
        CHECK(out == c.bytes);
        CHECK(marked == c.marked);
        CHECK(in.holding() == c.holding);
    }
}

TEST_CASE("a part-mark is forgotten on reset") {
    platform::MarkedInput in;
    // Room for the longest output here: two new bytes and one held.
    char out[4];
    in.Decode("\xff", 1, out);
    REQUIRE(in.holding());
    in.Reset();
    CHECK(!in.holding());
    // After the reset these two bytes form a complete doubled 0xFF by themselves and decode to
    // one.
    const auto got = in.Decode("\xff\xff", 2, out);
    CHECK(got.bytes == 1);
    CHECK(out[0] == '\xff');
}

TEST_CASE("error flags from counters and marks") {
    using platform::LineErrorCounts;
    // Counters that have not moved, as opposed to the null pointer in the table, which means there
    // are no counters to ask.
    LineErrorCounts none;
    LineErrorCounts parity;
    parity.parity = 1;
    LineErrorCounts frame;
    frame.frame = 1;
    LineErrorCounts brk;
    brk.brk = 1;
    LineErrorCounts overruns;
    overruns.overrun = 1;
    overruns.bufOverrun = 1;
    struct Case {
        const char* name;
        const LineErrorCounts* counted;
        size_t marked;
        bool parityBit;
        DWORD flags;
    };
    // Counters that name a parity error, a frame error or a break decide the flag, whatever the
    // parity bit says, and even with no mark. Only a mark they leave unexplained is judged by the
    // parity bit: CE_RXPARITY with one, CE_FRAME without. Overruns do not explain a mark, so one
    // mark beside them, with no parity bit, still adds CE_FRAME. The number of marks does not
    // change the flags.
    const Case cases[] = {
        {"nothing, no counters", nullptr, 0, true, 0},
        {"nothing, counters still", &none, 0, true, 0},
        {"a mark with a parity bit", nullptr, 3, true, CE_RXPARITY},
        {"a mark without a parity bit", nullptr, 1, false, CE_FRAME},
        {"the counters name the kind", &frame, 1, true, CE_FRAME},
        {"the counters name a break", &brk, 1, false, CE_BREAK},
        {"counters without a mark", &parity, 0, false, CE_RXPARITY},
        {"a mark the counters missed", &none, 2, true, CE_RXPARITY},
        {"overruns are counted only", &overruns, 0, true, CE_OVERRUN | CE_RXOVER},
        {"overruns and a mark", &overruns, 1, false, CE_OVERRUN | CE_RXOVER | CE_FRAME},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        CHECK(platform::LineErrorFlags(c.counted, c.marked, c.parityBit) == c.flags);
    }
}

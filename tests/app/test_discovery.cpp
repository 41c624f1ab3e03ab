// Discovery's walk over the device list and its retry rule, against a scripted query.
#include "app/discovery.h"
#include "fake_dos_query.h"
#include "platform/errors.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <algorithm>

namespace {

// Records what is done to the list. Add stays out of the log, so the order of begin, clear and end
// can be compared whatever the number of names.
class Strings : public TStrings {
public:
    void Clear() override { items.clear(), log.push_back("clear"); }
    void Add(const std::string& s) override { items.push_back(s); }
    void BeginUpdate() override { log.push_back("begin"); }
    void EndUpdate() override { log.push_back("end"); }
    std::vector<std::string> items;
    std::vector<std::string> log;
};

// Builds a list in the system's layout: a NUL after each name and one more to close the list, so
// List({"COM1"}) has 6 characters.
std::string List(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names)
        s += std::string(n) + '\0';
    return s + '\0';
}

// The count a successful query reports takes in the NULs, the closing one too.
DWORD Count(const std::string& s) {
    return static_cast<DWORD>(s.size());
}

// Every case starts with no scripted answer and no recorded call.
struct TFreshQuery {
    // The script and the calls are globals, and the fake picks its answer by the number of calls
    // recorded, so calls left from another case would shift the script. doctest runs the case anew
    // for every subcase, which builds this fixture again too.
    TFreshQuery() {
        FakeQueryScript.clear();
        FakeQueryCalls.clear();
    }
};

} // namespace

TEST_CASE_FIXTURE(TFreshQuery, "next device name") {
    // The length is given because the constructor would otherwise stop at the first NUL. Counted
    // from 1, COM1 starts at 1, COM22 at 6, and the closing NUL is at 12.
    const std::string list("COM1\0COM22\0\0", 12);
    // The position after a name is one past its NUL: COM1 ends at 4, its NUL is at 5, so the next
    // start is 6. A start past the end, or a text with no NUL left, gives an empty name and leaves
    // the position alone.
    const struct {
        const char* name;
        std::string text;
        int start;
        std::string taken;
        int after;
    } rows[] = {
        {"first name", list, 1, std::string("COM1"), 6},
        {"second name", list, 6, std::string("COM22"), 12},
        {"NUL at the position", list, 12, std::string(), 13},
        {"past the end", list, 13, std::string(), 13},
        {"far past the end", list, 1000, std::string(), 1000},
        {"no NUL left", std::string("COM3"), 1, std::string(), 1},
        {"empty text", std::string(), 1, std::string(), 1},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const std::string text = row.text;
            const int start = row.start;
            int32_t pos = start;
            // Starts non-empty, so the rows expecting an empty name prove that the output is
            // really cleared.
            std::string got = "junk";
            NextDeviceName(text, pos, got);
            const std::string name = row.taken;
            const int after = row.after;
            REQUIRE_EQ(got, name);
            REQUIRE_EQ(pos, after);
        }
    }
}

TEST_CASE_FIXTURE(TFreshQuery, "next device name refuses positions below one") {
    // INT32_MIN is the extreme where subtracting one from the position would overflow.
    for (int32_t bad : {0, -1, INT32_MIN}) {
        int32_t pos = bad;
        std::string name;
        try {
            NextDeviceName(List({"COM1"}), pos, name);
            // FAIL leaves through doctest's own exception type, which the ERangeError handler does
            // not catch.
            FAIL("no error raised");
        } catch (const ERangeError& e) {
            REQUIRE_EQ(std::string(e.what()), std::string("aStartPos должен быть больше 0"));
        }
        REQUIRE_EQ(pos, bad);
    }
}

TEST_CASE_FIXTURE(TFreshQuery, "lists matching names in reported order") {
    // The near misses are a lower-case prefix and a name shorter than the prefix. COMX stays, as
    // no digit is required after the prefix.
    const std::string l = List({"COM10", "LPT1", "com7", "COM2", "CO", "COMX", "AUX"});
    FakeQueryScript = {{l, Count(l), ERROR_SUCCESS}};
    Strings s;
    s.items = {"stale"};
    GetDosDeviceList(s, "COM");
    REQUIRE_EQ(s.items, (std::vector<std::string>{"COM10", "COM2", "COMX"}));
    REQUIRE_EQ(s.log, (std::vector<std::string>{"begin", "clear", "end"}));
    REQUIRE_EQ(FakeQueryCalls.size(), size_t(1));
    // A null name asks the system for the names of all devices rather than the target of one.
    REQUIRE(FakeQueryCalls[0].nullName);
    REQUIRE_EQ(FakeQueryCalls[0].size, DWORD(5120));
}

TEST_CASE_FIXTURE(TFreshQuery, "empty device list leaves no entries") {
    // A lone NUL is a list without names. It is still a success, so the stale entry must go.
    const std::string l(1, '\0');
    FakeQueryScript = {{l, 1, ERROR_SUCCESS}};
    Strings s;
    s.items = {"stale"};
    GetDosDeviceList(s, "COM");
    REQUIRE(s.items.empty());
}

// Sizes asked for on each retry: a count reported with "insufficient buffer" becomes
// the new base, never the list; without one the previous size grows.
TEST_CASE_FIXTURE(TFreshQuery, "retry rule") {
    // In counts, -1 marks the answer that succeeds; other numbers are reported together with
    // "insufficient buffer". The steps are 5120 + 1024 = 6144 without a count and 9000 + 1024 =
    // 10024 with one; a following answer without a count grows that to 11048.
    const struct {
        const char* name;
        std::vector<int> counts;
        std::vector<int> sizes;
    } rows[] = {
        {"too small, no count", std::vector<int>{0, 0, -1}, std::vector<int>{5120, 6144, 7168}},
        {"too small with a count", std::vector<int>{9000, -1}, std::vector<int>{5120, 10024}},
        {"count then no count", std::vector<int>{9000, 0, -1},
         std::vector<int>{5120, 10024, 11048}},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const std::vector<int> counts = row.counts;
            const std::string l = List({"COM1", "COM2"});
            // The refusals carry a list the fake is told not to write, so the names can come from
            // the last answer alone.
            for (int c : counts) {
                if (c < 0)
                    FakeQueryScript.push_back({l, Count(l), ERROR_SUCCESS});
                else
                    FakeQueryScript.push_back(
                        {"garbage", DWORD(c), ERROR_INSUFFICIENT_BUFFER, false});
            }
            Strings s;
            GetDosDeviceList(s, "COM");
            const std::vector<int> sizes = row.sizes;
            std::vector<int> asked;
            asked.reserve(FakeQueryCalls.size());
            for (const auto& c : FakeQueryCalls)
                asked.push_back(int(c.size));
            REQUIRE_EQ(asked, sizes);
            REQUIRE_EQ(s.items, (std::vector<std::string>{"COM1", "COM2"}));
        }
    }
}

// A query that never stops answering "too small" is reported, not followed for ever nor
// up to gigabytes; the list is left alone.
TEST_CASE_FIXTURE(TFreshQuery, "query that keeps asking for more is bounded") {
    const std::string tries = "The system's device query still asked for a larger buffer after "
                              "64 tries";
    const std::string size = "The system's device query asked for a buffer of more than "
                             "67108864 characters";
    // The first three rows run into the limit on tries. The last two exceed the size limit of 64 *
    // 1024 * 1024 at once, and adding 1024 to 0xFFFFFFFF in 32 bits would wrap to 1023.
    const struct {
        const char* name;
        unsigned count;
        int calls;
        std::string message;
    } rows[] = {
        {"no count", 0u, 64, tries},
        {"the same count", 9000u, 64, tries},
        {"a count smaller than the buffer", 1u, 64, tries},
        {"count beyond the size limit", 64u * 1024 * 1024 + 1, 1, size},
        {"count that would wrap the size", 0xFFFFFFFFu, 1, size},
    };
    for (const auto& row : rows) {
        SUBCASE(row.name) {
            const unsigned count = row.count;
            // One answer is enough, since the fake repeats its last one when the script runs out.
            FakeQueryScript = {{"", DWORD(count), ERROR_INSUFFICIENT_BUFFER, false}};
            Strings s;
            s.items = {"kept"};
            try {
                GetDosDeviceList(s, "COM");
                FAIL("no error raised");
            } catch (const EOSError& e) {
                const std::string message = row.message;
                REQUIRE_EQ(std::string(e.what()), message);
                REQUIRE_EQ(e.ErrorCode, static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER));
            }
            const int calls = row.calls;
            REQUIRE_EQ(int(FakeQueryCalls.size()), calls);
            // Without a count the last of 64 calls asks for 5120 + 63 * 1024 = 69632. With one,
            // the size is count + 1024 however often it is repeated, even 1025 for a count of 1. A
            // single call never reached a second size, so it is not compared.
            const DWORD growth = count == 0 ? 5120 + 1024 * DWORD(calls - 1) : count + 1024;
            if (calls > 1) REQUIRE_EQ(FakeQueryCalls.back().size, growth);
            REQUIRE_EQ(s.items, (std::vector<std::string>{"kept"}));
            // An empty log shows that not even an update was begun before the error.
            REQUIRE(s.log.empty());
        }
    }
}

TEST_CASE_FIXTURE(TFreshQuery, "long list is read whole") {
    std::string l;
    std::vector<std::string> expected;
    // The names take 6190 characters with their NULs, 6191 with the closing one. That exceeds both
    // 5120 and 6144, so two refusals come before a buffer of 7168 holds the list.
    for (int i = 0; i < 900; ++i) {
        expected.push_back("COM" + std::to_string(i));
        l += expected.back() + '\0';
    }
    l += '\0';
    REQUIRE(l.size() > 5120);
    FakeQueryScript = {{"", 0, ERROR_INSUFFICIENT_BUFFER, false},
                       {"", 0, ERROR_INSUFFICIENT_BUFFER, false},
                       {l, Count(l), ERROR_SUCCESS}};
    Strings s;
    GetDosDeviceList(s, "COM");
    REQUIRE_EQ(s.items, expected);
}

// Real lists are tens of kilobytes; one of 60 KB still comes whole through the growth
// by 1024 characters from a query that reports no count.
TEST_CASE_FIXTURE(TFreshQuery, "large list after many too small answers") {
    std::string l;
    // Using the current length as the number keeps the names distinct and makes the first one
    // COM0.
    while (l.size() < 60 * 1024)
        l += "COM" + std::to_string(l.size()) + '\0';
    l += '\0';
    // Enough refusals for the next buffer to hold the list: the division rounds down and the 1
    // makes up for it. Here that is 56, ending at 5120 + 56 * 1024 = 62464, still within the 64
    // tries.
    FakeQueryScript.assign((l.size() - 5120) / 1024 + 1, {"", 0, ERROR_INSUFFICIENT_BUFFER, false});
    FakeQueryScript.push_back({l, Count(l), ERROR_SUCCESS});
    Strings s;
    GetDosDeviceList(s, "COM");
    REQUIRE_EQ(s.items.front(), std::string("COM0"));
    // One NUL per name plus the closing one, hence the subtraction.
    REQUIRE_EQ(s.items.size(), size_t(std::count(l.begin(), l.end(), '\0') - 1));
}

TEST_CASE_FIXTURE(TFreshQuery, "failing query raises system text and leaves list alone") {
    // ERROR_ACCESS_DENIED is 5, and the fake's message text is built from that number.
    FakeQueryScript = {{"", 0, ERROR_ACCESS_DENIED, false}};
    Strings s;
    s.items = {"kept"};
    try {
        GetDosDeviceList(s, "COM");
        FAIL("no error raised");
    } catch (const EOSError& e) {
        REQUIRE_EQ(std::string(e.what()), std::string("message for 5"));
    }
    REQUIRE_EQ(s.items, (std::vector<std::string>{"kept"}));
    REQUIRE(s.log.empty());
}

// Not expected from a real system; repeating it for ever would hang the window.
TEST_CASE_FIXTURE(TFreshQuery, "zero without code is repeated bounded then raised") {
    // For ERROR_SUCCESS the fake leaves the stored error code as it was, so a code from an earlier
    // case would show here unless it is cleared before the query.
    FakeQueryScript = {{"", 0, ERROR_SUCCESS, false}};
    Strings s;
    s.items = {"kept"};
    CHECK_THROWS_AS(GetDosDeviceList(s, "COM"), EOSError);
    // Three tries at an unchanged size: the buffer grows for a "too small" answer, not for a bare
    // zero.
    REQUIRE_EQ(FakeQueryCalls.size(), size_t(3));
    for (const auto& c : FakeQueryCalls)
        REQUIRE_EQ(c.size, DWORD(5120));
    REQUIRE_EQ(s.items, (std::vector<std::string>{"kept"}));
}

TEST_CASE_FIXTURE(TFreshQuery, "zero without code then answer is taken") {
    const std::string l = List({"COM4"});
    // A single bare zero is not yet an error; the second answer is used as if it had come first.
    FakeQueryScript = {{"", 0, ERROR_SUCCESS, false}, {l, Count(l), ERROR_SUCCESS}};
    Strings s;
    GetDosDeviceList(s, "COM");
    REQUIRE_EQ(s.items, (std::vector<std::string>{"COM4"}));
}

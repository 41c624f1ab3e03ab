// Host and port texts as typed by the user, turned into an address without leaving the machine.
#include "net/resolve.h"
#include "platform/sockets/socket_api.h"

#include <doctest/doctest.h>

using namespace platform;
using namespace zt_net;

namespace {

// Counts lookups instead of asking a name server; answers 127.0.0.2 for any name.
struct TCountingLookup {
    int calls = 0;
    // The returned function holds a pointer to this object and counts into it, so the object has
    // to outlive each use of the function.
    THostLookup Function() {
        return [this](const std::string&, uint32_t& address) {
            ++calls;
            // Addresses travel in network byte order here, which is the order Dotted expects back.
            address = htonl(0x7f000002);
            return true;
        };
    }
};

std::string Dotted(uint32_t networkOrder) {
    uint32_t a = ntohl(networkOrder);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

} // namespace

// The counting lookup succeeds for any name, so a text that wrongly reached it would show up
// twice: as resolved and as one lookup too many. Of the rows here only "device.invalid" may reach
// it.
TEST_CASE("host texts") {
    const struct {
        const char* name;
        // A std::string with an explicit length keeps an embedded nul: 9 characters of address,
        // the nul and the x make 11. A plain C string would end at the nul and look like a good
        // address.
        std::string host;
        bool resolves;
        const char* address;
        int lookups;
    } cases[] = {
        {"empty is any", std::string(""), true, "0.0.0.0", 0},
        {"dotted", std::string("127.0.0.1"), true, "127.0.0.1", 0},
        {"short dotted form", std::string("127.1"), true, "127.0.0.1", 0},
        {"octet out of range", std::string("300.1.1.1"), false, "", 0},
        {"name starting with a digit", std::string("1foo.invalid"), false, "", 0},
        {"digit then garbage", std::string("9x"), false, "", 0},
        {"name is looked up", std::string("device.invalid"), true, "127.0.0.2", 1},
        {"embedded nul", std::string("127.0.0.1\0x", 11), false, "", 0},
        // inet_aton stops at a blank and takes what came before it.
        {"address, blank, markup", std::string("127.0.0.1 <script>"), false, "", 0},
        {"address and a trailing tab", std::string("127.0.0.1\t"), false, "", 0},
        {"a leading blank", std::string(" 127.0.0.1"), false, "", 0},
        {"a name with a blank is not looked up", std::string("device one.invalid"), false, "", 0},
        {"a name with ESC is not looked up", std::string("device\x1b[2J"), false, "", 0},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        // Made anew for each row, so the count starts at 0 and the expected number is for this row
        // alone.
        TCountingLookup lookup;
        // A start value that no row expects. Beginning at 0 would let the "empty is any" row pass
        // even if ResolveHost never wrote the address.
        uint32_t got = 0xdeadbeef;
        int error = 0;
        CHECK_EQ(ResolveHost(c.host, got, error, lookup.Function()), c.resolves);
        CHECK_EQ(lookup.calls, c.lookups);
        // The address is compared only on success and the error code only on refusal; what the
        // other one holds is not tested.
        if (c.resolves)
            CHECK_EQ(Dotted(got), c.address);
        else
            CHECK_EQ(error, kErrAddrNotAvail);
    }
}

// Positions count characters from 1, not bytes: four two-byte Cyrillic letters and then U+3000
// give "character 5 of 5", although the text is 11 bytes long. Some literals are split after a hex
// escape because a following a or b would be read as another hex digit of it.
TEST_CASE("what no host text holds is named, with where it stands") {
    const struct {
        std::string host;
        const char* fault; // empty: none
    } cases[] = {
        {"127.0.0.1", ""},
        {"", ""},
        {"[::1]", ""},
        {"device-1.example_lab", ""},
        {"пример.рф", ""}, // not ours to judge: the lookup says whether it is a name
        {"127.0.0.1 <script>", "a blank (character 10 of 18)"},
        {"127.0.0.1 ", "a blank (character 10 of 10)"},
        {"a\tb", "a tab \\t (character 2 of 3)"},
        {"a\nb", "a line break \\n (character 2 of 3)"},
        {"a\rb", "a line break \\r (character 2 of 3)"},
        {"ab\x1b[2J", "a control character \\x1b (character 3 of 6)"},
        {"a\x7f", "a control character \\x7f (character 2 of 2)"},
        {"a\xC2\x9B", "a control character \\u009b (character 2 of 2)"},
        {"127.0.0.1\xC2\xA0", "a no-break space \\u00a0 (character 10 of 10)"},
        {"хост\xE3\x80\x80", "a space \\u3000 (character 5 of 5)"},
        {"a\xE2\x80\xA8", "a line break \\u2028 (character 2 of 2)"},
        {"a\xE2\x80\x8B"
         "b",
         "an invisible character \\u200b (character 2 of 3)"},
        {"\xEF\xBB\xBF"
         "a",
         "an invisible character \\ufeff (character 1 of 2)"},
        // The first fault is named.
        {"a\x1b b", "a control character \\x1b (character 2 of 4)"},
    };
    for (const auto& c : cases) {
        // The rows have no name, so a failure is identified by the host text itself.
        CAPTURE(c.host);
        CHECK(HostTextFault(c.host) == c.fault);
    }
}

TEST_CASE("localhost is looked up") {
    uint32_t got = 0;
    int error = 0;
    // No lookup function is passed, so this goes through the default one and depends on the
    // machine mapping localhost to 127.0.0.1.
    REQUIRE(ResolveHost("localhost", got, error));
    CHECK_EQ(Dotted(got), "127.0.0.1");
}

TEST_CASE("the runner's endpoints: both families, and no look-up for what is no name") {
    const struct {
        const char* name;
        std::string host;
        int family; // 0: refused
        // Searched for as a part of the message, so a row may give the whole sentence or only the
        // piece that matters to it.
        const char* why;
    } cases[] = {
        {"dotted", "127.0.0.1", AF_INET, ""},
        {"IPv6 in brackets", "[::1]", AF_INET6, ""},
        {"IPv6 without brackets", "::1", AF_INET6, ""},
        {"a blank is in no host name", "bad host", 0,
         "the host 'bad host' could not be resolved: it holds a blank (character 4 of 8), which "
         "no host name or address has"},
        {"nor after an address", "127.0.0.1 x", 0, "holds a blank (character 10 of 11)"},
        {"an octet out of range is no address", "999.1.1.1", 0,
         "the address '999.1.1.1' could not be resolved: it is not an IP address"},
        {"a name starting with a digit is taken as an address", "1foo.invalid", 0,
         "it is not an IP address"},
        {"empty brackets", "[]", 0, "it is not a host name"},
        {"embedded nul", std::string("127.0.0.1\0x", 11), 0,
         "holds a control character \\x00 (character 10 of 11)"},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        std::vector<TSocketAddress> addresses;
        std::string why;
        const bool resolved = ResolveEndpoint(c.host, 4001, addresses, why);
        CHECK_EQ(resolved, c.family != 0);
        if (!resolved) {
            // A refusal must leave no address behind, and its message must hold the row's reason.
            CHECK(addresses.empty());
            CHECK(why.find(c.why) != std::string::npos);
            // The checks below index the first address, which a refused host does not have.
            continue;
        }
        // Stops the test before the index below if the list is empty, and holds an address typed
        // as a number to exactly one result.
        REQUIRE_EQ(addresses.size(), 1u);
        CHECK_EQ(addresses[0].storage.ss_family, c.family);
    }
    // One bridge under two names is one address.
    std::vector<TSocketAddress> byName, byNumber;
    std::string why;
    REQUIRE(ResolveEndpoint("localhost", 4001, byName, why));
    REQUIRE(ResolveEndpoint("127.0.0.1", 4001, byNumber, why));
    // localhost may resolve to several addresses, for example one of each family, so it is enough
    // that one of them equals the numeric one.
    bool shared = false;
    for (const TSocketAddress& a : byName)
        shared = shared || SameSocketAddress(a, byNumber[0]);
    CHECK(shared);
    // The port is part of the comparison: the same host at 4002 is a different endpoint from 4001.
    std::vector<TSocketAddress> otherPort;
    REQUIRE(ResolveEndpoint("127.0.0.1", 4002, otherPort, why));
    CHECK_FALSE(SameSocketAddress(otherPort[0], byNumber[0]));
}

// The wrapping rows are chosen so that cutting the value to 16 bits would give a plausible port:
// 65616 - 65536 = 80, and -65456 + 65536 = 80.
TEST_CASE("port numbers") {
    const struct {
        const char* name;
        const char* text;
        bool valid;
        int port;
    } cases[] = {
        {"usual", "12345", true, 12345},
        {"zero", "0", true, 0},
        {"highest", "65535", true, 65535},
        {"leading zeros", "00080", true, 80},
        {"one too many", "65536", false, 0},
        {"would wrap to 80", "65616", false, 0},
        {"huge", "99999999999999999999", false, 0},
        {"empty", "", false, 0},
        {"letter inside", "12x45", false, 0},
        // Leading blanks and a sign belong to a decimal integer.
        {"plus", "+80", true, 80},
        {"blank", " 80", true, 80},
        {"two blanks", "  80", true, 80},
        {"tab", "\t80", true, 80},
        {"blanks and plus", "  +80", true, 80},
        {"minus zero", "-0", true, 0},
        {"minus zeros", "-000", true, 0},
        {"plus highest", "+65535", true, 65535},
        // A value outside 0 to 65535 would connect to another port than the one typed.
        {"minus one", "-1", false, 0},
        {"minus 80", "-80", false, 0},
        {"minus 65456 would wrap to 80", "-65456", false, 0},
        {"plus one too many", "+65536", false, 0},
        {"blank then too many", " 65536", false, 0},
        {"sign alone", "+", false, 0},
        {"blanks alone", "  ", false, 0},
        {"two signs", "+-80", false, 0},
        {"blank after the sign", "+ 80", false, 0},
        {"trailing blank", "80 ", false, 0},
        {"hex", "0x50", false, 0},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        // No row expects 4321, so finding it afterwards proves that a refused text left the output
        // untouched.
        uint16_t got = 4321;
        CHECK_EQ(ParsePortNumber(c.text, got), c.valid);
        CHECK_EQ(int(got), c.valid ? c.port : 4321);
    }
}

// Unlike ParsePortNumber, which refuses an empty text, ResolvePort takes it as port 0. Blanks and
// a sign are accepted by both.
TEST_CASE("port texts") {
    const struct {
        const char* name;
        // The length of 3 keeps the nul after "80" in the text, so the row tests that the port is
        // not read as 80 by stopping there.
        std::string text;
        bool valid;
        int port;
    } cases[] = {
        {"empty is 0", std::string(""), true, 0},
        {"number", std::string("12345"), true, 12345},
        {"blanks and sign", std::string("  +12345"), true, 12345},
        {"minus zero", std::string("-0"), true, 0},
        {"negative", std::string("-12345"), false, 0},
        {"neither service nor number", std::string("12x45"), false, 0},
        {"unknown service", std::string("no-such-service-zt"), false, 0},
        {"out of range", std::string("70000"), false, 0},
        {"embedded nul", std::string("80\0", 3), false, 0},
    };
    for (const auto& c : cases) {
        INFO(c.name);
        uint16_t got = 0;
        int error = 0;
        CHECK_EQ(ResolvePort(c.text, got, error), c.valid);
        if (c.valid)
            CHECK_EQ(int(got), c.port);
        else
            CHECK_EQ(error, kErrInvalid);
    }
}

TEST_CASE("a service name gives its port") {
    // A null protocol matches an entry of any protocol.
    const servent* http = getservbyname("http", nullptr);
    // The test command installs netbase, whose /etc/services knows http.
    REQUIRE_MESSAGE(http, "the service database does not know http: is netbase installed?");
    uint16_t got = 0;
    int error = 0;
    REQUIRE(ResolvePort("http", got, error));
    // s_port is an int holding a 16-bit value in network byte order, hence the cast before ntohs.
    // Left unswapped on a little-endian machine, 80 (0x0050) would read as 20480 (0x5000).
    CHECK_EQ(int(got), int(ntohs(static_cast<uint16_t>(http->s_port))));
    CHECK_EQ(int(got), 80);
}

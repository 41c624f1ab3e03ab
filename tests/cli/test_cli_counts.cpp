// The runner's counts add up whatever a device does to the stream. Each case is a loopback plug
// on 127.0.0.1 that echoes the runner's stream spoilt in one known way, or answers with bytes
// of its own; the runner runs as a process and its JSON report is read back. Whatever the
// case, every byte received is counted once (in order, repeated, corrupted, outside the
// pattern, or never sent), every byte sent is in order, lost, missing, in flight or arrived
// spoilt (no more of those than junk came), and no false pass.
#include "cli_process.h"
#include "support/scripted_plug.h"

#include <doctest/doctest.h>

using namespace zt::test;

namespace {

// The last words of the plain pattern before it wraps to 0, as little-endian bytes.
std::vector<uint8_t> WordsUpToWrap(uint32_t words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w = 0u - words; w != 0; ++w)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
    return bytes;
}

} // namespace

TEST_CASE("every report's counts add up over the faults a device can make") {
    REQUIRE_MESSAGE(std::string(ZT_CLI_PYTHON) != "",
                    "python3 with jsonschema is needed: bash scripts/deps.sh --tests");
    const uint64_t all = UINT64_MAX / 2;
    struct Case {
        const char* name;
        PlugFaults faults;
        const char* maxFaults;
        int status;
        const char* verdict;
        // A window of its own instead of the one found during the run.
        const char* window = nullptr;
    };
    const Case cases[] = {
        {"clean", {}, "0", 0, "ok"},
        {"a run of bytes dropped", {.dropAt = 100000, .dropBytes = 100}, "0", 1, "bad"},
        {"a byte inverted", {.flipAt = 300000}, "0", 1, "bad"},
        {"every byte garbled", {.garbleAll = true}, "0", 1, "no pattern"},
        {"everything swallowed", {.swallowAll = true}, "0", 1, "nothing arrives"},
        {"each 0xFF dropped with the byte after it", {.dropFfAndNext = true}, "0", 1, "bad"},
        {"a run of bytes repeated", {.repeatAt = 200000, .repeatBytes = 5000}, "0", 1, "bad"},
        {"an earlier run replayed first", {.replayBytes = 100000}, "0", 1, "bad"},
        // Under the runner's secret key a counting stream nobody sent is no pattern at all.
        {"a counting stream of its own", {.ownStreamRate = 2000000}, "0", 1, "no pattern"},
        // One that waits for the first byte and then keeps a little behind the tester, in
        // whole pieces, so that nothing sent is ever overdue.
        {"its own stream in blocks, a little slower",
         {.ownStreamRate = 600000, .ownStreamWaits = true, .ownStreamPiece = 8192},
         "0",
         1,
         "no pattern"},
        {"its own stream in half blocks, slower still",
         {.ownStreamRate = 90000, .ownStreamWaits = true, .ownStreamPiece = 4096},
         "0",
         1,
         "no pattern"},
        // A UART's glitch at power-up, and the pattern's last bytes, ahead of the stream.
        {"a stray 0xFF ahead", {.prefix = {0xFF}}, "0", 1, "bad"},
        {"FF FF FF FF ahead", {.prefix = {0xFF, 0xFF, 0xFF, 0xFF}}, "0", 1, "bad"},
        {"the words FFFFFF00 to FFFFFFFF ahead", {.prefix = WordsUpToWrap(256)}, "0", 1, "bad"},
        {"every piece echoed twice", {.echoTwice = true}, "0", 1, "bad"},
        // 100 kB echoed, then nothing while the line stays open: a few faults allowed must
        // not let most of the stream go missing. A window found during the run stops the
        // sender a few pieces past the stop; a second of the line in flight is most of it.
        {"the echo stops, with faults allowed",
         {.dropAt = 100000, .dropBytes = all},
         "5",
         1,
         "bad",
         "100000"},
        // With the window found during the run only a few pieces go missing, fewer faults
        // than allowed: the time the stream stood still while it was sent fails it.
        {"the echo stops, with faults allowed, the window found during the run",
         {.dropAt = 100000, .dropBytes = all},
         "5",
         1,
         "bad"},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        ScriptedPlug plug(c.faults);
        REQUIRE(plug.ok());
        // The plug's faults count from the first byte of the connection: no probe before it.
        std::vector<std::string> args = {"--loopback", "tcp",       Endpoint(plug.port()),
                                         "--seconds",  "2",         "--max-faults",
                                         c.maxFaults,  "--no-probe"};
        if (c.window) args = With(args, {"--window", c.window});
        CliProcess cli(With(args, kReports));
        REQUIRE(cli.wait());
        INFO(cli.out(), cli.err());
        CHECK(cli.exitStatus() == c.status);
        const ReaderResult r = ReadJsonReport(cli.file("report.json"));
        INFO(r.errors);
        REQUIRE(r.status == 0);
        const std::string s = "pairs.0.by.tcp-round-trip.summary.";
        const auto n = [&](const char* key) { return Number(r.fields, s + key); };
        CHECK(Field(r.fields, s + "verdict") == c.verdict);

        const uint64_t sent = n("bytes_sent"), received = n("bytes_received");
        const uint64_t inOrder = n("bytes_in_order"), lost = n("bytes_lost");
        const uint64_t missing = n("bytes_missing_at_end"), inFlight = n("bytes_in_flight");
        const uint64_t junk = n("bytes_corrupted") + n("bytes_outside_pattern") +
                              n("bytes_repeated") + n("bytes_foreign");
        CHECK(sent > 0);
        CHECK(received == inOrder + junk);
        REQUIRE(inOrder + lost + missing + inFlight <= sent);
        const uint64_t spoilt = sent - (inOrder + lost + missing + inFlight);
        CHECK(spoilt <= junk);
        CHECK(n("bytes_faulty") == lost + missing + junk);
        if (c.status != 0) CHECK(n("faults") > 0);
        // Read back as a consumer sums the intervals: they make the summary's faults.
        uint64_t faults = 0;
        const uint64_t intervals = Number(r.fields, "pairs.0.by.tcp-round-trip.intervals.count");
        for (uint64_t i = 0; i < intervals; ++i)
            faults += Number(r.fields, "pairs.0.by.tcp-round-trip.intervals." + std::to_string(i) +
                                           ".faults");
        CHECK(faults == n("faults"));
    }
}

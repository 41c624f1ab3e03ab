// The HTML page from report models: the latency distribution it draws, and the page read back
// by an HTML parser (python3's html.parser through read_html.py) against the JSON report of
// the same model, with names and device texts that would break markup, bytes that are not
// UTF-8, a fault, and a sweep with refused, failed and unfinished steps.
#include "report/report_html.h"
#include "report/report_json.h"
#include "traffic/latency_stats.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TChecked {
    int status = -1;
    std::string out;
};

// read_html.py check PAGE JSON over the two reports of one model.
TChecked CheckPage(const std::string& page, const std::string& json) {
    char dir[] = "/tmp/zt-html-XXXXXX";
    REQUIRE(::mkdtemp(dir));
    const std::string pagePath = std::string(dir) + "/report.html";
    const std::string jsonPath = std::string(dir) + "/report.json";
    std::ofstream(pagePath, std::ios::binary) << page;
    std::ofstream(jsonPath, std::ios::binary) << json;
    const std::string command = std::string(ZT_PYTHON3) + " " + ZT_HTML_READER + " check " +
                                pagePath + " " + jsonPath + " 2>&1";
    TChecked c;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            c.out.append(buf, n);
        const int raw = ::pclose(p);
        c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::remove(pagePath.c_str());
    std::remove(jsonPath.c_str());
    ::rmdir(dir);
    return c;
}

TLatencyStats Samples(std::initializer_list<int64_t> nanos, int times = 1) {
    TLatencyStats s;
    for (int i = 0; i < times; ++i)
        for (int64_t n : nanos)
            s.Add(n);
    return s;
}

TDirectionReport Direction(TRunDirection dir, bool faulty) {
    TDirectionReport d;
    d.direction = dir;
    d.sent = 2457600;
    d.received = faulty ? 2457500 : 2457600;
    d.meanRate = 81920;
    d.peakRate = 90112;
    d.lineCeiling = 100000;
    d.paceCeiling = 81920;
    d.verdict = faulty ? TVerdictKind::Bad : TVerdictKind::Ok;
    d.inOrder = faulty ? 2457497 : 2457600;
    if (faulty) {
        d.lost = 100;
        d.corrupted = 3;
        d.faultyBytes = 103;
        d.faults = 2;
        d.firstFault = TDirectionReport::TFirstFault{123456, 100, TStreamFault::Lost};
    }
    const TLatencyStats l = Samples({120000, 4800000, 5000000, 10100000, 61000000}, 40);
    d.latency = TLatencySummary{l.Count(), 0.12, 5.0, 61.0, 61.0};
    d.latencyHistogram = l.Histogram();
    for (int i = 0; i < 3; ++i) {
        TIntervalReport iv;
        iv.startS = i;
        iv.endS = i + 1;
        iv.rate = 81920 + 1000 * i;
        iv.bytes = uint64_t(iv.rate);
        iv.observed = i != 1; // the runner was stopped over the second
        if (i != 2) iv.latency = TLatencySummary{10, 0.1, 4.5 + i, 9, 12.25 + i};
        d.intervals.push_back(iv);
    }
    return d;
}

} // namespace

TEST_CASE("the latency distribution: contiguous spans from the first sample to the last") {
    struct Case {
        const char* name;
        TLatencyStats stats;
        size_t spans;
    };
    const Case cases[] = {
        {"none", TLatencyStats(), 0},
        {"under a microsecond", Samples({0, 400, 999}), 1},
        {"one value", Samples({4800000}, 7), 1},
        // 0.1 ms to 100 ms: ten doublings at four spans each, and the exact ones below.
        {"three decades", Samples({100000, 1000000, 10000000, 100000000}), 41},
        {"exact and coarse", Samples({5000, 63000, 64000, 65000}), 5},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const std::vector<TLatencyBucket> spans = c.stats.Histogram();
        CHECK(spans.size() == c.spans);
        uint64_t total = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            CHECK(spans[i].lowUs < spans[i].highUs);
            if (i) CHECK(spans[i].lowUs == spans[i - 1].highUs);
            total += spans[i].count;
        }
        CHECK(total == c.stats.Count());
        if (!spans.empty()) {
            CHECK(spans.front().count > 0);
            CHECK(spans.back().count > 0);
            CHECK(spans.front().lowUs <= uint64_t(c.stats.Min() / 1000));
            CHECK(spans.back().highUs > uint64_t(c.stats.Max() / 1000));
        }
    }
}

TEST_CASE("the page is whole and says what the JSON says, whatever the names hold") {
    TRunReport r;
    // A port name with bytes that are not UTF-8, a host that would be markup, and a bridge
    // whose own words (as a device might send them) end the run.
    const std::string port = "/dev/tty\xff\xfe<b>";
    const std::string host = "x\"><script>alert(1)</script>";
    r.options.pairs.push_back({port, host, 4001});
    r.startedUtc = "2026-12-17T09:00:00Z";
    r.durationS = 3.25;
    TPairReport pair{port, host, 4001, "the bridge said: </p><img src=x onerror=alert(1)>\x01", {}};
    pair.directions.push_back(Direction(TRunDirection::TcpToSerial, true));
    pair.directions.push_back(Direction(TRunDirection::SerialToTcp, false));
    r.pairs.push_back(pair);
    r.options.minRate = 90000;
    ApplyCriteria(r);
    REQUIRE(r.exitStatus == 1);

    const std::string page = ReportHtml(r);
    CHECK(page.find("<script") == std::string::npos);
    CHECK(page.find("<img") == std::string::npos);
    CHECK(page.find("/dev/tty\xEF\xBF\xBD\xEF\xBF\xBD&lt;b&gt;") != std::string::npos);
    CHECK(page.find("FAIL") != std::string::npos);
    const TChecked c = CheckPage(page, ReportJson(r));
    INFO(c.out);
    CHECK(c.status == 0);
    // Six plots: rate, latency and distribution for each direction.
    CHECK(c.out.rfind("plots\t6\n", 0) == 0);
}

TEST_CASE("a sweep's page draws each frame and direction and marks refused and failed steps") {
    TRunReport r;
    r.options.pairs.push_back({"ttyV0", "127.0.0.1", 4001});
    r.options.rfc2217 = true;
    TRunSweep sweep;
    sweep.rates = {9600, 115200, 1000000};
    TRunFrame n1, e1;
    e1.parity = 'E';
    sweep.frames = {n1, e1};
    r.options.sweep = sweep;
    r.startedUtc = "2026-12-17T09:00:00Z";
    using enum TResult;
    const TResult results[] = {Pass, Refused, Fail, Refused, Pass, Error};
    size_t i = 0;
    for (uint32_t baud : sweep.rates)
        for (const TRunFrame& frame : sweep.frames) {
            TStepReport step;
            step.baud = baud;
            step.frame = frame;
            step.result = results[i++];
            if (step.result == Refused || step.result == Error) {
                step.reason = "serial port ttyV0 refused " + std::to_string(baud) + " baud 8E1";
                step.pairs.push_back({"ttyV0", "127.0.0.1", 4001, step.reason, {}});
            } else {
                TPairReport pair{"ttyV0", "127.0.0.1", 4001, {}, {}};
                pair.directions.push_back(
                    Direction(TRunDirection::TcpToSerial, step.result == Fail));
                pair.directions.push_back(Direction(TRunDirection::SerialToTcp, false));
                for (TDirectionReport& d : pair.directions)
                    d.lineCeiling = baud / 10.0;
                if (step.result == Fail) pair.directions[0].failures.push_back("2 faults");
                // Directions measured too briefly for a rate: the JSON has null, and the page
                // must neither show nor plot a 0 for them (a failed one is marked on the axis).
                if (step.result == Fail) pair.directions[0].rateMeasured = false;
                if (baud == 1000000) pair.directions[1].rateMeasured = false;
                step.pairs.push_back(pair);
            }
            step.durationS = 1;
            r.steps.push_back(step);
        }
    ApplySweepCriteria(r);
    const std::string page = ReportHtml(r);
    const TChecked c = CheckPage(page, ReportJson(r));
    INFO(c.out);
    CHECK(c.status == 0);
    // The two sweep plots, and three for each direction of the three steps that ran.
    CHECK(c.out.rfind("plots\t20\n", 0) == 0);
}

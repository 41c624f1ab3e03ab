#include "cli/pair_probe.h"

#include "cli/pair_setup.h"
#include "traffic/tick_observer.h"
#include "traffic/units.h"

#include <algorithm>
#include <cstddef>

namespace {

// The longest one read waits for a first byte before the probe looks at its bound and the
// stop again; a read returns as soon as a byte is there, so this is no part of a delay.
constexpr DWORD kProbeWaitMs = 10;
// A read takes this much at most: a message and what a faulty bridge adds to it.
constexpr size_t kProbeReadBytes = kProbeMostBytes * 2;

std::string MessageName(uint32_t size, int index) {
    return "the " + std::to_string(size) + "-byte message " + std::to_string(index + 1);
}

// One end of the probe's path: the serial port or the TCP connection.
class TProbeSide {
public:
    TProbeSide(const TProbeEnds& ends, bool tcp) : ends_(ends), tcp_(tcp) {}

    // Writes the whole message; empty, or why not.
    std::string Write(const std::vector<uint8_t>& m) {
        if (!tcp_) {
            DWORD written = 0;
            if (!ends_.port->Write(m.data(), DWORD(m.size()), written) || written != m.size())
                return "serial port " + ends_.device +
                       " did not take the message: " + SysErrorMessage(GetLastError());
            return {};
        }
        if (ends_.rfc) {
            if (ends_.rfc->Send(m.data(), int(m.size())) < 0 ||
                !ends_.rfc->Flush(int(kProbeGraceNanos / 1'000'000)))
                return "the connection did not take the message";
            return {};
        }
        size_t sent = 0;
        const int64_t until = MonoNanos() + kProbeGraceNanos;
        while (sent < m.size()) {
            const int n =
                ends_.client->SendBuf(const_cast<uint8_t*>(m.data() + sent), int(m.size() - sent));
            if (n < 0 || MonoNanos() > until) return "the connection did not take the message";
            sent += size_t(n);
        }
        return {};
    }

    // What has come, waiting at most waitMs for its first byte; -1 with why on failure.
    int Read(uint8_t* into, size_t size, DWORD waitMs, std::string& why) {
        if (!tcp_) {
            // The port's timeouts say "what is there at once, else the first byte up to
            // ReadTotalTimeoutConstant"; the probe asks for its own wait.
            if (waitMs != wait_) {
                if (!ends_.port->SetTimeouts({MAXDWORD, waitMs ? MAXDWORD : 0, waitMs, 0, 0})) {
                    why = "serial port " + ends_.device +
                          " refused its timeouts: " + SysErrorMessage(GetLastError());
                    return -1;
                }
                wait_ = waitMs;
            }
            DWORD got = 0;
            if (!ends_.port->Read(into, DWORD(size), got, waitMs + kReaderWaitMs)) {
                why = "serial port " + ends_.device + " failed: " + SysErrorMessage(GetLastError());
                return -1;
            }
            return int(got);
        }
        bool readable = false;
        if (!ends_.client->Poll(&readable, nullptr, nullptr, int(waitMs)) || !readable) return 0;
        const int n = ends_.rfc ? ends_.rfc->Receive(into, int(size))
                                : ends_.client->RecvBuf(into, int(size), 0);
        const bool closed = ends_.rfc ? n == 0 && ends_.rfc->Closed() : n == 0;
        if (closed || n < 0) {
            why = closed ? "the bridge closed the connection" : "the connection failed";
            return -1;
        }
        return n;
    }

    // The port back to the reader's timeouts, as the streaming reads want them.
    void Restore() {
        if (!tcp_ && wait_ != kReaderWaitMs)
            ends_.port->SetTimeouts({MAXDWORD, MAXDWORD, kReaderWaitMs, 0, 0});
    }

private:
    const TProbeEnds& ends_;
    bool tcp_;
    DWORD wait_ = kReaderWaitMs;
};

} // namespace

TProbePlan ProbePlanOf(const TRunOptions& o, double ceiling, int directions) {
    TProbePlan plan;
    plan.sizes = o.probeSizes.empty() ? kProbeSizes : o.probeSizes;
    plan.ceiling = ceiling;
    // A run by bytes lasts about what they take at the line's ceiling; the probe alone may
    // have all of --seconds.
    const double run = o.bytes > 0 && ceiling > 0 ? double(o.bytes) / ceiling : o.seconds;
    const double budget = o.probeOnly ? o.seconds : kProbeShare * run;
    plan.count =
        o.probeCount > 0 ? o.probeCount : ProbeCount(plan.sizes, directions, ceiling, budget);
    return plan;
}

TProbeResult ProbeDirection(const TProbeEnds& ends, TRunDirection d, const TProbePlan& plan,
                            const std::atomic<int>& stop) {
    TProbeSide from(ends, LeavesFromTcp(d));
    TProbeSide to(ends, ArrivesOnTcp(d));
    TProbeRecord record(plan.ceiling, ArrivesOnTcp(d));
    std::vector<uint8_t> buffer(kProbeReadBytes);
    uint32_t sequence = 0;
    std::string why;
    for (uint32_t size : plan.sizes) {
        for (int i = 0; i < plan.count && !record.Failed() && !stop; ++i) {
            const std::string name = MessageName(size, i);
            // Whatever is there now came unasked: the last message's tail or a bridge's own.
            const int early = to.Read(buffer.data(), buffer.size(), 0, why);
            if (early != 0) {
                record.Fail(early < 0 ? why
                                      : std::to_string(early) +
                                            " B arrived between messages, before " + name);
                break;
            }
            const std::vector<uint8_t> m = ProbeMessage(size, sequence++);
            TProbeArrival arrival;
            arrival.sentNanos = MonoNanos();
            if (std::string failed = from.Write(m); !failed.empty()) {
                record.Fail(name + ": " + failed);
                break;
            }
            const int64_t deadline = arrival.sentNanos + ProbeBoundNanos(size, plan.ceiling);
            size_t got = 0;
            while (got < size && !record.Failed() && !stop) {
                const int64_t now = MonoNanos();
                if (now >= deadline) {
                    record.Fail(name + " did not arrive whole within " +
                                LatencyText(double(deadline - arrival.sentNanos) / 1e6) + ": " +
                                std::to_string(got) + " of " + std::to_string(size) + " B came");
                    break;
                }
                const DWORD wait =
                    DWORD(std::min<int64_t>(kProbeWaitMs, (deadline - now) / 1'000'000 + 1));
                const int n = to.Read(buffer.data(), buffer.size(), wait, why);
                const int64_t at = MonoNanos();
                if (n < 0) {
                    record.Fail(name + ": " + why);
                    break;
                }
                if (n == 0) continue;
                if (got + size_t(n) > size) {
                    record.Fail(name + " came with " + std::to_string(got + size_t(n) - size) +
                                " B more than was sent");
                    break;
                }
                const auto first = std::mismatch(buffer.begin(), buffer.begin() + n,
                                                 m.begin() + static_cast<std::ptrdiff_t>(got));
                if (first.first != buffer.begin() + n) {
                    record.Fail(name + " arrived spoilt at its byte " +
                                std::to_string(got + size_t(first.first - buffer.begin()) + 1));
                    break;
                }
                arrival.readNanos.push_back(at);
                got += size_t(n);
            }
            if (got == size) record.Add(size, arrival);
        }
        if (record.Failed() || stop) break;
    }
    from.Restore();
    to.Restore();
    return record.Result();
}

/*
 * Turns a snapshot of the window's run into the runner's report model and into the heading texts
 * for its page. WindowRunReport takes the line settings from the DCB and the length from the
 * history, then builds one direction per receiving side, with the history's points as its
 * intervals, and judges the whole at the end. WindowReportOrigin words the same DCB through the
 * same two helpers, so the heading and the run's options agree. The measures and the history are
 * read through pointers that may be null.
 */
#include "app/window_report.h"

#include "report/direction_report.h"
#include "report/report_text.h"
#include "traffic/line_ceiling.h"
#include "traffic/startup_settings.h"
#include "traffic/test_block.h"

#include <cmath>

namespace {

TRunFrame FrameOf(const DCB& dcb) {
    TRunFrame f;
    f.dataBits = dcb.ByteSize;
    f.parity = ParityLetter(dcb.Parity);
    f.stopHalves = StopHalves(dcb.StopBits);
    return f;
}

// CTS output flow wins when both kinds are set, and XON/XOFF in either direction is enough to
// count.
TRunFlow FlowOf(const DCB& dcb) {
    if (dcb.fOutxCtsFlow) return TRunFlow::RtsCts;
    if (dcb.fOutX || dcb.fInX) return TRunFlow::XonXoff;
    return TRunFlow::None;
}

} // namespace

TRunReport WindowRunReport(const TWindowRun& w) {
    TRunReport r;
    TRunOptions& o = r.options;
    o.baud = w.dcb.BaudRate;
    o.frame = FrameOf(w.dcb);
    o.flow = FlowOf(w.dcb);
    o.pace = TRunPace::Window;
    o.pairs.push_back({w.comName, w.host, w.port, TRunMode::Bridge});
    const size_t points = w.history ? w.history->Size() : 0;
    // The newest point's time serves as the run's length: at 90 s the start falls 90 s before
    // nowUtc, and with no points it is nowUtc itself.
    const double span = points ? w.history->At(points - 1).seconds : 0;
    r.durationS = span;
    r.startedUtc =
        FormatUtc(w.nowUtc - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(span)));
    TPairReport pair{w.comName, w.host, w.port, {}, {}};
    const double line = LineCeiling(w.dcb);
    // The row numbers are literals, so a new order in TRatePoint's arrays has to be followed here.
    struct TWay {
        TRunDirection direction;
        const TSideMeasure* receiver;
        bool open;
        int rateRow;    // the receiving counter in the history's points
        int latencyRow; // the direction in the history's points
        double pace;
    };
    // The history's rows: TCP tx, COM rx, COM tx, TCP rx; latency TCP→COM, COM→TCP.
    for (const TWay& way :
         {TWay{TRunDirection::TcpToSerial, w.com, w.comOpen, 1, 0, TcpPaceCeiling},
          TWay{TRunDirection::SerialToTcp, w.tcp, w.tcpOpen, 3, 1, SerialPaceCeiling}}) {
        if (!way.receiver) continue;
        // Totals are taken at the snapshot's nowNanos, so both directions are measured at one
        // moment.
        const TDirectionTotals t = way.receiver->Incoming().Totals(w.nowNanos);
        // A direction the window has not seen at all has nothing to report.
        if (!way.open && t.sent == 0 && t.received == 0) continue;
        TDirectionReport d =
            DirectionReportOf(way.direction, t, TJudgeMoment::Live, line, way.pace);
        for (size_t i = 0; i < points; ++i) {
            const TRatePoint& p = w.history->At(i);
            TIntervalReport iv;
            // The first point has no predecessor and is given a length of one second.
            iv.startS = i ? w.history->At(i - 1).seconds : p.seconds - 1;
            iv.endS = p.seconds;
            iv.rate = p.rates[way.rateRow];
            // Bytes are worked back from the rate: 1000 B/s between 10.0 s and 11.5 s gives 1500.
            iv.bytes = static_cast<uint64_t>(std::llround(iv.rate * (iv.endS - iv.startS)));
            const TLatencyPoint& l = p.latency[way.latencyRow];
            // A NaN median marks a second without latency; its interval gets no summary, not a
            // zero one.
            if (!std::isnan(l.medianMs)) {
                TLatencySummary s;
                s.medianMs = l.medianMs;
                s.maxMs = l.maxMs;
                iv.latency = s;
            }
            d.intervals.push_back(iv);
        }
        pair.directions.push_back(std::move(d));
    }
    r.pairs.push_back(std::move(pair));
    // Has to follow the push above, since it sees only the directions already in the report.
    ApplyCriteria(r);
    return r;
}

THtmlOrigin WindowReportOrigin(const TWindowRun& w) {
    THtmlOrigin origin;
    origin.program = "Zembrak Tester";
    const TRunFrame frame = FrameOf(w.dcb);
    origin.settings = {
        {"Serial port", w.comName.empty() ? "none chosen" : w.comName},
        {"Line", std::to_string(w.dcb.BaudRate) + " baud " + FrameText(frame) + ", flow control " +
                     FlowName(FlowOf(w.dcb))},
        {"Bridge", w.host + ":" + std::to_string(w.port)},
        {"Pacing", "the window's: a block of " + std::to_string(TestBlockBytes) + " bytes every " +
                       std::to_string(TcpTickMs) + " ms into the connection, every " +
                       std::to_string(SerialTickMs) + " ms into the port"},
        {"Plotted", "the last " + std::to_string(w.history ? w.history->Size() : 0) +
                        " seconds, one point a second"},
    };
    return origin;
}

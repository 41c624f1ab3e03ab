// The measuring additions of the window: the summary panel, the first fault of each receive
// side told once, the rate history and the Throughput window.
#include "app/main_window.h"

#include "app/qt_text.h"
#include "app/throughput_window.h"
#include "serial/ComPort.h"
#include "traffic/measure_text.h"

#include <QGroupBox>
#include <QLabel>

#include <cstdlib>

void TFormMain::LogFirstBad(TSideMeasure& measure, const char* name) {
    TVerdict verdict;
    TStreamFirstFault fault;
    // The tick handlers call this after each sample; the two locals are used only when
    // TakeFirstBad() answers true.
    if (measure.TakeFirstBad(MonoNanos(), verdict, fault))
        Log(S(FirstBadText(name, verdict, fault)));
}

void TFormMain::LogRunLines(bool force) {
    const int64_t now = MonoNanos();
    struct TLine {
        TPendingRun& pending;
        const char* name;
        const char* direction;
        bool receiverOpen;
        const TSideMeasure& receiver;
    };
    for (const TLine& l : {TLine{TcpRunLine, "TCP tx", "TCP→COM", ComOpened, ComMeasure},
                           TLine{ComRunLine, "COM tx", "COM→TCP", Tcp.TcpConnected, TcpMeasure}}) {
        if (!l.pending.due) continue;
        const TVerdict v = l.receiver.Verdict(now);
        const bool settled = !l.receiverOpen || l.receiver.Incoming().CaughtUp() || v.missing > 0 ||
                             v.kind == TVerdictKind::NoPattern || v.kind == TVerdictKind::PortLost;
        if (!force && !settled) continue;
        l.pending.due = false;
        Log(S(RunLineText(l.name, l.pending.run, l.direction, l.receiverOpen, l.receiver, now)));
    }
}

void TFormMain::ThroughputTimerTimer() {
    // Writes the lines of runs that had not settled when their test was stopped; this timer gives
    // them another chance every 250 ms.
    LogRunLines(false);
    const int64_t now = MonoNanos();
    const QString summary = S(DirectionBrief("COM", ComOpened, ComMeasure, now)) +
                            QStringLiteral(" · ") +
                            S(DirectionBrief("TCP", Tcp.TcpConnected, TcpMeasure, now));
    QLabel* panel = StatusBar->panel(SummaryPanel);
    // Compared with the full text, because the panel's own may have been shortened. While it is
    // unchanged, the text, tooltip and colour are all left alone.
    if (summary != SummaryShown) {
        SummaryShown = summary;
        // Both directions in long words can outgrow the panel; the tooltip has them whole.
        const int room = panel->contentsRect().width() - 2 * panel->margin();
        panel->setText(panel->fontMetrics().elidedText(summary, Qt::ElideRight, room));
        panel->setToolTip(
            S(DirectionText("TCP→COM", ComOpened, ComMeasure, now)) + QStringLiteral(" · ") +
            S(DirectionText("COM→TCP", Tcp.TcpConnected, TcpMeasure, now)) + QStringLiteral("\n") +
            SummaryHint + QStringLiteral("\n") + S(VerdictRule()));
        // A faulty direction must stand out without reading the numbers.
        const bool bad = (ComOpened && !ComMeasure.Verdict(now).ok()) ||
                         (Tcp.TcpConnected && !TcpMeasure.Verdict(now).ok());
        panel->setStyleSheet(bad ? QStringLiteral("QLabel { color: #b00020; }") : QString());
    }

    // The timer fires every 250 ms, but a point is added only after a full second, so on about
    // every fourth pass. The mark moves to now and not by exactly one second, so a long stall
    // gives one late point and no burst of points to catch up.
    if (now - historyLastNs_ >= 1000000000) {
        historyLastNs_ = now;
        TRatePoint point;
        point.seconds = double(now - historyStartNs_) / 1e9;
        const bool tcp = Tcp.TcpConnected;
        const bool com = ComOpened;
        // A closed side is recorded as 0, so the plot does not go on showing the last rate it had
        // while open.
        point.rates[TThroughputWindow::RowTcpTx] = tcp ? TcpMeasure.Tx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowComRx] = com ? ComMeasure.Rx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowComTx] = com ? ComMeasure.Tx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowTcpRx] = tcp ? TcpMeasure.Rx().LastSecond() : 0;
        // Taken every second whether or not the side is open, so a point holds that second's
        // samples only.
        point.latency[TThroughputWindow::RowLatencyCom] =
            TLatencyPoint::Of(ComMeasure.TakeRecentLatency());
        point.latency[TThroughputWindow::RowLatencyTcp] =
            TLatencyPoint::Of(TcpMeasure.TakeRecentLatency());
        RateHistory.Add(point);
    }
    // A hidden window is not refreshed; ShowThroughput() brings it up to date before showing it
    // again.
    if (Throughput && Throughput->isVisible()) Throughput->Refresh();
}

void TFormMain::ShowThroughput() {
    if (!Throughput) {
        TThroughputSources sources;
        sources.com = &ComMeasure;
        sources.tcp = &TcpMeasure;
        sources.history = &RateHistory;
        sources.comOpen = [] { return ComOpened; };
        sources.tcpOpen = [this] { return Tcp.TcpConnected; };
        sources.comSending = [this] { return ComOpened && comTestOn(); };
        sources.tcpSending = [this] { return Tcp.TcpConnected && tcpTestOn(); };
        sources.comName = [] { return ComName; };
        sources.tcpHost = [this] { return TcpClient.RemoteHost(); };
        sources.tcpPort = [this] {
            return static_cast<uint16_t>(std::strtoul(TcpClient.RemotePort().c_str(), nullptr, 10));
        };
        Throughput = new TThroughputWindow(std::move(sources), this);
        // Once: where the user moves it afterwards, it stays. The three groups hold every
        // control of the main window; the log beside them may be covered, they may not.
        const QRect controls = GroupBox1->geometry() | TCP->geometry() | GroupBoxTest->geometry();
        Throughput->FitTo(screen(), frameGeometry(),
                          QRect(mapToGlobal(controls.topLeft()), controls.size()));
    }
    Throughput->Refresh();
    Throughput->show();
    Throughput->raise();
    Throughput->activateWindow();
}

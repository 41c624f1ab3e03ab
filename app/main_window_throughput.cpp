// The measuring additions of the window: the summary panel, the first fault of each receive
// side told once, the rate history and the Throughput window.
#include "app/main_window.h"

#include "app/qt_text.h"
#include "app/throughput_window.h"
#include "serial/ComPort.h"
#include "traffic/measure_text.h"

#include <QLabel>

void TFormMain::LogFirstFault(TSideMeasure& measure, const char* name) {
    TStreamFirstFault fault;
    if (measure.TakeFirstFault(fault)) Log(S(FirstFaultText(name, fault)));
}

void TFormMain::ThroughputTimerTimer() {
    const QString summary = S(DirectionBrief("COM", ComOpened, ComMeasure)) +
                            QStringLiteral(" · ") +
                            S(DirectionBrief("TCP", Tcp.TcpConnected, TcpMeasure));
    QLabel* panel = StatusBar->panel(SummaryPanel);
    if (panel->text() != summary) {
        panel->setText(summary);
        panel->setToolTip(S(DirectionText("TCP→COM", ComOpened, ComMeasure)) +
                          QStringLiteral(" · ") +
                          S(DirectionText("COM→TCP", Tcp.TcpConnected, TcpMeasure)) +
                          QStringLiteral("\n") + SummaryHint);
    }

    const int64_t now = MonoNanos();
    if (now - historyLastNs_ >= 1000000000) {
        historyLastNs_ = now;
        TRatePoint point;
        point.seconds = double(now - historyStartNs_) / 1e9;
        const bool tcp = Tcp.TcpConnected;
        const bool com = ComOpened;
        point.rates[TThroughputWindow::RowTcpTx] = tcp ? TcpMeasure.Tx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowComRx] = com ? ComMeasure.Rx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowComTx] = com ? ComMeasure.Tx().LastSecond() : 0;
        point.rates[TThroughputWindow::RowTcpRx] = tcp ? TcpMeasure.Rx().LastSecond() : 0;
        RateHistory.Add(point);
    }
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
        Throughput = new TThroughputWindow(std::move(sources), this);
    }
    Throughput->Refresh();
    Throughput->show();
    Throughput->raise();
    Throughput->activateWindow();
}

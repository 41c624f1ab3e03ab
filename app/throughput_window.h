// The "Throughput" window: a plot of the four counters' rates over the last minutes with the
// serial line's ceiling, a plot of each direction's latency below it, the rates and the
// latencies in tables, each receiving side's stream check, and a button that copies all of it
// as plain text, or saves it as an HTML page with the plots. The plots and tables scroll as one
// page; each direction's verdict and the report's actions stay in view below it. It only reads
// the measures the main window keeps; it changes nothing.
#pragma once

#include "traffic/rate_history.h"
#include "traffic/side_measure.h"

#include <QMargins>
#include <QRect>
#include <QSharedPointer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <string>

class QCPAxisTickerFixed;
class QDateTime;
class QCPGraph;
class QCustomPlot;
class QLabel;
class QLayout;
class QPushButton;
class QScreen;
class QScrollArea;
class QTableWidget;

// Where the window opens, as the rectangle of its contents: the screen's available height from
// top to bottom less the window's frame, beside the frame of the window it belongs to where
// there is room on its right, else on its left; otherwise against the screen's right edge,
// but clear of keepClear (that window's controls, in screen coordinates) when it can be kept
// at least kThroughputNarrowest wide there, narrower than its full width if need be.
QRect ThroughputPlacement(const QRect& available, const QRect& besideFrame, const QMargins& frame,
                          const QRect& keepClear = QRect());
constexpr int kThroughputNarrowest = 480;

// The name "Save report…" offers: it carries the date and time, so a second report does not
// offer to overwrite the first.
QString SuggestedReportName(const QDateTime& now);

struct TThroughputSources {
    const TSideMeasure* com = nullptr;
    const TSideMeasure* tcp = nullptr;
    const TRateHistory* history = nullptr;
    std::function<bool()> comOpen;
    std::function<bool()> tcpOpen;
    // Each side's transmit test runs, its port or link open: while one does, the serial
    // counter it feeds gives its share of the line over the last second, else the mean's.
    std::function<bool()> comSending;
    std::function<bool()> tcpSending;
    // The port's name and the bridge's address, for a saved report.
    std::function<std::string()> comName;
    std::function<std::string()> tcpHost;
    std::function<uint16_t()> tcpPort;
};

class TThroughputWindow : public QWidget {
    Q_OBJECT
public:
    // Rows of the rate table, in the order of TRatePoint::rates.
    enum TRateRow { RowTcpTx, RowComRx, RowComTx, RowTcpRx, RateRows };
    enum TRateColumn { ColLastSecond, ColMean, ColPeak, ColShare, RateColumns };
    // Rows of the latency table: the direction received on COM, the one received on TCP, in the
    // order of TRatePoint::latency.
    enum TLatencyRow { RowLatencyCom, RowLatencyTcp, LatencyRows };
    // Beside the latency, the median of its part beyond the line's time for the bytes ahead
    // (the bridge's), the bytes queued between the sender and the receiver and how long they
    // take at the line's ceiling.
    enum TLatencyColumn {
        ColMedian,
        ColP99,
        ColMax,
        ColBridge,
        ColSamples,
        ColQueued,
        ColAtLine,
        LatencyColumns
    };
    // Rows of each receiving side's check table.
    enum TCheckRow {
        RowVerdict,
        RowFaulty,
        RowInOrder,
        RowLost,
        RowCorrupted,
        RowRepeated,
        RowStray,
        RowMissing,
        RowRestarts,
        RowFirstFault,
        CheckRows
    };

    TThroughputWindow(TThroughputSources sources, QWidget* parent = nullptr);

    // Tables and texts from the measures; the plot too when the history has grown.
    void Refresh();
    QString ReportText() const;
    // The page the runner's --html writes, of the window's run.
    std::string ReportHtml() const;
    // Writes ReportHtml into the file, replacing it whole; false with the system's reason.
    bool SaveReport(const QString& path, QString& why) const;
    // Sizes and places the window on the screen, beside besideFrame (a window's frame);
    // before it is first shown.
    void FitTo(const QScreen* screen, const QRect& besideFrame, const QRect& keepClear = QRect());

    QCustomPlot* Plot;
    QCustomPlot* PlotLatency;
    QLabel* LabelCeiling;
    // Shown while the serial side runs faster than its line could carry.
    QLabel* LabelFaster;
    QTableWidget* TableRates;
    QTableWidget* TableLatency;
    QTableWidget* TableComCheck; // TCP→COM, received on the serial side
    QTableWidget* TableTcpCheck; // COM→TCP, received on the TCP side
    QScrollArea* Page;           // the plots and the tables
    QLabel* LabelComVerdict;     // TCP→COM, below the page
    QLabel* LabelTcpVerdict;     // COM→TCP, below the page
    QPushButton* ButtonCopyReport;
    QPushButton* ButtonSaveReport;

private:
    // The constructor's parts, in the order it makes the widgets.
    void MakePlots();
    QLayout* MakeTables(); // returns the row of the two check tables
    QLayout* MakeFoot();   // returns the verdicts and the report's actions
    void LayOut(QLayout* checks, QLayout* foot);
    void RefreshPlot(double ceiling);
    void RefreshLatencyPlot(const QVector<double>& keys);
    void FillCheck(QTableWidget* table, QLabel* verdictLabel, const char* direction,
                   const TSideMeasure& side, bool open, int64_t now);
    void FillLatency(int row, const TSideMeasure& side, int64_t now, double ceiling);

    TThroughputSources src_;
    QCPGraph* series_[RateRows];
    QCPGraph* ceilingSeries_;
    double plottedNewest_ = -1;
    double plottedTop_ = 0; // the highest rate plotted, B/s
    double plottedCeiling_ = -1;
    QSharedPointer<QCPAxisTickerFixed> yTicks_;
    // The median and the longest of each second, per direction: TCP→COM, then COM→TCP.
    QCPGraph* latencySeries_[2 * LatencyRows];
    size_t plottedSize_ = 0;
};

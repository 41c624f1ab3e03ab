/*
 * Draws the live picture of both directions of the bridge: rate and latency plots, tables of
 * figures, a verdict for each direction and two forms of report. The constructor builds the
 * widgets once; after that Refresh reads the measuring sides through src_, together with the
 * global ComDCB, and rewrites only what has changed, so it can be called often. The window holds
 * pointers to the sides and the history, not copies, so they must outlive it. The two sides are
 * used unchecked and must be set, while the history and the callbacks may be empty. Reports are
 * computed afresh when asked for and can be newer than the figures on show.
 */
#include "app/throughput_window.h"

#include "app/file_dialogs.h"
#include "app/window_report.h"
#include "platform/files/report_file.h"

#include "serial/ComPort.h"
#include "traffic/line_ceiling.h"
#include "traffic/measure_text.h"
#include "traffic/units.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The index is shared: RateColors, series_, the rates of a history point, the rows of TableRates
// and the meters and fed arrays in Refresh all use this order, so a row moved here must move in
// each of them.
const char* const RateRowNames[] = {"TCP tx", "COM rx", "COM tx", "TCP rx"};
// The colours the plot has always drawn its four lines in.
const QColor RateColors[] = {QColor(0x20, 0x9f, 0xdf), QColor(0x99, 0xca, 0x53),
                             QColor(0xf6, 0xa6, 0x25), QColor(0x6d, 0x5f, 0xd5)};

const char* const LatencyRowNames[] = {"TCP→COM", "COM→TCP"};
// Each direction in the colour of the counter that receives it; its longest samples dashed.
const QColor LatencyColors[] = {RateColors[1], RateColors[3]};

// 1, 2 or 5 times a power of ten, the first at or above value; 1 at least.
double RoundUp125(double value) {
    // Written as a negation so that NaN, which fails every comparison, also gives 1 and never
    // reaches the logarithm.
    if (!(value > 1)) return 1;
    const double power = std::pow(10, std::floor(std::log10(value)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= value) return m * power;
    return 10 * power;
}

// Every cell gets an item here, which is what lets Put and FillCheck use item() without a null
// check. The dash stands until the first figure arrives and gives the rows a text to be measured
// by.
QTableWidget* MakeTable(int rows, int columns, const QStringList& rowNames,
                        const QStringList& columnNames, QWidget* parent) {
    auto* t = new QTableWidget(rows, columns, parent);
    t->setVerticalHeaderLabels(rowNames);
    t->setHorizontalHeaderLabels(columnNames);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    // One line a row: a cell laid out while the window is still narrow must not wrap and keep
    // the row tall.
    t->setWordWrap(false);
    t->setFocusPolicy(Qt::NoFocus);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem(QStringLiteral("–"));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            t->setItem(r, c, item);
        }
    t->resizeRowsToContents();
    // With both scroll bars off, a row beyond the widget's edge could not be reached, so the
    // height is fixed to the header, the frame above and below, and the sum of the rows as just
    // resized.
    int height = t->horizontalHeader()->sizeHint().height() + 2 * t->frameWidth();
    for (int r = 0; r < rows; ++r)
        height += t->rowHeight(r);
    t->setFixedHeight(height);
    return t;
}

// One of the window's plots over the history's span: seconds before now on the time axis, the
// legend in a row of its own below the axes, its entries side by side.
QCustomPlot* MakePlot(int minimumHeight, const QString& valueLabel, double span,
                      const QSharedPointer<QCPAxisTicker>& timeTicks, QWidget* parent) {
    auto* plot = new QCustomPlot(parent);
    plot->setMinimumHeight(minimumHeight);
    plot->setAntialiasedElements(QCP::aeAll);
    plot->xAxis->setLabel(QStringLiteral("seconds"));
    plot->xAxis->setNumberFormat(QStringLiteral("f"));
    plot->xAxis->setNumberPrecision(0);
    plot->xAxis->setRange(-span, 0);
    plot->xAxis->setTicker(timeTicks);
    plot->yAxis->setLabel(valueLabel);
    // Adding the legend to another layout takes it out of the inset layout of the axis rectangle,
    // where QCustomPlot puts it by default and where it would cover the lines.
    auto* legendRow = new QCPLayoutGrid;
    plot->plotLayout()->addElement(1, 0, legendRow);
    legendRow->setMargins(QMargins(4, 0, 4, 4));
    legendRow->addElement(0, 0, plot->legend);
    plot->legend->setFillOrder(QCPLegend::foColumnsFirst);
    plot->legend->setBorderPen(Qt::NoPen);
    plot->legend->setVisible(true);
    // Rows share the height by their stretch factors; a factor near zero leaves the legend's row
    // at its minimum and gives the rest to the axes.
    plot->plotLayout()->setRowStretchFactor(1, 0.001);
    return plot;
}

// Rewrites a cell only when its text changes, so an unchanged table costs no repaint.
void Put(QTableWidget* t, int row, int column, const QString& text) {
    // The item must exist, as it does for every cell of a table from MakeTable.
    QTableWidgetItem* item = t->item(row, column);
    if (item->text() != text) item->setText(text);
}

QString Count(uint64_t n) {
    return QString::number(n);
}

// The width the tables and the plots are laid out for.
constexpr int kWidth = 640;

// The same red as #b00020 in the style sheets, as a brush because a table item is not a widget and
// takes no style sheet.
const QBrush BadColour = QBrush(QColor(0xb0, 0x00, 0x20));

} // namespace

// The time is written without colons, which Windows does not allow in a file name, and runs from
// year to second, so that names sort in order of time.
QString SuggestedReportName(const QDateTime& now) {
    return QStringLiteral("zembrak-report-") + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) +
           QStringLiteral(".html");
}

// Tries three places in turn: right of besideFrame, left of it, then against the right edge of the
// screen. The result is the area inside the window frame, as setGeometry expects. With 1920 by
// 1040 pixels available from 0,0, margins of 8, 32, 8 and 8 and a neighbour ending at pixel 899,
// the window takes 900 to 1555 and the result is 908, 32, 640 by 1000.
QRect ThroughputPlacement(const QRect& available, const QRect& besideFrame, const QMargins& frame,
                          const QRect& keepClear) {
    const int sides = frame.left() + frame.right();
    const int outerWidth = kWidth + sides;
    int width = std::min(kWidth, available.width() - sides);
    int left = besideFrame.right() + 1;
    // QRect::right() is the last pixel inside the rectangle, hence the +1 and -1 here: a window
    // that ends exactly on the last available pixel still fits.
    if (besideFrame.isNull() || left + outerWidth - 1 > available.right()) {
        left = besideFrame.left() - outerWidth;
        if (besideFrame.isNull() || left < available.left()) {
            // On a screen 1366 pixels wide with side margins of 8 each, this gives 1366 - 656 =
            // 710.
            left = available.right() + 1 - outerWidth;
            // Against the edge it would hide the controls of the window it belongs to (on a
            // 1366-pixel screen, its Stop and Close buttons): it starts past them instead,
            // narrower, while the page still reads at that width.
            const int clear = keepClear.isNull() ? left : keepClear.right() + 1;
            // The width left for the contents once both side margins are taken off. With controls
            // ending at pixel 799 on that 1366-pixel screen, clear is 800 and room is 550, so the
            // window shrinks from 640 to 550, provided kThroughputNarrowest allows it.
            const int room = available.right() + 1 - clear - sides;
            if (clear > left && room >= kThroughputNarrowest) {
                left = clear;
                width = std::min(width, room);
            }
        }
    }
    // On a screen narrower than the window the right-aligned start falls before the left edge: 600
    // - 656 = -56 becomes 0, and the width was already cut to 584 above.
    left = std::max(left, available.left());
    return QRect(left + frame.left(), available.top() + frame.top(), width,
                 available.height() - frame.top() - frame.bottom());
}

// Refresh comes last because it writes to widgets that all of the steps before it create; LayOut
// likewise needs the plots, labels and tables to exist.
TThroughputWindow::TThroughputWindow(TThroughputSources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), src_(std::move(sources)) {
    setWindowTitle(QStringLiteral("Throughput"));
    // Until it is fitted to a screen: a 768-pixel-high one with room for a title bar and a panel.
    resize(kWidth, 700);
    // The order the parts make their widgets in is the focus chain's.
    MakePlots();
    QLayout* checks = MakeTables();
    QLayout* foot = MakeFoot();
    LayOut(checks, foot);
    Refresh();
}

void TThroughputWindow::MakePlots() {
    // The main window adds one point a second, so the history's capacity in points is also its
    // span in seconds. Without a history 300 only gives the empty axes a scale.
    const double span = src_.history ? double(src_.history->Capacity()) : 300;
    // Five ticks on each axis, both ends included; the two plots share their time axis's.
    auto timeTicks = QSharedPointer<QCPAxisTickerFixed>::create();
    // A span of 300 gives a step of 75 and ticks at -300, -225, -150, -75 and 0.
    timeTicks->setTickStep(span / 4);

    Plot = MakePlot(240, QStringLiteral("kB/s"), span, timeTicks, this);
    Plot->yAxis->setNumberFormat(QStringLiteral("f"));
    Plot->yAxis->setNumberPrecision(0);
    for (int i = 0; i < RateRows; ++i) {
        series_[i] = Plot->addGraph();
        series_[i]->setName(QString::fromUtf8(RateRowNames[i]));
        series_[i]->setPen(QPen(RateColors[i], 2));
    }
    ceilingSeries_ = Plot->addGraph();
    ceilingSeries_->setName(QStringLiteral("serial line ceiling"));
    QPen pen(Qt::darkRed);
    pen.setStyle(Qt::DashLine);
    pen.setWidth(2);
    ceilingSeries_->setPen(pen);
    // The range is four tick steps of 25, the same relation and the same smallest scale that
    // RefreshPlot keeps.
    Plot->yAxis->setRange(0, 100);
    yTicks_ = QSharedPointer<QCPAxisTickerFixed>::create();
    yTicks_->setTickStep(25);
    Plot->yAxis->setTicker(yTicks_);

    PlotLatency = MakePlot(180, QStringLiteral("latency, ms"), span, timeTicks, this);
    for (int d = 0; d < LatencyRows; ++d)
        for (int k = 0; k < 2; ++k) {
            QCPGraph* g = PlotLatency->addGraph();
            g->setName(QString::fromUtf8(LatencyRowNames[d]) +
                       (k == 0 ? QStringLiteral(" median") : QStringLiteral(" max")));
            QPen line(LatencyColors[d], 2);
            if (k == 1) line.setStyle(Qt::DashLine);
            g->setPen(line);
            // Medians take the even places and maxima the odd ones, so the maximum of COM→TCP is 2
            // * 1 + 1 = 3. RefreshLatencyPlot fills its value lists by the same rule.
            latencySeries_[2 * d + k] = g;
        }
    PlotLatency->yAxis->setRange(0, 10);
}

QLayout* TThroughputWindow::MakeTables() {
    LabelCeiling = new QLabel(this);
    LabelFaster = new QLabel(this);
    LabelFaster->setWordWrap(true);
    LabelFaster->setStyleSheet(QStringLiteral("color: #b00020"));
    LabelFaster->setVisible(false);

    TableRates = MakeTable(RateRows, RateColumns, {"TCP tx", "COM rx", "COM tx", "TCP rx"},
                           {"Last second", "Mean", "Peak", "Of the line"}, this);
    TableLatency =
        MakeTable(LatencyRows, LatencyColumns, {"TCP→COM", "COM→TCP"},
                  {"Median", "p99", "Max", "Bridge", "Samples", "Queued", "At the line"}, this);
    TableLatency->horizontalHeaderItem(ColBridge)->setToolTip(
        QStringLiteral("The median of what each piece's latency has beyond the line's "
                       "time for the bytes sent ahead of it and its own: the "
                       "bridge's part, not the queue in front of it"));
    // FillCheck addresses these rows by the Row constants, so the order of the labels has to
    // follow them. Both check tables take the one list, which lets the same method fill either.
    const QStringList checkRows = {
        "Verdict", "Faulty",   "In order",   "Lost", "Corrupted", "Repeated", "Outside the pattern",
        "Missing", "Restarts", "First fault"};
    TableComCheck = MakeTable(CheckRows, 1, checkRows, {"Bytes"}, this);
    TableTcpCheck = MakeTable(CheckRows, 1, checkRows, {"Bytes"}, this);

    auto* com = new QGroupBox(QStringLiteral("TCP→COM, received on COM"), this);
    (new QVBoxLayout(com))->addWidget(TableComCheck);
    auto* tcp = new QGroupBox(QStringLiteral("COM→TCP, received on TCP"), this);
    (new QVBoxLayout(tcp))->addWidget(TableTcpCheck);
    auto* checks = new QHBoxLayout;
    checks->addWidget(com);
    checks->addWidget(tcp);
    return checks;
}

// Makes the two verdict labels that FillCheck writes to and the two report buttons. The layout it
// returns has no owner until LayOut adds it to the window's own.
QLayout* TThroughputWindow::MakeFoot() {
    // What a user looks for first, and the report's actions, stay below the page in view.
    LabelComVerdict = new QLabel(this);
    LabelTcpVerdict = new QLabel(this);
    auto* verdicts = new QHBoxLayout;
    verdicts->addWidget(LabelComVerdict);
    verdicts->addSpacing(24);
    verdicts->addWidget(LabelTcpVerdict);
    verdicts->addStretch(1);

    ButtonCopyReport = new QPushButton(QStringLiteral("Copy report"), this);
    ButtonCopyReport->setAutoDefault(false);
    // The text is composed at the click, so the clipboard gets the figures of that moment and not
    // those of the last Refresh.
    connect(ButtonCopyReport, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(ReportText()); });
    ButtonSaveReport = new QPushButton(QStringLiteral("Save report…"), this);
    ButtonSaveReport->setAutoDefault(false);
    connect(ButtonSaveReport, &QPushButton::clicked, this, [this] {
        const QString path = GetSaveFileNameLeavingNoState(
            this, QStringLiteral("Save report"), SuggestedReportName(QDateTime::currentDateTime()),
            QStringLiteral("HTML pages (*.html *.htm)"));
        // No path means there is nothing to write to, so the click ends without a message.
        if (path.isEmpty()) return;
        QString why;
        // The message passes both texts in one arg call, which fills the places in a single pass.
        // Chained calls would search the path as well, and a file name containing %2 would then
        // swallow the reason.
        if (!SaveReport(path, why))
            QMessageBox::warning(this, QStringLiteral("Save report"),
                                 QStringLiteral("Cannot write %1: %2").arg(path, why));
    });
    // The row of the report's actions.
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(ButtonSaveReport);
    actions->addWidget(ButtonCopyReport);

    auto* foot = new QVBoxLayout;
    foot->addLayout(verdicts);
    foot->addLayout(actions);
    return foot;
}

// The parts were made as children of the window; adding them to the page's layout moves them under
// the page, and the scroll area then owns the page.
void TThroughputWindow::LayOut(QLayout* checks, QLayout* foot) {
    // The plots and tables scroll as one page, so that the window fits a small screen without
    // squeezing its tables; on a tall one the plots take the room.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // Only the plots have a stretch, so spare height is shared 3 to 2 between them and the tables
    // keep their fixed heights.
    layout->addWidget(Plot, 3);
    layout->addWidget(PlotLatency, 2);
    layout->addWidget(LabelCeiling);
    layout->addWidget(LabelFaster);
    layout->addWidget(TableRates);
    layout->addWidget(TableLatency);
    layout->addLayout(checks);
    Page = new QScrollArea(this);
    Page->setFrameShape(QFrame::NoFrame);
    Page->setWidgetResizable(true);
    // Narrower than its page (past the main window's controls on a small screen), the page
    // scrolls sideways rather than cutting its tables off.
    Page->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Page->setWidget(page);
    // The foot lines up with the page's contents.
    foot->setContentsMargins(layout->contentsMargins());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Page, 1);
    outer->addLayout(foot);
}

// The line settings are read anew on each call, so a changed baud rate shows at the next refresh.
// A ceiling of zero or less means that none can be given, and what depends on it shows a dash or
// is hidden.
void TThroughputWindow::Refresh() {
    const double ceiling = LineCeiling(ComDCB);
    const double bits = LineBitsPerCharacter(ComDCB);
    const QString ceilingText =
        ceiling > 0 ? QStringLiteral("Serial line ceiling: %1 B/s (%2 baud, %3 bits a character)")
                          .arg(QString::number(ceiling, 'f', 0))
                          .arg(ComDCB.BaudRate)
                          .arg(Q(Fixed(bits, 1)))
                    : QStringLiteral("Serial line ceiling: none (the line settings name no frame)");
    if (LabelCeiling->text() != ceilingText) LabelCeiling->setText(ceilingText);

    const TRateMeter meters[RateRows] = {src_.tcp->Tx(), src_.com->Rx(), src_.com->Tx(),
                                         src_.tcp->Rx()};
    const bool tcpSending = src_.tcpSending && src_.tcpSending();
    const bool comSending = src_.comSending && src_.comSending();
    // The test that feeds each counter: a receiving counter is fed by the other side's.
    const bool fed[RateRows] = {tcpSending, tcpSending, comSending, comSending};
    for (int r = 0; r < RateRows; ++r) {
        const TCounterFigures f = CounterFigures(meters[r], ceiling, fed[r]);
        Put(TableRates, r, ColLastSecond, Q(RateText(f.lastSecond)));
        Put(TableRates, r, ColMean, Q(RateText(f.mean)));
        Put(TableRates, r, ColPeak, Q(RateText(f.peak)));
        // The ceiling is the serial line's, so a share of it is given for the two COM counters
        // only; the TCP rows keep their dash.
        const bool serial = r == RowComRx || r == RowComTx;
        Put(TableRates, r, ColShare,
            serial && ceiling > 0 ? Q(ShareText(f.share)) : QStringLiteral("–"));
    }
    // One moment serves both directions, so their verdicts and latencies describe the same
    // instant.
    const int64_t now = MonoNanos();
    FillCheck(TableComCheck, LabelComVerdict, "TCP→COM", *src_.com, src_.comOpen && src_.comOpen(),
              now);
    FillCheck(TableTcpCheck, LabelTcpVerdict, "COM→TCP", *src_.tcp, src_.tcpOpen && src_.tcpOpen(),
              now);
    FillLatency(RowLatencyCom, *src_.com, now, ceiling);
    FillLatency(RowLatencyTcp, *src_.tcp, now, ceiling);
    const QString faster = Q(SerialFasterThanLineText(*src_.com, ceiling));
    if (LabelFaster->text() != faster) LabelFaster->setText(faster);
    // isVisibleTo tells whether the label would show if the window did. isVisible would be false
    // for as long as the window itself is hidden, as it is when the constructor calls here, and
    // the comparison would then mislead.
    if (LabelFaster->isVisibleTo(this) != !faster.isEmpty())
        LabelFaster->setVisible(!faster.isEmpty());
    RefreshPlot(ceiling);
}

// A closed side shows a dash for its verdict and is never marked red, but its counts below stay in
// view.
void TThroughputWindow::FillCheck(QTableWidget* table, QLabel* verdictLabel, const char* direction,
                                  const TSideMeasure& side, bool open, int64_t now) {
    const TDirectionTotals t = side.Incoming().Totals(now);
    const TVerdict v = JudgeDirection(t.state, TJudgeMoment::Live);
    const QString word = open ? Q(VerdictWord(v.kind)) : QStringLiteral("–");
    Put(table, RowVerdict, 0, word);
    QTableWidgetItem* verdict = table->item(RowVerdict, 0);
    const bool bad = open && !v.ok();
    const QBrush colour = bad ? BadColour : QBrush();
    if (verdict->foreground() != colour) verdict->setForeground(colour);
    const QString line = QString::fromUtf8(direction) + QStringLiteral(": ") + word;
    // The label's colour is renewed only along with its text, so this relies on good and bad
    // verdicts having different words.
    if (verdictLabel->text() != line) {
        verdictLabel->setText(line);
        verdictLabel->setStyleSheet(bad ? QStringLiteral("QLabel { color: #b00020; }") : QString());
    }
    Put(table, RowFaulty, 0, Count(v.faultyBytes));
    Put(table, RowInOrder, 0, Count(v.inOrder));
    Put(table, RowLost, 0, Count(v.lost));
    Put(table, RowCorrupted, 0, Count(v.corrupted));
    Put(table, RowRepeated, 0, Count(v.repeated));
    Put(table, RowStray, 0, Count(v.stray));
    Put(table, RowMissing, 0, Count(v.missing));
    Put(table, RowRestarts, 0, Count(t.state.counts.restarts));
    const TStreamFirstFault f = FirstFaultOf(t, v);
    // Reads as offset, then length, then kind: a fault of 12 bytes at offset 4096 starts "at 4096:
    // 12".
    Put(table, RowFirstFault, 0,
        f.kind == TStreamFault::None
            ? QStringLiteral("none")
            : QStringLiteral("at %1: %2 %3").arg(f.offset).arg(f.bytes).arg(FaultKindText(f.kind)));
}

void TThroughputWindow::FillLatency(int row, const TSideMeasure& side, int64_t now,
                                    double ceiling) {
    // Over the whole stream, as the report gives it: a closed side keeps its last figures.
    const TDirectionTotals t = side.Incoming().Totals(now);
    const TLatencySummary l = LatencySummaryOf(t.latency);
    // With no samples the three figures have nothing behind them, so dashes are shown instead of
    // numbers that would look measured.
    const bool any = l.samples > 0;
    const auto cell = [&](double ms) { return any ? Q(LatencyText(ms)) : QStringLiteral("–"); };
    Put(TableLatency, row, ColMedian, cell(l.medianMs));
    Put(TableLatency, row, ColP99, cell(l.p99Ms));
    Put(TableLatency, row, ColMax, cell(l.maxMs));
    const TLatencySummary bridge = LatencySummaryOf(t.bridgeLatency);
    // The bridge's part has a sample count of its own, so this cell can hold a dash while the
    // median beside it has a value.
    Put(TableLatency, row, ColBridge,
        bridge.samples ? Q(LatencyText(bridge.medianMs)) : QStringLiteral("–"));
    Put(TableLatency, row, ColSamples, any ? Count(l.samples) : QStringLiteral("–"));
    const uint64_t queued = t.state.outstanding;
    Put(TableLatency, row, ColQueued, Count(queued));
    // The time the serial line would need for the queued bytes: 23040 bytes at 11520 B/s make 2.00
    // s. The same ceiling is used for both directions.
    Put(TableLatency, row, ColAtLine,
        ceiling > 0 ? QString::number(double(queued) / ceiling, 'f', 2) + QStringLiteral(" s")
                    : QStringLiteral("–"));
}

// Called by RefreshPlot alone, after its check for a missing history. The keys must hold one entry
// for each point of the history, in the same order, because they are paired with the values by
// position.
void TThroughputWindow::RefreshLatencyPlot(const QVector<double>& keys) {
    const TRateHistory* h = src_.history;
    QVector<double> values[2 * LatencyRows];
    double top = 0;
    for (auto& v : values)
        v.reserve(keys.size());
    for (size_t i = 0; i < h->Size(); ++i) {
        const TRatePoint& p = h->At(i);
        for (int d = 0; d < LatencyRows; ++d) {
            // A NaN figure is passed on as it is: QCustomPlot leaves a gap in the line there,
            // where a zero would draw a drop that was never measured.
            values[2 * d].append(p.latency[d].medianMs);
            values[2 * d + 1].append(p.latency[d].maxMs);
            if (p.latency[d].maxMs > top) top = p.latency[d].maxMs; // false for NaN
        }
    }
    for (int g = 0; g < 2 * LatencyRows; ++g)
        latencySeries_[g]->setData(keys, values[g], true);
    // A round top a little above the longest sample.
    const double rounded = RoundUp125(top * 1.1);
    PlotLatency->yAxis->setRange(0, rounded);
    PlotLatency->replot(QCustomPlot::rpQueuedReplot);
}

// Works in two independent parts, new points and a new ceiling, each compared with what was last
// plotted. The vertical scale depends on both and is therefore settled after them.
void TThroughputWindow::RefreshPlot(double ceiling) {
    const TRateHistory* h = src_.history;
    if (!h) return;
    const double newest = h->Size() ? h->At(h->Size() - 1).seconds : 0;
    const double span = double(h->Capacity());
    bool changed = false;
    // Size alone is not enough: a full history keeps its size while old points make way for new
    // ones, and then only the time of the newest tells that it has moved.
    if (h->Size() != plottedSize_ || newest != plottedNewest_) {
        changed = true;
        plottedSize_ = h->Size();
        plottedNewest_ = newest;
        // Starting again from zero lets the scale shrink once a peak has left the history.
        plottedTop_ = 0;
        QVector<double> keys;
        QVector<double> values[RateRows];
        keys.reserve(qsizetype(h->Size()));
        for (auto& v : values)
            v.reserve(qsizetype(h->Size()));
        for (size_t i = 0; i < h->Size(); ++i) {
            const TRatePoint& p = h->At(i);
            // Times count back from the newest point, not from the clock: with the newest at 412
            // s, a point at 400 s is drawn at -12. The keys rise from oldest to newest, as setData
            // requires when told that they are already sorted.
            keys.append(p.seconds - newest);
            for (int s = 0; s < RateRows; ++s) {
                values[s].append(p.rates[s] / 1e3);
                plottedTop_ = std::max(plottedTop_, p.rates[s]);
            }
        }
        for (int s = 0; s < RateRows; ++s)
            series_[s]->setData(keys, values[s], true);
        RefreshLatencyPlot(keys);
    }
    if (ceiling != plottedCeiling_) {
        changed = true;
        plottedCeiling_ = ceiling;
        // A line that is not drawn has no place in the legend either.
        ceilingSeries_->setVisible(ceiling > 0);
        if (ceiling > 0) {
            // Two points are enough for a level line across the whole span, so it needs new data
            // only when the ceiling changes, not with each new point.
            ceilingSeries_->setData(QVector<double>{-span, 0},
                                    QVector<double>{ceiling / 1e3, ceiling / 1e3}, true);
            ceilingSeries_->addToLegend();
        } else {
            ceilingSeries_->removeFromLegend();
        }
    }
    // Four round steps up to a little above the highest line.
    const double top = std::max(ceiling, plottedTop_);
    // The top is in B/s and the axis in kB/s. A highest rate of 327700 gives 360.47 with the
    // margin, 90.1 for each of four steps, rounded up to 100, and so an axis to 400. The floor of
    // 25 keeps slow lines on an axis to 100.
    const double step = std::max(25.0, std::ceil(top * 1.1 / 1e3 / 4 / 25) * 25);
    // Steps are whole multiples of 25, which a double holds exactly, so the plain comparison is
    // reliable and an unchanged scale causes no repaint.
    if (Plot->yAxis->range().upper != 4 * step) {
        changed = true;
        yTicks_->setTickStep(step);
        Plot->yAxis->setRange(0, 4 * step);
    }
    // A queued replot waits for the event loop, so several requests in one turn cost a single
    // drawing.
    if (changed) Plot->replot(QCustomPlot::rpQueuedReplot);
}

// Both rectangles must be in global coordinates, like the screen's available geometry they are
// compared with. Without a screen the window keeps the size the constructor gave it.
void TThroughputWindow::FitTo(const QScreen* screen, const QRect& besideFrame,
                              const QRect& keepClear) {
    if (!screen) return;
    // The frame is the system's once the window exists (Windows knows it then); an X window
    // manager tells it only after mapping, so until then a title bar and borders are allowed for.
    winId();
    // windowHandle() has a value only once the native window exists, which the winId() call brings
    // about.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) frame = QMargins(8, 32, 8, 8);
    setGeometry(ThroughputPlacement(screen->availableGeometry(), besideFrame, frame, keepClear));
}

QString TThroughputWindow::ReportText() const {
    const TReportSide com{"COM rx", "TCP→COM", src_.comOpen && src_.comOpen(), src_.com,
                          src_.comSending && src_.comSending()};
    const TReportSide tcp{"TCP rx", "COM→TCP", src_.tcpOpen && src_.tcpOpen(), src_.tcp,
                          src_.tcpSending && src_.tcpSending()};
    return Q(ThroughputReport(com, tcp, LineCeiling(ComDCB), ComDCB.BaudRate,
                              LineBitsPerCharacter(ComDCB), MonoNanos()));
}

// Gathers the run from the sources, with an empty name, an empty host or port 0 where a callback
// is not set.
std::string TThroughputWindow::ReportHtml() const {
    TWindowRun run;
    run.com = src_.com;
    run.tcp = src_.tcp;
    run.history = src_.history;
    run.comOpen = src_.comOpen && src_.comOpen();
    run.tcpOpen = src_.tcpOpen && src_.tcpOpen();
    run.comName = src_.comName ? src_.comName() : std::string();
    run.host = src_.tcpHost ? src_.tcpHost() : std::string();
    run.port = src_.tcpPort ? src_.tcpPort() : 0;
    run.dcb = ComDCB;
    // Two clocks are needed: the monotonic one is what the measuring sides are judged by, and the
    // system clock gives the time of day.
    run.nowNanos = MonoNanos();
    run.nowUtc = std::chrono::system_clock::now();
    // The leading :: is required, because inside the class the plain name means this method, which
    // takes no arguments.
    return ::ReportHtml(WindowRunReport(run), WindowReportOrigin(run));
}

// Returns false with the reason in why if opening or writing fails; on success why is left as it
// was.
bool TThroughputWindow::SaveReport(const QString& path, QString& why) const {
    platform::TReportFile file;
    std::string error;
    // The order of the operands matters: the report is composed and written only after the file
    // has opened, and error holds the message of whichever step failed.
    if (file.Open(path.toStdString(), error) && file.Write(ReportHtml(), error)) return true;
    why = Q(error);
    return false;
}

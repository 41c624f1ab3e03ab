// The window's controls at their design places, and how the log and the status bar follow
// the window's size.
#include "app/main_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// The design sizes fit together: the log starts at x = 176 and 176 + 302 = 478 reaches the right
// edge; it is 312 high and 312 + 19 = 331 reaches the bottom. resizeEvent() keeps this arrangement
// at other sizes.
constexpr int ClientWidth = 478;
constexpr int ClientHeight = 331;
constexpr int MemoWidth = 302;
constexpr int StatusBarHeight = 19;

// The design w and h are only a start: adjustSize() replaces them with what the text needs in the
// current font, so a wider font does not cut it off.
QLabel* MakeLabel(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(x, y, w, h);
    l->adjustSize();
    l->move(x, y);
    return l;
}

// Wide enough for any 32-bit count, so that a growing number never needs a new layout.
TCounterLabel* MakeCounter(QWidget* parent, int x, int y) {
    auto* l = new TCounterLabel(QStringLiteral("0"), parent);
    l->move(x, y);
    // Runs to 8 pixels short of the parent's right edge: in the COM group, 161 - 32 - 8 = 121
    // pixels. The parent must therefore have its geometry before a counter is made in it.
    l->resize(parent->width() - x - 8, l->sizeHint().height());
    return l;
}

QPushButton* MakeButton(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setGeometry(x, y, w, h);
    b->setAutoDefault(false);
    return b;
}

} // namespace

void TFormMain::BuildControls() {
    setWindowTitle(QStringLiteral("Zembrak Tester  (Flow control only!)"));
    // The window is still hidden, so Qt holds the resize event back until it is shown. By then
    // Memo and StatusBar exist, which resizeEvent() uses without a check.
    setGeometry(581, 181, ClientWidth, ClientHeight);
    // main() deletes the window itself after the event loop ends, so closing it must not delete it
    // first.
    setAttribute(Qt::WA_DeleteOnClose, false);

    Memo = new QPlainTextEdit(this);
    Memo->setGeometry(176, 0, MemoWidth, 312);
    // Long lines wrap at the pane's edge, so only the vertical scroll bar is ever needed.
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    StatusBar = new TStatusBar(this);
    StatusBar->setGeometry(0, 312, ClientWidth, StatusBarHeight);

    GroupBox1 = new QGroupBox(QStringLiteral("COM"), this);
    GroupBox1->setGeometry(8, 8, 161, 113);
    ButtonRescan = MakeButton(GroupBox1, "Rescan", 8, 16, 65, 21);
    ComboBoxCom = new QComboBox(GroupBox1);
    ComboBoxCom->setGeometry(80, 16, 65, 21);
    ComboBoxCom->setEditable(true);
    // Pressing Enter in the edit field adds no entry, so the list holds only what discovery put
    // there.
    ComboBoxCom->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxCom->setEditText(QStringLiteral("?"));
    ButtonComSetup = MakeButton(GroupBox1, "Setup", 8, 40, 65, 21);
    ButtonOpen = MakeButton(GroupBox1, "Open", 80, 40, 65, 21);
    Label5 = MakeLabel(GroupBox1, "RX:", 8, 74, 18, 13);
    LabelComRx = MakeCounter(GroupBox1, 32, 74);
    Label8 = MakeLabel(GroupBox1, "TX:", 8, 90, 17, 13);
    LabelComTx = MakeCounter(GroupBox1, 32, 90);

    TCP = new QGroupBox(QStringLiteral("TCP"), this);
    TCP->setGeometry(8, 128, 161, 105);
    Label1 = MakeLabel(TCP, "Host", 8, 20, 22, 13);
    EditHost = new QLineEdit(QString::fromLatin1(DefaultDeviceHost), TCP);
    EditHost->setGeometry(40, 16, 113, 21);
    Label2 = MakeLabel(TCP, "Port", 8, 44, 19, 13);
    EditPort = new QLineEdit(QStringLiteral("12345"), TCP);
    EditPort->setGeometry(40, 40, 49, 21);
    ButtonConnect = MakeButton(TCP, "Open", 96, 40, 56, 21);
    Label3 = MakeLabel(TCP, "RX:", 8, 66, 18, 13);
    LabelReceived = MakeCounter(TCP, 32, 66);
    Label4 = MakeLabel(TCP, "TX:", 8, 82, 17, 13);
    LabelSend = MakeCounter(TCP, 32, 82);

    GroupBoxTest = new QGroupBox(QStringLiteral("Test"), this);
    GroupBoxTest->setGeometry(8, 240, 161, 65);
    Label6 = MakeLabel(GroupBoxTest, "TCP tx", 24, 16, 32, 13);
    Label7 = MakeLabel(GroupBoxTest, "COM tx", 104, 16, 35, 13);
    ButtonStartTest = MakeButton(GroupBoxTest, "Start", 8, 36, 65, 21);
    // Both start buttons begin disabled. TcpClientConnect() enables this one, a successful open in
    // ButtonOpenClick() the other.
    ButtonStartTest->setEnabled(false);
    ButtonStartTest2 = MakeButton(GroupBoxTest, "Start", 88, 36, 65, 21);
    ButtonStartTest2->setEnabled(false);

    // Each call links one pair, so the second widget of a call is the first of the next. A new
    // control has to be put into the chain at both neighbours.
    setTabOrder(Memo, EditPort);
    setTabOrder(EditPort, EditHost);
    setTabOrder(EditHost, ButtonConnect);
    setTabOrder(ButtonConnect, ButtonRescan);
    setTabOrder(ButtonRescan, ComboBoxCom);
    setTabOrder(ComboBoxCom, ButtonOpen);
    setTabOrder(ButtonOpen, ButtonComSetup);
    setTabOrder(ButtonComSetup, ButtonStartTest);
    setTabOrder(ButtonStartTest, ButtonStartTest2);

    TcpClient.SetRemoteHost(DefaultDeviceHost);
    TcpClient.SetRemotePort("12345");

    Timer = new QTimer(this);
    Timer->setInterval(TcpTickMs);
    // Qt's default coarse timer may be off by about 5% of the interval; the precise type keeps the
    // ticks steadier. This timer is not started here but in TcpClientConnect().
    Timer->setTimerType(Qt::PreciseTimer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(SerialTickMs);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->start();

    ShortcutThroughput = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    // Kept as a member because ThroughputTimerTimer() appends it to each new tooltip. The key's
    // name is taken from the shortcut itself, so the text follows if the key is changed.
    SummaryHint =
        QStringLiteral("Bytes per second that arrived in each direction over the last second "
                       "(k = 1000), and the bytes that arrived wrong.\n"
                       "Click, or press %1, for the Throughput window.")
            .arg(ShortcutThroughput->key().toString(QKeySequence::NativeText));
    StatusBar->panel(SummaryPanel)->setToolTip(SummaryHint);
    ThroughputTimer = new QTimer(this);
    ThroughputTimer->setInterval(SummaryMs);
    ThroughputTimer->start();
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The log keeps its width and its place at the right edge and grows only in height. At 600 by
    // 400 it starts at x = 298 and is 381 high, with the status bar at y = 381. A window lower
    // than the status bar would give a negative height, hence the limit of 0.
    Memo->setGeometry(w - MemoWidth, 0, MemoWidth, std::max(0, h - StatusBarHeight));
    StatusBar->setGeometry(0, h - StatusBarHeight, w, StatusBarHeight);
}

namespace {

// FitOnScreen along one axis: the client area's start and length, the frame's before and
// after it; the area's start and end and the screen's origin, on that axis.
int FitAxis(int start, int length, int before, int after, int areaStart, int areaEnd, int origin,
            qreal scale) {
    // Qt rounds the client area's start and its length into the screen's pixels each on its
    // own, and the area's length came from the screen's pixels rounded too: at 125 % a window
    // flush with the area's end in its own pixels reaches a screen pixel past it. So the end is
    // kept within the least the area's end can be in the screen's pixels.
    const auto end = [&](int at) {
        return qRound((at - origin) * scale) + qRound(length * scale) + qRound(after * scale);
    };
    const int least = static_cast<int>(std::ceil((areaEnd - origin - 0.5) * scale));
    const int lowest = areaStart + before;
    if (start >= lowest && end(start) <= least) return start;
    int at = std::min(start, areaEnd - after - length);
    while (at > lowest && end(at) > least)
        --at;
    return std::max(at, lowest);
}

} // namespace

QPoint FitOnScreen(const QRect& client, const QMargins& frame, const TScreenArea& area) {
    const QRect& a = area.available;
    return {FitAxis(client.x(), client.width(), frame.left(), frame.right(), a.x(),
                    a.x() + a.width(), area.origin.x(), area.scale),
            FitAxis(client.y(), client.height(), frame.top(), frame.bottom(), a.y(),
                    a.y() + a.height(), area.origin.y(), area.scale)};
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || placed_) return;
    placed_ = true;
    // Qt scales the design position with the screen's scale factor, as it does the size: at
    // 150 % a 1280-pixel screen is 853 of the window's pixels wide, and the window, from 581
    // to 1059, would open with its log and status bar past the right edge.
    const QRect client = geometry();
    QScreen* on = QGuiApplication::screenAt(client.center());
    if (!on) on = screen();
    if (!on) return;
    // Windows knows the frame once the window exists, which it does by now; an X window
    // manager tells it only after mapping.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const TScreenArea area{on->availableGeometry(), on->geometry().topLeft(),
                           on->devicePixelRatio()};
    const QPoint to = FitOnScreen(client, frame, area);
    if (to != client.topLeft()) setGeometry(QRect(to, client.size()));
}

// The tester's main window: the COM group, the TCP group, the test group, the log and
// the status bar, with the handlers that drive the serial port and the TCP client.
#pragma once

#include "app/counter_label.h"
#include "app/status_bar.h"
#include "net/TcpClient.h"
#include "traffic/rate_history.h"
#include "traffic/serial_tick.h"
#include "traffic/side_measure.h"
#include "traffic/tcp_tick.h"
#include "traffic/test_block.h"

#include <QWidget>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QShowEvent;
class QTimer;
class TThroughputWindow;

// The serial and TCP test blocks and receive buffers, allocated once for the whole run.
extern uint8_t ComTxBuffer[TestBlockBytes];
extern uint8_t ComRxBuffer[RxBufferBytes];
extern uint8_t TcpTxBuffer[TestBlockBytes];
extern uint8_t TcpRxBuffer[RxBufferBytes];

// The private address of the device the tester is usually pointed at.
extern const char* const DefaultDeviceHost;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    TTcpClient TcpClient;
    QPlainTextEdit* Memo;
    TStatusBar* StatusBar;
    QGroupBox* TCP;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* EditPort;
    QLineEdit* EditHost;
    QPushButton* ButtonConnect;
    QTimer* Timer;
    QGroupBox* GroupBox1;
    QPushButton* ButtonRescan;
    QComboBox* ComboBoxCom;
    QPushButton* ButtonOpen;
    QPushButton* ButtonComSetup;
    QGroupBox* GroupBoxTest;
    QPushButton* ButtonStartTest;
    QLabel* Label3;
    QLabel* Label4;
    TCounterLabel* LabelSend;
    TCounterLabel* LabelReceived;
    QLabel* Label5;
    TCounterLabel* LabelComRx;
    TCounterLabel* LabelComTx;
    QLabel* Label8;
    QTimer* Timer2;
    QPushButton* ButtonStartTest2;
    QLabel* Label6;
    QLabel* Label7;

    void ButtonRescanClick(QObject* Sender = nullptr);
    void ReScanComDevices();
    bool SetComName();
    void FormCreate(QObject* Sender = nullptr);
    void ButtonOpenClick(QObject* Sender = nullptr);
    void ButtonComSetupClick(QObject* Sender = nullptr);
    void ButtonConnectClick(QObject* Sender = nullptr);
    void TcpClientConnect(TTcpClient* Sender);
    void TcpClientDisconnect(TTcpClient* Sender);
    void TcpClientError(TTcpClient* Sender, int SocketError);
    void ComboBoxComChange(QObject* Sender = nullptr);
    void ButtonStartTestClick(QObject* Sender = nullptr);
    void FormDestroy(QObject* Sender = nullptr);
    void TcpClientSend(TTcpClient* Sender, char* Buf, int& DataLen);
    void TimerTimer(QObject* Sender = nullptr);
    void Timer2Timer(QObject* Sender = nullptr);
    void ButtonStartTest2Click(QObject* Sender = nullptr);
    void TcpClientReceive(TTcpClient* Sender, char* Buf, int& DataLen);
    bool WaitUntil(int TimeOut);

    // Read-only views of the window's own state, for tests and benchmarks.
    bool tcpConnected() const { return Tcp.TcpConnected; }
    bool tcpTestOn() const { return Tcp.TcpTestOn; }
    bool comTestOn() const { return Com.ComTestOn; }
    uint32_t tcpPattern() const { return Tcp.TcpPattern; }
    uint32_t comPattern() const { return Com.ComPattern; }
    int32_t tcpSendCredits() const { return Tcp.TcpSendCredits; }
    uint32_t comRxBytes() const { return Com.ComRxBytes; }
    uint32_t comTxBytes() const { return Com.ComTxBytes; }
    // Where a traffic observer is attached.
    TComSide& comSide() { return Com; }
    TTcpSide& tcpSide() { return Tcp; }

    // The throughput measures: each side's received stream and counter rates, the status
    // bar's summary panel, and the "Throughput" window (made when first shown).
    static constexpr int SummaryPanel = 2;
    static constexpr int SummaryMs = 250;
    const TSideMeasure& comMeasure() const { return ComMeasure; }
    const TSideMeasure& tcpMeasure() const { return TcpMeasure; }
    TThroughputWindow* throughputWindow() const { return Throughput; }
    QShortcut* throughputShortcut() const { return ShortcutThroughput; }
    void ShowThroughput();
    // The summary panel and the plot's history; the open window's tables.
    void ThroughputTimerTimer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The first showing keeps the window whole on its screen.
    void showEvent(QShowEvent* event) override;

private:
    void Log(const QString& line);
    void BuildControls();
    void ConnectEvents();

    void ComTickNote(TTickNote note);
    void LogFirstBad(TSideMeasure& measure, const char* name);
    // The line after a test's stop waits until what the test sent has arrived or is plainly
    // overdue, so that bytes merely in flight never read as fine or as lost; force logs it
    // whatever the state.
    void LogRunLines(bool force);

    // TcpConnected, TcpTestOn, TcpPattern, TcpSendCredits; ComTestOn, ComPattern, ComRxBytes,
    // ComTxBytes: the window's fields, kept with the state the ticks share.
    TTcpSide Tcp;
    TComSide Com;

    TSideMeasure ComMeasure;
    TSideMeasure TcpMeasure;
    TRateHistory RateHistory;
    QTimer* ThroughputTimer = nullptr;
    QShortcut* ShortcutThroughput = nullptr;
    TThroughputWindow* Throughput = nullptr;
    struct TPendingRun {
        bool due = false;
        TTxRun run;
    };
    TPendingRun ComRunLine;
    TPendingRun TcpRunLine;
    QString SummaryHint;
    QString SummaryShown; // the panel's text before eliding
    int64_t historyStartNs_ = 0;
    int64_t historyLastNs_ = 0;
    bool placed_ = false;
};

// A screen as the window's placement meets it: its area less the task bars, in the window's
// pixels; the top left corner of the whole screen, where both kinds of pixel start; and how
// many of the screen's pixels make one of the window's.
struct TScreenArea {
    QRect available;
    QPoint origin;
    qreal scale = 1;
};

// Where the top left corner of the window's client area `client`, in a frame of `frame`, goes
// so that the whole window lies on the area: where it is when it fits, otherwise moved just
// enough; a window larger than the area keeps its frame's top left corner, and so its title
// bar, in it.
QPoint FitOnScreen(const QRect& client, const QMargins& frame, const TScreenArea& area);

extern TFormMain* FormMain;

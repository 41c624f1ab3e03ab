/*
 * Drives a serial port and a TCP client from one window and measures the test bytes that pass
 * between them. Clicks, timers and client callbacks land in the handlers here, which share the
 * state in Com and Tcp with the tick functions. Timer2 runs the serial ticks for as long as the
 * window lives, while Timer runs the TCP ticks during a connection. After a tick that returns
 * true, the counters go to ComMeasure or TcpMeasure and then to the labels. The constructor must
 * wire both sides, build the controls and connect the events before the first port scan.
 */
#include "app/main_window.h"

#include "app/app_errors.h"
#include "app/discovery.h"
#include "app/qt_text.h"
#include "app/throughput_window.h"
#include "net/resolve.h"
#include "platform/serial/port_access.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "traffic/line_ceiling.h"
#include "traffic/measure_text.h"
#include "traffic/outside_text.h"
#include "traffic/startup_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

// Each TFormMain points its Com and Tcp at these same arrays, so test traffic belongs to one
// window at a time.
uint8_t ComTxBuffer[TestBlockBytes];
uint8_t ComRxBuffer[RxBufferBytes];
uint8_t TcpTxBuffer[TestBlockBytes];
uint8_t TcpRxBuffer[RxBufferBytes];

const char* const DefaultDeviceHost = "192.168.1.200";

// Holds the first window made. A later one leaves it alone, and the destructor clears it just when
// it points at the window being destroyed.
TFormMain* FormMain = nullptr;

namespace {

// The port list seen as the plain list of texts that discovery refills.
class ComboStrings : public TStrings {
public:
    // The combo box is borrowed and must outlive this adapter, which ReScanComDevices makes on its
    // stack for one refill.
    explicit ComboStrings(QComboBox* combo) : combo_(combo) {}
    void Clear() override { combo_->clear(); }
    void Add(const std::string& s) override { combo_->addItem(S(s)); }
    // Painting is off during a refill, so the box does not redraw for each added name.
    // GetDosDeviceList pairs this with EndUpdate through a guard object, so painting comes back
    // even if adding a name throws.
    void BeginUpdate() override { combo_->setUpdatesEnabled(false); }
    void EndUpdate() override { combo_->setUpdatesEnabled(true); }

private:
    QComboBox* combo_;
};

} // namespace

TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
    if (!FormMain) FormMain = this;
    Com.TxBlock = ComTxBuffer;
    Com.RxBuffer = ComRxBuffer;
    Com.Notify = [this](TTickNote note) { ComTickNote(note); };
    Tcp.TxBlock = TcpTxBuffer;
    Tcp.RxBuffer = TcpRxBuffer;
    Tcp.Notify = [this](TTickNote note) {
        if (note == TTickNote::SendBufError) Log(QStringLiteral("TCP SendBuf error"));
    };
    Com.Observer = &ComMeasure;
    Tcp.Observer = &TcpMeasure;
    // What one side sends is judged where it arrives, at the other.
    ComMeasure.SetPartner(&TcpMeasure);
    TcpMeasure.SetPartner(&ComMeasure);
    // A time-out of 0 asks for the socket's state without waiting, since a wait here would hold up
    // the window's thread.
    Tcp.Writable = [this] { return WaitUntil(0); };
    historyStartNs_ = historyLastNs_ = MonoNanos();
    // BuildControls creates the widgets and timers that ConnectEvents dereferences, so the order
    // is fixed. Timer2 is already started in there, but it cannot fire until the event loop runs,
    // by which time its handler is connected.
    BuildControls();
    ConnectEvents();
    // Like any handler, a failing creation is reported in the error box and the window
    // still comes up.
    try {
        // Throws when the device query fails. The events are connected by then, so the user can
        // try again with Rescan.
        FormCreate(this);
    } catch (const std::exception& e) {
        TApplication::HandleException(QString::fromUtf8(e.what()));
    }
}

TFormMain::~TFormMain() {
    // Done in the destructor's body, while the members and child widgets still exist, so a
    // callback from the closing client can still write to the log and the buttons.
    FormDestroy(this);
    if (FormMain == this) FormMain = nullptr;
}
void TFormMain::ConnectEvents() {
    connect(ButtonRescan, &QPushButton::clicked, this,
            Reporting([this] { ButtonRescanClick(ButtonRescan); }));
    // The user's pick and the user's typing count as a change; the program's own
    // selection of an entry does not.
    connect(ComboBoxCom, &QComboBox::activated, this,
            Reporting([this] { ComboBoxComChange(ComboBoxCom); }));
    connect(ComboBoxCom->lineEdit(), &QLineEdit::textEdited, this,
            Reporting([this] { ComboBoxComChange(ComboBoxCom); }));
    connect(ButtonOpen, &QPushButton::clicked, this,
            Reporting([this] { ButtonOpenClick(ButtonOpen); }));
    connect(ButtonComSetup, &QPushButton::clicked, this,
            Reporting([this] { ButtonComSetupClick(ButtonComSetup); }));
    connect(ButtonConnect, &QPushButton::clicked, this,
            Reporting([this] { ButtonConnectClick(ButtonConnect); }));
    connect(ButtonStartTest, &QPushButton::clicked, this,
            Reporting([this] { ButtonStartTestClick(ButtonStartTest); }));
    connect(ButtonStartTest2, &QPushButton::clicked, this,
            Reporting([this] { ButtonStartTest2Click(ButtonStartTest2); }));
    connect(Timer, &QTimer::timeout, this, Reporting([this] { TimerTimer(Timer); }));
    connect(Timer2, &QTimer::timeout, this, Reporting([this] { Timer2Timer(Timer2); }));
    connect(ThroughputTimer, &QTimer::timeout, this, Reporting([this] { ThroughputTimerTimer(); }));
    connect(StatusBar, &TStatusBar::panelClicked, this, [this](int panel) {
        if (panel == SummaryPanel) ShowThroughput();
    });
    connect(ShortcutThroughput, &QShortcut::activated, this, [this] { ShowThroughput(); });

    TcpClient.OnConnect = [this](TTcpClient* s) { TcpClientConnect(s); };
    TcpClient.OnDisconnect = [this](TTcpClient* s) { TcpClientDisconnect(s); };
    TcpClient.OnError = [this](TTcpClient* s, int e) { TcpClientError(s, e); };
    TcpClient.OnReceive = [this](TTcpClient* s, char* b, int& n) { TcpClientReceive(s, b, n); };
    TcpClient.OnSend = [this](TTcpClient* s, char* b, int& n) { TcpClientSend(s, b, n); };
}
void TFormMain::Log(const QString& line) {
    // A port's name or a host as typed may hold a line break or a control character: the log
    // keeps one event to a line, and shows them.
    Memo->appendPlainText(S(ShownLine(line.toStdString())));
}

// ---- Start-up and end ----

void TFormMain::FormCreate(QObject*) {
    SeedComSettings();
    Tcp.TcpTestOn = false;
    Com.ComTestOn = false;
    Tcp.TcpConnected = false;
    ReScanComDevices();
}

void TFormMain::FormDestroy(QObject*) {
    TcpClient.SetActive(false);
}

// ---- Discovery ----

void TFormMain::ReScanComDevices() {
    ComboBoxCom->clear();
    ComboStrings entries(ComboBoxCom);
    // If the query throws, the box stays empty from the clear above, and ComName and the status
    // bar keep their old values because SetComName is not reached.
    GetDosDeviceList(entries, PortPrefix);
    // With no port found the index stays at -1, and SetComName then reports that none is chosen.
    ComboBoxCom->setCurrentIndex(0);
    SetComName();
}

bool TFormMain::SetComName() {
    const int index = ComboBoxCom->currentIndex();
    // The name is the list entry at the current index, not the text in the edit. Index -1 gives an
    // empty name, and so the answer false.
    ComName = index < 0 ? std::string() : ComboBoxCom->itemText(index).toStdString();
    if (ComName.empty()) {
        StatusBar->setPanelText(0, QStringLiteral("COM?"));
        StatusBar->setPanelText(1, QStringLiteral("Не выбран COM порт!"));
        return false;
    }
    StatusBar->setPanelText(0, S(ComName));
    StatusBar->setPanelText(1, QStringLiteral("Выбран ") + S(ComName) + QStringLiteral("."));
    return true;
}

void TFormMain::ButtonRescanClick(QObject*) {
    ReScanComDevices();
}

void TFormMain::ComboBoxComChange(QObject*) {
    SetComName();
}

// ---- Serial side ----

void TFormMain::ButtonOpenClick(QObject*) {
    if (ComOpened) {
        ComClose();
        ButtonOpen->setText(QStringLiteral("Open"));
        ComboBoxCom->setEnabled(true);
        ButtonRescan->setEnabled(true);
        ButtonStartTest2->setEnabled(false);
        StatusBar->setPanelText(1, S(ComName) + QStringLiteral(" закрыт."));
        Log(StatusBar->panelText(1));
        Log(QStringLiteral("BytesReceived:") + U(Com.ComRxBytes) + QStringLiteral(", BytesSent:") +
            U(Com.ComTxBytes));
        return;
    }
    if (!SetComName()) {
        StatusBar->setPanelText(1, QStringLiteral("Выберите COM порт!"));
        return;
    }
    if (!ComOpen(ComName)) {
        // Read before anything else, because the status bar calls below may reach the system and
        // overwrite the thread's last error.
        const DWORD why = GetLastError();
        StatusBar->setPanelText(1, QStringLiteral("Не открыть ") + S(ComName) +
                                       QStringLiteral(" порт!"));
        StatusBar->setPanelToolTip(1, S(platform::PortAccessHint(ComName, why)));
        return;
    }
    ComSideOpened(Com);
    // The measure takes the sent counter as ComSideOpened leaves it, so these two calls keep their
    // order.
    ComMeasure.Opened(MonoNanos(), Com.ComTxBytes);
    ButtonOpen->setText(QStringLiteral("Close"));
    // The list and Rescan are locked while the port is open: either would let SetComName change
    // ComName, which the messages about closing and losing the port still use.
    ComboBoxCom->setEnabled(false);
    ButtonRescan->setEnabled(false);
    ButtonStartTest2->setEnabled(true);
    StatusBar->setPanelText(1, S(ComName) + QStringLiteral(" открыт. ") + U(ComDCB.BaudRate) +
                                   QStringLiteral(" Baud."));
    Log(StatusBar->panelText(1));
}

void TFormMain::ButtonStartTest2Click(QObject*) {
    if (!ComOpened) {
        ButtonStartTest2->setText(QStringLiteral("Start"));
        ButtonStartTest2->setEnabled(false);
        Com.ComTestOn = false;
        return;
    }
    ButtonStartTest2->setEnabled(true);
    if (Com.ComTestOn) {
        Com.ComTestOn = false;
        Log(QStringLiteral("Test2 stop"));
        // The finished run is parked as due before LogRunLines looks at it. If its bytes are still
        // on the way, the line stays pending here.
        ComRunLine = {true, ComMeasure.TxStopped(MonoNanos(), Com.ComTxBytes)};
        LogRunLines(false);
        ButtonStartTest2->setText(QStringLiteral("Start"));
    } else {
        // Forces out a line still pending from an earlier run, so that it stands above the new
        // start line and is not overwritten in ComRunLine when this run stops.
        LogRunLines(true);
        Log(QStringLiteral("Test2 start"));
        ComTestStart(Com);
        ComMeasure.TxStarted(MonoNanos(), Com.ComTxBytes);
        ButtonStartTest2->setText(QStringLiteral("Stop"));
    }
}

void TFormMain::Timer2Timer(QObject*) {
    // When the tick answers false, the measures and labels stay as they were.
    if (!ComTick(Com)) return;
    // What each direction should carry at the port's present settings, for the crawl watch.
    const double line = LineCeiling(ComDCB);
    // The ceilings are crossed on purpose: what arrives at the COM side was sent by the TCP side,
    // so the TCP pace limits it, and the other way round. ComDCB is read anew on each tick, so
    // changed port settings count from the next one.
    ComMeasure.ExpectRate(PacedRate(line, TcpPaceCeiling));
    TcpMeasure.ExpectRate(PacedRate(line, SerialPaceCeiling));
    // And how much of each piece's latency is the queue ahead of it at the line's rate.
    ComMeasure.LineRate(line);
    // Both directions cross the same serial line, so both measures get the same rate.
    TcpMeasure.LineRate(line);
    ComMeasure.PortLost(Com.PortLost);
    ComMeasure.Sample(MonoNanos(), Com.ComTxBytes);
    LogFirstBad(ComMeasure, "COM rx");
    LabelComTx->setText(U(Com.ComTxBytes));
    LabelComRx->setText(U(Com.ComRxBytes));
}

void TFormMain::ComTickNote(TTickNote note) {
    if (note != TTickNote::PortLost) return;
    StatusBar->setPanelText(1, S(ComName) + QStringLiteral(" потерян."));
    Log(StatusBar->panelText(1));
}

void TFormMain::ButtonComSetupClick(QObject*) {
    ComSetupDlg->LoadFromDCB(ComDCB);
    // The dialog runs its own event loop, so timer ticks go on behind it. Cancelling leaves ComDCB
    // unchanged.
    if (ComSetupDlg->exec() != QDialog::Accepted) return;
    ComSetupDlg->StoreToDCB(ComDCB);
    // Tested after the dialog, since the port's state may have changed while it was up. An open
    // port takes the new settings at once.
    if (ComOpened) {
        ComSetState();
        ComSetTimeouts();
    }
}

// ---- TCP connection ----

void TFormMain::ButtonConnectClick(QObject*) {
    // Blocks a second click while the connection is changing. TcpClientConnect and
    // TcpClientDisconnect turn the button on again.
    ButtonConnect->setEnabled(false);
    // Host and port are taken from the edits just when no connection stands, so edits made during
    // one do not alter the address it was opened with.
    if (!Tcp.TcpConnected) {
        TcpClient.SetRemoteHost(EditHost->text().toStdString());
        TcpClient.SetRemotePort(EditPort->text().toStdString());
    }
    if (TcpClient.Connected()) {
        TcpClient.Disconnect();
        return;
    }
    if (!TcpClient.Connect()) {
        Log(QStringLiteral("TCP Not Connected to ") + S(TcpClient.RemoteHost()) +
            QStringLiteral(":") + S(TcpClient.RemotePort()) + QStringLiteral("!"));
        // The client refused the host text before any connection, as a host with no address.
        const std::string fault = zt_net::HostTextFault(TcpClient.RemoteHost());
        // An empty fault means the host text itself was not refused, so the failure gets no second
        // line.
        if (!fault.empty())
            Log(S("TCP Host refused: it holds " + fault + "; no connection was tried"));
    }
}

void TFormMain::TcpClientConnect(TTcpClient*) {
    Log(QStringLiteral("TCP Connected to ") + S(TcpClient.RemoteHost()) + QStringLiteral(" : ") +
        S(TcpClient.RemotePort()));
    ButtonConnect->setText(QStringLiteral("Close"));
    // TCP ticks start with the connection and stop in TcpClientDisconnect, whereas Timer2 is
    // started once in BuildControls.
    Timer->start();
    ButtonConnect->setEnabled(true);
    ButtonStartTest->setEnabled(true);
    LabelSend->setText(QStringLiteral("0"));
    LabelReceived->setText(QStringLiteral("0"));
    Tcp.TcpSendCredits = 0;
    Tcp.TcpConnected = true;
    TcpMeasure.Opened(MonoNanos(), TcpClient.BytesSent());
}

void TFormMain::TcpClientDisconnect(TTcpClient*) {
    Timer->stop();
    Log(QStringLiteral("TCP Disconnected."));
    Log(QStringLiteral("BytesReceived:") + U(TcpClient.BytesReceived()) +
        QStringLiteral(", BytesSent:") + U(TcpClient.BytesSent()));
    ButtonConnect->setText(QStringLiteral("Open"));
    ButtonConnect->setEnabled(true);
    Tcp.TcpConnected = false;
    Tcp.TcpSendCredits = 0;
    // TcpConnected is already false, so this call does not toggle the test: it takes the handler's
    // first branch, which clears the test flag, puts the caption back to Start and disables the
    // button.
    ButtonStartTestClick(this);
}

void TFormMain::TcpClientError(TTcpClient* Sender, int SocketError) {
    Log(QStringLiteral("TCP SocketError: ") + QString::number(SocketError));
    // An error ends the connection by the same path as a normal disconnect, so the timer, buttons
    // and flags are reset in one place.
    TcpClientDisconnect(Sender);
}

void TFormMain::TcpClientReceive(TTcpClient*, char*, int&) {}

void TFormMain::TcpClientSend(TTcpClient*, char*, int&) {
    // Each send event adds one credit; connecting, disconnecting and stopping the test set the
    // count back to 0, so credits do not carry over into a new connection.
    ++Tcp.TcpSendCredits;
}

bool TFormMain::WaitUntil(int TimeOut) {
    return TcpWritable(TcpClient, TimeOut);
}

// ---- TCP test traffic ----

void TFormMain::ButtonStartTestClick(QObject*) {
    if (!Tcp.TcpConnected) {
        ButtonStartTest->setText(QStringLiteral("Start"));
        ButtonStartTest->setEnabled(false);
        Tcp.TcpTestOn = false;
        return;
    }
    ButtonStartTest->setEnabled(true);
    if (Tcp.TcpTestOn) {
        Tcp.TcpTestOn = false;
        Log(QStringLiteral("Test stop"));
        // The sent total comes from the client's own counter, where the serial side uses
        // Com.ComTxBytes. TxStarted, TxStopped and Sample must all be given the same counter.
        TcpRunLine = {true, TcpMeasure.TxStopped(MonoNanos(), TcpClient.BytesSent())};
        LogRunLines(false);
        ButtonStartTest->setText(QStringLiteral("Start"));
        Tcp.TcpSendCredits = 0;
    } else {
        // As on the serial side, a pending line goes out first, before the next stop can replace
        // TcpRunLine.
        LogRunLines(true);
        Log(QStringLiteral("Test start"));
        TcpTestStart(Tcp);
        TcpMeasure.TxStarted(MonoNanos(), TcpClient.BytesSent());
        ButtonStartTest->setText(QStringLiteral("Stop"));
    }
}

void TFormMain::TimerTimer(QObject*) {
    if (!TcpTick(Tcp, TcpClient)) return;
    // The sample is taken after the tick, so it includes what that tick sent.
    TcpMeasure.Sample(MonoNanos(), TcpClient.BytesSent());
    LogFirstBad(TcpMeasure, "TCP rx");
    LabelReceived->setText(U(TcpClient.BytesReceived()));
    LabelSend->setText(U(TcpClient.BytesSent()));
}

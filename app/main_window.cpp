#include "app/main_window.h"

#include "app/app_errors.h"
#include "app/discovery.h"
#include "app/throughput_window.h"
#include "platform/port_access.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "traffic/measure_text.h"
#include "traffic/startup_settings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

uint8_t ComTxBuffer[TestBlockBytes];
uint8_t ComRxBuffer[RxBufferBytes];
uint8_t TcpTxBuffer[TestBlockBytes];
uint8_t TcpRxBuffer[RxBufferBytes];

const char* const DefaultDeviceHost = "192.168.1.200";

TFormMain* FormMain = nullptr;

namespace {

constexpr int ClientWidth = 478;
constexpr int ClientHeight = 331;
constexpr int MemoWidth = 302;
constexpr int StatusBarHeight = 19;

QString U(uint32_t v) {
    return QString::number(v);
}
QString S(const std::string& s) {
    return QString::fromStdString(s);
}

TSideMeasure::TTime Now() {
    return TSideMeasure::TTime(std::chrono::nanoseconds(MonoNanos()));
}

// The port list seen as the plain list of texts that discovery refills.
class ComboStrings : public TStrings {
public:
    explicit ComboStrings(QComboBox* combo) : combo_(combo) {}
    void Clear() override { combo_->clear(); }
    void Add(const std::string& s) override { combo_->addItem(S(s)); }
    void BeginUpdate() override { combo_->setUpdatesEnabled(false); }
    void EndUpdate() override { combo_->setUpdatesEnabled(true); }

private:
    QComboBox* combo_;
};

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
    historyStartNs_ = historyLastNs_ = MonoNanos();
    BuildControls();
    ConnectEvents();
    // Like any handler, a failing creation is reported in the error box and the window
    // still comes up.
    try {
        FormCreate(this);
    } catch (const std::exception& e) {
        TApplication::HandleException(QString::fromUtf8(e.what()));
    }
}

TFormMain::~TFormMain() {
    FormDestroy(this);
    if (FormMain == this) FormMain = nullptr;
}

void TFormMain::BuildControls() {
    setWindowTitle(QStringLiteral("Zembrak Tester  (Flow control only!)"));
    setGeometry(581, 181, ClientWidth, ClientHeight);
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
    ButtonStartTest->setEnabled(false);
    ButtonStartTest2 = MakeButton(GroupBoxTest, "Start", 88, 36, 65, 21);
    ButtonStartTest2->setEnabled(false);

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
    Timer->setInterval(10);
    Timer->setTimerType(Qt::PreciseTimer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(100);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->start();

    ShortcutThroughput = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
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

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    Memo->setGeometry(w - MemoWidth, 0, MemoWidth, std::max(0, h - StatusBarHeight));
    StatusBar->setGeometry(0, h - StatusBarHeight, w, StatusBarHeight);
}

void TFormMain::Log(const QString& line) {
    Memo->appendPlainText(line);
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
    GetDosDeviceList(entries, PortPrefix);
    ComboBoxCom->setCurrentIndex(0);
    SetComName();
}

bool TFormMain::SetComName() {
    const int index = ComboBoxCom->currentIndex();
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
        const DWORD why = GetLastError();
        StatusBar->setPanelText(1, QStringLiteral("Не открыть ") + S(ComName) +
                                       QStringLiteral(" порт!"));
        StatusBar->setPanelToolTip(1, S(platform::PortAccessHint(ComName, why)));
        return;
    }
    ComSideOpened(Com);
    ComMeasure.Opened(Now(), Com.ComRxBytes, Com.ComTxBytes);
    ButtonOpen->setText(QStringLiteral("Close"));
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
        Log(S(TxRunText("COM tx", ComMeasure.TxStopped(Now(), Com.ComTxBytes))));
        ButtonStartTest2->setText(QStringLiteral("Start"));
    } else {
        Log(QStringLiteral("Test2 start"));
        ComTestStart(Com);
        ComMeasure.TxStarted(Now(), Com.ComTxBytes);
        TcpMeasure.RxStarted(Now(), TcpClient.BytesReceived());
        ButtonStartTest2->setText(QStringLiteral("Stop"));
        Com.ComTestOn = true;
    }
}

void TFormMain::Timer2Timer(QObject*) {
    if (!ComTick(Com)) return;
    ComMeasure.Sample(Now(), Com.ComRxBytes, Com.ComTxBytes);
    LogFirstFault(ComMeasure, "COM rx");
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
    if (ComSetupDlg->exec() != QDialog::Accepted) return;
    ComSetupDlg->StoreToDCB(ComDCB);
    if (ComOpened) {
        ComSetState();
        ComSetTimeouts();
    }
}

// ---- TCP connection ----

void TFormMain::ButtonConnectClick(QObject*) {
    ButtonConnect->setEnabled(false);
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
    }
}

void TFormMain::TcpClientConnect(TTcpClient*) {
    Log(QStringLiteral("TCP Connected to ") + S(TcpClient.RemoteHost()) + QStringLiteral(" : ") +
        S(TcpClient.RemotePort()));
    ButtonConnect->setText(QStringLiteral("Close"));
    Timer->start();
    ButtonConnect->setEnabled(true);
    ButtonStartTest->setEnabled(true);
    LabelSend->setText(QStringLiteral("0"));
    LabelReceived->setText(QStringLiteral("0"));
    Tcp.TcpSendCredits = 0;
    Tcp.TcpConnected = true;
    TcpMeasure.Opened(Now(), TcpClient.BytesReceived(), TcpClient.BytesSent());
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
    ButtonStartTestClick(this);
}

void TFormMain::TcpClientError(TTcpClient* Sender, int SocketError) {
    Log(QStringLiteral("TCP SocketError: ") + QString::number(SocketError));
    TcpClientDisconnect(Sender);
}

void TFormMain::TcpClientReceive(TTcpClient*, char*, int&) {}

void TFormMain::TcpClientSend(TTcpClient*, char*, int&) {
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
        Log(S(TxRunText("TCP tx", TcpMeasure.TxStopped(Now(), TcpClient.BytesSent()))));
        ButtonStartTest->setText(QStringLiteral("Start"));
        Tcp.TcpSendCredits = 0;
    } else {
        Log(QStringLiteral("Test start"));
        TcpTestStart(Tcp);
        TcpMeasure.TxStarted(Now(), TcpClient.BytesSent());
        ComMeasure.RxStarted(Now(), Com.ComRxBytes);
        ButtonStartTest->setText(QStringLiteral("Stop"));
        Tcp.TcpTestOn = true;
    }
}

void TFormMain::TimerTimer(QObject*) {
    if (!TcpTick(Tcp, TcpClient)) return;
    TcpMeasure.Sample(Now(), TcpClient.BytesReceived(), TcpClient.BytesSent());
    LogFirstFault(TcpMeasure, "TCP rx");
    LabelReceived->setText(U(TcpClient.BytesReceived()));
    LabelSend->setText(U(TcpClient.BytesSent()));
}

// ---- Throughput ----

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

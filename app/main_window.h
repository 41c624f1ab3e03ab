// The tester's main window: the COM group, the TCP group, the test group, the log and
// the status bar, with the handlers that drive the serial port and the TCP client.
#pragma once

#include "app/counter_label.h"
#include "app/status_bar.h"
#include "net/TcpClient.h"

#include <QWidget>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The serial and TCP test blocks and receive buffers, allocated once for the whole run.
constexpr int TestBlockWords = 2048;
constexpr int TestBlockBytes = TestBlockWords * 4;
constexpr int RxBufferBytes = 32769;
extern uint8_t ComTxBuffer[TestBlockBytes];
extern uint8_t ComRxBuffer[RxBufferBytes];
extern uint8_t TcpTxBuffer[TestBlockBytes];
extern uint8_t TcpRxBuffer[RxBufferBytes];

// Fills a test block with the little-endian words pattern, pattern+1, ... and advances the
// pattern past them, wrapping at 2^32.
void FillTestBlock(uint8_t* block, uint32_t& pattern);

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
    bool tcpConnected() const { return TcpConnected; }
    bool tcpTestOn() const { return TcpTestOn; }
    bool comTestOn() const { return ComTestOn; }
    uint32_t tcpPattern() const { return TcpPattern; }
    uint32_t comPattern() const { return ComPattern; }
    int32_t tcpSendCredits() const { return TcpSendCredits; }
    uint32_t comRxBytes() const { return ComRxBytes; }
    uint32_t comTxBytes() const { return ComTxBytes; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Log(const QString& line);
    void BuildControls();
    void ConnectEvents();

    bool TcpConnected = false;
    bool TcpTestOn = false;
    bool ComTestOn = false;
    uint32_t TcpPattern = 0;
    uint32_t ComPattern = 0;
    int32_t TcpSendCredits = 0;
    uint32_t ComRxBytes = 0;
    uint32_t ComTxBytes = 0;
};

extern TFormMain* FormMain;

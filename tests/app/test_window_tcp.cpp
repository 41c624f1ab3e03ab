// The window's TCP side driven through its controls against loopback servers: connecting,
// failed attempts and retries, the TCP tx test stream, and what the peer's faults do.
#include "support/qt/window_fixture.h"
#include "test_window_tcp_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// The tests append the port as it was typed, so a service name appears in the log as the name and
// not as its number.
const QString kConnected = "TCP Connected to 127.0.0.1 : ";
const QString kDisconnected = "TCP Disconnected.";
const QString kShortSend = "TCP SendBuf error";

QString PortOf(const TLoopbackServer& server) {
    return QString::number(server.Port());
}

// The line that follows a disconnect, built in one place so that the tests compare numbers and not
// wording.
QString Counters(uint32_t received, uint32_t sent) {
    return QString("BytesReceived:%1, BytesSent:%2").arg(received).arg(sent);
}

// For errors whose number depends on the system or on timing. The sign is optional because glibc's
// resolver codes are negative while errno values are positive.
bool IsErrorLine(const QString& line) {
    static const QRegularExpression form("^TCP SocketError: -?\\d+$");
    return form.match(line).hasMatch();
}

// Lower the descriptor limit to the lowest free number, so the next socket() fails.
struct NoFreeDescriptor {
    rlimit saved{};
    NoFreeDescriptor() {
        getrlimit(RLIMIT_NOFILE, &saved);
        // dup returns the lowest free number, which the close frees again. The limit is one more
        // than the highest number allowed: with 0 to 11 in use, dup gives 12, a limit of 12
        // forbids 12 and above, and the next socket fails with EMFILE. Descriptors already open go
        // on working.
        const int lowest = dup(0);
        close(lowest);
        rlimit tight = saved;
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor can
        // raise the soft limit again without privileges.
        tight.rlim_cur = rlim_t(lowest);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    // The limit holds for the whole process, so this object should live only around the call that
    // is meant to fail.
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved); }
};

} // namespace

// Each test drives a fresh window by typing and clicking, and reads the outcome from the log, the
// labels, the buttons and TcpClient. Unlike in the serial tests, the window's own timer normally
// does the ticking, so a test that waits for traffic has to keep the event loop running.
class TestWindowTcp : public QObject {
    Q_OBJECT
    std::unique_ptr<DeviceTree> devs;
    std::unique_ptr<TFormMain> w;
    // What connectAndStartTest has already taken off the stream. A test that compares everything
    // received with BytesSent has to add it to what it reads itself.
    std::string firstBlock;

    void target(const QString& host, const QString& port) {
        // Typed keys are added to the text already there, so the box is emptied first. Typing
        // takes the same way through the line edit as a user's input; an empty string types
        // nothing and leaves the box empty.
        w->EditHost->clear();
        QTest::keyClicks(w->EditHost, host);
        w->EditPort->clear();
        QTest::keyClicks(w->EditPort, port);
    }
    // Opens or closes, depending on the link's state. An attempt's outcome is known when the click
    // returns, so the log can be read at once. The server need not have called Accept by then, as
    // the kernel completes the handshake for a listening socket.
    void press() { QTest::mouseClick(w->ButtonConnect, Qt::LeftButton); }
    void pressTest() { QTest::mouseClick(w->ButtonStartTest, Qt::LeftButton); }
    // Leaves out the lines a test has already checked or does not care about, such as the connect
    // line with linesFrom(1).
    QStringList linesFrom(qsizetype first) const { return LogLines(*w).mid(first); }
    // Connected to server with the test running, and the first block already across.
    TPeer connectAndStartTest(TLoopbackServer& server) {
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        pressTest();
        // Blocks are sent by the window's timer, so the read has to let the event loop run while
        // it waits.
        firstBlock = ReadPumping(peer, TestBlockBytes);
        return peer;
    }

    // What the window has to look like whenever it has let go of a link, whichever way that came
    // about. The client's socket is left out on purpose: after a broken link it is still held,
    // after a close by the button it is not, so each test checks that itself.
    void verifyDown(const char* state) {
        QVERIFY2(!w->tcpConnected(), state);
        QCOMPARE(w->ButtonConnect->text(), QString("Open"));
        QVERIFY(w->ButtonConnect->isEnabled());
        QCOMPARE(w->ButtonStartTest->text(), QString("Start"));
        QVERIFY(!w->ButtonStartTest->isEnabled());
        QVERIFY(!w->tcpTestOn());
        QCOMPARE(w->tcpSendCredits(), 0);
        QVERIFY(!w->Timer->isActive());
    }
    // The lines of a link that broke under the test: an error, the disconnect block, and a
    // short-send line when the failing call was the tick's send.
    void verifyBreakLines(const QStringList& lines) {
        // Three or four, because it depends on timing which call meets the broken link first.
        QVERIFY2(lines.size() == 3 || lines.size() == 4, qPrintable(lines.join(" | ")));
        QVERIFY2(IsErrorLine(lines[0]), qPrintable(lines[0]));
        QCOMPARE(lines[1], kDisconnected);
        // The client keeps the counters of the broken link until a new one is made, so they can
        // still be compared with the logged line.
        QCOMPARE(lines[2], Counters(w->TcpClient.BytesReceived(), w->TcpClient.BytesSent()));
        if (lines.size() == 4) QCOMPARE(lines[3], kShortSend);
    }

private slots:
    void init() {
        devs = std::make_unique<DeviceTree>();
        w = std::make_unique<TFormMain>();
    }
    void cleanup() {
        // The window first, while the device tree it was built on still exists.
        w.reset();
        devs.reset();
    }

    void connectsAndClosesByTheButton_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("dotted loopback") << "127.0.0.1";
        QTest::newRow("localhost") << "localhost";
        // 0.0.0.0 as a destination reaches this machine's own listener.
        QTest::newRow("empty host") << "";
    }
    void connectsAndClosesByTheButton() {
        QFETCH(QString, host);
        TLoopbackServer server;
        QVERIFY(server.Bound());
        const QString port = PortOf(server);
        target(host, port);
        press();
        TPeer peer = server.Accept();
        QVERIFY(peer.Valid());
        // The host is logged as typed, not as the address reached. With the empty host the line
        // therefore has two blanks in a row after "to".
        QCOMPARE(LogLines(*w), QStringList{"TCP Connected to " + host + " : " + port});
        QVERIFY(w->tcpConnected());
        QCOMPARE(w->ButtonConnect->text(), QString("Close"));
        QVERIFY(w->ButtonConnect->isEnabled());
        QVERIFY(w->ButtonStartTest->isEnabled());
        QCOMPARE(w->ButtonStartTest->text(), QString("Start"));
        QCOMPARE(w->LabelReceived->text(), QString("0"));
        QCOMPARE(w->LabelSend->text(), QString("0"));
        // The timer runs only while the link is up; verifyDown checks the other half.
        QVERIFY(w->Timer->isActive());

        press();
        QCOMPARE(linesFrom(1), (QStringList{kDisconnected, Counters(0, 0)}));
        verifyDown("closed by the button");
        QVERIFY(!w->TcpClient.Active());
        // The peer reaches the end of the stream without a byte: connecting alone sends nothing.
        QCOMPARE(peer.ReadToEnd(), std::string());
    }

    void serviceNameAsPortConnectsToTheServicePort() {
        // A named service whose port nobody on this machine holds: its listener is ours.
        std::unique_ptr<TLoopbackServer> server;
        QString name;
        // A non-zero argument asks for the database to stay open across calls, since the loop
        // looks up names in it while it is still walking through it.
        setservent(1);
        while (const servent* s = getservent()) {
            const uint16_t port = ntohs(uint16_t(s->s_port));
            // Looked up without a protocol, a name gives its first entry. Names whose first entry
            // has another port than the tcp one are passed over, so there is only one port the
            // name can mean.
            const servent* any = getservbyname(s->s_name, nullptr);
            if (std::string(s->s_proto) != "tcp" || !any || any->s_port != s->s_port) continue;
            auto candidate = std::make_unique<TLoopbackServer>(true, port);
            // Taken ports and those this user may not bind fail here, and the search goes on with
            // the next service.
            if (!candidate->Bound()) continue;
            // The entry lies in storage that belongs to the library, so the name is copied before
            // the database is closed.
            name = QString::fromLatin1(s->s_name);
            server = std::move(candidate);
            break;
        }
        endservent();
        QVERIFY2(server, "no service of the service database has a port free to bind here: "
                         "is netbase installed?");

        target("127.0.0.1", name);
        press();
        QVERIFY(server->Accept().Valid());
        QCOMPARE(LogLines(*w), QStringList{kConnected + name});
    }

    void failedAttemptLogsFourLinesAndEnablesTheButton_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port"); // PORT: a port that refuses
        QTest::addColumn<int>("error");    // 0: any number
        QTest::newRow("refused") << "127.0.0.1"
                                 << "PORT" << ECONNREFUSED;
        // Nothing can listen on port 0, so Linux refuses the connection.
        QTest::newRow("empty port is port 0") << "127.0.0.1"
                                              << "" << ECONNREFUSED;
        QTest::newRow("dotted address out of range") << "300.1.1.1"
                                                     << "PORT" << 0;
        QTest::newRow("name beginning with a digit") << "1foo"
                                                     << "PORT" << 0;
        // Neither a number nor the name of a service.
        QTest::newRow("port text no number") << "127.0.0.1"
                                             << "12x45" << 0;
    }
    void failedAttemptLogsFourLinesAndEnablesTheButton() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(int, error);
        // Bound but not listening: the port is held, so no other program can take it during the
        // test, and connections to it are refused.
        TLoopbackServer refusing(false);
        QVERIFY(refusing.Bound());
        // The refusing port is known only at run time, so the rows carry a placeholder. Rows
        // without it keep their text.
        port.replace("PORT", PortOf(refusing));
        target(host, port);
        press();
        const QStringList lines = LogLines(*w);
        QCOMPARE(lines.size(), 4);
        if (error != 0)
            QCOMPARE(lines[0], "TCP SocketError: " + QString::number(error));
        else
            QVERIFY2(IsErrorLine(lines[0]), qPrintable(lines[0]));
        // The counters are 0 although nothing was ever connected: a failed attempt goes through
        // the same disconnect lines as a link that ends. The last line joins host and port with a
        // bare colon, unlike the connect line.
        QCOMPARE(lines.mid(1), (QStringList{kDisconnected, Counters(0, 0),
                                            "TCP Not Connected to " + host + ":" + port + "!"}));
        verifyDown("after a failed attempt");
        QVERIFY(!w->TcpClient.Connected());
    }

    // "127.0.0.1 <script>" would reach 127.0.0.1, since the address parser stops at the blank,
    // and be logged as the host connected to. Such a text has no address: the attempt fails
    // as one to a host with none, before any connection, and one more line says why.
    void hostWithWhiteSpaceOrControlIsRefusedBeforeAnyConnection_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("shown"); // in the log
        QTest::addColumn<QString>("fault");
        // The address has nine characters, so the blank is number 10. With the eight of "<script>"
        // the text comes to 18.
        QTest::newRow("markup after a blank") << "127.0.0.1 <script>"
                                              << "127.0.0.1 <script>"
                                              << "a blank (character 10 of 18)";
        QTest::newRow("a trailing blank") << "127.0.0.1 "
                                          << "127.0.0.1 "
                                          << "a blank (character 10 of 10)";
        QTest::newRow("a tab") << "127.0.0.1\tx"
                               << "127.0.0.1\\tx"
                               << "a tab \\t (character 10 of 11)";
        // ESC is one character of the text but four in the log. The position counts the text: 9 +
        // 1 + 3 = 13.
        QTest::newRow("a terminal's command") << "127.0.0.1\x1b[2J"
                                              << "127.0.0.1\\x1b[2J"
                                              << "a control character \\x1b (character 10 of 13)";
        // The log's plain text reads a no-break space as a blank; the last line tells them apart.
        QTest::newRow("a no-break space") << QString("127.0.0.1") + QChar(0xA0) << "127.0.0.1 "
                                          << "a no-break space \\u00a0 (character 10 of 10)";
    }
    void hostWithWhiteSpaceOrControlIsRefusedBeforeAnyConnection() {
        QFETCH(QString, host);
        QFETCH(QString, shown);
        QFETCH(QString, fault);
        TLoopbackServer server;
        QVERIFY(server.Bound());
        // Pasted: a key press cannot type a tab or ESC into the line.
        w->EditHost->setText(host);
        w->EditPort->setText(PortOf(server));
        press();
        // The log alone would not prove it. A connection that had been made would be waiting in
        // the listener's queue even though nobody accepts it.
        QVERIFY2(server.NoneWaiting(), "a connection was made");
        // The usual four lines of a failed attempt, with the error for an address that is not
        // available, and then the reason.
        QCOMPARE(LogLines(*w),
                 (QStringList{
                     "TCP SocketError: " + QString::number(EADDRNOTAVAIL), kDisconnected,
                     Counters(0, 0), "TCP Not Connected to " + shown + ":" + PortOf(server) + "!",
                     "TCP Host refused: it holds " + fault + "; no connection was tried"}));
        verifyDown("after a refused host");
        QVERIFY(!w->TcpClient.Connected());
    }

    void slowHandshakeIsWaitedFor_data() {
        QTest::addColumn<bool>("roomMade");
        QTest::newRow("connected after the resent SYN") << true;
        QTest::newRow("refused at the resent SYN") << false;
    }
    // The kernel resends a dropped SYN about a second later; the press waits for that outcome.
    void slowHandshakeIsWaitedFor() {
        QFETCH(bool, roomMade);
        // Taken outside the inner block, so that the server's own descriptors are gone again when
        // the count is compared and only what the client left behind would show.
        const int before = OpenDescriptors();
        {
            TSlowHandshakeServer server;
            QVERIFY(server.Ready());
            const QString port = QString::fromStdString(server.PortText());
            target("127.0.0.1", port);
            using TThen = TSlowHandshakeServer::TThen;
            // Arranged before the press, which does not return until the attempt is decided. At
            // 300 ms the first SYN has already been dropped and the second is still to come, so
            // that one meets either a free place or a closed port.
            server.After(300, roomMade ? TThen::MakeRoom : TThen::Close);
            press();
            if (roomMade) {
                QVERIFY(server.Accept().Valid());
                QCOMPARE(LogLines(*w), QStringList{kConnected + port});
                QVERIFY(w->tcpConnected());
                press();
            } else {
                QCOMPARE(
                    LogLines(*w),
                    (QStringList{"TCP SocketError: " + QString::number(ECONNREFUSED), kDisconnected,
                                 Counters(0, 0), "TCP Not Connected to 127.0.0.1:" + port + "!"}));
                verifyDown("refused after a slow handshake");
                // A failed attempt keeps its socket, so it is let go here by hand. In the other
                // branch the second press does that.
                w->TcpClient.Disconnect();
            }
            QVERIFY(!w->TcpClient.Active());
        }
        QCOMPARE(OpenDescriptors(), before);
    }

    void retryAfterAFailedAttempt_data() {
        QTest::addColumn<bool>("listenBeforeRetry");
        QTest::addColumn<bool>("changePort");
        QTest::newRow("same texts, now listening") << true << false;
        QTest::newRow("same texts, still refused") << false << false;
        QTest::newRow("changed port, listening") << false << true;
    }
    void retryAfterAFailedAttempt() {
        QFETCH(bool, listenBeforeRetry);
        QFETCH(bool, changePort);
        TLoopbackServer first(false);
        TLoopbackServer other;
        QVERIFY(first.Bound() && other.Bound());
        target("127.0.0.1", PortOf(first));
        // Counted after both servers are set up, so that any difference comes from the window's
        // client.
        const int before = OpenDescriptors();
        press();
        const QStringList failed = LogLines(*w);
        QCOMPARE(failed.size(), 4);
        const int held = OpenDescriptors();

        // The same socket starts to listen, so the retry goes to the very port that refused
        // before.
        if (listenBeforeRetry) first.StartListening();
        if (changePort) target("127.0.0.1", PortOf(other));
        press();
        // The old socket goes without a notification: no disconnect block before the outcome.
        if (listenBeforeRetry || changePort) {
            TLoopbackServer& reached = changePort ? other : first;
            QVERIFY(reached.Accept().Valid());
            // Four lines belong to the first attempt. The retry adds exactly one, which shows that
            // dropping the old socket wrote nothing.
            QCOMPARE(linesFrom(4), QStringList{kConnected + PortOf(reached)});
            QVERIFY(w->tcpConnected());
        } else {
            // The second refusal repeats the same four lines, with no extra ones for the socket of
            // the first.
            QCOMPARE(linesFrom(4), failed);
            verifyDown("after a second failed attempt");
        }
        // A failed socket is replaced or reused, never piled up.
        QCOMPARE(held, before + 1);
        // The accepted peer was a temporary and is gone by now, so this compares the client's one
        // socket before and after the retry.
        QCOMPARE(OpenDescriptors(), held);
    }

    void socketThatCannotBeCreatedKeepsTheOldCounters() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        // Gives the old link a count that differs from 0, so that keeping it can be told from
        // clearing it.
        QVERIFY(peer.SendAll("seven!!"));
        QTRY_COMPARE(w->LabelReceived->text(), QString("7"));
        press();
        QCOMPARE(LogLines(*w).last(), Counters(7, 0));
        {
            // Kept to the one press: the block's end restores the limit before the checks, which
            // may need descriptors of their own.
            NoFreeDescriptor limit;
            press();
        }
        // Three lines came before: connected, disconnected and the counters. The failed attempt
        // shows 7 again, because no new link was made that would have started from 0.
        QCOMPARE(linesFrom(3),
                 (QStringList{"TCP SocketError: " + QString::number(EMFILE), kDisconnected,
                              Counters(7, 0),
                              "TCP Not Connected to 127.0.0.1:" + PortOf(server) + "!"}));
        verifyDown("after a socket could not be made");
        QVERIFY(!w->TcpClient.Active());
    }

    void testStreamsCountingWordsAndRestartsAtZero() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        QVERIFY(peer.Valid());
        pressTest();
        QCOMPARE(w->ButtonStartTest->text(), QString("Stop"));
        QVERIFY(w->tcpTestOn());
        std::string stream = ReadPumping(peer, 5 * TestBlockBytes);
        QCOMPARE(stream.size(), size_t(5 * TestBlockBytes));
        // The send notification hands back the credit that the tick took.
        QCOMPARE(w->tcpSendCredits(), 1);

        pressTest();
        QCOMPARE(w->ButtonStartTest->text(), QString("Start"));
        QVERIFY(w->ButtonStartTest->isEnabled());
        QCOMPARE(w->tcpSendCredits(), 0);
        const uint32_t sent = w->TcpClient.BytesSent();
        // Each send was taken whole, so the total is a multiple of the block size.
        QCOMPARE(sent % TestBlockBytes, 0u);
        // The timer may have sent more after the fifth block and before the stop. If six had gone
        // out, one more block is read here, so that the stream holds all that was counted.
        stream += ReadPumping(peer, sent - stream.size());
        QCOMPARE(stream.size(), size_t(sent));
        QString why;
        QVERIFY2(IsCountingFrom(stream, 0, &why), qPrintable(why));
        // The next word to send. Words have 4 bytes, so the pattern stands at a quarter of the
        // bytes sent.
        QCOMPARE(w->tcpPattern(), sent / 4);
        // Ticks go on while stopped: labels follow the counters, nothing more is sent.
        QTRY_COMPARE(w->LabelSend->text(), QString::number(sent));
        QVERIFY(ReadPumping(peer, 1, 50).empty());

        pressTest();
        const std::string again = ReadPumping(peer, TestBlockBytes);
        pressTest();
        // The words begin at 0 again while BytesSent goes on from the first run, which is why the
        // second summary below is compared with a difference.
        QVERIFY2(IsCountingFrom(again, 0, &why), qPrintable(why));
        // Each stop is followed by the run's duration, bytes and mean rate.
        const QStringList lines = linesFrom(1);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 2), (QStringList{"Test start", "Test stop"}));
        QCOMPARE(lines.mid(3, 2), (QStringList{"Test start", "Test stop"}));
        const QRegularExpression run(
            "^TCP tx: [0-9]+\\.[0-9] s, ([0-9]+) bytes, [0-9.]+ (B|kB|MB)/s; TCP→COM –$");
        const auto first = run.match(lines[2]);
        const auto second = run.match(lines[5]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[2]));
        QVERIFY2(second.hasMatch(), qPrintable(lines[5]));
        QCOMPARE(first.captured(1).toUInt(), sent);
        QCOMPARE(second.captured(1).toUInt(), w->TcpClient.BytesSent() - sent);
    }

    void atMostOneBlockPerTick() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        QVERIFY(peer.Valid());
        // Ticks are driven by hand, each one counted with the sends it made.
        w->Timer->stop();
        int sends = 0;
        // Wrapped, not replaced. The window's own handler has to run after the counting, since it
        // gives back the credit without which the next tick would not send.
        auto notify = w->TcpClient.OnSend;
        w->TcpClient.OnSend = [&, notify](TTcpClient* c, char* b, int& n) {
            ++sends;
            notify(c, b, n);
        };
        pressTest();
        std::string stream;
        for (int i = 0; i < 20; ++i) {
            sends = 0;
            // Called directly, with the timer stopped, so sends holds exactly what this one tick
            // did.
            w->TimerTimer();
            QVERIFY(sends <= 1);
            QCOMPARE(w->tcpSendCredits(), 1);
            // Reads all that was just sent. The buffers never fill up, every tick finds the socket
            // writable, and twenty ticks make exactly twenty blocks.
            stream += ReadPumping(peer, w->TcpClient.BytesSent() - stream.size());
        }
        QCOMPARE(w->TcpClient.BytesSent(), uint32_t(20 * TestBlockBytes));
        QString why;
        QVERIFY2(IsCountingFrom(stream, 0, &why), qPrintable(why));
    }

    void reconnectingStartsTheCountersAtZero() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        QVERIFY(peer.Valid());
        // Traffic both ways gives both counters and both labels something to be reset from.
        QVERIFY(peer.SendAll("hello"));
        pressTest();
        ReadPumping(peer, TestBlockBytes);
        QTRY_COMPARE(w->TcpClient.BytesReceived(), 5u);
        // The label follows with a tick. Without this wait it might still read 0 from the start,
        // and the check after reconnecting would pass for the wrong reason.
        QTRY_VERIFY(w->LabelSend->text() != "0");
        const uint32_t sent = w->TcpClient.BytesSent();
        press();
        verifyDown("after closing");
        // How much was sent depends on the number of ticks, so only the received part is fixed.
        QVERIFY(LogLines(*w).last().startsWith("BytesReceived:5, BytesSent:"));

        press();
        TPeer second = server.Accept();
        QVERIFY(second.Valid());
        QVERIFY(w->tcpConnected());
        QCOMPARE(w->TcpClient.BytesReceived(), 0u);
        QCOMPARE(w->TcpClient.BytesSent(), 0u);
        // Compared without waiting: connecting writes the labels itself and does not leave it to
        // the first tick.
        QCOMPARE(w->LabelReceived->text(), QString("0"));
        QCOMPARE(w->LabelSend->text(), QString("0"));
        QVERIFY(sent > 0);
        // The new link counts its own bytes from there.
        QVERIFY(second.SendAll("abc"));
        QTRY_COMPARE(w->LabelReceived->text(), QString("3"));
        press();
        QCOMPARE(LogLines(*w).last(), Counters(3, 0));
    }

    void bytesFromThePeerShowUnderRxAndInTheClosingCounters() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        // More than one receive's worth, so several ticks must each take their share.
        QVERIFY(peer.SendAll(std::string(100000, '\x5a')));
        QTRY_COMPARE(w->LabelReceived->text(), QString("100000"));
        QCOMPARE(w->LabelSend->text(), QString("0"));
        press();
        QCOMPARE(linesFrom(1), (QStringList{kDisconnected, Counters(100000, 0)}));
        // Closing leaves the last numbers on display; only a new link clears them.
        QCOMPARE(w->LabelReceived->text(), QString("100000"));
    }

    void closeDuringTheTestEndsItWithoutAStopLine() {
        TLoopbackServer server;
        TPeer peer = connectAndStartTest(server);
        QTRY_VERIFY(w->LabelSend->text() != "0");
        const QString shown = w->LabelSend->text();
        press();
        // Read after the press, so that it includes whatever was sent up to the close.
        const uint32_t sent = w->TcpClient.BytesSent();
        // Only the connect line is left out, so a "Test stop" or a summary would show up here as
        // an extra line.
        QCOMPARE(linesFrom(1), (QStringList{"Test start", kDisconnected, Counters(0, sent)}));
        verifyDown("closed during the test");
        // Time for several ticks. The timer is stopped, so the label has to stay as it was.
        QTest::qWait(30);
        QCOMPARE(w->LabelSend->text(), shown);
        // Bytes still in the socket's buffer at the close are delivered before the end of the
        // stream, so the peer gets every byte that was counted.
        QCOMPARE(firstBlock.size() + peer.ReadToEnd().size(), size_t(sent));
    }

    void resetByThePeerLeavesAStaleLinkThatTheNextPressCloses() {
        TLoopbackServer server;
        TPeer peer = connectAndStartTest(server);
        peer.Reset();
        QTRY_VERIFY_WITH_TIMEOUT(!w->tcpConnected(), kPatienceMs);
        // The first two lines are the connect line and "Test start".
        verifyBreakLines(linesFrom(2));
        verifyDown("after a reset");
        // Stale: the window let go, the client still holds its connected socket.
        QVERIFY(w->TcpClient.Connected());
        const qsizetype afterBreak = LogLines(*w).size();

        // The button already reads "Open", but this press only releases the old socket. It takes
        // another one to connect again.
        press();
        QStringList closing = linesFrom(afterBreak);
        const QString counters = Counters(w->TcpClient.BytesReceived(), w->TcpClient.BytesSent());
        // A failing shut-down adds its own error line and disconnect block first.
        if (closing.size() == 5) {
            QVERIFY2(IsErrorLine(closing[0]), qPrintable(closing[0]));
            QCOMPARE(closing.mid(1, 2), (QStringList{kDisconnected, counters}));
            closing = closing.mid(3);
        }
        QCOMPARE(closing, (QStringList{kDisconnected, counters}));
        verifyDown("after closing a stale link");
        QVERIFY(!w->TcpClient.Active());

        const qsizetype afterClose = LogLines(*w).size();
        press();
        QVERIFY(server.Accept().Valid());
        QCOMPARE(linesFrom(afterClose), QStringList{kConnected + PortOf(server)});
    }

    void orderlyCloseByThePeerGoesUnnoticedUntilASendFails() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        TPeer peer = server.Accept();
        peer.Close();
        int ticks = 0;
        QObject::connect(w->Timer, &QTimer::timeout, w.get(), [&ticks] { ++ticks; });
        // Ten ticks pass over the closed link and nothing is logged: the window still takes it for
        // connected.
        QTRY_VERIFY(ticks >= 10);
        QCOMPARE(LogLines(*w).size(), 1);
        QVERIFY(w->tcpConnected());
        QCOMPARE(w->ButtonConnect->text(), QString("Close"));

        pressTest();
        // The first send is still accepted by the kernel. The peer's closed socket answers it with
        // a reset, and a later call runs into that, so the break takes more than one tick to show.
        QTRY_VERIFY_WITH_TIMEOUT(!w->tcpConnected(), kPatienceMs);
        verifyBreakLines(linesFrom(2));
        QVERIFY(w->TcpClient.Connected());
    }

    void peerThatStopsReadingHoldsTheTestBackWithoutHangingTheWindow() {
        TLoopbackServer server;
        target("127.0.0.1", PortOf(server));
        press();
        // The peer keeps its default receive buffer: a window smaller than loopback's segment
        // size reopens only through the sender's backed-off probes, and reading would crawl.
        TPeer peer = server.Accept();
        // A hang detector only: the gap is compared with a bound far above any healthy tick.
        QElapsedTimer sinceProbe;
        qint64 longestGap = 0;
        QTimer probe;
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, sinceProbe.restart()); });
        // Connected after the window's own handler, so it sees each tick's outcome.
        uint32_t lastSent = 0;
        int idleTicks = 0;
        QObject::connect(w->Timer, &QTimer::timeout, w.get(), [&] {
            const uint32_t sent = w->TcpClient.BytesSent();
            // Counts ticks in a row without progress; a single byte sent starts it again from 0.
            idleTicks = sent == lastSent ? idleTicks + 1 : 0;
            lastSent = sent;
        });
        sinceProbe.start();
        probe.start();
        pressTest();
        // Once the buffers are full the socket tests unwritable, or a send comes back short.
        QTRY_VERIFY_WITH_TIMEOUT(idleTicks >= 50 || LogLines(*w).contains(kShortSend), 30000);
        probe.stop();
        QVERIFY2(longestGap < 2000, qPrintable(QString("event loop held %1 ms").arg(longestGap)));
        const QStringList held = linesFrom(2);
        // Short sends are the only lines allowed after the start. An error or a disconnect would
        // mean that a full buffer had been taken for a broken link.
        QVERIFY2(held.count(kShortSend) == held.size(), qPrintable(held.join(" | ")));
        QVERIFY(w->tcpConnected());
        QVERIFY(w->tcpTestOn());
        QCOMPARE(w->ButtonConnect->text(), QString("Close"));
        QVERIFY(w->TcpClient.Connected());

        // Reading again lets the test go on where it stopped.
        const uint32_t stalledAt = w->TcpClient.BytesSent();
        // Asks for one block more than had been sent at the stall, which can only arrive if the
        // window goes on sending.
        std::string stream = ReadPumping(peer, stalledAt + TestBlockBytes);
        QVERIFY(w->TcpClient.BytesSent() > stalledAt);
        pressTest();
        const uint32_t sent = w->TcpClient.BytesSent();
        stream += ReadPumping(peer, sent - stream.size());
        QCOMPARE(stream.size(), size_t(sent));
        // A short send is finished before the next block: the stream has no gap.
        QString why;
        QVERIFY2(IsCountingFrom(stream, 0, &why), qPrintable(why));
    }

    void destroyingTheWindowEndsTheLink_data() {
        QTest::addColumn<bool>("listening");
        QTest::newRow("connected") << true;
        QTest::newRow("failed attempt") << false;
    }
    void destroyingTheWindowEndsTheLink() {
        QFETCH(bool, listening);
        TLoopbackServer server(listening);
        target("127.0.0.1", PortOf(server));
        const int before = OpenDescriptors();
        press();
        // Accept only where a connection was made; the other row has none to wait for.
        TPeer peer = listening ? server.Accept() : TPeer();
        const qsizetype shown = LogLines(*w).size();
        // The log goes with the window, so it is read inside the last notification.
        QStringList atClose;
        QPlainTextEdit* memo = w->Memo;
        auto notify = w->TcpClient.OnDisconnect;
        // While w.reset() runs, the unique_ptr is already empty, so this handler must not go
        // through w. The log's pointer and the window's own handler are copied into it beforehand.
        w->TcpClient.OnDisconnect = [&, memo, notify](TTcpClient* s) {
            // The window's handler first, since it writes the lines that are read right after it.
            notify(s);
            atClose = memo->toPlainText().split('\n').mid(shown);
        };
        w.reset();
        if (listening) {
            QCOMPARE(atClose, (QStringList{kDisconnected, Counters(0, 0)}));
            QCOMPARE(peer.ReadToEnd(), std::string());
            // Closed by hand, so that the test's own end of the link is not counted below.
            peer.Close();
        } else {
            // A failed attempt has had its disconnect lines already, so its socket goes without
            // another notification. That it does go is shown by the count below.
            QVERIFY(atClose.isEmpty());
        }
        QCOMPARE(OpenDescriptors(), before);
    }
};

int main(int argc, char** argv) {
    // As in the serial tests, the window runs under a TApplication, which QTEST_MAIN would not
    // make.
    TApplication app(argc, argv);
    TApplication::SetTitle(QStringLiteral("Zembrak Tester"));
    TestWindowTcp t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_window_tcp.moc"

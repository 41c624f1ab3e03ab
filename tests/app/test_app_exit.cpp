// The program ends normally when its window closes, whatever state the serial port is in:
// an open port is left to the system at exit. Each case is a process of its own, started
// the way a user starts the program and ended by closing its window.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestAppExit : public QObject {
    Q_OBJECT
private slots:
    void exitStatusIsZero_data() {
        QTest::addColumn<QString>("state");
        for (const char* s : {"running", "stalled", "hungup", "held", "closed"})
            QTest::newRow(s) << QString(s);
    }
    void exitStatusIsZero() {
        QFETCH(QString, state);
        QProcess probe;
        // A runtime folder of its own, or Qt warns on stderr about the missing one.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        probe.setProcessEnvironment(env);
        probe.start(ZT_APP_EXIT_PROBE, {state});
        QVERIFY(probe.waitForStarted());
        if (!probe.waitForFinished(60000)) {
            probe.kill();
            probe.waitForFinished();
            QFAIL("the program did not end");
        }
        const QString err = QString::fromUtf8(probe.readAllStandardError());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0,
                 qPrintable(QString("exit %1: %2").arg(probe.exitCode()).arg(err)));
        QCOMPARE(err, QString());
    }
};

QTEST_GUILESS_MAIN(TestAppExit)
#include "test_app_exit.moc"

#include <QtTest>
class TestWindowTcp : public QObject {
    Q_OBJECT
};
QTEST_MAIN(TestWindowTcp)
#include "test_window_tcp.moc"

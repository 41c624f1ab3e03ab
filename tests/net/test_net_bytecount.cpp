// The byte counters wrap at 2^32 instead of overflowing into nonsense.
#include "net/ByteCount.h"

#include <QtTest>

using namespace zt_net;

class TestNetByteCount : public QObject {
    Q_OBJECT
private slots:
    void counting_data();
    void counting();
};

void TestNetByteCount::counting_data() {
    QTest::addColumn<quint32>("start");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<quint32>("result");
    QTest::newRow("plain") << quint32(10) << qint64(8192) << quint32(8202);
    QTest::newRow("nothing") << quint32(7) << qint64(0) << quint32(7);
    QTest::newRow("to the top") << quint32(4294967295u - 8192) << qint64(8192)
                                << quint32(4294967295u);
    QTest::newRow("past the top wraps") << quint32(4294967295u) << qint64(1) << quint32(0);
    QTest::newRow("block across the top") << quint32(4294963200u) << qint64(8192) << quint32(4096);
    QTest::newRow("negative adds nothing") << quint32(5) << qint64(-1) << quint32(5);
}

void TestNetByteCount::counting() {
    QFETCH(quint32, start);
    QFETCH(qint64, count);
    QFETCH(quint32, result);
    QCOMPARE(AddByteCount(start, count), result);
}

QTEST_GUILESS_MAIN(TestNetByteCount)
#include "tst_net_bytecount.moc"

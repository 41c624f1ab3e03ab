#include "platform/errors.h"
#include "settings_dialog/IntConvert.h"

#include <QTest>

class TestIntConvert : public QObject {
    Q_OBJECT
private slots:
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
};

void TestIntConvert::valid_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("plain") << QByteArray("12") << 12;
    QTest::newRow("leading blanks skipped") << QByteArray("   12") << 12;
    QTest::newRow("plus") << QByteArray("+7") << 7;
    QTest::newRow("minus") << QByteArray("-7") << -7;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("leading zeros") << QByteArray("0000000000000012") << 12;
    QTest::newRow("max") << QByteArray("2147483647") << qint32(2147483647);
    QTest::newRow("min") << QByteArray("-2147483648") << qint32(-2147483647 - 1);
    QTest::newRow("dollar") << QByteArray("$10") << 16;
    QTest::newRow("0x mixed case digits") << QByteArray("0x1F") << 31;
    QTest::newRow("0X") << QByteArray("0Xff") << 255;
    QTest::newRow("x") << QByteArray("x10") << 16;
    QTest::newRow("X") << QByteArray("X10") << 16;
    QTest::newRow("blanks then sign then hex") << QByteArray("  +$a") << 10;
    QTest::newRow("negated hex") << QByteArray("-0x1") << -1;
    QTest::newRow("all ones pattern") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("top bit pattern") << QByteArray("$80000000") << qint32(-2147483647 - 1);
    QTest::newRow("negated top bit wraps") << QByteArray("-$80000000") << qint32(-2147483647 - 1);
    QTest::newRow("negated all ones") << QByteArray("-$FFFFFFFF") << 1;
    QTest::newRow("eight hex digits with zeros") << QByteArray("$0000000A") << 10;
}

void TestIntConvert::valid() {
    QFETCH(QByteArray, text);
    QFETCH(qint32, expected);
    QCOMPARE(StrToInt(text.toStdString()), expected);
}

void TestIntConvert::invalid_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks only") << QByteArray("   ");
    QTest::newRow("trailing blank") << QByteArray("12 ");
    QTest::newRow("blank after sign") << QByteArray("- 1");
    QTest::newRow("above max") << QByteArray("2147483648");
    QTest::newRow("below min") << QByteArray("-2147483649");
    QTest::newRow("far above max") << QByteArray("99999999999999999999999");
    QTest::newRow("nine hex digits") << QByteArray("$123456789");
    QTest::newRow("nine hex digits, leading zero") << QByteArray("0x000000001");
    QTest::newRow("dollar alone") << QByteArray("$");
    QTest::newRow("minus alone") << QByteArray("-");
    QTest::newRow("plus alone") << QByteArray("+");
    QTest::newRow("0x alone") << QByteArray("0x");
    QTest::newRow("x alone") << QByteArray("x");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("bad hex digit") << QByteArray("$1G");
    QTest::newRow("decimal point") << QByteArray("1.0");
    QTest::newRow("two signs") << QByteArray("+-1");
    QTest::newRow("hex then text") << QByteArray("$10h");
    QTest::newRow("prefix doubled") << QByteArray("$$1");
    QTest::newRow("cyrillic") << QByteArray("пять");
}

void TestIntConvert::invalid() {
    QFETCH(QByteArray, text);
    const std::string s = text.toStdString();
    try {
        StrToInt(s);
        QFAIL("no error");
    } catch (const EConvertError& e) {
        QCOMPARE(std::string(e.what()), "'" + s + "' is not a valid integer value");
    }
}

QTEST_APPLESS_MAIN(TestIntConvert)
#include "test_int_convert.moc"

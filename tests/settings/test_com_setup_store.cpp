#include "platform/errors.h"
#include "serial/ComPort.h"
#include "settings_dialog/ComSetup.h"
#include "support/dcb_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Shown by a list whose loaded value is in no row of its table. No table contains this text, so
// storing it leaves the old value in place.
const QString Undocumented = QString::fromUtf8("не документирован");

// Fields the dialog never shows; they must come back from a store as they went in.
DCB DcbWithForeignFields(uint32_t flags, DWORD baud, BYTE byteSize, BYTE parity, BYTE stopBits) {
    // Zeroed first, because SameDcb compares raw bytes and must not meet any that were left unset.
    DCB dcb{};
    dcb.DCBlength = 28;
    dcb.BaudRate = baud;
    // Written as one word, so that bits without a control in the dialog can be set too.
    SetDcbFlagWord(dcb, flags);
    // The values from here on are nonzero, so a store that cleared one of these fields would be
    // noticed.
    dcb.wReserved = 0x1234;
    dcb.XonLim = 100;
    dcb.XoffLim = 200;
    dcb.ByteSize = byteSize;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    dcb.wReserved1 = 0x5678;
    return dcb;
}

QStringList EditTexts(const TComSetupDlg& dlg) {
    // The order is that of the boxes on the form from top to bottom, which is neither their
    // numbering nor the order StoredNumbers uses.
    return {dlg.Edit1->text(), dlg.Edit2->text(), dlg.Edit3->text(), dlg.Edit6->text(),
            dlg.Edit7->text(), dlg.Edit4->text(), dlg.Edit5->text()};
}

// The seven numbers in the order StoreToDCB stores them.
QList<qint64> StoredNumbers() {
    // The matching boxes are Edit6, Edit1, Edit2, Edit3, Edit7, Edit4 and Edit5. qint64 holds both
    // the unsigned timeouts and the signed queue sizes without changing a value.
    return {ComTimeouts.ReadIntervalTimeout,
            ComTimeouts.ReadTotalTimeoutMultiplier,
            ComTimeouts.WriteTotalTimeoutMultiplier,
            ComTimeouts.ReadTotalTimeoutConstant,
            ComTimeouts.WriteTotalTimeoutConstant,
            ComInQueueSize,
            ComOutQueueSize};
}

// Returns the text of the conversion error, or an empty string if the store ran to its end. The
// DCB and the globals keep whatever was stored before the error.
QString ConvertErrorOf(TComSetupDlg& dlg, DCB& dcb) {
    try {
        dlg.StoreToDCB(dcb);
    } catch (const EConvertError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestComSetupStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstShowingAfterStartup();
    void storingUnchangedKeepsEverything();
    void dcbRoundTrip_data();
    void dcbRoundTrip();
    void numberDisplay_data();
    void numberDisplay();
    void multiplierZeroBecomesOne_data();
    void multiplierZeroBecomesOne();
    void partialStore_data();
    void partialStore();
    void typedBaudNotInTableIsIgnored();
    void hiddenParityListIsStillStored();
    void negativeTimeoutCannotBeStoredBack();
    void hexAndNegativeQueueSizes();

private:
    std::unique_ptr<TComSetupDlg> dlg;
};

void TestComSetupStore::init() {
    SetStartupSettings();
    dlg = std::make_unique<TComSetupDlg>();
}

void TestComSetupStore::firstShowingAfterStartup() {
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->ComboBox1->currentText(), QStringLiteral("1000000"));
    QVERIFY(!dlg->CheckBox1->isChecked());
    QVERIFY(dlg->ComboBox6->isHidden());
    // The list is filled even while it is hidden, because StoreToDCB reads it in either state.
    QCOMPARE(dlg->ComboBox6->currentText(), QStringLiteral("None"));
    QCOMPARE(dlg->ComboBox2->currentText(), QStringLiteral("8"));
    QCOMPARE(dlg->ComboBox3->currentText(), QStringLiteral("1"));
    QCOMPARE(dlg->ComboBox4->currentText(), QStringLiteral("Enable"));
    QVERIFY(dlg->CheckBox2->isChecked());
    QCOMPARE(dlg->ComboBox5->currentText(), QStringLiteral("Disable"));
    QVERIFY(!dlg->CheckBox3->isChecked());
    QCOMPARE(EditTexts(*dlg), QStringList({"1", "1", "10", "10", "0", "65536", "65536"}));
}

void TestComSetupStore::storingUnchangedKeepsEverything() {
    const DCB before = ComDCB;
    const QList<qint64> numbers = StoredNumbers();
    dlg->LoadFromDCB(ComDCB);
    dlg->StoreToDCB(ComDCB);
    QVERIFY(SameDcb(ComDCB, before));
    QCOMPARE(StoredNumbers(), numbers);
}

void TestComSetupStore::dcbRoundTrip_data() {
    // Bit 0 is binary mode, bit 1 parity checking, bit 2 CTS flow, bit 3 DSR flow, bits 4 and 5
    // DTR control, and bits 12 and 13 RTS control. So 0x1005 means binary mode, CTS flow, DTR 0
    // and RTS 1, which the lists show as Disable and Enable.
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QStringList>("lists"); // ComboBox1, 2, 3, 6, 4, 5
    QTest::addColumn<QList<bool>>("ticks"); // CheckBox1, 2, 3
    QTest::addColumn<uint>("storedFlags");
    const QString u = Undocumented;
    QTest::newRow("start-up") << 0x1005u << 1000000u << 8 << 0 << 0
                              << QStringList{"1000000", "8", "1", "None", "Enable", "Disable"}
                              << QList<bool>{false, true, false} << 0x1005u;
    // Bit 0 is clear when loaded and set when stored, so 0x1004 becomes 0x1005. In the other rows
    // the flags come back unchanged.
    QTest::newRow("binary mode always set")
        << 0x1004u << 9600u << 8 << 0 << 0
        << QStringList{"9600", "8", "1", "None", "Enable", "Disable"}
        << QList<bool>{false, true, false} << 0x1005u;
    // Stop bits are a code, not a count: 2 stands for two stop bits, while 1 would be shown as
    // 1.5.
    QTest::newRow("7E2 with parity checking")
        << 0x1003u << 115200u << 7 << 2 << 2
        << QStringList{"115200", "7", "2", "Even", "Enable", "Disable"}
        << QList<bool>{true, false, false} << 0x1003u;
    // 0x2029 has bits 0, 3, 5 and 13 set: binary mode, DSR flow, and the value 2, Handshake, in
    // both control fields.
    QTest::newRow("DSR flow, both handshakes")
        << 0x2029u << 3000000u << 6 << 3 << 0
        << QStringList{"3000000", "6", "1", "Mark", "Handshake", "Handshake"}
        << QList<bool>{false, false, true} << 0x2029u;
    QTest::newRow("RTS toggle, DTR enable, 1.5 stop")
        << 0x3011u << 57600u << 5 << 4 << 1
        << QStringList{"57600", "5", "1.5", "Space", "Toggle", "Enable"}
        << QList<bool>{false, false, false} << 0x3011u;
    // Bits 6 to 11 and 14 to 31 have no control in the dialog and are all set here. The store must
    // merge its own bits into the old word; building a new one would lose them.
    QTest::newRow("foreign flag bits kept")
        << 0xFFFFDFC1u << 9600u << 8 << 1 << 0
        << QStringList{"9600", "8", "1", "Odd", "Enable", "Disable"}
        << QList<bool>{false, false, false} << 0xFFFFDFC1u;
    // Both control fields are two bits wide. The RTS table has rows for 0 to 3, so it needs no
    // marker, while 3 in the DTR field has no row and must survive like the odd byte size, parity
    // and stop bits.
    QTest::newRow("values in no table survive")
        << 0x1031u << 4800u << 9 << 9 << 7 << QStringList{u, u, u, u, "Enable", u}
        << QList<bool>{false, false, false} << 0x1031u;
}

void TestComSetupStore::dcbRoundTrip() {
    QFETCH(uint, flags);
    QFETCH(uint, baud);
    QFETCH(int, byteSize);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(QStringList, lists);
    QFETCH(QList<bool>, ticks);
    QFETCH(uint, storedFlags);
    const DCB in = DcbWithForeignFields(flags, baud, BYTE(byteSize), BYTE(parity), BYTE(stopBits));
    dlg->LoadFromDCB(in);
    QCOMPARE(QStringList({dlg->ComboBox1->currentText(), dlg->ComboBox2->currentText(),
                          dlg->ComboBox3->currentText(), dlg->ComboBox6->currentText(),
                          dlg->ComboBox4->currentText(), dlg->ComboBox5->currentText()}),
             lists);
    QCOMPARE(QList<bool>({dlg->CheckBox1->isChecked(), dlg->CheckBox2->isChecked(),
                          dlg->CheckBox3->isChecked()}),
             ticks);
    // Visibility of the parity list comes from the parity checking bit, not from the parity value:
    // the row with Odd but a clear bit keeps it hidden.
    QCOMPARE(dlg->ComboBox6->isHidden(), !ticks[0]);

    // Starts as a copy, since StoreToDCB changes only the parts it has controls for. The result
    // may differ from the input in the flag word alone.
    DCB out = in;
    dlg->StoreToDCB(out);
    QCOMPARE(DcbFlagWord(out), uint32_t(storedFlags));
    DCB expected = in;
    SetDcbFlagWord(expected, storedFlags);
    QVERIFY(SameDcb(out, expected));
}

void TestComSetupStore::numberDisplay_data() {
    QTest::addColumn<QList<uint>>("timeouts"); // COMMTIMEOUTS member order
    QTest::addColumn<int>("inQueue");
    QTest::addColumn<int>("outQueue");
    QTest::addColumn<QStringList>("texts"); // Edit1, 2, 3, 6, 7, 4, 5
    QTest::newRow("start-up") << QList<uint>{10, 1, 10, 1, 0} << 65536 << 65536
                              << QStringList{"1", "1", "10", "10", "0", "65536", "65536"};
    // The two multiplier boxes turn 0 into 1, so loading a zero multiplier and storing it unedited
    // would make it 1.
    QTest::newRow("zero multipliers show as 1")
        << QList<uint>{0, 0, 0, 0, 0} << 0 << 0 << QStringList{"1", "1", "0", "0", "0", "0", "0"};
    // Timeouts above 2147483647 must still be shown as positive numbers. The lowest int is written
    // as a subtraction because 2147483648 does not fit into an int literal.
    QTest::newRow("timeouts unsigned, queues signed")
        << QList<uint>{4294967295u, 2147483648u, 7, 3000000000u, 4294967295u} << -5
        << (-2147483647 - 1) << QStringList{"2147483648", "3000000000", "7",          "4294967295",
                                            "4294967295", "-5",         "-2147483648"};
    QTest::newRow("no grouping") << QList<uint>{1234567, 1, 1, 1, 1} << 1048576 << 1000000
                                 << QStringList{"1", "1",       "1",      "1234567",
                                                "1", "1048576", "1000000"};
}

void TestComSetupStore::numberDisplay() {
    QFETCH(QList<uint>, timeouts);
    QFETCH(int, inQueue);
    QFETCH(int, outQueue);
    QFETCH(QStringList, texts);
    // The members are read interval, read multiplier, read constant, write multiplier and write
    // constant, so the second value goes to Edit1 and the first to Edit6.
    ComTimeouts = COMMTIMEOUTS{timeouts[0], timeouts[1], timeouts[2], timeouts[3], timeouts[4]};
    ComInQueueSize = inQueue;
    ComOutQueueSize = outQueue;
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(EditTexts(*dlg), texts);
}

// The rule looks at the number and not at the text: "000", "-0" and "$0" all convert to 0 and
// become 1. Text that does not convert is left alone, so the user can clear the box or start with
// a sign.
void TestComSetupStore::multiplierZeroBecomesOne_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zero") << "0"
                          << "1";
    QTest::newRow("zeros") << "000"
                           << "1";
    QTest::newRow("minus zero") << "-0"
                                << "1";
    QTest::newRow("hex zero") << "$0"
                              << "1";
    QTest::newRow("empty stays") << ""
                                 << "";
    QTest::newRow("lone sign stays") << "-"
                                     << "-";
    QTest::newRow("letters stay") << "abc"
                                  << "abc";
    QTest::newRow("negative stays") << "-5"
                                    << "-5";
    // A blank after the digits keeps the text from converting, so it is not taken for a zero. A
    // blank in front is accepted, as hexAndNegativeQueueSizes shows.
    QTest::newRow("blank after zero stays") << "0 "
                                            << "0 ";
}

void TestComSetupStore::multiplierZeroBecomesOne() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    for (QLineEdit* edit : {dlg->Edit1, dlg->Edit2}) {
        // Starts from 7, so the 1 expected after a zero cannot be left over from the box's initial
        // text.
        edit->setText(QStringLiteral("7"));
        edit->setText(typed);
        QCOMPARE(edit->text(), shown);
    }
    // The other timeout boxes accept 0.
    for (QLineEdit* edit : {dlg->Edit3, dlg->Edit6, dlg->Edit7}) {
        edit->setText(QStringLiteral("0"));
        QCOMPARE(edit->text(), QStringLiteral("0"));
    }
}

void TestComSetupStore::partialStore_data() {
    QTest::addColumn<QString>("failing");
    // The number of values that StoreToDCB writes before it reaches the failing box.
    QTest::addColumn<int>("storedBefore");
    QTest::newRow("Edit6") << "Edit6" << 0;
    // Edit6, Edit1, Edit2 and Edit3 come before this box, which makes four.
    QTest::newRow("Edit7") << "Edit7" << 4;
    QTest::newRow("Edit4") << "Edit4" << 5;
    QTest::newRow("Edit5") << "Edit5" << 6;
}

// A box that does not convert ends the store there; what came before stays stored.
void TestComSetupStore::partialStore() {
    QFETCH(QString, failing);
    QFETCH(int, storedBefore);
    dlg->LoadFromDCB(ComDCB);
    const QList<qint64> oldNumbers = StoredNumbers();
    const QList<qint64> newNumbers = {20, 2, 3, 30, 5, 1024, 2048};
    // Index i means the same setting here, in newNumbers and in StoredNumbers, so the three orders
    // must be kept in step.
    QLineEdit* edits[] = {dlg->Edit6, dlg->Edit1, dlg->Edit2, dlg->Edit3,
                          dlg->Edit7, dlg->Edit4, dlg->Edit5};
    for (int i = 0; i < 7; ++i)
        edits[i]->setText(QString::number(newNumbers[i]));
    dlg->ComboBox1->setEditText(QStringLiteral("115200"));
    dlg->CheckBox3->setChecked(true);
    // Comes last, to replace the valid number the loop has just put into this box. The second
    // character is a letter O, not a zero.
    dlg->findChild<QLineEdit*>(failing)->setText(QStringLiteral("1O"));

    QCOMPARE(ConvertErrorOf(*dlg, ComDCB), QStringLiteral("'1O' is not a valid integer value"));
    QCOMPARE(ComDCB.BaudRate, DWORD(115200));
    // The seeded 0x1005 plus bit 3 from the DSR check box gives 0x100D. The DCB is finished before
    // the first number is converted, so this holds for each row, even when Edit6 fails at once.
    QCOMPARE(DcbFlagWord(ComDCB), 0x100Du);
    // With Edit7 failing, storedBefore is 4: the new 20, 2, 3 and 30 are followed by the old 0,
    // 65536 and 65536.
    QCOMPARE(StoredNumbers(), newNumbers.mid(0, storedBefore) + oldNumbers.mid(storedBefore));
}

// A typed rate is looked up in the table and not read as a number. 4800 has no row, so the store
// keeps 1000000, and the next load shows that again.
void TestComSetupStore::typedBaudNotInTableIsIgnored() {
    dlg->LoadFromDCB(ComDCB);
    dlg->ComboBox1->setEditText(QStringLiteral("4800"));
    dlg->StoreToDCB(ComDCB);
    QCOMPARE(ComDCB.BaudRate, DWORD(1000000));
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->ComboBox1->currentText(), QStringLiteral("1000000"));
}

void TestComSetupStore::hiddenParityListIsStillStored() {
    // Sets the parity checking bit, so that the load ticks CheckBox1 and shows the list.
    SetDcbFlagWord(ComDCB, DcbFlagWord(ComDCB) | 0x2);
    ComDCB.Parity = 2;
    dlg->LoadFromDCB(ComDCB);
    QVERIFY(!dlg->ComboBox6->isHidden());
    dlg->ComboBox6->setCurrentIndex(2); // "Odd"
    dlg->CheckBox1->setChecked(false);
    QVERIFY(dlg->ComboBox6->isHidden());
    // The check box and the list are stored separately: unticking clears bit 1 only, while the
    // hidden list still writes Parity, here 1 for Odd.
    dlg->StoreToDCB(ComDCB);
    QCOMPARE(DcbFlagWord(ComDCB) & 0x2, 0u);
    QCOMPARE(ComDCB.Parity, BYTE(1));
}

// A negative timeout is kept as its bit pattern, whose unsigned display no longer converts:
// storing it back fails at Edit6 after the DCB changes are in.
void TestComSetupStore::negativeTimeoutCannotBeStoredBack() {
    dlg->LoadFromDCB(ComDCB);
    dlg->Edit6->setText(QStringLiteral("-1"));
    dlg->StoreToDCB(ComDCB);
    QCOMPARE(ComTimeouts.ReadIntervalTimeout, 4294967295u);

    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->Edit6->text(), QStringLiteral("4294967295"));
    dlg->ComboBox1->setCurrentIndex(0);
    // Changed after the load, so Edit1 still holds 1. This is the next number after Edit6 in store
    // order; if the store went on past the error, 99 would be overwritten.
    ComTimeouts.ReadTotalTimeoutMultiplier = 99;
    QCOMPARE(ConvertErrorOf(*dlg, ComDCB),
             QStringLiteral("'4294967295' is not a valid integer value"));
    // The rate picked above did arrive, because the DCB is written before Edit6 is read.
    QCOMPARE(ComDCB.BaudRate, DWORD(9600));
    QCOMPARE(ComTimeouts.ReadIntervalTimeout, 4294967295u);
    QCOMPARE(ComTimeouts.ReadTotalTimeoutMultiplier, 99u);
}

void TestComSetupStore::hexAndNegativeQueueSizes() {
    dlg->LoadFromDCB(ComDCB);
    // Both "$" and "0x" mark hexadecimal, and a leading blank is accepted: "$10" is 16 and " 0x1F"
    // is 31. The next load shows them in decimal.
    dlg->Edit4->setText(QStringLiteral("$10"));
    dlg->Edit5->setText(QStringLiteral("-5"));
    dlg->Edit7->setText(QStringLiteral(" 0x1F"));
    dlg->StoreToDCB(ComDCB);
    QCOMPARE(ComInQueueSize, 16);
    // Queue sizes are signed, so -5 stays -5 and is shown that way. In a timeout it would become
    // 4294967291, which cannot be stored back.
    QCOMPARE(ComOutQueueSize, -5);
    QCOMPARE(ComTimeouts.WriteTotalTimeoutConstant, 31u);
    dlg->LoadFromDCB(ComDCB);
    QCOMPARE(dlg->Edit4->text(), QStringLiteral("16"));
    QCOMPARE(dlg->Edit5->text(), QStringLiteral("-5"));
    QCOMPARE(dlg->Edit7->text(), QStringLiteral("31"));
}

QTEST_MAIN(TestComSetupStore)
#include "test_com_setup_store.moc"

/*
 * Checks the settings tables and the combo boxes filled from them in both directions, from text to
 * number and from number to row. A data row names its table by string, and TableNamed turns that
 * name into the real table inside the test. The tests fill a fresh editable combo box and compare
 * what it shows, and what it converts back to, with values written out here by hand. A change to a
 * table row therefore has to be repeated in these lists.
 */
#include "settings_dialog/choice_tables.h"
#include "settings_dialog/combo_table.h"

#include <QComboBox>
#include <QTest>

namespace {

using Rows = QList<QPair<QString, uint>>;

// QHash::value gives a null pointer for a name that is not listed, and the tests use the result
// unchecked, so a new data row needs its table entered here under exactly the same name.
const TStringDword* TableNamed(const QByteArray& name) {
    static const QHash<QByteArray, const TStringDword*> tables = {
        {"BaudRate", BaudRateTable},     {"Parity", ParityTable},
        {"StopBits", StopBitsTable},     {"DataBits", DataBitsTable},
        {"RtsControl", RtsControlTable}, {"DtrControl", DtrControlTable},
    };
    return tables.value(name);
}

QStringList Items(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

// Expected in the edit field when a value has no row. The lookup test also types it in, to show
// that it does not convert to a number.
const QString Undocumented = QString::fromUtf8("не документирован");

} // namespace

// addColumn and QFETCH carry values through Qt's metatype system, which has to know Rows first.
// The macro belongs at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Rows)

class TestComboTable : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs the private slots as tests, except that a slot ending in _data supplies the rows
    // for the slot of the same name without that ending.
    void rows_data();
    void rows();
    void lookupText_data();
    void lookupText();
    void selectValue_data();
    void selectValue();
    void fillReplacesItemsAndText();
};

void TestComboTable::rows_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<Rows>("expected");
    // The text is made from the number, so 9600 gives the row {"9600", 9600}. The order counts,
    // because rows() compares position by position.
    Rows baud;
    for (uint rate : {9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u, 1000000u,
                      1152000u, 1500000u, 1800000u, 2000000u, 2500000u, 3000000u})
        baud << qMakePair(QString::number(rate), rate);
    QTest::newRow("BaudRate") << QByteArray("BaudRate") << baud;
    // Rows stand in list order, not value order: Odd has the value 1 but sits at index 2.
    QTest::newRow("Parity") << QByteArray("Parity")
                            << Rows{
                                   {"None", 0}, {"Even", 2}, {"Odd", 1}, {"Mark", 3}, {"Space", 4}};
    QTest::newRow("StopBits") << QByteArray("StopBits") << Rows{{"1", 0}, {"1.5", 1}, {"2", 2}};
    QTest::newRow("DataBits") << QByteArray("DataBits")
                              << Rows{{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
    QTest::newRow("RtsControl") << QByteArray("RtsControl")
                                << Rows{{"Enable", 1},
                                        {"Disable", 0},
                                        {"Handshake", 2},
                                        {"Toggle", 3}};
    QTest::newRow("DtrControl") << QByteArray("DtrControl")
                                << Rows{{"Enable", 1}, {"Disable", 0}, {"Handshake", 2}};
}

// The list a table fills is the table, item for item, and ends exactly at the terminator.
void TestComboTable::rows() {
    QFETCH(QByteArray, table);
    QFETCH(Rows, expected);
    const TStringDword* rows = TableNamed(table);
    QComboBox combo;
    combo.setEditable(true);
    FillComboFromTable(&combo, rows);
    QStringList texts;
    for (int i = 0; i < expected.size(); ++i) {
        // The size is passed along, so the comparison does not rely on the text ending in a zero
        // byte. QCOMPARE leaves the function on a mismatch, so a table that is too short stops
        // here at its terminator and nothing beyond it is read.
        QCOMPARE(QString::fromUtf8(rows[i].Text.data(), rows[i].Text.size()), expected[i].first);
        QCOMPARE(rows[i].Value, uint32_t(expected[i].second));
        texts << expected[i].first;
    }
    // Catches a table with extra rows. For Parity's five expected rows this looks at rows[5],
    // which must have an empty text.
    QVERIFY(rows[expected.size()].Text.empty());
    QCOMPARE(Items(combo), texts);
}

void TestComboTable::lookupText_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint>("value");
    // The value 0 is a proper hit here, so only the returned bool can tell success from failure.
    QTest::newRow("exact") << QByteArray("Parity") << "None" << true << 0u;
    QTest::newRow("list order is not value order") << QByteArray("Parity") << "Space" << true << 4u;
    QTest::newRow("baud exact") << QByteArray("BaudRate") << "9600" << true << 9600u;
    QTest::newRow("last baud row") << QByteArray("BaudRate") << "3000000" << true << 3000000u;
    // The terminator's text is empty too, so the search has to end there without taking it for a
    // match.
    QTest::newRow("empty text") << QByteArray("Parity") << "" << false << 0u;
    QTest::newRow("other case") << QByteArray("Parity") << "none" << false << 0u;
    // Texts are matched character for character. This and the next two would all read as 9600 to a
    // lenient number parser, yet they are refused.
    QTest::newRow("leading blank") << QByteArray("BaudRate") << " 9600" << false << 0u;
    QTest::newRow("trailing blank") << QByteArray("BaudRate") << "9600 " << false << 0u;
    QTest::newRow("numeric form") << QByteArray("BaudRate") << "9600.0" << false << 0u;
    QTest::newRow("value not in table") << QByteArray("BaudRate") << "4800" << false << 0u;
    QTest::newRow("prefix of a row") << QByteArray("StopBits") << "1." << false << 0u;
    QTest::newRow("Enable in RTS") << QByteArray("RtsControl") << "Enable" << true << 1u;
    QTest::newRow("Enable in DTR") << QByteArray("DtrControl") << "Enable" << true << 1u;
    QTest::newRow("Handshake in DTR") << QByteArray("DtrControl") << "Handshake" << true << 2u;
    // The result depends on the table passed in: Toggle is a row of the RTS table and has no
    // counterpart in the DTR one.
    QTest::newRow("Toggle only in RTS") << QByteArray("DtrControl") << "Toggle" << false << 0u;
    QTest::newRow("undocumented marker") << QByteArray("BaudRate") << Undocumented << false << 0u;
}

// Both the plain lookup and a list showing the text typed by the user.
void TestComboTable::lookupText() {
    QFETCH(QByteArray, table);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(uint, value);
    const TStringDword* rows = TableNamed(table);
    // No row has this value, so a failed lookup that still writes to its output is noticed.
    const uint32_t untouched = 0xDEADBEEF;

    uint32_t out = untouched;
    QCOMPARE(StringToDword(rows, text.toStdString(), out), found);
    QCOMPARE(out, found ? uint32_t(value) : untouched);

    QComboBox combo;
    combo.setEditable(true);
    FillComboFromTable(&combo, rows);
    // Puts text in the edit field as typing would, without picking a row from the list.
    combo.setEditText(text);
    out = untouched;
    QCOMPARE(ComboToDword(&combo, rows, out), found);
    QCOMPARE(out, found ? uint32_t(value) : untouched);
}

void TestComboTable::selectValue_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("parity odd") << QByteArray("Parity") << 1u << 2 << "Odd";
    QTest::newRow("first baud") << QByteArray("BaudRate") << 9600u << 0 << "9600";
    QTest::newRow("rts disable") << QByteArray("RtsControl") << 0u << 1 << "Disable";
    // A value without a row gives index -1, and the marker text appears instead of a number.
    QTest::newRow("baud 4800") << QByteArray("BaudRate") << 4800u << -1 << Undocumented;
    QTest::newRow("dtr 3") << QByteArray("DtrControl") << 3u << -1 << Undocumented;
}

void TestComboTable::selectValue() {
    QFETCH(QByteArray, table);
    QFETCH(uint, value);
    QFETCH(int, index);
    QFETCH(QString, shown);
    const TStringDword* rows = TableNamed(table);
    QCOMPARE(DwordToIndex(rows, value), index);

    QComboBox combo;
    combo.setEditable(true);
    FillComboFromTable(&combo, rows);
    const QStringList items = Items(combo);
    SelectComboByDword(&combo, rows, value);
    QCOMPARE(combo.currentText(), shown);
    QCOMPARE(combo.currentIndex(), index);
    // The marker may appear in the edit field only; adding it as an item would change this list.
    QCOMPARE(Items(combo), items);

    uint32_t out = 0xDEADBEEF;
    // The way back: a selected row returns the value it was chosen by, while the marker is refused
    // and leaves out untouched.
    QCOMPARE(ComboToDword(&combo, rows, out), index >= 0);
    QCOMPARE(out, index >= 0 ? uint32_t(value) : 0xDEADBEEF);

    // Selecting the same row again must bring its text back over whatever was typed.
    if (index >= 0) {
        // Typing leaves the current index alone, so the next call asks for the row that is already
        // current.
        combo.setEditText(QStringLiteral("typed"));
        SelectComboByDword(&combo, rows, value);
        QCOMPARE(combo.currentText(), shown);
    }
}

void TestComboTable::fillReplacesItemsAndText() {
    QComboBox combo;
    combo.setEditable(true);
    // "Even" is also a Parity row, so the exact list comparison below would show it twice if old
    // items survived.
    combo.addItems({"old", "items", "Even"});
    combo.setCurrentIndex(1);
    combo.setEditText(QStringLiteral("typed"));
    FillComboFromTable(&combo, ParityTable);
    QCOMPARE(Items(combo), QStringList({"None", "Even", "Odd", "Mark", "Space"}));
    // Qt makes the first item added to an empty combo box current, so the blank text and the index
    // of -1 have to come from the fill itself.
    QCOMPARE(combo.currentText(), QString());
    QCOMPARE(combo.currentIndex(), -1);
}

QTEST_MAIN(TestComboTable)
#include "test_combo_table.moc"

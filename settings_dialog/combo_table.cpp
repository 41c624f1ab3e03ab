#include "settings_dialog/combo_table.h"

#include <QComboBox>
#include <QString>

void FillComboFromTable(QComboBox* combo, const TStringDword* table) {
    combo->clear();
    for (const TStringDword* row = table; !row->Text.empty(); ++row)
        combo->addItem(QString::fromUtf8(row->Text.data(), qsizetype(row->Text.size())));
    // QComboBox selects the first item it is given; the list must start with none.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
}

void SelectComboByDword(QComboBox* combo, const TStringDword* table, uint32_t value) {
    const int index = DwordToIndex(table, value);
    if (index < 0) {
        combo->setEditText(QString::fromUtf8("не документирован"));
        return;
    }
    // Also rewrites the edit text when the index is already current, replacing a text
    // typed since or the undocumented marker.
    combo->setCurrentIndex(index);
}

bool ComboToDword(const QComboBox* combo, const TStringDword* table, uint32_t& value) {
    return StringToDword(table, combo->currentText().toStdString(), value);
}

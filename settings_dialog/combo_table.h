// Moves choice table rows into and out of the dialog's editable drop-down lists.
#pragma once

#include "settings_dialog/choice_tables.h"

#include <cstdint>

class QComboBox;

// Leaves exactly the table's rows as items, no item selected and an empty text.
void FillComboFromTable(QComboBox* combo, const TStringDword* table);

// A value in no row shows "не документирован" and leaves items and selection alone.
void SelectComboByDword(QComboBox* combo, const TStringDword* table, uint32_t value);

// Reads the text the list shows, chosen or typed, by the rule of StringToDword.
bool ComboToDword(const QComboBox* combo, const TStringDword* table, uint32_t& value);

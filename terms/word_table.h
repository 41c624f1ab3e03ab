// A keyword's table: each row pairs the word a user types or a report writes with its value.
// Lookups are by the table alone, so adding a row is the whole of adding a word.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

template <typename T> struct TWord {
    const char* text;
    T value;
    bool typed = true; // false: written by the reports, never taken from a user
};

// Keywords are taken in any case, as the frame's parity letter is.
inline std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

template <typename Row, size_t N, typename T>
bool FromWord(const Row (&table)[N], const std::string& word, T& value) {
    const std::string lower = LowerAscii(word);
    for (const Row& w : table)
        if (w.typed && lower == w.text) {
            value = w.value;
            return true;
        }
    return false;
}

template <typename Row, size_t N, typename T> const Row& RowOf(const Row (&table)[N], T value) {
    for (const Row& w : table)
        if (w.value == value) return w;
    return table[0];
}

template <typename Row, size_t N, typename T> const char* ToWord(const Row (&table)[N], T value) {
    return RowOf(table, value).text;
}

// "rtscts, xonxoff or none".
template <typename Row, size_t N> std::string WordList(const Row (&table)[N]) {
    std::vector<std::string> words;
    for (const Row& w : table)
        if (w.typed) words.push_back(w.text);
    std::string s;
    for (size_t i = 0; i < words.size(); ++i)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

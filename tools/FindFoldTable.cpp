// Writes addrbook/FindFoldTable.inc: how the find box folds each character (see
// transfer/FindText), as a table the address book library can use without Qt. Every
// character that does not fold to itself is in a row: a run of characters that fold to
// nothing (combining marks), a run that folds to a run of single characters (full-width
// letters, mathematical letters), or one character and what it folds to. Hangul
// syllables are left to the library, which takes them apart as Unicode defines.
// Run it again when Qt's Unicode data changes: the transfer tests compare the library's
// folding with the find box's for every character.

#include <cstdio>

#include <QList>
#include <QString>

#include "FindText.h"

namespace {

constexpr char32_t kHangulFirst = 0xAC00, kHangulLast = 0xD7A3;

struct Row {
    char32_t first = 0, last = 0;
    char32_t base = 0; // the first character's fold in a run; 0: the run is dropped
    QByteArray text;   // what a single character folds to, when not one character
    bool open = false;
};

void Print(const Row &row)
{
    if (!row.open)
        return;
    std::printf("    {0x%X, 0x%X, 0x%X, \"", static_cast<unsigned>(row.first), static_cast<unsigned>(row.last),
                static_cast<unsigned>(row.base));
    for (const char byte : row.text)
        std::printf("\\%03o", static_cast<unsigned char>(byte));
    std::printf("\"},\n");
}

} // namespace

int main()
{
    std::printf("// Made by tools/FindFoldTable.cpp from the find box's folding; do not edit.\n");
    Row row;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || (c >= kHangulFirst && c <= kHangulLast))
            continue;
        const QString folded = quillfen::FoldForFind(QString::fromUcs4(&c, 1));
        const QList<uint> chars = folded.toUcs4();
        if (chars.size() == 1 && chars[0] == c)
            continue;
        const bool dropped = chars.isEmpty();
        const bool single = chars.size() == 1;
        const bool extends = row.open && row.last + 1 == c && row.text.isEmpty() &&
                             (dropped ? row.base == 0 : single && row.base != 0 && row.base + (c - row.first) == chars[0]);
        if (extends) {
            row.last = c;
            continue;
        }
        Print(row);
        row = Row{c, c, single ? static_cast<char32_t>(chars[0]) : 0, {}, true};
        if (!dropped && !single)
            row.text = folded.toUtf8();
    }
    Print(row);
    return 0;
}

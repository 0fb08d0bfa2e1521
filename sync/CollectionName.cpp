#include "CollectionName.h"

#include <QTextBoundaryFinder>

namespace quillfen::sync {

namespace {

bool isLineOrTab(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// The marks that turn or embed the direction of what follows: shown beside the address
// or a status, they could make that read in another order.
bool isDirectionMark(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// At most `length` characters as the user counts them, the last an ellipsis where the
// text is longer, so that an accent or a surrogate's second half is never cut off its
// letter.
QString cutToCharacters(const QString &text, int length)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    int counted = 0;
    while (characters.toNextBoundary() >= 0) {
        if (++counted == length - 1)
            kept = characters.position();
        if (counted > length)
            return text.left(kept).trimmed() + QChar(0x2026);
    }
    return text;
}

} // namespace

QString shownCollectionName(QStringView text)
{
    QString line;
    line.reserve(qMin<qsizetype>(text.size(), 4 * CollectionNameLength));
    for (const char32_t c : text.toUcs4()) {
        if (isLineOrTab(c))
            line += QLatin1Char(' ');
        else if (QChar::category(c) != QChar::Other_Control && !isDirectionMark(c))
            line += QChar::fromUcs4(c);
    }
    return cutToCharacters(line.simplified(), CollectionNameLength);
}

QString collectionLabel(const QString &name, const QUrl &collection)
{
    const QString shown = shownCollectionName(name);
    if (!shown.isEmpty())
        return shown;
    const QString path = collection.path(QUrl::FullyDecoded);
    return shownCollectionName(path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
}

} // namespace quillfen::sync

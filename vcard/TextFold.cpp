/*
 * Folds text for comparison. FoldForFind works on UTF-16, and AppendFolded takes UTF-8 and calls
 * it for non-ASCII input. Both Append functions add to the end of `out` without clearing it, so a
 * caller can gather several values in one string.
 */
#include "TextFold.h"

#include <algorithm>

namespace quillfen {

namespace {

bool IsAscii(std::string_view text)
{
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test without the
    // cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void AppendLowerAscii(std::string &out, std::string_view text)
{
    for (const char c : text)
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

} // namespace

QString FoldForFind(const QString &text)
{
    // Compatibility decomposition also takes apart ligatures and full-width letters.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (!IsMark(c))
            bare.append(c);
    return bare.toCaseFolded();
}

void AppendFolded(std::string &out, std::string_view utf8)
{
    if (IsAscii(utf8))
        AppendLowerAscii(out, utf8);
    else
        out += FoldForFind(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).toStdString();
}

bool LooksLikePhoneNumber(const QString &text)
{
    bool digit = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (!QStringView(u" +-()./").contains(c))
            return false;
    }
    // Marks alone, such as "+-", and empty text are not a number: at least one digit is needed.
    return digit;
}

void AppendPhoneDigits(std::string &out, std::string_view text)
{
    for (const char c : text)
        if (c >= '0' && c <= '9')
            out += c;
}

} // namespace quillfen

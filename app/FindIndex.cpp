#include "FindIndex.h"

#include <array>

#include "WabObj.h"

namespace quillfen {

namespace {

constexpr std::array<ULONG, 3> NameTags{PR_DISPLAY_NAME, PR_GIVEN_NAME, PR_SURNAME};
constexpr std::array<ULONG, 2> OtherTextTags{PR_EMAIL_ADDRESS, PR_COMPANY_NAME};
constexpr std::array<ULONG, 4> PhoneTags{PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER,
                                         PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_FAX_NUMBER};

// Fields are kept apart by a line break, which a single-line box cannot type, so that
// no match runs from the end of one field into the next.
constexpr QChar FieldBreak = u'\n';

bool IsAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool IsMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

QString DigitsOf(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    return digits;
}

// Reads as a phone number: digits and the marks people write between them, and more
// than one digit (a single digit finds enough by itself).
bool LooksLikePhoneNumber(const QString &text)
{
    int digits = 0;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (!QStringView(u" +-()./").contains(c))
            return false;
    }
    return digits > 1;
}

QString PropText(const wab::TWABProps &entry, ULONG tag)
{
    return QString::fromStdString(entry.GetProp(tag).ToTextLenient());
}

} // namespace

QString FoldForFind(const QString &text)
{
    // Nearly every name is plain ASCII: lower case is all the folding it needs.
    if (IsAscii(text))
        return text.toLower();
    // Compatibility decomposition also takes apart ligatures and full-width letters.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (!IsMark(c))
            bare.append(c);
    return bare.toCaseFolded();
}

TFindQuery PrepareFindQuery(const QString &typed)
{
    TFindQuery query;
    query.text = FoldForFind(typed);
    if (LooksLikePhoneNumber(typed))
        query.digits = DigitsOf(typed);
    return query;
}

TFindRow FindRowOf(const wab::TWABProps &entry)
{
    QString text;
    for (const ULONG tag : NameTags)
        text += PropText(entry, tag) + FieldBreak;
    for (const ULONG tag : OtherTextTags)
        text += PropText(entry, tag) + FieldBreak;
    QString digits;
    for (const ULONG tag : PhoneTags) {
        const QString number = PropText(entry, tag);
        text += number + FieldBreak;
        digits += DigitsOf(number) + FieldBreak;
    }
    return {FoldForFind(text), digits};
}

void TFindIndex::Reset()
{
    rows_.clear();
    rows_.shrink_to_fit();
    built_ = false;
}

void TFindIndex::Build(std::vector<TFindRow> rows)
{
    rows_ = std::move(rows);
    built_ = true;
}

void TFindIndex::UpdateRow(int row, TFindRow prepared)
{
    if (built_ && row >= 0 && row < Count())
        rows_[static_cast<std::size_t>(row)] = std::move(prepared);
}

void TFindIndex::RemoveRow(int row)
{
    if (built_ && row >= 0 && row < Count())
        rows_.erase(rows_.begin() + row);
}

bool TFindIndex::Matches(int row, const TFindQuery &query) const
{
    const TFindRow &prepared = Row(row);
    return prepared.text.contains(query.text) || (!query.digits.isEmpty() && prepared.digits.contains(query.digits));
}

int TFindIndex::Find(const TFindQuery &query, int start, int step) const
{
    const int count = Count();
    if (query.Empty() || count == 0)
        return -1;
    int row = ((start % count) + count) % count;
    for (int seen = 0; seen < count; ++seen) {
        if (Matches(row, query))
            return row;
        row += step;
        if (row == count)
            row = 0;
        else if (row < 0)
            row = count - 1;
    }
    return -1;
}

} // namespace quillfen

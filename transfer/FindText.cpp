/*
 * Brings an entry and the typed text into the same folded form, so that a look-up is a plain
 * substring search. An entry becomes a row of three strings: its texts, its phone numbers as
 * written, and their digits. The query is folded by the same rules and tested against the row by
 * FindRowHolds(). Rows and queries must keep sharing one folding, or matches are lost without any
 * error.
 */
#include "FindText.h"

#include <algorithm>
#include <array>

#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen {

namespace {

namespace tags = vcard::tags;

// Decides which strings of the row a field goes to. A phone field not listed here would be
// searched as ordinary text and not by its digits.
bool IsPhoneTag(ULONG tag)
{
    return tag == tags::Mobile || tag == tags::HomePhone || tag == tags::BusinessPhone || tag == tags::BusinessFax;
}

constexpr std::array<ULONG, 9> FindBoxFields{
    tags::DisplayName, tags::GivenName, tags::Surname, tags::Email, tags::Company,
    tags::Mobile,      tags::HomePhone, tags::BusinessPhone, tags::BusinessFax,
};

// Ends each field and each row: a single-line box cannot type it, and the query is
// cleared of it, so no match runs from one field or row into the next.
constexpr char Break = '\n';

// The cast matters where char is signed: a byte from 0x80 up would be negative and pass as ASCII.
bool IsAscii(std::string_view text)
{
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

// Values are first collected by their place in `fields`, so the row's order does not depend on the
// bag's. A field the entry lacks adds only its Break. A phone number goes in twice: "+44 20" puts
// "+44 20" into phones and "4420" into digits.
template <std::size_t N>
TFindRow RowOf(const wab::TWABProps &entry, const std::array<ULONG, N> &fields)
{
    // One pass over the entry's properties rather than a look-up per field.
    std::array<std::string, N> values;
    for (int i = 0; i < entry.PropCount(); ++i) {
        const auto field = std::find(fields.begin(), fields.end(), entry.PropTagAt(i));
        if (field != fields.end())
            values[static_cast<std::size_t>(field - fields.begin())] = entry.GetPropAt(i).ToTextLenient();
    }
    TFindRow row;
    for (std::size_t i = 0; i < N; ++i) {
        if (!IsPhoneTag(fields[i])) {
            AppendFolded(row.text, values[i]);
            row.text += Break;
        } else {
            AppendFolded(row.phones, values[i]);
            row.phones += Break;
            AppendPhoneDigits(row.digits, values[i]);
            row.digits += Break;
        }
    }
    return row;
}

} // namespace

void AppendFolded(std::string &out, std::string_view utf8)
{
    // The short way gives what FoldForFind would: decomposition leaves ASCII as it is, and folding
    // only lowers A to Z.
    if (IsAscii(utf8))
        AppendLowerAscii(out, utf8);
    else
        out += FoldForFind(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).toStdString();
}

QString FoldForFind(const QString &text)
{
    // Compatibility decomposition also takes apart ligatures and full-width letters.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    // Works only after the decomposition, which turns "É" into "E" and a separate accent; the
    // accent is dropped here and the "E" lowered below.
    for (const QChar c : decomposed)
        if (!IsMark(c))
            bare.append(c);
    return bare.toCaseFolded();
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
    // Punctuation alone, or an empty text, is no number: "020-7946" is one, "+-" and "7b" are not.
    return digit;
}

void AppendPhoneDigits(std::string &out, std::string_view number)
{
    for (const char c : number)
        if (c >= '0' && c <= '9')
            out += c;
}

std::string PhoneDigits(std::string_view number)
{
    std::string digits;
    AppendPhoneDigits(digits, number);
    return digits;
}

TFindQuery PrepareFindQuery(const QString &typed)
{
    // A pasted line break must not find the end of one field and the start of the next.
    QString line = typed;
    // Control characters, Break among them, become spaces, so the query cannot contain the mark
    // that ends a field.
    for (QChar &c : line)
        if (c.unicode() < 0x20)
            c = u' ';
    TFindQuery query;
    query.text = FoldForFind(line).toStdString();
    if (LooksLikePhoneNumber(line))
        AppendPhoneDigits(query.digits, line.toStdString());
    return query;
}

TFindRow FindRowOf(const wab::TWABProps &entry)
{
    return RowOf(entry, FindBoxFields);
}

// The tag list is copied once, on the first call. The array's size must not be less than the
// length of contactFieldTags(), since std::copy does not check for room.
TFindRow FindRowOfEveryField(const wab::TWABProps &entry)
{
    // A group's fields are among a contact's.
    static const auto every = [] {
        std::array<ULONG, 23> tags{};
        const QList<quint32> &list = vcard::contactFieldTags();
        std::copy(list.begin(), list.end(), tags.begin());
        return tags;
    }();
    return RowOf(entry, every);
}

// An empty query finds nothing, although find() would report a match for it in any row. The texts
// are tried first, then one form of the numbers: "7946-0000" is looked for as "79460000" and so
// finds "+44 (20) 7946 0000", while "7b" has no digits set and is compared with the numbers as
// written.
bool FindRowHolds(const TFindRow &row, const TFindQuery &query)
{
    if (query.Empty())
        return false;
    if (row.text.find(query.text) != std::string::npos)
        return true;
    return query.digits.empty() ? row.phones.find(query.text) != std::string::npos
                                : row.digits.find(query.digits) != std::string::npos;
}

} // namespace quillfen

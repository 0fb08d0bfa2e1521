#include "FindIndex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "WabObj.h"

namespace quillfen {

namespace {

enum class FieldKind { Text, Phone };

struct SearchedField {
    ULONG tag;
    FieldKind kind;
};

constexpr std::array<SearchedField, 9> SearchedFields{{
    {PR_DISPLAY_NAME, FieldKind::Text},
    {PR_GIVEN_NAME, FieldKind::Text},
    {PR_SURNAME, FieldKind::Text},
    {PR_EMAIL_ADDRESS, FieldKind::Text},
    {PR_COMPANY_NAME, FieldKind::Text},
    {PR_MOBILE_TELEPHONE_NUMBER, FieldKind::Phone},
    {PR_HOME_TELEPHONE_NUMBER, FieldKind::Phone},
    {PR_BUSINESS_TELEPHONE_NUMBER, FieldKind::Phone},
    {PR_BUSINESS_FAX_NUMBER, FieldKind::Phone},
}};

// Ends each field and each row: a single-line box cannot type it, and the query is
// cleared of it, so no match runs from one field or row into the next.
constexpr char Break = '\n';

} // namespace

TFindQuery PrepareFindQuery(const QString &typed)
{
    // A pasted line break must not find the end of one field and the start of the next.
    QString line = typed;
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
    // One pass over the entry's properties rather than a look-up per field.
    std::array<std::string, SearchedFields.size()> values;
    for (int i = 0; i < entry.PropCount(); ++i) {
        const ULONG tag = entry.PropTagAt(i);
        const auto field = std::find_if(SearchedFields.begin(), SearchedFields.end(),
                                        [tag](const SearchedField &f) { return f.tag == tag; });
        if (field != SearchedFields.end())
            values[static_cast<std::size_t>(field - SearchedFields.begin())] = entry.GetPropAt(i).ToTextLenient();
    }
    TFindRow row;
    for (std::size_t i = 0; i < SearchedFields.size(); ++i) {
        if (SearchedFields[i].kind == FieldKind::Text) {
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

void TFindIndex::Column::Clear()
{
    bytes_.clear();
    bytes_.shrink_to_fit();
    starts_.assign(1, 0);
    counts_.fill(0);
}

void TFindIndex::Column::Append(std::string_view row)
{
    bytes_ += row;
    starts_.push_back(bytes_.size());
    Count(row, +1);
}

void TFindIndex::Column::Count(std::string_view text, int sign)
{
    for (const char c : text)
        counts_[static_cast<unsigned char>(c)] += static_cast<std::size_t>(sign);
}

void TFindIndex::Column::Replace(int row, std::string_view text)
{
    const std::size_t start = Start(row);
    const std::size_t oldLength = Start(row + 1) - start;
    Count(Row(row), -1);
    Count(text, +1);
    bytes_.replace(start, oldLength, text);
    for (auto it = starts_.begin() + row + 1; it != starts_.end(); ++it)
        *it = *it - oldLength + text.size();
}

void TFindIndex::Column::Remove(int row)
{
    Replace(row, {});
    starts_.erase(starts_.begin() + row + 1);
}

std::string_view TFindIndex::Column::Row(int row) const
{
    return std::string_view(bytes_).substr(Start(row), Start(row + 1) - Start(row));
}

bool TFindIndex::Column::RowHolds(int row, std::string_view needle) const
{
    return Row(row).find(needle) != std::string_view::npos;
}

int TFindIndex::Column::RowAt(std::size_t offset) const
{
    return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
}

int TFindIndex::Column::FirstFrom(std::string_view needle, int row) const
{
    const std::size_t from = Start(row);
    if (from >= bytes_.size() || needle.size() > bytes_.size() - from)
        return -1;
    const std::size_t found = Search(needle, from);
    return found == std::string_view::npos ? -1 : RowAt(found);
}

std::size_t TFindIndex::Column::Search(std::string_view needle, std::size_t from) const
{
    // The needle's rarest byte decides: a byte the texts do not hold at all is a miss
    // without a look; a rare one is found by the C library's vectorised byte scan and
    // only its few sightings are compared; otherwise the C library's substring search.
    std::size_t rarest = 0;
    for (std::size_t i = 1; i < needle.size(); ++i)
        if (counts_[static_cast<unsigned char>(needle[i])] < counts_[static_cast<unsigned char>(needle[rarest])])
            rarest = i;
    const std::size_t sightings = counts_[static_cast<unsigned char>(needle[rarest])];
    if (sightings == 0)
        return std::string_view::npos;
    const char *const begin = bytes_.data();
    const char *const end = begin + bytes_.size();
    if (sightings * RareByteSpacing > bytes_.size()) {
        const void *found = memmem(begin + from, bytes_.size() - from, needle.data(), needle.size());
        return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char *>(found) - begin);
    }
    for (const char *at = begin + from + rarest; at < end;) {
        at = static_cast<const char *>(std::memchr(at, needle[rarest], static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            break;
        const char *const candidate = at - rarest;
        if (static_cast<std::size_t>(end - candidate) >= needle.size() &&
            std::memcmp(candidate, needle.data(), needle.size()) == 0)
            return static_cast<std::size_t>(candidate - begin);
        ++at;
    }
    return std::string_view::npos;
}

// The matching rows in ascending order, each column searched once from where its last
// match was, so that walking all of them is one pass over the prepared texts.
class TFindIndex::Walk {
public:
    Walk(const TFindIndex &index, const TFindQuery &query) : index_(index), query_(query) {}

    int FirstFrom(int row)
    {
        if (row >= index_.Count())
            return -1;
        const int text = Next(index_.text_, query_.text, nextText_, row);
        const int numbers = query_.digits.empty() ? Next(index_.phones_, query_.text, nextNumber_, row)
                                                  : Next(index_.digits_, query_.digits, nextNumber_, row);
        if (text < 0 || numbers < 0)
            return std::max(text, numbers);
        return std::min(text, numbers);
    }

private:
    static constexpr int Unknown = -2;

    static int Next(const Column &column, std::string_view needle, int &next, int row)
    {
        // A match already found ahead, or none left after an earlier row, still holds.
        if (next == Unknown || (next >= 0 && next < row))
            next = column.FirstFrom(needle, row);
        return next;
    }

    const TFindIndex &index_;
    const TFindQuery &query_;
    int nextText_ = Unknown;
    int nextNumber_ = Unknown;
};

void TFindIndex::Reset()
{
    text_.Clear();
    phones_.Clear();
    digits_.Clear();
    count_ = 0;
    built_ = false;
}

void TFindIndex::Build(const std::vector<TFindRow> &rows)
{
    Reset();
    for (const TFindRow &row : rows) {
        text_.Append(row.text);
        phones_.Append(row.phones);
        digits_.Append(row.digits);
    }
    count_ = static_cast<int>(rows.size());
    built_ = true;
}

void TFindIndex::UpdateRow(int row, const TFindRow &prepared)
{
    if (!built_ || row < 0 || row >= count_)
        return;
    text_.Replace(row, prepared.text);
    phones_.Replace(row, prepared.phones);
    digits_.Replace(row, prepared.digits);
}

void TFindIndex::RemoveRow(int row)
{
    if (!built_ || row < 0 || row >= count_)
        return;
    text_.Remove(row);
    phones_.Remove(row);
    digits_.Remove(row);
    --count_;
}

bool TFindIndex::RowMatches(int row, const TFindQuery &query) const
{
    return text_.RowHolds(row, query.text) ||
           (query.digits.empty() ? phones_.RowHolds(row, query.text) : digits_.RowHolds(row, query.digits));
}

int TFindIndex::Find(const TFindQuery &query, int start, int step) const
{
    if (query.Empty() || count_ == 0)
        return -1;
    start = ((start % count_) + count_) % count_;
    if (step > 0) {
        const int after = Walk(*this, query).FirstFrom(start);
        return after >= 0 || start == 0 ? after : Walk(*this, query).FirstFrom(0);
    }
    // Backwards: the rows just before start first, one by one, which finds a common
    // text at once; past those, a walk over all matches finds the last one at or
    // before start, else the last one after it.
    for (int i = 0, row = start; i < NearbyRows && i < count_; ++i, row = row == 0 ? count_ - 1 : row - 1)
        if (RowMatches(row, query))
            return row;
    Walk walk(*this, query);
    int atOrBefore = -1;
    for (int row = walk.FirstFrom(0); row >= 0 && row <= start; row = walk.FirstFrom(row + 1))
        atOrBefore = row;
    if (atOrBefore >= 0)
        return atOrBefore;
    int last = -1;
    for (int row = walk.FirstFrom(start + 1); row >= 0; row = walk.FirstFrom(row + 1))
        last = row;
    return last;
}

} // namespace quillfen

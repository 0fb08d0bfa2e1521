#include "WabLookup.h"

#include "Errors.h"
#include "WabHeld.h"
#include "WabObj.h"

namespace wab {

namespace {

using platform::CheckStatus;

constexpr SizedSPropTagArray<5> LookupColumns{
    5, {PR_OBJECT_TYPE, PR_ENTRYID, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_QUILLFEN_UID}};

std::string Text(const SPropValue &value)
{
    return PROP_TYPE(value.ulPropTag) == PT_STRING8 && value.Value.lpszA != nullptr ? value.Value.lpszA : "";
}

// A row with a type and an id is an entry; the library makes every column of a row it
// cannot read an error.
bool ReadRow(const SRow &row, TLookupRow &result)
{
    if (row.cValues != LookupColumns.cValues || row.lpProps == nullptr)
        return false;
    const SPropValue *values = row.lpProps;
    if (values[0].ulPropTag != PR_OBJECT_TYPE || values[1].ulPropTag != PR_ENTRYID)
        return false;
    const SBinary &id = values[1].Value.bin;
    const auto type = static_cast<ULONG>(values[0].Value.l);
    if (id.cb == 0 || id.lpb == nullptr || (type != MAPI_MAILUSER && type != MAPI_DISTLIST))
        return false;
    result.id.assign(reinterpret_cast<const char *>(id.lpb), id.cb);
    result.type = type;
    result.name = Text(values[2]);
    result.email = Text(values[3]);
    result.uid = Text(values[4]);
    return true;
}

// The rows are asked for a few thousand at a time: a book's worth at once would
// hold every row's values in memory together.
void ReadTable(TWAB &book, IMAPITable &table, const std::function<void(const TLookupRow &)> &each)
{
    constexpr LONG kRowsAtATime = 4096;
    CheckStatus(table.SetColumns(LookupColumns.get(), 0));
    TLookupRow row;
    for (;;) {
        RowSet set;
        CheckStatus(table.QueryRows(kRowsAtATime, 0, set.out()));
        if (set.Count() == 0)
            return;
        for (ULONG i = 0; i < set.Count(); ++i) {
            if (ReadRow(set.Row(i), row))
                each(row);
            else
                book.CountUnreadable();
        }
    }
}

bool Lookup(TWAB &book, Held<IQuillfenLookup> &lookup)
{
    return book.AddrBook() != nullptr && book.PAB() != nullptr &&
           SUCCEEDED(book.AddrBook()->QueryInterface(IID_IQuillfenLookup, lookup.raw())) && lookup.get() != nullptr;
}

} // namespace

SBinary TLookupRow::EntryId() const
{
    return SBinary{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(const_cast<char *>(id.data()))};
}

bool LookupContents(TWAB &book, const std::function<void(const TLookupRow &)> &each)
{
    Held<IQuillfenLookup> lookup;
    if (!Lookup(book, lookup))
        return false;
    Held<IMAPITable> table;
    CheckStatus(lookup.get()->GetContentsTable(0, table.out()));
    ReadTable(book, *table.get(), each);
    return true;
}

bool LookupFind(TWAB &book, std::string_view text, std::string_view digits, std::vector<TLookupRow> &rows)
{
    Held<IQuillfenLookup> lookup;
    if (!Lookup(book, lookup))
        return false;
    Held<IMAPITable> table;
    CheckStatus(lookup.get()->FindEntries(std::string(text).c_str(), std::string(digits).c_str(), 0, table.out()));
    ReadTable(book, *table.get(), [&](const TLookupRow &row) { rows.push_back(row); });
    return true;
}

} // namespace wab

#include "FindIndex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sqlite3.h>

#include "FindFold.h"
#include "FindSignature.h"
#include "Status.h"
#include "TextCodec.h"

namespace addrbook {

namespace {

// Three tables, so that a look-up walks the signatures alone (80 bytes an entry, see
// FindSignature.h) and reads the texts only of the entries they let through, and no
// listed properties.
constexpr const char *kTableSql =
    "CREATE TABLE find_signatures(entry INTEGER PRIMARY KEY, signature BLOB NOT NULL);"
    "CREATE TABLE find_texts(entry INTEGER PRIMARY KEY, text BLOB, phones BLOB, digits BLOB);"
    "CREATE TABLE find_listed(entry INTEGER PRIMARY KEY, props BLOB NOT NULL);";

constexpr const char *kWriteSql =
    "INSERT OR REPLACE INTO find_texts(entry, text, phones, digits) VALUES (?1, ?2, ?3, ?4)";
constexpr const char *kWriteListedSql = "INSERT OR REPLACE INTO find_listed(entry, props) VALUES (?1, ?2)";
constexpr const char *kWriteSignatureSql =
    "INSERT OR REPLACE INTO find_signatures(entry, signature) VALUES (?1, ?2)";

// A row whose text is null holds a value that is not UTF-8: the find box reads it with
// replacement characters, which this folding does not try to match, so every look-up
// takes it as a candidate.
constexpr const char *kMatchingSql =
    "SELECT t.entry FROM find_signatures AS s CROSS JOIN find_texts AS t ON t.entry = s.entry "
    "WHERE quillfen_may_hold(s.signature, ?3) AND quillfen_find(t.text, t.phones, t.digits, ?1, ?2)";

// Every entry, with the properties the index reads: an entry without any still gets
// its row.
constexpr const char *kEveryEntrySql =
    "SELECT e.id, p.id, p.type, p.value FROM entries AS e LEFT JOIN props AS p ON p.entry = e.id "
    "ORDER BY e.id, p.id";

// A listed property: its tag and number, four and eight bytes, then its bytes' length
// and the bytes, all little-endian.
void AppendListed(std::string &listed, const Prop &prop)
{
    AppendLe32(listed, prop.tag);
    AppendLe32(listed, static_cast<std::uint32_t>(prop.number));
    AppendLe32(listed, static_cast<std::uint32_t>(static_cast<std::uint64_t>(prop.number) >> 32));
    AppendLe32(listed, static_cast<std::uint32_t>(prop.bytes.size()));
    listed += prop.bytes;
}

// The fields the find box looks in for every field of an entry (a group's are among
// them), in its order.
constexpr std::array<ULONG, 23> kFields{
    PR_DISPLAY_NAME,          PR_GIVEN_NAME,           PR_SURNAME,
    PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS,
    PR_PERSONAL_HOME_PAGE,    PR_HOME_ADDRESS_STREET,  PR_HOME_ADDRESS_CITY,
    PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY,
    PR_COMPANY_NAME,          PR_PROFESSION,           PR_BUSINESS_FAX_NUMBER,
    PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_HOME_PAGE, PR_STREET_ADDRESS,
    PR_LOCALITY,              PR_STATE_OR_PROVINCE,    PR_POSTAL_CODE,
    PR_COUNTRY,               PR_COMMENT,
};

bool IsPhone(ULONG tag)
{
    return tag == PR_MOBILE_TELEPHONE_NUMBER || tag == PR_HOME_TELEPHONE_NUMBER ||
           tag == PR_BUSINESS_TELEPHONE_NUMBER || tag == PR_BUSINESS_FAX_NUMBER;
}

// Ends every field, as in the find box: a query never holds it, so no match runs from
// one field into the next.
constexpr char kBreak = '\n';

// The texts of one entry, gathered by field and then folded as the find box does.
class RowTexts {
public:
    // A property of the entry; those of no field, or not text, are not looked in by the
    // find box either. Wide text reaches it as 8-bit text (UTF-8), as the library hands
    // it out.
    void Add(const Prop &prop)
    {
        const auto &listedIds = ListedIds();
        if (std::find(listedIds.begin(), listedIds.end(), prop.Id()) != listedIds.end())
            AppendListed(listed_, prop);
        if (IsScalarType(prop.Type()))
            return;
        const ULONG tag = prop.tag;
        std::string_view value = prop.bytes;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (PROP_ID(kFields[i]) != PROP_ID(tag))
                continue;
            if (PROP_TYPE(tag) == PT_UNICODE) {
                widened_[i] = Utf16ToUtf8(StoredBytesToUtf16(value));
                value = widened_[i];
            } else if (PROP_TYPE(tag) != PT_STRING8) {
                return;
            }
            // The access layer reads a text up to its first null character.
            values_[i] = value.substr(0, value.find('\0'));
        }
    }

    void WriteRows(Statement &write, Statement &writeListed, Statement &writeSignature, std::int64_t entry) const
    {
        Query(writeListed).Bind(1, entry).BindBlob(2, listed_).Run();
        std::string text, phones, digits;
        bool folded = true;
        for (std::size_t i = 0; i < kFields.size() && folded; ++i) {
            std::string &into = IsPhone(kFields[i]) ? phones : text;
            folded = AppendFindFolded(into, values_[i]);
            into += kBreak;
            if (!IsPhone(kFields[i]))
                continue;
            for (const char c : values_[i])
                if (c >= '0' && c <= '9')
                    digits += c;
            digits += kBreak;
        }
        Query query(write);
        query.Bind(1, entry);
        if (folded)
            query.BindBlob(2, text).BindBlob(3, phones).BindBlob(4, digits);
        query.Run();
        const std::string signature = folded ? RowSignature(text, phones, digits) : UnfoldedRowSignature();
        Query(writeSignature).Bind(1, entry).BindBlob(2, signature).Run();
    }

private:
    std::array<std::string_view, kFields.size()> values_{};
    std::array<std::string, kFields.size()> widened_;
    std::string listed_;
};

bool Holds(sqlite3_value *haystack, std::string_view needle)
{
    const void *bytes = sqlite3_value_blob(haystack);
    const int size = sqlite3_value_bytes(haystack);
    return bytes != nullptr && memmem(bytes, static_cast<std::size_t>(size), needle.data(), needle.size()) != nullptr;
}

std::string_view Bytes(sqlite3_value *value)
{
    const auto *bytes = static_cast<const char *>(sqlite3_value_blob(value));
    return bytes == nullptr ? std::string_view() : std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The find box's rule (transfer/FindText's FindRowHolds) on a row: the text among the
// texts, and among the numbers as written or, for a text that reads as a phone number,
// among their digits.
void Find(sqlite3_context *context, int, sqlite3_value **values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL)
        return sqlite3_result_int(context, 1);
    const std::string_view text = Bytes(values[3]);
    const std::string_view digits = Bytes(values[4]);
    const bool holds = !text.empty() && (Holds(values[0], text) || (digits.empty() ? Holds(values[1], text)
                                                                                    : Holds(values[2], digits)));
    sqlite3_result_int(context, holds ? 1 : 0);
}

void MayHoldFunction(sqlite3_context *context, int, sqlite3_value **values)
{
    sqlite3_result_int(context, MayHold(Bytes(values[0]), Bytes(values[1])) ? 1 : 0);
}

} // namespace

void CreateFindTable(const Connection &db) { db.Execute(kTableSql); }

const std::vector<ULONG> &ListedIds()
{
    static const std::vector<ULONG> ids{PROP_ID(PR_DISPLAY_NAME), PROP_ID(PR_EMAIL_ADDRESS), PROP_ID(PR_QUILLFEN_UID)};
    return ids;
}

void ListedRows::Add(std::int64_t entry, std::string_view props)
{
    rows_.push_back({entry, bytes_.size(), props.size()});
    bytes_ += props;
}

std::optional<std::string_view> ListedRows::Find(std::int64_t entry) const
{
    const auto row = std::lower_bound(rows_.begin(), rows_.end(), entry,
                                      [](const Row &r, std::int64_t key) { return r.entry < key; });
    if (row == rows_.end() || row->entry != entry)
        return std::nullopt;
    return std::string_view(bytes_).substr(row->at, row->size);
}

ListedRows ReadListed(const Connection &db)
{
    Statement every(db, "SELECT entry, props FROM find_listed ORDER BY entry");
    Query query(every);
    ListedRows listed;
    while (query.Step()) {
        Require(query.ColumnType(0) == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
        listed.Add(query.Number(0), query.Bytes(1));
    }
    return listed;
}

void ReadListedProps(std::string_view listed, std::vector<PropRef> &props)
{
    std::size_t at = 0;
    while (at < listed.size()) {
        Require(listed.size() - at >= 16, MAPI_E_CORRUPT_DATA);
        PropRef prop;
        prop.tag = ReadLe32(listed, at);
        prop.number = static_cast<std::int64_t>(ReadLe32(listed, at + 4) |
                                                (std::uint64_t{ReadLe32(listed, at + 8)} << 32));
        const std::uint32_t size = ReadLe32(listed, at + 12);
        at += 16;
        Require(listed.size() - at >= size, MAPI_E_CORRUPT_DATA);
        prop.bytes = listed.substr(at, size);
        at += size;
        CheckStoredValue(prop);
        props.push_back(prop);
    }
}

void FillFindTable(const Connection &db)
{
    Statement every(db, kEveryEntrySql);
    Statement write(db, kWriteSql);
    Statement writeListed(db, kWriteListedSql);
    Statement writeSignature(db, kWriteSignatureSql);
    Query query(every);
    bool row = query.Step();
    while (row) {
        Require(query.ColumnType(0) == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
        const std::int64_t entry = query.Number(0);
        // Copied: the query steps past the entry's last property before its rows are
        // written.
        std::vector<Prop> props;
        for (; row && query.Number(0) == entry; row = query.Step()) {
            if (query.ColumnType(1) != SQLITE_INTEGER)
                continue;
            Prop prop{PROP_TAG(static_cast<ULONG>(query.Number(2)), static_cast<ULONG>(query.Number(1))), 0, {}};
            if (IsScalarType(prop.Type()))
                prop.number = query.Number(3);
            else
                prop.bytes = std::string(query.Bytes(3));
            props.push_back(std::move(prop));
        }
        RowTexts texts;
        for (const Prop &prop : props)
            texts.Add(prop);
        texts.WriteRows(write, writeListed, writeSignature, entry);
    }
}

FindIndex::FindIndex(const Connection &db)
    : registered_(Register(db)), write_(db, kWriteSql), writeListed_(db, kWriteListedSql),
      writeSignature_(db, kWriteSignatureSql), forget_(db, "DELETE FROM find_texts WHERE entry = ?1"),
      forgetListed_(db, "DELETE FROM find_listed WHERE entry = ?1"),
      forgetSignature_(db, "DELETE FROM find_signatures WHERE entry = ?1")
{
}

bool FindIndex::Register(const Connection &db)
{
    const int result = sqlite3_create_function_v2(db.Handle(), "quillfen_find", 5,
                                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, Find,
                                                  nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        Fail(StatusOfSqlite(result));
    const int mayHold = sqlite3_create_function_v2(db.Handle(), "quillfen_may_hold", 2,
                                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                   MayHoldFunction, nullptr, nullptr, nullptr);
    if (mayHold != SQLITE_OK)
        Fail(StatusOfSqlite(mayHold));
    return true;
}

void FindIndex::Write(std::int64_t entry, const PropSet &props)
{
    RowTexts texts;
    for (const Prop &prop : props)
        texts.Add(prop);
    texts.WriteRows(write_, writeListed_, writeSignature_, entry);
}

void FindIndex::Forget(std::int64_t entry)
{
    Query(forget_).Bind(1, entry).Run();
    Query(forgetListed_).Bind(1, entry).Run();
    Query(forgetSignature_).Bind(1, entry).Run();
}

const char *FindIndex::MatchingSql() { return kMatchingSql; }

} // namespace addrbook

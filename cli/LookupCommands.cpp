#include "LookupCommands.h"

#include <ostream>

#include "BookEntries.h"
#include "Cli.h"
#include "CliCommon.h"
#include "EntryJson.h"
#include "Export.h"
#include "FindText.h"
#include "TerminalText.h"
#include "VCardMapping.h"
#include "WabLookup.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

void PrintEntries(const Context &context, const std::vector<EntryRef> &entries)
{
    for (const EntryRef &ref : entries)
        PrintData(context.out, context.json() ? EntryJson(ref) : EntryLine(ref) + "\n");
}

// Every entry of the book, read whole: for what needs every property of every entry,
// and for a book that answers no look-ups (an older file opened read-only).
std::vector<EntryRef> EveryEntry(wab::TWAB &book)
{
    book.ReadEntries();
    return AllEntries(book);
}

// The entries of the rows, opened one by one in the rows' order.
std::vector<EntryRef> Opened(wab::TWAB &book, const std::vector<wab::TLookupRow> &rows)
{
    std::vector<EntryRef> entries;
    for (const wab::TLookupRow &row : rows) {
        const SBinary id = row.EntryId();
        if (wab::TWABProps *entry = book.OpenListed(id, row.type))
            entries.push_back({entry, row.type == MAPI_DISTLIST});
    }
    return entries;
}

// The entries holding the text, as the windows' find box finds them: case and accents
// ignored, a phone number by its digits. No text: every entry. The book's search index
// names the candidates; the find box's own rule decides among them.
std::vector<EntryRef> Matching(wab::TWAB &book, const std::vector<std::string> &words)
{
    std::string typed;
    for (const std::string &word : words)
        typed += (typed.empty() ? "" : " ") + word;
    if (typed.empty())
        return EveryEntry(book);
    const TFindQuery query = PrepareFindQuery(QString::fromStdString(typed));
    std::vector<wab::TLookupRow> candidates;
    std::vector<EntryRef> entries = wab::LookupFind(book, query.text, query.digits, candidates)
                                        ? Opened(book, candidates)
                                        : EveryEntry(book);
    std::erase_if(entries, [&](const EntryRef &ref) { return !FindRowHolds(FindRowOfEveryField(*ref.entry), query); });
    return entries;
}

// The entries whose display name (case ignored) or UID is the text, opening only them,
// those whose UID only their fields tell, and the groups (whose names a contact's card
// carries).
std::vector<EntryRef> Named(wab::TWAB &book, const QString &nameOrUid)
{
    const QString key = vcard::uidKey(nameOrUid);
    std::vector<wab::TLookupRow> candidates, groups;
    const auto take = [&](const wab::TLookupRow &row) {
        const QString uid = QString::fromStdString(row.uid);
        const bool candidate = QString::fromStdString(row.name).compare(nameOrUid, Qt::CaseInsensitive) == 0 ||
                               uid.trimmed().isEmpty() || vcard::uidKey(uid) == key;
        if (candidate || row.type == MAPI_DISTLIST)
            (candidate ? candidates : groups).push_back(row);
    };
    if (!wab::LookupContents(book, take)) {
        book.ReadEntries();
        return EntriesNamed(book, nameOrUid);
    }
    // The contacts first, so that the groups find them among their members.
    std::vector<EntryRef> found = Opened(book, candidates);
    Opened(book, groups);
    std::erase_if(found, [&](const EntryRef &ref) {
        const QString name = QString::fromStdString(ref.entry->GetProp(vcard::tags::DisplayName).ToTextLenient());
        return name.compare(nameOrUid, Qt::CaseInsensitive) != 0 &&
               vcard::uidKey(transfer::uidOf(*ref.entry, ref.isGroup)) != key;
    });
    return found;
}

// A value in a tab-separated line: its own tabs and line breaks would start another
// field or line.
std::string OneField(const QString &text)
{
    return escapeControls(text.toStdString(), TextContext::Field);
}

struct Address {
    QString value;
    QString name;
    QString type;
};

// Every address (EMAIL) or number (TEL) of the matching entries, in the book's order.
std::vector<Address> AddressesOf(const std::vector<EntryRef> &entries, const QString &property,
                                 std::vector<EntryRef> *holders)
{
    std::vector<Address> addresses;
    for (const EntryRef &ref : entries) {
        const vcard::VCardEntry entry = EntryOf(ref);
        const vcard::VCard card = vcard::cardFromEntry(entry, vcard::VCardVersion::V40);
        const std::size_t before = addresses.size();
        for (const vcard::VCardProperty *p : card.all(property)) {
            QString value = p->value().trimmed();
            if (value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                value = value.mid(4);
            if (!value.isEmpty())
                addresses.push_back({value, entry.fields.value(vcard::tags::DisplayName),
                                     p->params.values(QStringLiteral("TYPE")).join(u',')});
        }
        if (holders != nullptr && addresses.size() > before)
            holders->push_back(ref);
    }
    return addresses;
}

// email and phone: one line per address, "Ann Lee <ann@example.org>"; with --parsable
// a status line and then "address TAB name TAB type", as mail programs read a query.
int Addresses(Context &context, const QString &property, const char *what)
{
    std::vector<EntryRef> holders;
    const std::vector<Address> addresses =
        AddressesOf(Matching(*context.book, context.options.arguments), property, &holders);
    if (context.json()) {
        PrintEntries(context, holders);
        return ExitOk;
    }
    if (context.options.parsable)
        PrintData(context.out, "quillfen: " + std::to_string(addresses.size()) + " " + what + "\n");
    for (const Address &a : addresses) {
        if (context.options.parsable)
            PrintData(context.out, OneField(a.value) + "\t" + OneField(a.name) + "\t" + OneField(a.type) + "\n");
        else if (property == QLatin1String("EMAIL"))
            PrintData(context.out, OneField(a.name) + " <" + OneField(a.value) + ">\n");
        else
            PrintData(context.out, OneField(a.name) + "\t" + OneField(a.value) +
                                       (a.type.isEmpty() ? "" : " (" + OneField(a.type) + ")") + "\n");
    }
    return ExitOk;
}

} // namespace

int List(Context &context)
{
    // A contact's line is in its row; a group's counts its members.
    const auto print = [&](const wab::TLookupRow &row) {
        if (row.type == MAPI_MAILUSER)
            PrintData(context.out, ContactLine(row.name, row.email) + "\n");
        else
            PrintEntries(context, Opened(*context.book, {row}));
    };
    if (context.json() || !wab::LookupContents(*context.book, print))
        PrintEntries(context, EveryEntry(*context.book));
    return ExitOk;
}

int Search(Context &context)
{
    PrintEntries(context, Matching(*context.book, context.options.arguments));
    return ExitOk;
}

int Show(Context &context)
{
    const std::string &wanted = context.options.arguments.front();
    const std::vector<EntryRef> found = Named(*context.book, QString::fromStdString(wanted));
    if (found.empty()) {
        PrintMessage(context.err, "no entry named " + wanted);
        return ExitNotFound;
    }
    for (const EntryRef &ref : found) {
        if (context.json()) {
            PrintData(context.out, EntryJson(ref));
            continue;
        }
        const QByteArray card = transfer::exportEntry(*context.book, *ref.entry);
        PrintData(context.out, std::string_view(card.constData(), static_cast<std::size_t>(card.size())));
    }
    return ExitOk;
}

int Email(Context &context)
{
    return Addresses(context, QStringLiteral("EMAIL"), "addresses");
}

int Phone(Context &context)
{
    return Addresses(context, QStringLiteral("TEL"), "numbers");
}

} // namespace quillfen::cli

#include "LookupCommands.h"

#include <ostream>

#include "Cli.h"
#include "CliCommon.h"
#include "EntryJson.h"
#include "Export.h"
#include "FindText.h"
#include "TerminalText.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

void PrintEntries(const Context &context, const std::vector<EntryRef> &entries)
{
    for (const EntryRef &ref : entries)
        PrintData(context.out, context.json() ? EntryJson(ref) : EntryLine(ref) + "\n");
}

// The entries holding the text, as the windows' find box finds them: case and accents
// ignored, a phone number by its digits. No text: every entry.
std::vector<EntryRef> Matching(const wab::TWAB &book, const std::vector<std::string> &words)
{
    std::string typed;
    for (const std::string &word : words)
        typed += (typed.empty() ? "" : " ") + word;
    std::vector<EntryRef> entries = AllEntries(book);
    if (typed.empty())
        return entries;
    const TFindQuery query = PrepareFindQuery(QString::fromStdString(typed));
    std::erase_if(entries, [&](const EntryRef &ref) { return !FindRowHolds(FindRowOfEveryField(*ref.entry), query); });
    return entries;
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
    PrintEntries(context, AllEntries(*context.book));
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
    const std::vector<EntryRef> found = EntriesNamed(*context.book, QString::fromStdString(wanted));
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

/*
 * Carries out the commands that create, change and delete entries of the book. Typed input, from
 * options or from a card, is first turned into a VCardEntry and checked; only then is it stored,
 * for edits and deletions inside one transaction. Editing a card compares the card as exported
 * with the card as typed and applies just the differences to the entry reloaded from the book. Bad
 * options leave as UsageError, while entries not found and cards given up come back as exit codes.
 */
#include "ChangeCommands.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <ostream>

#include <QUuid>

#include "BookEntries.h"
#include "CardEditor.h"
#include "Cli.h"
#include "CliCommon.h"
#include "Export.h"
#include "FieldNames.h"
#include "GroupCategories.h"
#include "Import.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

using vcard::VCardEntry;
namespace tags = vcard::tags;

// Stores the entry and saves it; a group saved under another name renames the
// category in its members' cards.
void Store(const EntryRef &ref, const VCardEntry &entry)
{
    if (!ref.isGroup) {
        transfer::storeEntry(*ref.entry, entry);
        ref.entry->SaveProps();
        return;
    }
    auto &group = *static_cast<wab::TWABDistList *>(ref.entry);
    // Read before storeEntry overwrites it: groupRenamed needs the old name to find what to
    // rename.
    const QString before = transfer::groupName(group);
    transfer::storeEntry(group, entry);
    group.SaveList();
    transfer::groupRenamed(group, before);
}

// FIELD=VALUE into the fields; an empty value empties the field. A line break typed
// in a value ends a line of a street or a note, which the book keeps as CR LF.
void ApplyFieldOptions(const std::vector<std::string> &options, bool isGroup, QMap<quint32, QString> &fields)
{
    for (const std::string &option : options) {
        // Only the first equals sign splits, so "note=a=b" sets the field note to "a=b".
        const std::size_t equals = option.find('=');
        if (equals == std::string::npos)
            throw UsageError("--set takes FIELD=VALUE, not " + option);
        const std::string name = option.substr(0, equals);
        const std::optional<quint32> tag = FieldTag(name);
        if (!tag)
            throw UsageError("no field named " + name + " (the README lists them)");
        if (isGroup && !vcard::groupFieldTags().contains(*tag))
            throw UsageError("a group has no field " + name);
        QString value = QString::fromStdString(option.substr(equals + 1));
        // Pairs are first reduced to a bare LF and then all are widened, since widening directly
        // would turn a typed CR LF into CR CR LF. Later options win: of two values for one field
        // the last is kept.
        value.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\n', QLatin1String("\r\n"));
        if (value.isEmpty())
            fields.remove(*tag);
        else
            fields.insert(*tag, value);
    }
}

// The one card of an edited text, or why there is not one.
struct ReadCard {
    // Empty when the card was read; only then does entry hold anything of use.
    QString reason;
    VCardEntry entry;
};

ReadCard Refused(const QString &reason)
{
    return {reason, {}};
}

// The checks go from coarse to fine, and the first that fails gives the reason shown to the user.
// Only the first problem is named, with its line, even when the parser found several.
ReadCard ReadOneCard(const QByteArray &text)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(text);
    if (parsed.cards.isEmpty())
        return Refused(QStringLiteral("no card in it: a card goes from BEGIN:VCARD to END:VCARD"));
    if (parsed.cards.size() > 1)
        return Refused(QStringLiteral("%1 cards in it, where one is wanted").arg(parsed.cards.size()));
    if (!parsed.problems.isEmpty())
        return Refused(QStringLiteral("line %1: %2").arg(parsed.problems.front().line).arg(parsed.problems.front().message));
    vcard::VCardImport imported = vcard::importCards(parsed, {false});
    if (imported.skippedCards > 0)
        return Refused(imported.problems.isEmpty() ? QStringLiteral("the card was left out") : imported.problems.front().message);
    // One card was parsed and none was skipped, so it stands in one of the two lists;
    // contacts.front() relies on that.
    return {{}, imported.groups.isEmpty() ? imported.contacts.front() : imported.groups.front()};
}

// A contact's groups are changed by group add and remove, not by its CATEGORIES.
QList<vcard::VCardProperty> WithoutCategories(QList<vcard::VCardProperty> kept)
{
    kept.removeIf([](const vcard::VCardProperty &p) { return p.name == QLatin1String("CATEGORIES"); });
    return kept;
}

// What the user changed between the card written and the card edited, brought onto
// the entry as the book has it, so that nothing else of it is written.
bool ApplyEditedFields(const VCardEntry &before, const VCardEntry &after, VCardEntry &current)
{
    bool changed = false;
    // The tags of both sides are joined, so that a field the user deleted is seen as well as one
    // that was added.
    for (quint32 tag : QSet<quint32>(before.fields.keyBegin(), before.fields.keyEnd()) +
                           QSet<quint32>(after.fields.keyBegin(), after.fields.keyEnd())) {
        // A missing tag gives a null string, which compares equal to an empty one: leaving an
        // empty field out of the card is no change.
        const QString value = after.fields.value(tag);
        if (before.fields.value(tag) == value)
            continue;
        changed = true;
        if (value.isEmpty())
            current.fields.remove(tag);
        else
            current.fields.insert(tag, value);
    }
    const QList<vcard::VCardProperty> keptAfter = WithoutCategories(after.kept);
    // The properties are compared as text with the categories left out on both sides, so an edit
    // to CATEGORIES alone does not count as a change.
    if (vcard::keptToText(WithoutCategories(before.kept)) != vcard::keptToText(keptAfter)) {
        // What the book keeps beside the card's own properties stays: the categories
        // of a contact, the members of a group that are not in the book.
        QList<vcard::VCardProperty> staying;
        for (const vcard::VCardProperty &p : current.kept)
            if (p.name == QLatin1String("CATEGORIES") || p.name == QLatin1String("MEMBER"))
                staying.append(p);
        // The edited properties replace the old ones as a whole; the ones set aside come from the
        // current entry, not from the typed card.
        current.kept = keptAfter + staying;
        changed = true;
    }
    return changed;
}

// The members the user took off a group's card leave it; those added join it when the
// book has them. Members the book does not have are kept as MEMBER in the entry.
bool ApplyEditedMembers(const VCardEntry &before, const VCardEntry &after, wab::TWAB &book, wab::TWABDistList &group,
                        VCardEntry &current, std::ostream &err)
{
    // Members are compared as sets of UID keys, so a new order or a member listed twice changes
    // nothing.
    const QSet<QString> was = vcard::uidKeys(before.memberUids);
    const QSet<QString> is = vcard::uidKeys(after.memberUids);
    if (was == is)
        return false;
    current.kept.removeIf([&](const vcard::VCardProperty &p) {
        return p.name == QLatin1String("MEMBER") && !is.contains(vcard::uidKey(p.value()));
    });
    const transfer::BookIndex index(book);
    // Counts down, so that taking out member n does not shift the ones still to be looked at.
    for (int n = group.MemberCount() - 1; n >= 0; --n)
        if (!is.contains(vcard::uidKey(transfer::uidOf(*group.Members(n), false))))
            transfer::leaveGroup(group, n);
    for (const QString &uid : after.memberUids) {
        // Only UIDs that were not on the card before are looked up. One that was there is either a
        // member already or a kept MEMBER property, and stays as it is.
        if (was.contains(vcard::uidKey(uid)))
            continue;
        if (wab::TWABContact *contact = index.contact(uid)) {
            transfer::joinGroup(group, *contact);
            continue;
        }
        PrintMessage(err, "no contact has the UID " + uid.toStdString() + "; it is kept as a member the book lacks");
        vcard::VCardProperty member;
        member.name = QStringLiteral("MEMBER");
        member.setValue(QStringLiteral("urn:uuid:") + vcard::uidKey(uid));
        current.kept.append(std::move(member));
    }
    return true;
}

// Edits one entry through its exported card. The exported text is read back with the same reader
// as the typed one, so whatever the round trip through vCard alters is the same on both sides and
// does not look like an edit.
int EditInEditor(Context &context, const EntryRef &ref)
{
    const QByteArray written = transfer::exportEntry(*context.book, *ref.entry);
    const ReadCard original = ReadOneCard(written);
    if (!original.reason.isEmpty()) {
        PrintMessage(context.err, "the entry's card cannot be read back (" + original.reason.toStdString() + ")");
        return ExitFailed;
    }
    const QString uid = vcard::uidKey(original.entry.uid);
    VCardEntry edited;
    // The check does the parsing too: it leaves the accepted card in edited, and EditCard returns
    // at the first text accepted, so the two belong together. The returned text itself only tells
    // whether there was one.
    const std::optional<QByteArray> text = EditCard(written, [&](const QByteArray &typed) -> QString {
        ReadCard read = ReadOneCard(typed);
        if (!read.reason.isEmpty())
            return read.reason;
        if (read.entry.isGroup != ref.isGroup)
            return ref.isGroup ? QStringLiteral("a group stays a group (KIND:group)")
                               : QStringLiteral("a contact cannot become a group");
        // Compared by key rather than by spelling, so another way of writing the same UID passes
        // if its key is equal.
        if (vcard::uidKey(read.entry.uid) != uid)
            return QStringLiteral("the UID cannot be changed; it is ") + original.entry.uid;
        edited = std::move(read.entry);
        return {};
    }, context.err);
    if (!text)
        return ExitFailed;
    // The entry as the file has it now: another program may have changed it while the
    // editor was open, and what the user did not touch stays as that program left it.
    ref.entry->LoadProps();
    VCardEntry current = EntryOf(ref);
    bool changed = false;
    InOneTransaction(*context.book, [&] {
        changed = ApplyEditedFields(original.entry, edited, current);
        // The call stands before "|| changed" on purpose: the other way round, a changed field
        // would skip the members altogether.
        if (ref.isGroup)
            changed = ApplyEditedMembers(original.entry, edited, *context.book,
                                         *static_cast<wab::TWABDistList *>(ref.entry), current, context.err) ||
                      changed;
        // An untouched card writes nothing to the book, though the transaction was opened.
        if (changed)
            Store(ref, current);
    });
    PrintMessage(context.err, changed ? "saved " + current.fields.value(tags::DisplayName).toStdString()
                                      : std::string("nothing was changed"));
    return ExitOk;
}

// Applies the options to the entry as the book has it, so fields not named keep their values. The
// name is checked before the transaction starts, and a refused option throws before anything is
// stored.
int SetFields(Context &context, const EntryRef &ref)
{
    VCardEntry current = EntryOf(ref);
    ApplyFieldOptions(context.options.fields, ref.isGroup, current.fields);
    // A name of spaces alone counts as none.
    if (current.fields.value(tags::DisplayName).trimmed().isEmpty())
        throw UsageError("an entry keeps a name");
    InOneTransaction(*context.book, [&] { Store(ref, current); });
    return ExitOk;
}

// The template a new contact is typed into: a UID of its own, so that two contacts
// typed alike stay two; the empty lines are dropped before it is read.
QByteArray NewCardTemplate()
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
           "\r\nFN:\r\nN:;;;;\r\nEMAIL:\r\nTEL;TYPE=cell:\r\nORG:\r\nNOTE:\r\nEND:VCARD\r\n";
}

// Drops the properties left unfilled, those with nothing but semicolons after the colon. In
// "N:;;;;" the colon is at 1 and the size is 6, so 4 semicolons equal 6 - 1 - 1 and the line goes;
// "FN:Ann" has 0 against 3 and stays. A line with no colon, or one that starts with it, is kept.
QByteArray WithoutEmptyLines(const QByteArray &text)
{
    QByteArray kept;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype colon = trimmed.indexOf(':');
        if (colon > 0 && trimmed.mid(colon + 1).count(';') == trimmed.size() - colon - 1)
            continue; // "EMAIL:", "N:;;;;"
        // The line as it was goes in, not the trimmed one, so its CR and any leading space of a
        // folded line survive.
        kept += line + '\n';
    }
    return kept;
}

// An import that changed nothing counts as a failure here; the summary is printed either way.
int ImportNew(Context &context, const QByteArray &data)
{
    const transfer::ImportSummary summary = transfer::importVCards(*context.book, data, {context.options.categories});
    PrintMessage(context.err, summary.text().toStdString());
    return summary.changedNothing() ? ExitFailed : ExitOk;
}

// Makes a contact from options alone. Empty values were removed by ApplyFieldOptions, so a field
// that is contained has text, and the display name falls back on the other fields in the order of
// the list.
int NewFromOptions(Context &context)
{
    VCardEntry entry;
    ApplyFieldOptions(context.options.fields, false, entry.fields);
    if (!entry.fields.contains(tags::DisplayName)) {
        // Trimmed because the join leaves a space when one part is missing: "Ann" without a
        // surname gives "Ann ".
        const QString name =
            QStringList{entry.fields.value(tags::GivenName), entry.fields.value(tags::Surname)}.join(u' ').trimmed();
        for (const QString &fallback : {name, entry.fields.value(tags::Company), entry.fields.value(tags::Email),
                                        entry.fields.value(tags::Mobile)})
            if (!fallback.isEmpty()) {
                entry.fields.insert(tags::DisplayName, fallback);
                break;
            }
    }
    if (!entry.fields.contains(tags::DisplayName))
        throw UsageError("new needs a name, company, email or phone");
    wab::TWABContact *contact = nullptr;
    InOneTransaction(*context.book, [&] {
        contact = context.book->NewContact();
        transfer::storeEntry(*contact, entry);
        contact->SaveProps();
    });
    // The UID goes to standard output and not among the messages, so a script can use it to find
    // the new contact.
    PrintData(context.out, transfer::uidOf(*contact, false).toStdString() + "\n");
    return ExitOk;
}

} // namespace

// Chooses between three sources: fields given as options, a card on standard input, or the
// template in the editor. The argument check comes first, so a stray word is refused before
// anything is read or opened.
int New(Context &context)
{
    const std::vector<std::string> &arguments = context.options.arguments;
    if (arguments.size() == 1 && arguments.front() != "-")
        throw UsageError("new takes fields as options, or - for a card on standard input");
    if (!context.options.fields.empty()) {
        if (!arguments.empty())
            throw UsageError("new takes fields as options or a card on standard input, not both");
        return NewFromOptions(context);
    }
    if (!arguments.empty())
        return ImportNew(context, QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(std::cin), {})));
    // The check sees the card without its unfilled lines, but EditCard returns the text as typed,
    // so they are dropped once more before the import.
    const std::optional<QByteArray> text = EditCard(NewCardTemplate(), [](const QByteArray &typed) {
        return ReadOneCard(WithoutEmptyLines(typed)).reason;
    }, context.err);
    return text ? ImportNew(context, WithoutEmptyLines(*text)) : ExitFailed;
}

int Edit(Context &context)
{
    EntryRef ref;
    // The command table asks for exactly one argument, so front() has something to return.
    if (const int code = FindOne(context, context.options.arguments.front(), Kinds::Any, ref); code != ExitOk)
        return code;
    return context.options.fields.empty() ? EditInEditor(context, ref) : SetFields(context, ref);
}

int Delete(Context &context)
{
    // Every name is looked up before the question and before the first deletion, so one name that
    // fails leaves all entries in place.
    std::vector<EntryRef> doomed;
    for (const std::string &name : context.options.arguments) {
        EntryRef ref;
        if (const int code = FindOne(context, name, Kinds::Any, ref); code != ExitOk)
            return code;
        // The same entry may be named twice, by name and by UID; listed twice it would be counted
        // twice and looked for again after it was deleted.
        if (std::none_of(doomed.begin(), doomed.end(), [&](const EntryRef &d) { return d.entry == ref.entry; }))
            doomed.push_back(ref);
    }
    if (!context.options.yes) {
        if (!OnTerminal()) {
            PrintMessage(context.err, "delete asks first, and there is no terminal to ask on: give --yes to delete "
                                      "without asking; nothing was deleted");
            return ExitUsage;
        }
        for (const EntryRef &ref : doomed)
            context.err << "  " << EntryLine(ref) << "\n";
        // Declining is a choice and not an error, hence the success code below.
        if (!AskYes(doomed.size() == 1 ? "Delete this entry?" : "Delete these " + std::to_string(doomed.size()) + " entries?",
                    context.err)) {
            PrintMessage(context.err, "nothing was deleted");
            return ExitOk;
        }
    }
    wab::TWAB &book = *context.book;
    InOneTransaction(book, [&] {
        for (const EntryRef &ref : doomed) {
            if (ref.isGroup) {
                // The index is searched afresh for each entry, because every deletion may shift
                // the positions of the others; the entry's address is what identifies it.
                for (int i = 0; i < book.DistListCount(); ++i)
                    if (book.DistLists(i) == ref.entry) {
                        transfer::deleteGroup(book, i);
                        break;
                    }
            } else {
                for (int i = 0; i < book.ContactCount(); ++i)
                    if (book.Contacts(i) == ref.entry) {
                        book.DeleteContact(i);
                        break;
                    }
            }
        }
    });
    PrintMessage(context.err, "deleted " + std::to_string(doomed.size()) + (doomed.size() == 1 ? " entry" : " entries"));
    return ExitOk;
}

} // namespace quillfen::cli

/*
 * Writes address book entries as vCard text: an entry is read from its property bag, mapped to a
 * card of the wanted version, then serialized. The result is one byte array for a book or a single
 * entry, or a folder with one file per entry. Contacts come before groups, and a contact's card
 * also carries the names of its groups, which have to be gathered from the groups' member lists.
 * In the two exports of a whole book, the progress callback can cancel by returning false.
 */
#include "Export.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include "BookEntries.h"
#include "FileWrite.h"
#include "VCardMapping.h"
#include "VCardWriter.h"
#include "WabObj.h"

namespace quillfen::transfer {

namespace {

using vcard::VCardEntry;

// Both lists keep the book's order, which exportSplit relies on to match cards with entries by
// position.
struct BookCards {
    QList<VCardEntry> contacts;
    QList<VCardEntry> groups;
};

// False means cancelled, with `cards` then possibly only partly filled.
bool readBook(const wab::TWAB &book, const Progress &progress, BookCards &cards)
{
    const qint64 total = book.ContactCount() + book.DistListCount();
    qint64 done = 0;
    // Calls back at 0, 100, 200 and so on, and counts a skipped call as consent. For 250 entries
    // that is 0, 100 and 200, then the closing call with 250 of 250, which can still cancel.
    const auto report = [&] { return !progress || (done % 100 != 0 && done != total) || progress(done, total); };
    cards.contacts.reserve(book.ContactCount());
    for (int i = 0; i < book.ContactCount(); ++i, ++done) {
        if (!report())
            return false;
        cards.contacts.append(entryOf(*book.Contacts(i), false));
    }
    for (int i = 0; i < book.DistListCount(); ++i, ++done) {
        if (!report())
            return false;
        cards.groups.append(groupEntryOf(*book.DistLists(i)));
    }
    return !progress || progress(total, total);
}

} // namespace

QByteArray exportBook(const wab::TWAB &book, vcard::VCardVersion version, const Progress &progress)
{
    // Card by card, never the whole book as cards at once: a large book's cards would
    // take many times the memory of the file they make.
    const qint64 total = book.ContactCount() + book.DistListCount();
    QList<VCardEntry> groups;
    // Group names by member UID key, built before any contact is written: a group "Work" with
    // members a and b gives a and b the name "Work" each. This spares a search through all groups
    // per contact.
    QHash<QString, QStringList> groupsOf;
    for (int i = 0; i < book.DistListCount(); ++i) {
        groups.append(groupEntryOf(*book.DistLists(i)));
        for (const QString &member : std::as_const(groups.last().memberUids))
            groupsOf[vcard::uidKey(member)].append(groups.last().fields.value(vcard::tags::DisplayName));
    }
    QByteArray out;
    qint64 done = 0;
    const auto report = [&] { return !progress || (done % 100 != 0) || progress(done, total); };
    for (int i = 0; i < book.ContactCount(); ++i, ++done) {
        if (!report())
            return {};
        const VCardEntry contact = entryOf(*book.Contacts(i), false);
        out.append(vcard::writeVCard(
            vcard::cardFromEntry(contact, version, groupsOf.value(vcard::uidKey(contact.uid))), version));
    }
    for (const VCardEntry &group : std::as_const(groups)) {
        if (!report())
            return {};
        out.append(vcard::writeVCard(vcard::cardFromEntry(group, version), version));
        ++done;
    }
    // The closing call can cancel too, and the finished text is then dropped.
    if (progress && !progress(total, total))
        return {};
    return out;
}

// A group is recognized by its address, so it must be the book's own object; anything else is
// written as a contact.
QByteArray exportEntry(const wab::TWAB &book, const wab::TWABProps &entry, vcard::VCardVersion version)
{
    for (int i = 0; i < book.DistListCount(); ++i)
        if (book.DistLists(i) == &entry)
            return vcard::writeVCard(vcard::cardFromEntry(groupEntryOf(*book.DistLists(i)), version), version);
    const VCardEntry contact = entryOf(entry, false);
    QStringList groupNames;
    const QString key = vcard::uidKey(contact.uid);
    for (int i = 0; i < book.DistListCount(); ++i) {
        const wab::TWABDistList &list = *book.DistLists(i);
        // A member matches by address or by UID, so a contact object other than the book's own
        // still finds its groups. The break keeps a group from being named twice.
        for (int m = 0; m < list.MemberCount(); ++m)
            if (list.Members(m) == &entry || vcard::uidKey(uidOf(*list.Members(m), false)) == key) {
                groupNames.append(QString::fromStdString(list.GetProp(vcard::tags::DisplayName).ToTextLenient()));
                break;
            }
    }
    return vcard::writeVCard(vcard::cardFromEntry(contact, version, groupNames), version);
}

// Characters outside the ASCII letters, digits, '-' and '_' are dropped, not replaced, so neither
// a dot nor a slash gets through: a key "a/b:1" gives "ab1.vcf". Different UIDs can therefore end
// in the same name, which exportSplit resolves.
QString safeFileName(const QString &uid)
{
    QString name;
    for (const QChar c : vcard::uidKey(uid))
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_'))
            name.append(c);
    // Long enough for any UUID and far below every file system's limit.
    name.truncate(100);
    if (name.isEmpty())
        name = QStringLiteral("entry");
    return name + QStringLiteral(".vcf");
}

SplitResult exportSplit(const wab::TWAB &book, const QString &folder, vcard::VCardVersion version,
                        const Progress &progress)
{
    SplitResult result;
    BookCards cards;
    // Reading comes before the folder is opened, so cancelling leaves no new folder behind.
    if (!readBook(book, progress, cards)) {
        result.error = QStringLiteral("Export cancelled.");
        return result;
    }
    const FolderWriter writer(folder);
    if (!writer.error().isEmpty()) {
        result.error = writer.error();
        return result;
    }
    const QList<vcard::VCard> all = vcard::exportCards(cards.contacts, cards.groups, version);
    // Same order as the lists given to exportCards, since all[i] is named from entries[i] below.
    const QList<VCardEntry> entries = cards.contacts + cards.groups;
    // Holds case-folded names, so that two names differing only in case do not replace each other
    // on a file system that ignores case.
    QSet<QString> taken;
    for (qsizetype i = 0; i < all.size(); ++i) {
        QString name = safeFileName(entries[i].uid);
        // chopped(4) takes off ".vcf" before the number goes in: "abc.vcf", then "abc-2.vcf", then
        // "abc-3.vcf".
        for (int n = 2; taken.contains(name.toCaseFolded()); ++n)
            name = safeFileName(entries[i].uid).chopped(4) + QStringLiteral("-%1.vcf").arg(n);
        taken.insert(name.toCaseFolded());
        // On a failure the files written before it stay in the folder and are listed in the
        // result.
        result.error = writer.write(name, vcard::writeVCard(all[i], version));
        if (!result.error.isEmpty())
            return result;
        result.files.append(QDir(folder).filePath(name));
    }
    return result;
}

} // namespace quillfen::transfer

/*
 * Makes one contact out of several, in a part that only computes and a part that changes the book.
 * mergedEntry copies the survivor and adds from each other entry what is new, judged by a set of
 * value keys that grows as it goes. mergedCard writes that result out as a card and leaves the
 * book alone. mergeContacts checks the contacts, computes the same result, writes the undo file
 * and only then opens a batch, in which applyMerge saves the survivor, puts it into the others'
 * groups and deletes the others.
 */
#include "Merge.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

#include "BookEntries.h"
#include "Export.h"
#include "FileWrite.h"
#include "FindText.h"
#include "GroupCategories.h"
#include "VCardNormalForm.h"
#include "VCardWriter.h"
#include "WabBatch.h"
#include "WabObj.h"

namespace quillfen::dedup {

namespace {

using vcard::VCardEntry;
using vcard::VCardProperty;
namespace tags = vcard::tags;

// What names one card and not the person: it goes with the card merged away.
bool belongsToItsCard(const VCardProperty &p)
{
    static const QSet<QString> names{QStringLiteral("UID"), QStringLiteral("VERSION"), QStringLiteral("REV"),
                                     QStringLiteral("PRODID"), QStringLiteral("KIND")};
    return names.contains(p.name);
}

// A property's value as two entries would both hold it, whatever the parameters and
// group: emails without case, phone numbers by their digits.
QString valueKey(const VCardProperty &property)
{
    VCardProperty bare = property;
    bare.group.clear();
    bare.params = {};
    vcard::VCard card;
    card.version = vcard::VCardVersion::V40;
    card.properties.append(bare);
    const QStringList normal = vcard::normalForm(card);
    // Everything after the first colon is the value, so a value with colons of its own stays
    // whole: "URL:x:y" gives "x:y".
    QString value = normal.isEmpty() ? QString() : normal.first().section(QLatin1Char(':'), 1);
    if (property.name == QLatin1String("EMAIL"))
        value = FoldForFind(value.trimmed());
    else if (property.name == QLatin1String("TEL")) {
        std::string digits;
        AppendPhoneDigits(digits, value.toStdString());
        // A TEL value without digits keeps its text; otherwise all such values would share one
        // empty key and all but the first would be lost.
        if (!digits.empty())
            value = QString::fromStdString(digits);
    }
    // The property's name is part of the key, so the same text under two names, say TITLE and
    // ROLE, counts as two values.
    return property.name + QLatin1Char('\n') + value;
}

// Item groups ("item1.EMAIL" with its "item1.X-ABLabel") are each card's own
// numbering: another card's item1 is renamed where the survivor has one.
class GroupNames {
public:
    explicit GroupNames(const QList<VCardProperty> &kept)
    {
        for (const VCardProperty &p : kept)
            if (!p.group.isEmpty())
                taken_.insert(p.group.toLower());
    }

    // Called before each card: the renames belong to one card, while the names taken add up over
    // all of them. Without the reset, a third card's item1 would end up in the group made for the
    // second card's.
    void startCard() { renamed_.clear(); }

    QString forProperty(const QString &group)
    {
        if (group.isEmpty())
            return group;
        const QString key = group.toLower();
        if (const auto it = renamed_.constFind(key); it != renamed_.constEnd())
            return *it;
        QString name = group;
        // If the survivor has item1, the next card's item1 becomes item1-2 and that of the card
        // after it item1-3. The rename is remembered, so a card's other item1 properties follow
        // into the same group. Names are compared in lower case, as vCard group names ignore case.
        for (int n = 2; taken_.contains(name.toLower()); ++n)
            name = group + QLatin1Char('-') + QString::number(n);
        taken_.insert(name.toLower());
        renamed_.insert(key, name);
        return name;
    }

private:
    QSet<QString> taken_;
    QHash<QString, QString> renamed_;
};

void joinNotes(VCardEntry &merged, const QString &note)
{
    QString &notes = merged.fields[tags::Comment];
    // A note found anywhere inside the notes so far is not added again, so entries holding the
    // same text leave one copy of it.
    if (notes.contains(note))
        return;
    notes = notes.isEmpty() ? note : notes + QStringLiteral("\r\n\r\n") + note;
}

// Adds the missing names to the first CATEGORIES property, ignoring case and keeping the spelling
// already there: "Friends" united with "friends" and "Work" gives "Friends" and "Work". Without
// such a property the whole one is taken over, minus its group, which has not been through
// GroupNames and could clash with one of the survivor's.
void uniteCategories(VCardEntry &merged, const VCardProperty &categories)
{
    for (VCardProperty &p : merged.kept) {
        if (p.name != QLatin1String("CATEGORIES"))
            continue;
        QStringList names = p.listValues();
        for (const QString &name : categories.listValues())
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
        p.setListValues(names);
        return;
    }
    VCardProperty added = categories;
    added.group.clear();
    merged.kept.append(added);
}

// An item group's label ("item1.X-ABLabel:blog") says what its other properties are:
// it comes along with them, though the survivor has a label with the same text.
bool isLabelOfGroup(const VCardProperty &p)
{
    return !p.group.isEmpty() && p.name.startsWith(QLatin1String("X-"));
}

// The other's properties the survivor does not hold yet, in card order.
QList<VCardProperty> newProperties(const vcard::VCard &card, QSet<QString> &held)
{
    QSet<QString> groupsAdded;
    QList<bool> taken(card.properties.size(), false);
    // Labels wait for the second pass because a label may stand before the property it describes,
    // and only after the first pass is it known which groups bring something new. The taken flags
    // then restore the card's order.
    for (int pass = 0; pass < 2; ++pass)
        for (qsizetype i = 0; i < card.properties.size(); ++i) {
            const VCardProperty &p = card.properties[i];
            if (isLabelOfGroup(p) != (pass == 1) || belongsToItsCard(p))
                continue;
            const QString key = valueKey(p);
            const bool labelsAddedGroup = pass == 1 && groupsAdded.contains(p.group.toLower());
            if (held.contains(key) && !labelsAddedGroup)
                continue;
            // The caller's set grows here, so a value repeated on this card, or on a later one, is
            // added just once.
            held.insert(key);
            taken[i] = true;
            if (!p.group.isEmpty())
                groupsAdded.insert(p.group.toLower());
        }
    QList<VCardProperty> added;
    for (qsizetype i = 0; i < card.properties.size(); ++i)
        if (taken[i])
            added.append(card.properties[i]);
    return added;
}

void addOther(VCardEntry &merged, VCardEntry other, QSet<QString> &held, GroupNames &groups)
{
    // The note is taken out before the entry becomes a card; left in, it would also come back as a
    // property of its own. The entry is a copy, so the caller's keeps its note.
    const QString note = other.fields.take(tags::Comment);
    if (!note.isEmpty())
        joinNotes(merged, note);
    groups.startCard();
    // As a card, the other's fields and kept properties are one list of properties.
    for (VCardProperty p : newProperties(vcard::cardFromEntry(other, vcard::VCardVersion::V40), held)) {
        if (p.name == QLatin1String("CATEGORIES")) {
            uniteCategories(merged, p);
            continue;
        }
        p.params.remove(QStringLiteral("X-QUILLFEN-FIELD"));
        p.group = groups.forProperty(p.group);
        merged.kept.append(std::move(p));
    }
}

// Tells for each contact, by its index, whether the list has it as a member. Entries are matched
// by the bytes of their entry IDs; lengths are compared first, so the byte comparison stays within
// both, and an empty ID matches nothing.
std::vector<bool> inAnyOf(const wab::TWABDistList &list, const std::vector<wab::TWABContact *> &contacts)
{
    std::vector<bool> found(contacts.size(), false);
    for (int m = 0; m < list.MemberCount(); ++m) {
        const SBinary &id = list.Members(m)->EntryID();
        for (std::size_t c = 0; c < contacts.size(); ++c) {
            const SBinary &mine = contacts[c]->EntryID();
            if (id.cb == mine.cb && id.cb != 0 && std::equal(id.lpb, id.lpb + id.cb, mine.lpb))
                found[c] = true;
        }
    }
    return found;
}

QStringList groupNamesOf(const wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts)
{
    QStringList names;
    for (int i = 0; i < book.DistListCount(); ++i) {
        const std::vector<bool> found = inAnyOf(*book.DistLists(i), contacts);
        // One hit is enough, so a group that holds several of the contacts is named once.
        if (std::find(found.begin(), found.end(), true) != found.end())
            names.append(QString::fromStdString(book.DistLists(i)->GetProp(tags::DisplayName).ToTextLenient()));
    }
    return names;
}

// The first contact is the survivor and the rest follow in the given order, which is also the
// order their notes are joined in. checkMergeable has to run first, as front() needs a contact to
// be there.
VCardEntry mergedOf(const std::vector<wab::TWABContact *> &contacts)
{
    QList<VCardEntry> others;
    for (std::size_t i = 1; i < contacts.size(); ++i)
        others.append(transfer::entryOf(*contacts[i], false));
    return mergedEntry(transfer::entryOf(*contacts.front(), false), others);
}

void checkMergeable(const wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts)
{
    if (contacts.size() < 2)
        throw std::invalid_argument("a merge needs two entries or more");
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        // The null test comes first because the two after it use the contact. An entry without an
        // ID could not be matched in the groups, nor looked up when it is to be deleted.
        if (contacts[i] == nullptr || !book.OwnsContact(contacts[i]) || contacts[i]->EntryID().cb == 0)
            throw std::invalid_argument("a merge takes saved contacts of the open book");
        // Looks only at the contacts before this one. The survivor named a second time would also
        // be among the others, and so be deleted after the merge.
        if (std::find(contacts.begin(), contacts.begin() + static_cast<std::ptrdiff_t>(i), contacts[i]) !=
            contacts.begin() + static_cast<std::ptrdiff_t>(i))
            throw std::invalid_argument("the same entry was named twice");
    }
}

// The cards as they are, in a file of their own under the folder: written whole
// before the merge starts, or the merge does not start.
QString writeUndoFile(const wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts, const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot make the folder " + folder.toStdString());
    QByteArray cards;
    for (const wab::TWABContact *contact : contacts)
        cards.append(transfer::exportEntry(book, *contact));
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(stamp + QStringLiteral(".vcf"));
    // A second merge within the same second gets "-2" after the stamp, a third "-3", so an earlier
    // undo file is not overwritten.
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1-%2.vcf").arg(stamp).arg(n));
    if (const QString error = transfer::writeWholeFile(path, cards); !error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return path;
}

// Runs inside the caller's batch and lets exceptions through, so that mergeContacts can abort. The
// order matters: the survivor is saved before it joins groups, and the others are deleted last,
// since their IDs are what finds those groups.
void applyMerge(wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts, const VCardEntry &merged)
{
    wab::TWABContact *survivor = contacts.front();
    transfer::storeEntry(*survivor, merged);
    survivor->SaveProps();
    const std::vector<wab::TWABContact *> others(contacts.begin() + 1, contacts.end());
    for (int i = 0; i < book.DistListCount(); ++i) {
        wab::TWABDistList *list = book.DistLists(i);
        const std::vector<bool> found = inAnyOf(*list, others);
        if (std::find(found.begin(), found.end(), true) != found.end())
            transfer::joinGroup(*list, *survivor); // one already a member stays one
    }
    // Each contact is looked up by its ID just before it goes, so no position is kept from before
    // an earlier deletion.
    for (wab::TWABContact *other : others)
        book.DeleteContact(book.FindContact(other->EntryID()));
}

} // namespace

VCardEntry mergedEntry(const VCardEntry &survivor, const QList<VCardEntry> &others)
{
    VCardEntry merged = survivor;
    QSet<QString> held;
    // Read through a card, the survivor's fields and its kept properties both count as held, so an
    // email in a field also stops the same one from being added as a kept property.
    for (const VCardProperty &p : vcard::cardFromEntry(survivor, vcard::VCardVersion::V40).properties)
        held.insert(valueKey(p));
    GroupNames groups(merged.kept);
    for (const VCardEntry &other : others)
        addOther(merged, other, held, groups);
    return merged;
}

// Shares its check and its merge with mergeContacts, so the card shows what that would store.
// Unlike there, contacts that cannot be merged raise std::invalid_argument to the caller.
QByteArray mergedCard(const wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts)
{
    checkMergeable(book, contacts);
    const VCardEntry merged = mergedOf(contacts);
    return vcard::writeVCard(
        vcard::cardFromEntry(merged, vcard::VCardVersion::V40, groupNamesOf(book, contacts)), vcard::VCardVersion::V40);
}

MergeResult mergeContacts(wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts, const QString &undoFolder)
{
    MergeResult result;
    try {
        checkMergeable(book, contacts);
    } catch (const std::invalid_argument &error) {
        result.error = QString::fromUtf8(error.what());
        return result;
    }
    // Computed while the book is still untouched, so each entry is read as it was before the
    // merge.
    const VCardEntry merged = mergedOf(contacts);
    try {
        if (!undoFolder.isEmpty())
            result.undoFile = writeUndoFile(book, contacts, undoFolder);
    } catch (const std::exception &error) {
        result.error = QStringLiteral("Nothing was merged: the entries could not be kept for an undo: %1")
                           .arg(QString::fromUtf8(error.what()));
        return result;
    }
    // Declared outside the try so that the handler can still abort it; Commit stands inside, so a
    // failing commit is undone the same way.
    wab::TWABBatch batch(book);
    try {
        batch.Begin(wab::TWABBatch::OnFailure::UndoTheBatch);
        applyMerge(book, contacts, merged);
        batch.Commit();
    } catch (const std::exception &error) {
        batch.Abort();
        // With nothing merged there is nothing to undo: the file goes, and its path is cleared so
        // that the caller is not sent to a file that no longer exists.
        if (!result.undoFile.isEmpty())
            QFile::remove(result.undoFile);
        result.undoFile.clear();
        result.error = QStringLiteral("The merge failed and nothing was changed: %1").arg(QString::fromUtf8(error.what()));
        return result;
    }
    result.done = true;
    return result;
}

// Only names the path; writeUndoFile makes the folder when a merge first needs it.
QString defaultUndoFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("quillfen/merged"));
}

} // namespace quillfen::dedup

#pragma once
// Two or more contacts of an open book made one, losing no value: the first, the
// survivor, keeps its fields; whatever the others hold that it does not is added to
// what it keeps; it joins every group any of them was in; the others are deleted. All
// of it in one batch of the library, or none of it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

#include "VCardMapping.h"

namespace wab {
class TWAB;
class TWABContact;
} // namespace wab

namespace quillfen::dedup {

// The survivor's entry with every value of the others added: properties it lacks
// (another email, phone, address, photo ...) as kept properties with their parameters,
// the notes joined in its notes field, the categories united. A value it holds already
// (emails without case, phone numbers by their digits) is not added twice; the others'
// UIDs and revisions are theirs alone and go with them.
vcard::VCardEntry mergedEntry(const vcard::VCardEntry &survivor, const QList<vcard::VCardEntry> &others);

// The merged contact as vCard 4.0, with CATEGORIES naming every group any of them is
// in: what a merge would make, the book untouched.
QByteArray mergedCard(const wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts);

struct MergeResult {
    bool done = false;
    QString error;    // when not done; the book is then as it was
    QString undoFile; // the cards as they were before, for an import to restore
};

// Merges the contacts into the first. Before anything changes, every one of them as it
// is (with CATEGORIES naming its groups) is written into a new file in undoFolder
// (skipped when it is empty); importing that file puts the survivor back as it was and
// makes the others again with their UIDs and groups. When the merge fails the book
// object may hold what the rolled-back batch did: open the book again before using it
// further, as after a failed import.
MergeResult mergeContacts(wab::TWAB &book, const std::vector<wab::TWABContact *> &contacts, const QString &undoFolder);

// Where merges keep their undo files: quillfen/merged under the user's data folder.
QString defaultUndoFolder();

} // namespace quillfen::dedup

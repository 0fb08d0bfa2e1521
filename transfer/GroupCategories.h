#pragma once
// Groups and CATEGORIES kept in step for what is done in this book. A contact's
// membership is said twice on a server: in the group's card (MEMBER) and in the
// contact's own card (CATEGORIES, all that many clients know). Every change of
// membership made here (the group editor, quillfen-cli's group and edit commands, an
// import of a group card) goes through these calls, which change the membership and
// then the member's card: only the group's name in its CATEGORIES, every other line and
// value as it was, so that the contact counts as changed and a sync sends its card.
// A card changed by another hand goes the other way, without writing cards:
// CategoryMembers.h.

#include <QString>

namespace wab {
class TWAB;
class TWABContact;
class TWABDistList;
class TWABProps;
} // namespace wab

namespace quillfen::transfer {

// Makes the saved contact a member and names the group in its CATEGORIES; one that is
// a member already is left as it is.
void joinGroup(wab::TWABDistList &group, wab::TWABContact &contact);
// Takes the member out, and the group's name out of its CATEGORIES unless another group
// of that name still holds it.
void leaveGroup(wab::TWABDistList &group, int index);
// After the group was saved under a new name: the name it had becomes the new one in
// each member's CATEGORIES.
void groupRenamed(const wab::TWABDistList &group, const QString &before);
// Deletes the group, its name first taken out of its members' CATEGORIES.
void deleteGroup(wab::TWAB &book, int index);

// The group's name as its members' CATEGORIES hold it.
QString groupName(const wab::TWABProps &group);

} // namespace quillfen::transfer

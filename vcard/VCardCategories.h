#pragma once
// A contact's CATEGORIES as the names of the groups it belongs to: the values read,
// one added, taken away or renamed in place, every other line and value left as the
// card had it. And the note a group carries while it stands only for a category.

#include "VCard.h"
#include "VCardMapping.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillfen::vcard {

// What a category and a group's name are compared by, as a user reads them: without
// the spaces around it and without case ("staff " is "Staff").
QString categoryKey(const QString &name);

// Every value of the kept CATEGORIES lines, in card order.
QStringList categoriesOf(const QList<VCardProperty> &kept);
bool holdsCategory(const QList<VCardProperty> &kept, const QString &name);

// Each returns true when the kept properties changed.
// Adds the name at the end of the first CATEGORIES line, or as a line of its own where
// there is none; a name listed already changes nothing.
bool addCategory(QList<VCardProperty> &kept, const QString &name);
// Takes the name out of every line; a line left empty goes.
bool removeCategory(QList<VCardProperty> &kept, const QString &name);
// The first value naming `from` becomes `to` where it stands; any other naming it goes.
bool renameCategory(QList<VCardProperty> &kept, const QString &from, const QString &to);

// A group made because cards named it in their CATEGORIES, not from a group card: it
// carries a note of our own (an X-QUILLFEN- line, never written to a card).
void markCategoryGroup(VCardEntry &group);
bool isCategoryGroup(const VCardEntry &group);
// Such a group holds nothing that its members' CATEGORIES do not already say: it has
// no field but its name.
bool onlyACategory(const VCardEntry &group);

}  // namespace quillfen::vcard

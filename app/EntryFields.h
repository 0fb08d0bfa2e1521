#pragma once
// What the windows share about entries: the text of a list line, the labelled boxes of
// the editors, and filling and storing a table of boxes by property tag.

#include <QString>
#include <QStringList>

#include <span>

#include "WabApiDefs.h"

class QLineEdit;
class QWidget;

namespace forms {
class TMemo;
}

namespace wab {
class TWABProps;
}

namespace quillfen {

// A box of an editor and the property it shows.
struct TEntryField {
    QWidget *box;
    ULONG tag;
};

// The text of a list line: the entry's display name. An entry without one is an error
// ("Invalid variant type conversion").
QString DisplayNameOf(const wab::TWABProps &entry);

// Whether the entry has been saved in the address book, that is, has an entry id.
bool IsSaved(const wab::TWABProps &entry);

// Raises the error that tells the user why the named contacts cannot become members: a
// member refers to its contact by entry id, which a contact gets only when it is saved.
[[noreturn]] void RefuseUnsavedMembers(const QStringList &names);

// A single-line box with its label 4 pixels below the box's top, to its left.
QLineEdit *LabelledEdit(QWidget *parent, const QString &caption, int labelX, int boxX, int y, int width = 153);
// A memo 153 pixels wide with its label placed the same way.
forms::TMemo *LabelledMemo(QWidget *parent, const QString &caption, int labelX, int boxX, int y, int height);

// Puts each property into its box in table order, an absent one as an empty text; with
// no entry, empties every box in table order.
void FillFields(std::span<const TEntryField> fields, const wab::TWABProps *entry);

// Stores each box's whole text as a narrow string under its tag, in table order; an
// empty box stores the empty text.
void StoreFields(std::span<const TEntryField> fields, wab::TWABProps &entry);

} // namespace quillfen

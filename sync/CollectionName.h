#pragma once
// An address book's name (DAV:displayname) is the server's text, and a name kept in a
// book is the text of whoever made the book: either is made fit to show before anything
// shows it, as one short line of plain text.

#include <QString>
#include <QStringView>
#include <QUrl>

namespace quillfen::sync {

// The most characters (as the user counts them) a name is shown with.
inline constexpr int CollectionNameLength = 80;

// One line: line breaks and tabs become spaces, runs of spaces one, none at either end;
// other control characters and the marks that reorder text around them dropped; cut at
// CollectionNameLength characters, with an ellipsis. Empty where nothing is left.
QString shownCollectionName(QStringView text);

// The address book as the user knows it: its name, else the last segment of its path,
// shown the same way.
QString collectionLabel(const QString &name, const QUrl &collection);

} // namespace quillfen::sync

#pragma once

#include "VCard.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace quillfen::vcard {

// Writes cards as UTF-8 with CRLF line ends, in vCard 4.0 or 3.0 (2.1 is read, never
// written). Lines are folded at 75 octets without splitting a UTF-8 sequence. Inline
// data is written as a data: URI in 4.0 and as ENCODING=b in 3.0; PREF=1 and
// TYPE=pref stand for each other. ENCODING and CHARSET of the source are not written:
// everything written is UTF-8 text. A parameter value cannot hold a double quote or a
// line break in 3.0 or 4.0 without an extension: they are written as ' and a space.
QByteArray writeVCards(const QList<VCard> &cards, VCardVersion version = VCardVersion::V40);
QByteArray writeVCard(const VCard &card, VCardVersion version = VCardVersion::V40);

// One content line, unfolded and without its line end.
QByteArray propertyLine(const VCardProperty &property, VCardVersion version);
// The same line, appended to `out`.
void appendPropertyLine(QByteArray &out, const VCardProperty &property, VCardVersion version);
// Folds one content line and ends every physical line with CRLF.
void appendFolded(QByteArray &out, QByteArrayView line);

}  // namespace quillfen::vcard

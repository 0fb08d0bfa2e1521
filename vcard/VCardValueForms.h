#pragma once
// How one value is spelt in the version a card is written in: URIs, dates and
// timestamps, GEO, time zones, inline data and its media type. The card as a whole, what
// each version has and names, is VCardConversion's.

#include "VCard.h"

#include <QByteArray>
#include <QString>

namespace quillfen::vcard {

// The property's VALUE parameter in lower case; empty when it has none. Setting the
// empty text removes it.
QString valueType(const VCardProperty &p);
void setValueType(VCardProperty &p, const QString &type);

// A URI's text without the escapes of text values but for the comma's: RFC 6350's
// errata have every comma of a value escaped, and readers that split values at commas
// (python's vobject, and the servers built on it) cut a data: URI or a GEO at its first
// one otherwise. A URI holds no line break, so an escaped one stays as it stands rather
// than end the line.
QString uriText(const QString &escaped);
// Whether the text begins with a URI scheme ("http:", "data:").
bool hasScheme(const QString &text);

// "1980-03-22T10:00:00+01:00" in 4.0's basic format, "19800322T100000+0100". The forms
// 4.0 writes with a hyphen ("1980-03", "--0322", "---22") stay.
QString basicDateTime(const QString &text);
// REV and CREATED are whole timestamps in 4.0: seconds and zone too.
QString basicTimestamp(const QString &text);

// GEO as a geo: URI in 4.0 and as "lat;lon" in 3.0; false when 3.0's two numbers cannot
// say it.
bool convertGeo(VCardProperty &p, VCardVersion version);
// A TZ offset with VALUE=utc-offset and no colon in 4.0, with a colon in 3.0, where a zone
// name needs VALUE=text.
void convertZone(VCardProperty &p, VCardVersion version);

// Inline data whose format no TYPE names gets the one its bytes show, so that it is not
// sent as "application/octet-stream", which no reader shows as a picture; the same for a
// data: URI that says no more.
void nameTheMediaType(VCardProperty &p);
void nameTheDataType(QString &uri);

// "data:image/jpeg;base64,...": the bytes and their media type, for 3.0's ENCODING=b;
// false for anything else, and for base64 that would not encode back to the same text.
bool splitDataUri(const QString &text, QString &mime, QByteArray &bytes);

// The media type of inline data, from its first bytes ("image/jpeg"); empty when unknown.
QString sniffMediaType(const QByteArray &data);

}  // namespace quillfen::vcard

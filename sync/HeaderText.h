#pragma once
// What a server wrote may go back into a request only in a form that cannot change the
// request: a header never carries a line break or a NUL, an entity tag only the
// characters an entity tag may have, a sync token only those of a URI.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quillfen::sync {

// The entity tag of an ETag header or a DAV:getetag, as it goes back in If-Match:
// W/ or nothing, then the opaque tag in double quotes with only visible characters
// between them (RFC 7232). A tag some servers write without quotes gets them; anything
// else is no tag at all, and comes back empty.
QString entityTag(QStringView text);

// Whether a header may go out with this name and value: the name a token, neither a
// CR, an LF nor a NUL in the value.
bool isHeaderSafe(QByteArrayView name, QByteArrayView value);

// Whether a sync token can go back to the server: a URI's characters, visible ASCII.
bool isSyncToken(QStringView token);

// Whether text holds a control character (C0 or DEL): no address has one.
bool hasControlCharacter(QStringView text);

} // namespace quillfen::sync

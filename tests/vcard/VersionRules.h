#pragma once
// The rules of vCard 3.0 (RFC 2426, with RFC 2739's calendar addresses and RFC 4770's
// IMPP) and 4.0 (RFC 6350, RFC 6868 and later registrations) that a strict reader holds a
// file to, checked on the written bytes with a reading of its own: the writer's reader
// would forgive what it is to catch. One text per breach, "card 2 line 5: ...".

#include <QByteArray>
#include <QStringList>

namespace quillfen::testing {

QStringList versionBreaches(const QByteArray &file);

}  // namespace quillfen::testing

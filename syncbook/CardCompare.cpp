#include "CardCompare.h"

#include "VCardWriter.h"

#include <QRegularExpression>
#include <QSet>

namespace quillfen::syncbook {

namespace {

using vcard::VCardEntry;

bool sameContent(const VCardEntry &a, const VCardEntry &b)
{
    return a.isGroup == b.isGroup && vcard::uidKey(a.uid) == vcard::uidKey(b.uid) && a.fields == b.fields &&
           vcard::uidKeys(a.memberUids) == vcard::uidKeys(b.memberUids);
}

// The lines of the card the entry is written as, in no order and without the ones that
// hold no value: the same properties read from cards in another order, or kept from a
// card rather than typed in, or an empty N that a 3.0 card must carry, write the same.
QStringList writtenLines(VCardEntry entry, bool withRevision)
{
    entry.uid.clear();  // compared by uidKey
    if (!withRevision)
        entry.kept.removeIf([](const vcard::VCardProperty &p) { return p.name == QLatin1String("REV"); });
    static const QRegularExpression empty(QStringLiteral("^[^:]*:[;,]*$"));
    QStringList lines =
        QString::fromUtf8(vcard::writeVCard(vcard::cardFromEntry(entry, vcard::VCardVersion::V40), vcard::VCardVersion::V40))
            .remove(QLatin1String("\r\n "))
            .split(QLatin1String("\r\n"));
    lines.removeIf([](const QString &line) { return empty.match(line).hasMatch(); });
    lines.sort();
    return lines;
}

}  // namespace

bool sameCard(const VCardEntry &a, const VCardEntry &b)
{
    return sameContent(a, b) && writtenLines(a, false) == writtenLines(b, false);
}

bool sameCardAndRevision(const VCardEntry &a, const VCardEntry &b)
{
    return sameContent(a, b) && writtenLines(a, true) == writtenLines(b, true);
}

}  // namespace quillfen::syncbook

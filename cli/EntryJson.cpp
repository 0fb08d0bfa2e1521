/*
 * Builds the JSON form of an entry from two views of it. The VCardEntry supplies the UID, the
 * named fields and a group's member UIDs, while a vCard 4.0 card made from that entry supplies the
 * lists of addresses and numbers. An address can therefore appear both in "emails" and under
 * "fields".
 */
#include "EntryJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CliCommon.h"
#include "FieldNames.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

// Every address and number of the card, the fields' and the others the entry keeps.
QJsonArray emailsOf(const vcard::VCard &card)
{
    QJsonArray emails;
    for (const vcard::VCardProperty *email : card.all(QStringLiteral("EMAIL")))
        emails.append(email->value());
    return emails;
}

QJsonArray phonesOf(const vcard::VCard &card)
{
    QJsonArray phones;
    for (const vcard::VCardProperty *tel : card.all(QStringLiteral("TEL"))) {
        QString number = tel->value();
        // Drops the four characters of the URI scheme in any letter case, so "tel:+15550100" is
        // given as "+15550100"; a plain number passes unchanged.
        if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
            number = number.mid(4);
        phones.append(QJsonObject{{QStringLiteral("number"), number},
                                  {QStringLiteral("type"), tel->params.values(QStringLiteral("TYPE")).join(u',')}});
    }
    return phones;
}

} // namespace

std::string EntryJson(const EntryRef &ref)
{
    const vcard::VCardEntry entry = EntryOf(ref);
    const vcard::VCard card = vcard::cardFromEntry(entry, vcard::VCardVersion::V40);
    QJsonObject fields;
    // Tags without a command-line name are skipped, so "fields" holds only keys that FieldTag also
    // accepts.
    for (auto it = entry.fields.cbegin(); it != entry.fields.cend(); ++it)
        if (const char *name = FieldNameOf(it.key()))
            fields.insert(QLatin1String(name), it.value());
    QJsonObject object{
        {QStringLiteral("uid"), entry.uid},
        {QStringLiteral("kind"), ref.isGroup ? QStringLiteral("group") : QStringLiteral("contact")},
        {QStringLiteral("name"), entry.fields.value(vcard::tags::DisplayName)},
        {QStringLiteral("emails"), emailsOf(card)},
        {QStringLiteral("phones"), phonesOf(card)},
        {QStringLiteral("fields"), fields},
    };
    if (ref.isGroup)
        object.insert(QStringLiteral("members"), QJsonArray::fromStringList(entry.memberUids));
    // Compact form has no line breaks of its own and JSON escapes those inside values, so the one
    // added here ends the record.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

} // namespace quillfen::cli

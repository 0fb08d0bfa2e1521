#pragma once

#include "VCard.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quillfen::vcard {

// Property tags of the address book fields that cards fill (all narrow strings, UTF-8).
namespace tags {
constexpr quint32 DisplayName = 0x3001001E;
constexpr quint32 GivenName = 0x3A06001E;
constexpr quint32 Surname = 0x3A11001E;
constexpr quint32 Mobile = 0x3A1C001E;
constexpr quint32 HomePhone = 0x3A09001E;
constexpr quint32 Email = 0x3003001E;
constexpr quint32 PersonalHomePage = 0x3A50001E;
constexpr quint32 HomeStreet = 0x3A5D001E;
constexpr quint32 HomeCity = 0x3A59001E;
constexpr quint32 HomeState = 0x3A5C001E;
constexpr quint32 HomePostalCode = 0x3A5B001E;
constexpr quint32 HomeCountry = 0x3A5A001E;
constexpr quint32 Company = 0x3A16001E;
constexpr quint32 Profession = 0x3A46001E;
constexpr quint32 BusinessFax = 0x3A24001E;
constexpr quint32 BusinessPhone = 0x3A08001E;
constexpr quint32 BusinessHomePage = 0x3A51001E;
constexpr quint32 BusinessStreet = 0x3A29001E;
constexpr quint32 BusinessCity = 0x3A27001E;
constexpr quint32 BusinessState = 0x3A28001E;
constexpr quint32 BusinessPostalCode = 0x3A2A001E;
constexpr quint32 BusinessCountry = 0x3A26001E;
constexpr quint32 Comment = 0x3004001E;

// Our own properties, in the named range and of the narrow string type: the card's
// UID, and every part of the card that no field holds, as vCard 4.0 content lines.
constexpr quint32 VCardUid = 0x8F01001E;
constexpr quint32 VCardKept = 0x8F02001E;
}  // namespace tags

// The 23 fields of a contact and the 11 of a group, in the windows' order.
const QList<quint32> &contactFieldTags();
const QList<quint32> &groupFieldTags();

// An address book entry as plain data. `fields` holds only non-empty texts; memo
// fields (streets, notes) join their lines with CR LF as the windows do.
struct VCardEntry {
    bool isGroup = false;
    QString uid;
    QMap<quint32, QString> fields;
    // Every property of the card that no field holds, in card order. A property that
    // fills fields stays here as a template: its other parts and parameters, marked
    // with X-QUILLFEN-FIELD, the field parts left empty; export puts the fields back in.
    QList<VCardProperty> kept;
    QStringList memberUids;  // groups: the UIDs of their members
    int line = 0;            // the card's BEGIN line; 0 for a group made from CATEGORIES
};

struct VCardImportOptions {
    bool categoriesAsGroups = true;
};

struct VCardImport {
    QList<VCardEntry> contacts;
    QList<VCardEntry> groups;
    QList<VCardProblem> problems;  // the reader's and the cards skipped here
    int skippedCards = 0;
    bool notVCard = false;
};

// Cards to entries. A card with KIND:group (or X-ADDRESSBOOKSERVER-KIND:group) becomes
// a group whose members are its urn:uuid MEMBER values; CATEGORIES make groups by
// name (an existing group of that name, else a new one) and stay on the contacts. A card that gives no name,
// organisation, email or phone is skipped and reported.
VCardImport importCards(const VCardParseResult &parsed, const VCardImportOptions &options = {});
// The same, letting go of each parsed card as soon as it is mapped.
VCardImport importCards(VCardParseResult &&parsed, const VCardImportOptions &options = {});
VCardEntry entryFromCard(const VCard &card);
// The group a category makes where the book has none of its name: the name as the
// card spells it (trimmed), a UID made from it, marked as made from categories.
VCardEntry categoryGroup(const QString &name);

// Entries to cards: a card per contact, with CATEGORIES naming its groups, then a card
// per group in the version's form (KIND:group and MEMBER in 4.0,
// X-ADDRESSBOOKSERVER-KIND and X-ADDRESSBOOKSERVER-MEMBER in 3.0).
QList<VCard> exportCards(const QList<VCardEntry> &contacts, const QList<VCardEntry> &groups,
                         VCardVersion version = VCardVersion::V40);
VCard cardFromEntry(const VCardEntry &entry, VCardVersion version, const QStringList &groupNames = {});

// Says in the card's REV that it changed at `when` (UTC, to the second): the REV a card
// came with is replaced where it stood, with its group and parameters; a card without
// one gets one after its UID.
void stampRevision(VCard &card, const QDateTime &when);

// The entry as address book properties (fields, VCardUid, VCardKept) and back.
QMap<quint32, QString> entryProperties(const VCardEntry &entry);
VCardEntry entryFromProperties(const QMap<quint32, QString> &properties, bool isGroup);
QString keptToText(const QList<VCardProperty> &kept);
// The same text as UTF-8, as the book stores it, appended to `out`.
void appendKeptUtf8(QByteArray &out, const QList<VCardProperty> &kept);
QList<VCardProperty> keptFromText(const QString &text);

// The part of a UID that identifies, as UIDs are compared: without "urn:uuid:", and a
// UUID's hex digits in lower case; any other UID exactly as written.
QString uidKey(const QString &uid);
// The keys of a group's member UIDs, compared as a set.
QSet<QString> uidKeys(const QStringList &uids);
// A UID stable for the card's content (a name-based UUID), for cards without one.
QString contentUid(const VCard &card);

}  // namespace quillfen::vcard

/*
 * Turns a server's card into an entry that remembers the card's vCard version, and reads that
 * version back later. The note travels in the entry's kept list as text such as 3.0, so both
 * functions depend on the same property name and the same spelling.
 */
#include "CardOrigin.h"

namespace quillfen::syncbook {

namespace {

// cardFromEntry writes no property of this prefix: the note stays in the book.
const QString originName = QStringLiteral("X-QUILLFEN-VERSION");

}  // namespace

vcard::VCardEntry entryOfServerCard(const vcard::VCard &card)
{
    vcard::VCardEntry entry = vcard::entryFromCard(card);
    if (entry.uid.isEmpty())
        entry.uid = vcard::contentUid(card);
    vcard::VCardProperty origin;
    origin.name = originName;
    origin.text = vcard::versionText(card.version);
    entry.kept.append(std::move(origin));
    return entry;
}

std::optional<vcard::VCardVersion> originVersion(const vcard::VCardEntry &entry)
{
    for (const vcard::VCardProperty &property : entry.kept) {
        if (property.name != originName)
            continue;
        const QString text = property.text.trimmed();
        if (text == QLatin1String("4.0"))
            return vcard::VCardVersion::V40;
        if (text == QLatin1String("3.0"))
            return vcard::VCardVersion::V30;
        // Any other text counts as no note, and the search goes on to the next property.
        if (text == QLatin1String("2.1"))
            return vcard::VCardVersion::V21;
    }
    return std::nullopt;
}

}  // namespace quillfen::syncbook

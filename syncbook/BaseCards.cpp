/*
 * Files one card text per entry among the book's settings, so reading, replacing and erasing all
 * go through the same key made from the entry id.
 */
#include "BaseCards.h"

#include "SyncAccount.h"

namespace quillfen::syncbook {

namespace {

std::string keyOf(const SBinary &entryId)
{
    const QByteArray id(reinterpret_cast<const char *>(entryId.lpb), static_cast<qsizetype>(entryId.cb));
    // Hex keeps an id of arbitrary bytes printable: 0A FF gives the prefix and "0aff".
    return keys::BaseCardPrefix + id.toHex().toStdString();
}

}  // namespace

std::optional<QByteArray> baseCard(const wab::TWABChanges &changes, const SBinary &entryId)
{
    const std::optional<std::string> card = changes.Setting(keyOf(entryId));
    if (!card)
        return std::nullopt;
    return QByteArray::fromStdString(*card);
}

void keepBaseCard(const wab::TWABChanges &changes, const SBinary &entryId, const QByteArray &card)
{
    // An older base goes too, or a later merge would start from an outdated card.
    if (card.contains('\0'))
        return forgetBaseCard(changes, entryId);
    changes.SetSetting(keyOf(entryId), card.toStdString());
}

void forgetBaseCard(const wab::TWABChanges &changes, const SBinary &entryId)
{
    changes.SetSetting(keyOf(entryId), std::nullopt);
}

}  // namespace quillfen::syncbook

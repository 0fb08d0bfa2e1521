/*
 * Loads the refused entries from one JSON setting, answers from memory whether an entry is held
 * back, and writes what still applies back in keep. Calls to refuse and taken change only the map,
 * so nothing they do lasts until keep runs. Each JSON key is an entry id in hex, each value an
 * array of stamp, name and reason.
 */
#include "RefusedCards.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

#include "SyncAccount.h"
#include "WabChanges.h"

namespace quillfen::syncbook {

RefusedCards::RefusedCards(const wab::TWABChanges &changes) : m_changes(changes)
{
    const std::optional<std::string> stored = changes.Setting(keys::Refused);
    if (!stored)
        return;
    const QJsonObject entries = QJsonDocument::fromJson(QByteArray::fromStdString(*stored)).object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // A part that is absent or of the wrong type reads as 0 or empty text.
        const QJsonArray parts = it.value().toArray();
        m_entries.insert(QByteArray::fromHex(it.key().toLatin1()),
                         {static_cast<std::int64_t>(parts.at(0).toDouble()), parts.at(1).toString(), parts.at(2).toString()});
    }
}

bool RefusedCards::heldBack(const QByteArray &entryId, std::int64_t stamp) const
{
    const auto found = m_entries.constFind(entryId);
    return found != m_entries.constEnd() && found->stamp == stamp;
}

void RefusedCards::refuse(const QByteArray &entryId, std::int64_t stamp, const QString &name, const QString &reason)
{
    // The reason is one sentence of the client's; the summary puts it in brackets.
    m_entries.insert(entryId, {stamp, name, reason.endsWith(QLatin1Char('.')) ? reason.chopped(1) : reason});
}

QStringList RefusedCards::keep()
{
    QJsonObject stored;
    QStringList named;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        std::vector<BYTE> id(it.key().begin(), it.key().end());
        const std::optional<std::int64_t> stamp =
            m_changes.EntryStamp(SBinary{static_cast<ULONG>(id.size()), id.data()});
        // No stamp means the entry is gone; another one, say 8 where 7 was refused, means it
        // changed and may be sent again.
        if (!stamp || *stamp != it->stamp) {
            // Erasing yields the next position, so the step at the loop's end must be skipped.
            it = m_entries.erase(it);
            continue;
        }
        stored.insert(QString::fromLatin1(it.key().toHex()),
                      QJsonArray{static_cast<double>(it->stamp), it->name, it->reason});
        named.append(QStringLiteral("%1 (%2)").arg(it->name, it->reason));
        ++it;
    }
    // With no refusals left the setting is cleared, which the constructor reads as an empty map.
    m_changes.SetSetting(keys::Refused, stored.isEmpty() ? std::nullopt
                                                         : std::optional<std::string>(
                                                               QJsonDocument(stored).toJson(QJsonDocument::Compact).toStdString()));
    return named;
}

} // namespace quillfen::syncbook

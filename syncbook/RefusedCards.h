#pragma once
// The entries a server refused to take, remembered in the book with the stamp each had
// when it was refused: an entry is sent again once its stamp moves on (it changed), and
// until then every sync names it instead of sending it to be refused again.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace wab {
class TWABChanges;
}

namespace quillfen::syncbook {

class RefusedCards {
public:
    // Reads what the book remembers (keys::Refused).
    explicit RefusedCards(const wab::TWABChanges &changes);

    // True while the entry is as it was when refused: it is not sent.
    bool heldBack(const QByteArray &entryId, std::int64_t stamp) const;
    void refuse(const QByteArray &entryId, std::int64_t stamp, const QString &name, const QString &reason);
    void taken(const QByteArray &entryId) { m_entries.remove(entryId); }

    // Forgets the entries that changed or went since they were refused, stores the
    // rest in the book and names them, "name (reason)".
    QStringList keep();

private:
    struct Entry {
        std::int64_t stamp = 0;
        QString name;
        QString reason;
    };

    const wab::TWABChanges &m_changes;
    QMap<QByteArray, Entry> m_entries;  // by entry id
};

} // namespace quillfen::syncbook

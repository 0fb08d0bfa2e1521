#pragma once
// The book's entries by their stored UID.

#include "WabObj.h"

#include <QHash>
#include <QString>

namespace quillfen::syncbook {

QString storedUid(const wab::TWABProps &item);

// The book's entries by their stored UID (as vcard::uidKey compares them), built once
// per sync and kept in step with what the sync adds and deletes: looking a card's UID
// up must not cost a walk of the whole book.
class EntryIndex {
public:
    explicit EntryIndex(const wab::TWAB &book);

    wab::TWABProps *find(const QString &uid, bool isGroup) const;
    wab::TWABContact *contact(const QString &uid) const { return static_cast<wab::TWABContact *>(find(uid, false)); }

    void add(wab::TWABProps &item, bool isGroup);
    void remove(const wab::TWABProps &item, bool isGroup);

private:
    QHash<QString, wab::TWABProps *> &map(bool isGroup) { return isGroup ? groups_ : contacts_; }
    const QHash<QString, wab::TWABProps *> &map(bool isGroup) const { return isGroup ? groups_ : contacts_; }

    QHash<QString, wab::TWABProps *> contacts_;
    QHash<QString, wab::TWABProps *> groups_;
};

}  // namespace quillfen::syncbook

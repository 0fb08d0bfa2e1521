#pragma once
// The book's side of one sync: its entries as the sync stores and reads them, what it
// knows of each entry's card on the server (href, ETag, the stamp it was synced at, the
// card as last synced), and the writes of the sync with what they did, counted once
// they reach the file.

#include "BookWrites.h"
#include "CategoryMembers.h"
#include "EntryIndex.h"
#include "SyncEngine.h"
#include "VCardMapping.h"
#include "WabChanges.h"
#include "WabObj.h"

#include <QStringList>

#include <cstdint>
#include <optional>

namespace quillfen::syncbook {

class BookSide {
public:
    BookSide(wab::TWAB &book, SyncSummary &summary);

    wab::TWAB &book() const { return m_book; }
    const wab::TWABChanges &changes() const { return m_changes; }
    EntryIndex &index() { return m_index; }
    BookWrites &writes() { return m_writes; }

    // Stores the entry in the item (a group with its members, those the book lacks kept).
    void store(wab::TWABProps &item, const vcard::VCardEntry &entry);
    void save(wab::TWABProps &item, bool isGroup);
    wab::TWABProps *newEntry(bool isGroup);
    vcard::VCardEntry currentEntry(const wab::TWABProps &item, bool isGroup) const;

    // Members the book's groups kept without their cards, whose cards came now.
    void resolveKeptMembers();
    // The memberships the received cards' CATEGORIES name.
    void applyCategories();
    // A group made here from categories, of that name, that no card on the server is yet.
    wab::TWABDistList *unsyncedCategoryGroup(const QString &name) const;
    // A group made from categories goes up only once it holds what they cannot say.
    bool staysHere(const wab::TWABProps &item, ULONG objType) const;

    // The server holds the entry's card at href in the version `etag`, the entry as it
    // stood at `stamp`; `card` is that card, the base of a later merge.
    void markSynced(const SBinary &id, const QString &href, const QString &etag, std::int64_t stamp,
                    const QByteArray &card);
    void forgetSynced(const SBinary &id);
    // The entry as the server held it when it was last synced; nothing where the book
    // does not know.
    std::optional<vcard::VCardEntry> baseOf(const wab::TWABProps &item) const;

    bool changedHere(const wab::TWABProps &item) const { return changedSince(item, stampOf(item)); }
    bool changedSince(const wab::TWABProps &item, std::int64_t stamp) const;
    std::int64_t stampOf(const wab::TWABProps &item) const;

    wab::TWABProps *objectOf(const wab::TEntryId &id, ULONG objType) const;
    int indexOfGroup(const wab::TWABProps *group) const;

    // What the open batch of writes did to the book: counted in the summary once the
    // batch is committed, since a batch the book refused left nothing there.
    void receivedOne() { ++m_uncommitted.received; }
    void deletedOne() { ++m_uncommitted.deleted; }
    void copiedOne(const QString &name) { m_uncommitted.conflicts.append(name); }

private:
    wab::TWABContact *bookContact(const QString &uid) const;
    void setMembers(wab::TWABDistList &group, const QStringList &uids);
    void counted();

    wab::TWAB &m_book;
    const wab::TWABChanges m_changes;
    SyncSummary &m_summary;
    EntryIndex m_index;
    transfer::CategoryMembers m_categories;
    struct {
        int received = 0;
        int deleted = 0;
        QStringList conflicts;
    } m_uncommitted;
    BookWrites m_writes;
};

}  // namespace quillfen::syncbook

#pragma once
// What the server changed, taken into the book: from nothing (the whole address book,
// stored while the server's answer is still being read) or since a sync token.
// Contacts go in before groups, so that the groups' members are there to be found.
// An entry both sides changed is settled by BothChanged.

#include "DavTypes.h"
#include "VCardMapping.h"
#include "WabChanges.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillfen::syncbook {

class BookSide;
struct SyncContext;

class SyncReceive {
public:
    SyncReceive(const SyncContext &context, BookSide &book) : m_context(context), m_book(book) {}

    // The server's changes since the token, or all of it without one; the sync token to
    // keep comes back.
    QString changesSince(const QString &token);

    // The server's card, read as `remote`, taken into the book; an entry both sides
    // changed is settled by settleBothChanged.
    void apply(const sync::Card &card, const vcard::VCardEntry &remote);

private:
    using Groups = QList<std::pair<sync::Card, vcard::VCardEntry>>;

    QString receiveChanges(const QString &token);
    QString receiveFromNothing();
    bool receiveWholeBook(const sync::WholeBookAnswer &answer);
    void receive(const sync::SyncDelta &delta);
    bool holdsVersion(const QString &href, const QString &etag);
    void takeAll(const QList<sync::Card> &cards, Groups &groups, int &done, int total);
    void takeCard(const sync::Card &card, std::optional<vcard::VCardEntry> entry, Groups &groups);
    void applyGroups(const Groups &groups);
    void finishReceive(const QStringList &removed);
    QStringList syncedHrefsNotIn(const QSet<QString> &listed) const;
    std::optional<wab::TWABHrefOwner> ownerOf(const QString &href);
    void removeLocally(const QString &href);

    const SyncContext &m_context;
    BookSide &m_book;
    // Hrefs of the receive under way that had no owner in the book when it began.
    QSet<QString> m_hrefsWithoutOwner;
};

}  // namespace quillfen::syncbook

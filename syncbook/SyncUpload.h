#pragma once
// What the book changed, sent to the server: its deletions, then its new and changed
// entries (contacts before groups), each in the version the address book takes. A card
// the server refuses is named and held back until it changes (RefusedCards); the rest
// goes on. The cards sent are read back in one report, and where the server stored
// another card than the one sent, the book takes the server's.

#include "DavTypes.h"
#include "RefusedCards.h"
#include "VCard.h"
#include "VCardMapping.h"
#include "WabChanges.h"
#include "WabObj.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillfen::syncbook {

class BookSide;
class SyncReceive;
struct SyncContext;

class SyncUpload {
public:
    // `version`: the version to send whatever the address book says it takes.
    SyncUpload(const SyncContext &context, BookSide &book, SyncReceive &receive,
               std::optional<vcard::VCardVersion> version);

    // The book's deletions and changes since the stamp of the last whole sync.
    void sendDeletions(std::int64_t since);
    void sendChanges(std::int64_t since);

    // Stores the refusals met so far in the book and names them (RefusedCards::keep).
    QStringList keepRefused() { return m_refused.keep(); }

private:
    vcard::VCardVersion cardVersion(const vcard::VCardEntry &entry);
    QStringList askServerVersions() const;
    wab::TWABProps *readFromFile(wab::TWABChange &change);
    // `mayMerge`: a conflict the PUT meets may be merged (not when it sends a merge).
    void send(wab::TWABProps &item, bool isGroup, bool mayMerge = true);
    void confirmSent();
    void settleConflict(wab::TWABProps &item, bool isGroup, const QString &href, bool mayMerge);

    const SyncContext &m_context;
    BookSide &m_book;
    SyncReceive &m_receive;
    std::optional<vcard::VCardVersion> m_version;
    std::optional<QStringList> m_serverVersions;
    RefusedCards m_refused;
    // The cards this sync sent, by href, with the data sent.
    struct Sent {
        wab::TWABProps *item;
        QByteArray data;
    };
    QHash<QString, Sent> m_sent;
    // Entries the open book does not hold, read from the file to be sent.
    std::vector<std::unique_ptr<wab::TWABProps>> m_readFromFile;
};

}  // namespace quillfen::syncbook

#pragma once
// Two-way sync of an open book with one CardDAV address book.
//
// Order of one sync: the server's changes since the last sync token come in first,
// then the book's deletions go out, then its new and changed entries. The sync token
// and the book's stamp are stored only when all of it went through; each entry's href
// and ETag only once the server confirmed that version. A sync cut off anywhere is
// therefore finished by the next one; a card the server already holds in the book's
// version is recognised by its content (the whole card) and adopted instead of doubled.
// The stamp stored is the one read before the book's deletions and changes are read;
// an entry another program wrote that the open book does not hold is read from the
// file for its upload. From the first batch of writes on the sync holds the book.
//
// Only writes that reached the file are counted in the summary.
//
// A group's members whose cards the book lacks are kept with it (as kept MEMBER
// properties), sent with it, and made members once their cards arrive.
//
// A received contact's CATEGORIES make it a member of the groups of those names, made
// where the book has none (transfer/CategoryMembers.h); a group made so is not sent while it holds
// nothing but its name, and a group card of its name received later becomes it.
//
// Conflicts (both sides changed one entry): the two versions are merged with the card
// as last synced, which the book keeps for each entry (BaseCards, CardMerge): where
// they changed different properties the entry takes both changes and the merge goes up
// in the same sync. Where the same property changed on both sides, or the book has no
// card as last synced (a book synced by an older version), the entry takes the
// server's version and the book's version is kept as a new entry with a new UID and its
// display name suffixed " (conflict copy)", which the same sync uploads as a new card.
// A card deleted on one side and changed on the other stays, with the change.
//
// A card the server refuses (a 4xx answer other than those above) stops nothing: the
// rest goes on, and the summary names the entry with the server's reason. The entry is
// not sent again until it changes: the book remembers the stamp it was refused at.
//
// Cards go up in the version the address book takes (cardVersionFor), asked of it at
// each sync that sends one; a card that came from the server goes back in its own
// version where the address book takes that.
//
// After the uploads, the cards sent are read back in one report: where the server
// stored another card than the one sent (or gave no ETag), the book takes the server's
// card, stamped as synced, so that every device ends with the same entry.
//
// New cards are named from the entry's UID ("<uid>.vcf"), so that a retried upload
// finds the card of the attempt before.
//
// The book is written in batches of the library (one transaction for many entries), each
// committed after two thousand writes or a second, and when the sync stops early; a
// write the book refuses stops the sync and drops the open batch.
//
// From nothing, the cards go into the book while the server's answer is still being
// read; an answer that turns out to be short of the whole address book keeps what it
// brought, and the sync-collection report from nothing finishes the job.

#include "DavTypes.h"
#include "SyncAccount.h"
#include "VCard.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace wab {
class TWAB;
}

namespace quillfen::sync {
class CardDavClient;
}

namespace quillfen::syncbook {

struct PasswordAnswer {
    bool ok = false;
    QString password;
    QString message;  // why there is none
};

using PasswordProvider = std::function<PasswordAnswer()>;

// What the sync is doing, with how far it got; returning false cancels.
using SyncProgress = std::function<bool(const QString &step, int done, int total)>;

struct SyncSummary {
    int sent = 0;       // cards created or replaced on the server
    int received = 0;   // entries created or changed in the book
    int deleted = 0;    // deletions carried out, on either side
    QStringList conflicts;  // display names of the entries kept as conflict copies
    // Entries the server would not take, as "name (the server's reason)": the refused
    // ones of this sync and those still unchanged since a sync before refused them.
    QStringList refused;
    QStringList problems;   // why the sync stopped; empty when it completed
    bool completed = false;
    // What stopped it, when the server or the user did: a caller may ask the user about
    // a certificate or a password, and say "cancelled" rather than "failed".
    sync::DavError stoppedBy = sync::DavError::None;
    // The book refused a write and the sync's last batch of writes was rolled back: the
    // book's objects may hold what the file does not. Open the book again before using it.
    bool bookOutOfStep = false;

    // "Sent 2, received 1, deleted 0, 1 conflict: Ann Lee (conflict copy)." and then
    // " The server refused 1 entry: ..." where it did.
    QString text() const;
};

inline constexpr const char *ConflictSuffix = " (conflict copy)";

// The version of a card sent to an address book that takes the given versions (its
// supported-address-data): 4.0, with KIND:group and MEMBER, only where it names 4.0;
// 3.0, with groups as 3.0 group cards, otherwise, also when it does not say (a server
// that does not say takes 3.0). A card that came from the server (`origin`) goes back
// in its own version where the address book names that one (2.1 goes back as 3.0).
vcard::VCardVersion cardVersionFor(const QStringList &serverVersions,
                                   std::optional<vcard::VCardVersion> origin = std::nullopt);

class SyncEngine {
public:
    SyncEngine(wab::TWAB &book, std::string bookFile, sync::CardDavClient &client, SyncAccount account,
               PasswordProvider password);

    SyncSummary run(const SyncProgress &progress = {});

    // Sends cards of this version whatever the address book says it takes.
    void setCardVersion(std::optional<vcard::VCardVersion> version) { m_cardVersion = version; }

private:
    wab::TWAB &m_book;
    std::string m_bookFile;
    sync::CardDavClient &m_client;
    SyncAccount m_account;
    PasswordProvider m_password;
    std::optional<vcard::VCardVersion> m_cardVersion;
};

}  // namespace quillfen::syncbook

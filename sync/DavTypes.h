#pragma once
// The values the CardDAV layer hands out. A card body is opaque bytes here: what it
// means is the vCard layer's business; this layer only moves it with its href and ETag.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace quillfen::sync {

enum class DavError {
    None,
    Conflict,            // 412: the card changed (or appeared) on the server meanwhile
    Unauthorized,        // 401: wrong user name or password
    Forbidden,           // 403 other than an expired sync token
    NotFound,            // 404 / 410
    InvalidSyncToken,    // the server no longer knows the sync token
    CertificateRefused,  // TLS certificate not trusted and not accepted by the user
    InsecureRefused,     // plain HTTP to a host other than this machine
    NetworkError,        // connection refused or dropped, host not found, TLS failure
    Timeout,             // no progress for longer than the client's timeout, or past the deadline
    Cancelled,           // the caller cancelled
    ServerError,         // any other HTTP status that is not success
    ProtocolError,       // an answer we cannot read (bad XML, missing parts)
    Refused,             // an address off the account's server or outside its address book: not asked
    TooLarge,            // an answer or a card larger than the client takes
};

// What went wrong, if anything, with the HTTP status when there was one and a sentence
// for the user. It never carries a password.
struct DavOutcome {
    DavError error = DavError::None;
    int httpStatus = 0;
    QString message;

    bool ok() const { return error == DavError::None; }
    static DavOutcome failure(DavError error, QString message, int httpStatus = 0)
    {
        return {error, httpStatus, std::move(message)};
    }
};

template <typename T>
struct DavResult {
    DavOutcome outcome;
    T value{};

    bool ok() const { return outcome.ok(); }
};

struct AddressBookInfo {
    QUrl url;             // absolute URL of the collection, ending in '/'
    QString displayName;  // as shownCollectionName makes it; may be empty
    bool supportsSyncCollection = false;
    QString syncToken;    // empty when the server offers none
};

struct DiscoveryInfo {
    QUrl principalUrl;
    QUrl homeUrl;
    QList<AddressBookInfo> addressBooks;
};

// A card as listed: where it lives and which version it is.
struct CardRef {
    QString href;   // as the server wrote it: an absolute path, percent-encoded
    QString etag;   // the entity tag with its quotes, as the server sent it
    QByteArray data{};  // the card itself, where the answer carried it

    bool operator==(const CardRef &) const = default;
};

struct Card {
    QString href;
    QString etag;
    QByteArray data;
};

// A full resync's answer before it is read: the book's sync token, read first, and
// every card in one multistatus.
struct WholeBookAnswer {
    QString syncToken;
    QUrl bookUrl;      // the address book as asked, ending in '/'
    QByteArray body;   // the multistatus of the addressbook-query
    int status = 0;
    qint64 cardLimit = 0;  // a card larger than this is left out; 0: none is
};

struct MultigetResult {
    QList<Card> cards;
    QStringList missing;  // hrefs the server answered with 404
};

// What changed on the server since a sync token. After a full resync (first sync, or
// the server forgot the token, or offers no sync-collection) `changed` holds every card
// of the collection and the caller treats every card it knows that is not listed as
// removed; `removed` is then empty.
struct SyncDelta {
    QString syncToken;
    QList<CardRef> changed;
    QStringList removed;
    bool fullResync = false;
};

struct PutResult {
    QString etag;   // empty when the server did not say; list or fetch to learn it
    QString href;   // where the card now lives (the server may have moved it)
};

} // namespace quillfen::sync

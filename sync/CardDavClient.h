#pragma once
// The CardDAV operations Quillfen needs to keep an address book in step with a server:
// find the user's address books, create one, list, fetch, and follow changes of the
// cards in one, and write or delete single cards guarded by their ETags. Each call runs
// to its end before it returns (a local event loop keeps a window responsive) and
// reports through a DavOutcome; nothing throws.

#include "DavLimits.h"
#include "DavTypes.h"
#include "DavXml.h"

#include <QObject>
#include <QSet>
#include <QSslCertificate>

#include <chrono>
#include <memory>
#include <optional>

namespace quillfen::sync {

class DavHttp;
struct DavResponse;

class CardDavClient : public QObject {
    Q_OBJECT

public:
    explicit CardDavClient(QObject *parent = nullptr);
    ~CardDavClient() override;

    void setCredentials(const QString &userName, const QString &password);
    // Certificates the user accepted, by SHA-256 fingerprint ("AB:CD:...").
    void setAcceptedCertificates(const QSet<QString> &sha256Fingerprints);
    // Plain HTTP is used without this only for localhost, 127.0.0.1 and ::1.
    void setAllowInsecureHttp(bool allow);
    // How long a request may go without any progress.
    void setTimeout(std::chrono::milliseconds timeout);
    void setMultigetBatchSize(int cards);
    // The account's server: every request goes to its scheme, host and port, and any
    // address an answer names elsewhere is refused unasked (the first request's server
    // when none is set). A card is read or written only below its address book.
    void setServer(const QUrl &server);
    // The sizes and the deadline of DavLimits; its defaults stand until this is called.
    void setLimits(const DavLimits &limits);
    // Every address refused and every card left out since the last call (a card outside
    // its address book or too large, an address book on another server), a sentence
    // each, whether or not the call that met it failed.
    QStringList takeRefusals();

    void cancel();
    void resetCancellation();
    // The certificate behind the last CertificateRefused outcome: show it, and on the
    // user's word add fingerprint(refusedCertificate()) to the accepted ones.
    QSslCertificate refusedCertificate() const;
    static QString fingerprint(const QSslCertificate &certificate);

    // From a plain server address: /.well-known/carddav (or the address itself), the
    // user's principal, the address book home, and the address books in it.
    DavResult<DiscoveryInfo> discover(const QUrl &serverUrl);
    DavResult<QList<AddressBookInfo>> listAddressBooks(const QUrl &homeUrl);
    // An empty segment makes one up; Conflict when something already lives there.
    DavResult<AddressBookInfo> createAddressBook(const QUrl &homeUrl, const QString &displayName,
                                                 const QString &segment = {});

    // The vCard versions the address book takes, from its supported-address-data
    // ("3.0", "4.0"); empty when the server does not say.
    DavResult<QStringList> supportedVCardVersions(const QUrl &bookUrl);

    DavResult<QList<CardRef>> listCards(const QUrl &bookUrl);
    DavResult<MultigetResult> fetchCards(const QUrl &bookUrl, const QStringList &hrefs);
    DavResult<Card> fetchCard(const QUrl &bookUrl, const QString &href);

    // One sync-collection report; an empty token asks for everything. InvalidSyncToken
    // when the server no longer knows the token.
    DavResult<SyncDelta> syncCollection(const QUrl &bookUrl, const QString &syncToken);
    // syncCollection, falling back to a full resync when the token is not known any
    // more or the server cannot report changes. A full resync (an empty token, or one
    // the server forgot) reads the book's sync token first and then every card in one
    // addressbook-query: servers answer that far quicker than a sync-collection report
    // from nothing, which must work out every card's history as well. Where that does
    // not work, the sync-collection report from nothing does it.
    DavResult<SyncDelta> changesSince(const QUrl &bookUrl, const QString &syncToken);

    // The full resync above by itself: the book's DAV:sync-token, then every card with
    // its data. A card changed after the token was read may come in its newer version;
    // the next report from the token names it again, so nothing is missed.
    DavResult<SyncDelta> wholeBook(const QUrl &bookUrl);
    // The two requests of wholeBook, their answer left for a WholeBookReader, so that a
    // caller can take the cards in while they are read.
    DavResult<WholeBookAnswer> askWholeBook(const QUrl &bookUrl);
    // What changesSince falls back to from nothing where wholeBook does not work out:
    // the sync-collection report from nothing, else a listing of the book.
    DavResult<SyncDelta> changesFromNothingByReport(const QUrl &bookUrl);

    // A new card named `resourceName` ("uid.vcf") in the book; Conflict when one exists.
    DavResult<PutResult> createCard(const QUrl &bookUrl, const QString &resourceName, const QByteArray &data);
    // Replaces the card only while its ETag is still `etag`; Conflict otherwise.
    DavResult<PutResult> updateCard(const QUrl &bookUrl, const QString &href, const QByteArray &data,
                                    const QString &etag);
    // Deletes the card only while its ETag is still `etag`; an empty etag deletes
    // whatever is there.
    DavOutcome deleteCard(const QUrl &bookUrl, const QString &href, const QString &etag);

signals:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void cardsFetched(int done, int total);

private:
    DavResult<QUrl> findPrincipal(const QUrl &serverUrl);
    DavResult<PutResult> put(const QUrl &bookUrl, const QString &href, const QByteArray &data,
                             const QByteArray &conditionHeader, const QByteArray &conditionValue);
    DavResult<MultigetResult> fetchBatch(const QUrl &bookUrl, const QStringList &hrefs);
    DavResult<SyncDelta> fullListingAsDelta(const QUrl &bookUrl);
    DavResult<SyncDelta> withListingFallback(const QUrl &bookUrl, DavResult<SyncDelta> delta);
    DavResult<QString> bookSyncToken(const QUrl &bookUrl);
    // A URL an answer named for the principal, the home or an address book, unless it
    // lies off the account's server.
    DavOutcome checkOnServer(const QUrl &url) const;
    // Refused, and noted, when the card at `href` is not below the book.
    DavOutcome checkInside(const QUrl &bookUrl, const QString &href);
    void noteRefusals(const QStringList &sentences) { m_refusals.append(sentences); }
    // Whether the book lists sync-collection among its reports: the report goes only to
    // a book that does. Asked once per book, or learnt from askWholeBook.
    DavResult<bool> offersSyncCollection(const QUrl &bookUrl);
    // The listing where the book does not offer the report, or the failure that stops
    // everything; none where the report may go.
    std::optional<DavResult<SyncDelta>> withoutReport(const QUrl &bookUrl);
    void noteReports(const QUrl &bookUrl, const DavResponse &book);

    std::unique_ptr<DavHttp> m_http;
    QHash<QString, bool> m_offersSyncCollection;  // by the book's decoded path
    int m_batchSize = 100;
    DavLimits m_limits;
    QStringList m_refusals;
};

// The cards of a wholeBook answer one by one, as wholeBook reads them; a card answered
// twice comes twice (the later one stands), and one also answered as not found comes
// as well and is named by gone().
class WholeBookReader {
public:
    explicit WholeBookReader(const WholeBookAnswer &answer);

    // The next card, with its data where the answer carried it; false at the end.
    bool next(CardRef &card);
    // Once next() returned false: why the answer does not stand for the whole book
    // (unreadable, a part of it, no card at all); empty when it does.
    QString problem() const;
    // The hrefs answered as not found.
    QStringList gone() const { return m_gone; }
    // The cards left out, outside the book or too large, a sentence each.
    QStringList refused() const { return m_refused; }

private:
    MultistatusReader m_reader;
    QUrl m_bookUrl;
    QString m_bookPath;
    qint64 m_cardLimit = 0;
    QStringList m_gone;
    QStringList m_refused;
    bool m_truncated = false;
    int m_cards = 0;
};

// Failures that another request cannot get round: a refused password or certificate,
// no network, a timeout, a cancel.
bool isFinalFailure(const DavOutcome &outcome);

// The versions of text/vcard that one PROPFIND response's supported-address-data names.
QStringList supportedVCardVersions(const DavResponse &response);

// vCard lines end in CRLF, but reading XML turns every CRLF into LF: put them back.
QByteArray restoreCrlf(const QString &text);

} // namespace quillfen::sync

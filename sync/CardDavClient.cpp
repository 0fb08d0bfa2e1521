/*
 * Speaks WebDAV and CardDAV over one DavHttp: it finds a user's address books, reads their cards
 * and changes, and writes single cards back. Multistatus answers pass through readMultistatus,
 * which turns transport and parse failures into one outcome that callers hand on. A sync enters at
 * changesSince, which picks between the whole-book query, the sync-collection report and a plain
 * listing, depending on the token and on how an attempt fails. Cards outside the book or above the
 * limit are dropped from the answers, and the reasons wait for takeRefusals. WholeBookReader walks
 * the raw answer of askWholeBook card by card instead of building the whole list.
 */
#include "CardDavClient.h"

#include "BookBounds.h"
#include "CollectionName.h"
#include "DavHttp.h"
#include "DavXml.h"
#include "HeaderText.h"

#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace quillfen::sync {

namespace {

// A server that marks answer after answer as incomplete would keep syncCollection asking without
// end; after this many rounds it gives up with a ProtocolError.
constexpr int maxSyncRounds = 100;

// An empty depth sends no Depth header at all, as createAddressBook does for MKCOL.
DavRequest xmlRequest(const QByteArray &method, const QUrl &url, const QByteArray &body, const QByteArray &depth)
{
    DavRequest request{method, url, body, {}};
    request.addHeader("Content-Type", "application/xml; charset=utf-8");
    if (!depth.isEmpty())
        request.addHeader("Depth", depth);
    return request;
}

// The body is parsed only when the reply's outcome is ok, so after a network or HTTP failure the
// value holds no responses and the reply's own outcome passes through. A body that cannot be
// parsed becomes a ProtocolError that keeps the HTTP status.
DavResult<Multistatus> readMultistatus(const DavReply &reply)
{
    DavResult<Multistatus> result;
    result.outcome = reply.outcome;
    if (!result.ok())
        return result;
    result.value = parseMultistatus(reply.body);
    if (!result.value.valid)
        result.outcome = DavOutcome::failure(DavError::ProtocolError,
                                             QStringLiteral("The server's answer could not be read: %1").arg(result.value.error),
                                             reply.status);
    return result;
}

QString decodedPath(const QString &href)
{
    QString path = QUrl(href).path(QUrl::FullyDecoded);
    // The size test keeps the root path "/" from being cut down to nothing.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool samePath(const QString &a, const QString &b)
{
    return decodedPath(a) == decodedPath(b);
}

// Relative addresses resolve from the last slash: card.vcf against /dav/book lands in
// /dav/card.vcf, against /dav/book/ it lands inside the book.
QUrl withTrailingSlash(QUrl url)
{
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

// A tag that is none (kept from an answer before tags were checked) matches no card:
// the change is then settled by the card's content, as with a server that gives none.
QByteArray quotedEtag(const QString &etag)
{
    const QString tag = entityTag(etag);
    // Even without a usable tag a value is returned, so the request keeps its If-Match condition
    // instead of overwriting whatever is there.
    return tag.isEmpty() ? QByteArrayLiteral("\"\"") : tag.toLatin1();
}

// The card's entity tag, empty where the server wrote none that could go back to it.
QString etagOf(const DavResponse &response)
{
    return entityTag(response.text(davName("getetag")));
}

QString unusableTokenText()
{
    return QStringLiteral("The server's sync token cannot be used: it holds characters no address has.");
}

// Builds the book's description from its PROPFIND entry. The href may be relative or absolute,
// which is why base has to be the address the answer belongs to. A server that leaves out
// supported-report-set counts as not supporting sync-collection.
AddressBookInfo bookFromResponse(const QUrl &base, const DavResponse &response)
{
    AddressBookInfo book;
    book.url = withTrailingSlash(base.resolved(QUrl(response.href)));
    book.displayName = shownCollectionName(response.text(davName("displayname")));
    book.supportsSyncCollection =
        response.properties.value(davName("supported-report-set")).descendants.contains(davName("sync-collection"));
    book.syncToken = response.text(davName("sync-token")).trimmed();
    return book;
}

bool isAddressBook(const DavResponse &response)
{
    // An address book's resourcetype names collection and addressbook side by side, so this looks
    // for one name among several.
    return response.properties.value(davName("resourcetype")).descendants.contains(cardDavName("addressbook"));
}

bool isCollection(const DavResponse &response)
{
    return response.properties.value(davName("resourcetype")).descendants.contains(davName("collection"));
}

QString partOfTheBookText()
{
    return QStringLiteral("The server answered with a part of the address book.");
}

QString noCardText()
{
    return QStringLiteral("The server's answer names no card.");
}

QByteArray bookPropfind()
{
    // isAddressBook and bookFromResponse read exactly these four properties; a property they start
    // to use has to be asked for here too.
    return body::propfind({{QString::fromLatin1(davNs), QStringLiteral("resourcetype")},
                           {QString::fromLatin1(davNs), QStringLiteral("displayname")},
                           {QString::fromLatin1(davNs), QStringLiteral("supported-report-set")},
                           {QString::fromLatin1(davNs), QStringLiteral("sync-token")}});
}

// What the rounds of one sync-collection report found so far, by each card's path: a
// later answer about a card replaces an earlier one. Kept by path so that a report of
// many thousand cards costs one pass, not a search through the list per card.
class SyncAnswers {
public:
    // Takes over what earlier rounds left in the delta, in the same order, so that a fresh object
    // for each answer still replaces older news about the same card.
    explicit SyncAnswers(const SyncDelta &delta)
    {
        for (const CardRef &card : delta.changed)
            setChanged(card);
        for (const QString &href : delta.removed)
            setRemoved(href);
    }

    // Dropping the path from both lists first keeps a card in at most one of them, and there only
    // once. A card reported as changed, then removed, then changed again ends up only as changed,
    // at the end of that list.
    void setChanged(const CardRef &card)
    {
        const QString path = decodedPath(card.href);
        drop(m_removed, m_removedAt, path);
        drop(m_changed, m_changedAt, path);
        // The size before the push is the position the card is about to get.
        m_changedAt.insert(path, m_changed.size());
        m_changed.push_back(card);
    }

    void setRemoved(const QString &href)
    {
        const QString path = decodedPath(href);
        drop(m_changed, m_changedAt, path);
        drop(m_removed, m_removedAt, path);
        m_removedAt.insert(path, m_removed.size());
        m_removed.push_back(href);
    }

    // Takes the card back without recording a removal, unlike setRemoved.
    void forget(const QString &href) { drop(m_changed, m_changedAt, decodedPath(href)); }

    // Writes both lists back in order of arrival, leaving out the slots that drop() has emptied.
    void into(SyncDelta &delta) const
    {
        delta.changed.clear();
        for (const std::optional<CardRef> &card : m_changed)
            if (card)
                delta.changed.append(*card);
        delta.removed.clear();
        for (const std::optional<QString> &href : m_removed)
            if (href)
                delta.removed.append(*href);
    }

private:
    // Empties the slot instead of erasing it, because erasing would shift later entries and make
    // their stored positions wrong. With a, b and c at 0, 1 and 2, dropping b leaves slot 1 empty
    // and c still at 2.
    template <typename T>
    static void drop(std::vector<std::optional<T>> &list, QHash<QString, std::size_t> &at, const QString &path)
    {
        const auto found = at.constFind(path);
        if (found == at.constEnd())
            return;
        list[*found].reset();
        at.erase(found);
    }

    std::vector<std::optional<CardRef>> m_changed;
    QHash<QString, std::size_t> m_changedAt;
    std::vector<std::optional<QString>> m_removed;
    QHash<QString, std::size_t> m_removedAt;
};

// Adds one sync-collection answer to what earlier rounds found; true when the server
// says there is more (a 507 on the collection itself).
// A card of a report's answer, with its data where the answer carried it.
CardRef cardOf(const DavResponse &response)
{
    // An answer without address-data gives empty data, which no size limit rejects; the size of
    // such a card is checked when fetchCards brings its contents.
    return {response.href, etagOf(response),
            response.has(cardDavName("address-data")) ? restoreCrlf(response.text(cardDavName("address-data")))
                                                      : QByteArray()};
}

// Folds one answer into the delta and returns true when it was truncated. The delta's fullResync
// must be set before the call, since it decides what a 404 means. A response that is neither the
// book itself, nor a 404, nor carries a getetag changes nothing.
bool mergeSyncAnswer(const Multistatus &answer, const QUrl &bookUrl, SyncDelta &delta)
{
    const QString bookPath = decodedPath(bookUrl.path());
    SyncAnswers found(delta);
    bool truncated = false;
    for (const DavResponse &response : answer.responses) {
        // The collection may report on itself among its members; that entry is no card, and only
        // its status counts.
        if (decodedPath(response.href) == bookPath) {
            truncated = truncated || response.status == 507;
        } else if (response.status == 404) {
            // In a full resync the changed list stands for the whole book, so a card that is gone
            // only has to be absent from it. In an incremental sync the caller must be told which
            // card to remove.
            if (delta.fullResync)
                found.forget(response.href);
            else
                found.setRemoved(response.href);
        } else if (response.has(davName("getetag"))) {
            found.setChanged(cardOf(response));
        }
    }
    found.into(delta);
    return truncated;
}

} // namespace

// Gives the versions in the server's order, each once. The list is empty when the property is
// absent or names no text/vcard type.
QStringList supportedVCardVersions(const DavResponse &response)
{
    QStringList versions;
    const QList<DavElement> types =
        response.properties.value(cardDavName("supported-address-data")).elements;
    // RFC 6352 names the element address-data-type; servers also write it as
    // content-type (Xandikos) or address-data (DAViCal), with the same attributes.
    static const QStringList names = {cardDavName("address-data-type"), cardDavName("content-type"),
                                      cardDavName("address-data")};
    for (const DavElement &type : types) {
        if (!names.contains(type.name))
            continue;
        // Absent attributes mean text/vcard and 3.0.
        const QString contentType = type.attributes.value(QStringLiteral("content-type"), QStringLiteral("text/vcard"));
        // An element with neither attribute thus counts as text/vcard 3.0, while one with
        // content-type application/vcard+json is passed over whatever its version.
        const QString version = type.attributes.value(QStringLiteral("version"), QStringLiteral("3.0")).trimmed();
        if (contentType.trimmed().compare(QLatin1String("text/vcard"), Qt::CaseInsensitive) == 0 &&
            !versions.contains(version))
            versions.append(version);
    }
    return versions;
}

// XML parsing turns CRLF line ends into a bare LF, but vCard lines end in CRLF, so the carriage
// returns are put back. An LF that already follows a CR stays as it is. The five bytes A, LF, B,
// CR, LF contain one bare LF and become six.
QByteArray restoreCrlf(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const char *from = utf8.constData();
    const qsizetype size = utf8.size();
    qsizetype bare = 0;
    // This test must stay identical to the one in the writing loop below: the buffer has room for
    // exactly the carriage returns counted here, and one more would be written past its end.
    for (qsizetype i = 0; i < size; ++i)
        bare += from[i] == '\n' && (i == 0 || from[i - 1] != '\r');
    // Text whose line ends are complete already is returned without a second buffer.
    if (bare == 0)
        return utf8;
    // A card's worth of bytes per answer, thousands of answers: written in place.
    QByteArray out(size + bare, Qt::Uninitialized);
    char *to = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        if (from[i] == '\n' && (i == 0 || from[i - 1] != '\r'))
            *to++ = '\r';
        *to++ = from[i];
    }
    return out;
}

CardDavClient::CardDavClient(QObject *parent)
    : QObject(parent)
    , m_http(std::make_unique<DavHttp>())
{
    connect(m_http.get(), &DavHttp::uploadProgress, this, &CardDavClient::uploadProgress);
}

CardDavClient::~CardDavClient() = default;

void CardDavClient::setCredentials(const QString &userName, const QString &password)
{
    m_http->setCredentials(userName, password);
}

void CardDavClient::setAcceptedCertificates(const QSet<QString> &sha256Fingerprints)
{
    m_http->setAcceptedFingerprints(sha256Fingerprints);
}

void CardDavClient::setAllowInsecureHttp(bool allow)
{
    m_http->setAllowInsecureHttp(allow);
}

void CardDavClient::setTimeout(std::chrono::milliseconds timeout)
{
    m_http->setTimeout(timeout);
}

void CardDavClient::setMultigetBatchSize(int cards)
{
    // With a batch size of zero the loop in fetchCards would never advance, so at least one card
    // goes into a batch.
    m_batchSize = std::max(1, cards);
}

// The origin set here is the measure for checkOnServer, which judges the principal, home and book
// addresses that a server names.
void CardDavClient::setServer(const QUrl &server)
{
    m_http->setOrigin(server);
}

void CardDavClient::setLimits(const DavLimits &limits)
{
    // Kept here as well because cardBytes is applied to the single cards inside an answer, which
    // happens in this class.
    m_limits = limits;
    m_http->setLimits(limits);
}

QStringList CardDavClient::takeRefusals()
{
    // Hands the reasons over and leaves the list empty, so the same refusal is not shown twice.
    return std::exchange(m_refusals, {});
}

// Stands before the requests that go to a card's own address, GET, PUT and DELETE, so that nothing
// is sent for an href outside the book. The reason is noted and also returned as the outcome.
DavOutcome CardDavClient::checkInside(const QUrl &bookUrl, const QString &href)
{
    const QString outside = outsideTheBook(bookUrl, href);
    if (outside.isEmpty())
        return {};
    noteRefusals({outside});
    return DavOutcome::failure(DavError::Refused, outside);
}

// Notes nothing itself, unlike checkInside; the caller decides whether the refusal is an outcome,
// a note or both.
DavOutcome CardDavClient::checkOnServer(const QUrl &url) const
{
    if (m_http->origin().admits(url))
        return {};
    return DavOutcome::failure(DavError::Refused, offTheServerText(url, m_http->origin()));
}

void CardDavClient::cancel()
{
    m_http->cancel();
}

void CardDavClient::resetCancellation()
{
    m_http->resetCancellation();
}

QSslCertificate CardDavClient::refusedCertificate() const
{
    return m_http->refusedCertificate();
}

QString CardDavClient::fingerprint(const QSslCertificate &certificate)
{
    return DavHttp::fingerprint(certificate);
}

// Tries up to two addresses and takes the first principal named. An ordinary failure is remembered
// and the next address is tried, so when both fail the outcome is that of the second.
DavResult<QUrl> CardDavClient::findPrincipal(const QUrl &serverUrl)
{
    QList<QUrl> candidates{serverUrl.resolved(QUrl(QStringLiteral("/.well-known/carddav"))), serverUrl};
    // An address with a path of its own names the service directly: ask it first.
    if (serverUrl.path().size() > 1)
        std::swap(candidates[0], candidates[1]);

    const QByteArray request =
        body::propfind({{QString::fromLatin1(davNs), QStringLiteral("current-user-principal")}});
    DavResult<QUrl> result;
    for (const QUrl &candidate : candidates) {
        const DavReply reply = m_http->send(xmlRequest("PROPFIND", candidate, request, "0"));
        const DavResult<Multistatus> answer = readMultistatus(reply);
        // A rejected password or a refused certificate would meet the second address as well, so
        // the search ends here.
        if (isFinalFailure(answer.outcome))
            return {answer.outcome, {}};
        if (!answer.ok()) {
            result.outcome = answer.outcome;
            continue;
        }
        for (const DavResponse &response : answer.value.responses) {
            const QStringList hrefs = response.properties.value(davName("current-user-principal")).hrefs;
            if (!hrefs.isEmpty()) {
                // A relative href counts from the address in the reply, which need not be the
                // candidate when the well-known address redirects.
                const QUrl principal = reply.url.resolved(QUrl(hrefs.first()));
                // A principal on another server ends the search with the Refused outcome; the
                // other candidate is not asked.
                return {checkOnServer(principal), principal};
            }
        }
        result.outcome = DavOutcome::failure(DavError::ProtocolError,
                                             QStringLiteral("The server at %1 does not name the user's principal.")
                                                 .arg(serverUrl.toDisplayString(QUrl::RemoveUserInfo)));
    }
    return result;
}

// Goes from the principal to the home and from the home to its books, each step asking the address
// found by the one before. When only the last step fails, principalUrl and homeUrl are still
// filled in beside the failure.
DavResult<DiscoveryInfo> CardDavClient::discover(const QUrl &serverUrl)
{
    DavResult<DiscoveryInfo> result;
    const DavResult<QUrl> principal = findPrincipal(serverUrl);
    if (!principal.ok())
        return {principal.outcome, {}};
    result.value.principalUrl = principal.value;

    const QByteArray request = body::propfind({{QString::fromLatin1(cardDavNs), QStringLiteral("addressbook-home-set")}});
    const DavReply reply = m_http->send(xmlRequest("PROPFIND", principal.value, request, "0"));
    const DavResult<Multistatus> answer = readMultistatus(reply);
    if (!answer.ok())
        return {answer.outcome, {}};
    for (const DavResponse &response : answer.value.responses) {
        // Only the first href of the first response that has one is used, even if a server names
        // several homes.
        const QStringList hrefs = response.properties.value(cardDavName("addressbook-home-set")).hrefs;
        if (!hrefs.isEmpty()) {
            result.value.homeUrl = withTrailingSlash(reply.url.resolved(QUrl(hrefs.first())));
            break;
        }
    }
    // The check also runs on an empty address, but its verdict counts only when a home was named;
    // a missing home gets its own message below.
    if (const DavOutcome off = checkOnServer(result.value.homeUrl); !result.value.homeUrl.isEmpty() && !off.ok())
        return {off, {}};
    if (result.value.homeUrl.isEmpty()) {
        result.outcome = DavOutcome::failure(DavError::ProtocolError,
                                             QStringLiteral("The server at %1 keeps no address books for this user.")
                                                 .arg(serverUrl.toDisplayString(QUrl::RemoveUserInfo)));
        return result;
    }

    DavResult<QList<AddressBookInfo>> books = listAddressBooks(result.value.homeUrl);
    result.outcome = books.outcome;
    result.value.addressBooks = std::move(books.value);
    return result;
}

// Depth 1 brings the home's own entry and its direct children, of which those without the
// addressbook type are skipped. After a failed request there are no responses, so the loop does
// nothing and the failure is returned.
DavResult<QList<AddressBookInfo>> CardDavClient::listAddressBooks(const QUrl &homeUrl)
{
    const DavReply reply = m_http->send(xmlRequest("PROPFIND", withTrailingSlash(homeUrl), bookPropfind(), "1"));
    const DavResult<Multistatus> answer = readMultistatus(reply);
    DavResult<QList<AddressBookInfo>> result{answer.outcome, {}};
    // Stays ok until a book on another server turns up.
    DavOutcome off;
    for (const DavResponse &response : answer.value.responses) {
        if (!isAddressBook(response))
            continue;
        AddressBookInfo book = bookFromResponse(reply.url, response);
        // One elsewhere is no choice; one that is all there is must not pass for none.
        if (const DavOutcome here = checkOnServer(book.url); !here.ok()) {
            noteRefusals({here.message});
            off = here;
        } else {
            result.value.append(std::move(book));
        }
    }
    // One usable book makes the listing a success. With two books, one of them elsewhere, the
    // caller gets one book and a noted refusal; with only the one elsewhere it gets the refusal as
    // the outcome.
    if (result.ok() && result.value.isEmpty() && !off.ok())
        result.outcome = off;
    return result;
}

DavResult<AddressBookInfo> CardDavClient::createAddressBook(const QUrl &homeUrl, const QString &displayName,
                                                            const QString &segment)
{
    // A random name keeps two books with the same display name from claiming the same address.
    const QString name = segment.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : segment;
    QUrl url = withTrailingSlash(homeUrl);
    // Both parts are percent-encoded already, so StrictMode has to take them as they stand. A
    // segment a/b becomes a%2Fb and stays one path segment.
    url.setPath(url.path(QUrl::FullyEncoded) + QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('/'),
                QUrl::StrictMode);

    DavReply reply = m_http->send(xmlRequest("MKCOL", url, body::mkcolAddressBook(displayName), {}));
    // MKCOL answers 405 when the address is already in use, so the caller gets a conflict rather
    // than a general failure.
    if (reply.status == 405)
        reply.outcome = DavOutcome::failure(DavError::Conflict,
                                            QStringLiteral("Something already exists at %1.").arg(url.toDisplayString(QUrl::RemoveUserInfo)),
                                            reply.status);
    if (!reply.outcome.ok())
        return {reply.outcome, {}};

    // Read back what the server made, so the caller learns its sync support at once.
    const DavResult<Multistatus> answer = readMultistatus(m_http->send(xmlRequest("PROPFIND", url, bookPropfind(), "0")));
    if (!answer.ok())
        return {answer.outcome, {}};
    for (const DavResponse &response : answer.value.responses) {
        // A server can accept the MKCOL and still create a plain collection, so the type is
        // checked before the book is reported as made.
        if (isAddressBook(response))
            return {{}, bookFromResponse(url, response)};
    }
    return {DavOutcome::failure(DavError::ProtocolError,
                                QStringLiteral("The server made %1, but not as an address book.").arg(url.toDisplayString(QUrl::RemoveUserInfo))),
            {}};
}

// An ok outcome with an empty list means that the book does not say which versions it takes.
DavResult<QStringList> CardDavClient::supportedVCardVersions(const QUrl &bookUrl)
{
    const QByteArray request = body::propfind({{QString::fromLatin1(davNs), QStringLiteral("resourcetype")},
                                               {QString::fromLatin1(cardDavNs), QStringLiteral("supported-address-data")}});
    const DavResult<Multistatus> answer =
        readMultistatus(m_http->send(xmlRequest("PROPFIND", withTrailingSlash(bookUrl), request, "0")));
    DavResult<QStringList> result{answer.outcome, {}};
    for (const DavResponse &response : answer.value.responses) {
        // The call is qualified because this member hides the free function of the same name.
        if (samePath(response.href, bookUrl.path()))
            result.value = sync::supportedVCardVersions(response);
    }
    return result;
}

// Fetches hrefs and entity tags only, no card contents. Sub-collections, the book's own entry and
// entries without a getetag are passed over.
DavResult<QList<CardRef>> CardDavClient::listCards(const QUrl &bookUrl)
{
    const QByteArray request = body::propfind({{QString::fromLatin1(davNs), QStringLiteral("getetag")},
                                               {QString::fromLatin1(davNs), QStringLiteral("resourcetype")}});
    const DavResult<Multistatus> answer = readMultistatus(m_http->send(xmlRequest("PROPFIND", withTrailingSlash(bookUrl), request, "1")));
    DavResult<QList<CardRef>> result{answer.outcome, {}};
    for (const DavResponse &response : answer.value.responses) {
        if (isCollection(response) || samePath(response.href, bookUrl.path()) || !response.has(davName("getetag")))
            continue;
        result.value.append({response.href, etagOf(response)});
    }
    // The cards carry no data yet, so only those outside the book drop out at this point.
    noteRefusals(dropLeftOut(result.value, bookUrl, m_limits.cardBytes));
    return result;
}

// Works through the hrefs in order, all or nothing: a failed batch discards the ones before it.
// For 250 hrefs and a batch size of 100 it sends three requests and emits cardsFetched with 100,
// 200 and 250. An empty list sends nothing and succeeds.
DavResult<MultigetResult> CardDavClient::fetchCards(const QUrl &bookUrl, const QStringList &hrefs)
{
    DavResult<MultigetResult> result;
    for (qsizetype start = 0; start < hrefs.size(); start += m_batchSize) {
        DavResult<MultigetResult> batch = fetchBatch(bookUrl, hrefs.mid(start, m_batchSize));
        if (!batch.ok())
            return {batch.outcome, {}};
        result.value.cards.append(std::move(batch.value.cards));
        result.value.missing.append(std::move(batch.value.missing));
        // In the last batch start plus the batch size can run past the end, so the count is capped
        // at the number of hrefs.
        emit cardsFetched(int(std::min<qsizetype>(start + m_batchSize, hrefs.size())), int(hrefs.size()));
    }
    return result;
}

// Sorts the requested hrefs into cards that came with data and missing ones; the server's order
// need not be that of the request.
DavResult<MultigetResult> CardDavClient::fetchBatch(const QUrl &bookUrl, const QStringList &hrefs)
{
    const DavResult<Multistatus> answer =
        readMultistatus(m_http->send(xmlRequest("REPORT", withTrailingSlash(bookUrl), body::addressbookMultiget(hrefs), "1")));
    DavResult<MultigetResult> result{answer.outcome, {}};
    if (!answer.ok())
        return result;
    // Holds decoded paths, since the server may encode an href differently from the way it was
    // asked for. Comparing the raw text would make such a card look deleted.
    QSet<QString> answered;
    for (const DavResponse &response : answer.value.responses) {
        if (response.has(cardDavName("address-data"))) {
            result.value.cards.append({response.href, etagOf(response),
                                       restoreCrlf(response.text(cardDavName("address-data")))});
            answered.insert(decodedPath(response.href));
        }
    }
    // A card the server left out, or answered with 404, is gone.
    for (const QString &href : hrefs) {
        if (!answered.contains(decodedPath(href)))
            result.value.missing.append(href);
    }
    // The cards dropped here are already in the answered set, so one that is too large is refused
    // and not taken for deleted.
    noteRefusals(dropLeftOut(result.value.cards, bookUrl, m_limits.cardBytes));
    return result;
}

DavResult<Card> CardDavClient::fetchCard(const QUrl &bookUrl, const QString &href)
{
    if (const DavOutcome outside = checkInside(bookUrl, href); !outside.ok())
        return {outside, {}};
    // The card limit travels with the request, as no dropLeftOut follows for a single card.
    const DavReply reply = m_http->send({"GET", bookUrl.resolved(QUrl(href)), {}, {}, m_limits.cardBytes});
    if (!reply.outcome.ok())
        return {reply.outcome, {}};
    // The href goes back as the caller wrote it, so it still matches the caller's own records.
    return {{}, {href, reply.etag, reply.body}};
}

// Repeats the report, each time from the token of the answer before, until one is not truncated.
// An empty token asks for everything and makes the result a full resync. A failure in a later
// round discards the earlier ones, so no token is returned for changes that were not delivered in
// full.
DavResult<SyncDelta> CardDavClient::syncCollection(const QUrl &bookUrl, const QString &syncToken)
{
    DavResult<SyncDelta> result;
    result.value.fullResync = syncToken.isEmpty();
    QString token = syncToken;
    const QUrl url = withTrailingSlash(bookUrl);
    for (int round = 0; round < maxSyncRounds; ++round) {
        // The report reaches the members through sync-level; its Depth must be 0.
        const DavReply reply = m_http->send(xmlRequest("REPORT", url, body::syncCollection(token), "0"));
        // Only the valid-sync-token condition means that the token has expired. Another 403 or 409
        // goes on to readMultistatus and keeps its own outcome, which withListingFallback may
        // answer with a listing.
        if (reply.status == 403 || reply.status == 409) {
            if (parseErrorConditions(reply.body).contains(davName("valid-sync-token")))
                return {DavOutcome::failure(DavError::InvalidSyncToken,
                                            QStringLiteral("The server no longer knows how far this address book was synchronised."),
                                            reply.status),
                        {}};
        }
        const DavResult<Multistatus> answer = readMultistatus(reply);
        if (!answer.ok())
            return {answer.outcome, {}};

        const bool truncated = mergeSyncAnswer(answer.value, url, result.value);
        // Without a token there is neither a next round nor a point for the next sync to start
        // from.
        if (answer.value.syncToken.isEmpty())
            return {DavOutcome::failure(DavError::ProtocolError, QStringLiteral("The server's change report carries no sync token."),
                                        reply.status),
                    {}};
        token = answer.value.syncToken;
        // Checked before the token goes into another request or back to the caller.
        if (!isSyncToken(token))
            return {DavOutcome::failure(DavError::ProtocolError, unusableTokenText(), reply.status), {}};
        result.value.syncToken = token;
        if (!truncated) {
            // The bounds are applied once to the merged list, so a card that several rounds
            // mention is refused with one sentence.
            noteRefusals(dropLeftOut(result.value.changed, url, m_limits.cardBytes));
            return result;
        }
    }
    return {DavOutcome::failure(DavError::ProtocolError, QStringLiteral("The server's change report does not come to an end.")), {}};
}

// With a token the sync-collection report is asked, or the listing if the book does not offer that
// report. Without one, or when the server no longer knows it, the whole-book query comes first,
// then the report from nothing, with the listing as the last resort.
DavResult<SyncDelta> CardDavClient::changesSince(const QUrl &bookUrl, const QString &syncToken)
{
    DavResult<SyncDelta> delta;
    if (!syncToken.isEmpty()) {
        // A value here is already the final answer, either a listing or a failure that ends the
        // sync; an empty optional means the report may be asked.
        if (std::optional<DavResult<SyncDelta>> listed = withoutReport(bookUrl))
            return std::move(*listed);
        delta = syncCollection(bookUrl, syncToken);
    }
    // An expired token starts over just like a missing one, and the delta is then a full resync.
    if (syncToken.isEmpty() || delta.outcome.error == DavError::InvalidSyncToken) {
        delta = wholeBook(bookUrl);
        // Failures such as a missing sync token or a refused query say nothing against the other
        // ways, so those are still tried.
        if (delta.ok() || isFinalFailure(delta.outcome))
            return delta;
        return changesFromNothingByReport(bookUrl);
    }
    return withListingFallback(bookUrl, std::move(delta));
}

// Reached when the whole-book query has failed. That attempt may already have noted which reports
// the book takes, in which case withoutReport needs no request of its own.
DavResult<SyncDelta> CardDavClient::changesFromNothingByReport(const QUrl &bookUrl)
{
    if (std::optional<DavResult<SyncDelta>> listed = withoutReport(bookUrl))
        return std::move(*listed);
    return withListingFallback(bookUrl, syncCollection(bookUrl, QString()));
}

// Settles the sync when the report is not worth asking: a final failure is returned as it is, and
// a book that does not list sync-collection is listed instead. Any other failure of the question
// gives nullopt, and the report is tried.
std::optional<DavResult<SyncDelta>> CardDavClient::withoutReport(const QUrl &bookUrl)
{
    const DavResult<bool> offered = offersSyncCollection(bookUrl);
    if (!offered.ok() && isFinalFailure(offered.outcome))
        return DavResult<SyncDelta>{offered.outcome, {}};
    if (offered.ok() && !offered.value)
        return fullListingAsDelta(bookUrl);
    return std::nullopt;
}

// A book that cannot say is asked the report all the same, with the listing behind it.
DavResult<bool> CardDavClient::offersSyncCollection(const QUrl &bookUrl)
{
    const QUrl url = withTrailingSlash(bookUrl);
    // An answer noted earlier, here or by bookSyncToken, saves the request.
    if (const auto known = m_offersSyncCollection.constFind(decodedPath(url.path())); known != m_offersSyncCollection.constEnd())
        return {{}, *known};
    const QByteArray request = body::propfind({{QString::fromLatin1(davNs), QStringLiteral("supported-report-set")}});
    const DavResult<Multistatus> answer = readMultistatus(m_http->send(xmlRequest("PROPFIND", url, request, "0")));
    if (!answer.ok())
        return {answer.outcome, false};
    for (const DavResponse &response : answer.value.responses)
        noteReports(url, response);
    // When no response was about the book itself the answer is false, but that is not stored, so
    // the next call asks again.
    return {{}, m_offersSyncCollection.value(decodedPath(url.path()), false)};
}

// Entries for other paths are ignored; otherwise a member's report set could be recorded as the
// book's.
void CardDavClient::noteReports(const QUrl &bookUrl, const DavResponse &book)
{
    if (samePath(book.href, bookUrl.path()))
        m_offersSyncCollection.insert(decodedPath(bookUrl.path()),
                                      book.properties.value(davName("supported-report-set")).descendants.contains(davName("sync-collection")));
}

// Returns the delta unchanged, success or failure, unless the failure is one that a listing can
// make up for.
DavResult<SyncDelta> CardDavClient::withListingFallback(const QUrl &bookUrl, DavResult<SyncDelta> delta)
{
    // Servers without sync-collection refuse the report; a listing still tells it all.
    const int status = delta.outcome.httpStatus;
    if (!delta.ok() && (status == 400 || status == 403 || status == 405 || status == 501))
        return fullListingAsDelta(bookUrl);
    // Too large to come with the cards: the cards are listed, then fetched in batches.
    // The token comes first, as it does for the whole book, so that the next sync asks
    // only for changes.
    if (delta.outcome.error == DavError::TooLarge) {
        const DavResult<QString> token = bookSyncToken(bookUrl);
        if (!token.ok())
            return {token.outcome, {}};
        DavResult<SyncDelta> listed = fullListingAsDelta(bookUrl);
        // A listing brings no token. This one was read before it, so a change falling between the
        // two is reported again next time instead of being lost.
        listed.value.syncToken = token.value;
        return listed;
    }
    return delta;
}

// Returns the body unparsed, for wholeBook to read at once or for WholeBookReader to read in
// steps. The book's address and the card limit go along so that a reader can apply the bounds
// without asking the client.
DavResult<WholeBookAnswer> CardDavClient::askWholeBook(const QUrl &bookUrl)
{
    const QUrl url = withTrailingSlash(bookUrl);
    DavResult<WholeBookAnswer> result;
    result.value.bookUrl = url;
    result.value.cardLimit = m_limits.cardBytes;
    // The token before the cards: whatever changes after it is reported from it.
    const DavResult<QString> token = bookSyncToken(url);
    if (!token.ok())
        return {token.outcome, {}};
    result.value.syncToken = token.value;

    DavReply reply = m_http->send(xmlRequest("REPORT", url, body::addressbookQueryAll(), "1"));
    if (!reply.outcome.ok())
        return {reply.outcome, {}};
    result.value.body = std::move(reply.body);
    result.value.status = reply.status;
    return result;
}

// An ok result is a token that is not empty and has passed isSyncToken. As a side effect the
// answer also fills m_offersSyncCollection, which spares offersSyncCollection its request.
DavResult<QString> CardDavClient::bookSyncToken(const QUrl &bookUrl)
{
    const QUrl url = withTrailingSlash(bookUrl);
    // Which reports the book takes comes with it: the sync-collection report goes only to
    // a book that lists it.
    const QByteArray tokenRequest = body::propfind({{QString::fromLatin1(davNs), QStringLiteral("sync-token")},
                                                    {QString::fromLatin1(davNs), QStringLiteral("supported-report-set")}});
    const DavResult<Multistatus> book = readMultistatus(m_http->send(xmlRequest("PROPFIND", url, tokenRequest, "0")));
    if (!book.ok())
        return {book.outcome, {}};
    DavResult<QString> result;
    for (const DavResponse &response : book.value.responses) {
        if (samePath(response.href, url.path()))
            result.value = response.text(davName("sync-token")).trimmed();
        noteReports(url, response);
    }
    if (result.value.isEmpty())
        return {DavOutcome::failure(DavError::ProtocolError, QStringLiteral("The address book names no sync token.")), {}};
    if (!isSyncToken(result.value))
        return {DavOutcome::failure(DavError::ProtocolError, unusableTokenText()), {}};
    return result;
}

// Reads the whole book in one query and succeeds only if the answer is complete and leaves at
// least one card. The other cases are failures, so that changesSince goes on to the report instead
// of taking the book for empty.
DavResult<SyncDelta> CardDavClient::wholeBook(const QUrl &bookUrl)
{
    const DavResult<WholeBookAnswer> asked = askWholeBook(bookUrl);
    if (!asked.ok())
        return {asked.outcome, {}};
    DavResult<SyncDelta> result;
    // Must be set before mergeSyncAnswer, which then lets a 404 withdraw a card instead of
    // recording a removal.
    result.value.fullResync = true;
    result.value.syncToken = asked.value.syncToken;
    // readMultistatus takes a reply, so one is put together from the kept status and body. Its
    // outcome stays at the default, since a failed request has already returned above.
    DavReply reply;
    reply.status = asked.value.status;
    reply.body = asked.value.body;
    const DavResult<Multistatus> answer = readMultistatus(reply);
    if (!answer.ok())
        return {answer.outcome, {}};
    // A part of the book (507 on the collection) would pass for all of it.
    if (mergeSyncAnswer(answer.value, asked.value.bookUrl, result.value))
        return {DavOutcome::failure(DavError::ProtocolError, partOfTheBookText(), reply.status), {}};
    noteRefusals(dropLeftOut(result.value.changed, asked.value.bookUrl, asked.value.cardLimit));
    // A server that reads the query without a filter as asking for nothing must not
    // pass for an empty book: the report from nothing tells.
    if (result.value.changed.isEmpty())
        return {DavOutcome::failure(DavError::ProtocolError, noCardText(), reply.status), {}};
    return result;
}

// The book's path is decoded once here because next() compares it with each response.
WholeBookReader::WholeBookReader(const WholeBookAnswer &answer)
    : m_reader(answer.body), m_bookUrl(answer.bookUrl), m_bookPath(decodedPath(answer.bookUrl.path())),
      m_cardLimit(answer.cardLimit)
{
}

// Fills in the next card that may be taken and returns true, or returns false at the end. False
// does not mean success: a parse error or a truncated answer shows only in problem(), which has to
// be asked afterwards, and cards handed out earlier may belong to such an answer.
bool WholeBookReader::next(CardRef &card)
{
    DavResponse response;
    while (m_reader.next(response)) {
        if (decodedPath(response.href) == m_bookPath) {
            m_truncated = m_truncated || response.status == 507;
        } else if (response.status == 404) {
            // An earlier response may already have handed this card to the caller, so it cannot be
            // withdrawn as in mergeSyncAnswer; its href is collected instead.
            m_gone.append(response.href);
        } else if (response.has(davName("getetag"))) {
            card = cardOf(response);
            // Counted before the bounds are checked, so an answer whose cards are all refused is
            // not mistaken for one that names none.
            ++m_cards;
            if (QString reason = leftOutBecause(m_bookUrl, card.href, card.data.size(), m_cardLimit); !reason.isEmpty()) {
                m_refused.append(std::move(reason));
                // Goes on to the next response, so the caller never receives the refused card as a
                // result.
                continue;
            }
            return true;
        }
    }
    return false;
}

// Meant for the time after next() has returned false, since before that the count and the
// truncation mark are not final. A parse error is named first because it can be the cause of too
// few cards.
QString WholeBookReader::problem() const
{
    if (!m_reader.error().isEmpty())
        return QStringLiteral("The server's answer could not be read: %1").arg(m_reader.error());
    if (m_truncated)
        return partOfTheBookText();
    if (m_cards == 0)
        return noCardText();
    return {};
}

// Tells the failures that another address or another kind of request would meet again, so that
// findPrincipal, changesSince and withoutReport stop instead of trying the next way.
bool isFinalFailure(const DavOutcome &outcome)
{
    switch (outcome.error) {
    case DavError::Unauthorized:
    case DavError::CertificateRefused:
    case DavError::InsecureRefused:
    case DavError::NetworkError:
    case DavError::Timeout:
    case DavError::Cancelled:
        return true;
    // Success ends up here too, so false does not by itself mean that something is left to retry.
    default:
        return false;
    }
}

// The listing names the whole book, hence fullResync: a card it does not mention is gone. The sync
// token stays empty unless withListingFallback adds one.
DavResult<SyncDelta> CardDavClient::fullListingAsDelta(const QUrl &bookUrl)
{
    DavResult<QList<CardRef>> listing = listCards(bookUrl);
    DavResult<SyncDelta> result{listing.outcome, {}};
    result.value.fullResync = true;
    result.value.changed = std::move(listing.value);
    return result;
}

// The condition If-None-Match with a star lets the PUT through only where nothing exists yet, so a
// name already taken gives a 412 and the other card is kept.
DavResult<PutResult> CardDavClient::createCard(const QUrl &bookUrl, const QString &resourceName, const QByteArray &data)
{
    // The name is encoded as one path segment: "a b.vcf" in /dav/book/ gives /dav/book/a%20b.vcf.
    const QString href = withTrailingSlash(bookUrl).path(QUrl::FullyEncoded)
                       + QString::fromLatin1(QUrl::toPercentEncoding(resourceName));
    return put(bookUrl, href, data, "If-None-Match", "*");
}

// The tag from the last read makes the server write only if the card is still that version;
// otherwise put() reports the 412.
DavResult<PutResult> CardDavClient::updateCard(const QUrl &bookUrl, const QString &href, const QByteArray &data,
                                               const QString &etag)
{
    return put(bookUrl, href, data, "If-Match", quotedEtag(etag));
}

DavResult<PutResult> CardDavClient::put(const QUrl &bookUrl, const QString &href, const QByteArray &data,
                                        const QByteArray &conditionHeader, const QByteArray &conditionValue)
{
    if (const DavOutcome outside = checkInside(bookUrl, href); !outside.ok())
        return {outside, {}};
    DavRequest request{"PUT", bookUrl.resolved(QUrl(href)), data, {}};
    request.addHeader("Content-Type", "text/vcard; charset=utf-8");
    request.addHeader(conditionHeader, conditionValue);
    DavReply reply = m_http->send(request);
    // Only the message is replaced, while the error kind and status stay as the reply gave them.
    // The condition header tells which of the two meanings the 412 has.
    if (reply.status == 412)
        reply.outcome.message = conditionHeader == "If-None-Match"
                                    ? QStringLiteral("A card already exists on the server at %1.").arg(href)
                                    : QStringLiteral("The card %1 was changed or deleted on the server since it was last read.").arg(href);
    if (!reply.outcome.ok())
        return {reply.outcome, {}};
    // A weak tag does not name these bytes; the caller learns the real one by listing.
    const bool strong = !reply.etag.startsWith(QLatin1String("W/"));
    // An empty tag in the result means that the server sent none or only a weak one; the card has
    // been written all the same.
    return {{}, {strong ? reply.etag : QString(), href}};
}

// With a tag, a card changed since it was read stays and the server answers 412. With an empty tag
// no condition is sent, and the delete applies to whatever version is there.
DavOutcome CardDavClient::deleteCard(const QUrl &bookUrl, const QString &href, const QString &etag)
{
    if (const DavOutcome outside = checkInside(bookUrl, href); !outside.ok())
        return outside;
    DavRequest request{"DELETE", bookUrl.resolved(QUrl(href)), {}, {}};
    if (!etag.isEmpty())
        request.addHeader("If-Match", quotedEtag(etag));
    DavReply reply = m_http->send(request);
    if (reply.status == 412)
        reply.outcome.message = QStringLiteral("The card %1 was changed on the server since it was last read.").arg(href);
    return reply.outcome;
}

} // namespace quillfen::sync

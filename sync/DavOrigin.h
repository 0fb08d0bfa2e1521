#pragma once
// Where a sync may send anything: the account's server, named by its scheme, host and
// port, and for cards the account's address book on it. DavHttp asks admits() of every
// request before it leaves, redirects included, so that no password, whatever the
// scheme of authentication, and no write reaches another server; the client asks
// isInside() of every card's address before it reads or writes the card.

#include <QString>
#include <QUrl>

namespace quillfen::sync {

class DavOrigin {
public:
    DavOrigin() = default;
    explicit DavOrigin(const QUrl &url);

    bool isNull() const { return m_host.isEmpty(); }
    // Same scheme, host and port, an absent port meaning the scheme's own.
    bool admits(const QUrl &url) const;
    // "https://dav.example.org:443", for messages.
    QString text() const;

    bool operator==(const DavOrigin &) const = default;

private:
    QString m_scheme;
    QString m_host;
    int m_port = -1;
};

// The path as a server may read it: percent-encoding undone, "/" separating segments
// also where it was written %2F, and the dot segments resolved.
QString canonicalPath(const QUrl &url);

// Whether `url` names something below the address book: on its server, and with a
// canonical path below the book's (the book itself is not below it).
bool isInside(const QUrl &bookUrl, const QUrl &url);

// An address for a message: percent-encoded, so that nothing in it acts on a terminal,
// and without user name or password.
QString addressText(const QUrl &url);

// "... is not on the account's server ...: nothing was sent there."
QString offTheServerText(const QUrl &url, const DavOrigin &origin);

} // namespace quillfen::sync

/*
 * Decides whether two URLs belong to the same server and whether one lies below another, by
 * comparing normalized forms instead of the raw text. It also words addresses for messages.
 */
#include "DavOrigin.h"

#include <QStringList>

namespace quillfen::sync {

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

} // namespace

DavOrigin::DavOrigin(const QUrl &url)
    : m_scheme(url.scheme().toLower())
    , m_host(url.host(QUrl::FullyEncoded).toLower())
    , m_port(url.port(defaultPort(url.scheme().toLower())))
{
}

// An origin that was never set admits nothing.
bool DavOrigin::admits(const QUrl &url) const
{
    return !isNull() && DavOrigin(url) == *this;
}

QString DavOrigin::text() const
{
    const QString host = m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host;
    return QStringLiteral("%1://%2:%3").arg(m_scheme, host).arg(m_port);
}

QString canonicalPath(const QUrl &url)
{
    // Decoded before splitting, so "%2e%2e" counts as "..". "/a//b/../c/" becomes "/a/c"; a ".."
    // above the root is dropped.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    QStringList kept;
    for (const QString &segment : segments) {
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool isInside(const QUrl &bookUrl, const QUrl &url)
{
    if (!DavOrigin(bookUrl).admits(url))
        return false;
    QString book = canonicalPath(bookUrl);
    // The closing slash keeps "/dav/book2/x" out of "/dav/book". The book's own address is not
    // inside it either.
    if (!book.endsWith(QLatin1Char('/')))
        book += QLatin1Char('/');
    const QString path = canonicalPath(url);
    return path.size() > book.size() && path.startsWith(book);
}

QString addressText(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

QString offTheServerText(const QUrl &url, const DavOrigin &origin)
{
    return QStringLiteral("%1 is not on the account's server %2: nothing was sent there.")
        .arg(addressText(url), origin.text());
}

} // namespace quillfen::sync

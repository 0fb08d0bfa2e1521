#include "SabreServer.h"

namespace quillfen::sync::test {

QString SabreServer::name() const
{
    return m_login == Login::Digest ? QStringLiteral("SabreDAV (Digest)") : QStringLiteral("SabreDAV (Basic)");
}

DavServer::Launch SabreServer::launch() const
{
    Launch how{QStringLiteral("/usr/bin/php"),
               {QStringLiteral("-S"), QStringLiteral("%1:%2").arg(host()).arg(port()), QStringLiteral(QUILLFEN_SABRE_SCRIPT)}};
    how.environment.insert(QStringLiteral("QUILLFEN_SABRE_FOLDER"), folder());
    how.environment.insert(QStringLiteral("QUILLFEN_SABRE_USER"), QLatin1String(userName));
    how.environment.insert(QStringLiteral("QUILLFEN_SABRE_PASSWORD"), QLatin1String(password));
    how.environment.insert(QStringLiteral("QUILLFEN_SABRE_AUTH"),
                           m_login == Login::Digest ? QStringLiteral("digest") : QStringLiteral("basic"));
    return how;
}

QUrl SabreServer::homeUrl() const
{
    return baseUrl().resolved(QUrl(QStringLiteral("/addressbooks/%1/").arg(QLatin1String(userName))));
}

} // namespace quillfen::sync::test

#include "XandikosServer.h"

namespace quillfen::sync::test {

DavServer::Launch XandikosServer::launch() const
{
    // --defaults makes the user's principal and address book home at the first start.
    return {QStringLiteral("/usr/bin/xandikos"),
            {QStringLiteral("-d"), path(QStringLiteral("storage")), QStringLiteral("--defaults"),
             QStringLiteral("--current-user-principal"), QStringLiteral("/%1/").arg(QLatin1String(userName)),
             QStringLiteral("-l"), host(), QStringLiteral("-p"), QString::number(port())}};
}

QUrl XandikosServer::homeUrl() const
{
    return baseUrl().resolved(QUrl(QStringLiteral("/%1/contacts/").arg(QLatin1String(userName))));
}

} // namespace quillfen::sync::test

#pragma once
// A real DAViCal server for the sync tests: Debian's package, its own configuration
// file left as it is, served by PHP's own web server, over a PostgreSQL cluster made for
// the test in its folder. The cluster listens on a socket in that folder only, which
// the package's connection ("dbname=davical user=davical_app") reaches through PGHOST;
// PostgreSQL refuses to run as root, so under root it runs as nobody. The database is
// made by the package's own script, with the test's user as its one principal.

#include "DavServer.h"

#include <memory>

namespace quillfen::sync::test {

class DavicalServer : public DavServer {
public:
    DavicalServer() = default;
    ~DavicalServer() override;

    QString name() const override { return QStringLiteral("DAViCal"); }
    QString missing() const override;
    QUrl homeUrl() const override;

protected:
    QString prepare() override;
    Launch launch() const override;

private:
    QString makeDatabase();
    QString startPostgres();
    // A program of PostgreSQL's, as the user the cluster belongs to.
    QStringList asClusterOwner(const QString &program, const QStringList &arguments) const;
    QString socketFolder() const { return path(QStringLiteral("pg")); }

    std::unique_ptr<QProcess> m_postgres;
};

} // namespace quillfen::sync::test

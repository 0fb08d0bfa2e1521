/*
 * Serves DAViCal with PHP's built-in web server over a private PostgreSQL cluster. The prepare
 * step first starts the cluster, then fills the database; the command from launch finds that
 * cluster through the socket folder handed over in PGHOST. Problems travel as text, where an empty
 * string means success. The cluster's process belongs to this class and not to the base, so it
 * runs on through restarts of the web server until the destructor ends it.
 */
#include "DavicalServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillfen::sync::test {

namespace {

const QString kHtdocs = QStringLiteral("/usr/share/davical/htdocs");
const QString kCreateDatabase = QStringLiteral("/usr/share/davical/dba/create-database.sh");
const QString kSetpriv = QStringLiteral("/usr/bin/setpriv");
constexpr int kWaitMs = 120000;

// The programs of the newest PostgreSQL installed, /usr/lib/postgresql/VERSION/bin;
// empty when there is none.
QString postgresPrograms()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, because as text 9.6 would sort after 16. A name that is no number
    // counts as 0 and lands at the front, which the backward walk reaches last.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toDouble() < b.toDouble(); });
    for (auto it = found.crbegin(); it != found.crend(); ++it)
        if (QFile::exists(versions.filePath(*it + QStringLiteral("/bin/postgres"))))
            return versions.filePath(*it + QStringLiteral("/bin"));
    return {};
}

// Runs the command to its end: empty, or what it said when it failed.
QString runToEnd(const QStringList &command, const QString &folder,
                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // With its input closed, a program that asks a question reads end of file instead of waiting
    // until the time is up.
    process.closeWriteChannel();
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished();
        return command.first() + QStringLiteral(" did not end in 2 minutes");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return command.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAll());
    return {};
}

} // namespace

DavicalServer::~DavicalServer()
{
    // The web server is the database's client and goes first. Leaving it to the base destructor
    // would be too late, since m_postgres is gone by then.
    stop();
    if (!m_postgres || m_postgres->state() == QProcess::NotRunning)
        return;
    // SIGINT: PostgreSQL's fast shutdown, which ends its clients and its own processes.
    ::kill(pid_t(m_postgres->processId()), SIGINT);
    // The temporary folder belongs to the base class and is removed after this body, so the
    // process is waited for here, even after SIGKILL.
    if (!m_postgres->waitForFinished(10000)) {
        ::kill(pid_t(m_postgres->processId()), SIGKILL);
        m_postgres->waitForFinished(5000);
    }
}

QString DavicalServer::missing() const
{
    const QString programs = postgresPrograms();
    if (programs.isEmpty())
        return QStringLiteral("/usr/lib/postgresql/*/bin/postgres");
    for (const QString &needed : {launch().program, kHtdocs + QStringLiteral("/caldav.php"), kCreateDatabase,
                                  programs + QStringLiteral("/initdb"), programs + QStringLiteral("/psql")})
        if (!QFile::exists(needed))
            return needed;
    if (::geteuid() == 0 && !QFile::exists(kSetpriv))
        return kSetpriv;
    return {};
}

QUrl DavicalServer::homeUrl() const
{
    return baseUrl().resolved(QUrl(QStringLiteral("/caldav.php/%1/").arg(QLatin1String(userName))));
}

DavServer::Launch DavicalServer::launch() const
{
    Launch how{QStringLiteral("/usr/bin/php"),
               {QStringLiteral("-S"), QStringLiteral("%1:%2").arg(host()).arg(port()), QStringLiteral("-t"), kHtdocs}};
    // A PGHOST that begins with a slash is taken by PostgreSQL's client library as the folder of a
    // socket, not as a host name.
    how.environment.insert(QStringLiteral("PGHOST"), socketFolder());
    return how;
}

QString DavicalServer::prepare()
{
    // A restart of the web server keeps the database and its cluster.
    if (m_postgres && m_postgres->state() != QProcess::NotRunning)
        return {};
    if (QString problem = startPostgres(); !problem.isEmpty())
        return problem;
    return makeDatabase();
}

QStringList DavicalServer::asClusterOwner(const QString &program, const QStringList &arguments) const
{
    if (::geteuid() != 0)
        return QStringList{program} + arguments;
    // Expects the user to exist, which startPostgres checks before its first call here.
    const passwd *nobody = ::getpwnam("nobody");
    // setpriv turns into the program it is given, so the process id QProcess holds is PostgreSQL's
    // own and the destructor's signals reach it.
    return QStringList{kSetpriv, QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                       QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"), program} +
           arguments;
}

QString DavicalServer::startPostgres()
{
    if (!QDir().mkpath(socketFolder()))
        return QStringLiteral("cannot make ") + socketFolder();
    if (::geteuid() == 0) {
        // The cluster's owner passes through the test's folder to its own.
        const passwd *nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            return QStringLiteral("no user nobody to run PostgreSQL as");
        // QTemporaryDir makes a folder that its owner alone can enter. 0711 lets nobody pass
        // through to the socket folder without listing the rest; that folder changes hands because
        // initdb and postgres write there.
        if (::chmod(QFile::encodeName(folder()).constData(), 0711) != 0 ||
            ::chown(QFile::encodeName(socketFolder()).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return QStringLiteral("cannot give ") + socketFolder() + QStringLiteral(" to nobody");
    }
    const QString programs = postgresPrograms();
    const QString data = socketFolder() + QStringLiteral("/data");
    // -U names the superuser that makeDatabase logs in as, and trust lets that name in without a
    // password. The working folder is one the cluster's owner can enter.
    if (QString problem = runToEnd(asClusterOwner(programs + QStringLiteral("/initdb"),
                                                  {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                                   QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                                   QStringLiteral("--no-sync")}),
                                   socketFolder());
        !problem.isEmpty())
        return problem;
    m_postgres = std::make_unique<QProcess>();
    m_postgres->setWorkingDirectory(socketFolder());
    m_postgres->setProcessChannelMode(QProcess::MergedChannels);
    m_postgres->setStandardOutputFile(path(QStringLiteral("postgres.log")));
    // An empty listen_addresses turns TCP off and -k puts the socket into the test's folder, so
    // clusters of several tests can keep the same default port number without meeting.
    const QStringList command = asClusterOwner(
        programs + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), data, QStringLiteral("-k"), socketFolder(), QStringLiteral("-c"),
         QStringLiteral("listen_addresses="), QStringLiteral("-c"), QStringLiteral("fsync=off")});
    m_postgres->start(command.first(), command.mid(1));
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        if (m_postgres->state() == QProcess::NotRunning)
            return QStringLiteral("PostgreSQL ended at start");
        // pg_isready exits with 0 once connections are accepted and with another code while the
        // cluster is still starting, so a failure text from runToEnd just means another round
        // after 50 ms.
        if (runToEnd({programs + QStringLiteral("/pg_isready"), QStringLiteral("-q"), QStringLiteral("-h"), socketFolder()},
                     socketFolder())
                .isEmpty())
            return {};
        QThread::msleep(50);
    }
    return QStringLiteral("PostgreSQL does not answer");
}

QString DavicalServer::makeDatabase()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGHOST"), socketFolder());
    environment.insert(QStringLiteral("PGUSER"), QStringLiteral("postgres"));
    // The script's note of what to do next goes into a file of its own, in the test's folder.
    environment.insert(QStringLiteral("TMPDIR"), folder());
    if (QString problem = runToEnd({kCreateDatabase, QStringLiteral("davical")}, folder(), environment); !problem.isEmpty())
        return problem;
    // The administrator the script makes becomes the test's user, before any login.
    const QString rename = QStringLiteral("UPDATE usr SET username = '%1', password = '**%2' WHERE username = 'admin'")
                               .arg(QLatin1String(userName), QLatin1String(password));
    // -X skips the user's psql startup file. The two stars in the statement mark a plain text
    // password for DAViCal, so the row holds **correct horse. Name and password go into the SQL as
    // they are, so neither may hold a quote.
    return runToEnd({postgresPrograms() + QStringLiteral("/psql"), QStringLiteral("-qX"), QStringLiteral("-c"), rename,
                     QStringLiteral("davical")},
                    folder(), environment);
}

} // namespace quillfen::sync::test

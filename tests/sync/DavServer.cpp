#include "DavServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace quillfen::sync::test {

namespace {

constexpr int startAttempts = 3;
constexpr int startTimeoutMs = 20000;
constexpr int stopTimeoutMs = 5000;

// Whether the process itself listens on the port. Tests start servers side by side: one
// may take the port another was told is free, and a test would then talk to a server of
// another test's, which answers on that port as well as its own would.
bool listensOn(qint64 pid, quint16 port)
{
    QSet<QByteArray> sockets;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QString::fromLatin1(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();  // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> columns = file.readLine().simplified().split(' ');
            // sl, local address:port, remote, state (0A: listening), ..., inode
            if (columns.size() > 9 && columns[3] == "0A" && columns[1].split(':').value(1).toUInt(nullptr, 16) == port)
                sockets.insert("socket:[" + columns[9] + "]");
        }
    }
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t size = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
        if (size > 0 && sockets.contains(QByteArray(target, size)))
            return true;
    }
    return false;
}

} // namespace

quint16 freePort(const QString &host)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(host), 0))
        return 0;
    return probe.serverPort();
}

DavServer::DavServer(QString host) : m_host(std::move(host)) {}

DavServer::~DavServer()
{
    stop();
}

QString DavServer::missing() const
{
    const QString program = launch().program;
    return QFile::exists(program) ? QString() : program;
}

QString DavServer::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const bool restart = m_port != 0;
    QString problem;
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        if (!restart)
            m_port = freePort(m_host);
        if (m_port == 0)
            return QStringLiteral("no free port on ") + m_host;
        if (problem = prepare(); !problem.isEmpty())
            return problem;
        const Launch how = launch();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(how.environment);
        m_process->setWorkingDirectory(m_dir.path());
        m_process->setStandardOutputFile(path(QStringLiteral("server.log")), QIODevice::Append);
        m_process->setStandardErrorFile(path(QStringLiteral("server.log")), QIODevice::Append);
        // A test that dies by a signal or a failed assertion runs no destructor: the
        // server is ended with it rather than left holding its port for ever.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process->start(how.program, how.arguments);
        if (!m_process->waitForStarted(startTimeoutMs))
            return how.program + QStringLiteral(" does not start: ") + m_process->errorString();
        problem = waitUntilAnswering();
        if (problem.isEmpty())
            return {};
        stop();
        // Someone else may have taken the port between asking and binding: try another.
        // A restart must keep its port, as a client knows the server by it.
        if (restart)
            QThread::msleep(500);
    }
    return problem;
}

QString DavServer::waitUntilAnswering()
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return name() + QStringLiteral(" ended at start: ") + log();
        QTcpSocket socket;
        socket.connectToHost(m_host, m_port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            if (listensOn(m_process->processId(), m_port))
                return {};
        }
        QThread::msleep(50);
    }
    return name() + QStringLiteral(" does not answer on port ") + QString::number(m_port);
}

void DavServer::signalAndWait(int signal, int waitMs)
{
    if (!running())
        return;
    ::kill(pid_t(m_process->processId()), signal);
    m_process->waitForFinished(waitMs);
}

void DavServer::stop()
{
    if (!running())
        return;
    thaw();
    signalAndWait(SIGTERM, stopTimeoutMs);
    signalAndWait(SIGKILL, stopTimeoutMs);
}

void DavServer::kill()
{
    signalAndWait(SIGKILL, stopTimeoutMs);
}

void DavServer::freeze()
{
    if (running())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void DavServer::thaw()
{
    if (running())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool DavServer::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning && m_process->processId() > 0;
}

QUrl DavServer::baseUrl() const
{
    QUrl url;
    url.setScheme(https() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QString DavServer::log() const
{
    QFile file(path(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace quillfen::sync::test

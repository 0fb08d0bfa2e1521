#include "DavServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace quillfen::sync::test {

namespace {

constexpr int startAttempts = 3;
constexpr int startTimeoutMs = 20000;
constexpr int stopTimeoutMs = 5000;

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

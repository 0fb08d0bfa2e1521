#include "RadicaleServer.h"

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

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

quint16 freePort(const QString &host)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(host), 0))
        return 0;
    return probe.serverPort();
}

RadicaleServer::RadicaleServer(RadicaleOptions options)
    : m_options(std::move(options))
{
}

RadicaleServer::~RadicaleServer()
{
    stop();
}

QString RadicaleServer::certificatePath() const
{
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

QString RadicaleServer::makeCertificate()
{
    if (QFile::exists(certificatePath()))
        return {};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("/usr/bin/openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   certificatePath(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + m_options.host, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:") + m_options.host});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QStringLiteral("openssl could not make a certificate: ") + QString::fromUtf8(openssl.readAll());
    return {};
}

QString RadicaleServer::writeConfiguration()
{
    const QByteArray users = QByteArray(userName) + ':' + QByteArray(password) + '\n';
    if (!writeFile(m_dir.filePath(QStringLiteral("users")), users))
        return QStringLiteral("cannot write the htpasswd file");
    QByteArray config;
    config += "[server]\nhosts = " + m_options.host.toUtf8() + ':' + QByteArray::number(m_port) + "\n";
    if (m_options.maxRequestBytes > 0)
        config += "max_content_length = " + QByteArray::number(m_options.maxRequestBytes) + "\n";
    if (m_options.https) {
        config += "ssl = True\ncertificate = " + certificatePath().toUtf8() + "\nkey = "
                + m_dir.filePath(QStringLiteral("key.pem")).toUtf8() + "\n";
    }
    // No delay after a failed login: the tests try wrong passwords on purpose.
    config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + m_dir.filePath(QStringLiteral("users")).toUtf8()
            + "\nhtpasswd_encryption = plain\ndelay = 0\n";
    config += "[rights]\ntype = owner_only\n";
    config += "[storage]\nfilesystem_folder = " + m_dir.filePath(QStringLiteral("storage")).toUtf8() + "\n";
    config += "[web]\ntype = none\n";
    config += "[logging]\nlevel = warning\nmask_passwords = True\n";
    if (!writeFile(m_dir.filePath(QStringLiteral("config")), config))
        return QStringLiteral("cannot write the configuration");
    return {};
}

QString RadicaleServer::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    if (m_options.https) {
        if (QString problem = makeCertificate(); !problem.isEmpty())
            return problem;
    }
    const bool restart = m_port != 0;
    QString problem;
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        if (!restart)
            m_port = freePort(m_options.host);
        if (m_port == 0)
            return QStringLiteral("no free port on ") + m_options.host;
        if (problem = writeConfiguration(); !problem.isEmpty())
            return problem;
        m_process = std::make_unique<QProcess>();
        m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("radicale.log")), QIODevice::Append);
        m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("radicale.log")), QIODevice::Append);
        // Our configuration file alone, not the machine's.
        m_process->start(QStringLiteral("/usr/bin/radicale"), {QStringLiteral("-C"), m_dir.filePath(QStringLiteral("config"))});
        if (!m_process->waitForStarted(startTimeoutMs))
            return QStringLiteral("/usr/bin/radicale does not start: ") + m_process->errorString();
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

QString RadicaleServer::waitUntilAnswering()
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return QStringLiteral("radicale ended at start: ") + log();
        QTcpSocket socket;
        socket.connectToHost(m_options.host, m_port);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return {};
        }
        QThread::msleep(50);
    }
    return QStringLiteral("radicale does not answer on port ") + QString::number(m_port);
}

void RadicaleServer::signalAndWait(int signal, int waitMs)
{
    if (!running())
        return;
    ::kill(pid_t(m_process->processId()), signal);
    m_process->waitForFinished(waitMs);
}

void RadicaleServer::stop()
{
    if (!running())
        return;
    thaw();
    signalAndWait(SIGTERM, stopTimeoutMs);
    signalAndWait(SIGKILL, stopTimeoutMs);
}

void RadicaleServer::kill()
{
    signalAndWait(SIGKILL, stopTimeoutMs);
}

void RadicaleServer::freeze()
{
    if (running())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void RadicaleServer::thaw()
{
    if (running())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool RadicaleServer::running() const
{
    return m_process && m_process->state() != QProcess::NotRunning && m_process->processId() > 0;
}

QUrl RadicaleServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_options.https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_options.host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    return url;
}

QUrl RadicaleServer::homeUrl() const
{
    return baseUrl().resolved(QUrl(QStringLiteral("/") + QLatin1String(userName) + QLatin1Char('/')));
}

QString RadicaleServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("radicale.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace quillfen::sync::test

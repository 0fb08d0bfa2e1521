#include "RadicaleServer.h"

#include <QFile>
#include <QProcess>

namespace quillfen::sync::test {

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A write that stores fewer bytes than given counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

RadicaleServer::RadicaleServer(RadicaleOptions options)
    : DavServer(options.host), m_options(std::move(options))
{
}

QString RadicaleServer::certificateFingerprint() const
{
    QProcess openssl;
    openssl.start(QStringLiteral("/usr/bin/openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                                       QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                                       QStringLiteral("-in"), certificatePath()});
    if (!openssl.waitForFinished(30000))
        return {};
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(QLatin1Char('='), 1);
}

QString RadicaleServer::certificatePath() const
{
    return path(QStringLiteral("cert.pem"));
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
                   QStringLiteral("-keyout"), path(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   certificatePath(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + m_options.host, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:") + m_options.host});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QStringLiteral("openssl could not make a certificate: ") + QString::fromUtf8(openssl.readAll());
    return {};
}

QString RadicaleServer::prepare()
{
    if (m_options.https) {
        if (QString problem = makeCertificate(); !problem.isEmpty())
            return problem;
    }
    return writeConfiguration();
}

QString RadicaleServer::writeConfiguration()
{
    const QByteArray users = QByteArray(userName) + ':' + QByteArray(password) + '\n';
    if (!writeFile(path(QStringLiteral("users")), users))
        return QStringLiteral("cannot write the htpasswd file");
    QByteArray config;
    config += "[server]\nhosts = " + m_options.host.toUtf8() + ':' + QByteArray::number(port()) + "\n";
    if (m_options.maxRequestBytes > 0)
        config += "max_content_length = " + QByteArray::number(m_options.maxRequestBytes) + "\n";
    if (m_options.https) {
        config += "ssl = True\ncertificate = " + certificatePath().toUtf8() + "\nkey = "
                + path(QStringLiteral("key.pem")).toUtf8() + "\n";
    }
    // No delay after a failed login: the tests try wrong passwords on purpose.
    config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + path(QStringLiteral("users")).toUtf8()
            + "\nhtpasswd_encryption = plain\ndelay = 0\n";
    config += "[rights]\ntype = owner_only\n";
    config += "[storage]\nfilesystem_folder = " + path(QStringLiteral("storage")).toUtf8() + "\n";
    config += "[web]\ntype = none\n";
    config += QByteArray("[logging]\nlevel = ") + (m_options.logRequests ? "info" : "warning") + "\nmask_passwords = True\n";
    if (!writeFile(path(QStringLiteral("config")), config))
        return QStringLiteral("cannot write the configuration");
    return {};
}

DavServer::Launch RadicaleServer::launch() const
{
    // Our configuration file alone, not the machine's.
    return {QStringLiteral("/usr/bin/radicale"), {QStringLiteral("-C"), path(QStringLiteral("config"))}};
}

QUrl RadicaleServer::homeUrl() const
{
    // The closing slash makes this a folder, so names resolved against it land inside: "only/"
    // becomes /alice/only/.
    return baseUrl().resolved(QUrl(QStringLiteral("/") + QLatin1String(userName) + QLatin1Char('/')));
}

} // namespace quillfen::sync::test

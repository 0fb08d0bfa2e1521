#pragma once
// A real Radicale server for the sync tests: started on a free port of this machine
// with its own storage folder and one htpasswd user, stopped by its process id. It can
// be killed, frozen and started again on the same port and storage, and can serve HTTPS
// with a self-signed certificate made for it by openssl.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quillfen::sync::test {

struct RadicaleOptions {
    bool https = false;
    QString host = QStringLiteral("127.0.0.1");
    // Requests larger than this are answered 413; 0: Radicale's own limit.
    qint64 maxRequestBytes = 0;
};

class RadicaleServer {
public:
    static constexpr const char *userName = "alice";
    static constexpr const char *password = "correct horse";

    explicit RadicaleServer(RadicaleOptions options = {});
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer &) = delete;
    RadicaleServer &operator=(const RadicaleServer &) = delete;

    // Starts the server and waits until it accepts connections; on a restart it keeps
    // the port and the storage. An empty result means it runs.
    QString start();
    // SIGTERM, then SIGKILL if it has not ended after a few seconds.
    void stop();
    // SIGKILL at once, as a crash or a power cut would.
    void kill();
    // SIGSTOP and SIGCONT: a server that holds connections open and answers nothing.
    void freeze();
    void thaw();

    bool running() const;
    QUrl baseUrl() const;
    QUrl homeUrl() const;
    QString certificatePath() const;
    QString folder() const { return m_dir.path(); }
    QString log() const;

private:
    QString writeConfiguration();
    QString makeCertificate();
    QString waitUntilAnswering();
    void signalAndWait(int signal, int waitMs);

    RadicaleOptions m_options;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A fresh port on the host, free at the time of asking.
quint16 freePort(const QString &host);

} // namespace quillfen::sync::test

#pragma once
// A real CardDAV server for the tests, of whichever kind: started on a free port of this
// machine with its storage in a temporary folder and one user, stopped by its process
// id. It can be killed, frozen and started again on the same port and storage. Each
// kind says how it is launched and where its user's address books live.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quillfen::sync::test {

class DavServer {
public:
    static constexpr const char *userName = "alice";
    static constexpr const char *password = "correct horse";

    explicit DavServer(QString host = QStringLiteral("127.0.0.1"));
    virtual ~DavServer();
    DavServer(const DavServer &) = delete;
    DavServer &operator=(const DavServer &) = delete;

    // What the server is called in messages ("Radicale", "SabreDAV (Digest)").
    virtual QString name() const = 0;
    // The program it needs when that is not installed, for the test to skip with;
    // empty when it is.
    virtual QString missing() const;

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
    // Where the user's address books are made.
    virtual QUrl homeUrl() const = 0;
    QString folder() const { return m_dir.path(); }
    QString log() const;

protected:
    struct Launch {
        QString program;
        QStringList arguments;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    // Files the server needs before each start, with the port chosen; empty when done.
    virtual QString prepare() { return {}; }
    virtual Launch launch() const = 0;
    virtual bool https() const { return false; }

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QString waitUntilAnswering();
    void signalAndWait(int signal, int waitMs);

    QString m_host;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A fresh port on the host, free at the time of asking.
quint16 freePort(const QString &host);

} // namespace quillfen::sync::test

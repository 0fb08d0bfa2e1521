#pragma once
// A real Radicale server for the sync tests, with one htpasswd user; it can serve HTTPS
// with a self-signed certificate made for it by openssl.

#include "DavServer.h"

namespace quillfen::sync::test {

struct RadicaleOptions {
    bool https = false;
    QString host = QStringLiteral("127.0.0.1");
    // Requests larger than this are answered 413; 0: Radicale's own limit.
    qint64 maxRequestBytes = 0;
    // Each request logged with the time Radicale took for it ("... in 0.006 seconds").
    bool logRequests = false;
};

class RadicaleServer : public DavServer {
public:
    explicit RadicaleServer(RadicaleOptions options = {});

    QString name() const override { return QStringLiteral("Radicale"); }
    QUrl homeUrl() const override;
    QString certificatePath() const;
    // The certificate's SHA-256 fingerprint as openssl itself reports it ("AB:CD:..."),
    // a judge independent of Qt; empty when openssl gives none.
    QString certificateFingerprint() const;

protected:
    QString prepare() override;
    Launch launch() const override;
    bool https() const override { return m_options.https; }

private:
    QString writeConfiguration();
    QString makeCertificate();

    RadicaleOptions m_options;
};

} // namespace quillfen::sync::test

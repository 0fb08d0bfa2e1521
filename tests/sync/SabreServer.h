#pragma once
// A real SabreDAV server for the sync tests: the package's CardDAV server with a SQLite
// file in the test's folder (SabreServer.php beside this file), served by PHP's own web
// server, asking for the password by Basic or by Digest.

#include "DavServer.h"

namespace quillfen::sync::test {

class SabreServer : public DavServer {
public:
    enum class Login { Basic, Digest };

    explicit SabreServer(Login login) : m_login(login) {}

    QString name() const override;
    QUrl homeUrl() const override;

protected:
    Launch launch() const override;

private:
    Login m_login;
};

} // namespace quillfen::sync::test

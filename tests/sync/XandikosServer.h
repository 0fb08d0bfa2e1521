#pragma once
// A real Xandikos server for the sync tests. It checks no password (it is meant to sit
// behind a web server that does): whatever the client sends is taken.

#include "DavServer.h"

namespace quillfen::sync::test {

class XandikosServer : public DavServer {
public:
    QString name() const override { return QStringLiteral("Xandikos"); }
    QUrl homeUrl() const override;

protected:
    Launch launch() const override;
};

} // namespace quillfen::sync::test

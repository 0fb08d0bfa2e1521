#pragma once
// The fixture of the server tests: a fresh Radicale, a client logged in as its user,
// and small hand-written cards.

#include "CardDavClient.h"
#include "RadicaleServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <ostream>

// Readable failures: Qt strings and lists as text.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QStringList &list, std::ostream *out);

namespace quillfen::sync {
void PrintTo(const CardRef &card, std::ostream *out);
// Readable failures: gtest prints the outcome instead of its bytes.
void PrintTo(const DavOutcome &outcome, std::ostream *out);
void PrintTo(DavError error, std::ostream *out);
} // namespace quillfen::sync

namespace quillfen::sync::test {

QByteArray vcard3(const QString &uid, const QString &name);
QByteArray vcard4(const QString &uid, const QString &name);
// A card's content lines, unfolded and sorted: the server stores what it was sent, but
// writes it out again in its own order and folding.
QStringList cardLines(const QByteArray &card);

// A client logged in as the test server's user.
std::unique_ptr<CardDavClient> loggedInClient(const QString &password = QLatin1String(RadicaleServer::password));

class RadicaleTest : public ::testing::Test {
protected:
    void SetUp() override;
    virtual RadicaleOptions serverOptions() const { return {}; }

    // An address book on the server, made through the client.
    QUrl makeBook(const QString &segment = QStringLiteral("contacts"));
    // A card put there as new; its etag.
    QString putNew(const QUrl &book, const QString &name, const QByteArray &data);
    // The card's body as the server has it now, empty when it has none.
    QByteArray serverCopy(const QUrl &book, const QString &href);

    std::unique_ptr<RadicaleServer> server;
    std::unique_ptr<CardDavClient> client;
};

} // namespace quillfen::sync::test

#pragma once
// Books in a temporary folder with the real library registered, and a fresh server
// (Radicale unless a test says otherwise) with one empty address book for them to sync with.

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "CardDavClient.h"
#include "RadicaleServer.h"
#include "SyncEngine.h"

// Readable failures: Qt strings and lists as text.
void PrintTo(const QString &text, std::ostream *out);
void PrintTo(const QStringList &list, std::ostream *out);

namespace wab {
class TWAB;
class TWABContact;
}

namespace quillfen::syncbook::test {

// This process's registry kept in dir, naming the library of this build: books opened
// by the test load the real library, and nothing of the user's registry is touched.
void useBuiltLibrary(const QTemporaryDir &dir);

class SyncBookTest : public ::testing::Test {
public:
    static wab::TWABContact *addContact(wab::TWAB &book, const QString &name, const QString &email = {});
    static void rename(wab::TWAB &book, const QString &from, const QString &to);
    static void remove(wab::TWAB &book, const QString &name);
    // Contacts' display names, sorted; groups as "Name: member, member" with sorted members.
    static QStringList contents(const wab::TWAB &book);

protected:
    void SetUp() override;
    void TearDown() override;
    virtual std::unique_ptr<sync::test::DavServer> makeServer() const;

    std::string bookPath(const char *name) const;
    QString bookFile(const char *name) const { return QString::fromStdString(bookPath(name)); }
    std::unique_ptr<wab::TWAB> open(const char *name) const;
    SyncAccount account() const;
    // One sync of the named book, with an optional progress callback.
    SyncSummary syncBook(const char *name, const SyncProgress &progress = {},
                         const QString &password = QLatin1String(sync::test::RadicaleServer::password));

    QStringList contentsOf(const char *name) const;
    // The cards' display names on the server, sorted, and their UIDs.
    QStringList serverNames() const;
    QStringList serverUids() const;

    // The raw cards on the server.
    QList<sync::Card> serverCards() const;

    QTemporaryDir dir;
    std::unique_ptr<sync::test::DavServer> server;
    QUrl collection;
    // The version syncBook sends cards in; none: what the address book takes.
    std::optional<vcard::VCardVersion> cardVersion;
};

} // namespace quillfen::syncbook::test

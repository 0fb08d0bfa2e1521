// What the book sends and what it keeps of it: a card the server refuses holds back
// nothing else, an entry written by another program while a sync runs reaches the
// server, the summary counts only what the book kept, and the book ends with the card
// the server stored rather than the one it sent.
#include "SyncBookFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

#include "Import.h"
#include "BookEntries.h"
#include "Registry.h"
#include "ScriptedServer.h"
#include "VCardMapping.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

void setNotes(wab::TWABProps &contact, qsizetype length)
{
    contact.SetProp(vcard::tags::Comment, platform::Variant::FromString(QString(length, QLatin1Char('n')).toStdString()));
    contact.SaveProps();
}

void import(wab::TWAB &book, const QByteArray &cards)
{
    const transfer::ImportSummary summary = transfer::importVCards(book, cards);
    ASSERT_EQ(summary.outcome, transfer::ImportOutcome::Done) << summary.text().toStdString();
}

wab::TWABProps *named(const wab::TWAB &book, const QString &name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (QString::fromStdString(book.Contacts(i)->GetProp(vcard::tags::DisplayName).ToTextLenient()) == name)
            return book.Contacts(i);
    return nullptr;
}

} // namespace

// Radicale set to take no request larger than 8000 bytes: a card with longer notes is
// answered 413, as servers that limit a card's size answer.
class SmallCardsOnly : public SyncBookTest {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override
    {
        return std::make_unique<sync::test::RadicaleServer>(sync::test::RadicaleOptions{.maxRequestBytes = 8000});
    }

    // Made in the book, so that its first upload gives it a UID (a change of its own).
    static void addLongWinded(wab::TWAB &book)
    {
        setNotes(*SyncBookTest::addContact(book, QStringLiteral("Rex Long")), 12000);
    }
};

TEST_F(SmallCardsOnly, ARefusedCardHoldsBackNothingElseAndGoesAgainOnceChanged)
{
    {
        const auto book = open("a.wab");
        addLongWinded(*book);
        addContact(*book, QStringLiteral("Ann Lee"));
        addContact(*book, QStringLiteral("Bob Ray"));
    }
    int sending = 0;  // the cards the last sync set out to send
    const auto counting = [&](const QString &step, int, int total) {
        if (step.startsWith(QLatin1String("Sending")))
            sending = total;
        return true;
    };
    const SyncSummary first = syncBook("a.wab", counting);
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    EXPECT_EQ(first.sent, 2);
    ASSERT_EQ(first.refused.size(), 1) << first.text().toStdString();
    EXPECT_TRUE(first.refused.front().startsWith(QLatin1String("Rex Long (The server answered 413")))
        << first.refused.front().toStdString();
    EXPECT_TRUE(first.text().contains(QLatin1String("The server refused 1 entry, sent again once changed: Rex Long (")))
        << first.text().toStdString();
    EXPECT_EQ(serverNames(), sorted({QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray")}));

    // Unchanged, it is not sent again, yet still named; what changed goes up.
    addContact(*open("a.wab"), QStringLiteral("Cy Young"));
    sending = 0;
    const SyncSummary second = syncBook("a.wab", counting);
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    EXPECT_EQ(sending, 1);
    EXPECT_EQ(second.sent, 1);
    EXPECT_EQ(second.refused.size(), 1) << second.text().toStdString();

    // Changed but still refused: tried once, then held back again.
    rename(*open("a.wab"), QStringLiteral("Rex Long"), QStringLiteral("Rex Again"));
    sending = 0;
    const SyncSummary third = syncBook("a.wab", counting);
    EXPECT_EQ(sending, 1);
    ASSERT_EQ(third.refused.size(), 1) << third.text().toStdString();
    EXPECT_TRUE(third.refused.front().startsWith(QLatin1String("Rex Again ("))) << third.text().toStdString();

    // Mended (its notes shorter), it reaches the server and is no longer named.
    {
        const auto book = open("a.wab");
        wab::TWABProps *rex = named(*book, QStringLiteral("Rex Again"));
        ASSERT_NE(rex, nullptr);
        setNotes(*rex, 100);
    }
    const SyncSummary mended = syncBook("a.wab");
    ASSERT_TRUE(mended.completed) << mended.text().toStdString();
    EXPECT_EQ(mended.sent, 1);
    EXPECT_TRUE(mended.refused.isEmpty()) << mended.text().toStdString();
    EXPECT_EQ(serverNames(), sorted({QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray"), QStringLiteral("Cy Young"),
                                     QStringLiteral("Rex Again")}));
    const SyncSummary quiet = syncBook("a.wab");
    EXPECT_TRUE(quiet.refused.isEmpty() && quiet.sent == 0) << quiet.text().toStdString();
}

// Another program imports into the book after the sync's program read it and before
// the sync begins (from then on the sync holds the book: another writer waits). The
// imported entries are not among the open book's objects, yet they go up with this
// sync, and the next one has nothing left to send.
class RacingImport : public SyncBookTest {
protected:
    // quillfen-cli imports three cards into the book file, as another program would.
    void importElsewhere() const
    {
        const QString file = dir.filePath(QStringLiteral("three.vcf"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const char *name : {"Imp One", "Imp Two", "Imp Three"})
            out.write(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nN:" + name + ";;;;\r\nUID:uid-" + name
                      + "\r\nEND:VCARD\r\n");
        out.close();
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QUILLFEN_CLI),
                  {QStringLiteral("--book"), QString::fromStdString(bookPath("a.wab")), QStringLiteral("import"), file});
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    }
};

TEST_F(RacingImport, EntriesImportedAsASyncStartsReachTheServer)
{
    addContact(*open("a.wab"), QStringLiteral("Ann Lee"));
    ASSERT_TRUE(syncBook("a.wab").completed);
    addContact(*open("a.wab"), QStringLiteral("Bob Ray"));
    const QStringList everyone = sorted({QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray"), QStringLiteral("Imp One"),
                                         QStringLiteral("Imp Two"), QStringLiteral("Imp Three")});
    {
        const auto book = open("a.wab");
        importElsewhere();
        sync::CardDavClient client;
        client.setTimeout(std::chrono::seconds(10));
        SyncEngine engine(*book, bookPath("a.wab"), client, account(), [] {
            return PasswordAnswer{true, QLatin1String(sync::test::RadicaleServer::password), {}};
        });
        const SyncSummary summary = engine.run();
        ASSERT_TRUE(summary.completed) << summary.text().toStdString();
        EXPECT_EQ(summary.sent, 4);
        EXPECT_EQ(serverNames(), everyone);
    }
    const SyncSummary next = syncBook("a.wab");
    ASSERT_TRUE(next.completed) << next.text().toStdString();
    EXPECT_EQ(next.sent, 0) << next.text().toStdString();
    EXPECT_EQ(serverNames(), everyone);
    EXPECT_EQ(contentsOf("a.wab"), everyone);
}

// The book file may not grow (a full disk): the batch of received entries is rolled
// back, and the summary counts none of them.
TEST_F(SyncBookTest, ABookThatRefusesItsWritesCountsOnlyWhatItKept)
{
    {
        const auto book = open("a.wab");
        for (int i = 0; i < 150; ++i)
            addContact(*book, QStringLiteral("Person %1").arg(i, 3, 10, QLatin1Char('0')));
    }
    ASSERT_TRUE(syncBook("a.wab").completed);
    { open("b.wab"); }
    const QString path = QString::fromStdString(bookPath("b.wab"));
    SyncSummary full;
    {
        // The process's file size limit stands for the disk: writes past it fail as on
        // a full disk (EFBIG instead of ENOSPC), the signal ignored.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
        setrlimit(RLIMIT_FSIZE, &small);
        full = syncBook("b.wab");
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(full.completed);
    EXPECT_TRUE(full.bookOutOfStep);
    EXPECT_TRUE(contentsOf("b.wab").isEmpty());
    EXPECT_EQ(full.received, 0) << full.text().toStdString();

    const SyncSummary room = syncBook("b.wab");
    ASSERT_TRUE(room.completed) << room.text().toStdString();
    EXPECT_EQ(room.received, 150);
    EXPECT_EQ(contentsOf("b.wab"), contentsOf("a.wab"));
}

// Radicale stores an unknown property with a list of values cut to its first value:
// the sender's book takes what the server stored, so both books end alike, and the
// next sync has nothing to do.
TEST_F(SyncBookTest, TheSenderTakesTheCardTheServerStored)
{
    import(*open("a.wab"), "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:tags\r\nFN:Gail Tags\r\nX-TAGS:red,green\r\n"
                           "END:VCARD\r\n");
    const auto tagsOf = [&](const char *name) {
        const auto book = open(name);
        const wab::TWABProps *gail = named(*book, QStringLiteral("Gail Tags"));
        if (gail == nullptr)
            return QStringLiteral("no Gail Tags");
        for (const vcard::VCardProperty &p : transfer::entryOf(*gail, false).kept)
            if (p.name == QLatin1String("X-TAGS"))
                return p.value();
        return QStringLiteral("no X-TAGS");
    };
    const SyncSummary sent = syncBook("a.wab");
    ASSERT_TRUE(sent.completed) << sent.text().toStdString();
    EXPECT_EQ(sent.sent, 1);
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(tagsOf("b.wab"), QStringLiteral("red"));
    EXPECT_EQ(tagsOf("a.wab"), tagsOf("b.wab"));
    for (const char *name : {"a.wab", "b.wab"}) {
        const SyncSummary again = syncBook(name);
        ASSERT_TRUE(again.completed) << again.text().toStdString();
        EXPECT_EQ(again.sent + again.received + again.deleted, 0) << name << ": " << again.text().toStdString();
    }
}

namespace {

QByteArray multistatus(const QByteArray &inside)
{
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + inside
         + "</d:multistatus>";
}

// A server that answers a PUT without an ETag and stores the card with a REV of its
// own, as DAViCal does; it notes the requests it was sent.
class RevisingServer : public sync::test::ScriptedServer {
public:
    QStringList asked;
    QByteArray stored;  // the card as the server keeps it

private:
    sync::test::ScriptedAnswer answer(const QByteArray &head, const QByteArray &body) override
    {
        const QByteArray method = head.left(head.indexOf(' '));
        asked.append(QString::fromLatin1(method));
        if (method == "put") {
            // The server's own revision, in place of the client's.
            stored = QString::fromUtf8(body).remove(QRegularExpression(QStringLiteral("REV:[^\r]*\r\n"))).toUtf8();
            stored.replace("END:VCARD", "REV:20270101T000000Z\r\nEND:VCARD");
            return {201, {}};
        }
        if (method == "propfind")
            return {207, multistatus("<d:response><d:href>/book/</d:href><d:propstat><d:prop><d:sync-token>t1"
                                     "</d:sync-token></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                     "</d:response>")};
        const QByteArray listed = stored.isEmpty() ? QByteArray()
                                                   : "<d:response><d:href>/book/ann.vcf</d:href><d:propstat><d:prop>"
                                                     "<d:getetag>\"stored-1\"</d:getetag>"
                                                     + (body.contains("sync-collection") ? QByteArray()
                                                                                         : "<c:address-data>" + stored
                                                                                               + "</c:address-data>")
                                                     + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                                       "</d:response>";
        if (body.contains("sync-collection"))
            return {207, multistatus(listed + "<d:sync-token>t1</d:sync-token>")};
        return {207, multistatus(listed)};
    }
};

} // namespace

TEST(ServerRevisingCards, AFetchedRevisionIsTakenInAndNotSentBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(useBuiltLibrary(dir));
    RevisingServer server;
    ASSERT_TRUE(server.isListening());
    const std::string path = dir.filePath(QStringLiteral("book.wab")).toStdString();
    SyncAccount account;
    account.server = server.book().resolved(QUrl(QStringLiteral("/")));
    account.collection = server.book();
    account.userName = QStringLiteral("user");
    const auto syncOnce = [&] {
        const auto book = std::make_unique<wab::TWAB>(path);
        sync::CardDavClient client;
        client.setTimeout(std::chrono::seconds(10));
        SyncEngine engine(*book, path, client, account, [] { return PasswordAnswer{true, QStringLiteral("pw"), {}}; });
        engine.setCardVersion(vcard::VCardVersion::V40);
        return engine.run();
    };
    {
        const auto book = std::make_unique<wab::TWAB>(path);
        import(*book, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
    }
    const SyncSummary first = syncOnce();
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    EXPECT_EQ(first.sent, 1);
    {
        const auto book = std::make_unique<wab::TWAB>(path);
        ASSERT_EQ(book->ContactCount(), 1);
        const vcard::VCardEntry ann = transfer::entryOf(*book->Contacts(0), false);
        EXPECT_TRUE(vcard::keptToText(ann.kept).contains(QLatin1String("REV:20270101T000000Z")))
            << vcard::keptToText(ann.kept).toStdString();
        EXPECT_EQ(wab::TWABChanges(*book).SyncItem(book->Contacts(0)->EntryID())->ETag, "\"stored-1\"");
    }
    server.asked.clear();
    const SyncSummary second = syncOnce();
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    EXPECT_EQ(second.sent + second.received + second.deleted, 0) << second.text().toStdString();
    EXPECT_FALSE(server.asked.contains(QStringLiteral("put"))) << server.asked.join(' ').toStdString();
    wab::FinalizeWabObj();
    platform::RedirectHives({});
}

} // namespace quillfen::syncbook::test

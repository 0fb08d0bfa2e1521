/*
 * Gives each test a throwaway registry, a running CardDAV server with one empty address book, and
 * book files to sync with it. SetUp builds these in a fixed order: the registry first, because
 * opening a book loads the library named there, then the server, then the collection whose URL
 * account() and the server readers share. syncBook opens a book by name, runs one engine over it
 * and closes it again, so between calls a book lives only in its file. The reading helpers reduce
 * books and server to sorted lists, which a test can compare with one expected list.
 */
#include "SyncBookFixture.h"

#include <QSet>

#include <algorithm>

#include "Registry.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabApi.h"
#include "WabObj.h"

// Kept in the global namespace, where QString lives, because GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

namespace quillfen::syncbook::test {

namespace {

using sync::test::RadicaleServer;
namespace tags = vcard::tags;

QString text(const wab::TWABProps &item, quint32 tag)
{
    return QString::fromStdString(item.GetProp(tag).ToTextLenient());
}

std::unique_ptr<sync::CardDavClient> client()
{
    auto result = std::make_unique<sync::CardDavClient>();
    result->setCredentials(QLatin1String(RadicaleServer::userName), QLatin1String(RadicaleServer::password));
    result->setTimeout(std::chrono::seconds(30));
    return result;
}

// Reads in two steps: the listing gives the hrefs, a multiget then gives the cards. Failures are
// recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
QList<sync::Card> cardsOn(const QUrl &collection)
{
    const auto reader = client();
    const sync::DavResult<QList<sync::CardRef>> listed = reader->listCards(collection);
    EXPECT_TRUE(listed.ok()) << listed.outcome.message.toStdString();
    QStringList hrefs;
    for (const sync::CardRef &ref : listed.value)
        hrefs.append(ref.href);
    // A multiget must name at least one href, so an empty address book is answered here.
    if (hrefs.isEmpty())
        return {};
    const sync::DavResult<sync::MultigetResult> fetched = reader->fetchCards(collection, hrefs);
    EXPECT_TRUE(fetched.ok()) << fetched.outcome.message.toStdString();
    return fetched.value.cards;
}

QList<vcard::VCardEntry> serverEntries(const QUrl &collection)
{
    QList<vcard::VCardEntry> entries;
    for (const sync::Card &card : cardsOn(collection)) {
        const vcard::VCardParseResult parsed = vcard::parseVCards(card.data);
        // One server resource must hold one vCard. An unreadable one fails the test and is left
        // out, since front() needs a non-empty list.
        EXPECT_EQ(parsed.cards.size(), 1) << card.data.toStdString();
        if (!parsed.cards.isEmpty())
            entries.append(vcard::entryFromCard(parsed.cards.front()));
    }
    return entries;
}

} // namespace

void useBuiltLibrary(const QTemporaryDir &dir)
{
    // The redirection comes first so that the write below lands in dir.
    platform::RedirectHives(dir.path().toStdString());
    ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                             platform::RegValue::String(QUILLFEN_ADDRBOOK_PATH)));
}

void SyncBookTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // The user's own settings, as the command line's runs see them too.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    useBuiltLibrary(dir);
    // A failed ASSERT in useBuiltLibrary returns only from that function, so SetUp has to look for
    // it and stop by itself.
    if (HasFatalFailure())
        return;
    server = makeServer();
    if (const QString missing = server->missing(); !missing.isEmpty())
        GTEST_SKIP() << server->name().toStdString() << " is not installed here: no " << missing.toStdString();
    const QString problem = server->start();
    ASSERT_TRUE(problem.isEmpty()) << server->name().toStdString() << ": " << problem.toStdString();
    const auto maker = client();
    const sync::DavResult<sync::AddressBookInfo> made =
        maker->createAddressBook(server->homeUrl(), QStringLiteral("Contacts"), QStringLiteral("contacts"));
    ASSERT_TRUE(made.ok()) << server->name().toStdString() << ": " << made.outcome.message.toStdString();
    // The URL is the one the server reported, which need not be the name asked for.
    collection = made.value.url;
}

std::unique_ptr<sync::test::DavServer> SyncBookTest::makeServer() const
{
    return std::make_unique<RadicaleServer>();
}

// GoogleTest runs this after a failed or skipped SetUp too, when server may still be null; reset()
// accepts that. The registry redirection is changed last, after the book layer has been finalized.
void SyncBookTest::TearDown()
{
    server.reset();
    wab::FinalizeWabObj();
    platform::RedirectHives({});
}

std::string SyncBookTest::bookPath(const char *name) const
{
    return dir.filePath(QLatin1String(name)).toStdString();
}

std::unique_ptr<wab::TWAB> SyncBookTest::open(const char *name) const
{
    return std::make_unique<wab::TWAB>(bookPath(name));
}

// Carries no password: syncBook hands that to the engine through a callback, which is how a test
// can give a wrong one.
SyncAccount SyncBookTest::account() const
{
    SyncAccount result;
    result.server = server->baseUrl();
    result.collection = collection;
    result.userName = QLatin1String(RadicaleServer::userName);
    return result;
}

SyncSummary SyncBookTest::syncBook(const char *name, const SyncProgress &progress, const QString &given)
{
    const std::unique_ptr<wab::TWAB> book = open(name);
    sync::CardDavClient davClient;
    davClient.setTimeout(std::chrono::seconds(10));
    // The engine works on the book and client declared above it, so it must be destroyed before
    // them, as the reverse order of declaration ensures.
    SyncEngine engine(*book, bookPath(name), davClient, account(),
                      [given] { return PasswordAnswer{true, given, {}}; });
    engine.setCardVersion(cardVersion);
    return engine.run(progress);
}

QList<sync::Card> SyncBookTest::serverCards() const
{
    return cardsOn(collection);
}

wab::TWABContact *SyncBookTest::addContact(wab::TWAB &book, const QString &name, const QString &email)
{
    wab::TWABContact *contact = book.NewContact();
    contact->SetProp(tags::DisplayName, platform::Variant::FromString(name.toStdString()));
    if (!email.isEmpty())
        contact->SetProp(tags::Email, platform::Variant::FromString(email.toStdString()));
    contact->SaveProps();
    return contact;
}

// Changes the first contact with that name and stops. A missing name fails the test without ending
// it, so later checks still run.
void SyncBookTest::rename(wab::TWAB &book, const QString &from, const QString &to)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (text(*book.Contacts(i), tags::DisplayName) == from) {
            book.Contacts(i)->SetProp(tags::DisplayName, platform::Variant::FromString(to.toStdString()));
            book.Contacts(i)->SaveProps();
            return;
        }
    ADD_FAILURE() << "no contact " << from.toStdString();
}

void SyncBookTest::remove(wab::TWAB &book, const QString &name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (text(*book.Contacts(i), tags::DisplayName) == name)
            return book.DeleteContact(i);
    ADD_FAILURE() << "no contact " << name.toStdString();
}

QStringList SyncBookTest::contents(const wab::TWAB &book)
{
    QStringList names;
    for (int i = 0; i < book.ContactCount(); ++i)
        names.append(text(*book.Contacts(i), tags::DisplayName));
    for (int i = 0; i < book.DistListCount(); ++i) {
        const wab::TWABDistList *group = book.DistLists(i);
        QStringList members;
        for (int m = 0; m < group->MemberCount(); ++m)
            members.append(text(*group->Members(m), tags::DisplayName));
        // Two books may hold the same members in a different order; sorting makes their lines
        // equal.
        members.sort();
        names.append(text(*group, tags::DisplayName) + QStringLiteral(": ") + members.join(QStringLiteral(", ")));
    }
    names.sort();
    return names;
}

QStringList SyncBookTest::contentsOf(const char *name) const
{
    // Opens the book afresh, so the answer is what the file holds and not what some open object
    // remembers.
    return contents(*open(name));
}

// A group is a card too and appears under its bare name: "Club" here, where contents gives "Club:
// Ann Lee".
QStringList SyncBookTest::serverNames() const
{
    QStringList names;
    for (const vcard::VCardEntry &entry : serverEntries(collection))
        names.append(entry.fields.value(tags::DisplayName));
    names.sort();
    return names;
}

QStringList SyncBookTest::serverUids() const
{
    QStringList uids;
    for (const vcard::VCardEntry &entry : serverEntries(collection))
        uids.append(vcard::uidKey(entry.uid));
    uids.sort();
    return uids;
}

} // namespace quillfen::syncbook::test

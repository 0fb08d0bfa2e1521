// The user's own settings of sync accounts: one entry per book, found only for the very
// account it was given for, written whole and readable by the user alone.
#include "UserAccounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <stdexcept>

namespace quillfen::sync {
namespace {

class UserAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", before); }

    static unsigned mode(const QString &path)
    {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777u : 0u;
    }

    static UserAccountKey key()
    {
        return {QStringLiteral("/home/ann/Contacts.wab"), QStringLiteral("1f0e"),
                QUrl(QStringLiteral("https://dav.example.org/")), QStringLiteral("ann"),
                QUrl(QStringLiteral("https://dav.example.org/ann/contacts/"))};
    }

    static AccountTrust trust()
    {
        return {{QStringLiteral("pass"), QStringLiteral("show"), QStringLiteral("dav")},
                {QStringLiteral("AB:CD")},
                true};
    }

    QTemporaryDir config;
    QByteArray before;
};

TEST_F(UserAccountsTest, AnEntryHoldsOnlyForTheAccountAndBookItWasGivenFor)
{
    keepUserAccount(key(), trust());
    const std::optional<AccountTrust> found = findUserAccount(key());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->passwordCommand, trust().passwordCommand);
    EXPECT_EQ(found->acceptedCertificates, trust().acceptedCertificates);
    EXPECT_TRUE(found->allowInsecureHttp);

    const struct {
        const char *name;
        void (*change)(UserAccountKey &);
    } others[] = {
        {"another book", [](UserAccountKey &k) { k.book = QStringLiteral("/tmp/Contacts.wab"); }},
        {"another account id", [](UserAccountKey &k) { k.accountId = QStringLiteral("1f0f"); }},
        {"no account id", [](UserAccountKey &k) { k.accountId.clear(); }},
        {"another server", [](UserAccountKey &k) { k.server = QUrl(QStringLiteral("https://dav.example.net/")); }},
        {"another port", [](UserAccountKey &k) { k.server = QUrl(QStringLiteral("https://dav.example.org:8443/")); }},
        {"another user", [](UserAccountKey &k) { k.userName = QStringLiteral("bob"); }},
        {"another address book",
         [](UserAccountKey &k) { k.collection = QUrl(QStringLiteral("https://dav.example.org/bob/contacts/")); }},
    };
    for (const auto &other : others) {
        UserAccountKey changed = key();
        other.change(changed);
        EXPECT_EQ(findUserAccount(changed), std::nullopt) << other.name;
    }

    // One entry per book: the next account of the book replaces it, another book's stays.
    UserAccountKey second = key();
    second.book = QStringLiteral("/home/ann/Work.wab");
    keepUserAccount(second, {});
    UserAccountKey moved = key();
    moved.collection = QUrl(QStringLiteral("https://dav.example.org/ann/work/"));
    keepUserAccount(moved, {});
    EXPECT_EQ(findUserAccount(key()), std::nullopt);
    EXPECT_TRUE(findUserAccount(moved).has_value());
    EXPECT_TRUE(findUserAccount(second).has_value());
    forgetUserAccount(moved.book);
    EXPECT_EQ(findUserAccount(moved), std::nullopt);
    EXPECT_TRUE(findUserAccount(second).has_value());
}

TEST_F(UserAccountsTest, TheFileIsTheUsersAloneAndReplacedWhole)
{
    const QString path = userAccountsFile();
    EXPECT_EQ(path, config.filePath(QStringLiteral("quillfen/accounts.json")));
    forgetUserAccount(key().book);
    EXPECT_FALSE(QFile::exists(path)) << "forgetting what is not there writes nothing";

    keepUserAccount(key(), trust());
    EXPECT_EQ(mode(path), 0600u);
    // Even where the file was left open to others, the next write closes it again.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    keepUserAccount(key(), {});
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("quillfen"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("accounts.json")});
}

TEST_F(UserAccountsTest, AFileNotOfOursIsNeitherTrustedNorOverwritten)
{
    const QString path = userAccountsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray notes = "my notes, not JSON\n";
    file.write(notes);
    file.close();
    EXPECT_EQ(findUserAccount(key()), std::nullopt);
    EXPECT_THROW(keepUserAccount(key(), trust()), std::runtime_error);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), notes);
}

} // namespace
} // namespace quillfen::sync

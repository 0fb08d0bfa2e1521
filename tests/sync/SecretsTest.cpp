// Without a secret store (none runs here, and main() points the session bus at
// nothing) every call says so, and the password lands in no file.
#include "AccountSecrets.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

namespace quillfen::sync {
namespace {

const QString secret = QStringLiteral("s3cr3t-\u00e9-password");

// Every file below the test's home and temporary folder that holds the password.
QStringList filesHolding(const QString &password)
{
    QStringList found;
    for (const QString &root : {qEnvironmentVariable("QUILLFEN_TEST_HOME"), QDir::tempPath()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.size() < 16 * 1024 * 1024 && file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                if (content.contains(password.toUtf8()) || content.contains(password.toUtf8().toBase64()))
                    found.append(file.fileName());
            }
        }
    }
    return found;
}

TEST(AccountSecrets, WithoutASecretStoreEveryCallSaysSoAndNothingIsWritten)
{
    const AccountSecrets secrets;
    const AccountKey key{QStringLiteral("/home/u/Contacts.wab"), QUrl(QStringLiteral("https://dav.example.org/"))};

    const SecretResult stored = secrets.store(key, secret);
    EXPECT_EQ(stored.status, SecretStatus::NoSecretStore) << stored.message.toStdString();
    EXPECT_TRUE(stored.message.contains(QStringLiteral("No secret store"))) << stored.message.toStdString();
    EXPECT_FALSE(stored.message.contains(secret));

    const SecretResult read = secrets.read(key);
    EXPECT_EQ(read.status, SecretStatus::NoSecretStore) << read.message.toStdString();
    EXPECT_TRUE(read.password.isEmpty());

    EXPECT_EQ(secrets.forget(key).status, SecretStatus::NoSecretStore);
    EXPECT_EQ(filesHolding(secret), QStringList());
}

TEST(AccountSecrets, OneKeyPerBookAndServerWithoutCredentialsInIt)
{
    const QUrl server(QStringLiteral("https://dav.example.org/remote.php/dav/"));
    const QString base = AccountSecrets::storeKey({QStringLiteral("/a.wab"), server});
    EXPECT_NE(base, AccountSecrets::storeKey({QStringLiteral("/b.wab"), server}));
    EXPECT_NE(base, AccountSecrets::storeKey({QStringLiteral("/a.wab"), QUrl(QStringLiteral("https://other.example.org/remote.php/dav/"))}));
    EXPECT_EQ(base, AccountSecrets::storeKey({QStringLiteral("/a.wab"), QUrl(QStringLiteral("https://dav.example.org/remote.php/dav"))}));

    const QString withUserInfo =
        AccountSecrets::storeKey({QStringLiteral("/a.wab"), QUrl(QStringLiteral("https://ann:hunter2@dav.example.org/remote.php/dav/"))});
    EXPECT_EQ(withUserInfo, base);
    EXPECT_FALSE(withUserInfo.contains(QStringLiteral("hunter2")));
}

} // namespace
} // namespace quillfen::sync

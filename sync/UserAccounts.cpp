/*
 * Keeps one JSON array of entries, at most one written per book, and reads the file afresh on
 * every call, so no state is held between calls. Lookups compare the full key, while storing and
 * forgetting both go through rewrite(), which replaces by book alone. Reading never raises an
 * error: a file that cannot be used looks empty to a lookup and stops a write. Two writers at once
 * are not coordinated here, as each reads the file, changes its copy and replaces the whole.
 */
#include "UserAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace quillfen::sync {

namespace {

const QLatin1String AccountsKey("accounts");

struct Entries {
    bool ours = true;  // false: the file is there but not one this program wrote
    QJsonArray accounts;
};

// A missing file gives the default, empty but ours, so the first write may create it. A file that
// cannot be opened, or whose JSON lacks the accounts array, gives ours = false with no entries.
Entries readEntries()
{
    QFile file(userAccountsFile());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || !document.object().value(AccountsKey).isArray())
        return {false, {}};
    return {true, document.object().value(AccountsKey).toArray()};
}

// An absent or non-array value gives an empty list, which is how a field left out by entryFor
// reads back.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &part : value.toArray())
        list.append(part.toString());
    return list;
}

// Used both when an entry is written and when it is compared, so the two sides have the same
// encoding. Changing it would stop stored entries from matching.
QString text(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

// All five fields must agree, so an entry stops applying as soon as the book names another server,
// user or collection. An entry without account-id reads as empty and matches a key whose accountId
// is empty.
bool matches(const QJsonObject &entry, const UserAccountKey &key)
{
    return entry.value(QLatin1String("book")).toString() == key.book &&
           entry.value(QLatin1String("account-id")).toString() == key.accountId &&
           entry.value(QLatin1String("server")).toString() == text(key.server) &&
           entry.value(QLatin1String("user")).toString() == key.userName &&
           entry.value(QLatin1String("collection")).toString() == text(key.collection);
}

// The key's fields are always written, the trust fields only when they say something. With empty
// trust the entry still stands as a record that the user accepted the account.
QJsonObject entryFor(const UserAccountKey &key, const AccountTrust &trust)
{
    QJsonObject entry{{QLatin1String("book"), key.book},
                      {QLatin1String("account-id"), key.accountId},
                      {QLatin1String("server"), text(key.server)},
                      {QLatin1String("user"), key.userName},
                      {QLatin1String("collection"), text(key.collection)}};
    if (!trust.passwordCommand.isEmpty())
        entry.insert(QLatin1String("password-command"), QJsonArray::fromStringList(trust.passwordCommand));
    if (!trust.acceptedCertificates.isEmpty())
        entry.insert(QLatin1String("accepted-certificates"), QJsonArray::fromStringList(trust.acceptedCertificates));
    if (trust.allowInsecureHttp)
        entry.insert(QLatin1String("allow-insecure-http"), true);
    return entry;
}

[[noreturn]] void cannotWrite(const QString &reason)
{
    throw std::runtime_error(
        QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(userAccountsFile()), reason).toStdString());
}

// Every entry but the book's, and `added` when given.
void rewrite(const QString &book, const std::optional<QJsonObject> &added)
{
    const Entries before = readEntries();
    QJsonArray accounts;
    for (const QJsonValue &entry : before.accounts)
        if (entry.toObject().value(QLatin1String("book")).toString() != book)
            accounts.append(entry);
    // This comes before the check on ours: forgetting a book when the file is missing or foreign
    // compares 0 with 0 and returns without an error. An added entry always goes on to the write.
    if (!added && accounts.size() == before.accounts.size())
        return;  // nothing to forget
    // The entries of a foreign file were not read, so going on would replace its content with the
    // new entry alone.
    if (!before.ours)
        cannotWrite(QStringLiteral("it is not a settings file of Quillfen's; move it away and try again"));
    if (added)
        accounts.append(*added);

    const QString path = userAccountsFile();
    // QSaveFile does not create folders; mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(QFileInfo(path).path()))
        cannotWrite(QStringLiteral("its folder cannot be made"));
    // Until commit() the data is in a temporary file. If a step fails and cannotWrite throws, the
    // destructor discards that file and the old one stays as it was.
    QSaveFile file(path);
    const QByteArray json = QJsonDocument(QJsonObject{{AccountsKey, accounts}}).toJson();
    // The mode is set before anything is written, so no other user ever reads a byte.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(json) != json.size() || !file.commit())
        cannotWrite(file.errorString());
}

} // namespace

QString userAccountsFile()
{
    // The XDG rules ignore a relative setting.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable gives an empty string, which is not absolute either, so it takes the same
    // fallback.
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/quillfen/accounts.json");
}

std::optional<AccountTrust> findUserAccount(const UserAccountKey &key)
{
    for (const QJsonValue &value : readEntries().accounts) {
        const QJsonObject entry = value.toObject();
        if (!matches(entry, key))
            continue;
        AccountTrust trust;
        trust.passwordCommand = strings(entry.value(QLatin1String("password-command")));
        trust.acceptedCertificates = strings(entry.value(QLatin1String("accepted-certificates")));
        trust.allowInsecureHttp = entry.value(QLatin1String("allow-insecure-http")).toBool();
        return trust;
    }
    return std::nullopt;
}

void keepUserAccount(const UserAccountKey &key, const AccountTrust &trust)
{
    rewrite(key.book, entryFor(key, trust));
}

void forgetUserAccount(const QString &book)
{
    rewrite(book, std::nullopt);
}

} // namespace quillfen::sync

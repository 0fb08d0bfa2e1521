#include "SyncAccount.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include "WabBatch.h"
#include "WabChanges.h"

namespace quillfen::syncbook {

namespace {

QString setting(const wab::TWABChanges &changes, const char *key)
{
    const std::optional<std::string> value = changes.Setting(key);
    return value ? QString::fromStdString(*value) : QString();
}

void set(const wab::TWABChanges &changes, const char *key, const QString &value)
{
    // An empty value is passed on as no value, which is how the forgetting code clears a key.
    changes.SetSetting(key, value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
}

QStringList stringList(const wab::TWABChanges &changes, const char *key)
{
    QStringList list;
    // Missing or malformed JSON gives an empty array here, so the caller gets an empty list, not
    // an error.
    for (const QJsonValue &part : QJsonDocument::fromJson(setting(changes, key).toUtf8()).array())
        list.append(part.toString());
    return list;
}

// Where each entry lived in the old address book means nothing in another one: kept,
// it would make the next sync take every entry missing there for deleted on the server
// (and delete it from the book), and send the book's deletions to the old cards.
void forgetSyncState(const wab::TWAB &book, const wab::TWABChanges &changes)
{
    wab::TWABBatch batch(book);
    batch.Begin();
    set(changes, keys::SyncToken, {});
    set(changes, keys::Stamp, {});
    set(changes, keys::Refused, {});
    for (wab::TWABChange &change : changes.ChangesSince(0)) {
        const SBinary id{static_cast<ULONG>(change.EntryId.size()), change.EntryId.data()};
        changes.DeleteSyncItem(id);
    }
    for (wab::TWABTombstone &tombstone : changes.TombstonesSince(0)) {
        const SBinary id{static_cast<ULONG>(tombstone.EntryId.size()), tombstone.EntryId.data()};
        changes.DeleteSyncItem(id);
    }
    batch.Commit();
}

// A user name or password written into an address is never kept or shown: an older
// book may still hold one.
QUrl withoutUserInfo(const QString &text)
{
    return QUrl(text).adjusted(QUrl::RemoveUserInfo);
}

// The same file however it was named: links and relative paths resolved.
QString bookIdentity(const QString &bookFile)
{
    const QFileInfo info(bookFile);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// A file of this user's. A book received and saved is one too, so this alone never
// lets a book's settings be used: only the user's yes moves them.
bool ownFile(const QString &bookFile)
{
    struct stat status {};
    return ::stat(QFile::encodeName(bookFile).constData(), &status) == 0 && status.st_uid == getuid();
}

// The account the book names, without any trust.
std::optional<SyncAccount> namedAccount(const wab::TWABChanges &changes)
{
    SyncAccount account;
    account.collection = withoutUserInfo(setting(changes, keys::Collection));
    if (account.collection.isEmpty())
        return std::nullopt;
    account.collectionName = setting(changes, keys::CollectionName);
    account.server = withoutUserInfo(setting(changes, keys::Server));
    account.userName = setting(changes, keys::User);
    return account;
}

sync::UserAccountKey userKey(const SyncAccount &account, const QString &accountId, const QString &bookFile)
{
    return {bookIdentity(bookFile), accountId, account.server, account.userName, account.collection};
}

sync::AccountTrust trustOf(const SyncAccount &account)
{
    return {account.passwordCommand, account.acceptedCertificates, account.allowInsecureHttp};
}

// What an earlier version kept in the book.
sync::AccountTrust carriedTrust(const wab::TWABChanges &changes)
{
    return {stringList(changes, keys::PasswordCommand), stringList(changes, keys::AcceptedCertificates),
            setting(changes, keys::AllowInsecureHttp) == QLatin1String("true")};
}

// The account as the book keeps it: named only, whatever trust it carried dropped.
void writeNamed(const wab::TWAB &book, const wab::TWABChanges &changes, const SyncAccount &account,
                const QString &accountId)
{
    wab::TWABBatch batch(book);
    batch.Begin();
    set(changes, keys::Server, account.server.toString());
    set(changes, keys::Collection, account.collection.toString());
    set(changes, keys::CollectionName, account.collectionName);
    set(changes, keys::User, account.userName);
    set(changes, keys::AccountId, accountId);
    for (const char *key : {keys::PasswordCommand, keys::AcceptedCertificates, keys::AllowInsecureHttp})
        set(changes, key, {});
    batch.Commit();
}

QString newAccountId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

std::optional<SyncAccount> loadAccount(const wab::TWAB &book, const QString &bookFile)
{
    const wab::TWABChanges changes(book);
    std::optional<SyncAccount> account = namedAccount(changes);
    if (!account)
        return std::nullopt;
    if (const std::optional<sync::AccountTrust> trust =
            sync::findUserAccount(userKey(*account, setting(changes, keys::AccountId), bookFile))) {
        account->passwordCommand = trust->passwordCommand;
        account->acceptedCertificates = trust->acceptedCertificates;
        account->allowInsecureHttp = trust->allowInsecureHttp;
    }
    return account;
}

void saveAccount(const wab::TWAB &book, const QString &bookFile, const SyncAccount &account)
{
    const wab::TWABChanges changes(book);
    const std::optional<SyncAccount> before = namedAccount(changes);
    QString accountId = setting(changes, keys::AccountId);
    if (accountId.isEmpty())
        accountId = newAccountId();
    SyncAccount named = account;
    named.server = account.server.adjusted(QUrl::RemoveUserInfo);
    named.collection = account.collection.adjusted(QUrl::RemoveUserInfo);
    sync::keepUserAccount(userKey(named, accountId, bookFile), trustOf(named));
    // Another collection is another sync: what was learnt of the old one means nothing.
    if (!before || before->collection != named.collection)
        forgetSyncState(book, changes);
    writeNamed(book, changes, named, accountId);
}

void forgetAccount(const wab::TWAB &book, const QString &bookFile)
{
    const wab::TWABChanges changes(book);
    forgetSyncState(book, changes);
    for (const char *key : {keys::Server, keys::Collection, keys::CollectionName, keys::User, keys::AccountId,
                            keys::PasswordCommand, keys::AcceptedCertificates, keys::AllowInsecureHttp})
        set(changes, key, {});
    sync::forgetUserAccount(bookIdentity(bookFile));
}

std::optional<UnacceptedAccount> unacceptedAccount(const wab::TWAB &book, const QString &bookFile)
{
    const wab::TWABChanges changes(book);
    const std::optional<SyncAccount> account = namedAccount(changes);
    const QString accountId = setting(changes, keys::AccountId);
    if (!account || sync::findUserAccount(userKey(*account, accountId, bookFile)))
        return std::nullopt;
    return UnacceptedAccount{*account, carriedTrust(changes), accountId.isEmpty() && ownFile(bookFile)};
}

void acceptAccount(const wab::TWAB &book, const QString &bookFile)
{
    const std::optional<UnacceptedAccount> pending = unacceptedAccount(book, bookFile);
    if (!pending)
        return;
    const wab::TWABChanges changes(book);
    QString accountId = setting(changes, keys::AccountId);
    // Another user's book stays as its owner left it, for the owner to move.
    if (!ownFile(bookFile)) {
        sync::keepUserAccount(userKey(pending->account, accountId, bookFile), {});
        return;
    }
    if (accountId.isEmpty())
        accountId = newAccountId();
    sync::keepUserAccount(userKey(pending->account, accountId, bookFile),
                          pending->carriedMoves ? pending->carried : sync::AccountTrust{});
    writeNamed(book, changes, pending->account, accountId);
}

} // namespace quillfen::syncbook

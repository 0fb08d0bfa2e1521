#include "SyncAccount.h"

#include <QJsonArray>
#include <QJsonDocument>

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
    changes.SetSetting(key, value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
}

QStringList stringList(const wab::TWABChanges &changes, const char *key)
{
    QStringList list;
    for (const QJsonValue &part : QJsonDocument::fromJson(setting(changes, key).toUtf8()).array())
        list.append(part.toString());
    return list;
}

void setStringList(const wab::TWABChanges &changes, const char *key, const QStringList &list)
{
    const QByteArray json =
        list.isEmpty() ? QByteArray() : QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact);
    set(changes, key, QString::fromUtf8(json));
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

} // namespace

std::optional<SyncAccount> loadAccount(const wab::TWAB &book)
{
    const wab::TWABChanges changes(book);
    SyncAccount account;
    account.collection = QUrl(setting(changes, keys::Collection));
    if (account.collection.isEmpty())
        return std::nullopt;
    account.server = QUrl(setting(changes, keys::Server));
    account.userName = setting(changes, keys::User);
    account.passwordCommand = stringList(changes, keys::PasswordCommand);
    account.acceptedCertificates = stringList(changes, keys::AcceptedCertificates);
    account.allowInsecureHttp = setting(changes, keys::AllowInsecureHttp) == QLatin1String("true");
    return account;
}

void saveAccount(const wab::TWAB &book, const SyncAccount &account)
{
    const wab::TWABChanges changes(book);
    const std::optional<SyncAccount> before = loadAccount(book);
    // Another collection is another sync: what was learnt of the old one means nothing.
    if (!before || before->collection != account.collection)
        forgetSyncState(book, changes);
    set(changes, keys::Server, account.server.toString());
    set(changes, keys::Collection, account.collection.toString());
    set(changes, keys::User, account.userName);
    setStringList(changes, keys::PasswordCommand, account.passwordCommand);
    setStringList(changes, keys::AcceptedCertificates, account.acceptedCertificates);
    set(changes, keys::AllowInsecureHttp, account.allowInsecureHttp ? QStringLiteral("true") : QString());
}

void forgetAccount(const wab::TWAB &book)
{
    const wab::TWABChanges changes(book);
    forgetSyncState(book, changes);
    for (const char *key : {keys::Server, keys::Collection, keys::User, keys::PasswordCommand,
                            keys::AcceptedCertificates, keys::AllowInsecureHttp})
        set(changes, key, {});
}

} // namespace quillfen::syncbook

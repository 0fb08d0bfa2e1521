#include "AccountSecrets.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace quillfen::sync {

namespace {

const SecretResult noSecretStore{SecretStatus::NoSecretStore, {},
                                 QStringLiteral("No secret store is running, so the password cannot be remembered: "
                                                "it is asked for each time and kept only while Quillfen runs.")};

// QtKeychain reports a missing store only as an unnamed error after trying D-Bus, so
// we look first: a store is a service on the session bus, running or startable.
bool secretStoreReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nobody to ask, which counts as having no store.
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    const QStringList stores{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                             QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    // Startable services are asked for once, before the loop. A store that is installed but not
    // running is found only here, since D-Bus starts it on first use.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    for (const QString &store : stores) {
        if (bus.interface()->isServiceRegistered(store).value()
            || (activatable.isValid() && activatable.value().contains(store)))
            return true;
    }
    return false;
}

// Runs a keychain job to its end. Jobs live on the caller's stack, so they must not
// delete themselves.
SecretResult runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    // Connected before the start, so that the end of the job finds its listener.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Clicks and keys wait until the job is over, so the user cannot start a second action in the
    // middle of this one. Timers and network events still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    SecretResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.status = SecretStatus::Done;
        break;
    case QKeychain::EntryNotFound:
        result.status = SecretStatus::NotFound;
        result.message = QStringLiteral("No password is stored for this account.");
        break;
    // A store can pass the earlier look and still prove unusable to QtKeychain. Both errors then
    // give the same status and text as the early return.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        result.status = SecretStatus::NoSecretStore;
        break;
    default:
        result.status = SecretStatus::Failed;
        break;
    }
    if (result.status == SecretStatus::NoSecretStore)
        result.message = noSecretStore.message;
    else if (result.status == SecretStatus::Failed)
        result.message = QStringLiteral("The secret store failed: %1").arg(job.errorString());
    return result;
}

} // namespace

AccountSecrets::AccountSecrets(QString service)
    : m_service(std::move(service))
{
}

// User name, password and a trailing slash are taken off, so that the same server written with or
// without them finds the same entry. Changing this format would leave passwords already stored
// under keys that are no longer looked up.
QString AccountSecrets::storeKey(const AccountKey &key)
{
    const QString server = key.server.adjusted(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash).toString();
    return server + QLatin1Char(' ') + key.book;
}

SecretResult AccountSecrets::read(const AccountKey &key) const
{
    if (!secretStoreReachable())
        return noSecretStore;
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(storeKey(key));
    SecretResult result = runJob(job);
    if (result.status == SecretStatus::Done)
        result.password = job.textData();
    return result;
}

SecretResult AccountSecrets::store(const AccountKey &key, const QString &password) const
{
    if (!secretStoreReachable())
        return noSecretStore;
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(storeKey(key));
    job.setTextData(password);
    return runJob(job);
}

SecretResult AccountSecrets::forget(const AccountKey &key) const
{
    if (!secretStoreReachable())
        return noSecretStore;
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(storeKey(key));
    SecretResult result = runJob(job);
    // Forgetting what was never stored leaves the wanted state.
    if (result.status == SecretStatus::NotFound)
        result = {SecretStatus::Done, {}, {}};
    return result;
}

} // namespace quillfen::sync

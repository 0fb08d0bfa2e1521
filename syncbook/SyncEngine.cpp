/*
 * Runs one whole sync of a book and gathers its outcome in a SyncSummary. The engine gets the
 * password, sets up the client and builds a Run, whose parts share one context, one view of the
 * book and that summary. The Run receives first, then sends deletions, then changes, and stores
 * its new starting point last. A Stop thrown on the way ends the sync with its writes kept; a
 * standard exception from the Run drops the open batch and marks the book as out of step.
 */
#include "SyncEngine.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "AccountSetup.h"
#include "BookSide.h"
#include "CardDavClient.h"
#include "SyncContext.h"
#include "SyncReceive.h"
#include "SyncUpload.h"

namespace quillfen::syncbook {

namespace {

// One sync: the server's changes come in, then the book's go out.
class Run {
public:
    Run(wab::TWAB &book, sync::CardDavClient &client, const SyncAccount &account,
        std::optional<vcard::VCardVersion> version, const SyncProgress &progress, SyncSummary &summary)
        : m_context{client, account.collection, progress, summary}, m_book(book, summary),
          m_receive(m_context, m_book), m_upload(m_context, m_book, m_receive, version)
    {
    }

    // Whatever stopped the sync, what it wrote so far is sound: it stays, and so do the
    // refusals met on the way.
    void keep()
    {
        // Before finish(), so that the refusals are stored with the last batch.
        m_context.summary.refused = m_upload.keepRefused();
        m_book.writes().finish();
    }
    // The book refused a write: nothing of the open batch stays.
    void drop() noexcept { m_book.writes().drop(); }

    void all()
    {
        const wab::TWABChanges &changes = m_book.changes();
        const std::optional<std::string> token = changes.Setting(keys::SyncToken);
        const std::optional<std::string> lastStamp = changes.Setting(keys::Stamp);
        m_context.step(QStringLiteral("Asking the server for its changes"), 0, 1);
        // The new token stays in this local until the end; storing it now would make a sync cut
        // off during the uploads look complete.
        const QString syncToken = m_receive.changesSince(token ? QString::fromStdString(*token) : QString());
        // Committed before anything is sent: a drop() during the uploads then cannot undo what was
        // received.
        m_book.writes().commit();
        const std::int64_t since = lastStamp ? std::stoll(*lastStamp) : 0;
        // Read before the book's deletions and changes are: whatever another program
        // writes from now on is stamped after it, and so left to the next sync.
        const std::int64_t sentUpTo = changes.Stamp();
        m_upload.sendDeletions(since);
        m_book.writes().commit();
        m_upload.sendChanges(since);
        m_book.applyCategories();
        m_context.summary.refused = m_upload.keepRefused();
        // Reached only when nothing above threw, so a stopped sync leaves the old token and stamp
        // for the next one to start from. Example: with 40 stored and 57 read into sentUpTo, this
        // sync sends what changed since 40, and the next starts from 57.
        changes.SetSetting(keys::SyncToken, syncToken.toStdString());
        changes.SetSetting(keys::Stamp, std::to_string(sentUpTo));
        // The same bound as the stored stamp: a deletion made during the uploads is stamped later
        // and must stay known for the next sync.
        changes.ForgetTombstones(sentUpTo);
        m_book.writes().finish();
    }

private:
    // The order of these members matters: they are built from top to bottom, and each later one is
    // handed earlier ones.
    SyncContext m_context;
    BookSide m_book;
    SyncReceive m_receive;
    SyncUpload m_upload;
};

QString plural(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

vcard::VCardVersion cardVersionFor(const QStringList &serverVersions, std::optional<vcard::VCardVersion> origin)
{
    const auto takes = [&](const char *version) {
        return std::any_of(serverVersions.begin(), serverVersions.end(),
                           [&](const QString &v) { return v.trimmed() == QLatin1String(version); });
    };
    const bool takes40 = takes("4.0");
    // A server that names no version takes 3.0 only.
    const bool takes30 = takes("3.0") || !takes40;
    if (origin == vcard::VCardVersion::V40 && takes40)
        return vcard::VCardVersion::V40;
    // An origin of 2.1 also lands here and gives 3.0. Where the server names only "4.0", takes30
    // is false and a 3.0 card goes up as 4.0 through the last line.
    if (origin && origin != vcard::VCardVersion::V40 && takes30)
        return vcard::VCardVersion::V30;
    return takes40 ? vcard::VCardVersion::V40 : vcard::VCardVersion::V30;
}

QString SyncSummary::text() const
{
    QString result = QStringLiteral("Sent %1, received %2, deleted %3").arg(sent).arg(received).arg(deleted);
    if (!conflicts.isEmpty())
        result += QStringLiteral(", %1: %2").arg(plural(static_cast<int>(conflicts.size()), "conflict", "conflicts"),
                                               conflicts.join(QLatin1String(", ")));
    result += QLatin1Char('.');
    if (!refused.isEmpty())
        result += QStringLiteral(" The server refused %1, sent again once changed: %2.")
                      .arg(plural(static_cast<int>(refused.size()), "entry", "entries"), refused.join(QLatin1String(", ")));
    if (!problems.isEmpty())
        result += QLatin1Char(' ') + problems.join(QLatin1Char(' '));
    return result;
}

namespace {

// Called from inside a catch block of run(), whose neighbouring handlers would not catch an
// exception thrown there; so a failing last write is turned into a problem here.
void keep(Run &run, SyncSummary &summary)
{
    try {
        run.keep();
    } catch (const std::exception &error) {
        summary.problems.append(QString::fromUtf8(error.what()));
        summary.bookOutOfStep = true;
    }
}

} // namespace

SyncEngine::SyncEngine(wab::TWAB &book, std::string bookFile, sync::CardDavClient &client, SyncAccount account,
                       PasswordProvider password)
    : m_book(book), m_bookFile(std::move(bookFile)), m_client(client), m_account(std::move(account)),
      m_password(std::move(password))
{
}

SyncSummary SyncEngine::run(const SyncProgress &progress)
{
    SyncSummary summary;
    const PasswordAnswer password = m_password ? m_password() : PasswordAnswer{};
    // An unset provider counts as no password; the sync ends before the client or the book is
    // touched.
    if (!password.ok) {
        summary.problems.append(password.message.isEmpty() ? QStringLiteral("No password was given.") : password.message);
        return summary;
    }
    m_client.resetCancellation();
    configureClient(m_client, m_account);
    m_client.setCredentials(m_account.userName, password.password);
    // Built inside the try, so that a failing constructor is reported too. It then stays empty,
    // and the handlers have nothing to keep or drop.
    std::optional<Run> run;
    try {
        run.emplace(m_book, m_client, m_account, m_cardVersion, progress, summary);
        run->all();
        summary.completed = true;
    } catch (const Stop &stop) {
        summary.stoppedBy = stop.error;
        summary.problems.append(stop.resumable ? stop.message + QStringLiteral(" The next sync finishes the job.")
                                               : stop.message);
        if (run)
            keep(*run, summary);
    } catch (const std::exception &error) {
        summary.problems.append(QString::fromUtf8(error.what()));
        if (run) {
            run->drop();
            summary.bookOutOfStep = true;
        }
    }
    // What the server named outside the account was left alone, and is said once.
    for (const QString &refusal : m_client.takeRefusals()) {
        // Compared by beginning, since a stop's message may have had a sentence added above: "X"
        // is not repeated after "X The next sync finishes the job."
        if (std::none_of(summary.problems.begin(), summary.problems.end(),
                         [&](const QString &problem) { return problem.startsWith(refusal); }))
            summary.problems.append(refusal);
    }
    return summary;
}

}  // namespace quillfen::syncbook

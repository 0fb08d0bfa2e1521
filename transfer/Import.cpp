#include "Import.h"

#include <QFile>
#include <QLocale>

#include "BookEntries.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabBatch.h"
#include "WabObj.h"

namespace quillfen::transfer {

namespace {

using vcard::VCardEntry;

QString count(int n, const char *one, const char *many)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n) + QLatin1Char(' ') +
           QLatin1String(n == 1 ? one : many);
}

QString lines(const QList<vcard::VCardProblem> &problems)
{
    QStringList parts;
    for (const vcard::VCardProblem &p : problems)
        parts.append(QStringLiteral("line %1: %2").arg(p.line).arg(p.message));
    return parts.join(QLatin1String("; "));
}

bool isSkip(const vcard::VCardProblem &problem)
{
    return problem.message.contains(QLatin1String("skipped"));
}

// One import's writes, in the order that lets groups find their members: contacts
// first, then groups and their members.
class Importer {
public:
    Importer(wab::TWAB &book, const Progress &progress, qint64 total)
        : book_(book), index_(book), progress_(progress), total_(total)
    {
    }

    bool run(vcard::VCardImport &imported, ImportSummary &summary)
    {
        if (!report())
            return false;
        for (VCardEntry &contact : imported.contacts) {
            importContact(contact, summary);
            // Stored: the book's object holds it now.
            contact = VCardEntry();
            if (!report())
                return false;
        }
        for (VCardEntry &group : imported.groups) {
            importGroup(group, summary);
            if (!report())
                return false;
        }
        return true;
    }

private:
    bool report()
    {
        // A callback per entry costs nothing beside the writes, yet a dialog repaints
        // at its own pace: every hundredth and the last are enough.
        if (!progress_ || (done_ % 100 != 0 && done_ != total_)) {
            ++done_;
            return true;
        }
        return progress_(done_++, total_);
    }

    void importContact(const VCardEntry &contact, ImportSummary &summary)
    {
        wab::TWABContact *target = index_.contact(contact.uid);
        if (target != nullptr)
            ++summary.contactsUpdated;
        else {
            target = book_.NewContact();
            ++summary.contactsImported;
        }
        storeEntry(*target, contact);
        target->SaveProps();
        index_.add(contact.uid, target);
    }

    void importGroup(VCardEntry &group, ImportSummary &summary)
    {
        wab::TWABDistList *target = index_.group(group.uid);
        // A group made from CATEGORIES joins the book's group of that name.
        if (target == nullptr && group.line == 0)
            target = index_.groupNamed(group.fields.value(vcard::tags::DisplayName));
        if (target != nullptr)
            ++summary.groupsUpdated;
        else {
            target = book_.NewDistList();
            ++summary.groupsImported;
        }
        // A category joining a group of the book leaves its name, UID and the rest as
        // the book has them: it only brings members.
        if (group.line != 0 || target->EntryID().cb == 0) {
            keepUnresolvedMembers(group);
            storeEntry(*target, group);
            target->SaveList();
            index_.add(group.uid, group.fields.value(vcard::tags::DisplayName), target);
        }
        for (const QString &uid : std::as_const(group.memberUids))
            if (wab::TWABContact *member = index_.contact(uid))
                target->AddMember(member);
    }

    // A member that is neither in the file nor in the book stays with the group as the
    // card said it, so that a later export names it again.
    void keepUnresolvedMembers(VCardEntry &group) const
    {
        for (const QString &uid : std::as_const(group.memberUids)) {
            if (index_.contact(uid) != nullptr)
                continue;
            vcard::VCardProperty member;
            member.name = QStringLiteral("MEMBER");
            member.setValue(QStringLiteral("urn:uuid:") + uid);
            group.kept.append(std::move(member));
        }
    }

    wab::TWAB &book_;
    BookIndex index_;
    const Progress &progress_;
    qint64 total_;
    qint64 done_ = 0;
};

} // namespace

QString ImportSummary::text() const
{
    switch (outcome) {
    case ImportOutcome::NotVCard:
    case ImportOutcome::Failed:
        return error;
    case ImportOutcome::Cancelled:
        return QStringLiteral("Import cancelled; the address book was not changed.");
    case ImportOutcome::Done:
        break;
    }
    QString result = QStringLiteral("Imported %1 and %2.")
                         .arg(count(contactsImported, "contact", "contacts"), count(groupsImported, "group", "groups"));
    if (contactsUpdated + groupsUpdated > 0)
        result += QStringLiteral(" Updated %1 and %2.")
                      .arg(count(contactsUpdated, "contact", "contacts"), count(groupsUpdated, "group", "groups"));
    if (skippedCards > 0 || !skipped.isEmpty())
        result += QStringLiteral(" %1 skipped: %2.").arg(count(skippedCards, "card", "cards"), lines(skipped));
    return result;
}

ImportSummary importVCards(wab::TWAB &book, const QByteArray &data, const ImportOptions &options,
                           const Progress &progress)
{
    ImportSummary summary;
    vcard::VCardImport imported;
    {
        // The parsed cards go as soon as they are mapped: the entries are all that the
        // writes need, and a large file's cards would double the import's memory.
        const vcard::VCardParseResult parsed = vcard::parseVCards(data);
        if (parsed.notVCard || parsed.cards.isEmpty()) {
            summary.outcome = ImportOutcome::NotVCard;
            summary.error = QStringLiteral("This is not a vCard file: no card was found in it. Nothing was imported.");
            return summary;
        }
        imported = vcard::importCards(parsed, {options.categoriesAsGroups});
    }
    summary.skippedCards = imported.skippedCards;
    for (const vcard::VCardProblem &problem : std::as_const(imported.problems))
        (isSkip(problem) ? summary.skipped : summary.warnings).append(problem);

    wab::TWABBatch batch(book);
    try {
        batch.Begin();
        Importer importer(book, progress, imported.contacts.size() + imported.groups.size());
        if (!importer.run(imported, summary)) {
            batch.Abort();
            return {ImportOutcome::Cancelled, 0, 0, 0, 0, summary.skippedCards, summary.skipped, summary.warnings, {}};
        }
        batch.Commit();
    } catch (const std::exception &error) {
        batch.Abort();
        ImportSummary failed;
        failed.outcome = ImportOutcome::Failed;
        failed.error = QStringLiteral("The import failed and nothing was imported: %1").arg(QString::fromUtf8(error.what()));
        return failed;
    }
    return summary;
}

ImportSummary importVCardFile(wab::TWAB &book, const QString &path, const ImportOptions &options,
                              const Progress &progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ImportSummary failed;
        failed.outcome = ImportOutcome::Failed;
        failed.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return failed;
    }
    return importVCards(book, file.readAll(), options, progress);
}

void reopenBook(std::unique_ptr<wab::TWAB> &book, const std::string &fileName)
{
    book.reset();
    book = std::make_unique<wab::TWAB>(fileName);
}

} // namespace quillfen::transfer

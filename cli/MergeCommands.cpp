/*
 * Lists the contacts that look like one person, and folds named contacts into the first one named.
 * A merge settles each argument to exactly one contact before it goes on, so an unknown, ambiguous
 * or repeated name ends the command with the book unchanged. The contacts are pointers into the
 * caller's book, kept in the order typed, and that order picks the survivor. Wrong usage is thrown
 * as std::invalid_argument; other failures give a message on err and an exit code.
 */
#include "MergeCommands.h"

#include <QString>

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "BookEntries.h"
#include "Cli.h"
#include "Duplicates.h"
#include "Merge.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

namespace tags = vcard::tags;

std::string text(const wab::TWABProps &entry, quint32 tag)
{
    return entry.GetProp(tag).ToTextLenient();
}

// "Ann Smith <ann@example.org> (UID 1234-...)": what tells two alike entries apart.
void PrintContact(std::ostream &out, const wab::TWABContact &contact)
{
    out << "  " << text(contact, tags::DisplayName);
    if (const std::string email = text(contact, tags::Email); !email.empty())
        out << " <" << email << ">";
    out << "\t" << transfer::uidOf(contact, false).toStdString() << "\n";
}

// The contacts a name or UID names: the display name without case, or the UID.
std::vector<wab::TWABContact *> Named(const wab::TWAB &book, const QString &wanted)
{
    std::vector<wab::TWABContact *> found;
    for (int i = 0; i < book.ContactCount(); ++i) {
        wab::TWABContact *contact = book.Contacts(i);
        // One argument can match one contact by name and another by UID. Both are returned, so
        // that the caller can tell none, one and several apart.
        if (QString::fromStdString(text(*contact, tags::DisplayName)).compare(wanted, Qt::CaseInsensitive) == 0 ||
            vcard::uidKey(transfer::uidOf(*contact, false)) == vcard::uidKey(wanted))
            found.push_back(contact);
    }
    return found;
}

} // namespace

int Duplicates(const wab::TWAB &book, const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err)
{
    if (!arguments.empty())
        throw std::invalid_argument("duplicates takes no arguments");
    // Finding nothing is still a success: the message goes to err, so out stays empty for a script
    // that reads it.
    const std::vector<dedup::DuplicateGroup> groups = dedup::findDuplicates(book);
    if (groups.empty())
        err << "quillfen-cli: no duplicates found\n";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0)
            out << "\n";
        out << groups[g].reasonText().toStdString() << ":\n";
        for (const int i : groups[g].contacts)
            PrintContact(out, *book.Contacts(i));
    }
    return ExitOk;
}

int Merge(wab::TWAB &book, const std::vector<std::string> &arguments, bool dryRun, std::ostream &out, std::ostream &err)
{
    if (arguments.size() < 2)
        throw std::invalid_argument("merge needs two names or UIDs or more");
    std::vector<wab::TWABContact *> contacts;
    for (const std::string &argument : arguments) {
        const std::vector<wab::TWABContact *> named = Named(book, QString::fromStdString(argument));
        if (named.empty()) {
            err << "quillfen-cli: no contact named " << argument << "\n";
            return ExitNotFound;
        }
        if (named.size() > 1) {
            err << "quillfen-cli: " << named.size() << " contacts are named " << argument
                << "; name one by its UID:\n";
            for (const wab::TWABContact *contact : named)
                PrintContact(err, *contact);
            return ExitAmbiguous;
        }
        // A name and a UID may lead to the same contact, so the pointers are compared, not the
        // typed texts. Otherwise a contact could be merged with itself.
        if (std::find(contacts.begin(), contacts.end(), named.front()) != contacts.end())
            throw std::invalid_argument(argument + " names an entry named before");
        contacts.push_back(named.front());
    }
    // Comes after the names are settled, so a dry run reports the same naming errors as a real
    // merge.
    if (dryRun) {
        const QByteArray card = dedup::mergedCard(book, contacts);
        out.write(card.constData(), card.size());
        return ExitOk;
    }
    // Copied before the merge changes the book, for the message below.
    const std::string survivor = text(*contacts.front(), tags::DisplayName);
    const dedup::MergeResult result = dedup::mergeContacts(book, contacts, dedup::defaultUndoFolder());
    if (!result.done) {
        err << "quillfen-cli: " << result.error.toStdString() << "\n";
        return ExitFailed;
    }
    out << "Merged " << contacts.size() << " entries into " << survivor << ". To undo: quillfen-cli import "
        << result.undoFile.toStdString() << "\n";
    return ExitOk;
}

} // namespace quillfen::cli

/*
 * Carries out the group command: creating a group, or adding and removing members. Wrong usage
 * raises UsageError before the book is touched. Adding and removing go in two stages: first every
 * name is resolved through FindOne, then all changes are written in one transaction, so a name
 * that fails leaves the group as it was.
 */
#include "GroupCommands.h"

#include "BookEntries.h"
#include "Cli.h"
#include "CliCommon.h"
#include "GroupCategories.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

// Compares addresses, not names or UIDs, so the contact must be the object that this same book
// hands out.
bool IsMember(const wab::TWABDistList &group, const wab::TWABContact *contact)
{
    for (int n = 0; n < group.MemberCount(); ++n)
        if (group.Members(n) == contact)
            return true;
    return false;
}

} // namespace

int Group(Context &context)
{
    const std::vector<std::string> &arguments = context.options.arguments;
    const std::string verb = arguments.empty() ? std::string() : arguments.front();
    wab::TWAB &book = *context.book;
    if (verb == "new") {
        if (arguments.size() != 2 || arguments[1].empty())
            throw UsageError("group new needs one name");
        vcard::VCardEntry entry;
        entry.isGroup = true;
        entry.fields.insert(vcard::tags::DisplayName, QString::fromStdString(arguments[1]));
        // Declared outside the lambda because the UID is printed after the commit; if a write
        // raises, no UID is output.
        wab::TWABDistList *group = nullptr;
        InOneTransaction(book, [&] {
            group = book.NewDistList();
            transfer::storeEntry(*group, entry);
            group->SaveList();
        });
        PrintData(context.out, transfer::uidOf(*group, true).toStdString() + "\n");
        return ExitOk;
    }
    if (verb != "add" && verb != "remove")
        throw UsageError("group takes new, add or remove");
    if (arguments.size() < 3)
        throw UsageError("group " + verb + " needs a group and at least one member");
    EntryRef group;
    if (const int code = FindOne(context, arguments[1], Kinds::Groups, group); code != ExitOk)
        return code;
    auto &list = *static_cast<wab::TWABDistList *>(group.entry);
    std::vector<wab::TWABContact *> members;
    for (auto it = arguments.begin() + 2; it != arguments.end(); ++it) {
        EntryRef member;
        if (const int code = FindOne(context, *it, Kinds::Contacts, member); code != ExitOk)
            return code;
        auto *contact = static_cast<wab::TWABContact *>(member.entry);
        if (verb == "remove" && !IsMember(list, contact)) {
            PrintMessage(context.err, *it + " is not a member of " + arguments[1] + "; nothing was changed");
            return ExitNotFound;
        }
        members.push_back(contact);
    }
    InOneTransaction(book, [&] {
        for (wab::TWABContact *member : members) {
            if (verb == "add") {
                transfer::joinGroup(list, *member);
                continue;
            }
            // Counts down because taking out member n shifts those after it: going up, the second
            // of two adjacent matches would be skipped. It also continues after a match, so
            // repeats go too. A contact named twice on the command line finds nothing the second
            // time.
            for (int n = list.MemberCount() - 1; n >= 0; --n)
                if (list.Members(n) == member)
                    transfer::leaveGroup(list, n);
        }
    });
    return ExitOk;
}

} // namespace quillfen::cli

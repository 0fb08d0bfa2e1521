/*
 * Turns what a user typed into entries of the open book, and entries back into lines for the
 * terminal. AllEntries collects references that pair an entry with whether it is a group;
 * EntriesNamed filters them, and FindOne insists on exactly one match, or reports the problem and
 * returns an exit code. EntryOf and EntryLine rely on that group flag to pick the right cast. The
 * references hold plain pointers into the book, so they own nothing.
 */
#include "CliCommon.h"

#include <algorithm>
#include <iostream>

#include <QString>

#include <unistd.h>

#include "BookEntries.h"
#include "Cli.h"
#include "TerminalText.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

namespace tags = vcard::tags;

QString text(const wab::TWABProps &entry, quint32 tag)
{
    return QString::fromStdString(entry.GetProp(tag).ToTextLenient());
}

// A field of a row, as text: bytes that are not UTF-8 become U+FFFD, as in every text
// the program shows. Plain ASCII, nearly every name, is that already.
std::string Shown(std::string_view utf8)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as less than 0x80.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdString();
}

} // namespace

void PrintData(std::ostream &out, std::string_view text)
{
    out << text;
}

void PrintMessage(std::ostream &err, std::string_view text)
{
    err << "quillfen-cli: " << text << "\n";
}

std::vector<EntryRef> AllEntries(const wab::TWAB &book, Kinds kinds)
{
    std::vector<EntryRef> entries;
    // Each test rules out only the opposite kind, so Kinds::Any passes both loops and contacts
    // come before groups.
    if (kinds != Kinds::Groups)
        for (int i = 0; i < book.ContactCount(); ++i)
            entries.push_back({book.Contacts(i), false});
    if (kinds != Kinds::Contacts)
        for (int i = 0; i < book.DistListCount(); ++i)
            entries.push_back({book.DistLists(i), true});
    return entries;
}

std::vector<EntryRef> EntriesNamed(const wab::TWAB &book, const QString &nameOrUid, Kinds kinds)
{
    const QString key = vcard::uidKey(nameOrUid);
    std::vector<EntryRef> found;
    // One condition covers both ways to match, so an entry whose name and UID both fit is still
    // listed once and does not look ambiguous.
    for (const EntryRef &ref : AllEntries(book, kinds))
        if (text(*ref.entry, tags::DisplayName).compare(nameOrUid, Qt::CaseInsensitive) == 0 ||
            vcard::uidKey(transfer::uidOf(*ref.entry, ref.isGroup)) == key)
            found.push_back(ref);
    return found;
}

// Writes found only when it returns ExitOk; on the other codes the caller's reference keeps its
// old value. context.book must hold an open book.
int FindOne(const Context &context, const std::string &nameOrUid, Kinds kinds, EntryRef &found)
{
    const std::vector<EntryRef> named = EntriesNamed(*context.book, QString::fromStdString(nameOrUid), kinds);
    const char *what = kinds == Kinds::Groups ? "group" : kinds == Kinds::Contacts ? "contact" : "entry";
    if (named.empty()) {
        PrintMessage(context.err, std::string("no ") + what + " named " + nameOrUid);
        return ExitNotFound;
    }
    if (named.size() > 1) {
        PrintMessage(context.err, nameOrUid + " names " + std::to_string(named.size()) +
                                      " entries; give the UID of one (nothing was changed):");
        for (const EntryRef &ref : named)
            context.err << "  " << transfer::uidOf(*ref.entry, ref.isGroup).toStdString() << "\t" << EntryLine(ref) << "\n";
        return ExitAmbiguous;
    }
    found = named.front();
    return ExitOk;
}

vcard::VCardEntry EntryOf(const EntryRef &ref)
{
    // The cast is unchecked: isGroup must be true only for entries taken from the book's
    // distribution lists, as AllEntries sets it.
    return ref.isGroup ? transfer::groupEntryOf(*static_cast<wab::TWABDistList *>(ref.entry))
                       : transfer::entryOf(*ref.entry, false);
}

std::string ContactLine(std::string_view name, std::string_view email)
{
    // A row: its fields are escaped whatever reads them, as a tab or a line break in a
    // name would make rows of its own.
    std::string line = escapeControls(Shown(name), TextContext::Field);
    if (!email.empty())
        line += "\t<" + escapeControls(Shown(email), TextContext::Field) + ">";
    return line;
}

std::string EntryLine(const EntryRef &ref)
{
    if (!ref.isGroup)
        return ContactLine(ref.entry->GetProp(tags::DisplayName).ToTextLenient(),
                           ref.entry->GetProp(tags::Email).ToTextLenient());
    std::string line = escapeControls(text(*ref.entry, tags::DisplayName).toStdString(), TextContext::Field);
    // Every member its card names, as `show` and an export write them.
    const auto &group = *static_cast<const wab::TWABDistList *>(ref.entry);
    const auto notInBook = static_cast<int>(transfer::membersNotInBook(group).size());
    // The total includes members the book lacks: two present and one absent give "(group, 3
    // members, 1 not in this book)".
    const int members = group.MemberCount() + notInBook;
    line += "\t(group, " + std::to_string(members) + (members == 1 ? " member" : " members");
    if (notInBook > 0)
        line += ", " + std::to_string(notInBook) + " not in this book";
    return line + ")";
}

bool OnTerminal()
{
    // Looks at standard input, not output, because that is where AskYes reads its answer.
    return isatty(STDIN_FILENO) != 0;
}

bool AskYes(const std::string &question, std::ostream &err)
{
    if (!OnTerminal())
        return false;
    // The question goes to err, which keeps it out of redirected data, and is flushed because no
    // line break follows it.
    err << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    // Only these three spellings agree; anything else, "Yes" and an empty line included, counts as
    // no.
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace quillfen::cli

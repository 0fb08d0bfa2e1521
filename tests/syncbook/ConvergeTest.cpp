// Two books syncing with each real server in turn until nothing moves.
#include "EveryServerFixture.h"

#include "BookEntries.h"
#include "Export.h"
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {
namespace {

namespace tags = vcard::tags;

void setField(wab::TWAB &book, const QString &name, quint32 tag, const char *value)
{
    wab::TWABContact *contact = contactNamed(book, name);
    ASSERT_NE(contact, nullptr) << name.toStdString();
    contact->SetProp(tag, platform::Variant::FromString(value));
    contact->SaveProps();
}

void addGroup(wab::TWAB &book, const char *name, std::initializer_list<const char *> members)
{
    wab::TWABDistList *group = book.NewDistList();
    group->SetProp(tags::DisplayName, platform::Variant::FromString(name));
    group->SaveList();
    for (const char *member : members) {
        wab::TWABContact *contact = contactNamed(book, QLatin1String(member));
        ASSERT_NE(contact, nullptr) << member;
        group->AddMember(contact);
    }
}

// Every entry of the book by UID, as the properties of the card it is written as
// (its groups as CATEGORIES, a group's members by UID), in normal form.
QMap<QString, QStringList> entriesOf(const wab::TWAB &book)
{
    QMap<QString, QStringList> entries;
    const auto add = [&](const wab::TWABProps &entry, bool isGroup) {
        const QByteArray card = transfer::exportEntry(book, entry);
        const vcard::VCardParseResult parsed = vcard::parseVCards(card);
        entries.insert(vcard::uidKey(transfer::uidOf(entry, isGroup)),
                       parsed.cards.size() == 1 ? vcard::normalForm(parsed.cards.front())
                                                : QStringList{QString::fromUtf8(card)});
    };
    for (int i = 0; i < book.ContactCount(); ++i)
        add(*book.Contacts(i), false);
    for (int i = 0; i < book.DistListCount(); ++i)
        add(*book.DistLists(i), true);
    return entries;
}

// How two books' entries differ, property by property; empty when they are the same.
QStringList differences(const QMap<QString, QStringList> &a, const QMap<QString, QStringList> &b)
{
    QStringList found;
    QStringList uids = a.keys() + b.keys();
    uids.removeDuplicates();
    for (const QString &uid : uids) {
        if (!a.contains(uid) || !b.contains(uid)) {
            found.append(uid + (a.contains(uid) ? QStringLiteral(" only in A: ") : QStringLiteral(" only in B: ")) +
                         a.value(uid, b.value(uid)).join(QLatin1String(" | ")));
            continue;
        }
        for (const QString &line : a.value(uid))
            if (!b.value(uid).contains(line))
                found.append(uid + QStringLiteral(" only in A has ") + line);
        for (const QString &line : b.value(uid))
            if (!a.value(uid).contains(line))
                found.append(uid + QStringLiteral(" only in B has ") + line);
    }
    return found;
}

bool nothingMoved(const SyncSummary &summary)
{
    return summary.completed && summary.sent == 0 && summary.received == 0 && summary.deleted == 0 &&
           summary.conflicts.isEmpty() && summary.refused.isEmpty();
}

// Two books share the address book and each changes its own part of it: an edit, an
// entry added, one deleted, a group made with members of both sides' making; and both
// rename one contact, the conflict that keeps a copy. Syncing in turn until nothing
// moves, they end with the same entries, every property of each alike, and a further
// sync on each moves nothing.
TEST_P(EveryServer, TwoBooksConvergeEntryByEntryPropertyByProperty)
{
    {
        const auto book = open("a.wab");
        for (const QString name : {"Ann Lee", "Bob Ray", "Cy Young", "Dee Fox", "Gus Hall", "Hal Ode"})
            addContact(*book, name, name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("@example.org"));
        setField(*book, QStringLiteral("Ann Lee"), tags::Comment, "Neighbour\r\nKeys: blue door");
        addGroup(*book, "Team", {"Ann Lee", "Bob Ray"});
    }
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_EQ(differences(entriesOf(*open("a.wab")), entriesOf(*open("b.wab"))), QStringList());

    {
        const auto book = open("a.wab");
        setField(*book, QStringLiteral("Ann Lee"), tags::Email, "ann.lee@example.net");
        addContact(*book, QStringLiteral("Eve Park"), QStringLiteral("eve@example.org"));
        remove(*book, QStringLiteral("Cy Young"));
        addGroup(*book, "Sailors", {"Dee Fox", "Eve Park"});
        setField(*book, QStringLiteral("Hal Ode"), tags::DisplayName, "Hal Ode (A)");
    }
    {
        const auto book = open("b.wab");
        setField(*book, QStringLiteral("Bob Ray"), tags::Comment, "Plays bass");
        addContact(*book, QStringLiteral("Fay Moss"), QStringLiteral("fay@example.org"));
        setField(*book, QStringLiteral("Fay Moss"), tags::Company, "Moss & Sons, Ltd.");
        remove(*book, QStringLiteral("Gus Hall"));
        addGroup(*book, "Band", {"Bob Ray", "Fay Moss", "Ann Lee"});
        setField(*book, QStringLiteral("Hal Ode"), tags::DisplayName, "Hal Ode (B)");
    }
    // In turn until a sync of each moved nothing: a change needs at most a sync to go
    // up and one to come down, a conflict copy one more.
    int quiet = 0;
    for (int turn = 0; turn < 8 && quiet < 2; ++turn) {
        const char *name = turn % 2 == 0 ? "b.wab" : "a.wab";
        const SyncSummary summary = syncBook(name);
        ASSERT_TRUE(summary.completed) << server->name().toStdString() << ", " << name << ": "
                                       << summary.text().toStdString();
        quiet = nothingMoved(summary) ? quiet + 1 : 0;
    }
    ASSERT_EQ(quiet, 2) << "the books still move after 8 syncs";

    const QMap<QString, QStringList> a = entriesOf(*open("a.wab"));
    EXPECT_EQ(differences(a, entriesOf(*open("b.wab"))), QStringList());
    // B's renaming went up first; A's is kept as a copy.
    QStringList expected = list({"Ann Lee", "Bob Ray", "Dee Fox", "Eve Park", "Fay Moss", "Hal Ode (B)",
                                 "Band: Ann Lee, Bob Ray, Fay Moss", "Sailors: Dee Fox, Eve Park",
                                 "Team: Ann Lee, Bob Ray"});
    expected.append(QStringLiteral("Hal Ode (A)") + QLatin1String(ConflictSuffix));
    expected.sort();
    EXPECT_EQ(contentsOf("a.wab"), expected);
    EXPECT_EQ(serverUids().size(), a.size());
    for (const char *name : {"a.wab", "b.wab"}) {
        const SyncSummary again = syncBook(name);
        EXPECT_TRUE(nothingMoved(again)) << name << ": " << again.text().toStdString();
    }
}

} // namespace
} // namespace quillfen::syncbook::test

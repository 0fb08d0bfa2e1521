// A merge carried by the sync: the cards merged away are deleted on a real Radicale,
// the survivor's card holds their values, and a second book syncing with the same
// address book ends with the merged entry in the group.

#include "SyncBookFixture.h"

#include "BookEntries.h"
#include "Export.h"
#include "Merge.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

// Finds the first contact with exactly this name. When there is none it records a failure and
// returns null, without ending the test itself.
wab::TWABContact *Named(const wab::TWAB &book, const char *name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (book.Contacts(i)->GetProp(vcard::tags::DisplayName).ToTextLenient() == name)
            return book.Contacts(i);
    ADD_FAILURE() << "no contact " << name;
    return nullptr;
}

} // namespace

TEST_F(SyncBookTest, AMergeReachesTheServerAndASecondBook)
{
    {
        // The block closes the book before syncBook opens the same file by name.
        const auto book = open("a.wab");
        addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
        wab::TWABContact *other = addContact(*book, QStringLiteral("Lee, Ann"), QStringLiteral("ANN@example.org"));
        // Only the contact to be merged away has a mobile number, so finding it on Ann Lee later
        // proves that the merge carried it over.
        other->SetProp(vcard::tags::Mobile, platform::Variant::FromString("07700 900123"));
        other->SaveProps();
        wab::TWABDistList *club = book->NewDistList();
        club->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Club"));
        club->SaveList();
        // Club starts with the other contact alone: Ann Lee can get into it only through the
        // merge.
        club->AddMember(other);
    }
    ASSERT_TRUE(syncBook("a.wab").completed);
    // The second book is filled from the server before the merge, so it holds both contacts and
    // has to learn of the deletion as well as the change.
    ASSERT_TRUE(syncBook("b.wab").completed);
    ASSERT_EQ(contentsOf("b.wab"), QStringList({"Ann Lee", "Club: Lee, Ann", "Lee, Ann"}));
    {
        const auto book = open("a.wab");
        // The first contact in the list is the survivor, here Ann Lee.
        const dedup::MergeResult merged =
            dedup::mergeContacts(*book, {Named(*book, "Ann Lee"), Named(*book, "Lee, Ann")}, {});
        ASSERT_TRUE(merged.done) << merged.error.toStdString();
    }

    const SyncSummary sent = syncBook("a.wab");
    ASSERT_TRUE(sent.completed) << sent.text().toStdString();
    // One card deleted: the survivor goes up as a change to its existing card, not as a deletion
    // and a new card.
    EXPECT_EQ(sent.deleted, 1) << sent.text().toStdString();
    EXPECT_EQ(serverNames(), QStringList({"Ann Lee", "Club"}));
    const SyncSummary received = syncBook("b.wab");
    ASSERT_TRUE(received.completed) << received.text().toStdString();
    // Club's member has changed from Lee, Ann to Ann Lee, and the merged contact is gone from a
    // book in which no merge was run.
    EXPECT_EQ(contentsOf("b.wab"), QStringList({"Ann Lee", "Club: Ann Lee"}));
    const auto b = open("b.wab");
    // Exported from the second book, so each value checked has been through the server. The other
    // contact's name is kept as a second FN, with its comma escaped.
    const QByteArray card = transfer::exportEntry(*b, *Named(*b, "Ann Lee"));
    for (const char *line : {"FN:Lee\\, Ann\r\n", "TEL;TYPE=cell:07700 900123\r\n", "EMAIL:ann@example.org\r\n",
                             "CATEGORIES:Club\r\n"})
        EXPECT_TRUE(card.contains(line)) << line << "\n" << card.constData();
}

} // namespace quillfen::syncbook::test

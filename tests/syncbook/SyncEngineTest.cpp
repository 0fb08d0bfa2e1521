/*
 * Runs whole syncs of the books a.wab and b.wab against a real server and checks that both books
 * and the server's cards end as expected. The two books meet only through the server: a change
 * made in one is sent by its sync and comes down with the next sync of the other. The counts in
 * SyncSummary tell which way entries moved, and a repeated sync that moves nothing shows that the
 * sides agree. Other tests break a sync off by a cancel, a dead or frozen server, or a file that
 * may not grow, and require the next sync to finish the job without doubles or lost edits.
 */
#include "SyncBookFixture.h"

#include <csignal>
#include <functional>

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include "Import.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

// Sorted in the same way as contents and serverNames, so a test may write its expected names in
// any order.
QStringList list(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items)
        result.append(QString::fromUtf8(item));
    result.sort();
    return result;
}

} // namespace

// Two books, A and B, that already went through one sync with the same two contacts.
class SyncedBooks : public SyncBookTest {
protected:
    void SetUp() override
    {
        SyncBookTest::SetUp();
        if (HasFatalFailure())
            return;
        {
            const auto book = open("a.wab");
            addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
            addContact(*book, QStringLiteral("Bob Ray"), QStringLiteral("bob@example.org"));
        }
        // A goes first and fills the server; B, still empty, then receives both contacts. The
        // order decides which book sends.
        ASSERT_TRUE(syncBook("a.wab").completed);
        ASSERT_TRUE(syncBook("b.wab").completed);
        ASSERT_EQ(contentsOf("b.wab"), list({"Ann Lee", "Bob Ray"}));
    }
};

TEST_F(SyncBookTest, FirstSyncSendsTheBookThenFillsAnEmptyBook)
{
    {
        const auto book = open("a.wab");
        addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
        addContact(*book, QStringLiteral("Bob Ray"));
    }
    const SyncSummary first = syncBook("a.wab");
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    // Both contacts go up and nothing comes down, as the server's address book starts empty.
    EXPECT_EQ(first.sent, 2);
    EXPECT_EQ(first.received, 0);
    EXPECT_EQ(serverNames(), list({"Ann Lee", "Bob Ray"}));

    const SyncSummary second = syncBook("b.wab");
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    EXPECT_EQ(second.received, 2);
    EXPECT_EQ(second.sent, 0);
    EXPECT_EQ(contentsOf("b.wab"), list({"Ann Lee", "Bob Ray"}));

    // Nothing changed anywhere: a sync moves nothing.
    const SyncSummary again = syncBook("a.wab");
    EXPECT_TRUE(again.completed);
    EXPECT_EQ(again.sent + again.received + again.deleted, 0) << again.text().toStdString();
}

TEST_F(SyncBookTest, ManyCardsComeInWholeAndACancelAmongThemLosesNothing)
{
    {
        // Enough cards that they are read on a thread of their own while the book stores them.
        const auto book = open("a.wab");
        // Padding to three digits gives "Person 000" to "Person 149", so text order is also number
        // order.
        for (int i = 0; i < 150; ++i)
            addContact(*book, QStringLiteral("Person %1").arg(i, 3, 10, QLatin1Char('0')),
                       QStringLiteral("p%1@example.org").arg(i));
    }
    ASSERT_TRUE(syncBook("a.wab").completed);

    // Returning false from the progress callback cancels the sync. That happens at the "Fetching"
    // report with 40 done; every other report returns true.
    const SyncSummary cut = syncBook("b.wab", [](const QString &step, int done, int) {
        return !(step.startsWith(QLatin1String("Fetching")) && done == 40);
    });
    EXPECT_FALSE(cut.completed);
    // The 40 entries stored before the cancel count as received and stay in the book.
    EXPECT_EQ(cut.received, 40);

    const SyncSummary rest = syncBook("b.wab");
    ASSERT_TRUE(rest.completed) << rest.text().toStdString();
    // No conflicts means that the 40 entries already here were matched with their cards, not met
    // as unknown entries with the same UIDs.
    EXPECT_TRUE(rest.conflicts.isEmpty());
    const QStringList expected = contentsOf("a.wab");
    ASSERT_EQ(expected.size(), 150);
    EXPECT_EQ(contentsOf("b.wab"), expected);
    EXPECT_EQ(serverNames(), expected);
}

// UIDs that differ only in case are two entries on the way up and on the way down.
TEST_F(SyncBookTest, UidsDifferingInCaseStayTwoEntriesThroughTheServer)
{
    {
        // The cards are imported because addContact has no way to choose a UID.
        const auto book = open("a.wab");
        const QByteArray cards = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:contact-ann\r\nFN:Ann Lower\r\nEND:VCARD\r\n"
                                 "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:Contact-Ann\r\nFN:Ann Upper\r\nEND:VCARD\r\n";
        ASSERT_EQ(transfer::importVCards(*book, cards).outcome, transfer::ImportOutcome::Done);
    }
    const SyncSummary up = syncBook("a.wab");
    ASSERT_TRUE(up.completed) << up.text().toStdString();
    EXPECT_EQ(up.sent, 2);
    // Both spellings must survive as they are. A comparison that ignored case would leave one UID
    // here, or make one card overwrite the other.
    EXPECT_EQ(serverUids(), list({"Contact-Ann", "contact-ann"}));

    const SyncSummary down = syncBook("b.wab");
    ASSERT_TRUE(down.completed) << down.text().toStdString();
    EXPECT_EQ(contentsOf("b.wab"), list({"Ann Lower", "Ann Upper"}));
    // Back in A, neither entry may be taken for a change of the other, so nothing moves.
    const SyncSummary again = syncBook("a.wab");
    EXPECT_EQ(again.sent + again.received + again.deleted, 0) << again.text().toStdString();
}

// One user action and its outcome. The action is a function on an open book, so a single test body
// serves edits, deletions and additions.
struct EditCase {
    const char *name;
    const char *editedBook;  // the book whose user changes something
    std::function<void(wab::TWAB &)> edit;
    QStringList expected;     // on the server and in both books afterwards
};

// Without this GoogleTest would describe a failing case by the raw bytes of the struct.
void PrintTo(const EditCase &c, std::ostream *out)
{
    *out << c.name;
}

class OneSideChanges : public SyncedBooks, public ::testing::WithParamInterface<EditCase> {};

TEST_P(OneSideChanges, ReachTheServerAndTheOtherBook)
{
    const EditCase &c = GetParam();
    // The temporary book lives until the end of this statement, so it is closed again before the
    // sync below opens the file.
    c.edit(*open(c.editedBook));
    // The QByteArray makes == compare the text; two plain char pointers would be compared by
    // address.
    const char *other = QByteArray(c.editedBook) == "a.wab" ? "b.wab" : "a.wab";
    const SyncSummary sent = syncBook(c.editedBook);
    ASSERT_TRUE(sent.completed) << sent.text().toStdString();
    EXPECT_EQ(serverNames(), c.expected);
    const SyncSummary received = syncBook(other);
    ASSERT_TRUE(received.completed) << received.text().toStdString();
    EXPECT_EQ(contentsOf(other), c.expected);
    // The edited book has not been synced a second time: its own sync must already have left it in
    // the final state.
    EXPECT_EQ(contentsOf(c.editedBook), c.expected);
    EXPECT_TRUE(received.conflicts.isEmpty());
}

// In EditInA, for example, "Ann Lee" becomes "Ann Lee-Ray" in a.wab; the server must show that
// name after the first sync and b.wab after the second, with "Bob Ray" untouched. The case names
// become parts of test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneSideChanges,
    ::testing::Values(
        EditCase{"EditInA", "a.wab", [](wab::TWAB &b) { SyncBookTest::rename(b, "Ann Lee", "Ann Lee-Ray"); },
                 list({"Ann Lee-Ray", "Bob Ray"})},
        EditCase{"EditInB", "b.wab", [](wab::TWAB &b) { SyncBookTest::rename(b, "Bob Ray", "Robert Ray"); },
                 list({"Ann Lee", "Robert Ray"})},
        EditCase{"DeleteInA", "a.wab", [](wab::TWAB &b) { SyncBookTest::remove(b, "Ann Lee"); }, list({"Bob Ray"})},
        EditCase{"DeleteInB", "b.wab", [](wab::TWAB &b) { SyncBookTest::remove(b, "Bob Ray"); }, list({"Ann Lee"})},
        EditCase{"NewInB", "b.wab", [](wab::TWAB &b) { SyncBookTest::addContact(b, "Cy Young"); },
                 list({"Ann Lee", "Bob Ray", "Cy Young"})}),
    [](const ::testing::TestParamInfo<EditCase> &param) { return std::string(param.param.name); });

TEST_F(SyncedBooks, BothSidesEditingOneEntryKeepBothVersions)
{
    rename(*open("a.wab"), QStringLiteral("Ann Lee"), QStringLiteral("Ann from A"));
    rename(*open("b.wab"), QStringLiteral("Ann Lee"), QStringLiteral("Ann from B"));
    // B syncs first and its version reaches the server unopposed. Only A's later sync finds the
    // entry changed on both sides, so it is A's version that becomes the copy.
    const SyncSummary first = syncBook("b.wab");
    ASSERT_TRUE(first.completed) << first.text().toStdString();

    const SyncSummary summary = syncBook("a.wab");
    ASSERT_TRUE(summary.completed) << summary.text().toStdString();
    EXPECT_EQ(summary.conflicts, QStringList{QStringLiteral("Ann from A (conflict copy)")});
    EXPECT_TRUE(summary.text().contains(QLatin1String("1 conflict: Ann from A (conflict copy)")))
        << summary.text().toStdString();
    const QStringList expected = list({"Ann from B", "Ann from A (conflict copy)", "Bob Ray"});
    EXPECT_EQ(contentsOf("a.wab"), expected);
    EXPECT_EQ(serverNames(), expected);
    // To B the copy is simply a new contact, received without a conflict of its own.
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(contentsOf("b.wab"), expected);
    // The copy is an entry of its own: its own UID on the server.
    const QStringList uids = serverUids();
    // The set drops repeated UIDs, so 3 means that Ann from B, the copy and Bob each have a
    // different one.
    EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()).size(), 3);
}

TEST_F(SyncedBooks, AGroupTravelsWithItsMembers)
{
    {
        const auto book = open("a.wab");
        wab::TWABDistList *team = book->NewDistList();
        team->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Team"));
        team->SaveList();
        team->AddMember(book->Contacts(0));
        team->AddMember(book->Contacts(1));
    }
    ASSERT_TRUE(syncBook("a.wab").completed);
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(contentsOf("b.wab"), list({"Ann Lee", "Bob Ray", "Team: Ann Lee, Bob Ray"}));

    // A member leaving in B leaves in A too.
    {
        const auto book = open("b.wab");
        ASSERT_EQ(book->DistListCount(), 1);
        wab::TWABDistList *team = book->DistLists(0);
        for (int i = 0; i < team->MemberCount(); ++i)
            if (team->Members(i)->GetProp(vcard::tags::DisplayName).ToTextLenient() == "Bob Ray")
                team->RemoveMember(i);
    }
    ASSERT_TRUE(syncBook("b.wab").completed);
    ASSERT_TRUE(syncBook("a.wab").completed);
    // Bob leaves the group but stays a contact: losing a membership must not delete the entry.
    EXPECT_EQ(contentsOf("a.wab"), list({"Ann Lee", "Bob Ray", "Team: Ann Lee"}));
}

TEST_F(SyncBookTest, AWrongPasswordChangesNothingAnywhere)
{
    {
        const auto book = open("a.wab");
        addContact(*book, QStringLiteral("Ann Lee"));
    }
    const SyncSummary summary = syncBook("a.wab", {}, QStringLiteral("wrong"));
    EXPECT_FALSE(summary.completed);
    // The refusal is reported once for the whole sync.
    ASSERT_EQ(summary.problems.size(), 1);
    EXPECT_TRUE(summary.problems.front().contains(QLatin1String("refused the user name or password")))
        << summary.problems.front().toStdString();
    // The password given here is the word "wrong", so this checks that the summary does not repeat
    // it.
    EXPECT_FALSE(summary.text().contains(QLatin1String("wrong")));
    // serverNames logs in through the fixture's own client with the right password, so an empty
    // list means an empty address book.
    EXPECT_TRUE(serverNames().isEmpty());
    EXPECT_EQ(contentsOf("a.wab"), list({"Ann Lee"}));
    // The book still counts its entry as unsent.
    const SyncSummary retry = syncBook("a.wab");
    ASSERT_TRUE(retry.completed);
    EXPECT_EQ(retry.sent, 1);
}

// Where and how one sync is broken off. The count is compared with >=, so the cut comes at the
// first report of the step that has reached it; 0 means the step's very first report.
struct CutCase {
    const char *name;
    const char *step;  // the sync is cut off when it reports this step...
    int at;            // ...with this many done
    bool cancel = false;  // the user cancels instead of the server dying
};

void PrintTo(const CutCase &c, std::ostream *out)
{
    *out << c.name;
}

class CutOffSync : public SyncedBooks, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutOffSync, TheNextSyncFinishesWithoutDoublesOrLostEdits)
{
    const CutCase &c = GetParam();
    {
        const auto book = open("a.wab");
        for (int i = 0; i < 12; ++i)
            addContact(*book, QStringLiteral("New %1").arg(i, 2, 10, QLatin1Char('0')));
        rename(*book, QStringLiteral("Ann Lee"), QStringLiteral("Ann Edited"));
        remove(*book, QStringLiteral("Bob Ray"));
    }
    {
        // B edits too, so that A has something to receive.
        const auto book = open("b.wab");
        addContact(*book, QStringLiteral("From B"));
    }
    ASSERT_TRUE(syncBook("b.wab").completed);

    // Set for a cancel as well as for a killed server. It makes the cut happen only once, although
    // later reports may match too.
    bool killed = false;
    const SyncSummary cut = syncBook("a.wab", [&](const QString &step, int done, int) {
        if (!killed && step.startsWith(QLatin1String(c.step)) && done >= c.at) {
            killed = true;
            if (c.cancel)
                return false;
            server->kill();
        }
        // After a kill the callback still says go on: the engine has to find out from its next
        // request that the server is gone.
        return true;
    });
    // Without this check a step that is never reported would let the sync run through, and the cut
    // would go untested.
    ASSERT_TRUE(killed);
    EXPECT_FALSE(cut.completed);
    ASSERT_EQ(cut.problems.size(), 1);
    // The message must start with "Sync cancelled." exactly when the user cancelled; a dead server
    // has to be reported differently.
    EXPECT_EQ(cut.problems.front().startsWith(QLatin1String("Sync cancelled.")), c.cancel)
        << cut.problems.front().toStdString();

    if (!c.cancel) {
        // The restarted server is reached through the same collection URL and has to bring back
        // the cards it had taken before the kill.
        ASSERT_TRUE(server->start().isEmpty());
    }
    {
        // An edit made while the server was away is not lost either.
        const auto book = open("a.wab");
        // Depending on the case, "New 03" may or may not have reached the server before the cut.
        // The edit has to arrive either way, as an update or as a new card.
        rename(*book, QStringLiteral("New 03"), QStringLiteral("New 03 edited"));
    }
    const SyncSummary next = syncBook("a.wab");
    ASSERT_TRUE(next.completed) << next.text().toStdString();
    // Cards that went up before the cut must be recognised as this book's own; otherwise they
    // would return as conflict copies or doubles.
    EXPECT_TRUE(next.conflicts.isEmpty()) << next.text().toStdString();

    QStringList expected = {QStringLiteral("Ann Edited"), QStringLiteral("From B")};
    // The 12 new names with number 03 in its edited form, plus the two above, make 14 entries. Bob
    // is missing because his deletion must have gone through as well.
    for (int i = 0; i < 12; ++i)
        expected.append(i == 3 ? QStringLiteral("New 03 edited") : QStringLiteral("New %1").arg(i, 2, 10, QLatin1Char('0')));
    expected.sort();
    EXPECT_EQ(serverNames(), expected);
    EXPECT_EQ(contentsOf("a.wab"), expected);
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(contentsOf("b.wab"), expected);
}

// There is just one entry to fetch ("From B") and one to delete ("Bob Ray"), so those cuts come at
// 0. Sending has the 12 new contacts and the renamed one, which leaves room to cut after 4 or 6.
INSTANTIATE_TEST_SUITE_P(Cases, CutOffSync,
                         ::testing::Values(CutCase{"WhileAsking", "Asking", 0}, CutCase{"WhileFetching", "Fetching", 0},
                                           CutCase{"WhileDeleting", "Deleting", 0},
                                           CutCase{"HalfwayThroughSending", "Sending", 6},
                                           CutCase{"CancelledWhileFetching", "Fetching", 0, true},
                                           CutCase{"CancelledWhileSending", "Sending", 4, true}),
                         [](const ::testing::TestParamInfo<CutCase> &param) { return std::string(param.param.name); });

// The user's Cancel reaches the client while a request waits on a server that answers
// nothing: that request is given up at once, no other one is made, and the next sync
// finishes the job.
TEST_F(SyncedBooks, ACancelDuringARequestStopsTheSyncThere)
{
    QStringList expected = {QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray")};
    {
        const auto book = open("a.wab");
        for (int i = 0; i < 12; ++i) {
            expected.append(QStringLiteral("New %1").arg(i, 2, 10, QLatin1Char('0')));
            addContact(*book, expected.back());
        }
    }
    expected.sort();
    {
        const auto book = open("a.wab");
        // The client and engine are made here and not by syncBook, because the test needs the
        // client in hand to call cancel() on it.
        sync::CardDavClient client;
        client.setTimeout(std::chrono::seconds(30));
        SyncEngine engine(*book, bookPath("a.wab"), client, account(), [] {
            return PasswordAnswer{true, QLatin1String(sync::test::RadicaleServer::password), {}};
        });
        bool frozen = false;
        int stepsAfter = 0;
        QElapsedTimer waited;
        const SyncSummary cut = engine.run([&](const QString &step, int done, int) {
            // Counts the steps reported after the freeze. There should be none, since the next
            // request hangs until the cancel.
            if (frozen)
                ++stepsAfter;
            else if (step.startsWith(QLatin1String("Sending")) && done >= 4) {
                frozen = true;
                server->freeze();
                // The delay lets this callback return and the next request start before the
                // cancel. The timer fires from the event loop that runs while the request waits,
                // and with the client as its context it is dropped if the client is destroyed
                // first.
                QTimer::singleShot(300, &client, [&] { client.cancel(); });
                waited.start();
            }
            // Never false, so the engine can learn of the cancel only through the client.
            return true;
        });
        const qint64 ms = waited.elapsed();
        // Thawed before the first ASSERT, which could leave the test with the server still frozen.
        // The time is taken before this, so the thaw does not count in it.
        server->thaw();
        ASSERT_TRUE(frozen);
        EXPECT_FALSE(cut.completed);
        // Given up at the cancel, long before the request's timeout.
        EXPECT_LT(ms, 10000);
        EXPECT_EQ(stepsAfter, 0);
        ASSERT_EQ(cut.problems.size(), 1);
        EXPECT_TRUE(cut.problems.front().startsWith(QLatin1String("Sync cancelled."))) << cut.problems.front().toStdString();
        // The request that was given up is not counted as sent. If the server still takes its card
        // after the thaw, the next sync must recognise it, as the checks for conflicts and names
        // below require.
        EXPECT_EQ(cut.sent, 4);
    }
    const SyncSummary next = syncBook("a.wab");
    ASSERT_TRUE(next.completed) << next.text().toStdString();
    EXPECT_TRUE(next.conflicts.isEmpty()) << next.text().toStdString();
    EXPECT_EQ(serverNames(), expected);
    EXPECT_EQ(contentsOf("a.wab"), expected);
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(contentsOf("b.wab"), expected);
}

// Moving the account to another address book starts afresh: what was synced with the
// old one is sent to the new one, not taken for deleted there.
TEST_F(SyncedBooks, AnotherAddressBookTakesTheWholeBook)
{
    const QUrl first = collection;
    {
        const auto book = open("a.wab");
        // The account is saved once with the old address book, so that the second save below is a
        // change of address book and not a first setup.
        saveAccount(*book, bookFile("a.wab"), account());
        remove(*book, QStringLiteral("Bob Ray"));  // a deletion the old address book has not seen
        sync::CardDavClient maker;
        maker.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                             QLatin1String(sync::test::RadicaleServer::password));
        const sync::DavResult<sync::AddressBookInfo> made =
            maker.createAddressBook(server->homeUrl(), QStringLiteral("Other"), QStringLiteral("other"));
        ASSERT_TRUE(made.ok()) << made.outcome.message.toStdString();
        // account() reads this member, so from here on it names the new address book.
        collection = made.value.url;
        saveAccount(*book, bookFile("a.wab"), account());
    }
    const SyncSummary summary = syncBook("a.wab");
    ASSERT_TRUE(summary.completed) << summary.text().toStdString();
    // Neither kind of deletion may happen: Bob's pending one does not concern the new address
    // book, and Ann's absence there does not mean that she was deleted.
    EXPECT_EQ(summary.deleted, 0) << summary.text().toStdString();
    EXPECT_EQ(summary.sent, 1);
    EXPECT_EQ(contentsOf("a.wab"), list({"Ann Lee"}));
    EXPECT_EQ(serverNames(), list({"Ann Lee"}));
    // The old address book is left as it was.
    collection = first;
    EXPECT_EQ(serverNames(), list({"Ann Lee", "Bob Ray"}));
}

TEST_F(SyncBookTest, TwoBooksThroughOneServerEndAlike)
{
    {
        const auto book = open("a.wab");
        wab::TWABContact *ann = addContact(*book, QStringLiteral("Ann Lee"));
        wab::TWABDistList *club = book->NewDistList();
        club->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Club"));
        club->SaveList();
        club->AddMember(ann);
    }
    {
        const auto book = open("b.wab");
        wab::TWABContact *cy = addContact(*book, QStringLiteral("Cy Young"));
        addContact(*book, QStringLiteral("Di Fox"));
        wab::TWABDistList *team = book->NewDistList();
        team->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Team"));
        team->SaveList();
        team->AddMember(cy);
    }
    // A needs a second turn: its first sync runs before B has sent anything. B's sync fetches A's
    // entries and sends its own, and the last one brings those to A.
    for (const char *name : {"a.wab", "b.wab", "a.wab"}) {
        const SyncSummary summary = syncBook(name);
        ASSERT_TRUE(summary.completed) << name << ": " << summary.text().toStdString();
    }
    const QStringList expected = list({"Ann Lee", "Club: Ann Lee", "Cy Young", "Di Fox", "Team: Cy Young"});
    EXPECT_EQ(contentsOf("a.wab"), expected);
    EXPECT_EQ(contentsOf("b.wab"), expected);
    // Five cards: three contacts and two groups, the groups under their bare names because each is
    // a card of its own.
    EXPECT_EQ(serverNames(), list({"Ann Lee", "Club", "Cy Young", "Di Fox", "Team"}));
}

// Deleted on the server, changed here: the change is kept and goes back up as a card of
// its own; an entry deleted there and not changed here goes.
TEST_F(SyncedBooks, AServerDeletionDoesNotWinOverALocalChange)
{
    {
        const auto b = open("b.wab");
        remove(*b, QStringLiteral("Ann Lee"));
        remove(*b, QStringLiteral("Bob Ray"));
    }
    ASSERT_TRUE(syncBook("b.wab").completed);
    ASSERT_TRUE(serverNames().isEmpty());
    rename(*open("a.wab"), QStringLiteral("Ann Lee"), QStringLiteral("Ann Changed"));

    const SyncSummary summary = syncBook("a.wab");
    ASSERT_TRUE(summary.completed) << summary.text().toStdString();
    // The one deletion is Bob, unchanged in A. Ann was changed, so she is the one sent and not a
    // second deletion.
    EXPECT_EQ(summary.deleted, 1) << summary.text().toStdString();
    EXPECT_EQ(summary.sent, 1) << summary.text().toStdString();
    EXPECT_EQ(contentsOf("a.wab"), list({"Ann Changed"}));
    EXPECT_EQ(serverNames(), list({"Ann Changed"}));
    ASSERT_TRUE(syncBook("b.wab").completed);
    EXPECT_EQ(contentsOf("b.wab"), list({"Ann Changed"}));
}

// The book refuses a write while the sync stores what it received (its file may not
// grow, as on a full disk): the sync stops, says the book's objects are out of step
// with the file, and the next sync, the disk free again, finishes the job.
TEST_F(SyncBookTest, ABookRefusingAWriteDuringASyncIsOutOfStep)
{
    {
        const auto book = open("a.wab");
        for (int i = 0; i < 60; ++i)
            addContact(*book, QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("p%1@x.org").arg(i));
    }
    ASSERT_TRUE(syncBook("a.wab").completed);
    // Opening the book creates its file, whose size sets the limit below.
    open("b.wab").reset();

    // By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, it
    // lets the write fail with an error that the book can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The limit is the size of the empty book, so the file cannot grow to take in the 60 contacts.
    // Only the soft limit is lowered, since a process may raise that again up to the hard one. The
    // server was started earlier in SetUp and keeps its own limit.
    small.rlim_cur = static_cast<rlim_t>(QFileInfo(QString::fromStdString(bookPath("b.wab"))).size());
    setrlimit(RLIMIT_FSIZE, &small);
    const SyncSummary refused = syncBook("b.wab");
    // Lifted before any check, because the limit holds for every file this process writes. The
    // signal handler comes back only afterwards, so no write meets the low limit with the default
    // action in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(refused.completed);
    EXPECT_TRUE(refused.bookOutOfStep) << refused.text().toStdString();
    EXPECT_FALSE(refused.problems.isEmpty());

    const SyncSummary rest = syncBook("b.wab");
    ASSERT_TRUE(rest.completed) << rest.text().toStdString();
    EXPECT_FALSE(rest.bookOutOfStep);
    // Compares with A's whole list, so entries stored before the refusal must be neither doubled
    // nor missing.
    EXPECT_EQ(contentsOf("b.wab"), contentsOf("a.wab"));
}

} // namespace quillfen::syncbook::test

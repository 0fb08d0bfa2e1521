// Contents tables: order, columns, positions.

#include <algorithm>

#include "Harness.h"
#include "LanguageOrder.h"
#include "SqliteFiles.h"

namespace abtest {
namespace {

// Three keys decide the order: mail users before lists, then the name, then creation. The three
// spellings of alice count as equal names, so they stand as they were made, 1, 2, 3. A plain
// comparison of bytes would put "ALICE" ahead of "Alice", and "Zeta" ahead of "beta".
TEST_F(BookTest, ContainerListsMailUsersThenListsEachByNameThenByCreation)
{
    Session session(Path("order.wab"));
    // Created in an order that differs from the expected one in every respect.
    const Id zetaList = session.NewList("Zeta");
    const Id bob = session.NewContact("bob");
    const Id alice1 = session.NewContact("Alice");
    const Id betaList = session.NewList("beta");
    const Id eva = session.NewContact("\xC3\x89va");
    const Id alice2 = session.NewContact("alice");
    // A contact without a name still gets a row, ahead of the named contacts.
    const Id noName = session.NewContact("");
    const Id alice3 = session.NewContact("ALICE");

    const std::vector<Row> expected{
        {MAPI_MAILUSER, noName, ""},        {MAPI_MAILUSER, alice1, "Alice"},   {MAPI_MAILUSER, alice2, "alice"},
        {MAPI_MAILUSER, alice3, "ALICE"},   {MAPI_MAILUSER, bob, "bob"},        {MAPI_MAILUSER, eva, "\xC3\x89va"},
        {MAPI_DISTLIST, betaList, "beta"}, {MAPI_DISTLIST, zetaList, "Zeta"},
    };
    EXPECT_EQ(ContainerRows(session), expected);

    // A renamed entry moves to its new place.
    auto contact = session.OpenContact(bob);
    ASSERT_EQ(SetString(contact.get(), PR_DISPLAY_NAME, "Aaron"), S_OK);
    ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(Names(ContainerRows(session)),
              (std::vector<std::string>{"", "Aaron", "Alice", "alice", "ALICE", "\xC3\x89va", "beta", "Zeta"}));
}

// Each user sees a book in the order of their own language, taken anew at every
// opening: nothing of it is kept in the file, which the next user reads in theirs and
// can still write to.
TEST_F(BookTest, ContainerListsNamesInTheOrderOfTheUsersLanguage)
{
    using quillfen::test::kGermanOrder;
    using quillfen::test::kSwedishOrder;
    const auto book = Path("language.wab");
    {
        // The scope ends this session before the first locale is set, so each case below reads a
        // file that was written under another setting than its own.
        Session session(book);
        for (const std::string &name : quillfen::test::kContactsAsCreated)
            session.NewContact(name);
        for (const std::string &name : quillfen::test::kGroupsAsCreated)
            session.NewList(name);
    }
    struct Case {
        std::vector<std::string> settings;
        // Refers to one of the shared lists, which have static lifetime, so the cases need no
        // copies.
        const std::vector<std::string> &names;
    };
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, kGermanOrder},
        {{"LANG=sv_SE.UTF-8"}, kSwedishOrder},
        // No language named: Unicode's own order, never the code points'.
        {{"LANG=C.UTF-8"}, kGermanOrder},
        {{}, kGermanOrder},
        // As the C library reads them: LC_ALL before LC_COLLATE before LANG.
        {{"LANG=de_DE.UTF-8", "LC_COLLATE=sv_SE.UTF-8"}, kSwedishOrder},
        {{"LC_ALL=de_DE.UTF-8", "LC_COLLATE=sv_SE.UTF-8", "LANG=sv_SE.UTF-8"}, kGermanOrder},
    };
    for (const Case &c : cases) {
        // The order is taken when a book is opened, so the locale has to be in place before the
        // session is made.
        const quillfen::test::CollatingLocale locale(c.settings);
        // The second opening reads the file as the first one left it; an order stored along the
        // way would show up here or in the next case, which has another language.
        for (int opening = 1; opening <= 2; ++opening) {
            Session session(book);
            EXPECT_EQ(Names(ContainerRows(session)), c.names)
                << "opening " << opening << " with " << ::testing::PrintToString(c.settings);
        }
    }
    // No locale of the cases is in force any more. The new name is written to the very column the
    // order is built from, so the save must not depend on a language the book was read in.
    Session session(book);
    const std::vector<Row> rows = ContainerRows(session);
    ASSERT_FALSE(rows.empty());
    auto contact = session.OpenContact(rows.front().id);
    ASSERT_EQ(SetString(contact.get(), PR_DISPLAY_NAME, "Zander"), S_OK);
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << "the file is sound for every reader";
}

// A property that an entry lacks keeps its place in the row: the tag there has the asked id with
// type PT_ERROR, and the value is MAPI_E_NOT_FOUND. A caller can therefore index the values by
// column.
TEST_F(BookTest, RowsHoldTheRequestedColumnsInOrder)
{
    Session session(Path("columns.wab"));
    const Id ann = session.NewContact("Ann");
    const Id team = session.NewList("Team");
    {
        auto contact = session.OpenContact(ann);
        ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    Ref<IMAPITable> table;
    ASSERT_EQ(session.Container()->GetContentsTable(0, table.Out()), S_OK);
    // The five cover a string that only Ann has, a binary id, the name asked for as UTF-16 text, a
    // number, and a surname that neither entry has.
    SizedSPropTagArray<5> columns{
        5, {PR_COMPANY_NAME, PR_ENTRYID, PROP_TAG(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME)), PR_OBJECT_TYPE, PR_SURNAME}};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    SRowSet *rows = nullptr;
    // Asking for more rows than there are is no error: 10 are asked for and 2 come back.
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    // Writable arrays, because the string members of SPropValue are pointers to non-const text and
    // cannot take a literal.
    char16_t annWide[] = u"Ann";
    char16_t teamWide[] = u"Team";
    char acme[] = "Acme";
    struct Expected {
        const Id &id;
        ULONG type;
        char16_t *name;
        char *company;
    };
    const Expected expected[] = {{ann, MAPI_MAILUSER, annWide, acme}, {team, MAPI_DISTLIST, teamWide, nullptr}};
    for (ULONG r = 0; r < 2; ++r) {
        const SRow &row = rows->aRow[r];
        ASSERT_EQ(row.cValues, 5u);
        SPropValue want[5]{};
        // A null company stands for "expect the error": the row of Ann wants the text "Acme", the
        // row of Team the tag with PT_ERROR.
        want[0].ulPropTag = expected[r].company ? PR_COMPANY_NAME : PROP_TAG(PT_ERROR, PROP_ID(PR_COMPANY_NAME));
        if (expected[r].company)
            want[0].Value.lpszA = expected[r].company;
        else
            want[0].Value.err = MAPI_E_NOT_FOUND;
        want[1].ulPropTag = PR_ENTRYID;
        want[1].Value.bin = {ULONG(expected[r].id.size()), const_cast<BYTE *>(expected[r].id.data())};
        want[2].ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(PR_DISPLAY_NAME));
        want[2].Value.lpszW = expected[r].name;
        want[3].ulPropTag = PR_OBJECT_TYPE;
        want[3].Value.l = LONG(expected[r].type);
        want[4].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_SURNAME));
        want[4].Value.err = MAPI_E_NOT_FOUND;
        // String and binary values hold pointers that differ between the two sides, so the
        // comparison goes through Describe.
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(Describe(row.lpProps[c]), Describe(want[c])) << "row " << r << " column " << c;
    }
    FreeRowSet(session.wab.get(), rows);
}

TEST_F(BookTest, QueryRowsReadsOnFromTheCurrentPosition)
{
    Session session(Path("position.wab"));
    for (const char *name : {"a", "b", "c", "d", "e"})
        session.NewContact(name);
    Ref<IMAPITable> table;
    ASSERT_EQ(session.Container()->GetContentsTable(0, table.Out()), S_OK);
    SizedSPropTagArray<1> columns{1, {PR_DISPLAY_NAME}};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    struct Step {
        LONG ask;
        std::vector<std::string> names;
    };
    // Five rows in all: 2 gives a and b, 0 gives an empty set and does not move the position, 2
    // goes on with c and d, 10 gives the one row left, and 1 at the end gives an empty set with
    // S_OK.
    const Step steps[] = {{2, {"a", "b"}}, {0, {}}, {2, {"c", "d"}}, {10, {"e"}}, {1, {}}};
    for (const Step &step : steps) {
        SRowSet *rows = nullptr;
        ASSERT_EQ(table->QueryRows(step.ask, 0, &rows), S_OK);
        std::vector<std::string> names;
        for (ULONG i = 0; i < rows->cRows; ++i)
            names.push_back(rows->aRow[i].lpProps[0].Value.lpszA);
        EXPECT_EQ(names, step.names) << "asked for " << step.ask;
        FreeRowSet(session.wab.get(), rows);
        ULONG count = 0;
        EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
        EXPECT_EQ(count, 5u) << "the count is of the whole table";
    }
    // A negative count, which would read backwards, and an unknown flag are both refused without a
    // row set being handed out, so the pointer must still be null afterwards.
    SRowSet *rows = nullptr;
    EXPECT_EQ(table->QueryRows(-1, 0, &rows), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->QueryRows(1, 0x4, &rows), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(table->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

// The table fixes which entries it lists when it is made, but reads their stored columns later.
// Cy, made afterwards, has no row; Bob, deleted afterwards, keeps his row and his id, while his
// name has become an error.
TEST_F(BookTest, TableIsTheContentsWhenItWasMade)
{
    Session session(Path("snapshot.wab"));
    session.NewContact("Ann");
    const Id bob = session.NewContact("Bob");
    Ref<IMAPITable> table;
    ASSERT_EQ(session.Container()->GetContentsTable(0, table.Out()), S_OK);
    session.NewContact("Cy");
    ASSERT_EQ(session.Delete({bob}), S_OK);
    SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_DISPLAY_NAME}};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    SRowSet *rows = nullptr;
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    // The id is copied as 32 bytes from the row, which relies on entry ids having that length.
    EXPECT_EQ(Id(rows->aRow[1].lpProps[0].Value.bin.lpb, rows->aRow[1].lpProps[0].Value.bin.lpb + 32), bob);
    // The deleted entry's stored columns are gone.
    EXPECT_EQ(rows->aRow[1].lpProps[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME)));
    FreeRowSet(session.wab.get(), rows);
    EXPECT_EQ(Names(ContainerRows(session)), (std::vector<std::string>{"Ann", "Cy"}));
}

// The rows of a table as the access layer asks for them (type and id, the columns made
// without a read of the entry) or with a stored column: a type, or "damaged" for a row
// whose every column is the damaged-file error.
std::vector<std::string> RowKinds(IMAPIContainer *container, IWABObject *allocator, bool storedColumn)
{
    Ref<IMAPITable> table;
    // The failure is returned as if it were a kind, so the caller's comparison fails and shows it.
    if (container->GetContentsTable(0, table.Out()) != S_OK)
        return {"no table"};
    // There is room for three tags in either case; the count of 3 or 2 decides whether the name is
    // asked for.
    SizedSPropTagArray<3> columns{storedColumn ? 3u : 2u, {PR_OBJECT_TYPE, PR_ENTRYID, PR_DISPLAY_NAME}};
    EXPECT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    SRowSet *rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    std::vector<std::string> kinds;
    // EXPECT_EQ does not leave the function, so after a failed query the loop has to cope with a
    // null row set.
    for (ULONG r = 0; rows != nullptr && r < rows->cRows; ++r) {
        const SRow &row = rows->aRow[r];
        EXPECT_EQ(row.cValues, columns.cValues);
        // Counts the columns that are the damaged-file error. With three columns, 3 makes the row
        // "damaged", while 1 or 2 make it "half damaged", which no test expects.
        int damaged = 0;
        for (ULONG c = 0; c < row.cValues; ++c) {
            const SPropValue &value = row.lpProps[c];
            damaged += value.ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(columns.aulPropTag[c])) &&
                       value.Value.err == MAPI_E_CORRUPT_DATA;
        }
        // A sound row is told by its name when the stored column was asked for, and otherwise by
        // its type as a number.
        if (damaged == 0 && row.lpProps[0].ulPropTag == PR_OBJECT_TYPE)
            kinds.push_back(storedColumn ? row.lpProps[2].Value.lpszA : std::to_string(row.lpProps[0].Value.l));
        else
            kinds.push_back(damaged == int(row.cValues) ? "damaged" : "half damaged");
    }
    FreeRowSet(allocator, rows);
    return kinds;
}

// An entry of a kind the library does not know (a damaged or tampered record) is listed
// as a damaged row, in the container and in a list it belongs to, and every other
// entry is listed as before.
TEST_F(BookTest, EntryOfAnUnknownKindIsADamagedRowAmongTheOthers)
{
    // Two numbers that are no known kind, and a text where a number belongs; the text carries its
    // own SQL quotes, as the value is pasted into the statement.
    for (const char *kind : {"7", "99", "'mailuser'"}) {
        SCOPED_TRACE(kind);
        // The quoted kind gets the file name kind-text.wab, which keeps the quotes out of the
        // path.
        const std::filesystem::path file = Path(std::string("kind-") + (kind[0] == '\'' ? "text" : kind) + ".wab");
        Id team;
        {
            Session session(file);
            const Id ann = session.NewContact("Ann");
            const Id bob = session.NewContact("Bob");
            session.NewContact("Cy");
            team = session.NewList("Team");
            ASSERT_EQ(session.AddMember(team, ann), S_OK);
            ASSERT_EQ(session.AddMember(team, bob), S_OK);
        }
        // The session above has ended with its scope, so the file is changed while the library
        // does not have it open.
        RunSql(file, std::string("UPDATE entries SET kind = ") + kind + " WHERE name = 'Bob'");
        Session session(file);
        ASSERT_EQ(session.status, S_OK);
        std::vector<std::string> names = RowKinds(session.Container().get(), session.wab.get(), true);
        // Where the damaged row stands in the container is left open, so the names are sorted
        // before the comparison. The list's rows further down are compared in the order they come.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Cy", "Team", "damaged"}));
        std::vector<std::string> kinds = RowKinds(session.Container().get(), session.wab.get(), false);
        std::sort(kinds.begin(), kinds.end());
        // 6 is MAPI_MAILUSER, for Ann and Cy, and 8 is MAPI_DISTLIST, for Team.
        EXPECT_EQ(kinds, (std::vector<std::string>{"6", "6", "8", "damaged"}));
        const auto list = session.OpenList(team);
        ASSERT_TRUE(list);
        EXPECT_EQ(RowKinds(list.get(), session.wab.get(), true), (std::vector<std::string>{"Ann", "damaged"}));
    }
}

TEST_F(BookTest, EmptyBookHasAnEmptyTable)
{
    Session session(Path("empty.wab"));
    Ref<IMAPITable> table;
    ASSERT_EQ(session.Container()->GetContentsTable(0, table.Out()), S_OK);
    // Starts at 1 so that the zero checked below can only come from the call.
    ULONG count = 1;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
    SRowSet *rows = nullptr;
    // A query that yields no rows still hands out a row set, and the caller has to free it like
    // any other.
    ASSERT_EQ(table->QueryRows(0, 0, &rows), S_OK);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->cRows, 0u);
    FreeRowSet(session.wab.get(), rows);
    // A flag the container does not know is refused, and the caller's pointer is left null.
    IMAPITable *none = nullptr;
    EXPECT_EQ(session.Container()->GetContentsTable(0x1, &none), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(none, nullptr);
}

} // namespace
} // namespace abtest

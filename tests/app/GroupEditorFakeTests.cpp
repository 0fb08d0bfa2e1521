// The group editor over the recording fake library: which calls OK makes and in which
// order, members that their group owns, calls that fail midway, members without a
// display name, and contacts never saved.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "FakeTesting.h"
#include "FakeWab.h"
#include "FakeWabLibrary.h"
#include "Fonts.h"
#include "GroupTesting.h"
#include "ListBox.h"
#include "Main.h"
#include "SelGrMemb.h"
#include "StatusMessages.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditContForm;
using quillfen::EditGroupForm;
using quillfen::MainForm;
using quillfen::SelGrMembForm;
using quillfen::TEditGroupForm;
using quillfen::TSelGrMembForm;

namespace {

using Contact = FakeContact;

// Gives the entry id in the same text form that the fake's call log uses for arguments, so
// expected lines can be built from a contact and compared with recorded ones as plain strings.
std::string IdText(const Contact &contact)
{
    const std::vector<BYTE> id = contact->EntryId();
    return fake::BytesText(ULONG(id.size()), id.data());
}

// The writes the program made, in order: creations and deletions with their
// arguments, property writes and saves by object.
std::vector<std::string> Writes(const fake::CallLog &log)
{
    // Calls of other methods are passed over, so these lists pin the order of the writes without
    // depending on how often the program reads in between.
    std::vector<std::string> writes;
    for (const fake::Call &call : log.Calls()) {
        if (call.method == "CreateEntry" || call.method == "DeleteEntries")
            writes.push_back(call.object + "." + call.method + "(" + call.args + ")");
        else if (call.method == "SetProps" || call.method == "SaveChanges")
            writes.push_back(call.object + "." + call.method);
    }
    return writes;
}

// One text with a line per entry lets QCOMPARE print both sides when they differ. An empty list
// gives an empty text, which compares equal to QString().
QString Join(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts)
        list << QString::fromStdString(text);
    return list.join(QStringLiteral("\n"));
}

// Keyed by tag, so a comparison ignores the order in which the properties were sent. If a tag
// occurs twice, the later value wins.
std::map<ULONG, std::string> Sent(const fake::FakeDistList &group)
{
    std::map<ULONG, std::string> sent;
    for (const fake::FakeProp &prop : group.LastSent())
        sent[prop.Tag()] = prop.Text8();
    return sent;
}

// Taken from the editor's own field table, so the expected writes follow that table when a field
// is added or dropped. The form must exist, so this can only be called after init() has made the
// windows.
std::vector<ULONG> GroupTags()
{
    std::vector<ULONG> tags;
    for (const auto &field : EditGroupForm->Fields())
        tags.push_back(field.tag);
    return tags;
}

// The ids of a fake group's member rows.
std::vector<std::vector<BYTE>> MemberRows(fake::FakeDistList &group)
{
    // The rows keep the fake's order, and the tests compare it as well as the ids themselves.
    std::vector<std::vector<BYTE>> ids;
    for (const fake::FakeRow &row : group.Rows())
        ids.push_back(row.id);
    return ids;
}

} // namespace

// Each test prepares a fake book, opens it, queues what is to be done inside the editor, and only
// then opens the editor from the main window. The queueing has to come first because a modal
// dialog does not return to the test until it closes. Results are checked on three sides: the call
// log, the program's book object and the fake's own rows.
class GroupEditorFakeTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every test function and around every data row, so
    // each case starts with a new book, library and set of windows.
    void init();
    void cleanup();

    void okOnExistingGroupWritesInOrder();
    void okOnNewGroupCreatesThenWrites();
    void okWithoutChangesOnlySaves();
    void privateMember_data();
    void privateMember();
    void failingOkStopsMidway_data();
    void failingOkStopsMidway();
    void namelessMemberKeepsLinesAndMembersApart();
    void newContactWithoutContactAddsNothing();
    void newContactNotSavedIsNotAdded();

private:
    void Open();
    // The library is built from the directory's path and the book's fake, so both must outlive it.
    // cleanup() therefore resets these members explicitly, in the reverse of the order in which
    // init() fills them.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeBook> book_;
    std::unique_ptr<fake::FakeWabLibrary> library_;
    std::unique_ptr<Windows> windows_;
    ModalDriver driver_;
};

void GroupEditorFakeTests::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    book_ = std::make_unique<FakeBook>();
    library_ = std::make_unique<fake::FakeWabLibrary>(dir_->path().toStdString(), book_->wab);
    windows_ = std::make_unique<Windows>(*App());
}

void GroupEditorFakeTests::cleanup()
{
    // Problems met inside queued dialog actions are collected by the driver and only become a test
    // failure here.
    QCOMPARE(driver_.Problems(), QStringList());
    // An action still waiting means that a dialog the test expected never opened.
    QVERIFY(!driver_.Waiting());
    // The working list belongs to one showing of the editor and must be gone once it has closed.
    // This is checked before the windows are reset, while the form can still be asked.
    QCOMPARE(EditGroupForm->WorkMembers.get(), nullptr);
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    // The access layer is shut down before the counts are taken, because whatever it still holds
    // would otherwise show up as live blocks or objects.
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    // Everything the windows and the access layer were handed is given back.
    QCOMPARE(book_->wab.LiveBlocks(), 0);
    book_->Forget();
    book_->wab.ReleaseAll();
    // Objects are counted only after the book has forgotten its contacts and groups and the fake
    // has released its own, so anything left is a reference that the program kept.
    QCOMPARE(book_->wab.LiveObjects(), 0);
    library_.reset();
    book_.reset();
    dir_.reset();
}

void GroupEditorFakeTests::Open()
{
    OpenBook(driver_, dir_->filePath(QStringLiteral("fake.wab")));
    QVERIFY(CurrentWAB != nullptr);
}

void GroupEditorFakeTests::okOnExistingGroupWritesInOrder()
{
    // The order of creation matters: the log numbers the contacts' property objects by it, so Dee
    // is FakeProp#4 and Eve is FakeProp#5 in the expected calls below.
    const Contact ann = book_->Named("Ann"), bob = book_->Named("Bob"), cy = book_->Named("Cy"),
                  dee = book_->Named("Dee"), eve = book_->Named("Eve");
    auto team = book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team"),
                              fake::FakeProp::String8(PR_EMAIL_ADDRESS, "old@example.org")},
                             {ann, bob, cy});
    Open();
    std::vector<std::string> beforeOk = {"not seen"};
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        // Cleared once the editor is up, so that the calls made while loading the book and filling
        // the editor do not count.
        book_->wab.Log().Clear();
        // Bob goes before Cy here, yet the deletions are expected as Cy, then Bob. That shows that
        // the order comes from the members' positions and not from the order of the clicks.
        RemoveMember(editor, "Bob");
        RemoveMember(editor, "Cy");
        // Selecting everything first makes the typed address replace the old one instead of being
        // inserted into it.
        editor->EmailEd->selectAll();
        QTest::keyClicks(editor->EmailEd, "new@example.org");
        // Eve and Dee are moved in two separate steps, so the working list becomes Ann, Eve, Dee.
        // The additions must follow that order, although Dee comes before Eve in the book.
        ChooseMembers(driver_, editor, {{}, {{"Eve"}, {"Dee"}}, true});
        // Nothing reaches the address book before OK.
        beforeOk = book_->wab.Log().Texts();
    }, true);
    // The five contacts take rows 0 to 4 of the main window, so the group is at row 5. This call
    // runs the whole edit and returns after the editor has closed.
    EditGroupRow(5);

    QCOMPARE(Join(beforeOk), QString());
    const std::string list = "FakeDistList#1.";
    const std::vector<std::string> expected = {
        list + "SetProps",
        list + "SaveChanges",
        // The removal pass walks from the last member down.
        list + "DeleteEntries([" + IdText(cy) + "],0x0)",
        list + "DeleteEntries([" + IdText(bob) + "],0x0)",
        // The addition pass follows the working list; each contact that joins names the
        // group in its card's CATEGORIES (those that left had none to take out).
        list + "CreateEntry(" + IdText(eve) + ",0x0)",
        "FakeMember#1.SaveChanges",
        "FakeProp#5.SetProps",
        "FakeProp#5.SaveChanges",
        list + "CreateEntry(" + IdText(dee) + ",0x0)",
        "FakeMember#2.SaveChanges",
        "FakeProp#4.SetProps",
        "FakeProp#4.SaveChanges",
    };
    QCOMPARE(Join(Writes(book_->wab.Log())), Join(expected));
    // Every field but the unchanged name: the missing ones as empty texts.
    std::map<ULONG, std::string> sent;
    // Start with an empty text for every editor field, then take out the name, which is still
    // "Team", and put in the new address. What remains is what the single property write must
    // contain.
    for (ULONG tag : GroupTags())
        sent[tag] = "";
    sent.erase(PR_DISPLAY_NAME);
    sent[PR_EMAIL_ADDRESS] = "new@example.org";
    QVERIFY(Sent(*team) == sent);
    // The members are checked twice, in the program's group object and in the fake's rows, since a
    // fault could leave the two lists different while each looks right alone.
    QCOMPARE(MemberNames(*CurrentWAB->DistLists(0)), (QStringList{"Ann", "Eve", "Dee"}));
    QVERIFY(MemberRows(*team) == (std::vector<std::vector<BYTE>>{ann->EntryId(), eve->EntryId(), dee->EntryId()}));
}

void GroupEditorFakeTests::okOnNewGroupCreatesThenWrites()
{
    const Contact ann = book_->Named("Ann"), bob = book_->Named("Bob"), cy = book_->Named("Cy");
    Open();
    book_->wab.Log().Clear();
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        QTest::keyClicks(editor->DisplayNameEd, "Club");
        // Cy and Ann are moved in one step, and they join in list order, Ann before Cy, whatever
        // the order of the names here. Compare the two separate steps in
        // okOnExistingGroupWritesInOrder().
        ChooseMembers(driver_, editor, {{}, {{"Cy", "Ann"}}, true});
    }, true);
    ChooseAddGroup();

    // The group is created and saved through FakeDistList#1, but its members are added through
    // FakeDistList#2. The group must be saved before the first member is added. Bob does not join,
    // so Ann and Cy appear as FakeProp#1 and FakeProp#3.
    const std::vector<std::string> expected = {
        "FakeContainer#1.CreateEntry(template-dl,0x0)",
        "FakeDistList#1.SetProps",
        "FakeDistList#1.SaveChanges",
        "FakeDistList#2.CreateEntry(" + IdText(ann) + ",0x0)",
        "FakeMember#1.SaveChanges",
        "FakeProp#1.SetProps",
        "FakeProp#1.SaveChanges",
        "FakeDistList#2.CreateEntry(" + IdText(cy) + ",0x0)",
        "FakeMember#2.SaveChanges",
        "FakeProp#3.SetProps",
        "FakeProp#3.SaveChanges",
    };
    QCOMPARE(Join(Writes(book_->wab.Log())), Join(expected));
    // The form keeps its Group pointer after closing, which gives access to the group that OK has
    // just made.
    auto *created = static_cast<fake::FakeDistList *>(EditGroupForm->Group->PropObject());
    std::map<ULONG, std::string> sent;
    for (ULONG tag : GroupTags())
        sent[tag] = "";
    sent[PR_DISPLAY_NAME] = "Club";
    QVERIFY(Sent(*created) == sent);
    // All the fields go out in one SetProps call, not in one call per field.
    QCOMPARE(created->SetPropsCount(), 1);
    QCOMPARE(CurrentMainState(), (MainState{{"Ann", "Bob", "Cy", "Club"}, true, false, false, -1}));
}

void GroupEditorFakeTests::okWithoutChangesOnlySaves()
{
    const Contact ann = book_->Named("Ann"), bob = book_->Named("Bob");
    std::vector<fake::FakeProp> props;
    // On OK a field that the group lacks is sent as an empty text, as
    // okOnExistingGroupWritesInOrder() shows. These fields are filled so that none of them counts
    // as a change.
    for (ULONG tag : {PR_DISPLAY_NAME, PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS,
                      PR_PERSONAL_HOME_PAGE, PR_COMMENT, PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY,
                      PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY})
        props.push_back(fake::FakeProp::String8(tag, tag == PR_DISPLAY_NAME ? "Team" : "text"));
    props.push_back(fake::FakeProp::String8(PR_COMMENT, "two\r\nlines"));
    // Bob is put before Ann, against the order in the book, so the last check also shows that an
    // unchanged OK does not reorder the members.
    auto team = book_->Group(props, {bob, ann});
    Open();
    book_->wab.Log().Clear();
    UseGroupEditor(driver_, {}, true);
    EditGroupRow(2);
    std::vector<std::string> writes = Writes(book_->wab.Log());
    // A write of nothing at all is no write.
    std::erase_if(writes, [&team](const std::string &write) {
        return write == "FakeDistList#1.SetProps" && team->LastSent().empty();
    });
    QCOMPARE(Join(writes), QStringLiteral("FakeDistList#1.SaveChanges"));
    QCOMPARE(MemberNames(*CurrentWAB->DistLists(0)), (QStringList{"Bob", "Ann"}));
}

void GroupEditorFakeTests::privateMember_data()
{
    // The four rows cover both ways to take a member off, each ended with OK and with Cancel.
    QTest::addColumn<bool>("withSelection"); // taken off with "<-" rather than "Remove"
    QTest::addColumn<bool>("ok");
    QTest::newRow("Remove, OK") << false << true;
    QTest::newRow("Remove, Cancel") << false << false;
    QTest::newRow("<-, OK") << true << true;
    QTest::newRow("<-, Cancel") << true << false;
}

void GroupEditorFakeTests::privateMember()
{
    QFETCH(bool, withSelection);
    QFETCH(bool, ok);
    const Contact ann = book_->Named("Ann");
    // Xavier is a member of the group but not one of the book's own contacts, as the OwnsContact
    // check below confirms. The group's member object is therefore what the program knows him by.
    const Contact xavier = book_->Hidden("Xavier");
    auto team = book_->Group("Team", {ann, xavier});
    Open();
    wab::TWABDistList *group = CurrentWAB->DistLists(0);
    wab::TWABContact *privateXavier = group->Members(1);
    QVERIFY(!CurrentWAB->OwnsContact(privateXavier));
    // Counted after the book is open, so the figure includes the references that the program's
    // member object holds. The checks at the end measure against it.
    const ULONG xavierRefs = xavier->RefCount();
    QStringList left;
    QStringList right;
    book_->wab.Log().Clear();
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        // A failed QCOMPARE in here leaves only the lambda, not the test function. The test is
        // still marked as failed.
        QCOMPARE(Lines(*editor->ContactsLB), (QStringList{"Ann", "Xavier"}));
        if (!withSelection) {
            RemoveMember(editor, "Xavier");
            return;
        }
        // Queued before the click on SelectBtn, because that click does not return until the
        // selection dialog has closed.
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            left = Lines(*s->AllContactsLB);
            SelectLines(*s->SelContactsLB, {"Xavier"});
            QTest::mouseClick(s->UnselBtn, Qt::LeftButton);
            right = Lines(*s->SelContactsLB);
            QTest::mouseClick(s->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        // The line is gone as soon as the selection dialog is accepted, but the group itself is
        // not touched before the editor's own OK. The Cancel rows below rely on this.
        QCOMPARE(Lines(*editor->ContactsLB), QStringList{"Ann"});
    }, ok);
    // Xavier has no row in the main window, so Team follows Ann directly at row 1.
    EditGroupRow(1);

    if (withSelection) {
        // Shown only on the right: once taken off, it cannot come back from the left.
        QCOMPARE(left, QStringList{"Ann"});
        QCOMPARE(right, QStringList{"Ann"});
    }
    const std::vector<std::string> deletes = book_->wab.Log().Texts("DeleteEntries");
    QCOMPARE(book_->wab.Log().Count("CreateEntry"), 0);
    if (ok) {
        QCOMPARE(Join(deletes), QString::fromStdString("FakeDistList#1.DeleteEntries([" + IdText(xavier) + "],0x0)"));
        QCOMPARE(MemberNames(*group), QStringList{"Ann"});
        // Its object went with it: the references it held are given back.
        QCOMPARE(xavier->RefCount(), xavierRefs - 2);
        QVERIFY(MemberRows(*team) == std::vector<std::vector<BYTE>>{ann->EntryId()});
    } else {
        QVERIFY(deletes.empty());
        QCOMPARE(MemberNames(*group), (QStringList{"Ann", "Xavier"}));
        // The same pointer as before: Cancel must keep the member object itself, not replace it
        // with a new one for the same contact.
        QCOMPARE(group->Members(1), privateXavier);
        QCOMPARE(xavier->RefCount(), xavierRefs);
    }
}

// Contacts Ann, Bob, Cy, Dee, Eve; Team = Ann, Bob, Cy. The edit takes Bob and Cy off
// and adds Dee and Eve, so OK would remove Cy, then Bob, then add Dee, then Eve. A new
// group gets Ann and Dee.
struct FailCase {
    const char *name;
    bool newGroup;
    // Either a method name alone, which matches that call on whatever object it is made, or
    // "object.method", which matches only that object.
    const char *failing;
    // Which matching call fails, counted from 1. With "CreateEntry" and 3 on a new group, the
    // first call creates the group, the second adds Ann and the third, for Dee, is refused, so the
    // group ends up with Ann only.
    int nth;
    HRESULT status;
    QStringList members;    // the group's members afterwards
    // Team counts as one. A new group whose creation is refused leaves 1, while one that was
    // created but could not be saved stays in the book object and gives 2.
    int groupsAfter;
    // The new address is expected even where SetProps is refused, so the cached properties run
    // ahead of the stored ones after a failure. It is not checked when no group was made.
    QString emailCached;    // the group's cached email afterwards
};

const std::vector<FailCase> &FailCases()
{
    // Example for an existing group: if the second DeleteEntries is refused, Cy is already gone
    // but Bob is not, and neither Dee nor Eve is tried, which leaves Ann and Bob. If the first
    // member entry cannot be saved, both removals are done and Dee is not in, which leaves Ann.
    static const std::vector<FailCase> cases = {
        {"properties refused", false, "FakeDistList#1.SetProps", 1, MAPI_E_NO_ACCESS, {"Ann", "Bob", "Cy"}, 1,
         "new@example.org"},
        {"group not saved", false, "FakeDistList#1.SaveChanges", 1, MAPI_E_DISK_FULL, {"Ann", "Bob", "Cy"}, 1,
         "new@example.org"},
        {"second removal refused", false, "DeleteEntries", 2, MAPI_E_NO_ACCESS, {"Ann", "Bob"}, 1, "new@example.org"},
        {"second addition refused", false, "FakeDistList#1.CreateEntry", 2, MAPI_E_NO_ACCESS, {"Ann", "Dee"}, 1,
         "new@example.org"},
        {"first member entry not saved", false, "FakeMember#1.SaveChanges", 1, MAPI_E_DISK_FULL, {"Ann"}, 1,
         "new@example.org"},
        {"new group refused", true, "FakeContainer#1.CreateEntry", 1, MAPI_E_NO_ACCESS, {}, 1, ""},
        {"new group not saved", true, "SaveChanges", 1, MAPI_E_DISK_FULL, {}, 2, "new@example.org"},
        {"new group's second member refused", true, "CreateEntry", 3, MAPI_E_NO_ACCESS, {"Ann"}, 2,
         "new@example.org"},
    };
    return cases;
}

void GroupEditorFakeTests::failingOkStopsMidway_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < FailCases().size(); ++i)
        QTest::newRow(FailCases()[i].name) << int(i);
}

void GroupEditorFakeTests::failingOkStopsMidway()
{
    QFETCH(int, index);
    const FailCase &c = FailCases()[std::size_t(index)];
    const Contact ann = book_->Named("Ann"), bob = book_->Named("Bob"), cy = book_->Named("Cy"),
                  dee = book_->Named("Dee"), eve = book_->Named("Eve");
    book_->Group("Team", {ann, bob, cy});
    Open();
    ClickRow(1);

    ReportedError error;
    int resultAtClose = -1;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        if (c.newGroup) {
            QTest::keyClicks(editor->DisplayNameEd, "Club");
            ChooseMembers(driver_, editor, {{}, {{"Ann", "Dee"}}, true});
        } else {
            RemoveMember(editor, "Bob");
            RemoveMember(editor, "Cy");
            ChooseMembers(driver_, editor, {{}, {{"Dee"}, {"Eve"}}, true});
        }
        editor->EmailEd->selectAll();
        QTest::keyClicks(editor->EmailEd, "new@example.org");
        // Armed last, when all the edits are in place, so that the failure strikes during OK.
        book_->wab.Log().FailCall(c.failing, c.status, c.nth);
        ExpectErrorWhileOpen(driver_, editor, error);
    }, true);
    if (c.newGroup)
        ChooseAddGroup();
    else
        EditGroupRow(5);
    resultAtClose = EditGroupForm->ModalResult();

    QVERIFY(error.seen);
    QVERIFY(error.windowOpen);
    QCOMPARE(error.text, ErrorText(c.status));
    // The OK result was set before the handler ran.
    QCOMPARE(resultAtClose, forms::mrOk);
    // The failure does not keep the editor open: after the message it closes as it does after a
    // successful OK.
    QVERIFY(!EditGroupForm->isVisible());
    QCOMPARE(CurrentWAB->DistListCount(), c.groupsAfter);
    // A new group stands behind Team at index 1. When its creation was refused there is none, and
    // the form's Group must then be null too.
    wab::TWABDistList *group = c.newGroup ? (c.groupsAfter > 1 ? CurrentWAB->DistLists(1) : nullptr)
                                          : CurrentWAB->DistLists(0);
    QCOMPARE(EditGroupForm->Group, group);
    if (group != nullptr) {
        QCOMPARE(MemberNames(*group), c.members);
        // The address book's copy holds the same members: what was done stays written,
        // nothing after the failure was.
        std::vector<std::vector<BYTE>> ids;
        // Comparing entry ids rather than names ties each member object to the exact row in the
        // fake, in the same order.
        for (int i = 0; i < group->MemberCount(); ++i) {
            const SBinary &id = group->Members(i)->EntryID();
            ids.emplace_back(id.lpb, id.lpb + id.cb);
        }
        QVERIFY(MemberRows(*static_cast<fake::FakeDistList *>(group->PropObject())) == ids);
        QCOMPARE(QString::fromStdString(group->GetProp(PR_EMAIL_ADDRESS).ToTextLenient()), c.emailCached);
    }
    // The main window refilled all the same.
    QStringList rows = {"Ann", "Bob", "Cy", "Dee", "Eve", "Team"};
    if (c.newGroup && c.groupsAfter > 1)
        rows << "Club";
    QCOMPARE(CurrentMainState(), (MainState{rows, true, false, false, -1}));
}

void GroupEditorFakeTests::namelessMemberKeepsLinesAndMembersApart()
{
    const Contact ann = book_->Named("Ann");
    const Contact bob = book_->Named("Bob");
    // MemberNames and ContactNames show a contact without a display name as "<null>". Standing
    // between Ann and Bob, it makes the line list break off after Ann while the working list still
    // holds all three.
    const Contact nameless = book_->Nameless(false);
    book_->Group("Team", {ann, nameless, bob});
    Open();
    wab::TWABDistList *group = CurrentWAB->DistLists(0);
    QCOMPARE(MemberNames(*group), (QStringList{"Ann", "<null>", "Bob"}));

    ReportedError error;
    struct Seen {
        QStringList linesAtShowing;
        int workingAtShowing = -1;
        QStringList linesAfterNew;
        int selectedAfterNew = -2;
        QStringList linesAfterRemove;
        QStringList workingAfterRemove;
        wab::TWABContact *edited = nullptr;
        wab::TWABContact *second = nullptr;
    } seen;
    auto newContact = [this](TEditGroupForm *editor, const char *first) {
        driver_.OnNextModal<quillfen::TEditContForm>([first](quillfen::TEditContForm *contactEditor) {
            QTest::keyClicks(contactEditor->FirstNameEd, first);
            QTest::mouseClick(contactEditor->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->NewContBtn, Qt::LeftButton);
    };
    // The refill fails while the editor is being shown; it opens all the same.
    ExpectErrorWhileOpen(driver_, EditGroupForm, error, [&] {
        UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
            seen.linesAtShowing = Lines(*editor->ContactsLB);
            seen.workingAtShowing = editor->WorkMembers->Count();
            newContact(editor, "Eve");
            seen.linesAfterNew = Lines(*editor->ContactsLB);
            seen.selectedAfterNew = editor->ContactsLB->ItemIndex();
            // The new line stands for the new contact, not for the working list's
            // item at the same index.
            QTest::mouseClick(editor->RemoveBtn, Qt::LeftButton);
            seen.linesAfterRemove = Lines(*editor->ContactsLB);
            seen.workingAfterRemove = ContactNames(*editor->WorkMembers);
            newContact(editor, "Finn");
            // The contact editor keeps its Contact pointer after closing. It is noted here to
            // compare with the contact that Edit opens for the same line.
            seen.second = EditContForm->Contact;
            driver_.OnNextModal<quillfen::TEditContForm>([&seen](quillfen::TEditContForm *contactEditor) {
                seen.edited = contactEditor->Contact;
                QTest::mouseClick(contactEditor->CancelBtn, Qt::LeftButton);
            });
            QTest::mouseClick(editor->EditBtn, Qt::LeftButton);
            // Clears away the calls made while Eve and Finn were created, so the counts at the end
            // cover only what the group editor's OK does.
            book_->wab.Log().Clear();
        }, true);
    });
    EditGroupRow(2);

    QVERIFY(error.seen);
    QCOMPARE(error.text, QStringLiteral("Invalid variant type conversion."));
    QCOMPARE(seen.linesAtShowing, QStringList{"Ann"});
    QCOMPARE(seen.workingAtShowing, 3);
    QCOMPARE(seen.linesAfterNew, (QStringList{"Ann", "Eve"}));
    QCOMPARE(seen.selectedAfterNew, 1);
    QCOMPARE(seen.linesAfterRemove, QStringList{"Ann"});
    QCOMPARE(seen.workingAfterRemove, (QStringList{"Ann", "<null>", "Bob"}));
    QVERIFY(seen.second != nullptr);
    QCOMPARE(seen.edited, seen.second);
    // OK keeps the members that had no line and adds Finn only.
    QCOMPARE(MemberNames(*group), (QStringList{"Ann", "<null>", "Bob", "Finn"}));
    QCOMPARE(book_->wab.Log().Count("DeleteEntries"), 0);
    QCOMPARE(book_->wab.Log().Count("FakeDistList#1.CreateEntry"), 1);
}

void GroupEditorFakeTests::newContactWithoutContactAddsNothing()
{
    const Contact ann = book_->Named("Ann");
    book_->Group("Team", {ann});
    Open();
    ReportedError error;
    struct Seen {
        QStringList lines;
        // An initial value of -2 is neither a line index nor the -1 of an empty selection, so a
        // test that never reached the assignment is noticed.
        int selected = -2;
        QStringList working;
        int contactResult = -1;
        // Deliberately not null, and never dereferenced: the later check for null then proves that
        // the value was really read from the form.
        wab::TWABContact *contact = reinterpret_cast<wab::TWABContact *>(1);
    } seen;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        // Ann's line is selected first, to show that the failed attempt leaves the selection where
        // it was.
        ClickLine(*editor->ContactsLB, 0);
        driver_.OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *contactEditor) {
            QTest::keyClicks(contactEditor->FirstNameEd, "Zed");
            book_->wab.Log().FailCall("FakeContainer#1.CreateEntry", MAPI_E_NO_ACCESS);
            ExpectErrorWhileOpen(driver_, contactEditor, error);
            QTest::mouseClick(contactEditor->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->NewContBtn, Qt::LeftButton);
        // The result is mrOk although no contact was made, so the group editor cannot go by the
        // result alone. The null Contact is what tells it that there is nothing to add.
        seen.contactResult = EditContForm->ModalResult();
        seen.contact = EditContForm->Contact;
        seen.lines = Lines(*editor->ContactsLB);
        seen.selected = editor->ContactsLB->ItemIndex();
        seen.working = ContactNames(*editor->WorkMembers);
        // The refused CreateEntry is itself in the log and has to go, or the count of zero below
        // would not hold.
        book_->wab.Log().Clear();
    }, true);
    EditGroupRow(1);
    QVERIFY(error.seen);
    QVERIFY(error.windowOpen);
    QCOMPARE(error.text, ErrorText(MAPI_E_NO_ACCESS));
    QCOMPARE(seen.contactResult, forms::mrOk);
    QCOMPARE(seen.contact, nullptr);
    QCOMPARE(seen.lines, QStringList{"Ann"});
    QCOMPARE(seen.selected, 0);
    QCOMPARE(seen.working, QStringList{"Ann"});
    QCOMPARE(book_->wab.Log().Count("CreateEntry"), 0);
    QCOMPARE(MemberNames(*CurrentWAB->DistLists(0)), QStringList{"Ann"});
    QCOMPARE(CurrentWAB->ContactCount(), 1);
}

// The contact editor's save fails: the contact exists in the book object without an
// entry id. It must not join the working list, or the group's OK would stop at it and
// leave out every member after it.
void GroupEditorFakeTests::newContactNotSavedIsNotAdded()
{
    const Contact ann = book_->Named("Ann");
    book_->Named("Bob");
    book_->Group("Team", {ann});
    Open();
    ReportedError saveError;
    ReportedError refusal;
    QStringList linesAfter;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        driver_.OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *contactEditor) {
            QTest::keyClicks(contactEditor->FirstNameEd, "Zed");
            book_->wab.Log().FailCall("SaveChanges", MAPI_E_DISK_FULL);
            // Two messages come one after the other: the failed save while the contact editor is
            // open, then the group editor's refusal to take the contact. The second is queued only
            // when the first has been dealt with.
            ExpectErrorWhileOpen(driver_, contactEditor, saveError, [&] { ExpectErrorWhileOpen(driver_, editor, refusal); });
            QTest::mouseClick(contactEditor->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->NewContBtn, Qt::LeftButton);
        linesAfter = Lines(*editor->ContactsLB);
        // Bob is added after the refusal, so his presence at the end shows that the group's OK ran
        // through its whole list.
        ChooseMembers(driver_, editor, {{}, {{"Bob"}}, true});
    }, true);
    EditGroupRow(2);
    QVERIFY(saveError.seen);
    QCOMPARE(saveError.text, ErrorText(MAPI_E_DISK_FULL));
    QVERIFY(refusal.seen);
    QVERIFY(refusal.windowOpen);
    QCOMPARE(refusal.text, NotSavedText("Zed"));
    QCOMPARE(linesAfter, QStringList{"Ann"});
    QCOMPARE(MemberNames(*CurrentWAB->DistLists(0)), (QStringList{"Ann", "Bob"}));
    // The contact stays in the book object, unsaved, as the contact editor leaves it.
    QCOMPARE(CurrentWAB->ContactCount(), 3);
}

int main(int argc, char **argv)
{
    // The application object must exist before any widget is made, and init() makes the windows
    // only once qExec runs.
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    GroupEditorFakeTests tests;
    // The exit code is zero only when no test failed.
    return QTest::qExec(&tests, argc, argv);
}

#include "GroupEditorFakeTests.moc"

#include "EditGroup.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <initializer_list>
#include <unordered_set>

#include "Controls.h"
#include "EditCont.h"
#include "EntryFields.h"
#include "GroupCategories.h"
#include "ListBox.h"
#include "Memo.h"
#include "SelGrMemb.h"
#include "WabObj.h"

namespace quillfen {

TEditGroupForm *EditGroupForm = nullptr;

namespace {

std::unordered_set<const wab::TWABContact *> IdentitiesOf(const platform::ObjectList<wab::TWABContact> &list)
{
    std::unordered_set<const wab::TWABContact *> identities;
    for (int i = 0; i < list.Count(); ++i)
        identities.insert(list.Items(i));
    return identities;
}

} // namespace

TEditGroupForm::TEditGroupForm() : forms::TForm(QStringLiteral("Edit group"), 481, 450)
{
    DisplayNameEd = LabelledEdit(this, QStringLiteral("Group name:"), 16, 88, 8, 249);
    CreateDetails();
    CreateMembers();
    OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 104, 416, 75, 21);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 304, 416, 75, 21);
    OKBtn->setDefault(true);

    fields_ = {{
        {DisplayNameEd, PR_DISPLAY_NAME},
        {MobileEd, PR_MOBILE_TELEPHONE_NUMBER},
        {PhoneEd, PR_HOME_TELEPHONE_NUMBER},
        {EmailEd, PR_EMAIL_ADDRESS},
        {HomePageEd, PR_PERSONAL_HOME_PAGE},
        {NotesMem, PR_COMMENT},
        {HomeAddrStreetEd, PR_HOME_ADDRESS_STREET},
        {HomeAddrCityEd, PR_HOME_ADDRESS_CITY},
        {HomeAddrStateEd, PR_HOME_ADDRESS_STATE_OR_PROVINCE},
        {HomeAddrPostalEd, PR_HOME_ADDRESS_POSTAL_CODE},
        {HomeAddrContryEd, PR_HOME_ADDRESS_COUNTRY},
    }};

    // The boxes in table order, then the members and their buttons, then OK, Cancel.
    QWidget *previous = DisplayNameEd;
    for (int i = 1; i < FieldCount; ++i) {
        setTabOrder(previous, fields_[static_cast<std::size_t>(i)].box);
        previous = fields_[static_cast<std::size_t>(i)].box;
    }
    for (QWidget *next : std::initializer_list<QWidget *>{ContactsLB, SelectBtn, NewContBtn, EditBtn, RemoveBtn,
                                                           OKBtn, CancelBtn}) {
        setTabOrder(previous, next);
        previous = next;
    }
    // Each use starts in the group's name, whatever control the last one ended in.
    SetFirstControl(DisplayNameEd);

    forms::OnClick(SelectBtn, [this] { SelectBtnClick(); });
    forms::OnClick(NewContBtn, [this] { NewContBtnClick(); });
    forms::OnClick(EditBtn, [this] { EditBtnClick(); });
    forms::OnClick(RemoveBtn, [this] { RemoveBtnClick(); });
    ContactsLB->OnClick = [this] { ContactsLBClick(); };
    ContactsLB->OnDblClick = [this] { ContactsLBDblClick(); };
    SetModalButton(OKBtn, forms::mrOk, [this] { OKBtnClick(); });
    SetModalButton(CancelBtn, forms::mrCancel);
}

TEditGroupForm::~TEditGroupForm() = default;

void TEditGroupForm::CreateDetails()
{
    GroupBox1 = forms::MakeGroupBox(this, QStringLiteral("Group Details:"), 8, 36, 465, 181);
    MobileEd = LabelledEdit(GroupBox1, QStringLiteral("Mobile:"), 16, 80, 16);
    PhoneEd = LabelledEdit(GroupBox1, QStringLiteral("Phone:"), 16, 80, 40);
    EmailEd = LabelledEdit(GroupBox1, QStringLiteral("Email:"), 16, 80, 64);
    HomePageEd = LabelledEdit(GroupBox1, QStringLiteral("Home page:"), 16, 80, 88);
    NotesMem = LabelledMemo(GroupBox1, QStringLiteral("Notes:"), 16, 80, 116, 57);
    HomeAddrStreetEd = LabelledMemo(GroupBox1, QStringLiteral("Street:"), 248, 304, 16, 53);
    HomeAddrCityEd = LabelledEdit(GroupBox1, QStringLiteral("City:"), 248, 304, 72);
    HomeAddrStateEd = LabelledEdit(GroupBox1, QStringLiteral("State:"), 248, 304, 96);
    HomeAddrPostalEd = LabelledEdit(GroupBox1, QStringLiteral("Postal:"), 248, 304, 120);
    HomeAddrContryEd = LabelledEdit(GroupBox1, QStringLiteral("Country:"), 248, 304, 144);
}

void TEditGroupForm::CreateMembers()
{
    GroupBox2 = forms::MakeGroupBox(this, QStringLiteral("Group Members:"), 8, 224, 465, 177);
    ContactsLB = new forms::TListBox(GroupBox2);
    ContactsLB->setGeometry(16, 16, 329, 153);
    // A plain list box shows an "&" in a name as it is.
    ContactsLB->ShowAccelChar = false;
    SelectBtn = forms::MakeButton(GroupBox2, QStringLiteral("Select Members"), 360, 24, 89, 21);
    NewContBtn = forms::MakeButton(GroupBox2, QStringLiteral("New Contact..."), 360, 56, 89, 21);
    EditBtn = forms::MakeButton(GroupBox2, QStringLiteral("Edit..."), 360, 88, 89, 21);
    RemoveBtn = forms::MakeButton(GroupBox2, QStringLiteral("Remove"), 360, 120, 89, 21);
}

void TEditGroupForm::FormShow()
{
    // Every showing starts from the group's members as they are now, the same
    // objects, or from nothing for a new group.
    WorkMembers = std::make_unique<platform::ObjectList<wab::TWABContact>>();
    FillFields(fields_, Group);
    if (Group != nullptr) {
        const int count = Group->MemberCount();
        for (int i = 0; i < count; ++i)
            WorkMembers->Add(Group->Members(i));
    }
    RefreshMembers();
}

void TEditGroupForm::FormHide()
{
    // The selection window would otherwise keep a reference to the freed list until
    // its next showing.
    if (SelGrMembForm != nullptr && SelGrMembForm->WorkMembers == WorkMembers.get())
        SelGrMembForm->WorkMembers = nullptr;
    WorkMembers.reset();
}

void TEditGroupForm::RefreshMembers()
{
    {
        forms::TBatchUpdate batch(*ContactsLB);
        ContactsLB->Clear();
        const int count = WorkMembers->Count();
        for (int i = 0; i < count; ++i) {
            wab::TWABContact *member = WorkMembers->Items(i);
            ContactsLB->Add(DisplayNameOf(*member), member);
        }
    }
    UpdateButtons();
}

void TEditGroupForm::UpdateButtons()
{
    // A button that disables itself under the focus hands it to the list, not on to
    // OK, where the next Space would end the window.
    const bool selected = ContactsLB->ItemIndex() >= 0;
    forms::EnableControl(EditBtn, selected, ContactsLB);
    forms::EnableControl(RemoveBtn, selected, ContactsLB);
}

wab::TWABContact *TEditGroupForm::LineContact(int line) const
{
    return static_cast<wab::TWABContact *>(ContactsLB->Object(line));
}

// Line i stands for WorkMembers[i] as long as every member got its line. When a
// refill stopped at a member without a display name, the members after it have no
// line, and a line added later by "New Contact..." stands further down the working
// list: the object the line carries says which item it is.
int TEditGroupForm::MemberIndexOfLine(int line) const
{
    wab::TWABContact *contact = LineContact(line);
    if (line < WorkMembers->Count() && WorkMembers->Items(line) == contact)
        return line;
    return WorkMembers->IndexOf(contact);
}

void TEditGroupForm::SelectBtnClick()
{
    // The selection window works on this very list, not on a copy.
    SelGrMembForm->WAB = WAB;
    SelGrMembForm->WorkMembers = WorkMembers.get();
    if (SelGrMembForm->ShowModal() == forms::mrOk)
        RefreshMembers();
}

void TEditGroupForm::NewContBtnClick()
{
    EditContForm->WAB = WAB;
    EditContForm->Contact = nullptr;
    if (EditContForm->ShowModal() != forms::mrOk)
        return;
    // The editor closes with OK also when creating the contact failed (its error was
    // shown then); there is nothing to add.
    wab::TWABContact *contact = EditContForm->Contact;
    if (contact == nullptr)
        return;
    // When its save failed, the contact has no entry id for a member entry to refer
    // to, and the group's OK would stop at it, leaving out every member after it.
    if (!IsSaved(*contact))
        RefuseUnsavedMembers({QString::fromStdString(contact->GetProp(PR_DISPLAY_NAME).ToTextLenient())});
    // The contact is saved already; it joins the group only on OK here.
    const QString text = DisplayNameOf(*contact);
    WorkMembers->Add(contact);
    ContactsLB->SetItemIndex(ContactsLB->Add(text, contact));
    UpdateButtons();
}

void TEditGroupForm::EditBtnClick()
{
    const int line = ContactsLB->ItemIndex();
    if (line < 0)
        return;
    wab::TWABContact *contact = LineContact(line);
    EditContForm->WAB = WAB;
    EditContForm->Contact = contact;
    if (EditContForm->ShowModal() != forms::mrOk)
        return;
    // The editor saved the contact itself; the line keeps its place and selection.
    ContactsLB->SetText(line, DisplayNameOf(*contact));
    UpdateButtons();
}

void TEditGroupForm::RemoveBtnClick()
{
    const int line = ContactsLB->ItemIndex();
    if (line < 0)
        return;
    // Only the working list changes; the group follows on OK.
    WorkMembers->Delete(MemberIndexOfLine(line));
    ContactsLB->Delete(line);
    ContactsLB->SetItemIndex(-1);
    UpdateButtons();
}

void TEditGroupForm::ContactsLBClick()
{
    UpdateButtons();
}

void TEditGroupForm::ContactsLBDblClick()
{
    if (ContactsLB->ItemIndex() >= 0)
        EditBtnClick();
}

void TEditGroupForm::OKBtnClick()
{
    // In this order; a failure stops here with the steps before it done.
    if (Group == nullptr)
        Group = WAB->NewDistList();
    const QString nameBefore = transfer::groupName(*Group);
    StoreFields(fields_, *Group);
    Group->SaveList();
    transfer::groupRenamed(*Group, nameBefore);
    RemoveLeavers();
    AddJoiners();
}

void TEditGroupForm::RemoveLeavers()
{
    // From the last member down, so that the members not visited yet keep their
    // indices. Presence is by identity; the set spares a search of the working list
    // for every member.
    const std::unordered_set<const wab::TWABContact *> staying = IdentitiesOf(*WorkMembers);
    for (int n = Group->MemberCount() - 1; n >= 0; --n) {
        if (staying.count(Group->Members(n)) == 0)
            transfer::leaveGroup(*Group, n);
    }
}

void TEditGroupForm::AddJoiners()
{
    // Members still in the group are passed too; joinGroup leaves them, and their
    // cards, as they are.
    const int count = WorkMembers->Count();
    for (int i = 0; i < count; ++i)
        transfer::joinGroup(*Group, *WorkMembers->Items(i));
}

} // namespace quillfen

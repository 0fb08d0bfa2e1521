#include "SelGrMemb.h"

#include <QLabel>
#include <QPushButton>

#include <exception>
#include <unordered_set>

#include "Controls.h"
#include "EntryFields.h"
#include "ListBox.h"
#include "WabObj.h"

namespace quillfen {

TSelGrMembForm *SelGrMembForm = nullptr;

namespace {

wab::TWABContact *ContactOf(const forms::TListBox &list, int line)
{
    return static_cast<wab::TWABContact *>(list.Object(line));
}

// Both lists: several lines selected with click, Ctrl+click and Shift+click, drawn the
// plain way, where an "&" underlines the character after it.
forms::TListBox *MakeMemberList(QWidget *parent, int x)
{
    auto *list = new forms::TListBox(parent);
    list->setGeometry(x, 24, 209, 321);
    list->SetExtendedSelect(true);
    list->ShowAccelChar = true;
    return list;
}

} // namespace

TSelGrMembForm::TSelGrMembForm() : forms::TForm(QStringLiteral("Select Group Members"), 473, 393)
{
    Label1 = forms::MakeLabel(this, QStringLiteral("All contacts:"), 8, 8);
    Label2 = forms::MakeLabel(this, QStringLiteral("Selected contacts:"), 256, 8);
    AllContactsLB = MakeMemberList(this, 8);
    SelContactsLB = MakeMemberList(this, 256);
    SelectBtn = forms::MakeButton(this, QStringLiteral("->"), 224, 32, 25, 25);
    UnselBtn = forms::MakeButton(this, QStringLiteral("<-"), 224, 72, 25, 25);
    OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 104, 357, 75, 21);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 296, 357, 75, 21);
    OKBtn->setDefault(true);

    setTabOrder(AllContactsLB, SelContactsLB);
    setTabOrder(SelContactsLB, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, SelectBtn);
    setTabOrder(SelectBtn, UnselBtn);
    // Each use starts in the list of all contacts, wherever the last one ended.
    SetFirstControl(AllContactsLB);

    forms::OnClick(SelectBtn, [this] { SelectBtnClick(); });
    forms::OnClick(UnselBtn, [this] { UnselBtnClick(); });
    SetModalButton(OKBtn, forms::mrOk, [this] { OKBtnClick(); });
    SetModalButton(CancelBtn, forms::mrCancel);
}

void TSelGrMembForm::FormShow()
{
    // The right list is rebuilt even when the left one stops at a nameless contact:
    // lines kept from an earlier showing may stand for objects freed since.
    std::exception_ptr leftError;
    try {
        FillAllContacts();
    } catch (...) {
        leftError = std::current_exception();
    }
    // OK replaces the working list with the right list, so a right list that could
    // not be filled completely must never reach it: OK stays off for this showing.
    OKBtn->setEnabled(false);
    try {
        RefreshSelected();
        OKBtn->setEnabled(true);
    } catch (...) {
        if (leftError == nullptr)
            throw;
    }
    if (leftError != nullptr)
        std::rethrow_exception(leftError);
}

void TSelGrMembForm::FillAllContacts()
{
    forms::TBatchUpdate batch(*AllContactsLB);
    AllContactsLB->Clear();
    const int count = WAB->ContactCount();
    for (int i = 0; i < count; ++i) {
        wab::TWABContact *contact = WAB->Contacts(i);
        AllContactsLB->Add(DisplayNameOf(*contact), contact);
    }
}

void TSelGrMembForm::RefreshSelected()
{
    forms::TBatchUpdate batch(*SelContactsLB);
    SelContactsLB->Clear();
    const int count = WorkMembers->Count();
    for (int i = 0; i < count; ++i) {
        wab::TWABContact *member = WorkMembers->Items(i);
        SelContactsLB->Add(DisplayNameOf(*member), member);
    }
}

void TSelGrMembForm::SelectBtnClick()
{
    // Nothing is compared with the lines already on the right: OK drops repeats. A
    // contact whose save failed stays on the left, and the user learns why.
    QStringList unsaved;
    const int count = AllContactsLB->Count();
    for (int i = 0; i < count; ++i) {
        if (!AllContactsLB->Selected(i))
            continue;
        wab::TWABContact *contact = ContactOf(*AllContactsLB, i);
        if (IsSaved(*contact))
            SelContactsLB->Add(AllContactsLB->Text(i), contact);
        else
            unsaved << AllContactsLB->Text(i);
    }
    if (!unsaved.isEmpty())
        RefuseUnsavedMembers(unsaved);
}

void TSelGrMembForm::UnselBtnClick()
{
    // From the end, so that the lines not visited yet keep their indices.
    for (int i = SelContactsLB->Count() - 1; i >= 0; --i) {
        if (SelContactsLB->Selected(i))
            SelContactsLB->Delete(i);
    }
}

void TSelGrMembForm::OKBtnClick()
{
    // Each object once (by identity, not by name), at the place of its first line; the
    // list owns none of them. The set answers "already there?" without a search of
    // the list for every line.
    WorkMembers->Clear();
    std::unordered_set<const wab::TWABContact *> taken;
    const int count = SelContactsLB->Count();
    for (int i = 0; i < count; ++i) {
        wab::TWABContact *member = ContactOf(*SelContactsLB, i);
        if (taken.insert(member).second)
            WorkMembers->Add(member);
    }
}

} // namespace quillfen

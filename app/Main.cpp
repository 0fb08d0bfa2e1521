#include "Main.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include <vector>

#include "Controls.h"
#include "DefaultBook.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "EntryFields.h"
#include "Errors.h"
#include "Form.h"
#include "Registry.h"
#include "WabObj.h"

namespace quillfen {

wab::TWAB *CurrentWAB = nullptr;
TMainForm *MainForm = nullptr;

namespace {

// The open dialog, made anew for every Open so that nothing of an earlier use (the
// file selected last time, a list of completions) is left to be confirmed again or to
// stay on screen. Returns the chosen file's full name, or nothing when cancelled.
QString ChooseWabFile(QWidget *owner, const QString &proposed)
{
    // Qt's own dialog, not the desktop's, so that it behaves the same everywhere.
    QFileDialog dialog(owner);
    dialog.setFont(forms::DefaultFont());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile); // the file need not exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QStringLiteral("*.wab"));
    dialog.setDefaultSuffix(QStringLiteral("wab"));
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // The completion list is a window of its own; it goes with the dialog.
    for (const QCompleter *completer : dialog.findChildren<QCompleter *>())
        if (completer->popup() != nullptr)
            completer->popup()->hide();
    return chosen ? dialog.selectedFiles().value(0) : QString();
}

} // namespace

std::string GetDefaultWabFile() { return wab::GetDefaultWabFile(); }

TMainForm::TMainForm() : forms::TForm(QStringLiteral("Quillfen Demo"), 321, 402)
{
    OpenBtn = forms::MakeButton(this, QStringLiteral("Open WAB..."), 8, 8, 75, 21);
    ContactsLB = new forms::TListBox(this);
    ContactsLB->setGeometry(8, 40, 209, 353);
    AddBtn = forms::MakeButton(this, QStringLiteral("< Add"), 232, 48, 75, 21);
    EditBtn = forms::MakeButton(this, QStringLiteral("Edit..."), 232, 80, 75, 21);
    DeleteBtn = forms::MakeButton(this, QStringLiteral("Delete"), 232, 112, 75, 21);
    AddBtn->setEnabled(false);
    EditBtn->setEnabled(false);
    DeleteBtn->setEnabled(false);
    setTabOrder(OpenBtn, ContactsLB);
    setTabOrder(ContactsLB, AddBtn);
    setTabOrder(AddBtn, EditBtn);
    setTabOrder(EditBtn, DeleteBtn);

    AddPM = new QMenu(this);
    // A menu is a window of its own and would take the desktop's font otherwise.
    AddPM->setFont(forms::DefaultFont());
    AddContactMI = AddPM->addAction(QStringLiteral("Add Contact..."));
    AddGroupMI = AddPM->addAction(QStringLiteral("Add Group..."));

    forms::OnClick(OpenBtn, [this] { OpenBtnClick(); });
    forms::OnClick(AddBtn, [this] { AddBtnClick(); });
    forms::OnClick(EditBtn, [this] { EditBtnClick(); });
    forms::OnClick(DeleteBtn, [this] { DeleteBtnClick(); });
    forms::OnClick(AddContactMI, [this] { AddContClick(); });
    forms::OnClick(AddGroupMI, [this] { AddGroupClick(); });
    ContactsLB->OnClick = [this] { ContactsLBClick(); };
    ContactsLB->OnDblClick = [this] { ContactsLBDblClick(); };
    ContactsLB->OnEnterKey = [this] { ContactsLBEnterKey(); };
    ContactsLB->OnDrawItem = [this](forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                                    forms::TOwnerDrawState state) {
        ContactsLBDrawItem(control, index, canvas, rect, state);
    };
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::FormDestroy()
{
    delete CurrentWAB;
    CurrentWAB = nullptr;
}

void TMainForm::OpenBtnClick()
{
    // Every Open starts from the registered default, never from the previous choice.
    const QString fileName = ChooseWabFile(this, QString::fromStdString(GetDefaultWabFile()));
    if (fileName.isEmpty())
        return;
    CloseAddressBook();
    CurrentWAB = new wab::TWAB(fileName.toStdString());
    RefreshList();
}

void TMainForm::CloseAddressBook()
{
    // The rows go with the object they mirror, so that nothing is drawn from it or
    // reaches it once it is freed, even when the next one cannot be opened.
    delete CurrentWAB;
    CurrentWAB = nullptr;
    ContactsLB->Clear();
    UpdateButtons();
}

void TMainForm::RefreshList()
{
    // Add needs only the open book, so it is there even when a nameless entry stops
    // the refill below: the user can still add to the book and repair it.
    forms::EnableControl(AddBtn, CurrentWAB != nullptr, ContactsLB);
    {
        forms::TBatchUpdate batch(*ContactsLB);
        ContactsLB->Clear();
        if (CurrentWAB != nullptr) {
            for (int i = 0; i < CurrentWAB->ContactCount(); ++i)
                ContactsLB->Add(DisplayNameOf(*CurrentWAB->Contacts(i)));
            for (int i = 0; i < CurrentWAB->DistListCount(); ++i)
                ContactsLB->Add(DisplayNameOf(*CurrentWAB->DistLists(i)));
        }
    }
    UpdateButtons();
}

void TMainForm::UpdateButtons()
{
    // A button that disables itself under the focus hands it to the list, not on to a
    // button that opens a dialog.
    const bool selected = ContactsLB->ItemIndex() >= 0;
    forms::EnableControl(AddBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(EditBtn, selected, ContactsLB);
    forms::EnableControl(DeleteBtn, selected, ContactsLB);
}

void TMainForm::AddBtnClick()
{
    // The menu opens to the left of the button, its right edge at the button's left
    // edge and its top at the button's top.
    const QPoint corner = mapToGlobal(AddBtn->geometry().topLeft());
    AddPM->popup(QPoint(corner.x() - AddPM->sizeHint().width(), corner.y()));
}

void TMainForm::AddContClick()
{
    if (CurrentWAB == nullptr)
        return;
    EditContForm->WAB = CurrentWAB;
    EditContForm->Contact = nullptr;
    if (EditContForm->ShowModal() == forms::mrOk)
        RefreshList();
}

void TMainForm::AddGroupClick()
{
    if (CurrentWAB == nullptr)
        return;
    EditGroupForm->WAB = CurrentWAB;
    EditGroupForm->Group = nullptr;
    EditGroupForm->ShowModal();
    RefreshList();
}

void TMainForm::EditSelectedContact()
{
    const int row = ContactsLB->ItemIndex();
    EditContForm->WAB = CurrentWAB;
    EditContForm->Contact = CurrentWAB->Contacts(row);
    if (EditContForm->ShowModal() != forms::mrOk)
        return;
    ContactsLB->SetText(row, DisplayNameOf(*EditContForm->Contact));
    ContactsLB->SetItemIndex(row);
    UpdateButtons();
}

void TMainForm::EditSelectedGroup()
{
    const int row = ContactsLB->ItemIndex();
    EditGroupForm->WAB = CurrentWAB;
    EditGroupForm->Group = CurrentWAB->DistLists(row - CurrentWAB->ContactCount());
    EditGroupForm->ShowModal();
    RefreshList();
}

void TMainForm::EditBtnClick()
{
    const int row = ContactsLB->ItemIndex();
    if (CurrentWAB == nullptr || row < 0)
        return;
    if (row < CurrentWAB->ContactCount())
        EditSelectedContact();
    else
        EditSelectedGroup();
}

void TMainForm::DeleteBtnClick()
{
    const int row = ContactsLB->ItemIndex();
    if (CurrentWAB == nullptr || row < 0)
        return;
    const int contacts = CurrentWAB->ContactCount();
    if (row < contacts)
        CurrentWAB->DeleteContact(row);
    else
        CurrentWAB->DeleteDistList(row - contacts);
    ContactsLB->Delete(row);
    ContactsLB->SetItemIndex(-1);
    UpdateButtons();
}

void TMainForm::ContactsLBClick()
{
    UpdateButtons();
}

void TMainForm::ContactsLBDblClick()
{
    if (ContactsLB->ItemIndex() >= 0)
        EditBtnClick();
}

void TMainForm::ContactsLBEnterKey()
{
    // Enter opens the selected row, as a double click does; the window has no
    // default button for it to press.
    if (ContactsLB->ItemIndex() >= 0)
        EditBtnClick();
}

void TMainForm::ContactsLBDrawItem(forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                                   forms::TOwnerDrawState)
{
    if (CurrentWAB == nullptr)
        return;
    canvas.fillRect(rect, canvas.brush());
    // Read at every row: after a contact is deleted the bold rows start one row higher.
    if (index >= CurrentWAB->ContactCount()) {
        QFont bold = canvas.font();
        bold.setBold(true);
        canvas.setFont(bold);
    }
    canvas.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    control.Text(index));
}

} // namespace quillfen

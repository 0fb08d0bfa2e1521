#pragma once
// The main window: opens an address book file and lists all its contacts, then all its
// groups; adds, edits and deletes them.

#include <QRect>

#include <string>

#include "Form.h"
#include "ListBox.h"

class QMenu;
class QPainter;
class QPushButton;

namespace wab {
class TWAB;
}

namespace quillfen {

// The program's only address book object; null while none is open. Owned here: Open
// replaces it, the main window's destruction frees it.
extern wab::TWAB *CurrentWAB;

// The current user's default address book file, empty when none is registered.
std::string GetDefaultWabFile();

class TMainForm : public forms::TForm {
    Q_OBJECT

public:
    TMainForm();
    ~TMainForm() override;

    TMainForm(const TMainForm &) = delete;
    TMainForm &operator=(const TMainForm &) = delete;

    void RefreshList();
    void UpdateButtons();
    void EditSelectedContact();
    void EditSelectedGroup();

    void FormDestroy();
    void OpenBtnClick();
    void AddBtnClick();
    void AddContClick();
    void AddGroupClick();
    void EditBtnClick();
    void DeleteBtnClick();
    void ContactsLBClick();
    void ContactsLBDblClick();
    void ContactsLBEnterKey();
    void ContactsLBDrawItem(forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                            forms::TOwnerDrawState state);

    QPushButton *OpenBtn;
    forms::TListBox *ContactsLB;
    QPushButton *AddBtn;
    QPushButton *EditBtn;
    QPushButton *DeleteBtn;
    QMenu *AddPM;
    QAction *AddContactMI;
    QAction *AddGroupMI;

private:
    void CloseAddressBook();
};

extern TMainForm *MainForm;

} // namespace quillfen

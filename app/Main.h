#pragma once
// The main window: opens an address book file and lists all its contacts, then all its
// groups; adds, edits and deletes them.

#include <QRect>

#include <string>

#include "FindIndex.h"
#include "Form.h"
#include "ListBox.h"

class QLabel;
class QLineEdit;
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

    // The find box: typing finds from the selected row on, Enter and F3 the next match,
    // Shift+F3 the previous one, each wrapping around the list; Ctrl+F goes to the box.
    void FindEdEnter();
    void FindEdChange();
    void FindNext();
    void FindPrevious();
    void FindShortcutPress();
    // The prepared texts the find box searches, built when the box gets the focus or at
    // the first find after a refill, whichever comes first.
    const TFindIndex &FindIndex();

    QPushButton *OpenBtn;
    forms::TListBox *ContactsLB;
    QPushButton *AddBtn;
    QPushButton *EditBtn;
    QPushButton *DeleteBtn;
    QMenu *AddPM;
    QAction *AddContactMI;
    QAction *AddGroupMI;
    QLabel *FindLabel;
    QLineEdit *FindEd;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CloseAddressBook();
    void CreateFindBox();
    // Finds from start by step and selects the match as a click would; shows the
    // no-match cue when nothing matches.
    void FindFrom(int start, int step);
    void SelectFoundRow(int row);
    void ShowNoMatch(bool noMatch);

    TFindIndex findIndex_;
};

extern TMainForm *MainForm;

} // namespace quillfen

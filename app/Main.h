#pragma once
// The main window: opens an address book file and lists all its contacts, then all its
// groups; adds, edits and deletes them.

#include <QRect>
#include <QStringList>

#include <functional>
#include <string>

#include "BookSync.h"
#include "FindIndex.h"
#include "Form.h"
#include "Import.h"
#include "ListBox.h"
#include "VCard.h"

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

    // vCard files: Import asks for files and imports each into the open book, all or
    // nothing per file; Export writes the whole book, or, with a row selected, offers
    // that row's entry as well.
    void ImportBtnClick();
    void ExportBtnClick();
    void ExportEntryClick();
    void ExportBookClick();
    // A file given on the command line: offers to import a vCard file into the default
    // book; an address book file is opened.
    void OfferImport(const QString &fileName);

    // Sync with the book's CardDAV account, set up first when the book has none. The
    // summary's "Account..." opens the account again, to change or forget it.
    void SyncBtnClick();
    // The account dialog; true when an account was kept.
    bool EditSyncAccount();

    // The duplicates dialog over the open book; the list shows what its merges did.
    void DuplicatesBtnClick();

    // How long an import or export runs before its progress window shows.
    int ProgressDelayMs = 500;

    QPushButton *OpenBtn;
    forms::TListBox *ContactsLB;
    QPushButton *AddBtn;
    QPushButton *EditBtn;
    QPushButton *DeleteBtn;
    QMenu *AddPM;
    QAction *AddContactMI;
    QAction *AddGroupMI;
    QLabel *FindLabel;
    QLabel *TransferStatusLbl;
    QLineEdit *FindEd;
    QPushButton *ImportBtn;
    QPushButton *ExportBtn;
    QMenu *ExportPM;
    QAction *ExportEntryMI;
    QAction *ExportBookMI;
    QPushButton *SyncBtn;
    QPushButton *DuplicatesBtn;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CloseAddressBook();
    void CreateFindBox();
    void CreateTransferButtons();
    void CreateDuplicatesButton();
    // Opens the book and lists it; then says in an error box how many entries the
    // library could not read, unless told that it was said before (a reopening).
    void OpenBookFile(const QString &fileName, bool sayUnreadable = true);
    void ImportFiles(const QStringList &files);
    // After an import that changed nothing the object may hold what the file does not.
    void ReopenBook();
    void ExportData(const QString &proposed, const std::function<QByteArray(vcard::VCardVersion, const transfer::Progress &)> &make);
    void PopupLeftOf(QMenu *menu, const QPushButton *button);
    // Finds from start by step and selects the match as a click would; shows the
    // no-match cue when nothing matches.
    void FindFrom(int start, int step);
    void SelectFoundRow(int row);
    void ShowNoMatch(bool noMatch);

    TFindIndex findIndex_;
    // The open book's file, for reopening it and as the folder the dialogs start in.
    QString bookFile_;
    // Sync passwords typed in this session, where no secret store keeps them.
    TSyncPasswords syncPasswords_;
};

extern TMainForm *MainForm;

} // namespace quillfen

#pragma once
// The member selection window: picks a group's members from all contacts. It edits the
// group editor's working member list and nothing else: no address book call is made
// here, and no entry object is created or freed.

#include "Form.h"
#include "ObjectList.h"

class QLabel;
class QPushButton;

namespace forms {
class TListBox;
}

namespace wab {
class TWAB;
class TWABContact;
} // namespace wab

namespace quillfen {

class TSelGrMembForm : public forms::TForm {
    Q_OBJECT

public:
    TSelGrMembForm();

    // Set by the group editor before each showing; neither is owned. After OK the
    // working list holds exactly the distinct objects of the right-hand list; after
    // Cancel it is untouched.
    wab::TWAB *WAB = nullptr;
    platform::ObjectList<wab::TWABContact> *WorkMembers = nullptr;

    void SelectBtnClick();
    void UnselBtnClick();
    void OKBtnClick();
    void RefreshSelected();

    QLabel *Label1;
    QLabel *Label2;
    forms::TListBox *AllContactsLB;
    forms::TListBox *SelContactsLB;
    QPushButton *SelectBtn;
    QPushButton *UnselBtn;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

protected:
    void FormShow() override;

private:
    void FillAllContacts();
};

extern TSelGrMembForm *SelGrMembForm;

} // namespace quillfen

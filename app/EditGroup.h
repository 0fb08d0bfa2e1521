#pragma once
// The group editor: eleven text properties of one group, or of a new one that OK
// creates, and the group's members. Membership is edited on a working list of contact
// objects; the group itself changes only on OK.

#include <array>
#include <memory>

#include "EntryFields.h"
#include "Form.h"
#include "ObjectList.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace forms {
class TListBox;
class TMemo;
} // namespace forms

namespace wab {
class TWAB;
class TWABContact;
class TWABDistList;
} // namespace wab

namespace quillfen {

class TEditGroupForm : public forms::TForm {
    Q_OBJECT

public:
    TEditGroupForm();
    ~TEditGroupForm() override;

    TEditGroupForm(const TEditGroupForm &) = delete;
    TEditGroupForm &operator=(const TEditGroupForm &) = delete;

    // The working member list: made new at every showing, freed at every hiding. It
    // holds references only; the entries belong to the address book object or to the
    // group.
    std::unique_ptr<platform::ObjectList<wab::TWABContact>> WorkMembers;
    // Set by the caller before each showing; neither is owned. A null Group makes OK
    // create one; after such an OK, Group is the new group.
    wab::TWAB *WAB = nullptr;
    wab::TWABDistList *Group = nullptr;

    void OKBtnClick();
    void SelectBtnClick();
    void NewContBtnClick();
    void EditBtnClick();
    void RemoveBtnClick();
    void ContactsLBClick();
    void ContactsLBDblClick();
    void RefreshMembers();
    void UpdateButtons();

    QLineEdit *DisplayNameEd;
    QGroupBox *GroupBox1;
    QLineEdit *MobileEd;
    QLineEdit *PhoneEd;
    QLineEdit *EmailEd;
    QLineEdit *HomePageEd;
    forms::TMemo *NotesMem;
    forms::TMemo *HomeAddrStreetEd;
    QLineEdit *HomeAddrCityEd;
    QLineEdit *HomeAddrStateEd;
    QLineEdit *HomeAddrPostalEd;
    QLineEdit *HomeAddrContryEd;
    QGroupBox *GroupBox2;
    forms::TListBox *ContactsLB;
    QPushButton *SelectBtn;
    QPushButton *NewContBtn;
    QPushButton *EditBtn;
    QPushButton *RemoveBtn;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

    // The boxes in the order in which they are filled and stored, with their tags.
    using Field = TEntryField;
    static constexpr int FieldCount = 11;
    const std::array<Field, FieldCount> &Fields() const { return fields_; }

protected:
    void FormShow() override;
    void FormHide() override;

private:
    void CreateDetails();
    void CreateMembers();
    wab::TWABContact *LineContact(int line) const;
    int MemberIndexOfLine(int line) const;
    void RemoveLeavers();
    void AddJoiners();

    std::array<Field, FieldCount> fields_{};
};

extern TEditGroupForm *EditGroupForm;

} // namespace quillfen

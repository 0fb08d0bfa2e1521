#pragma once
// The contact editor: 23 text properties of one contact, or of a new one that OK
// creates, and through "More..." every other value the contact keeps.

#include <array>
#include <optional>

#include "EntryFields.h"
#include "Form.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace forms {
class TMemo;
}

namespace wab {
class TWAB;
class TWABContact;
} // namespace wab

namespace quillfen {

class TEditContForm : public forms::TForm {
    Q_OBJECT

public:
    TEditContForm();

    // Set by the caller before each showing; neither is owned. A null Contact makes OK
    // create one; after OK, Contact is the contact edited or created.
    wab::TWAB *WAB = nullptr;
    wab::TWABContact *Contact = nullptr;

    void NameEdChange();
    void OKBtnClick();
    void MoreBtnClick();

    QLineEdit *DisplayNameEd;
    QGroupBox *PersonalGB;
    QLineEdit *FirstNameEd;
    QLineEdit *LastNameEd;
    QLineEdit *MobileEd;
    QLineEdit *PhoneEd;
    QLineEdit *EmailEd;
    QLineEdit *HomePageEd;
    QGroupBox *HomeAddrGB;
    forms::TMemo *HomeAddrStreetEd;
    QLineEdit *HomeAddrCityEd;
    QLineEdit *HomeAddrStateEd;
    QLineEdit *HomeAddrPostalEd;
    QLineEdit *HomeAddrContryEd;
    QGroupBox *BusinessGB;
    QLineEdit *CompanyEd;
    QLineEdit *ProfessionEd;
    QLineEdit *BusFaxEd;
    QLineEdit *BusPhoneEd;
    QLineEdit *BusHomePageEd;
    QGroupBox *BusAddrGB;
    forms::TMemo *BusAddrStreetEd;
    QLineEdit *BusAddrCityEd;
    QLineEdit *BusAddrStateEd;
    QLineEdit *BusAddrPostalEd;
    QLineEdit *BusAddrCountryEd;
    forms::TMemo *NotesMem;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QPushButton *MoreBtn;

    // The boxes in the order in which they are filled and stored, with their tags.
    using Field = TEntryField;
    static constexpr int FieldCount = 23;
    const std::array<Field, FieldCount> &Fields() const { return fields_; }

protected:
    void FormShow() override;

private:
    void CreatePersonal();
    void CreateBusiness();
    QString StoredKeptText() const;

    std::array<Field, FieldCount> fields_{};
    bool filling_ = false;
    // The kept properties as "More..." left them in this use; none while untouched.
    std::optional<QString> keptEdit_;
};

extern TEditContForm *EditContForm;

} // namespace quillfen

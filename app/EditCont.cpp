#include "EditCont.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>

#include "CategoryMembers.h"
#include "Controls.h"
#include "EditMore.h"
#include "EntryFields.h"
#include "Memo.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen {

TEditContForm *EditContForm = nullptr;

TEditContForm::TEditContForm() : forms::TForm(QStringLiteral("Edit contact"), 521, 497)
{
    DisplayNameEd = LabelledEdit(this, QStringLiteral("Display name:"), 16, 88, 8, 249);
    CreatePersonal();
    CreateBusiness();
    forms::MakeLabel(this, QStringLiteral("Notes:"), 32, 392);
    NotesMem = forms::MakeMemo(this, 88, 392, 409, 57);
    OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 112, 464, 75, 21);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 328, 464, 75, 21);
    OKBtn->setDefault(true);
    // In the free space between the given buttons.
    MoreBtn = forms::MakeButton(this, QStringLiteral("&More..."), 220, 464, 75, 21);

    fields_ = {{
        {DisplayNameEd, PR_DISPLAY_NAME},
        {FirstNameEd, PR_GIVEN_NAME},
        {LastNameEd, PR_SURNAME},
        {MobileEd, PR_MOBILE_TELEPHONE_NUMBER},
        {PhoneEd, PR_HOME_TELEPHONE_NUMBER},
        {EmailEd, PR_EMAIL_ADDRESS},
        {HomePageEd, PR_PERSONAL_HOME_PAGE},
        {HomeAddrStreetEd, PR_HOME_ADDRESS_STREET},
        {HomeAddrCityEd, PR_HOME_ADDRESS_CITY},
        {HomeAddrStateEd, PR_HOME_ADDRESS_STATE_OR_PROVINCE},
        {HomeAddrPostalEd, PR_HOME_ADDRESS_POSTAL_CODE},
        {HomeAddrContryEd, PR_HOME_ADDRESS_COUNTRY},
        {CompanyEd, PR_COMPANY_NAME},
        {ProfessionEd, PR_PROFESSION},
        {BusFaxEd, PR_BUSINESS_FAX_NUMBER},
        {BusPhoneEd, PR_BUSINESS_TELEPHONE_NUMBER},
        {BusHomePageEd, PR_BUSINESS_HOME_PAGE},
        {BusAddrStreetEd, PR_STREET_ADDRESS},
        {BusAddrCityEd, PR_LOCALITY},
        {BusAddrStateEd, PR_STATE_OR_PROVINCE},
        {BusAddrPostalEd, PR_POSTAL_CODE},
        {BusAddrCountryEd, PR_COUNTRY},
        {NotesMem, PR_COMMENT},
    }};

    // Rows 2 to 22, the notes, the buttons, and the display name last.
    QWidget *previous = fields_[1].box;
    for (int i = 2; i < FieldCount; ++i) {
        setTabOrder(previous, fields_[static_cast<std::size_t>(i)].box);
        previous = fields_[static_cast<std::size_t>(i)].box;
    }
    setTabOrder(previous, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, DisplayNameEd);
    setTabOrder(DisplayNameEd, MoreBtn);
    // Each use starts in the first name, whatever box the last one ended in.
    SetFirstControl(FirstNameEd);

    forms::OnChange(FirstNameEd, [this] { NameEdChange(); });
    forms::OnChange(LastNameEd, [this] { NameEdChange(); });
    SetModalButton(OKBtn, forms::mrOk, [this] { OKBtnClick(); });
    SetModalButton(CancelBtn, forms::mrCancel);
    forms::OnClick(MoreBtn, [this] { MoreBtnClick(); });
}

void TEditContForm::CreatePersonal()
{
    PersonalGB = forms::MakeGroupBox(this, QStringLiteral("Personal:"), 8, 36, 249, 345);
    FirstNameEd = LabelledEdit(PersonalGB, QStringLiteral("First name:"), 16, 80, 16);
    LastNameEd = LabelledEdit(PersonalGB, QStringLiteral("Last name:"), 16, 80, 40);
    MobileEd = LabelledEdit(PersonalGB, QStringLiteral("Mobile:"), 16, 80, 64);
    PhoneEd = LabelledEdit(PersonalGB, QStringLiteral("Phone:"), 16, 80, 88);
    EmailEd = LabelledEdit(PersonalGB, QStringLiteral("Email:"), 16, 80, 112);
    HomePageEd = LabelledEdit(PersonalGB, QStringLiteral("Home page:"), 16, 80, 136);

    HomeAddrGB = forms::MakeGroupBox(PersonalGB, QStringLiteral("Home address:"), 8, 164, 233, 173);
    // Positions count from the enclosing group box. The street memo runs from 16 to 69, just above
    // the city at 72.
    HomeAddrStreetEd = LabelledMemo(HomeAddrGB, QStringLiteral("Street:"), 16, 72, 16, 53);
    HomeAddrCityEd = LabelledEdit(HomeAddrGB, QStringLiteral("City:"), 16, 72, 72);
    HomeAddrStateEd = LabelledEdit(HomeAddrGB, QStringLiteral("State:"), 16, 72, 96);
    HomeAddrPostalEd = LabelledEdit(HomeAddrGB, QStringLiteral("Postal:"), 16, 72, 120);
    HomeAddrContryEd = LabelledEdit(HomeAddrGB, QStringLiteral("Country:"), 16, 72, 144);
}

void TEditContForm::CreateBusiness()
{
    BusinessGB = forms::MakeGroupBox(this, QStringLiteral("Business:"), 264, 36, 249, 345);
    CompanyEd = LabelledEdit(BusinessGB, QStringLiteral("Company:"), 16, 80, 16);
    ProfessionEd = LabelledEdit(BusinessGB, QStringLiteral("Profession:"), 16, 80, 40);
    BusFaxEd = LabelledEdit(BusinessGB, QStringLiteral("Fax:"), 16, 80, 64);
    BusPhoneEd = LabelledEdit(BusinessGB, QStringLiteral("Phone:"), 16, 80, 88);
    BusHomePageEd = LabelledEdit(BusinessGB, QStringLiteral("Home page:"), 16, 80, 112);

    // Business has one row fewer than Personal; starting at 164 all the same keeps the two address
    // groups level.
    BusAddrGB = forms::MakeGroupBox(BusinessGB, QStringLiteral("Business address:"), 8, 164, 233, 173);
    BusAddrStreetEd = LabelledMemo(BusAddrGB, QStringLiteral("Street:"), 16, 72, 16, 53);
    BusAddrCityEd = LabelledEdit(BusAddrGB, QStringLiteral("City:"), 16, 72, 72);
    BusAddrStateEd = LabelledEdit(BusAddrGB, QStringLiteral("State:"), 16, 72, 96);
    BusAddrPostalEd = LabelledEdit(BusAddrGB, QStringLiteral("Postal:"), 16, 72, 120);
    BusAddrCountryEd = LabelledEdit(BusAddrGB, QStringLiteral("Country:"), 16, 72, 144);
}

void TEditContForm::FormShow()
{
    // Filling the first and last names is no change of the user's: composing then would
    // replace the stored display name (one another program wrote, say) with one made of
    // the two names, and OK would save it without the user touching a name.
    const QScopedValueRollback<bool> filling(filling_, true);
    FillFields(fields_, Contact);
    keptEdit_.reset();
}

QString TEditContForm::StoredKeptText() const
{
    if (Contact == nullptr)
        return {};
    const platform::Variant kept = Contact->GetProp(vcard::tags::VCardKept);
    return kept.IsNull() ? QString() : QString::fromStdString(kept.ToTextLenient());
}

void TEditContForm::MoreBtnClick()
{
    TEditMoreForm more(this);
    more.SetKeptText(keptEdit_ ? *keptEdit_ : StoredKeptText());
    if (more.ShowModal() == forms::mrOk)
        keptEdit_ = more.KeptText();
}

void TEditContForm::NameEdChange()
{
    if (filling_)
        return;
    const QString first = FirstNameEd->text();
    const QString last = LastNameEd->text();
    if (!first.isEmpty() && !last.isEmpty())
        DisplayNameEd->setText(first + QLatin1Char(' ') + last);
    else
        DisplayNameEd->setText(first + last);
}

void TEditContForm::OKBtnClick()
{
    if (Contact == nullptr)
        Contact = WAB->NewContact();
    StoreFields(fields_, *Contact);
    // Only what "More..." changed is written: an untouched contact keeps its kept text
    // as it was, byte for byte. Its CATEGORIES edited there are the groups it is in.
    transfer::CategoryMembers groups(*WAB);
    if (keptEdit_ && *keptEdit_ != StoredKeptText()) {
        vcard::VCardEntry edited;
        edited.kept = vcard::keptFromText(*keptEdit_);
        groups.changing(*Contact, edited);
        Contact->SetProp(vcard::tags::VCardKept, platform::Variant::FromString(keptEdit_->toStdString()));
    }
    Contact->SaveProps();
    groups.apply();
}

} // namespace quillfen

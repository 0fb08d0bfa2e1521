/*
 * Fills a fake address book and supplies the expected error texts and the error-box handler for
 * window tests. Each contact with a row, and each group, also gets an entry in rows_, which is
 * handed whole to the address book after every insertion. A group stores its members' entry ids,
 * so the contacts must be added before it.
 */
#include "FakeTesting.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <cstddef>

#include "Application.h"
#include "StatusMessages.h"

namespace testing_app {

FakeContact FakeBook::AddContact(std::vector<fake::FakeProp> props, bool withRow)
{
    FakeContact contact = wab.AddMailUser(std::move(props));
    // With one contact and one group listed, rowContacts_ is 1, so a new contact goes in at index
    // 1 and the group moves to 2.
    if (withRow) {
        // Contacts stay ahead of the groups, as in the library's own table.
        rows_.insert(rows_.begin() + std::ptrdiff_t(rowContacts_++), {MAPI_MAILUSER, contact->EntryId()});
        wab.PAB().SetRows(rows_);
    }
    contacts.push_back(contact);
    return contact;
}

FakeContact FakeBook::Nameless(bool withRow)
{
    return AddContact({fake::FakeProp::String8(PR_EMAIL_ADDRESS, "x@example.org")}, withRow);
}

FakeGroup FakeBook::Group(std::vector<fake::FakeProp> props, const std::vector<FakeContact> &members)
{
    FakeGroup group = wab.AddDistList(std::move(props));
    std::vector<fake::FakeRow> memberRows;
    for (const FakeContact &member : members)
        memberRows.push_back({MAPI_MAILUSER, member->EntryId()});
    group->SetRows(memberRows);
    rows_.push_back({MAPI_DISTLIST, group->EntryId()});
    wab.PAB().SetRows(rows_);
    groups.push_back(group);
    return group;
}

// rows_ and rowContacts_ are kept, so the table handed to wab is not changed.
void FakeBook::Forget()
{
    contacts.clear();
    groups.clear();
}

std::vector<fake::FakeProp> FakeBook::Props(const std::string &name)
{
    return {fake::FakeProp::String8(PR_DISPLAY_NAME, name)};
}

QString ErrorText(HRESULT status)
{
    return forms::ErrorMessageText(QString::fromStdString(platform::StatusMessage(status)));
}

QString NotSavedText(const QString &name)
{
    return QStringLiteral("The contact \"%1\" is not saved in the address book, so it cannot be a member of a "
                          "group. Save it with \"Edit...\" first.")
        .arg(name);
}

// This only arms the driver, so call it before the action that raises the error; window and error
// must still exist when the box appears.
void ExpectErrorWhileOpen(ModalDriver &driver, QWidget *window, ReportedError &error, std::function<void()> afterwards)
{
    driver.OnNextModal<QMessageBox>([window, &error, afterwards = std::move(afterwards)](QMessageBox *box) {
        error.seen = true;
        error.text = box->text();
        error.windowOpen = window->isVisible();
        if (afterwards)
            afterwards();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
}

} // namespace testing_app

#pragma once
// What the window suites over the recording fake library share: seeding a fake address
// book (contacts first, then groups, in the contents table's order, as the library's own
// table lists them) and catching the errors the windows report.

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "FakeWab.h"
#include "ModalDriver.h"

class QWidget;

namespace testing_app {

using FakeContact = fake::Ref<fake::FakePropObject>;
using FakeGroup = fake::Ref<fake::FakeDistList>;

class FakeBook {
public:
    // A contact with these properties; without a row only a group can hold it, as a
    // member of its own.
    FakeContact AddContact(std::vector<fake::FakeProp> props, bool withRow = true);
    FakeContact Named(const std::string &name) { return AddContact(Props(name)); }
    FakeContact Hidden(const std::string &name) { return AddContact(Props(name), false); }
    // A contact without a display name.
    FakeContact Nameless(bool withRow);

    FakeGroup Group(std::vector<fake::FakeProp> props, const std::vector<FakeContact> &members = {});
    FakeGroup Group(const std::string &name, const std::vector<FakeContact> &members)
    {
        return Group(Props(name), members);
    }

    // Drops the book's own references, so that only what the program holds stays alive.
    void Forget();

    fake::FakeWab wab;
    std::vector<FakeContact> contacts;
    std::vector<FakeGroup> groups;

private:
    static std::vector<fake::FakeProp> Props(const std::string &name);

    std::vector<fake::FakeRow> rows_;
    std::size_t rowContacts_ = 0;
};

// The text of the error box for a failure status of the address book.
QString ErrorText(HRESULT status);

// The text of the error box that refuses a contact never saved as a member.
QString NotSavedText(const QString &name);

// An error box that must appear while a given window is still open.
struct ReportedError {
    bool seen = false;
    QString text;
    bool windowOpen = false;
};
// Presses OK on the next error box, noting its text and whether window was still open;
// afterwards runs before OK is pressed.
void ExpectErrorWhileOpen(ModalDriver &driver, QWidget *window, ReportedError &error,
                          std::function<void()> afterwards = {});

} // namespace testing_app

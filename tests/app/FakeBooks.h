#pragma once
// Seeding of the recording fake address book for the window suites: contacts first,
// then groups, in the contents table's order, as the library's own table lists them.

#include <string>
#include <vector>

#include "FakeWab.h"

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

} // namespace testing_app

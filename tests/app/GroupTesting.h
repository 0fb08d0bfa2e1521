#pragma once
// What the group editor suites share: driving the group editor and the member
// selection window like a user does, and reading their state.

#include <QString>
#include <QStringList>

#include <QList>

#include <functional>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "ModalDriver.h"

class QWidget;

namespace forms {
class TListBox;
}

namespace wab {
class TWABContact;
class TWABDistList;
} // namespace wab

namespace platform {
template <typename T>
class ObjectList;
}

namespace quillfen {
class TEditGroupForm;
class TSelGrMembForm;
} // namespace quillfen

namespace testing_app {

// The book most group tests start from.
inline const std::vector<std::string> FourContacts = {"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox"};
inline const std::vector<SeedGroup> TwoGroups = {
    {"Friends", {"Ann Lee", "Cy Moss"}, {{PR_EMAIL_ADDRESS, "friends@example.org"}}}, {"Work", {"Bob Ray"}, {}}};
// The main window's row of Friends for FourContacts and TwoGroups.
inline constexpr int FriendsRow = 4;

// The open book's group of that name; null when none.
wab::TWABDistList *GroupNamed(const QString &name);
// The display names of its members, joined by ", ".
QString Membership(const QString &group);

// Types into a box like a user: a memo's lines separated by Enter.
void TypeInto(QWidget *box, const QString &text);

// The height of a list's rows as its delegate gives them.
int RowHeight(const forms::TListBox &list);
// The controls a window's Tab key visits, starting at first.
QList<QWidget *> TabChain(QWidget *window, QWidget *first);

QStringList Lines(const forms::TListBox &list);
// The first line with that text; -1 when none.
int LineOf(const forms::TListBox &list, const QString &text);
// Clicks a line with the mouse, with modifiers held.
void ClickLine(forms::TListBox &list, int line, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Selects the first line of each text: a click on the first, Ctrl+click on the others.
void SelectLines(forms::TListBox &list, const QStringList &texts);

// Presses Enter with the focus in the widget, as a user does after clicking there.
void PressEnterIn(QWidget *widget);

// The display names of a group's members, in the group's order ("<null>" for none).
QStringList MemberNames(const wab::TWABDistList &group);
QStringList ContactNames(const platform::ObjectList<wab::TWABContact> &list);

// One use of the selection window from "Select Members": the right-hand lines named in
// unpick go with "<-"; then each pick selects those left-hand lines and presses "->"
// (an empty pick presses "->" again with the selection as it stands); then OK or
// Cancel. rightSeen, when given, receives the right-hand lines just before closing.
struct MemberChoice {
    QStringList unpick;
    std::vector<QStringList> picks;
    bool ok = true;
};
void ChooseMembers(ModalDriver &driver, quillfen::TEditGroupForm *editor, const MemberChoice &choice,
                   QStringList *rightSeen = nullptr);

// Selects the member's line and presses "Remove".
void RemoveMember(quillfen::TEditGroupForm *editor, const QString &name);

// Runs one use of the group editor: action acts while it is shown, then OK or Cancel.
void UseGroupEditor(ModalDriver &driver, std::function<void(quillfen::TEditGroupForm *)> action, bool ok);

// Selects a group's row in the main window and presses "Edit...".
void EditGroupRow(int row);

} // namespace testing_app

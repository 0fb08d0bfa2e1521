/*
 * Drives the group editor and its member selection window with simulated mouse and keyboard input,
 * and reads lists and groups back as plain strings for comparison. The modal helpers work in two
 * halves: a handler is registered with the ModalDriver, then a button click opens the window and
 * the handler acts inside it. UseGroupEditor does only the first half, so its caller opens the
 * editor afterwards, for example with EditGroupRow.
 */
#include "GroupTesting.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>

#include "AppHarness.h"
#include "EditGroup.h"
#include "ListBox.h"
#include "Main.h"
#include "ObjectList.h"
#include "SelGrMemb.h"
#include "WabObj.h"

namespace testing_app {

wab::TWABDistList *GroupNamed(const QString &name)
{
    // A book must be open here. When two groups share a name, the first in the book's order is
    // returned.
    for (int i = 0; i < quillfen::CurrentWAB->DistListCount(); ++i)
        if (CachedDisplayName(quillfen::CurrentWAB->DistLists(i)) == name)
            return quillfen::CurrentWAB->DistLists(i);
    return nullptr;
}

QString Membership(const QString &group)
{
    // A missing group gives a marker text, so a failed comparison names it; a group without
    // members gives an empty string instead.
    const wab::TWABDistList *found = GroupNamed(group);
    return found == nullptr ? QStringLiteral("<no group %1>").arg(group) : MemberNames(*found).join(", ");
}

// Types into a box like a user: a memo's lines separated by Enter.
void TypeInto(QWidget *box, const QString &text)
{
    box->setFocus();
    // "a\r\nb" becomes two lines with one Enter between them; text without "\r\n", even empty
    // text, stays one line and gets no Enter.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, lines[i]);
    }
}

int RowHeight(const forms::TListBox &list)
{
    // The invalid index ties the height to no particular row.
    return list.itemDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()).height();
}

QList<QWidget *> TabChain(QWidget *window, QWidget *first)
{
    QList<QWidget *> order;
    QWidget *widget = first;
    // The focus chain is a ring, so the walk ends on coming back to first. The test stands at the
    // end because widget equals first at the start.
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window) && widget != window)
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != first);
    return order;
}

QStringList Lines(const forms::TListBox &list)
{
    QStringList lines;
    for (int i = 0; i < list.Count(); ++i)
        lines << list.Text(i);
    return lines;
}

int LineOf(const forms::TListBox &list, const QString &text)
{
    return int(Lines(list).indexOf(text));
}

void ClickLine(forms::TListBox &list, int line, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = list.model()->index(line, 0);
    // A row scrolled out of view has its rectangle outside the viewport, where the click would
    // miss it.
    list.scrollTo(index);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, list.visualRect(index).center());
}

void SelectLines(forms::TListBox &list, const QStringList &texts)
{
    for (int i = 0; i < texts.size(); ++i) {
        const int line = LineOf(list, texts[i]);
        if (line < 0) {
            // QFAIL leaves only this function. ChooseMembers carries on after it and still presses
            // its closing button.
            QFAIL(qPrintable(QStringLiteral("no line \"%1\" in [%2]").arg(texts[i], Lines(list).join(", "))));
        }
        // The plain click replaces an earlier selection. With no texts there is no click, so the
        // selection stays as it was.
        ClickLine(list, line, i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
}

void PressEnterIn(QWidget *widget)
{
    // A button that had the focus would be the default button and take the Enter.
    const bool focused = QTest::qWaitFor([widget] {
        // Window activation can take effect late, so both requests are repeated until the focus
        // arrives or the wait times out.
        widget->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
        return widget->hasFocus();
    });
    QVERIFY2(focused, "the widget never got the focus");
    QTest::keyClick(widget, Qt::Key_Return);
}

QStringList MemberNames(const wab::TWABDistList &group)
{
    QStringList names;
    for (int i = 0; i < group.MemberCount(); ++i)
        names << CachedDisplayName(group.Members(i));
    return names;
}

QStringList ContactNames(const platform::ObjectList<wab::TWABContact> &list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << CachedDisplayName(list.Items(i));
    return names;
}

void ChooseMembers(ModalDriver &driver, quillfen::TEditGroupForm *editor, const MemberChoice &choice,
                   QStringList *rightSeen)
{
    // Registered before the click that opens the window. The handler copies choice but keeps
    // rightSeen as a pointer, so its target must outlive the window.
    driver.OnNextModal<quillfen::TSelGrMembForm>([choice, rightSeen](quillfen::TSelGrMembForm *window) {
        if (!choice.unpick.isEmpty()) {
            SelectLines(*window->SelContactsLB, choice.unpick);
            QTest::mouseClick(window->UnselBtn, Qt::LeftButton);
        }
        for (const QStringList &pick : choice.picks) {
            SelectLines(*window->AllContactsLB, pick);
            QTest::mouseClick(window->SelectBtn, Qt::LeftButton);
        }
        if (rightSeen != nullptr)
            *rightSeen = Lines(*window->SelContactsLB);
        QTest::mouseClick(choice.ok ? window->OKBtn : window->CancelBtn, Qt::LeftButton);
    });
    QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
}

void RemoveMember(quillfen::TEditGroupForm *editor, const QString &name)
{
    SelectLines(*editor->ContactsLB, {name});
    QTest::mouseClick(editor->RemoveBtn, Qt::LeftButton);
}

void UseGroupEditor(ModalDriver &driver, std::function<void(quillfen::TEditGroupForm *)> action, bool ok)
{
    // The handler owns action, yet whatever action captured by reference must live until the
    // editor closes. An empty action just closes the editor.
    driver.OnNextModal<quillfen::TEditGroupForm>([action = std::move(action), ok](quillfen::TEditGroupForm *editor) {
        if (action)
            action(editor);
        QTest::mouseClick(ok ? editor->OKBtn : editor->CancelBtn, Qt::LeftButton);
    });
}

void EditGroupRow(int row)
{
    ClickRow(row);
    QTest::mouseClick(quillfen::MainForm->EditBtn, Qt::LeftButton);
}

} // namespace testing_app

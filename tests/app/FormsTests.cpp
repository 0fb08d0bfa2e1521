// The form kit: error reporting, modal results, showing, list boxes and memos.

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <stdexcept>

#include "Application.h"
#include "Controls.h"
#include "Errors.h"
#include "Fonts.h"
#include "Form.h"
#include "ListBox.h"
#include "Memo.h"
#include "ModalDriver.h"

using testing_app::ModalDriver;

namespace {

// A small dialog with an OK and a Cancel button whose OK handler the test chooses.
class TProbeForm : public forms::TForm {
    Q_OBJECT

public:
    // The 200 by 120 size is repeated as plain numbers in centredAtFirstShowingOnly and
    // fixedSizeDialogBorder, so a change here has to be made there too.
    TProbeForm() : forms::TForm(QStringLiteral("Probe"), 200, 120)
    {
        Edit = forms::MakeEdit(this, 8, 8, 150, 21);
        OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 8, 80, 75, 21);
        CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 100, 80, 75, 21);
        // As the default button, OK is what Enter in the edit box presses; the "enter" row of
        // cancelPaths depends on it.
        OKBtn->setDefault(true);
        // OK gets a handler besides its result, Cancel just the result. The handler is where the
        // order of the two can be observed.
        SetModalButton(OKBtn, forms::mrOk, [this] { OKBtnClick(); });
        SetModalButton(CancelBtn, forms::mrCancel);
    }

    // Both hooks start empty and are tested before the call, so a test sets just the one it needs.
    // Either may throw, to play a failing handler.
    std::function<void()> OnOk;
    std::function<void()> OnShow;
    int Shows = 0;
    int Hides = 0;
    // Holds -1 until OK's handler has run, so a test can tell "handler not reached" from any
    // result the handler saw.
    int ResultSeenByHandler = -1;
    QLineEdit *Edit;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

protected:
    void FormShow() override
    {
        // Counted before the hook runs, so a showing whose hook throws still counts;
        // errorWhileShowingDoesNotStopTheShowing expects 1 in that case.
        ++Shows;
        if (OnShow)
            OnShow();
    }
    void FormHide() override { ++Hides; }

private:
    void OKBtnClick()
    {
        // Noted before OnOk runs, because a throwing hook would leave the function and lose the
        // value.
        ResultSeenByHandler = ModalResult();
        if (OnOk)
            OnOk();
    }
};

// A widget whose own event handler fails: what reaches the application object.
class TFailingWidget : public QWidget {
public:
    // QEvent::User is the first type number Qt leaves to programs, so the widget's ordinary events
    // do not set off the failure.
    static constexpr QEvent::Type FailType = QEvent::User;

protected:
    // The exception leaves event() itself, with no button handler around it that could catch it.
    // What catches it must therefore sit in the application object's delivery of events.
    bool event(QEvent *e) override
    {
        if (e->type() == FailType)
            throw platform::Exception("Event handler failed");
        return QWidget::event(e);
    }
};

// Reads through Count and Text, not through the model, so it gives the list's own lines even where
// the view's model is the thing being tested.
QStringList Lines(forms::TListBox &list)
{
    QStringList lines;
    for (int i = 0; i < list.Count(); ++i)
        lines << list.Text(i);
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The class has no fields: each test builds its own
// widgets and driver, so no state passes from one to the next.
class FormsTests : public QObject {
    Q_OBJECT

private slots:
    void applicationTitle_data();
    void applicationTitle();
    void errorMessageText_data();
    void errorMessageText();
    void errorInHandlerIsShownAndLoopGoesOn();
    void errorEscapingToTheLoopIsShown();
    void okResultIsSetBeforeItsHandler_data();
    void okResultIsSetBeforeItsHandler();
    void cancelPaths_data();
    void cancelPaths();
    void mainFormIgnoresEscape();
    void centredAtFirstShowingOnly();
    void errorWhileShowingDoesNotStopTheShowing();
    void fixedSizeDialogBorder();
    void listRowsAreThirteenPixelsHigh();
    void listRowsKeepTheDescenders();
    void listLinesCarryObjects();
    void listIndexOutOfBounds_data();
    void listIndexOutOfBounds();
    void batchUpdateReachesTheViewOnce();
    void batchUpdateEndsOnEveryPath();
    void clickIsTheUsersSelectionOnly();
    void doubleClickAnywhere();
    void drawCallbackGetsPreparedCanvas();
    void extendedSelection();
    void memoTextHasCrLfBetweenLines_data();
    void memoTextHasCrLfBetweenLines();
    void memoTypingAndTab();
    void memoLineBreakKeys_data();
    void memoLineBreakKeys();
    void firstArrowKeySelectsTheFirstLine_data();
    void firstArrowKeySelectsTheFirstLine();
    void disablingTheFocusedControlSendsTheFocusHome();
    void editBoxHasNoLengthLimit();
};

// The rows fix the rule: take what follows the last slash, cut it at the first dot, keep the first
// character as it is and make the rest small. "/a/b/MyApp.Debug.exe" gives "MyApp" and then
// "Myapp".
void FormsTests::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/quillfen" << "quillfen";
    QTest::newRow("capitals after the first") << "/opt/QuillFen" << "Quillfen";
    QTest::newRow("cut at the first dot") << "/a/b/MyApp.Debug.exe" << "Myapp";
    QTest::newRow("non-ASCII letters") << QString::fromUtf8("/a/ÄBCÖ.bin") << QString::fromUtf8("Äbcö");
    QTest::newRow("first letter kept small") << "tools/aDDRESS" << "address";
    QTest::newRow("non-letters kept") << "x/TOOL_2-B" << "Tool_2-b";
    // The name begins with the dot, so the cut leaves nothing and the title is empty.
    QTest::newRow("nothing before the dot") << "/a/.hidden" << "";
}

void FormsTests::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(forms::ApplicationTitle(path), title);
}

// A full stop is added when the last character sorts after '.', not when the text merely lacks
// one. '.' is 0x2E: '/' at 0x2F and '?' at 0x3F get a stop, '-' at 0x2D and '!' at 0x21 do not.
void FormsTests::errorMessageText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Invalid variant type conversion" << "Invalid variant type conversion.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("question mark sorts after") << "Why?" << "Why?.";
    QTest::newRow("slash sorts after") << "a/" << "a/.";
    QTest::newRow("digit") << "OLE error 80004005" << "OLE error 80004005.";
    QTest::newRow("exclamation sorts before") << "Stop!" << "Stop!";
    QTest::newRow("hyphen sorts before") << "a-" << "a-";
    // ')' is 0x29 and sorts before '.', so the list box's own bounds message is shown without a
    // stop.
    QTest::newRow("parenthesis sorts before") << "List index out of bounds (3)" << "List index out of bounds (3)";
    QTest::newRow("quote sorts before") << "Invalid data type for ''" << "Invalid data type for ''";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Größe") << QString::fromUtf8("Größe.");
    // With no last character to compare, the text stays empty and does not become a lone full
    // stop.
    QTest::newRow("empty") << "" << "";
}

void FormsTests::errorMessageText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(forms::ErrorMessageText(message), shown);
}

// The click is made twice on the same button. The second round shows that the first error left the
// button, its handler and the event loop working.
void FormsTests::errorInHandlerIsShownAndLoopGoesOn()
{
    QWidget window;
    auto *button = forms::MakeButton(&window, QStringLiteral("Go"), 0, 0, 75, 21);
    int runs = 0;
    forms::OnClick(button, [&runs] {
        ++runs;
        throw platform::Exception("Disk is full");
    });
    window.show();

    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Driver and box are new in each round, so the seen flag of the first error cannot satisfy
        // the second round.
        ModalDriver driver;
        ModalDriver::ErrorBox box;
        driver.ExpectErrorBox(box);
        QTest::mouseClick(button, Qt::LeftButton);
        // Waiting for a driver problem as well ends the wait early when something other than the
        // error box turns up; the next line then reports that problem.
        QTRY_VERIFY(box.seen || !driver.Problems().isEmpty());
        QCOMPARE(driver.Problems(), QStringList());
        // The caption comes from the executable's file name, so this literal has to follow if the
        // test program is renamed. The next line checks the same caption against the derived
        // title.
        QCOMPARE(box.caption, QStringLiteral("quillfen_forms_tests"));
        QCOMPARE(box.caption, forms::ApplicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(box.text, QStringLiteral("Disk is full."));
        QVERIFY(box.critical);
        QVERIFY(box.onlyOk);
        QCOMPARE(runs, attempt);
    }
}

void FormsTests::errorEscapingToTheLoopIsShown()
{
    TFailingWidget widget;
    ModalDriver driver;
    ModalDriver::ErrorBox box;
    driver.ExpectErrorBox(box);
    QEvent event(TFailingWidget::FailType);
    // sendEvent delivers at once and returns after the event is handled. The box has been opened
    // and answered by then, so the checks below need no waiting.
    QCoreApplication::sendEvent(&widget, &event);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Event handler failed."));
    QVERIFY(box.critical);
}

void FormsTests::okResultIsSetBeforeItsHandler_data()
{
    QTest::addColumn<bool>("handlerFails");
    QTest::newRow("handler succeeds") << false;
    QTest::newRow("handler fails") << true;
}

// The result is set first and the handler runs second, so ShowModal returns mrOk and the dialog
// closes even when the handler throws. A caller cannot tell from mrOk alone that the handler's
// work succeeded.
void FormsTests::okResultIsSetBeforeItsHandler()
{
    QFETCH(bool, handlerFails);
    TProbeForm form;
    bool stillVisibleInHandler = false;
    form.OnOk = [&] {
        // Read inside the handler: the form must still be on screen at this point, since it is
        // hidden after the handler is done.
        stillVisibleInHandler = form.isVisible();
        if (handlerFails)
            throw platform::Exception("Cannot save");
    };
    ModalDriver driver;
    ModalDriver::ErrorBox box;
    driver.OnNextModal<TProbeForm>([&](TProbeForm *shown) {
        // The error box opens while the click below is still being handled, so it must be expected
        // before the click is made.
        if (handlerFails)
            driver.ExpectErrorBox(box);
        QTest::mouseClick(shown->OKBtn, Qt::LeftButton);
    });
    QCOMPARE(form.ShowModal(), forms::mrOk);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(form.ResultSeenByHandler, forms::mrOk);
    QVERIFY(stillVisibleInHandler);
    // In the succeeding row no box was expected and the flag keeps its initial false, so one
    // comparison serves both rows.
    QCOMPARE(box.seen, handlerFails);
    if (handlerFails)
        QCOMPARE(box.text, QStringLiteral("Cannot save."));
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Hides, 1);
}

void FormsTests::cancelPaths_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("Escape in a box") << "escape";
    QTest::newRow("close box") << "close";
    QTest::newRow("Enter in a box presses OK") << "enter";
}

// Each way of leaving runs through the same checks. Enter alone gives mrOk and reaches OK's
// handler; the Cancel button, Escape and the close box give mrCancel and leave the handler's mark
// at -1.
void FormsTests::cancelPaths()
{
    QFETCH(QString, how);
    TProbeForm form;
    ModalDriver driver;
    driver.OnNextModal<TProbeForm>([&how](TProbeForm *shown) {
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(shown->CancelBtn, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(shown->Edit, Qt::Key_Escape);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(shown->Edit, Qt::Key_Return);
        else
            shown->close();
    });
    // The result is kept instead of compared at once, so that a problem met by the driver is
    // reported before a wrong result that it may have caused.
    const int result = form.ShowModal();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(result, how == QLatin1String("enter") ? forms::mrOk : forms::mrCancel);
    QCOMPARE(form.ResultSeenByHandler, how == QLatin1String("enter") ? forms::mrOk : -1);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.Shows, 1);
    QCOMPARE(form.Hides, 1);
}

void FormsTests::mainFormIgnoresEscape()
{
    TProbeForm form;
    // Makes the form a main window, for which Escape must not close it as it closes the dialog in
    // cancelPaths.
    form.SetMainForm(true);
    // Shown without a modal loop, so the keys can be sent straight from here and no driver is
    // needed.
    form.show();
    QTest::keyClick(form.Edit, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    // Just the key is ignored: an ordinary close still hides the main window.
    form.close();
    QVERIFY(!form.isVisible());
}

void FormsTests::centredAtFirstShowingOnly()
{
    TProbeForm form;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint firstPlace;
    ModalDriver driver;
    driver.OnNextModal<TProbeForm>([&](TProbeForm *shown) {
        firstPlace = shown->pos();
        // Moves the form away from the centre, so that the second showing can tell a kept place
        // from a new centring.
        shown->move(20, 30);
        QTest::mouseClick(shown->CancelBtn, Qt::LeftButton);
    });
    form.ShowModal();
    // Half of the space left over on each side: on a screen of 800 by 600 at the origin, a form of
    // 200 by 120 stands at (300, 240).
    QCOMPARE(firstPlace, QPoint(screen.x() + (screen.width() - 200) / 2, screen.y() + (screen.height() - 120) / 2));

    QPoint secondPlace;
    // A callback serves one modal window, so the second showing needs its own.
    driver.OnNextModal<TProbeForm>([&](TProbeForm *shown) {
        secondPlace = shown->pos();
        QTest::mouseClick(shown->CancelBtn, Qt::LeftButton);
    });
    form.ShowModal();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(secondPlace, QPoint(20, 30));
}

void FormsTests::errorWhileShowingDoesNotStopTheShowing()
{
    TProbeForm form;
    // Thrown from within FormShow, before the form could be used for the first time.
    form.OnShow = [] { throw platform::Exception("Cannot fill"); };
    ModalDriver driver;
    ModalDriver::ErrorBox box;
    bool formShown = false;
    // The form is already the active modal widget when its show hook fails, so the
    // message box is awaited first and the form found after it.
    driver.ExpectErrorBox(box, [&] {
        driver.OnNextModal<TProbeForm>([&](TProbeForm *shown) {
            formShown = shown->isVisible();
            QTest::mouseClick(shown->CancelBtn, Qt::LeftButton);
        });
    });
    // The mrCancel comes from the click on Cancel in the nested callback, so the form stayed open
    // and usable after its error box was closed.
    QCOMPARE(form.ShowModal(), forms::mrCancel);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(box.text, QStringLiteral("Cannot fill."));
    QVERIFY(formShown);
    QCOMPARE(form.Shows, 1);
}

void FormsTests::fixedSizeDialogBorder()
{
    TProbeForm form;
    // Equal minimum and maximum sizes are what keep the window from being resized; the flags below
    // concern its frame and buttons.
    QCOMPARE(form.minimumSize(), QSize(200, 120));
    QCOMPARE(form.maximumSize(), QSize(200, 120));
    QCOMPARE(form.size(), QSize(200, 120));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::MSWindowsFixedSizeDialogHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    // QFont::family() gives the name that was asked for, not the face the system found for it, so
    // this holds even where another face is drawn.
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);
}

// Rows must follow one another without gaps: with 13 pixels each, the tops stand at 0, 13 and 26.
// The three take 39 of the 100 pixels, so no scrolling shifts them.
void FormsTests::listRowsAreThirteenPixelsHigh()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    for (const char *name : {"Ann", "Bob", "Cy"})
        list.Add(QString::fromLatin1(name));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int row = 0; row < 3; ++row) {
        const QRect rect = list.visualRect(list.model()->index(row, 0));
        QCOMPARE(rect.top(), row * 13);
        QCOMPARE(rect.height(), 13);
    }
}

void FormsTests::listRowsKeepTheDescenders()
{
    // The faces the program draws its windows with.
    forms::UseLayoutFonts();
    QWidget window;
    window.setFont(forms::DefaultFont());
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    // Drawn from the row's top, as the main window draws its rows.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    // The callback replaces the list's own drawing, so it has to paint the background as well; the
    // brush it is given already has the row's colour.
    list.OnDrawItem = [flags](forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                              forms::TOwnerDrawState) {
        canvas.fillRect(rect, canvas.brush());
        canvas.drawText(rect.adjusted(2, 0, 0, 0), flags, control.Text(index));
    };
    list.Add(QStringLiteral("gjpq"));
    list.Add(QStringLiteral("gjpq"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect row = list.visualRect(list.model()->index(0, 0));
    const QImage shown = list.viewport()->grab().toImage();
    // The same text drawn the way a row draws it, but with room above and below and
    // nothing clipped: a row that cuts the descenders shows less ink.
    QImage free(row.width(), row.height() + 40, QImage::Format_RGB32);
    free.fill(list.palette().color(QPalette::Base));
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&free);
        // A painter on a bare image starts with a font and pen of its own, so both are taken from
        // the list to make the two drawings comparable.
        painter.setFont(list.font());
        painter.setPen(list.palette().color(QPalette::Text));
        // Starts at x 2 and is 2 narrower, as in the row callback; TextDontClip lets ink fall
        // outside the rectangle, where it can be counted.
        painter.drawText(QRect(2, 20, row.width() - 2, row.height()),
                         flags | Qt::TextDontClip, QStringLiteral("gjpq"));
    }
    // Counts the pixels darker than mid-grey in an area, both edges included. It takes dark text
    // on a light background for granted; on a dark one the background itself would be counted.
    const auto ink = [](const QImage &image, const QRect &area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    const int unclipped = ink(free, free.rect());
    // Without this, text that was not drawn at all would make the comparisons below hold with zero
    // on both sides.
    QVERIFY(unclipped > 0);
    // The band from y 20, as high as one row, must hold the whole ink. This shows that the font
    // fits the row height, apart from what the list does when drawing.
    QCOMPARE(ink(free, QRect(0, 20, row.width(), row.height())), unclipped);
    // The row on screen loses none of it (the two paint devices may shade an edge
    // pixel differently, never a whole descender).
    QVERIFY2(ink(shown, row) >= unclipped, qPrintable(QString::number(ink(shown, row))));
}

void FormsTests::listLinesCarryObjects()
{
    QWidget window;
    forms::TListBox list(&window);
    // The three variables serve just as distinct addresses; their values are not used.
    int a = 0, b = 0, c = 0;
    QCOMPARE(list.Add(QStringLiteral("A"), &a), 0);
    QCOMPARE(list.Add(QStringLiteral("B"), &b), 1);
    QCOMPARE(list.Add(QStringLiteral("C"), &c), 2);
    list.Delete(1);
    QCOMPARE(Lines(list), (QStringList{"A", "C"}));
    // Deleting B moves C from index 2 to 1, and its object must move with it.
    QCOMPARE(list.Object(1), static_cast<void *>(&c));
    list.SetText(1, QStringLiteral("C2"));
    QCOMPARE(list.Text(1), QStringLiteral("C2"));
    // Changing a line's text must leave the object attached to it.
    QCOMPARE(list.Object(1), static_cast<void *>(&c));
    QCOMPARE(list.model()->data(list.model()->index(1, 0)).toString(), QStringLiteral("C2"));
    list.Clear();
    QCOMPARE(list.Count(), 0);
    QCOMPARE(list.model()->rowCount(), 0);
}

// The list tested has two lines, so 0 and 1 are valid and 2, equal to Count, is the first index
// past the end.
void FormsTests::listIndexOutOfBounds_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");
    QTest::newRow("Text(-1)") << "text" << -1;
    QTest::newRow("Text(Count)") << "text" << 2;
    QTest::newRow("Delete(Count)") << "delete" << 2;
    QTest::newRow("Object(7)") << "object" << 7;
    QTest::newRow("SetText(-3)") << "settext" << -3;
    // Index 2 is used here and not -1, because SetItemIndex accepts -1, as
    // clickIsTheUsersSelectionOnly shows.
    QTest::newRow("SetItemIndex(2)") << "itemindex" << 2;
}

void FormsTests::listIndexOutOfBounds()
{
    QFETCH(QString, operation);
    QFETCH(int, index);
    QWidget window;
    forms::TListBox list(&window);
    list.Add(QStringLiteral("A"));
    list.Add(QStringLiteral("B"));
    QString message;
    // If the call does not throw, the message stays empty and the comparison below fails, so a
    // missing exception is noticed too.
    try {
        if (operation == QLatin1String("text"))
            list.Text(index);
        else if (operation == QLatin1String("delete"))
            list.Delete(index);
        else if (operation == QLatin1String("object"))
            list.Object(index);
        else if (operation == QLatin1String("settext"))
            list.SetText(index, QStringLiteral("x"));
        else
            list.SetItemIndex(index);
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, QStringLiteral("List index out of bounds (%1)").arg(index));
    // A refused operation must leave the lines as they were.
    QCOMPARE(Lines(list), (QStringList{"A", "B"}));
}

void FormsTests::batchUpdateReachesTheViewOnce()
{
    QWidget window;
    forms::TListBox list(&window);
    list.Add(QStringLiteral("old"));
    window.show();
    // The spies are made after "old" was added, so that insertion is not counted.
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
    list.BeginUpdate();
    // Updates nest: the inner EndUpdate must neither enable painting nor tell the view; the outer
    // one does both.
    list.BeginUpdate();
    QVERIFY(!list.updatesEnabled());
    list.Clear();
    for (int i = 0; i < 50; ++i)
        list.Add(QString::number(i));
    list.EndUpdate();
    QVERIFY(!list.updatesEnabled());
    QCOMPARE(resets.count(), 0);
    list.EndUpdate();
    QVERIFY(list.updatesEnabled());
    // One Clear and 50 Adds reach the view as a single reset, with no insert signals before it.
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(list.model()->rowCount(), 50);
    QCOMPARE(list.Text(49), QStringLiteral("49"));
}

void FormsTests::batchUpdateEndsOnEveryPath()
{
    QWidget window;
    forms::TListBox list(&window);
    try {
        // Leaving the block by the exception destroys the batch before the catch is entered, and
        // its destructor has to end the update.
        forms::TBatchUpdate batch(list);
        list.Add(QStringLiteral("kept"));
        throw std::runtime_error("stop");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(list.updatesEnabled());
    QCOMPARE(list.model()->rowCount(), 1);
    QCOMPARE(Lines(list), QStringList{"kept"});
}

void FormsTests::clickIsTheUsersSelectionOnly()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    int clicks = 0;
    list.OnClick = [&clicks] { ++clicks; };
    for (const char *name : {"Ann", "Bob", "Cy"})
        list.Add(QString::fromLatin1(name));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Selecting, clearing, marking and even deleting the marked line from code must not run
    // OnClick; a handler that changes the selection would otherwise call itself again.
    list.SetItemIndex(0);
    list.SetItemIndex(-1);
    list.SetSelected(2, true);
    list.Delete(2);
    QCOMPARE(clicks, 0);

    // An item view gets its mouse events through its viewport, and visualRect gives viewport
    // coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 0)).center());
    QCOMPARE(clicks, 1);
    QCOMPARE(list.ItemIndex(), 1);
    QTest::keyClick(&list, Qt::Key_Up);
    QCOMPARE(clicks, 2);
    QCOMPARE(list.ItemIndex(), 0);
}

void FormsTests::doubleClickAnywhere()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    int doubleClicks = 0;
    list.OnDblClick = [&doubleClicks] { ++doubleClicks; };
    list.Add(QStringLiteral("Ann"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The single row ends above y 13, so y 80 is empty space below it, and the handler must run
    // there as well. The second double click, at y 5, hits the row.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 80));
    QCOMPARE(doubleClicks, 1);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QCOMPARE(doubleClicks, 2);
}

void FormsTests::drawCallbackGetsPreparedCanvas()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setFont(forms::DefaultFont());
    list.setGeometry(0, 0, 120, 100);
    struct Seen {
        QString family;
        int pixelSize = 0;
        QColor pen;
        QColor brush;
        // 0 is a real state, that of a plain row, so -1 marks a row that was not drawn.
        forms::TOwnerDrawState state = -1;
        QRect rect;
    };
    // Keyed by row, so a repaint overwrites the entry and the last drawing is what gets checked.
    QMap<int, Seen> seen;
    list.OnDrawItem = [&seen](forms::TListBox &, int index, QPainter &canvas, const QRect &rect,
                              forms::TOwnerDrawState state) {
        seen[index] = {canvas.font().family(), canvas.font().pixelSize(), canvas.pen().color(),
                       canvas.brush().color(),  state,
                       rect};
        canvas.fillRect(rect, canvas.brush());
    };
    list.Add(QStringLiteral("plain"));
    list.Add(QStringLiteral("chosen"));
    list.SetItemIndex(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    list.setFocus();
    // Checked here because the odFocused expected below depends on it.
    QVERIFY(list.hasFocus());
    // Grabbing paints the list again at once, now with the focus set, so the entries in the map
    // belong to this image.
    const QImage image = list.viewport()->grab().toImage();

    const QPalette palette = list.palette();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].family, QStringLiteral("MS Sans Serif"));
    QCOMPARE(seen[0].pixelSize, 11);
    QCOMPARE(seen[0].state, 0);
    QCOMPARE(seen[0].pen, palette.color(QPalette::Active, QPalette::Text));
    QCOMPARE(seen[0].brush, palette.color(QPalette::Active, QPalette::Base));
    QCOMPARE(seen[1].state, forms::odSelected | forms::odFocused);
    QCOMPARE(seen[1].pen, palette.color(QPalette::Active, QPalette::HighlightedText));
    QCOMPARE(seen[1].brush, palette.color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(seen[1].rect.top(), 13);
    // What the callback painted is what the list shows.
    // (The grab may round a channel by one.)
    auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
    };
    QVERIFY(near(image.pixelColor(seen[1].rect.center()), palette.color(QPalette::Active, QPalette::Highlight)));
    QVERIFY(near(image.pixelColor(seen[0].rect.center()), palette.color(QPalette::Active, QPalette::Base)));
    // Guards the two checks above: if the two colours were close to each other, a row painted in
    // the wrong one would pass.
    QVERIFY(!near(palette.color(QPalette::Active, QPalette::Highlight), palette.color(QPalette::Active, QPalette::Base)));
}

void FormsTests::extendedSelection()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    list.SetExtendedSelect(true);
    for (const char *name : {"Ann", "Bob", "Cy", "Di"})
        list.Add(QString::fromLatin1(name));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto rowCentre = [&list](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(0));
    // Ctrl adds row 2 and leaves row 0 selected; row 1 between them stays out.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    QVERIFY(list.Selected(0));
    QVERIFY(!list.Selected(1));
    QVERIFY(list.Selected(2));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(3));
    QVERIFY(list.Selected(3));
    // With several lines selected, ItemIndex still gives 0 after the last click on row 3, so it
    // does not follow the clicked line.
    QCOMPARE(list.ItemIndex(), 0);
}

void FormsTests::memoTextHasCrLfBetweenLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("one line") << "Main Street 1";
    QTest::newRow("two lines") << "Main Street 1\r\nFlat 2";
    QTest::newRow("empty line inside") << "a\r\n\r\nb";
    QTest::newRow("trailing line break") << "a\r\n";
    // QPlainTextEdit's toPlainText turns a non-breaking space into an ordinary one, so Text cannot
    // simply return that and pass this row.
    QTest::newRow("spaces and non-breaking space") << QString::fromUtf8("  a\u00a0b  ");
}

void FormsTests::memoTextHasCrLfBetweenLines()
{
    QFETCH(QString, text);
    QWidget window;
    forms::TMemo memo(&window);
    memo.SetText(text);
    QCOMPARE(memo.Text(), text);
    QCOMPARE(forms::ControlText(&memo), text);
    // One block more than there are breaks: "a\r\n\r\nb" has two breaks and three blocks, and
    // "a\r\n" has two blocks, the second one empty.
    QCOMPARE(memo.document()->blockCount(), int(text.count(QStringLiteral("\r\n"))) + 1);
}

void FormsTests::memoTypingAndTab()
{
    QWidget window;
    forms::TMemo memo(&window);
    window.show();
    QTest::keyClicks(&memo, QStringLiteral("ab"));
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, QStringLiteral("cd"));
    // Tab must leave the text alone and not be typed into it, as a text editor does by default.
    QTest::keyClick(&memo, Qt::Key_Tab);
    QCOMPARE(memo.Text(), QStringLiteral("ab\r\ncd"));
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void FormsTests::memoLineBreakKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    // By default Qt's text editors answer Shift+Return with a line separator inside the same
    // block; here it has to start a new line like plain Return.
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier);
}

void FormsTests::memoLineBreakKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QWidget window;
    forms::TMemo memo(&window);
    window.show();
    QTest::keyClicks(&memo, QStringLiteral("ab"));
    QTest::keyClick(&memo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyClicks(&memo, QStringLiteral("cd"));
    QCOMPARE(memo.Text(), QStringLiteral("ab\r\ncd"));
    QVERIFY(!memo.toPlainText().contains(QChar(QChar::LineSeparator)));
    // The line break is one step of the undo history, like any typed key.
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    // The first undo takes back "cd" and the second the line break, leaving "ab". A break that
    // needed two steps, or was joined to the typing, would leave something else.
    QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo.Text(), QStringLiteral("ab"));
}

void FormsTests::firstArrowKeySelectsTheFirstLine_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("extended");
    QTest::newRow("Down") << int(Qt::Key_Down) << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << false;
    QTest::newRow("Down, several lines selectable") << int(Qt::Key_Down) << true;
}

void FormsTests::firstArrowKeySelectsTheFirstLine()
{
    QFETCH(int, key);
    QFETCH(bool, extended);
    QWidget window;
    QPushButton *before = forms::MakeButton(&window, QStringLiteral("Before"), 0, 0, 75, 21);
    forms::TListBox list(&window);
    list.setGeometry(0, 30, 120, 100);
    list.SetExtendedSelect(extended);
    for (const char *name : {"Ann", "Bob", "Cy"})
        list.Add(QString::fromLatin1(name));
    int clicks = 0;
    list.OnClick = [&clicks] { ++clicks; };
    window.show();
    // The focus checks below need an active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    // Coming in by Tab gives the list the focus without selecting a line, which is the starting
    // state this test is about.
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &list);
    QCOMPARE(list.ItemIndex(), -1);
    QTest::keyClick(&list, Qt::Key(key));
    QCOMPARE(list.ItemIndex(), 0);
    QVERIFY(list.Selected(0));
    QCOMPARE(clicks, 1);
    // From a selection, the arrows move as usual.
    QTest::keyClick(&list, Qt::Key_Down);
    QCOMPARE(list.ItemIndex(), 1);
    QCOMPARE(clicks, 2);
}

void FormsTests::disablingTheFocusedControlSendsTheFocusHome()
{
    QWidget window;
    forms::TListBox list(&window);
    list.setGeometry(0, 0, 120, 100);
    QPushButton *first = forms::MakeButton(&window, QStringLiteral("First"), 130, 0, 75, 21);
    QPushButton *second = forms::MakeButton(&window, QStringLiteral("Second"), 130, 30, 75, 21);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    // The last argument is the control that receives the focus when the disabled one had it.
    forms::EnableControl(first, false, &list);
    QVERIFY(!first->isEnabled());
    QCOMPARE(QApplication::focusWidget(), &list);
    // A control without the focus leaves the focus where it is.
    second->setFocus();
    // Enabled again first, so that the next call really disables a control, this time one without
    // the focus.
    forms::EnableControl(first, true, &list);
    forms::EnableControl(first, false, &list);
    QCOMPARE(QApplication::focusWidget(), second);
}

void FormsTests::editBoxHasNoLengthLimit()
{
    QWidget window;
    QLineEdit *edit = forms::MakeEdit(&window, 0, 0, 100, 21);
    // QLineEdit cuts text at 32767 characters unless told otherwise, so 40000 would come back
    // shortened from an edit box left at that default.
    const QString longText(40000, QLatin1Char('x'));
    forms::SetControlText(edit, longText);
    QCOMPARE(forms::ControlText(edit), longText);
}

int main(int argc, char **argv)
{
    // The tests need this application class and not a plain QApplication, since the errors
    // escaping from event handlers are caught there. It must exist before the fonts are set up and
    // before any widget is made.
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    FormsTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "FormsTests.moc"

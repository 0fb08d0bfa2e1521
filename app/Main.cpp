#include "Main.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "Application.h"
#include "BookTransfer.h"
#include "Controls.h"
#include "DefaultBook.h"
#include "DupForm.h"
#include "EditAccount.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "EntryFields.h"
#include "Errors.h"
#include "Export.h"
#include "FileWrite.h"
#include "Form.h"
#include "GroupCategories.h"
#include "ImportFile.h"
#include "Registry.h"
#include "VisibleText.h"
#include "WabObj.h"

namespace quillfen {

wab::TWAB *CurrentWAB = nullptr;
TMainForm *MainForm = nullptr;

namespace {

// The open dialog, made anew for every Open so that nothing of an earlier use (the
// file selected last time, a list of completions) is left to be confirmed again or to
// stay on screen. Returns the chosen file's full name, or nothing when cancelled.
QString ChooseWabFile(QWidget *owner, const QString &proposed)
{
    // Qt's own dialog, not the desktop's, so that it behaves the same everywhere.
    QFileDialog dialog(owner);
    dialog.setFont(forms::DefaultFont());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile); // the file need not exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QStringLiteral("*.wab"));
    dialog.setDefaultSuffix(QStringLiteral("wab"));
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // The completion list is a window of its own; it goes with the dialog.
    for (const QCompleter *completer : dialog.findChildren<QCompleter *>())
        if (completer->popup() != nullptr)
            completer->popup()->hide();
    return chosen ? dialog.selectedFiles().value(0) : QString();
}

} // namespace

std::string GetDefaultWabFile() { return wab::GetDefaultWabFile(); }

namespace {

const QString FindHint = QStringLiteral("Finds a contact or group by name, email, phone number or company "
                                        "(Ctrl+F). Enter or F3: next match; Shift+F3: previous match.");
const QString NoMatchText = QStringLiteral("No match");
// A light red behind the text says "no match" without a box to dismiss.
const QColor NoMatchBase(255, 204, 204);

void OnShortcut(QWidget *window, const QKeySequence &keys, std::function<void()> handler)
{
    auto *shortcut = new QShortcut(keys, window);
    QObject::connect(shortcut, &QShortcut::activated, window, [handler = std::move(handler)] { forms::RunHandler(handler); });
}

} // namespace

TMainForm::TMainForm() : forms::TForm(QStringLiteral("Quillfen Demo"), 321, 402)
{
    OpenBtn = forms::MakeButton(this, QStringLiteral("Open WAB..."), 8, 8, 75, 21);
    ContactsLB = new forms::TListBox(this);
    ContactsLB->setGeometry(8, 40, 209, 353);
    AddBtn = forms::MakeButton(this, QStringLiteral("< Add"), 232, 48, 75, 21);
    EditBtn = forms::MakeButton(this, QStringLiteral("Edit..."), 232, 80, 75, 21);
    DeleteBtn = forms::MakeButton(this, QStringLiteral("Delete"), 232, 112, 75, 21);
    AddBtn->setEnabled(false);
    EditBtn->setEnabled(false);
    DeleteBtn->setEnabled(false);
    setTabOrder(OpenBtn, ContactsLB);
    setTabOrder(ContactsLB, AddBtn);
    setTabOrder(AddBtn, EditBtn);
    setTabOrder(EditBtn, DeleteBtn);
    CreateFindBox();
    CreateTransferButtons();
    CreateDuplicatesButton();

    AddPM = new QMenu(this);
    // A menu is a window of its own and would take the desktop's font otherwise.
    AddPM->setFont(forms::DefaultFont());
    AddContactMI = AddPM->addAction(QStringLiteral("Add Contact..."));
    AddGroupMI = AddPM->addAction(QStringLiteral("Add Group..."));

    forms::OnClick(OpenBtn, [this] { OpenBtnClick(); });
    forms::OnClick(AddBtn, [this] { AddBtnClick(); });
    forms::OnClick(EditBtn, [this] { EditBtnClick(); });
    forms::OnClick(DeleteBtn, [this] { DeleteBtnClick(); });
    forms::OnClick(AddContactMI, [this] { AddContClick(); });
    forms::OnClick(AddGroupMI, [this] { AddGroupClick(); });
    ContactsLB->OnClick = [this] { ContactsLBClick(); };
    ContactsLB->OnDblClick = [this] { ContactsLBDblClick(); };
    ContactsLB->OnEnterKey = [this] { ContactsLBEnterKey(); };
    ContactsLB->SearchFold = FoldForFind;
    ContactsLB->OnDrawItem = [this](forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                                    forms::TOwnerDrawState state) {
        ContactsLBDrawItem(control, index, canvas, rect, state);
    };
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::CreateFindBox()
{
    // In the free space right of "Open WAB...", after the given controls in tab order.
    FindLabel = forms::MakeLabel(this, QStringLiteral("Find:"), 95, 12);
    FindEd = forms::MakeEdit(this, 124, 8, 183, 21);
    FindEd->setPlaceholderText(QStringLiteral("Name, email, phone, company"));
    FindEd->setToolTip(FindHint);
    FindEd->setAccessibleName(QStringLiteral("Find"));
    FindLabel->setBuddy(FindEd);
    setTabOrder(DeleteBtn, FindEd);

    FindEd->installEventFilter(this);
    forms::OnChange(FindEd, [this] { FindEdChange(); });
    QObject::connect(FindEd, &QLineEdit::returnPressed, this, [this] { forms::RunHandler([this] { FindNext(); }); });
    OnShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FindShortcutPress(); });
    OnShortcut(this, QKeySequence(Qt::Key_F3), [this] { FindNext(); });
    OnShortcut(this, QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); });
}

void TMainForm::CreateTransferButtons()
{
    // In the free part of the right-hand column, on the pitch of the buttons above,
    // after the find box in tab order. Without a book there is nothing to move.
    ImportBtn = forms::MakeButton(this, QStringLiteral("Import..."), 232, 144, 75, 21);
    ExportBtn = forms::MakeButton(this, QStringLiteral("Export..."), 232, 176, 75, 21);
    SyncBtn = forms::MakeButton(this, QStringLiteral("Sync"), 232, 208, 75, 21);
    ImportBtn->setEnabled(false);
    ExportBtn->setEnabled(false);
    SyncBtn->setEnabled(false);
    setTabOrder(FindEd, ImportBtn);
    setTabOrder(ImportBtn, ExportBtn);
    setTabOrder(ExportBtn, SyncBtn);
    // At the foot of the column, clear of the buttons: where a finished export says so.
    TransferStatusLbl = forms::MakeLabel(this, QString(), 226, 320);
    TransferStatusLbl->setGeometry(226, 320, 90, 72);
    TransferStatusLbl->setWordWrap(true);
    TransferStatusLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    ExportPM = new QMenu(this);
    ExportPM->setFont(forms::DefaultFont());
    ExportEntryMI = ExportPM->addAction(QStringLiteral("Export Selected Entry..."));
    ExportBookMI = ExportPM->addAction(QStringLiteral("Export Whole Book..."));

    forms::OnClick(ImportBtn, [this] { ImportBtnClick(); });
    forms::OnClick(ExportBtn, [this] { ExportBtnClick(); });
    forms::OnClick(SyncBtn, [this] { SyncBtnClick(); });
    forms::OnClick(ExportEntryMI, [this] { ExportEntryClick(); });
    forms::OnClick(ExportBookMI, [this] { ExportBookClick(); });
}

void TMainForm::CreateDuplicatesButton()
{
    // Under "Sync" on the same pitch, last in tab order; there only with a book open.
    DuplicatesBtn = forms::MakeButton(this, QStringLiteral("Duplicates..."), 232, 240, 75, 21);
    DuplicatesBtn->setEnabled(false);
    setTabOrder(SyncBtn, DuplicatesBtn);
    forms::OnClick(DuplicatesBtn, [this] { DuplicatesBtnClick(); });
}

void TMainForm::FormDestroy()
{
    delete CurrentWAB;
    CurrentWAB = nullptr;
}

void TMainForm::OpenBtnClick()
{
    // Every Open starts from the registered default, never from the previous choice.
    const QString fileName = ChooseWabFile(this, QString::fromStdString(GetDefaultWabFile()));
    if (!fileName.isEmpty())
        OpenBookFile(fileName);
}

void TMainForm::OpenBookFile(const QString &fileName, bool sayUnreadable)
{
    CloseAddressBook();
    CurrentWAB = new wab::TWAB(fileName.toStdString());
    bookFile_ = fileName;
    RefreshList();
    // The book stays open with every entry that could be read: the box only tells
    // what the list lacks, so that nobody takes it for the whole book.
    if (sayUnreadable && CurrentWAB->UnreadableEntries() > 0) {
        const int count = CurrentWAB->UnreadableEntries();
        forms::ShowException(std::make_exception_ptr(std::runtime_error(
            QStringLiteral("%1 of %2 cannot be read (the file is damaged) and %3 not shown")
                .arg(CountText(count, QStringLiteral("entry"), QStringLiteral("entries")),
                     QDir::toNativeSeparators(fileName), count == 1 ? QStringLiteral("is") : QStringLiteral("are"))
                .toStdString())));
    }
}

void TMainForm::CloseAddressBook()
{
    // The rows go with the object they mirror, so that nothing is drawn from it or
    // reaches it once it is freed, even when the next one cannot be opened.
    delete CurrentWAB;
    CurrentWAB = nullptr;
    bookFile_.clear();
    findIndex_.Reset();
    ContactsLB->Clear();
    UpdateButtons();
}

void TMainForm::RefreshList()
{
    // Add needs only the open book, so it is there even when a nameless entry stops
    // the refill below: the user can still add to the book and repair it.
    forms::EnableControl(AddBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(ImportBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(ExportBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(SyncBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(DuplicatesBtn, CurrentWAB != nullptr, ContactsLB);
    findIndex_.Reset();
    {
        forms::TBatchUpdate batch(*ContactsLB);
        ContactsLB->Clear();
        if (CurrentWAB != nullptr) {
            for (int i = 0; i < CurrentWAB->ContactCount(); ++i)
                ContactsLB->Add(DisplayNameOf(*CurrentWAB->Contacts(i)));
            for (int i = 0; i < CurrentWAB->DistListCount(); ++i)
                ContactsLB->Add(DisplayNameOf(*CurrentWAB->DistLists(i)));
        }
    }
    UpdateButtons();
}

void TMainForm::UpdateButtons()
{
    // A button that disables itself under the focus hands it to the list, not on to a
    // button that opens a dialog.
    const bool selected = ContactsLB->ItemIndex() >= 0;
    forms::EnableControl(AddBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(EditBtn, selected, ContactsLB);
    forms::EnableControl(DeleteBtn, selected, ContactsLB);
    forms::EnableControl(ImportBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(ExportBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(SyncBtn, CurrentWAB != nullptr, ContactsLB);
    forms::EnableControl(DuplicatesBtn, CurrentWAB != nullptr, ContactsLB);
}

void TMainForm::AddBtnClick()
{
    // The menu opens to the left of the button, its right edge at the button's left
    // edge and its top at the button's top.
    PopupLeftOf(AddPM, AddBtn);
}

void TMainForm::PopupLeftOf(QMenu *menu, const QPushButton *button)
{
    const QPoint corner = mapToGlobal(button->geometry().topLeft());
    menu->popup(QPoint(corner.x() - menu->sizeHint().width(), corner.y()));
}

void TMainForm::AddContClick()
{
    if (CurrentWAB == nullptr)
        return;
    EditContForm->WAB = CurrentWAB;
    EditContForm->Contact = nullptr;
    if (EditContForm->ShowModal() == forms::mrOk)
        RefreshList();
}

void TMainForm::AddGroupClick()
{
    if (CurrentWAB == nullptr)
        return;
    EditGroupForm->WAB = CurrentWAB;
    EditGroupForm->Group = nullptr;
    EditGroupForm->ShowModal();
    RefreshList();
}

void TMainForm::EditSelectedContact()
{
    const int row = ContactsLB->ItemIndex();
    EditContForm->WAB = CurrentWAB;
    EditContForm->Contact = CurrentWAB->Contacts(row);
    if (EditContForm->ShowModal() != forms::mrOk)
        return;
    ContactsLB->SetText(row, DisplayNameOf(*EditContForm->Contact));
    findIndex_.UpdateRow(row, FindRowOf(*EditContForm->Contact));
    ContactsLB->SetItemIndex(row);
    UpdateButtons();
}

void TMainForm::EditSelectedGroup()
{
    const int row = ContactsLB->ItemIndex();
    EditGroupForm->WAB = CurrentWAB;
    EditGroupForm->Group = CurrentWAB->DistLists(row - CurrentWAB->ContactCount());
    EditGroupForm->ShowModal();
    RefreshList();
}

void TMainForm::EditBtnClick()
{
    const int row = ContactsLB->ItemIndex();
    if (CurrentWAB == nullptr || row < 0)
        return;
    if (row < CurrentWAB->ContactCount())
        EditSelectedContact();
    else
        EditSelectedGroup();
}

void TMainForm::DeleteBtnClick()
{
    const int row = ContactsLB->ItemIndex();
    if (CurrentWAB == nullptr || row < 0)
        return;
    const int contacts = CurrentWAB->ContactCount();
    if (row < contacts)
        CurrentWAB->DeleteContact(row);
    else
        transfer::deleteGroup(*CurrentWAB, row - contacts);
    ContactsLB->Delete(row);
    findIndex_.RemoveRow(row);
    ContactsLB->SetItemIndex(-1);
    UpdateButtons();
}

void TMainForm::ContactsLBClick()
{
    UpdateButtons();
}

void TMainForm::ContactsLBDblClick()
{
    if (ContactsLB->ItemIndex() >= 0)
        EditBtnClick();
}

void TMainForm::ContactsLBEnterKey()
{
    // Enter opens the selected row, as a double click does; the window has no
    // default button for it to press.
    if (ContactsLB->ItemIndex() >= 0)
        EditBtnClick();
}

void TMainForm::ContactsLBDrawItem(forms::TListBox &control, int index, QPainter &canvas, const QRect &rect,
                                   forms::TOwnerDrawState)
{
    if (CurrentWAB == nullptr)
        return;
    canvas.fillRect(rect, canvas.brush());
    // Read at every row: after a contact is deleted the bold rows start one row higher.
    if (index >= CurrentWAB->ContactCount()) {
        QFont bold = canvas.font();
        bold.setBold(true);
        canvas.setFont(bold);
    }
    canvas.drawText(rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    forms::VisibleLine(control.Text(index)));
}

const TFindIndex &TMainForm::FindIndex()
{
    if (findIndex_.Built())
        return findIndex_;
    // Built from the rows the list holds, which mirror the book's entries by index; a
    // refill stopped by a nameless entry holds fewer rows than the book has entries.
    std::vector<TFindRow> rows;
    if (CurrentWAB != nullptr) {
        const int contacts = CurrentWAB->ContactCount();
        const int count = std::min(ContactsLB->Count(), contacts + CurrentWAB->DistListCount());
        rows.reserve(static_cast<std::size_t>(count));
        for (int row = 0; row < count; ++row)
            rows.push_back(row < contacts ? FindRowOf(*CurrentWAB->Contacts(row))
                                          : FindRowOf(*CurrentWAB->DistLists(row - contacts)));
    }
    findIndex_.Build(rows);
    return findIndex_;
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FindEd && event->type() == QEvent::FocusIn)
        forms::RunHandler([this] { FindEdEnter(); });
    return forms::TForm::eventFilter(watched, event);
}

void TMainForm::FindEdEnter()
{
    // Preparing the texts of a large book takes a moment; it is taken when the user
    // comes to the box rather than at the first keystroke, which then answers at once.
    FindIndex();
}

void TMainForm::FindEdChange()
{
    if (FindEd->text().isEmpty()) {
        ShowNoMatch(false);
        return;
    }
    // From the selected row itself, so that typing on keeps the row while it matches.
    FindFrom(std::max(ContactsLB->ItemIndex(), 0), +1);
}

void TMainForm::FindNext()
{
    if (!FindEd->text().isEmpty())
        FindFrom(ContactsLB->ItemIndex() + 1, +1);
}

void TMainForm::FindPrevious()
{
    if (FindEd->text().isEmpty())
        return;
    const int selected = ContactsLB->ItemIndex();
    FindFrom(selected >= 0 ? selected - 1 : ContactsLB->Count() - 1, -1);
}

void TMainForm::FindShortcutPress()
{
    FindEd->setFocus(Qt::ShortcutFocusReason);
    FindEd->selectAll();
}

void TMainForm::FindFrom(int start, int step)
{
    const int row = FindIndex().Find(PrepareFindQuery(FindEd->text()), start, step);
    ShowNoMatch(row < 0);
    if (row >= 0)
        SelectFoundRow(row);
}

void TMainForm::SelectFoundRow(int row)
{
    ContactsLB->SetItemIndex(row);
    ContactsLB->scrollTo(ContactsLB->model()->index(row, 0));
    // What a click on the row does: Edit and Delete follow the selection.
    ContactsLBClick();
}

void TMainForm::ShowNoMatch(bool noMatch)
{
    QPalette palette = FindEd->palette();
    palette.setColor(QPalette::Base, noMatch ? NoMatchBase : this->palette().color(QPalette::Base));
    FindEd->setPalette(palette);
    FindEd->setToolTip(noMatch ? NoMatchText : FindHint);
    FindEd->setAccessibleDescription(noMatch ? NoMatchText : QString());
}

void TMainForm::ImportBtnClick()
{
    if (CurrentWAB == nullptr)
        return;
    const QStringList files = ChooseVCardFiles(this, QFileInfo(bookFile_).absolutePath());
    if (!files.isEmpty())
        ImportFiles(files);
}

void TMainForm::ImportFiles(const QStringList &files)
{
    TImportReport report;
    {
        TProgressWindow progress(this, ProgressDelayMs);
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (progress.Cancelled()) {
                report.AddNotImported(files.mid(i));
                break;
            }
            progress.Start(QStringLiteral("Importing %1...").arg(QFileInfo(files[i]).fileName()));
            const transfer::ImportSummary summary =
                transfer::importVCardFile(*CurrentWAB, files[i], {}, progress.Callback());
            report.Add(files[i], summary, files.size() > 1);
            if (summary.changedNothing())
                ReopenBook(); // raises, ending the import, when the book cannot be opened again
        }
    }
    RefreshList();
    ShowImportReport(this, report);
}

void TMainForm::ReopenBook()
{
    const QString fileName = bookFile_;
    OpenBookFile(fileName, false);
}

void TMainForm::ExportBtnClick()
{
    if (CurrentWAB == nullptr)
        return;
    // With a row selected the user may mean that entry or the book: a menu like Add's
    // asks. Without one there is only the book.
    if (ContactsLB->ItemIndex() >= 0)
        PopupLeftOf(ExportPM, ExportBtn);
    else
        ExportBookClick();
}

void TMainForm::ExportEntryClick()
{
    const int row = ContactsLB->ItemIndex();
    if (CurrentWAB == nullptr || row < 0)
        return;
    const int contacts = CurrentWAB->ContactCount();
    const wab::TWABProps *entry = row < contacts ? static_cast<const wab::TWABProps *>(CurrentWAB->Contacts(row))
                                                 : CurrentWAB->DistLists(row - contacts);
    const QString name = FileNameFrom(ContactsLB->Text(row), QStringLiteral("entry"));
    ExportData(name, [this, entry](vcard::VCardVersion version, const transfer::Progress &) {
        return transfer::exportEntry(*CurrentWAB, *entry, version);
    });
}

void TMainForm::ExportBookClick()
{
    if (CurrentWAB == nullptr)
        return;
    ExportData(FileNameFrom(QFileInfo(bookFile_).completeBaseName(), QStringLiteral("contacts")),
               [](vcard::VCardVersion version, const transfer::Progress &progress) {
                   return transfer::exportBook(*CurrentWAB, version, progress);
               });
}

void TMainForm::ExportData(const QString &proposed,
                           const std::function<QByteArray(vcard::VCardVersion, const transfer::Progress &)> &make)
{
    const QString folder = QFileInfo(bookFile_).absolutePath();
    const std::optional<TExportTarget> target =
        ChooseExportFile(this, folder + QLatin1Char('/') + proposed + QStringLiteral(".vcf"));
    if (!target)
        return;
    TransferStatusLbl->clear();
    QByteArray written;
    {
        TProgressWindow progress(this, ProgressDelayMs);
        progress.Start(QStringLiteral("Exporting to %1...").arg(QFileInfo(target->fileName).fileName()));
        written = make(target->version, progress.Callback());
        if (progress.Cancelled())
            return;
    }
    // Written whole or not at all: a file that was there stays as it was on failure.
    const QString error = transfer::writeWholeFile(target->fileName, written);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    TransferStatusLbl->setText(QStringLiteral("Exported %1 to %2.")
                                   .arg(CountText(CountCards(written), QStringLiteral("card"), QStringLiteral("cards")),
                                        QFileInfo(target->fileName).fileName()));
}

void TMainForm::SyncBtnClick()
{
    if (CurrentWAB == nullptr)
        return;
    if (!syncbook::loadAccount(*CurrentWAB, bookFile_) && !EditSyncAccount())
        return;
    const std::optional<syncbook::SyncSummary> summary = SyncWithServer(this, *CurrentWAB, bookFile_, syncPasswords_);
    // Whatever the sync got done before it stopped is in the book: the list shows it.
    // Where the book refused a write, its objects may hold what the file does not, so
    // the book is read again from the file.
    if (summary && summary->bookOutOfStep)
        ReopenBook();
    else
        RefreshList();
    if (summary && ShowSyncSummary(this, *summary))
        EditSyncAccount();
}

bool TMainForm::EditSyncAccount()
{
    if (CurrentWAB == nullptr)
        return false;
    TEditAccountForm form(this, *CurrentWAB, bookFile_, syncPasswords_);
    return form.Edit() == forms::mrOk;
}

void TMainForm::DuplicatesBtnClick()
{
    if (CurrentWAB == nullptr)
        return;
    TDupForm form(this, *CurrentWAB);
    form.Run();
    // A merge the book refused may have left in its objects what the file does not.
    if (form.BookOutOfStep())
        ReopenBook();
    else if (form.Merged())
        RefreshList();
}

void TMainForm::OfferImport(const QString &fileName)
{
    // An address book given instead of a vCard file is opened, as Open would.
    if (QFileInfo(fileName).suffix().compare(QStringLiteral("wab"), Qt::CaseInsensitive) == 0) {
        OpenBookFile(QFileInfo(fileName).absoluteFilePath());
        return;
    }
    qint64 cards = 0;
    {
        QByteArray bytes;
        QString error;
        if (!transfer::readImportFile(QDir::toNativeSeparators(fileName), transfer::kMaxImportFileBytes, bytes, error))
            throw std::runtime_error(error.toStdString());
        cards = CountCards(bytes);
    }
    const QString shownFile = forms::VisibleLines(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()));
    if (cards == 0) {
        QMessageBox box(QMessageBox::Warning, MessageCaption(),
                        QStringLiteral("%1: This is not a vCard file: no card was found in it. Nothing was imported.")
                            .arg(shownFile),
                        QMessageBox::Ok, this);
        box.setFont(forms::DefaultFont());
        box.exec();
        return;
    }
    QString book = QString::fromStdString(GetDefaultWabFile());
    if (book.isEmpty()) {
        QMessageBox box(QMessageBox::Information, MessageCaption(),
                        QStringLiteral("No default address book is registered. Choose the address book to import %1 "
                                       "into.")
                            .arg(shownFile),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setFont(forms::DefaultFont());
        if (box.exec() != QMessageBox::Ok)
            return;
        book = ChooseWabFile(this, QString());
        if (book.isEmpty())
            return;
    }
    QMessageBox question(QMessageBox::Question, MessageCaption(),
                         QStringLiteral("Import %1 from %2 into %3?")
                             .arg(CountText(cards, QStringLiteral("card"), QStringLiteral("cards")), shownFile,
                                  QDir::toNativeSeparators(book)),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setFont(forms::DefaultFont());
    question.setDefaultButton(QMessageBox::Yes);
    if (question.exec() != QMessageBox::Yes)
        return;
    OpenBookFile(book);
    ImportFiles({fileName});
}

} // namespace quillfen

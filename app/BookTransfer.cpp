/*
 * Puts the user's side around a vCard import or export: choosing files, following progress,
 * reporting the result. The two choosers read their last folder and version from the registry and
 * write them back only after the user has confirmed. The progress window hands out a callback that
 * the transfer calls with its counts and that returns false once Cancel was pressed. A
 * TImportReport is filled file by file and shown in one message box at the end.
 */
#include "BookTransfer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>

#include <algorithm>

#include "Application.h"
#include "Form.h"
#include "Registry.h"
#include "VisibleText.h"

namespace quillfen {

namespace {

// Shown as the dialog's filters and also stored as the "ExportFilter" setting, which is compared
// by its whole text. After a change of wording, a remembered 3.0 no longer matches and the dialog
// falls back to 4.0.
const QString Version40Filter = QStringLiteral("vCard 4.0 (*.vcf)");
const QString Version30Filter = QStringLiteral("vCard 3.0 (*.vcf)");

// Qt's own dialog, as for the address book files, with the windows' font.
void PrepareDialog(QFileDialog &dialog)
{
    // Both choosers call this before they set anything else: Qt wants DontUseNativeDialog decided
    // before the dialog's other properties.
    dialog.setFont(forms::DefaultFont());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Qt adds this when the typed name has no suffix: "friends" becomes "friends.vcf".
    dialog.setDefaultSuffix(QStringLiteral("vcf"));
}

// The folders and the version last chosen, in the user's hive: the next dialog starts
// where the last one ended. A setting that cannot be written is only forgotten.
constexpr char TransferKey[] = "Software\\Quillfen\\Transfer";

// Empty when the value is missing or is not a string; the callers take empty as "nothing
// remembered".
QString ReadSetting(const char *name)
{
    const std::optional<platform::RegValue> value = platform::ReadRegistryValue(platform::Hive::User, TransferKey, name);
    if (!value || value->type != REG_SZ)
        return {};
    // Read as UTF-8 because toStdString in WriteSetting produces UTF-8.
    return QString::fromUtf8(reinterpret_cast<const char *>(value->data.data()), qsizetype(value->data.size()));
}

void WriteSetting(const char *name, const QString &value)
{
    platform::WriteRegistryValue(platform::Hive::User, TransferKey, name, platform::RegValue::String(value.toStdString()));
}

// The remembered folder when it is still there, else the one given.
QString RememberedFolder(const char *name, const QString &fallback)
{
    // The folder may have been deleted since it was stored, or its drive taken away, so it is
    // checked each time.
    const QString folder = ReadSetting(name);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : fallback;
}

bool Run(QFileDialog &dialog)
{
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // The completion list is a window of its own; it goes with the dialog.
    for (const QCompleter *completer : dialog.findChildren<QCompleter *>())
        if (completer->popup() != nullptr)
            completer->popup()->hide();
    return chosen;
}

} // namespace

QStringList ChooseVCardFiles(QWidget *owner, const QString &folder)
{
    QFileDialog dialog(owner);
    PrepareDialog(dialog);
    dialog.setWindowTitle(QStringLiteral("Import vCard Files"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("vCard files (*.vcf *.vcard)"), QStringLiteral("All files (*)")});
    const QString start = RememberedFolder("ImportFolder", folder);
    // With neither a remembered nor a given folder, the dialog keeps Qt's own starting directory.
    if (!start.isEmpty())
        dialog.setDirectory(start);
    if (!Run(dialog))
        return {};
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty())
        WriteSetting("ImportFolder", QFileInfo(files.front()).absolutePath());
    return files;
}

std::optional<TExportTarget> ChooseExportFile(QWidget *owner, const QString &proposed)
{
    QFileDialog dialog(owner);
    PrepareDialog(dialog);
    dialog.setWindowTitle(QStringLiteral("Export vCard File"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({Version40Filter, Version30Filter});
    // Nothing stored, or a text that is not the 3.0 filter, selects 4.0.
    dialog.selectNameFilter(ReadSetting("ExportFilter") == Version30Filter ? Version30Filter : Version40Filter);
    // Only the folder can be replaced by the remembered one; the proposed file name is kept.
    // C:/Books/Friends.vcf with D:/Out remembered proposes Friends.vcf in D:/Out.
    dialog.setDirectory(RememberedFolder("ExportFolder", QFileInfo(proposed).absolutePath()));
    dialog.selectFile(QFileInfo(proposed).fileName());
    if (!Run(dialog) || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    TExportTarget target;
    target.fileName = dialog.selectedFiles().front();
    WriteSetting("ExportFolder", QFileInfo(target.fileName).absolutePath());
    WriteSetting("ExportFilter", dialog.selectedNameFilter());
    // The filter decides, not the file name, since both versions use .vcf.
    target.version = dialog.selectedNameFilter() == Version30Filter ? vcard::VCardVersion::V30
                                                                    : vcard::VCardVersion::V40;
    return target;
}

// "Ann/Bob" becomes "Ann_Bob", and "..." loses all its dots and gives the fallback. Control
// characters such as tabs and line breaks also become "_".
QString FileNameFrom(const QString &displayName, const QString &fallback)
{
    QString name;
    for (const QChar c : displayName)
        name += c.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(c) ? QChar(u'_') : c;
    name = name.trimmed().left(100);
    // A leading dot would hide the file.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.isEmpty() ? fallback : name;
}

qint64 CountCards(const QByteArray &data)
{
    qint64 cards = 0;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        // A last line without a line break still counts. For the 11 bytes "BEGIN:VCARD", end is
        // 11, start becomes 12 and the loop stops.
        if (end < 0)
            end = data.size();
        // Trimming drops the carriage return, so files with CRLF and with LF are counted alike.
        const QByteArray line = data.mid(start, end - start).trimmed();
        if (line.compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0)
            ++cards;
        start = end + 1;
    }
    return cards;
}

// The locale is fixed, so the grouping does not follow the system's settings. Zero takes the
// plural: "0 cards".
QString CountText(qint64 count, const QString &one, const QString &many)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count) + QLatin1Char(' ') +
           (count == 1 ? one : many);
}

// The dialog is a child of owner and is also held by unique_ptr, so this object must be destroyed
// before owner is.
TProgressWindow::TProgressWindow(QWidget *owner, int delayMs) : dialog_(std::make_unique<QProgressDialog>(owner))
{
    dialog_->setFont(forms::DefaultFont());
    dialog_->setWindowTitle(MessageCaption());
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setCancelButtonText(QStringLiteral("Cancel"));
    // By default Qt resets and hides the dialog when the bar reaches its maximum; several pieces
    // of work share this window, so both are turned off.
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(delayMs);
    dialog_->setMinimumWidth(300);
}

TProgressWindow::~TProgressWindow()
{
    dialog_->hide();
}

void TProgressWindow::Start(const QString &label)
{
    // Qt's reset() clears the cancelled state. Without this check, a Cancel pressed during one
    // file would be lost when the next one starts.
    const bool cancelled = dialog_->wasCanceled();
    dialog_->setLabelText(label);
    if (!cancelled) {
        // The bar starts over, and the delay with it.
        dialog_->reset();
        dialog_->setValue(0);
    }
}

transfer::Progress TProgressWindow::Callback()
{
    // The callback holds a bare pointer to the dialog and must not be called after this
    // TProgressWindow is gone.
    return [dialog = dialog_.get()](qint64 done, qint64 total) {
        if (dialog->wasCanceled())
            return false;
        // The bar counts in int, so large totals are divided: 3,000,000,000 becomes a maximum of
        // 3,000,000. The maximum is at least 1, because Qt shows a range of 0 to 0 as a busy
        // indicator.
        const int scale = total > 1000000 ? 1000 : 1;
        dialog->setMaximum(static_cast<int>(std::max<qint64>(total / scale, 1)));
        // A modal progress window takes the user's input in setValue.
        dialog->setValue(static_cast<int>(std::min(done, total) / scale));
        // Asked again because the user may have pressed Cancel while setValue handled events.
        return !dialog->wasCanceled();
    };
}

bool TProgressWindow::Cancelled() const
{
    return dialog_->wasCanceled();
}

void TImportReport::Add(const QString &file, const transfer::ImportSummary &summary, bool several)
{
    const QString name = QFileInfo(file).fileName();
    // Each file is imported in a transaction of its own: a cancel undoes the file it
    // stopped in, and the files before it stay imported, as the lines above it say.
    const bool cancelledAfterOthers = several && summary.outcome == transfer::ImportOutcome::Cancelled;
    lines << (several ? name + QStringLiteral(": ") : QString()) +
                 (cancelledAfterOthers ? QStringLiteral("import cancelled; nothing of this file was imported.")
                                       : summary.text());
    // One file that changed nothing turns this false for the whole report, whatever the later
    // files do.
    allDone = allDone && !summary.changedNothing();
    for (const vcard::VCardProblem &warning : summary.warnings)
        remarks << QStringLiteral("%1: line %2: %3").arg(name).arg(warning.line).arg(warning.message);
}

void TImportReport::AddNotImported(const QStringList &files)
{
    for (const QString &file : files)
        lines << QStringLiteral("%1: not imported.").arg(QFileInfo(file).fileName());
}

void ShowImportReport(QWidget *owner, const TImportReport &report)
{
    QMessageBox box(report.allDone ? QMessageBox::Information : QMessageBox::Warning, MessageCaption(),
                    forms::VisibleLines(report.Text()), QMessageBox::Ok, owner);
    box.setFont(forms::DefaultFont());
    if (!report.remarks.isEmpty())
        box.setDetailedText(forms::VisibleLines(report.remarks.join(QLatin1Char('\n'))));
    box.exec();
}

// The cast gives null when the running application is of another class or there is none; the title
// then comes from the program's path.
QString MessageCaption()
{
    const auto *application = dynamic_cast<const forms::TApplication *>(QCoreApplication::instance());
    return application != nullptr ? application->Title()
                                  : forms::ApplicationTitle(QCoreApplication::applicationFilePath());
}

} // namespace quillfen

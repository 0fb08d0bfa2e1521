#pragma once
// What the main window's import and export share: the vCard file dialogs, a progress
// window that the transfer layer's callback drives, and the texts shown afterwards.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "Import.h"
#include "VCard.h"

class QProgressDialog;
class QWidget;

namespace quillfen {

// The open dialog for vCard files, several at once; empty when cancelled.
QStringList ChooseVCardFiles(QWidget *owner, const QString &folder);

struct TExportTarget {
    QString fileName;
    vcard::VCardVersion version = vcard::VCardVersion::V40;
};
// The save dialog for one vCard file, proposing `proposed` (a full name); the filter
// chosen picks the version. Nothing when cancelled.
std::optional<TExportTarget> ChooseExportFile(QWidget *owner, const QString &proposed);

// A file name made from an entry's display name: the characters a file system refuses
// or reads as a folder become "_", and a name left empty becomes `fallback`.
QString FileNameFrom(const QString &displayName, const QString &fallback);

// The cards a file holds, counted by their BEGIN lines without reading them.
qint64 CountCards(const QByteArray &data);

// "1 card", "1,000 cards".
QString CountText(qint64 count, const QString &one, const QString &many);

// A modal progress window with Cancel, shown only when the work lasts longer than
// delayMs, so that a small file does not make it flash.
class TProgressWindow {
public:
    TProgressWindow(QWidget *owner, int delayMs);
    ~TProgressWindow();
    TProgressWindow(const TProgressWindow &) = delete;
    TProgressWindow &operator=(const TProgressWindow &) = delete;

    // Starts the next piece of work under the label; the clock of the delay starts anew.
    void Start(const QString &label);
    // The callback for the transfer layer: moves the bar, lets the window take the
    // user's Cancel, and says whether to go on.
    transfer::Progress Callback();
    bool Cancelled() const;

private:
    std::unique_ptr<QProgressDialog> dialog_;
};

// The result of importing several files: one line per file (the file's summary alone
// when there is one file), the reader's remarks for the details.
struct TImportReport {
    QStringList lines;
    QStringList remarks;
    bool allDone = true;

    void Add(const QString &file, const transfer::ImportSummary &summary, bool several);
    void AddNotImported(const QStringList &files);
    QString Text() const { return lines.join(QLatin1Char('\n')); }
};

// Shows the report in a message box with the windows' font: the information icon when
// every file was imported, the warning icon when one changed nothing.
void ShowImportReport(QWidget *owner, const TImportReport &report);

// The program's title, as the error boxes are captioned.
QString MessageCaption();

} // namespace quillfen

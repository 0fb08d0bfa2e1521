#pragma once
// The window shown while a book syncs: what the sync is doing, how far it got, and a
// Cancel that stops it at once, also in the middle of a request. Shown modal for as
// long as it lives, so that nothing else in the program is pressed meanwhile.

#include "Form.h"
#include "SyncEngine.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillfen {

namespace sync {
class CardDavClient;
}

class TSyncProgressForm : public forms::TForm {
    Q_OBJECT

public:
    TSyncProgressForm(QWidget *owner, sync::CardDavClient &client);
    ~TSyncProgressForm() override;
    TSyncProgressForm(const TSyncProgressForm &) = delete;
    TSyncProgressForm &operator=(const TSyncProgressForm &) = delete;

    // For the sync engine: shows the step, lets the window take the user's Cancel, and
    // says whether to go on.
    syncbook::SyncProgress Callback();
    bool Cancelled() const { return cancelled_; }

    // Stops the request under way and every later one.
    void CancelBtnClick();

    QLabel *StepLbl;
    QProgressBar *ProgressPB;
    QPushButton *CancelBtn;

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowStep(const QString &step, int done, int total);

    sync::CardDavClient &client_;
    bool cancelled_ = false;
};

} // namespace quillfen

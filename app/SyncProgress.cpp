#include "SyncProgress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "BookTransfer.h"
#include "CardDavClient.h"
#include "Controls.h"

namespace quillfen {

TSyncProgressForm::TSyncProgressForm(QWidget *owner, sync::CardDavClient &client)
    : forms::TForm(MessageCaption(), 300, 93), client_(client)
{
    setParent(owner, windowFlags());
    StepLbl = forms::MakeLabel(this, QStringLiteral("Connecting to the server..."), 8, 8);
    StepLbl->setFixedWidth(284);
    ProgressPB = new QProgressBar(this);
    ProgressPB->setGeometry(8, 32, 284, 17);
    ProgressPB->setRange(0, 0);
    ProgressPB->setTextVisible(false);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 112, 64, 75, 21);
    forms::OnClick(CancelBtn, [this] { CancelBtnClick(); });
    SetFirstControl(CancelBtn);
    // Shown at once and modal: the sync runs in this call's caller, and only this
    // window may take the user's input while it does.
    setWindowModality(Qt::ApplicationModal);
    show();
    QCoreApplication::processEvents();
}

TSyncProgressForm::~TSyncProgressForm()
{
    hide();
}

syncbook::SyncProgress TSyncProgressForm::Callback()
{
    return [this](const QString &step, int done, int total) {
        ShowStep(step, done, total);
        // Between two requests the sync does not wait for the network: the window's
        // events, a press of Cancel among them, are taken here.
        QCoreApplication::processEvents();
        return !cancelled_;
    };
}

void TSyncProgressForm::ShowStep(const QString &step, int done, int total)
{
    if (cancelled_)
        return;
    StepLbl->setText(total > 1 ? QStringLiteral("%1 (%2 of %3)...").arg(step).arg(done).arg(total)
                               : step + QStringLiteral("..."));
    ProgressPB->setRange(0, std::max(total, 1));
    ProgressPB->setValue(std::min(done, std::max(total, 1)));
}

void TSyncProgressForm::CancelBtnClick()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    StepLbl->setText(QStringLiteral("Cancelling..."));
    CancelBtn->setEnabled(false);
    client_.cancel();
}

void TSyncProgressForm::reject()
{
    // Escape stops the sync; the window goes when the sync has stopped.
    CancelBtnClick();
}

void TSyncProgressForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    CancelBtnClick();
}

} // namespace quillfen

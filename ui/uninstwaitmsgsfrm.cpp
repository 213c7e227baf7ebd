/*
 * Runs the uninstaller's waiting window: a timer polls the remaining-count callback and accepts
 * the dialog once it reaches zero. Cancel, Escape (through reject) and the close box all go
 * through CancelBtnClick, which asks for confirmation only while messages remain. closing_ marks
 * that a way out has been taken, so later ticks or clicks do nothing.
 */
#include "ui/uninstwaitmsgsfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

const char* UninstallWaitText()
{
    return "The messages have now been made available for retrieval.\r\n"
           "Retrieve them using your mail client now.\r\n"
           "\r\n"
           "This window will close automatically when you've done so.\r\n"
           "\r\n"
           "You can also close it manually with the Cancel button,\r\n"
           "if you want to delete the messages and uninstall now.";
}

TUninstWaitMsgsForm::TUninstWaitMsgsForm(std::function<int()> remaining, int intervalMs, QWidget* parent)
    : QDialog(parent)
    , remaining_(std::move(remaining))
{
    Named(this, "UninstWaitMsgsForm", "Uninstall");
    setWindowTitle("Uninstall");
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* text = Text("WaitLbl", Q(UninstallWaitText()).replace("\r\n", "\n"));
    text->setWordWrap(false);
    outer->addWidget(text);
    auto* cancel = Button("CancelBtn", "Cancel");
    outer->addLayout(RightAligned(cancel, this, &TUninstWaitMsgsForm::CancelBtnClick));
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &TUninstWaitMsgsForm::CheckTimerTimer);
    timer_.start();
}

void TUninstWaitMsgsForm::CheckTimerTimer()
{
    // A tick that arrives after closing has begun must not accept a second time.
    if (closing_ || remaining_() > 0)
        return;
    allFetched_ = true;
    closing_ = true;
    timer_.stop();
    accept();
}

void TUninstWaitMsgsForm::CancelBtnClick()
{
    if (closing_)
        return;
    // With nothing left, Cancel takes the success path, so AllFetched reports true.
    if (remaining_() == 0) {
        CheckTimerTimer();
        return;
    }
    if (ShowMessage(this, kCancelQuestion, "Confirm", TMsgIcon::Question, TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    closing_ = true;
    timer_.stop();
    // The base reject is called directly because this class's reject would lead back into
    // CancelBtnClick.
    QDialog::reject();
}

void TUninstWaitMsgsForm::reject()
{
    CancelBtnClick();
}

void TUninstWaitMsgsForm::closeEvent(QCloseEvent* event)
{
    // Once closing, the event stays accepted so the window can shut. Otherwise Cancel's rules
    // decide.
    if (closing_)
        return;
    event->ignore();
    CancelBtnClick();
}

bool WaitForMailClient(const std::function<int()>& remaining, int intervalMs)
{
    TUninstWaitMsgsForm form(remaining, intervalMs);
    form.exec();
    return form.AllFetched();
}

} // namespace bm

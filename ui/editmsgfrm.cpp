/*
 * Edits a reply template's subject and body in a modal dialog. The constructor fills a subject
 * line and an unwrapped plain-text box from the given strings. OK accepts only when neither is
 * blank, and the caller then reads the accepted values back through Subject and BodyText.
 */
#include "ui/editmsgfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

TEditMsgForm::TEditMsgForm(const std::string& subject, const std::string& bodyText, QWidget* parent)
    : QDialog(parent)
{
    Named(this, "EditMsgForm", "Message editor");
    setWindowTitle("Message editor");
    setModal(true);

    auto* page = Named(new QWidget, "MessageTS", "Message");
    auto* form = new QVBoxLayout(page);
    QLabel* subjectLbl = nullptr;
    subject_ = Field("SubjectEdit", subjectLbl, "SubjectLbl", "Subject");
    subject_->setText(Q(subject));
    form->addWidget(subjectLbl);
    form->addWidget(subject_);
    text_ = Named(new QPlainTextEdit, "MessageMemo", "Message text");
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setTabChangesFocus(true);
    text_->setPlainText(Q(bodyText));
    // Room for a typical message's lines, in the user's font.
    const QFontMetrics fm(text_->font());
    // The minimum size is measured in the widget's own font, 64 average characters wide and 14
    // lines tall, so it grows with a larger font.
    text_->setMinimumSize(fm.averageCharWidth() * 64, fm.lineSpacing() * 14);
    auto* textLbl = Text("MessageTextLbl", "Message text");
    textLbl->setBuddy(text_);
    form->addWidget(textLbl);
    form->addWidget(text_, 1);

    auto* pages = Named(new QTabWidget, "PageControl", "Message");
    pages->addTab(page, "Message");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pages, 1);
    outer->addLayout(OkCancelRow(this, &TEditMsgForm::OKBtnClick, nullptr, "message_editor"));
    subject_->setFocus();
}

std::string TEditMsgForm::Subject() const
{
    return S(subject_->text());
}

// The text as the templates keep it: lines ended by CR LF.
std::string TEditMsgForm::BodyText() const
{
    QString text = text_->toPlainText();
    // QPlainTextEdit separates lines with a bare LF, so each one becomes CR LF: "Hi\nBye" is
    // returned as "Hi\r\nBye".
    text.replace(u'\n', QStringLiteral("\r\n"));
    return S(text);
}

void TEditMsgForm::OKBtnClick()
{
    const char* problem = nullptr;
    // Text of only whitespace counts as empty. The text is checked first, so when both are blank
    // only the text message appears.
    if (text_->toPlainText().trimmed().isEmpty())
        problem = kEmptyText;
    else if (subject_->text().trimmed().isEmpty())
        problem = kEmptySubject;
    if (problem) {
        ShowMessage(this, problem, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    accept();
}

} // namespace bm

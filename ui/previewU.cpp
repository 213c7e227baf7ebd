#include "ui/previewU.h"

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace bm {

namespace {

QLabel* Line(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAccessibleName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString Joined(const std::vector<std::string>& lines, const char* separator)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list.join(QString::fromUtf8(separator));
}

} // namespace

TPreviewPane::TPreviewPane(QWidget* parent)
    : QWidget(parent)
    , from_(Line("FromLbl"))
    , subject_(Line("SubjectLbl"))
    , attachments_(Line("AttachmentsLbl"))
    , body_(new QPlainTextEdit)
{
    auto* header = new QFormLayout;
    header->addRow(tr("From:"), from_);
    header->addRow(tr("Subject:"), subject_);
    header->addRow(tr("Attachments:"), attachments_);
    body_->setObjectName("PreviewText");
    body_->setAccessibleName(tr("Message text"));
    body_->setReadOnly(true);
    body_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(body_, 1);
    Clear();
}

void TPreviewPane::ShowMessage(const TPreviewMessage& message)
{
    if (!message.Found) {
        Clear();
        return;
    }
    from_->setText(QString::fromStdString(message.From));
    subject_->setText(QString::fromStdString(message.Subject));
    attachments_->setText(Joined(message.AttachmentNames, ", "));
    body_->setPlainText(Joined(message.Lines, "\n"));
}

void TPreviewPane::Clear()
{
    from_->clear();
    subject_->clear();
    attachments_->clear();
    body_->clear();
}

QString TPreviewPane::FromText() const
{
    return from_->text();
}

QString TPreviewPane::SubjectText() const
{
    return subject_->text();
}

QString TPreviewPane::BodyText() const
{
    return body_->toPlainText();
}

} // namespace bm

/*
 * Builds the message preview pane and prepares bodies for it. PrepareBody chooses the page
 * (rendered HTML, linkified text or empty) from the text, the quarantine flag and limits on size
 * and nesting. ShowPreview either calls PrepareBody at once or runs it in the thread pool. Each
 * ShowPreview raises generation_, and a background result is shown only while its generation is
 * still the latest, so a slow body never replaces a newer message. ShowBody clears the page not
 * shown and switches the stack; the stack's widget order must match TPreviewPage because Page()
 * casts the index back.
 */
#include "ui/previewU.h"

#include "app/htmltextU.h"
#include "config/textcaseU.h"
#include "ui/attachmentsfm.h"
#include "ui/messageviewU.h"

#include <QGridLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace bm {

namespace {

QLabel* Line(const char* name, const QString& accessibleName)
{
    // Plain text and mouse-selectable, so sender and subject strings are never read as rich text
    // and can still be copied.
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAccessibleName(accessibleName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* Caption(const char* name, const QString& text, QLabel* buddy)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setAccessibleName(text);
    label->setBuddy(buddy);
    return label;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    // Lines are joined with CRLF and no trailing break: {"a", "b"} gives "a\r\nb", and an empty
    // vector gives an empty string.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

// The text page's text, cut (between UTF-8 characters) where showing more
// would hold the window up.
QString ShownText(const std::string& text)
{
    if (text.size() <= kMaxShownText)
        return LinkifiedText(QString::fromStdString(text));
    std::size_t cut = kMaxShownText;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character's first
    // byte and substr never splits a character; text[cut] is in range because the text is longer
    // than kMaxShownText here.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return LinkifiedText(QString::fromStdString(text.substr(0, cut) + "\r\n[...]"));
}

bool NamesInlineImages(const std::string& text)
{
    // Case is ignored, so "CID:" counts too; any mention anywhere, even in plain wording, sends
    // the body to the background in ShowPreview.
    return LowerText(text).find("cid:") != std::string::npos;
}

} // namespace

TPreparedBody PrepareBody(const std::string& text, bool quarantine, const std::filesystem::path& file,
                          THtmlTextConverter& converter)
{
    TPreparedBody body;
    if (!IsHtmlText(text)) {
        if (!text.empty()) {
            body.Page = TPreviewPage::Text;
            body.Html = ShownText(text);
        }
        return body;
    }
    // Deep nesting would exhaust the renderer's stack as it does Tidy's.
    if (!quarantine && text.size() <= kMaxRenderedHtml && HtmlNestingDepth(text) <= kMaxHtmlNesting) {
        body.Page = TPreviewPage::Browser;
        body.Html = QString::fromStdString(text);
        if (NamesInlineImages(text) && !file.empty())
            body.Images = ReadInlineImages(file);
        return body;
    }
    // A stranger's HTML is never rendered: only its text is shown.
    body.Page = TPreviewPage::Text;
    body.Html = ShownText(converter.MakeHtmlText(WholeHtmlDocument(text)));
    return body;
}

TPreviewPane::TPreviewPane(TStringSetting* saveIn, QWidget* parent)
    : QWidget(parent)
    , from_(Line("FromLbl", tr("From")))
    , subject_(Line("SubjectLbl", tr("Subject")))
    , attachments_(new TAttachmentsFrame(saveIn))
    , pages_(new QStackedWidget)
    , browser_(new TMessageBrowser)
    , text_(new TMessageBrowser)
    , converter_(std::make_shared<THtmlTextConverter>())
{
    auto* header = new QGridLayout;
    header->addWidget(Caption("FromCaptionLbl", tr("From:"), from_), 0, 0);
    header->addWidget(from_, 0, 1);
    header->addWidget(Caption("SubjectCaptionLbl", tr("Subject:"), subject_), 1, 0);
    header->addWidget(subject_, 1, 1);
    header->addWidget(attachments_, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    header->setColumnStretch(1, 1);

    browser_->setObjectName("BrowserPage");
    browser_->setAccessibleName(tr("Message"));
    text_->setObjectName("TextPage");
    text_->setAccessibleName(tr("Message text"));
    auto* empty = new QWidget;
    empty->setObjectName("EmptyPage");
    empty->setAccessibleName(tr("No message"));
    pages_->setObjectName("BodyPages");
    pages_->setAccessibleName(tr("Message body"));
    // In the order of TPreviewPage.
    pages_->addWidget(browser_);
    pages_->addWidget(text_);
    pages_->addWidget(empty);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(pages_, 1);
    Clear();
}

TPreviewPane::~TPreviewPane() = default;

void TPreviewPane::ShowPreview(const TPreviewMessage& message)
{
    // The new generation makes any worker still running for the previous message stale before
    // anything else changes.
    const std::uint64_t generation = ++generation_;
    pending_ = false;
    pages_->unsetCursor();
    attachments_->setVisible(message.Found && message.ShowAttachments);
    // A message that was not found gets an empty attachment list even if it carries names.
    attachments_->SetAttachments(message.Found ? message.AttachmentNames : std::vector<std::string>(), message.File);
    from_->setText(QString::fromStdString(message.From));
    subject_->setText(QString::fromStdString(message.Subject));
    if (!message.Found) {
        ShowBody({});
        return;
    }
    std::string text = Joined(message.Lines);
    // Small bodies without "cid:" names need no disk read, so they are prepared on the main
    // thread; the rest go to the thread pool, with the empty page and a busy cursor meanwhile.
    if (text.size() <= kMaxPreparedAtOnce && !NamesInlineImages(text)) {
        ShowBody(PrepareBody(text, message.Quarantine, message.File, *converter_));
        return;
    }
    ShowBody({});
    pending_ = true;
    pages_->setCursor(Qt::BusyCursor);
    // The worker holds its own references: the pane may be gone when it ends,
    // and then its result goes nowhere.
    QtConcurrent::run([text = std::move(text), quarantine = message.Quarantine, file = message.File,
                       converter = converter_]() {
        try {
            return PrepareBody(text, quarantine, file, *converter);
        } catch (const std::exception&) {
            return TPreparedBody {};
        }
    }).then(this, [this, generation](const TPreparedBody& body) {
        // Example: message A starts a worker at generation 5, then B is shown as 6; A's result
        // arrives with 5 and is dropped.
        if (generation != generation_)
            return; // another message was asked for meanwhile
        pending_ = false;
        pages_->unsetCursor();
        ShowBody(body);
    });
}

void TPreviewPane::Clear()
{
    // Goes through ShowPreview, so clearing also raises the generation and discards any pending
    // body.
    ShowPreview(TPreviewMessage {});
}

void TPreviewPane::ShowBody(const TPreparedBody& body)
{
    switch (body.Page) {
    case TPreviewPage::Browser:
        // The hidden page is cleared so it keeps no stale document, and BodyText reads only the
        // current page.
        text_->clear();
        browser_->ShowHtml(body.Html, body.Images);
        break;
    case TPreviewPage::Text:
        browser_->clear();
        text_->ShowLinkified(body.Html);
        break;
    case TPreviewPage::Empty:
        browser_->clear();
        text_->clear();
        break;
    }
    SetPage(body.Page);
}

void TPreviewPane::SetPage(TPreviewPage page)
{
    // The enum value is the stack index, which relies on the order of the addWidget calls in the
    // constructor.
    pages_->setCurrentIndex(static_cast<int>(page));
}

TPreviewPage TPreviewPane::Page() const
{
    return static_cast<TPreviewPage>(pages_->currentIndex());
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
    switch (Page()) {
    case TPreviewPage::Browser:
        return browser_->toPlainText();
    case TPreviewPage::Text:
        return text_->toPlainText();
    case TPreviewPage::Empty:
        break;
    }
    return {};
}

} // namespace bm

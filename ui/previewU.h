#pragma once
// TPreviewPane: the message preview below the lists: the "From:" and
// "Subject:" lines with the attachments button at their right, and the body
// on one of three pages: the browser (a friend's HTML, rendered without
// scripts or anything fetched), the text (plain text with clickable links,
// which is also all a stranger's HTML is reduced to) or an empty area.
//
// A body that takes a while to prepare (a large message, a stranger's HTML,
// a friend's HTML with images of its own) is prepared in the thread pool and
// shown when ready, unless another message was asked for meanwhile; until
// then the body is empty.
//
// Threads: main thread.

#include "app/previewsvc.h"

#include <QWidget>
#include <cstdint>
#include <memory>

class QLabel;
class QStackedWidget;

namespace bm {

class TAttachmentsFrame;
class THtmlTextConverter;
class TMessageBrowser;
class TStringSetting;

// The body pages, in the order of the page stack.
enum class TPreviewPage { Browser, Text, Empty };

// A body ready to be shown.
struct TPreparedBody {
    TPreviewPage Page = TPreviewPage::Empty;
    QString Html; // the browser's document, or the text page's linkified text
    TInlineImages Images;
};

// Friend's HTML longer than this is shown as its text: rendering it would
// hold the window up.
inline constexpr std::size_t kMaxRenderedHtml = 1024 * 1024;
// Text beyond this is left off the text page, for the same reason.
inline constexpr std::size_t kMaxShownText = 1024 * 1024;
// Bodies up to this size with nothing to read from disk are prepared at once.
inline constexpr std::size_t kMaxPreparedAtOnce = 64 * 1024;

// The body of a message, as the pane shows it. Any thread; reads the message
// file for the images of a friend's HTML that names "cid:" sources.
TPreparedBody PrepareBody(const std::string& text, bool quarantine, const std::filesystem::path& file,
                          THtmlTextConverter& converter);

class TPreviewPane : public QWidget {
    Q_OBJECT

public:
    // saveIn: the remembered folder for attachments (may be null).
    explicit TPreviewPane(TStringSetting* saveIn = nullptr, QWidget* parent = nullptr);
    ~TPreviewPane() override;

    // Shows the message, or nothing when it was not found.
    void ShowPreview(const TPreviewMessage& message);
    void Clear();

    QString FromText() const;
    QString SubjectText() const;
    // The shown page's text (empty for the empty page).
    QString BodyText() const;
    TPreviewPage Page() const;
    // A body is being prepared in the background.
    bool Pending() const { return pending_; }

    TMessageBrowser& Browser() const { return *browser_; }
    TMessageBrowser& TextView() const { return *text_; }
    TAttachmentsFrame& Attachments() const { return *attachments_; }

private:
    void ShowBody(const TPreparedBody& body);
    void SetPage(TPreviewPage page);

    QLabel* from_;
    QLabel* subject_;
    TAttachmentsFrame* attachments_;
    QStackedWidget* pages_;
    TMessageBrowser* browser_;
    TMessageBrowser* text_;
    // The text page's converter, shared with the worker that may outlive a
    // preview (or the pane).
    std::shared_ptr<THtmlTextConverter> converter_;
    std::uint64_t generation_ = 0;
    bool pending_ = false;
};

} // namespace bm

/*
 * Shows a message body in a read-only QTextBrowser that serves only the message's own inline
 * images and passes clicked links to the desktop. Plain text is first turned into escaped HTML
 * with anchors by LinkifiedText, then shown through ShowLinkified; rendered HTML goes through
 * ShowHtml together with its content-id image map. Both entry points reset the image map and the
 * request log before setHtml, so loadResource answers from the current message's images and logs
 * only that message's requests. LinkClicked passes each target through LinkToOpen before OpenUrl.
 */
#include "ui/messageviewU.h"

#include "ui/desktopU.h"

#include <QImage>
#include <QRegularExpression>
#include <QScrollBar>

namespace bm {

namespace {

// What an image the message does not carry shows instead: a plain grey
// area, which stays clean at whatever size the document draws it.
QImage Placeholder()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(0xe4, 0xe4, 0xe4));
    return image;
}

// A link typed in running text rarely ends in these; a sentence around it does.
QString WithoutTrailingPunctuation(QString url)
{
    while (!url.isEmpty() && QStringLiteral(".,;:!?)]}'").contains(url.back()))
        url.chop(1);
    return url;
}

} // namespace

std::optional<std::string> LinkToOpen(const std::string& target)
{
    std::string lower;
    for (const char c : target)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.starts_with("mailto:"))
        return target;
    const std::size_t sep = lower.find("://");
    if (sep == std::string::npos)
        return "http://" + target;
    const std::string scheme = lower.substr(0, sep);
    if (scheme == "http" || scheme == "https" || scheme == "ftp")
        return target;
    return std::nullopt;
}

QString LinkifiedText(const QString& text)
{
    static const QRegularExpression kLink(QStringLiteral(R"((?:https?://|ftp://|mailto:|www\.)[^\s<>"]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString body;
    // An eighth extra room for the escaping and anchor markup the text gains.
    body.reserve(text.size() + text.size() / 8);
    qsizetype pos = 0;
    for (auto it = kLink.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString url = WithoutTrailingPunctuation(m.captured());
        // A match that trimming leaves empty adds nothing here; its text still comes out escaped
        // with the next slice or the tail.
        if (url.isEmpty())
            continue;
        body += text.mid(pos, m.capturedStart() - pos).toHtmlEscaped();
        const QString href = url.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? "http://" + url : url;
        body += QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), url.toHtmlEscaped());
        pos = m.capturedStart() + url.size();
    }
    body += text.mid(pos).toHtmlEscaped();
    // The pre-wrap style keeps these line ends as they are, so no <br> is needed; CRLF becomes a
    // single line end.
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return QStringLiteral("<html><body><div style=\"white-space: pre-wrap\">") + body +
           QStringLiteral("</div></body></html>");
}

TMessageBrowser::TMessageBrowser(QWidget* parent)
    : QTextBrowser(parent)
{
    // With navigation off, a click only emits anchorClicked, so the shown document is never
    // replaced by a link target.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(this, &QTextBrowser::anchorClicked, this, &TMessageBrowser::LinkClicked);
}

void TMessageBrowser::ShowHtml(const QString& html, TInlineImages images)
{
    // Both fields are reset before setHtml, so the new document's requests are checked against
    // this message's images and logged on an empty list.
    images_ = std::move(images);
    requested_.clear();
    setHtml(html);
}

void TMessageBrowser::ShowLinkified(const QString& html)
{
    images_.clear();
    requested_.clear();
    setHtml(html);
}

QVariant TMessageBrowser::loadResource(int type, const QUrl& name)
{
    // Every name is logged, images or not, before it is answered.
    requested_.append(name);
    if (type != QTextDocument::ImageResource)
        return QByteArray(""); // not null: a null answer makes the document read local files itself
    if (name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) == 0) {
        // "cid:abc" has path "abc", the key in images_; an unknown id or bytes that do not decode
        // fall through to the placeholder.
        const std::string id = name.path(QUrl::FullyDecoded).toStdString();
        const auto it = images_.find(id);
        if (it != images_.end()) {
            const QImage image = QImage::fromData(QByteArray::fromStdString(it->second));
            if (!image.isNull())
                return image;
        }
    }
    // Built once on first use and shared by every browser.
    static const QImage placeholder = Placeholder();
    return placeholder;
}

void TMessageBrowser::LinkClicked(const QUrl& url)
{
    // An anchor inside the message only scrolls it.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        // A link like "#part2" scrolls to that anchor and opens nothing.
        scrollToAnchor(url.fragment());
        return;
    }
    // A target LinkToOpen refuses is dropped without any message.
    if (const std::optional<std::string> link = LinkToOpen(url.toString().toStdString()))
        OpenUrl(window(), *link);
}

} // namespace bm

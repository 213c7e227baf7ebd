#pragma once
// TMessageBrowser: the read-only view of a message body, as rendered HTML or
// as plain text with its links made clickable. It has no script engine and
// fetches nothing: the only resources it shows are the message's own inline
// images (its "cid:" parts); every other image is a placeholder, and style
// sheets and the like are empty. It never navigates: a clicked link goes to
// the desktop's handler for it (a web address to the browser, "mailto:" to
// the mail program), so the view keeps the message and nothing the message
// points at is opened in it.
//
// Threads: main thread (a widget). LinkifiedText and LinkToOpen: any thread.

#include "app/previewsvc.h"

#include <QTextBrowser>
#include <optional>
#include <string>

namespace bm {

// What a clicked link opens outside: a "mailto:" link as it stands; a target
// without "://" with "http://" in front (a bare host name); an http, https or
// ftp address as it stands. nullopt for any other scheme ("file:", "smb:",
// the handlers desktops register for their own programs): a stranger's link
// could otherwise open a local file or start a program.
std::optional<std::string> LinkToOpen(const std::string& target);

// Plain text as the HTML of the text page: escaped, its line ends kept, and
// every web or mail address ("http://", "https://", "ftp://", "www.",
// "mailto:") an anchor.
QString LinkifiedText(const QString& text);

class TMessageBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit TMessageBrowser(QWidget* parent = nullptr);

    // Renders HTML; "cid:" sources are looked up in images.
    void ShowHtml(const QString& html, TInlineImages images);
    // Shows the HTML of LinkifiedText (built beforehand, perhaps in a worker).
    void ShowLinkified(const QString& html);

    // The sources the document asked for, in order (a check that nothing but
    // the message itself was ever looked at).
    const QList<QUrl>& RequestedResources() const { return requested_; }

protected:
    // Serves the message's own images by content id and a placeholder for
    // every other image; everything else is empty. Never reads a file or the
    // network (QTextDocument would read a local file for a null answer).
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void LinkClicked(const QUrl& url);

    TInlineImages images_;
    QList<QUrl> requested_;
};

} // namespace bm

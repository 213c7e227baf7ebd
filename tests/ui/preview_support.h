#pragma once
// Helpers of the preview's tests: message files with parts of their own,
// images, and a click on a link as a user makes it.
#include "app/previewsvc.h"
#include "tests/support/testenv.h"
#include "ui/messageviewU.h"
#include "ui/previewU.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QMouseEvent>
#include <QTextDocument>

namespace bm::test {

// A PNG of the given size.
inline std::string PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Writes a message file (the stored form) holding the raw message.
inline std::filesystem::path WriteMessageFile(const std::filesystem::path& file, const std::string& raw)
{
    TMailMessage message;
    message.LoadFromRaw(raw);
    WriteFileBytes(file, message.SaveToString());
    return file;
}

// A multipart/related message: the HTML, then an image named by content id,
// then attachments (name, bytes).
inline std::string RelatedMessage(const std::string& html, const std::string& contentId, const std::string& image,
                                  const std::vector<std::pair<std::string, std::string>>& attachments = {})
{
    std::string raw = "From: ann@example.com\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
                      "--outer\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
                      "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                      html + "\r\n--rel\r\nContent-Type: image/png\r\nContent-ID: <" + contentId +
                      ">\r\nContent-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                      QByteArray::fromStdString(image).toBase64().toStdString() + "\r\n--rel--\r\n";
    for (const auto& [name, bytes] : attachments)
        raw += "--outer\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
               name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               QByteArray::fromStdString(bytes).toBase64().toStdString() + "\r\n";
    return raw + "--outer--\r\n";
}

// A preview of the lines, as the service gives it.
inline TPreviewMessage PreviewOf(std::vector<std::string> lines, bool quarantine,
                                 const std::filesystem::path& file = {})
{
    TPreviewMessage m;
    m.Found = true;
    m.Lines = std::move(lines);
    m.Subject = "Subject line";
    m.From = "ann@example.com";
    m.Id = "id1";
    m.Account = "Work";
    m.File = file;
    m.Quarantine = quarantine;
    return m;
}

template <class F>
bool Settle(F done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Presses and releases the left button on the first place that shows text.
inline bool ClickOnText(TMessageBrowser& view, const QString& text)
{
    QWidget* window = view.window();
    window->resize(600, 400);
    window->show();
    QApplication::processEvents();
    const QTextCursor found = view.document()->find(text);
    if (found.isNull())
        return false;
    QTextCursor middle(view.document());
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    const QPoint at = view.cursorRect(middle).center();
    QWidget* target = view.viewport();
    const QPointF global = target->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    return true;
}

} // namespace bm::test

#pragma once
// The reply template editor: the subject (which is also the template's name
// in the lists) and the text of the message sent to unknown senders.
//
// Threads: main thread.

#include <QDialog>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace bm {

class TEditMsgForm : public QDialog {
    Q_OBJECT
public:
    inline static const char* const kEmptyText = "The message text is empty!";
    inline static const char* const kEmptySubject = "The subject is empty!";

    TEditMsgForm(const std::string& subject, const std::string& bodyText, QWidget* parent = nullptr);

    // What OK accepted.
    std::string Subject() const;
    std::string BodyText() const;

private:
    void OKBtnClick();

    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

} // namespace bm

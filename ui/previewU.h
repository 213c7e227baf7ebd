#pragma once
// TPreviewPane: the message preview below the lists: the "From:" and
// "Subject:" lines, the message's readable text as plain text (nothing in it
// is run or fetched), and its attachment names.

#include "app/previewsvc.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace bm {

class TPreviewPane : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewPane(QWidget* parent = nullptr);

    // Shows the message, or nothing when it was not found.
    void ShowMessage(const TPreviewMessage& message);
    void Clear();

    QString FromText() const;
    QString SubjectText() const;
    QString BodyText() const;

private:
    QLabel* from_;
    QLabel* subject_;
    QLabel* attachments_;
    QPlainTextEdit* body_;
};

} // namespace bm

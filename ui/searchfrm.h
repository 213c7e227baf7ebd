#pragma once
// The search windows of the inbox and the quarantine: they collect a search
// text and whether the whole message is to be searched, and hand both to
// their owner, which searches its list and selects what it finds. Not
// modal; closing one frees it. The two windows are one class: only their
// wording differs.
//
// Threads: main thread.

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;

namespace bm {

enum class TSearchList { Inbox, Quarantine };

class TSearchForm : public QDialog {
    Q_OBJECT
public:
    // objectName "SearchInboxForm" or "SearchTrashForm".
    explicit TSearchForm(TSearchList list, QWidget* parent = nullptr);

    TSearchList List() const { return list_; }

    // "&Find next": an empty search text is refused with a message box;
    // otherwise FindNext. The window stays open for the next search.
    void FindNextBtnClick();

signals:
    void FindNext(const std::string& text, bool messageText);

private:
    TSearchList list_;
    QLineEdit* searchEdit_ = nullptr;
    QCheckBox* fullTextCB_ = nullptr;
};

// The window's two names.
using TSearchInboxForm = TSearchForm;
using TSearchTrashForm = TSearchForm;

} // namespace bm

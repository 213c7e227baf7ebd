#pragma once
// The address dialog: asks for one Friends list or blacklist entry, either
// an exact address or a wildcard expression, and lets the user try an
// expression on an address before keeping it. Used for adding and editing;
// it changes no list itself.
//
// Threads: main thread.

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace bm {

// Which list the entry is for; it only changes the dialog's wording.
enum class TAddrListKind { Friends, Blacklist };

class TAddrListEntryForm : public QDialog {
    Q_OBJECT
public:
    // text: the entry being edited ("" when adding). A text with wildcards
    // opens in the wildcard group, any other in the exact group.
    TAddrListEntryForm(TAddrListKind kind, const std::string& text, QWidget* parent = nullptr);

    // The text accepted by OK, trimmed of blanks and in the letter case
    // typed: the caller lower-cases it as every addition to a list does.
    const std::string& Text() const { return text_; }

    // The handlers of "OK" and "&Test" (public for tests). A refused text or
    // test address is one message box each, and the dialog stays open as it
    // was.
    void OKBtnClick();
    void TestBtnClick();

private:
    QWidget* BuildExactGroup(const QString& list);
    QWidget* BuildWildcardGroup(const QString& list);
    void GroupChosen();
    bool WildcardChosen() const;

    std::string text_;
    QRadioButton* exactRB_ = nullptr;
    QRadioButton* wildcardRB_ = nullptr;
    QWidget* exactGroup_ = nullptr;
    QWidget* wildcardGroup_ = nullptr;
    QLineEdit* addressEdit_ = nullptr;
    QLineEdit* expressionEdit_ = nullptr;
    QLineEdit* testAddressEdit_ = nullptr;
    QLineEdit* resultEdit_ = nullptr;
    QPushButton* testBtn_ = nullptr;
    QPushButton* okBtn_ = nullptr;
};

} // namespace bm

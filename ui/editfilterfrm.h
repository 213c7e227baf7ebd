#pragma once
// The filter editor: one user filter with its name, its all-or-any choice,
// its rules (one table row each, edited in place) and its five action boxes.
// It is given a filter that belongs to no list (a new one, or the list
// service's copy of an existing one) and writes the edited values into it
// only when OK accepts them; the caller hands the filter back to the list.
//
// Threads: main thread.

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace bm {

class TFilter;

class TEditFilterForm : public QDialog {
    Q_OBJECT
public:
    // The longest rule value the editor lets the user type.
    static constexpr int kMaxValueLength = 255;

    // Shows filter's values; a filter without rules gets two new rows.
    // filter must outlive the dialog.
    explicit TEditFilterForm(TFilter& filter, QWidget* parent = nullptr);

    // "OK": refuses, with one message box and the editor left open, a row
    // other than the last without a value, a filter without any rule, and a
    // regular expression that does not compile (naming the rule, with the
    // engine's message and position). Otherwise stores the values in the
    // filter (the last row only when it has a value) and accepts.
    void OKBtnClick();
    // "&More rules" appends a new row; "&Fewer rules" removes the last one
    // (never the only one).
    void MoreRulesBtnClick();
    void FewerRulesBtnClick();

    int RuleRows() const;

private:
    void BuildRuleTable();
    void AddRuleRow(int field, int operation, const std::string& value);
    void FillFromFilter();
    void ConnectCheckBoxRules();
    void UpdateEnabling();
    void UpdateTabOrder();
    std::string RowValue(int row) const;
    void Refuse(const std::string& message, int row);
    bool ExpressionsCompile(int rows);
    void Store(int rows);

    TFilter& filter_;
    QLineEdit* nameEdit_ = nullptr;
    QRadioButton* allRulesRB_ = nullptr;
    QRadioButton* anyRuleRB_ = nullptr;
    QTableWidget* rules_ = nullptr;
    QPushButton* moreBtn_ = nullptr;
    QPushButton* fewerBtn_ = nullptr;
    QCheckBox* legitimateCB_ = nullptr;     // "Move to inbox"
    QCheckBox* whitelistSenderCB_ = nullptr; // "Mark sender as friend"
    QCheckBox* deleteCB_ = nullptr;          // "&Delete message"
    QCheckBox* blacklistSenderCB_ = nullptr; // "Blacklist sender"
    QCheckBox* friendsTooCB_ = nullptr;      // takes precedence over the friends list
    QPushButton* okBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
};

} // namespace bm

/*
 * Edits one TFilter in a modal dialog: its name, whether all or any rules must hold, a growable
 * table of rules and five action boxes. Each table row holds a field box, a condition box and a
 * value editor as cell widgets, and rules are read back from those widgets by column.
 * FillFromFilter loads the filter, ConnectCheckBoxRules then keeps the action boxes consistent,
 * and the tab chain is rebuilt whenever the rows change. OK checks values and regular expressions,
 * and only then does Store overwrite the filter, so Cancel leaves the filter as it was.
 */
#include "ui/editfilterfrm.h"

#include "config/filtersU.h"
#include "ui/MsgBoxFr.h"
#include "ui/desktopU.h"
#include "ui/widgetsU.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace bm {

namespace {

// Column indexes of the rule table; the last entry is the column count.
enum TRuleColumn { FieldCol, ConditionCol, ValueCol, RuleColumnCount };

// Rows shown without scrolling.
constexpr int kVisibleRows = 4;

// Builds a drop-down of the captions, with the stored index clamped into range. For example, 7
// with five captions selects 4, and -1 selects 0.
QComboBox* ChoiceBox(const std::vector<std::string>& captions, int current, const char* name, const QString& accessible)
{
    auto* box = Named(new QComboBox, name, accessible);
    for (const std::string& caption : captions)
        box->addItem(Q(caption));
    box->setCurrentIndex(std::clamp(current, 0, box->count() - 1));
    return box;
}

} // namespace

TEditFilterForm::TEditFilterForm(TFilter& filter, QWidget* parent) : QDialog(parent), filter_(filter)
{
    setObjectName("EditFilterForm");
    setWindowTitle("Edit filter");
    setAccessibleName(windowTitle());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameEdit_ = Named(new QLineEdit(this), "FilterNameEdit", "Filter name");
    auto* nameLbl = Named(new QLabel("Filter name", this), "FilterNameLbl", "Filter name");
    nameLbl->setBuddy(nameEdit_);
    nameRow->addWidget(nameLbl);
    nameRow->addWidget(nameEdit_, 1);
    outer->addLayout(nameRow);

    auto* apply = Named(new QGroupBox("Apply this filter when", this), "ApplyGroup", "Apply this filter when");
    auto* applyLayout = new QVBoxLayout(apply);
    allRulesRB_ = Named(new QRadioButton("all of the rules below are satisfied", apply), "AllRulesRB",
                        "all of the rules below are satisfied");
    anyRuleRB_ =
        Named(new QRadioButton("any rule below is satisfied", apply), "AnyRuleRB", "any rule below is satisfied");
    // Makes the two radio buttons exclusive.
    auto* choice = new QButtonGroup(this);
    choice->addButton(allRulesRB_);
    choice->addButton(anyRuleRB_);
    applyLayout->addWidget(allRulesRB_);
    applyLayout->addWidget(anyRuleRB_);
    outer->addWidget(apply);

    auto* rulesLbl = Named(new QLabel("Rules", this), "RulesLbl", "Rules");
    outer->addWidget(rulesLbl);
    BuildRuleTable();
    rulesLbl->setBuddy(rules_);
    outer->addWidget(rules_, 1);
    auto* rowButtons = new QHBoxLayout;
    moreBtn_ = Named(new QPushButton("&More rules", this), "MoreRulesBtn", "More rules");
    fewerBtn_ = Named(new QPushButton("&Fewer rules", this), "FewerRulesBtn", "Fewer rules");
    // With auto-default off, Enter in a value editor reaches the default OK button instead of
    // these buttons.
    for (QPushButton* b : {moreBtn_, fewerBtn_}) {
        b->setAutoDefault(false);
        rowButtons->addWidget(b);
    }
    rowButtons->addStretch();
    outer->addLayout(rowButtons);

    legitimateCB_ = Named(new QCheckBox("Move to inbox", this), "LegitimateCB", "Move to inbox");
    whitelistSenderCB_ =
        Named(new QCheckBox("Mark sender as friend", this), "WhitelistSenderCB", "Mark sender as friend");
    deleteCB_ = Named(new QCheckBox("&Delete message", this), "DeleteCB", "Delete message");
    blacklistSenderCB_ = Named(new QCheckBox("Blacklist sender", this), "BlacklistSenderCB", "Blacklist sender");
    friendsTooCB_ = Named(new QCheckBox("This filter takes precedence over the friends list", this), "FriendsTooCB",
                          "This filter takes precedence over the friends list");
    for (QCheckBox* box : {legitimateCB_, whitelistSenderCB_, deleteCB_, blacklistSenderCB_, friendsTooCB_})
        outer->addWidget(box);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    okBtn_ = Named(new QPushButton("OK", this), "OKBtn", "OK");
    okBtn_->setDefault(true);
    cancelBtn_ = Named(new QPushButton("Cancel", this), "CancelBtn", "Cancel");
    auto* help = Named(new QPushButton("Help", this), "HelpBtn", "Help");
    ConnectHelpButton(help, "howto_add_filter");
    for (QPushButton* b : {okBtn_, cancelBtn_, help})
        buttons->addWidget(b);
    outer->addLayout(buttons);

    connect(okBtn_, &QPushButton::clicked, this, &TEditFilterForm::OKBtnClick);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(moreBtn_, &QPushButton::clicked, this, &TEditFilterForm::MoreRulesBtnClick);
    connect(fewerBtn_, &QPushButton::clicked, this, &TEditFilterForm::FewerRulesBtnClick);

    FillFromFilter();
    // Connected after filling, so loading the stored values runs none of the clearing handlers;
    // FillFromFilter has already set the enabling.
    ConnectCheckBoxRules();
    nameEdit_->setFocus();
}

void TEditFilterForm::BuildRuleTable()
{
    // Starts with no rows; FillFromFilter and MoreRulesBtnClick add them.
    rules_ = Named(new QTableWidget(0, RuleColumnCount, this), "RulesGrid", "Rules");
    rules_->horizontalHeader()->hide();
    rules_->horizontalHeader()->setSectionResizeMode(FieldCol, QHeaderView::ResizeToContents);
    rules_->horizontalHeader()->setSectionResizeMode(ConditionCol, QHeaderView::ResizeToContents);
    rules_->horizontalHeader()->setSectionResizeMode(ValueCol, QHeaderView::Stretch);
    rules_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    rules_->setSelectionMode(QAbstractItemView::NoSelection);
    rules_->setTabKeyNavigation(false); // Tab goes through the cells' own editors
    // The table itself stays out of the focus chain; only its cell editors take focus.
    rules_->setFocusPolicy(Qt::NoFocus);

    // Wide enough for both lists' longest captions and a value, tall enough
    // for a few rows, in the user's font.
    QComboBox field, condition;
    for (const std::string& c : RuleFieldCaptions())
        field.addItem(Q(c));
    for (const std::string& c : RuleOperationCaptions())
        condition.addItem(Q(c));
    QLineEdit value;
    // The width adds both drop-downs, about 28 average characters for the value, the row header, a
    // scroll bar and both frame edges.
    const int width = field.sizeHint().width() + condition.sizeHint().width() +
                      fontMetrics().averageCharWidth() * 28 + rules_->verticalHeader()->sizeHint().width() +
                      rules_->verticalScrollBar()->sizeHint().width() + 2 * rules_->frameWidth();
    // Each row is as tall as the taller of a drop-down and a line edit, and the table shows
    // kVisibleRows of them plus the frame.
    const int rowHeight = std::max(field.sizeHint().height(), value.sizeHint().height());
    rules_->setMinimumSize(width, rowHeight * kVisibleRows + 2 * rules_->frameWidth());
}

void TEditFilterForm::AddRuleRow(int field, int operation, const std::string& value)
{
    const int row = rules_->rowCount();
    // Accessible names count from 1, so row 0 is "Rule 1 field".
    const QString n = QString::number(row + 1);
    rules_->insertRow(row);
    rules_->setCellWidget(row, FieldCol, ChoiceBox(RuleFieldCaptions(), field, "RuleFieldCB", "Rule " + n + " field"));
    rules_->setCellWidget(row, ConditionCol,
                          ChoiceBox(RuleOperationCaptions(), operation, "RuleConditionCB", "Rule " + n + " condition"));
    auto* edit = Named(new QLineEdit, "RuleValueEdit", "Rule " + n + " value");
    // A longer value read from the file is kept whole, not cut on OK.
    edit->setMaxLength(std::max(kMaxValueLength, static_cast<int>(Q(value).size())));
    edit->setText(Q(value));
    edit->setFrame(false);
    rules_->setCellWidget(row, ValueCol, edit);
}

void TEditFilterForm::FillFromFilter()
{
    nameEdit_->setText(Q(filter_.Name()));
    (filter_.OnlyWhenAllMet() ? allRulesRB_ : anyRuleRB_)->setChecked(true);
    for (int i = 0; i < filter_.Rules().Count(); ++i) {
        const TRule* rule = filter_.Rules().Item(i);
        AddRuleRow(static_cast<int>(rule->Field()), static_cast<int>(rule->Operation()), rule->Text());
    }
    // A filter without rules starts with two blank rows.
    if (RuleRows() == 0)
        for (int i = 0; i < 2; ++i)
            MoreRulesBtnClick();
    legitimateCB_->setChecked(filter_.Legitimate());
    whitelistSenderCB_->setChecked(filter_.WhitelistSender());
    // Both boxes on (an older file) would disable each other for good; the
    // filter's own rule lets "Move to inbox" win.
    deleteCB_->setChecked(filter_.Delete() && !filter_.Legitimate());
    blacklistSenderCB_->setChecked(filter_.BlacklistSender());
    friendsTooCB_->setChecked(filter_.FriendsToo());
    // Enabling and tab order follow the loaded rows and boxes.
    UpdateEnabling();
    UpdateTabOrder();
}

// "Move to inbox" and "&Delete message" exclude each other; "Mark sender as
// friend" belongs to the first and "Blacklist sender" to the second (a
// cleared "&Delete message" leaves "Blacklist sender" as it was, disabled).
void TEditFilterForm::ConnectCheckBoxRules()
{
    connect(legitimateCB_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            deleteCB_->setChecked(false);
        else
            whitelistSenderCB_->setChecked(false);
        UpdateEnabling();
    });
    connect(deleteCB_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            legitimateCB_->setChecked(false);
            whitelistSenderCB_->setChecked(false);
        }
        UpdateEnabling();
    });
}

void TEditFilterForm::UpdateEnabling()
{
    const bool legitimate = legitimateCB_->isChecked();
    const bool remove = deleteCB_->isChecked();
    // Each box of a pair is usable only while its partner is clear, and each dependent box only
    // while its leader is checked.
    deleteCB_->setEnabled(!legitimate);
    whitelistSenderCB_->setEnabled(legitimate);
    legitimateCB_->setEnabled(!remove);
    blacklistSenderCB_->setEnabled(remove);
    // Fewer rules is offered only while more than one row exists.
    fewerBtn_->setEnabled(RuleRows() > 1);
}

// The rows' editors come after the rule buttons in the order they were made;
// the chain is laid out again whenever the rows change.
void TEditFilterForm::UpdateTabOrder()
{
    std::vector<QWidget*> chain = {nameEdit_, allRulesRB_, anyRuleRB_};
    for (int row = 0; row < RuleRows(); ++row)
        for (int col = 0; col < RuleColumnCount; ++col)
            chain.push_back(rules_->cellWidget(row, col));
    for (QWidget* w : std::initializer_list<QWidget*>{moreBtn_, fewerBtn_, legitimateCB_, whitelistSenderCB_, deleteCB_,
                                                      blacklistSenderCB_, friendsTooCB_, okBtn_, cancelBtn_})
        chain.push_back(w);
    // Links each widget to the next one, in order.
    for (std::size_t i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

int TEditFilterForm::RuleRows() const
{
    return rules_->rowCount();
}

void TEditFilterForm::MoreRulesBtnClick()
{
    // A new row starts as Subject, Contains, with an empty value.
    AddRuleRow(static_cast<int>(TRuleField::Subject), static_cast<int>(TRuleOperation::Contains), std::string());
    rules_->scrollToBottom();
    UpdateEnabling();
    UpdateTabOrder();
}

void TEditFilterForm::FewerRulesBtnClick()
{
    // At least one row always remains.
    if (RuleRows() <= 1)
        return;
    rules_->removeRow(RuleRows() - 1);
    UpdateEnabling();
    UpdateTabOrder();
}

std::string TEditFilterForm::RowValue(int row) const
{
    // The value column always holds the QLineEdit that AddRuleRow put there.
    return static_cast<QLineEdit*>(rules_->cellWidget(row, ValueCol))->text().toStdString();
}

void TEditFilterForm::Refuse(const std::string& message, int row)
{
    ShowMessage(this, message, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
    // Puts the cursor into the offending row's value editor, when that row exists.
    if (row >= 0 && row < RuleRows())
        rules_->cellWidget(row, ValueCol)->setFocus();
}

void TEditFilterForm::OKBtnClick()
{
    const int rows = RuleRows();
    // The last row is not checked here. For example, with values "a", "" and "", rule #2 is
    // refused; with "a", "b" and "", the empty last row is dropped below.
    for (int row = 0; row + 1 < rows; ++row)
        if (RowValue(row).empty()) {
            Refuse("You haven't entered a value for rule #" + std::to_string(row + 1), row);
            return;
        }
    // An empty last row is the spare one that the editor always offers.
    const int counted = rows > 0 && RowValue(rows - 1).empty() ? rows - 1 : rows;
    if (counted == 0) {
        // Focus goes to the first row's value editor.
        Refuse("You can't save a filter without rules!", 0);
        return;
    }
    if (!ExpressionsCompile(counted))
        return;
    Store(counted);
    accept();
}

// An expression that does not compile would otherwise first show up in a
// Mail check, which then has to pass the whole filter over.
bool TEditFilterForm::ExpressionsCompile(int rows)
{
    for (int row = 0; row < rows; ++row) {
        // The condition box's index is read directly as a TRuleOperation, so the captions must be
        // in the enum's order.
        const auto operation =
            static_cast<TRuleOperation>(static_cast<QComboBox*>(rules_->cellWidget(row, ConditionCol))->currentIndex());
        if (operation != TRuleOperation::ContainsRegExpr && operation != TRuleOperation::NotContainsRegExpr)
            continue;
        try {
            // A throwaway rule is built only to test the expression, and its field does not
            // matter. Only ERegExprError is caught here.
            TRule(TRuleField::Subject, operation, RowValue(row)).CheckExpression();
        } catch (const ERegExprError& e) {
            Refuse("Rule #" + std::to_string(row + 1) + ": " + e.what(), row);
            return false;
        }
    }
    return true;
}

// "Move to inbox" is stored before the boxes it clears in the filter.
void TEditFilterForm::Store(int rows)
{
    filter_.SetName(nameEdit_->text().toStdString());
    filter_.SetFriendsToo(friendsTooCB_->isChecked());
    filter_.SetLegitimate(legitimateCB_->isChecked());
    filter_.SetWhitelistSender(whitelistSenderCB_->isChecked());
    filter_.SetDelete(deleteCB_->isChecked());
    filter_.SetOnlyWhenAllMet(allRulesRB_->isChecked());
    filter_.SetBlacklistSender(blacklistSenderCB_->isChecked());
    // The old rules are replaced wholesale by the first rows, which leaves out a blank last row.
    filter_.Rules().Clear();
    for (int row = 0; row < rows; ++row) {
        const int field = static_cast<QComboBox*>(rules_->cellWidget(row, FieldCol))->currentIndex();
        const int operation = static_cast<QComboBox*>(rules_->cellWidget(row, ConditionCol))->currentIndex();
        filter_.Rules().Add(static_cast<TRuleField>(field), static_cast<TRuleOperation>(operation), RowValue(row));
    }
}

} // namespace bm

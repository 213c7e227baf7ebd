/*
 * Builds the modal dialog for one list entry. Two radio buttons choose between an exact-address
 * group and a wildcard group, and only the chosen group is enabled. The wildcard group also holds
 * a test box that runs WildcardMatch on a typed address. OK and Test both run their text through
 * TAddressList's checks, with ExpressionProblem building the message for a wildcard text. A
 * refusal shows one error box and changes nothing; OK stores the trimmed text in text_ and accepts
 * only when it passes.
 */
#include "ui/addrlistentryfrm.h"

#include "config/addrlistU.h"
#include "ui/MsgBoxFr.h"
#include "ui/desktopU.h"
#include "ui/widgetsU.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace bm {

namespace {

// Ends with a line break so the detail that follows sits on a line of its own in the message.
const char* const kNotWellFormed = "Wildcard expression not well formed\r\n";
const char* const kNoWildcardsNorAddress = "Expression is not a valid email address and contains no wildcards";
const char* const kNoWildcards = "The wildcard expression contains no wildcards";
// Minimum dialog width, in average characters of the user's font.
constexpr int kTextColumns = 64;

QLabel* Label(QWidget* parent, const QString& text, const char* name)
{
    auto* label = Named(new QLabel(text, parent), name, text);
    label->setWordWrap(true);
    return label;
}

void Refuse(QWidget* parent, const std::string& message)
{
    ShowMessage(parent, message, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
}

// Why text is no acceptable wildcard expression ("" when it is one).
std::string ExpressionProblem(const std::string& text)
{
    // A nonzero form means the text is not a well-formed address; the number picks
    // AddressFormMessage's detail.
    const int form = TAddressList::CheckAddressForm(text);
    const bool wildcards = TAddressList::HasWildcards(text);
    // A malformed text with wildcards gets the address form's own detail; one without gets the
    // message that it is neither. Example: a malformed text with no wildcards reads kNotWellFormed
    // followed by kNoWildcardsNorAddress.
    if (form != 0)
        return kNotWellFormed + (wildcards ? TAddressList::AddressFormMessage(form) : kNoWildcardsNorAddress);
    // A well-formed address with no wildcards belongs in the exact group, so it is refused here.
    if (!wildcards)
        return kNoWildcards;
    return {};
}

} // namespace

TAddrListEntryForm::TAddrListEntryForm(TAddrListKind kind, const std::string& text, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("AddrListEntryForm");
    setWindowTitle("Add address to list");
    setAccessibleName(windowTitle());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    // Only this wording differs between the two kinds.
    const QString list = kind == TAddrListKind::Friends ? "friends list" : "blacklist";

    // Wide enough for the texts to wrap into a few lines, in the user's font.
    setMinimumWidth(fontMetrics().averageCharWidth() * kTextColumns);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Label(this,
                          "You can add an exact email address, or specify an address using wildcards that can "
                          "match many email addresses.",
                          "IntroLbl"));
    exactRB_ = Named(new QRadioButton("Exact email address", this), "ExactRB", "Exact email address");
    wildcardRB_ = Named(new QRadioButton("Wildcard expression", this), "WildcardRB", "Wildcard expression");
    // The button group keeps the two radios exclusive, so exactly one group is active once the
    // initial choice below is made.
    auto* choice = new QButtonGroup(this);
    choice->addButton(exactRB_);
    choice->addButton(wildcardRB_);
    outer->addWidget(exactRB_);
    outer->addWidget(BuildExactGroup(list));
    outer->addWidget(wildcardRB_);
    outer->addWidget(BuildWildcardGroup(list));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    okBtn_ = Named(new QPushButton("OK", this), "OKBtn", "OK");
    okBtn_->setDefault(true);
    auto* cancel = Named(new QPushButton("Cancel", this), "CancelBtn", "Cancel");
    auto* help = Named(new QPushButton("&Help", this), "HelpBtn", "Help");
    ConnectHelpButton(help, "howto_use_wildcards");
    buttons->addWidget(okBtn_);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    outer->addLayout(buttons);

    connect(okBtn_, &QPushButton::clicked, this, &TAddrListEntryForm::OKBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Only exactRB_ is connected: with two exclusive buttons, every switch toggles it one way or
    // the other.
    connect(exactRB_, &QRadioButton::toggled, this, &TAddrListEntryForm::GroupChosen);

    // Checked after the connection above, so an initial exact choice already runs GroupChosen.
    const bool wildcard = TAddressList::HasWildcards(text);
    (wildcard ? wildcardRB_ : exactRB_)->setChecked(true);
    (wildcard ? expressionEdit_ : addressEdit_)->setText(Q(text));
    // Needed for the wildcard case: checking wildcardRB_ while neither was checked never toggles
    // exactRB_. Without this call both groups would keep their starting enabled state and focus
    // would not move.
    GroupChosen();

    // Tab order runs down the dialog as laid out, including into the test box.
    setTabOrder(exactRB_, addressEdit_);
    setTabOrder(addressEdit_, wildcardRB_);
    setTabOrder(wildcardRB_, expressionEdit_);
    setTabOrder(expressionEdit_, testAddressEdit_);
    setTabOrder(testAddressEdit_, testBtn_);
    setTabOrder(testBtn_, okBtn_);
    setTabOrder(okBtn_, cancel);
}

QWidget* TAddrListEntryForm::BuildExactGroup(const QString& list)
{
    exactGroup_ = new QWidget(this);
    exactGroup_->setObjectName("ExactGroup");
    auto* layout = new QVBoxLayout(exactGroup_);
    // The indent of two check-indicator widths puts the group under its radio button's text.
    layout->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth) * 2, 0, 0, 0);
    layout->addWidget(
        Label(exactGroup_, "Enter the email address that you would like added to the " + list + " below.", "ExactLbl"));
    layout->addWidget(Label(exactGroup_, "Example: john.smith@example.com", "ExactExampleLbl"));
    addressEdit_ = Named(new QLineEdit(exactGroup_), "AddressEdit", "Email address");
    layout->addWidget(addressEdit_);
    return exactGroup_;
}

QWidget* TAddrListEntryForm::BuildWildcardGroup(const QString& list)
{
    wildcardGroup_ = new QWidget(this);
    wildcardGroup_->setObjectName("WildcardGroup");
    auto* layout = new QVBoxLayout(wildcardGroup_);
    layout->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth) * 2, 0, 0, 0);
    layout->addWidget(Label(wildcardGroup_,
                           "Enter the email address that you would like added to the " + list +
                               " below. You may include the following wildcards:",
                           "WildcardLbl"));
    // The example matches what it suggests under the matching rule, which
    // jumps to the first occurrence of the character after a star: every
    // "first.last" address anywhere under example.com.
    layout->addWidget(Label(wildcardGroup_, "Example: *.*@*.example.com", "WildcardExampleLbl"));
    layout->addWidget(Label(wildcardGroup_, "?  matches any single character", "QuestionMarkLbl"));
    layout->addWidget(Label(wildcardGroup_, "*  matches zero or more characters", "StarLbl"));
    layout->addWidget(Label(wildcardGroup_, "+  matches one or more characters", "PlusLbl"));
    expressionEdit_ = Named(new QLineEdit(wildcardGroup_), "ExpressionEdit", "Wildcard expression");
    layout->addWidget(expressionEdit_);

    // The test box sits inside the wildcard group, so it is disabled with it when the exact group
    // is chosen.
    auto* test = Named(new QGroupBox("Test your wildcard expression", wildcardGroup_), "TestGroup",
                       "Test your wildcard expression");
    auto* form = new QVBoxLayout(test);
    testAddressEdit_ = Named(new QLineEdit(test), "TestAddressEdit", "Email address to test against");
    auto* testLbl = Label(test, "Email address to test against", "TestAddressLbl");
    testLbl->setBuddy(testAddressEdit_);
    form->addWidget(testLbl);
    form->addWidget(testAddressEdit_);
    auto* testRow = new QHBoxLayout;
    testBtn_ = Named(new QPushButton("&Test", test), "TestBtn", "Test");
    // Not auto-default, so Enter in the test field presses OK, the default button, rather than
    // Test.
    testBtn_->setAutoDefault(false);
    resultEdit_ = Named(new QLineEdit(test), "ResultEdit", "Test result");
    // Read-only: it only shows the outcome of the last test.
    resultEdit_->setReadOnly(true);
    testRow->addWidget(testBtn_);
    testRow->addWidget(resultEdit_, 1);
    form->addLayout(testRow);
    layout->addWidget(test);
    connect(testBtn_, &QPushButton::clicked, this, &TAddrListEntryForm::TestBtnClick);
    return wildcardGroup_;
}

bool TAddrListEntryForm::WildcardChosen() const
{
    return wildcardRB_->isChecked();
}

void TAddrListEntryForm::GroupChosen()
{
    const bool wildcard = WildcardChosen();
    // The disabled group keeps its text, but OK reads only the chosen group's edit. Each switch
    // also moves focus to the chosen group's edit.
    exactGroup_->setEnabled(!wildcard);
    wildcardGroup_->setEnabled(wildcard);
    (wildcard ? expressionEdit_ : addressEdit_)->setFocus();
}

void TAddrListEntryForm::TestBtnClick()
{
    const std::string address = Trimmed(testAddressEdit_);
    // The address under test is checked first, so a malformed one is refused before the expression
    // is looked at.
    if (TAddressList::CheckAddressForm(address) != 0) {
        Refuse(this, "The email address to test the wildcard against is not well formed");
        return;
    }
    const std::string expression = Trimmed(expressionEdit_);
    if (const std::string problem = ExpressionProblem(expression); !problem.empty()) {
        Refuse(this, problem);
        return;
    }
    // Only a test that passes both checks replaces the result, so a refused test leaves the last
    // result showing.
    resultEdit_->setText(TAddressList::WildcardMatch(address, expression) ? "Matches" : "Does not match");
}

// Blanks around a pasted address would make an entry that never matches.
void TAddrListEntryForm::OKBtnClick()
{
    // Text left in the group that is not chosen is ignored.
    const bool wildcard = WildcardChosen();
    const std::string text = Trimmed(wildcard ? expressionEdit_ : addressEdit_);
    if (wildcard) {
        if (const std::string problem = ExpressionProblem(text); !problem.empty()) {
            Refuse(this, problem);
            return;
        }
    } else if (const int form = TAddressList::CheckAddressForm(text); form != 0) {
        // An exact address must be well formed; the detail line again comes from
        // AddressFormMessage for the failing form.
        Refuse(this, "Email address not well formed\r\n" + TAddressList::AddressFormMessage(form));
        return;
    }
    // text_ changes only on this path, so a cancelled dialog leaves Text() as it was, empty for a
    // new form.
    text_ = text;
    accept();
}

} // namespace bm

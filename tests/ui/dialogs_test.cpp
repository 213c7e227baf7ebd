// The address dialog and the filter editor on their own: what OK accepts and
// refuses (with which message), the wildcard test, the rule table and the
// action boxes. The dialogs are constructed and their handlers called, so
// nothing modal blocks; message boxes are answered by BoxAnswers.
#include "tests/ui/mainfrm_support.h"

#include "config/filtersU.h"
#include "ui/addrlistentryfrm.h"
#include "ui/editfilterfrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

// Looks up a descendant widget by its object name and throws if none exists, so a renamed or
// missing control fails the test with its name instead of a null dereference.
template <class W>
W& ChildOf(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    if (!w)
        throw std::runtime_error(std::string("no child ") + name);
    return *w;
}

// The one box shown, as the lines of text it would have given.
void ExpectOneError(const BoxAnswers& boxes, const std::string& text)
{
    // An ASSERT inside a void helper returns only from the helper, so the caller's later checks
    // still run; it keeps Asked[0] from being read when no box was shown.
    ASSERT_EQ(boxes.Asked.size(), 1u);
    // The expected text goes through the same SplitMessageLines as the box's Lines, so messages
    // written with \r\n are compared line by line.
    EXPECT_EQ(boxes.Asked[0].Lines, SplitMessageLines(text));
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
    EXPECT_EQ(boxes.Asked[0].Icon, TMsgIcon::Exclamation);
}

// --- Address dialog: OK ---------------------------------------------------------------

struct AddressOkCase {
    // Also becomes the test's suffix through the naming lambda of the instantiation.
    const char* Name;
    bool Wildcard;       // the group chosen
    const char* Typed;   // into that group's field
    const char* Message; // the refusal, or "" when OK accepts
    const char* Text;    // what the dialog gives on OK
};

class AddressDialogOk : public testing::TestWithParam<AddressOkCase> {};

TEST_P(AddressDialogOk, AcceptsOrRefusesTheChosenGroupsText)
{
    const AddressOkCase& c = GetParam();
    BoxAnswers boxes;
    // A friends-list dialog opened with empty text, so only the group chosen below and what is
    // typed decide the outcome.
    TAddrListEntryForm dialog(TAddrListKind::Friends, "");
    ChildOf<QRadioButton>(dialog, c.Wildcard ? "WildcardRB" : "ExactRB").setChecked(true);
    // The other group's field is ignored whatever it holds.
    ChildOf<QLineEdit>(dialog, c.Wildcard ? "AddressEdit" : "ExpressionEdit").setText("other@example.com");
    // The chosen group's field gets the case's text, while the other field holds a valid address
    // that must not be used.
    ChildOf<QLineEdit>(dialog, c.Wildcard ? "ExpressionEdit" : "AddressEdit").setText(c.Typed);

    // The handler is called directly instead of through exec(), so no modal loop runs and result()
    // shows whether it accepted.
    dialog.OKBtnClick();
    // A message whose first character is not the terminator means a refusal is expected.
    if (*c.Message) {
        ExpectOneError(boxes, c.Message);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // On refusal the typed text is left in its field exactly as typed, neither trimmed nor
        // cleared.
        EXPECT_EQ(ChildOf<QLineEdit>(dialog, c.Wildcard ? "ExpressionEdit" : "AddressEdit").text(), c.Typed);
    } else {
        EXPECT_TRUE(boxes.Asked.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Text(), c.Text);
    }
}

// Empty exact input gets the @-sign message, "*@*" fails for lack of a dot after the @, and a
// valid address typed as a wildcard is refused for having no wildcards.
INSTANTIATE_TEST_SUITE_P(
    AddrListEntryForm, AddressDialogOk,
    testing::Values(
        AddressOkCase{"ExactAddress", false, "Ann@Example.com", "", "Ann@Example.com"},
        AddressOkCase{"ExactAddressPastedWithBlanks", false, "  ann@example.com ", "", "ann@example.com"},
        AddressOkCase{"ExactWithoutAtSign", false, "ann.example.com",
                      "Email address not well formed\r\nMust contain an @ sign", ""},
        AddressOkCase{"ExactWithoutDotAfterAt", false, "ann@example",
                      "Email address not well formed\r\nMust have a . to the right of the @", ""},
        AddressOkCase{"ExactEmpty", false, "", "Email address not well formed\r\nMust contain an @ sign", ""},
        AddressOkCase{"LoneStar", true, "*", "", "*"},
        AddressOkCase{"StarAtDomain", true, "*@example.com", "", "*@example.com"},
        AddressOkCase{"StarAtStar", true, "*@*",
                      "Wildcard expression not well formed\r\nMust have a . to the right of the @", ""},
        AddressOkCase{"WildcardWithoutAtSign", true, "*example.com",
                      "Wildcard expression not well formed\r\nMust contain an @ sign", ""},
        AddressOkCase{"ExpressionWithoutWildcards", true, "ann@example.com",
                      "The wildcard expression contains no wildcards", ""},
        AddressOkCase{"NeitherAddressNorWildcards", true, "ann",
                      "Wildcard expression not well formed\r\nExpression is not a valid email address and contains "
                      "no wildcards",
                      ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Address dialog: Test -------------------------------------------------------------

struct WildcardTestCase {
    const char* Name;
    const char* Expression; // nullptr: the example the dialog shows
    const char* Address;
    const char* Message; // the refusal, or ""
    const char* Result;  // the result field afterwards
};

class AddressDialogTest : public testing::TestWithParam<WildcardTestCase> {};

TEST_P(AddressDialogTest, WritesTheResultOrRefuses)
{
    const WildcardTestCase& c = GetParam();
    BoxAnswers boxes;
    // The starting wildcard text only puts the dialog in the wildcard group; the expression is
    // overwritten before Test runs.
    TAddrListEntryForm dialog(TAddrListKind::Blacklist, "*@old.example");
    auto& result = ChildOf<QLineEdit>(dialog, "ResultEdit");
    // "before" is a sentinel, so a refused test can be shown to leave the result field untouched.
    result.setText("before");
    QString expression = c.Expression;
    if (!c.Expression)
        expression = ChildOf<QLabel>(dialog, "WildcardExampleLbl").text().section(' ', -1);
    ChildOf<QLineEdit>(dialog, "ExpressionEdit").setText(expression);
    ChildOf<QLineEdit>(dialog, "TestAddressEdit").setText(c.Address);

    dialog.TestBtnClick();
    if (*c.Message)
        ExpectOneError(boxes, c.Message);
    else
        EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_EQ(result.text(), c.Result);
    // Test only fills the result field; it never accepts the dialog.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(
    AddrListEntryForm, AddressDialogTest,
    testing::Values(
        WildcardTestCase{"DomainMatches", "*@example.com", "Ann@Example.com", "", "Matches"},
        WildcardTestCase{"OtherDomainDoesNotMatch", "*@example.com", "ann@example.org", "", "Does not match"},
        WildcardTestCase{"PlusNeedsACharacter", "+ann@example.com", "ann@example.com", "", "Does not match"},
        WildcardTestCase{"ShownExampleMatchesWhatItSuggests", nullptr, "john.smith@mail.example.com", "", "Matches"},
        WildcardTestCase{"BadTestAddress", "*@example.com", "nobody",
                         "The email address to test the wildcard against is not well formed", "before"},
        WildcardTestCase{"ExpressionWithoutWildcards", "ann@example.com", "ann@example.com",
                         "The wildcard expression contains no wildcards", "before"},
        WildcardTestCase{"ExpressionNotWellFormed", "*@*", "ann@example.com",
                         "Wildcard expression not well formed\r\nMust have a . to the right of the @", "before"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(AddrListEntryForm, OpensInTheGroupOfTheEditedTextAndNamesTheList)
{
    TAddrListEntryForm wildcard(TAddrListKind::Blacklist, "*@spam.example");
    EXPECT_TRUE(ChildOf<QRadioButton>(wildcard, "WildcardRB").isChecked());
    EXPECT_EQ(ChildOf<QLineEdit>(wildcard, "ExpressionEdit").text(), "*@spam.example");
    // The group not chosen is disabled, and its label names the kind of list the dialog was opened
    // for.
    EXPECT_FALSE(ChildOf<QWidget>(wildcard, "ExactGroup").isEnabled());
    EXPECT_TRUE(ChildOf<QLabel>(wildcard, "ExactLbl").text().contains("to the blacklist below."));

    TAddrListEntryForm exact(TAddrListKind::Friends, "ann@example.com");
    EXPECT_TRUE(ChildOf<QRadioButton>(exact, "ExactRB").isChecked());
    EXPECT_EQ(ChildOf<QLineEdit>(exact, "AddressEdit").text(), "ann@example.com");
    EXPECT_FALSE(ChildOf<QWidget>(exact, "WildcardGroup").isEnabled());
    EXPECT_TRUE(ChildOf<QLabel>(exact, "WildcardLbl").text().contains("to the friends list below."));

    // Only the radio button is changed, with no handler called, so the groups' enabled state
    // follows the radio buttons from construction on.
    ChildOf<QRadioButton>(exact, "WildcardRB").setChecked(true);
    EXPECT_TRUE(ChildOf<QWidget>(exact, "WildcardGroup").isEnabled());
    EXPECT_FALSE(ChildOf<QWidget>(exact, "ExactGroup").isEnabled());
}

TEST(AddrListEntryForm, EveryControlIsNamedForAssistiveTools)
{
    TAddrListEntryForm dialog(TAddrListKind::Friends, "");
    // Only buttons and line edits are checked; labels and group boxes may have no names.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) {
            // The object name is streamed so that a failure shows which control lacks a name.
            EXPECT_FALSE(w->accessibleName().isEmpty() || w->objectName().isEmpty()) << w->objectName().toStdString();
        }
    }
    // OK is the default button, so Enter accepts the dialog.
    EXPECT_TRUE(ChildOf<QPushButton>(dialog, "OKBtn").isDefault());
}

// --- Filter editor ---------------------------------------------------------------------

class EditFilterForm : public testing::Test {
protected:
    // Each test gets fresh answers and a fresh filter; the dialog edits this filter, which the
    // tests read back after OK.
    BoxAnswers boxes;
    TFilter filter;

    QTableWidget& Rules(TEditFilterForm& d) { return ChildOf<QTableWidget>(d, "RulesGrid"); }
    QComboBox& Cell(TEditFilterForm& d, int row, int col)
    {
        // The static_casts rely on the grid holding combo boxes in columns 0 and 1 and a line edit
        // in column 2.
        return *static_cast<QComboBox*>(Rules(d).cellWidget(row, col));
    }
    QLineEdit& Value(TEditFilterForm& d, int row) { return *static_cast<QLineEdit*>(Rules(d).cellWidget(row, 2)); }
};

TEST_F(EditFilterForm, ANewFilterWithItsSecondRowLeftEmptyIsSavedWithOneRule)
{
    TEditFilterForm dialog(filter);
    // A new filter opens with two rows, the second preset to Subject and contains.
    ASSERT_EQ(dialog.RuleRows(), 2);
    EXPECT_EQ(Cell(dialog, 1, 0).currentText(), "The 'Subject' field");
    EXPECT_EQ(Cell(dialog, 1, 1).currentText(), "contains");
    ChildOf<QLineEdit>(dialog, "FilterNameEdit").setText("Lottery");
    // Casting the enum to an index relies on the combo entries following the enum's order.
    Cell(dialog, 0, 0).setCurrentIndex(static_cast<int>(TRuleField::Body));
    Cell(dialog, 0, 1).setCurrentIndex(static_cast<int>(TRuleOperation::NotContains));
    Value(dialog, 0).setText("winner");
    // Choosing "any rule" is stored as OnlyWhenAllMet false.
    ChildOf<QRadioButton>(dialog, "AnyRuleRB").setChecked(true);

    dialog.OKBtnClick();
    EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(filter.Name(), "Lottery");
    EXPECT_FALSE(filter.OnlyWhenAllMet());
    // The second row was left empty, so it is dropped rather than saved or refused.
    ASSERT_EQ(filter.Rules().Count(), 1);
    EXPECT_EQ(filter.Rules().Item(0)->Field(), TRuleField::Body);
    EXPECT_EQ(filter.Rules().Item(0)->Operation(), TRuleOperation::NotContains);
    EXPECT_EQ(filter.Rules().Item(0)->Text(), "winner");
}

TEST_F(EditFilterForm, AnExistingFilterShowsItsRulesAndOkKeepsThem)
{
    filter.SetName("Three");
    filter.Rules().Add(TRuleField::From, TRuleOperation::Is, "ann@example.com");
    filter.Rules().Add(TRuleField::AllHeaders, TRuleOperation::ContainsRegExpr, "^X-Spam: yes");
    filter.Rules().Add(TRuleField::CC, TRuleOperation::NotContainsRegExpr, "(?i)list");
    TEditFilterForm dialog(filter);
    // One row is shown for each stored rule, in the stored order.
    ASSERT_EQ(dialog.RuleRows(), 3);
    EXPECT_EQ(Cell(dialog, 1, 0).currentText(), "The entire header");
    EXPECT_EQ(Cell(dialog, 1, 1).currentText(), "contains regular expression");
    EXPECT_EQ(Value(dialog, 2).text(), "(?i)list");

    dialog.OKBtnClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(filter.Rules().Count(), 3);
    EXPECT_EQ(filter.Rules().Item(2)->Field(), TRuleField::CC);
    EXPECT_EQ(filter.Rules().Item(2)->Operation(), TRuleOperation::NotContainsRegExpr);
    EXPECT_EQ(filter.Rules().Item(0)->Text(), "ann@example.com");
}

struct RefusalCase {
    const char* Name;
    std::vector<const char*> Values; // one row each
    // A raw combo index, applied to every row's operation box.
    int Operation;                   // of every row
    const char* Message;             // its beginning
};

class EditFilterRefusal : public EditFilterForm, public testing::WithParamInterface<RefusalCase> {};

TEST_P(EditFilterRefusal, KeepsTheEditorOpenAndTheFilterUnchanged)
{
    const RefusalCase& c = GetParam();
    // A "kept" rule is stored first, so the test can show that a refusal leaves the filter
    // unchanged.
    filter.Rules().Add(TRuleField::Subject, TRuleOperation::Contains, "kept");
    TEditFilterForm dialog(filter);
    // Rows are only added here, never removed, until there are as many as the case has values.
    while (dialog.RuleRows() < static_cast<int>(c.Values.size()))
        dialog.MoreRulesBtnClick();
    for (int row = 0; row < dialog.RuleRows(); ++row) {
        Cell(dialog, row, 1).setCurrentIndex(c.Operation);
        Value(dialog, row).setText(c.Values[static_cast<std::size_t>(row)]);
    }

    dialog.OKBtnClick();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    const std::string shown = boxes.Asked[0].Lines.front();
    // rfind with position 0 checks that the first line of the box begins with the expected prefix;
    // the rest, such as the regular expression library's detail, may vary.
    EXPECT_EQ(shown.rfind(c.Message, 0), 0u) << shown;
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(filter.Rules().Count(), 1);
    EXPECT_EQ(filter.Rules().Item(0)->Text(), "kept");
}

// A middle empty row is refused by its number, unlike a trailing one, and an empty only row means
// no rules at all; in "UnclosedGroup" the trailing empty row is dropped and rule #1 is reported.
INSTANTIATE_TEST_SUITE_P(
    EditFilterForm, EditFilterRefusal,
    testing::Values(
        RefusalCase{"SecondOfThreeEmpty", {"a", "", "c"}, 0, "You haven't entered a value for rule #2"},
        RefusalCase{"OnlyRowEmpty", {""}, 0, "You can't save a filter without rules!"},
        RefusalCase{"UnclosedGroup", {"(win", ""}, 3, "Rule #1: Invalid regular expression \"(win\": missing"},
        RefusalCase{"BadRepeatInSecondRule", {"ok", "*lottery"}, 4,
                    "Rule #2: Invalid regular expression \"*lottery\": quantifier does not follow a repeatable item "
                    "at offset 0"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditFilterForm, AFixedExpressionIsAcceptedAfterTheRefusal)
{
    TEditFilterForm dialog(filter);
    Cell(dialog, 0, 1).setCurrentIndex(static_cast<int>(TRuleOperation::ContainsRegExpr));
    Value(dialog, 0).setText("win(ner");
    dialog.OKBtnClick();
    // The first OK must refuse the unclosed group.
    ASSERT_EQ(boxes.Asked.size(), 1u);
    Value(dialog, 0).setText("win(ner)?");
    dialog.OKBtnClick();
    // The count staying at one shows that the second OK showed no box.
    EXPECT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(filter.Rules().Item(0)->Text(), "win(ner)?");
}

TEST_F(EditFilterForm, FewerRulesKeepsOneRow)
{
    TEditFilterForm dialog(filter);
    auto& fewer = ChildOf<QPushButton>(dialog, "FewerRulesBtn");
    EXPECT_TRUE(fewer.isEnabled());
    Value(dialog, 0).setText("first");
    // Going from two rows to one disables the Fewer button, and a further click changes nothing.
    dialog.FewerRulesBtnClick();
    EXPECT_EQ(dialog.RuleRows(), 1);
    EXPECT_FALSE(fewer.isEnabled());
    dialog.FewerRulesBtnClick();
    EXPECT_EQ(dialog.RuleRows(), 1);
    // Removal takes the last row, so the first row's text survives.
    EXPECT_EQ(Value(dialog, 0).text(), "first") << "the last row goes, not the first";
    dialog.MoreRulesBtnClick();
    EXPECT_EQ(dialog.RuleRows(), 2);
    EXPECT_TRUE(fewer.isEnabled());
    // A row added later gets the same length limit on its value as the rows built at construction.
    EXPECT_EQ(Value(dialog, 1).maxLength(), TEditFilterForm::kMaxValueLength);
}

// --- The action boxes --------------------------------------------------------------------

// The four boxes in the order Move, Friend, Delete, Blacklist.
struct Boxes {
    bool Move, Friend, Delete, Blacklist;
    // The defaulted comparison lets EXPECT_EQ compare all four boxes at once.
    bool operator==(const Boxes&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Boxes& b)
{
    // Bools stream as 0 or 1, so a failure prints, for example, 1100 for Move and Friend set.
    return os << b.Move << b.Friend << b.Delete << b.Blacklist;
}

struct BoxRuleCase {
    const char* Name;
    // Applied in order, so later clicks see the enabling and clearing done by earlier ones.
    std::vector<std::pair<const char*, bool>> Clicks; // box, checked
    Boxes Checked;
    Boxes Enabled;
};

class EditFilterBoxes : public EditFilterForm, public testing::WithParamInterface<BoxRuleCase> {};

TEST_P(EditFilterBoxes, FollowTheirRules)
{
    TEditFilterForm dialog(filter);
    // setChecked emits the same toggle signal as a user's click, so the dialog's rules for the
    // boxes run.
    for (const auto& [name, checked] : GetParam().Clicks)
        ChildOf<QCheckBox>(dialog, name).setChecked(checked);
    // A null member pointer selects isChecked, which belongs to QAbstractButton and not QWidget;
    // any other pointer reads that QWidget property.
    auto state = [&](bool (QWidget::*of)() const) {
        auto get = [&](const char* n) {
            QCheckBox& b = ChildOf<QCheckBox>(dialog, n);
            return of ? (b.*of)() : b.isChecked();
        };
        // The fields are built in the same order as Boxes: Move, Friend, Delete, Blacklist.
        return Boxes{get("LegitimateCB"), get("WhitelistSenderCB"), get("DeleteCB"), get("BlacklistSenderCB")};
    };
    EXPECT_EQ(state(nullptr), GetParam().Checked);
    EXPECT_EQ(state(&QWidget::isEnabled), GetParam().Enabled);
}

// In a new filter, Friend and Blacklist start disabled; ticking Delete clears and disables Move
// and Friend and enables Blacklist, and unticking Delete disables Blacklist while leaving its tick
// in place.
INSTANTIATE_TEST_SUITE_P(
    EditFilterForm, EditFilterBoxes,
    testing::Values(
        BoxRuleCase{"NewFilter", {}, {false, false, false, false}, {true, false, true, false}},
        BoxRuleCase{"MoveAllowsFriendOnly",
                    {{"LegitimateCB", true}},
                    {true, false, false, false},
                    {true, true, false, false}},
        BoxRuleCase{"DeleteAfterMoveAndFriendClearsBoth",
                    {{"LegitimateCB", true}, {"WhitelistSenderCB", true}, {"DeleteCB", true}},
                    {false, false, true, false},
                    {false, false, true, true}},
        BoxRuleCase{"ClearingMoveClearsFriend",
                    {{"LegitimateCB", true}, {"WhitelistSenderCB", true}, {"LegitimateCB", false}},
                    {false, false, false, false},
                    {true, false, true, false}},
        BoxRuleCase{"ClearingDeleteLeavesBlacklistDisabled",
                    {{"DeleteCB", true}, {"BlacklistSenderCB", true}, {"DeleteCB", false}},
                    {false, false, false, true},
                    {true, false, true, false}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditFilterForm, OkStoresTheBoxesAsShown)
{
    filter.SetDelete(true);
    filter.SetBlacklistSender(true);
    filter.SetFriendsToo(true);
    TEditFilterForm dialog(filter);
    // A filter stored with Delete opens with Blacklist enabled and Move disabled.
    EXPECT_TRUE(ChildOf<QCheckBox>(dialog, "BlacklistSenderCB").isEnabled());
    EXPECT_FALSE(ChildOf<QCheckBox>(dialog, "LegitimateCB").isEnabled());
    // Unticking Delete first enables Move again, so the Move and Friend ticks that follow take
    // effect.
    ChildOf<QCheckBox>(dialog, "DeleteCB").setChecked(false);
    ChildOf<QCheckBox>(dialog, "LegitimateCB").setChecked(true);
    ChildOf<QCheckBox>(dialog, "WhitelistSenderCB").setChecked(true);
    ChildOf<QCheckBox>(dialog, "FriendsTooCB").setChecked(false);
    // A value is needed, since a filter whose only row is empty is refused.
    Value(dialog, 0).setText("x");

    dialog.OKBtnClick();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(filter.Legitimate());
    EXPECT_TRUE(filter.WhitelistSender());
    EXPECT_FALSE(filter.Delete());
    EXPECT_FALSE(filter.FriendsToo());
    EXPECT_TRUE(filter.BlacklistSender()) << "a disabled box keeps its tick";
}

} // namespace
} // namespace bm::test

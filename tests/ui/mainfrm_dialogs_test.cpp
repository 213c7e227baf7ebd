// The main window's side-bar and search commands with their dialogs, driven
// as a user drives them: the command, the dialog's fields and buttons, the
// answers to the message boxes; then what the lists, their files and the
// views hold.
#include "tests/ui/mainfrm_support.h"

#include "config/filtersU.h"
#include "tests/ui/ui_support.h"
#include "ui/searchfrm.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

using C = TCommand;

// Finds a named child widget of type W and throws with the name when it is missing. A bad name
// then fails the test with a message instead of a null dereference.
template <class W>
W& In(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    if (!w)
        throw std::runtime_error(std::string("no child ") + name);
    return *w;
}

class MainFormDialogsTest : public MainFormTest {
protected:
    // Triggers the command with the dialog's part played by act (which must
    // close it).
    void RunWithDialog(TCommand command, const char* dialog, std::function<void(QDialog&)> act)
    {
        form->Enabler();
        ASSERT_TRUE(form->Action(command)->isEnabled());
        bool shown = false;
        WhenModalShown(dialog, [&](QDialog* d) {
            shown = true;
            act(*d);
        });
        form->Action(command)->trigger();
        EXPECT_TRUE(shown) << dialog;
    }
    // Sets the current index to the given row, column 0, which is how the edit commands learn
    // their target.
    void SelectSideBarRow(const char* view, int row)
    {
        auto& v = Child<QListView>(view);
        v.setCurrentIndex(v.model()->index(row, 0));
    }
    QStringList SideBarTexts(const char* view)
    {
        auto& v = Child<QListView>(view);
        QStringList texts;
        for (int r = 0; r < v.model()->rowCount(); ++r)
            texts << v.model()->index(r, 0).data().toString();
        return texts;
    }
};

TEST_F(MainFormDialogsTest, AddFriendAddsTheAddressInLowerCaseAndWritesTheList)
{
    friends.Add("bob@example.com");
    Open();
    RunWithDialog(C::AddFriend, "AddrListEntryForm", [](QDialog& d) {
        In<QLineEdit>(d, "AddressEdit").setText("Ann@Example.COM");
        In<QPushButton>(d, "OKBtn").click();
    });
    EXPECT_EQ(friends.IndexOf("ann@example.com"), 0);
    EXPECT_EQ(friends.Text(0), "ann@example.com");
    EXPECT_EQ(SideBarTexts("FriendsLV"), (QStringList{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(Child<QListView>("FriendsLV").currentIndex().row(), 0);
    TWhiteList written;
    written.LoadFromFile(dir.path() / "whitelist.txt");
    EXPECT_EQ(written.Count(), 2);
}

// Cancelling an added blacklist entry adds nothing, and the blacklist file is never created.
TEST_F(MainFormDialogsTest, CancelledAddChangesNothing)
{
    Open();
    RunWithDialog(C::AddBlack, "AddrListEntryForm", [](QDialog& d) {
        In<QLineEdit>(d, "AddressEdit").setText("eve@example.org");
        In<QPushButton>(d, "CancelBtn").click();
    });
    EXPECT_EQ(blacklist.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "blacklist.txt"));
}

// An entry whose second flag is false opens with WildcardRB checked and its text in
// ExpressionEdit. The edit is lower-cased, keeps the flag, and is written out.
TEST_F(MainFormDialogsTest, EditingAWildcardBlacklistEntryKeepsItsState)
{
    blacklist.Add("*@spam.example", false);
    Open();
    SelectSideBarRow("BlacklistLV", 0);
    RunWithDialog(C::EditBlack, "AddrListEntryForm", [](QDialog& d) {
        EXPECT_TRUE(In<QRadioButton>(d, "WildcardRB").isChecked());
        EXPECT_EQ(In<QLineEdit>(d, "ExpressionEdit").text(), "*@spam.example");
        In<QLineEdit>(d, "ExpressionEdit").setText("*@Junk.example");
        In<QPushButton>(d, "OKBtn").click();
    });
    ASSERT_EQ(blacklist.Count(), 1);
    EXPECT_EQ(blacklist.Item(0), (TAddressEntry{"*@junk.example", false}));
    EXPECT_EQ(SideBarTexts("BlacklistLV"), QStringList{"*@junk.example"});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "blacklist.txt"));
}

TEST_F(MainFormDialogsTest, EditingAnEntryIntoAnotherOneIsRefused)
{
    friends.Add("ann@example.com");
    friends.Add("bob@example.com");
    Open();
    SelectSideBarRow("FriendsLV", 1);
    RunWithDialog(C::EditFriend, "AddrListEntryForm", [](QDialog& d) {
        In<QLineEdit>(d, "AddressEdit").setText("ANN@example.com");
        In<QPushButton>(d, "OKBtn").click();
    });
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
    EXPECT_EQ(SideBarTexts("FriendsLV"), (QStringList{"ann@example.com", "bob@example.com"}));
}

// The cast presumes column 2 of rule row 0 holds a QLineEdit. The new filter has that rule text,
// Delete set and Enabled on by default; it is shown in the side bar and read back from
// filters.xml.
TEST_F(MainFormDialogsTest, AddedFilterIsAppendedShownAndWritten)
{
    Open();
    RunWithDialog(C::AddFilter, "EditFilterForm", [](QDialog& d) {
        In<QLineEdit>(d, "FilterNameEdit").setText("Lottery");
        auto& rules = In<QTableWidget>(d, "RulesGrid");
        static_cast<QLineEdit*>(rules.cellWidget(0, 2))->setText("winner");
        In<QCheckBox>(d, "DeleteCB").setChecked(true);
        In<QPushButton>(d, "OKBtn").click();
    });
    ASSERT_EQ(filters.Count(), 1);
    EXPECT_EQ(filters.Item(0)->Name(), "Lottery");
    EXPECT_TRUE(filters.Item(0)->Delete());
    EXPECT_TRUE(filters.Item(0)->Enabled());
    EXPECT_EQ(filters.Item(0)->Rules().Count(), 1);
    EXPECT_EQ(SideBarTexts("FiltersLV"), QStringList{"Lottery"});
    TFilterList written;
    written.LoadFromFile(dir.path() / "filters.xml");
    ASSERT_EQ(written.Count(), 1);
    EXPECT_EQ(written.Item(0)->Rules().Item(0)->Text(), "winner");
}

// Both runs type the same name and rule text. After Cancel, the filter keeps "Old" and "offer" and
// no file exists. After OK, the same filter object is changed and filters.xml is written. Enabled
// stays false because the dialog does not set it.
TEST_F(MainFormDialogsTest, EditFilterChangesTheListOnlyOnOk)
{
    TFilter* f = filters.Add(std::make_unique<TFilter>());
    f->SetName("Old");
    f->Rules().Add(TRuleField::Subject, TRuleOperation::Contains, "offer");
    f->SetEnabled(false);
    Open();
    SelectSideBarRow("FiltersLV", 0);
    // Returns an act that makes the same edits and then clicks the given button.
    auto edit = [](const char* button) {
        return [button](QDialog& d) {
            In<QLineEdit>(d, "FilterNameEdit").setText("New");
            static_cast<QLineEdit*>(In<QTableWidget>(d, "RulesGrid").cellWidget(0, 2))->setText("deal");
            In<QPushButton>(d, button).click();
        };
    };
    RunWithDialog(C::EditFilter, "EditFilterForm", edit("CancelBtn"));
    EXPECT_EQ(f->Name(), "Old");
    EXPECT_EQ(f->Rules().Item(0)->Text(), "offer");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "filters.xml"));

    RunWithDialog(C::EditFilter, "EditFilterForm", edit("OKBtn"));
    EXPECT_EQ(filters.Item(0), f) << "edited in place: the list keeps its filter";
    EXPECT_EQ(f->Name(), "New");
    EXPECT_EQ(f->Rules().Item(0)->Text(), "deal");
    EXPECT_FALSE(f->Enabled()) << "the side-bar box is not the dialog's";
    EXPECT_EQ(SideBarTexts("FiltersLV"), QStringList{"New"});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "filters.xml"));
}

// Emitting doubleClicked on row 0 must open the editor loaded with that filter's single rule;
// reject closes it.
TEST_F(MainFormDialogsTest, DoubleClickOnAFilterOpensTheEditor)
{
    filters.Add(std::make_unique<TFilter>())->Rules().Add(TRuleField::From, TRuleOperation::Is, "a@b.c");
    Open();
    SelectSideBarRow("FiltersLV", 0);
    form->Enabler();
    bool shown = false;
    WhenModalShown("EditFilterForm", [&](QDialog* d) {
        shown = true;
        EXPECT_EQ(In<QTableWidget>(*d, "RulesGrid").rowCount(), 1);
        d->reject();
    });
    auto& view = Child<QListView>("FiltersLV");
    emit view.doubleClicked(view.model()->index(0, 0));
    EXPECT_TRUE(shown);
}

// --- Search -------------------------------------------------------------------------------

class MainFormSearchTest : public MainFormDialogsTest, public testing::WithParamInterface<bool> {
protected:
    // The parameter picks the quarantine (true) or the inbox (false), and from it the command, the
    // search window's name and the list view.
    bool Quarantined() const { return GetParam(); }
    TCommand Command() const { return Quarantined() ? C::SearchTrash : C::SearchInbox; }
    const char* WindowName() const { return Quarantined() ? "SearchTrashForm" : "SearchInboxForm"; }
    QTreeView& List() { return View(Quarantined() ? "QuarantineLV" : "InboxLV"); }

    // The rows, shown in the order of their subjects.
    void AddRows(const std::vector<std::string>& subjects)
    {
        int n = 0;
        for (const std::string& subject : subjects) {
            const std::string id = "s" + std::to_string(++n);
            const std::string raw = RawMessage("sender" + std::to_string(n) + "@example.org", subject, "body");
            if (Quarantined())
                Quarantine(id, Key("K" + id), raw);
            else
                Deliver(id, raw, {"body"});
        }
        Child<QTabWidget>("PageControl").setCurrentIndex(Quarantined() ? 1 : 0);
        List().sortByColumn(1, Qt::AscendingOrder);
    }
    // Triggers the search command on every call. The window is a child of the main form found by
    // name; if it is not there, this throws.
    TSearchForm& Window()
    {
        form->Enabler();
        form->Action(Command())->trigger();
        auto* w = form->findChild<TSearchForm*>(WindowName());
        if (!w)
            throw std::runtime_error("no search window");
        return *w;
    }
    // Types the text, clicks Find Next and returns the subject (column 1) of the only selected
    // row. Any other selection size gives "(n)", for example "(0)".
    std::string FindNext(TSearchForm& window, const std::string& text)
    {
        In<QLineEdit>(window, "SearchEdit").setText(QString::fromStdString(text));
        In<QPushButton>(window, "FindNextBtn").click();
        const QModelIndexList rows = List().selectionModel()->selectedRows(1);
        return rows.size() == 1 ? rows[0].data().toString().toStdString() : "(" + std::to_string(rows.size()) + ")";
    }
};

// The search starts below "3 select me" and matches case-insensitively. It finds row 5, wraps to
// row 2, then returns to 5. "a needle" matches only the already selected row 5, which is reached
// again after a full wrap.
TEST_P(MainFormSearchTest, FindsOnwardFromTheSelectionAndWrapsAround)
{
    Open();
    AddRows({"1 hello", "2 Needle here", "3 select me", "4 other", "5 a NEEDLE"});
    SelectRowsWith(List(), {"3 select me"});
    TSearchForm& window = Window();
    EXPECT_EQ(FindNext(window, "needle"), "5 a NEEDLE");
    EXPECT_EQ(FindNext(window, "needle"), "2 Needle here");
    EXPECT_EQ(FindNext(window, "needle"), "5 a NEEDLE");
    EXPECT_EQ(FindNext(window, "a needle"), "5 a NEEDLE") << "the selected row is tried last";
    EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_EQ(Child<QTabWidget>("PageControl").currentIndex(), Quarantined() ? 1 : 0);
}

// A miss and an empty text each show one box and leave the selection on "2 world". The miss box is
// titled "Search" and the empty-text box "Error".
TEST_P(MainFormSearchTest, ReportsNoMatchAndAnEmptySearchText)
{
    Open();
    AddRows({"1 hello", "2 world"});
    SelectRowsWith(List(), {"2 world"});
    TSearchForm& window = Window();
    EXPECT_EQ(FindNext(window, "absent"), "2 world");
    EXPECT_EQ(FindNext(window, ""), "2 world");
    ASSERT_EQ(boxes.Asked.size(), 2u);
    EXPECT_EQ(boxes.Asked[0].Lines, std::vector<std::string>{"No matching message was found!"});
    EXPECT_EQ(boxes.Asked[0].Title, "Search");
    EXPECT_EQ(boxes.Asked[1].Lines, std::vector<std::string>{"Enter a name, a word or a phrase to search for!"});
    EXPECT_EQ(boxes.Asked[1].Title, "Error");
}

// A second trigger returns the same window with its typed text, and only one exists. After Cancel,
// Settle waits until the window is gone; the next trigger makes a new window with an empty search
// box, and reject removes that one too.
TEST_P(MainFormSearchTest, ASecondCommandBringsBackTheSameWindowUntilItCloses)
{
    Open();
    AddRows({"1 hello"});
    TSearchForm& first = Window();
    In<QLineEdit>(first, "SearchEdit").setText("kept");
    TSearchForm& again = Window();
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(In<QLineEdit>(again, "SearchEdit").text(), "kept");
    EXPECT_EQ(form->findChildren<TSearchForm*>().size(), 1);

    In<QPushButton>(again, "CancelBtn").click();
    ASSERT_TRUE(Settle([&] { return form->findChildren<TSearchForm*>().isEmpty(); }));
    TSearchForm& fresh = Window();
    EXPECT_TRUE(In<QLineEdit>(fresh, "SearchEdit").text().isEmpty());
    fresh.reject(); // Escape
    EXPECT_TRUE(Settle([&] { return form->findChildren<TSearchForm*>().isEmpty(); }));
}

// Every message is deleted while the window is open, so Find Next must show the list-specific "no
// longer any messages" error.
TEST_P(MainFormSearchTest, TellsWhenTheListEmptiedWhileTheWindowWasOpen)
{
    Open();
    AddRows({"1 hello"});
    TSearchForm& window = Window();
    if (Quarantined())
        core->Quarantine().Delete({core->QuarantineRows().front().ID});
    else
        core->Inbox().Delete(core->InboxRows());
    ASSERT_EQ(List().model()->rowCount(), 0);
    FindNext(window, "hello");
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines.front(), Quarantined() ? "There are no longer any messages in the quarantine!"
                                                          : "There are no longer any messages in the inbox!");
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
}

// Names the two instantiations "Quarantine" and "Inbox".
INSTANTIATE_TEST_SUITE_P(MainForm, MainFormSearchTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Quarantine" : "Inbox"; });

// "hidden" occurs only in b2's body text. Without FullTextCB the search shows one no-match box.
// With it checked, "other" is selected and no second box appears.
TEST_F(MainFormDialogsTest, FullTextSearchFindsAWordOfTheBodyInCapitals)
{
    Open();
    Deliver("b1", RawMessage("a@example.org", "plain", "x"), {"nothing here"});
    Deliver("b2", RawMessage("b@example.org", "other", "x"), {"A HIDDEN WORD"});
    SelectRowsWith(View("InboxLV"), {"plain"});
    form->Enabler();
    form->Action(C::SearchInbox)->trigger();
    auto& window = *form->findChild<TSearchForm*>("SearchInboxForm");
    In<QLineEdit>(window, "SearchEdit").setText("hidden");
    In<QPushButton>(window, "FindNextBtn").click();
    EXPECT_EQ(boxes.Asked.size(), 1u) << "not found without the message text";
    In<QCheckBox>(window, "FullTextCB").setChecked(true);
    In<QPushButton>(window, "FindNextBtn").click();
    EXPECT_EQ(boxes.Asked.size(), 1u);
    const QModelIndexList rows = View("InboxLV").selectionModel()->selectedRows(1);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].data().toString(), "other");
}

} // namespace
} // namespace bm::test

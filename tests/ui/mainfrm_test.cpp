// The main window over a core of the test's own: what the user sees of the
// rows and the status, and what the commands do to the store through the
// core, driven as a user drives them (selection, actions, answers).
#include "tests/ui/mainfrm_support.h"

#include "app/checksvc.h"
#include "store/msgsU.h"
#include "ui/previewU.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

using C = TCommand;

// --- The enabling rule, as a table ---------------------------------------------------

struct EnablingCase {
    // Name becomes the generated test's suffix through the lambda given to
    // INSTANTIATE_TEST_SUITE_P, so each name must be unique and use only letters, digits and
    // underscores.
    const char* Name;
    TCommand Command;
    TSelectionState State;
    bool Enabled;
};

// Starts from a default-constructed TSelectionState and applies one change, so each case lists
// only the fields that differ from the defaults, for example FriendsSelected = 2.
TSelectionState With(std::function<void(TSelectionState&)> change)
{
    TSelectionState s;
    change(s);
    return s;
}

class CommandEnabling : public testing::TestWithParam<EnablingCase> {};

TEST_P(CommandEnabling, FollowsTheSelection)
{
    // The rule is checked here with no window, from the command and the state passed in.
    EXPECT_EQ(CommandEnabled(GetParam().Command, GetParam().State), GetParam().Enabled);
}

// Edit commands need exactly one row, while Delete takes two. QuickReply needs one row on the
// active page: one inbox row with the quarantine page active gives false, one quarantine row gives
// true. Search needs rows, Stop needs a running check not yet asked to stop, and Options stays
// enabled when MayCheck is false.
INSTANTIATE_TEST_SUITE_P(
    MainForm, CommandEnabling,
    testing::Values(
        EnablingCase{"EditFriendOneRow", C::EditFriend, With([](auto& s) { s.FriendsSelected = 1; }), true},
        EnablingCase{"EditFriendTwoRows", C::EditFriend, With([](auto& s) { s.FriendsSelected = 2; }), false},
        EnablingCase{"DeleteFriendTwoRows", C::DeleteFriend, With([](auto& s) { s.FriendsSelected = 2; }), true},
        EnablingCase{"DeleteBlackNone", C::DeleteBlack, TSelectionState{}, false},
        EnablingCase{"EditFilterSelected", C::EditFilter, With([](auto& s) { s.FiltersSelected = 1; }), true},
        EnablingCase{"SendToInboxNone", C::SendToInbox, TSelectionState{}, false},
        EnablingCase{"SendToInboxTwo", C::SendToInboxAndWhitelist, With([](auto& s) { s.QuarantineSelected = 2; }),
                     true},
        EnablingCase{"DeleteInboxOne", C::DeleteFromInbox, With([](auto& s) { s.InboxSelected = 1; }), true},
        EnablingCase{"QuickReplyTwoRows", C::QuickReply, With([](auto& s) { s.InboxSelected = 2; }), false},
        EnablingCase{"QuickReplyOtherPage", C::QuickReply,
                     With([](auto& s) {
                         s.InboxSelected = 1;
                         s.QuarantinePageActive = true;
                     }),
                     false},
        EnablingCase{"QuickReplyActivePage", C::QuickReply,
                     With([](auto& s) {
                         s.QuarantineSelected = 1;
                         s.QuarantinePageActive = true;
                     }),
                     true},
        EnablingCase{"SearchEmptyList", C::SearchInbox, TSelectionState{}, false},
        EnablingCase{"SearchWithRows", C::SearchTrash, With([](auto& s) { s.QuarantineRows = 1; }), true},
        EnablingCase{"CheckWhileChecking", C::CheckDefaultMail, With([](auto& s) { s.MayCheck = false; }), false},
        EnablingCase{"CheckAllIdle", C::CheckAllMail, TSelectionState{}, true},
        EnablingCase{"StopIdle", C::Stop, TSelectionState{}, false},
        EnablingCase{"StopChecking", C::Stop, With([](auto& s) { s.Checking = true; }), true},
        EnablingCase{"StopAsked", C::Stop,
                     With([](auto& s) {
                         s.Checking = true;
                         s.StopRequested = true;
                     }),
                     false},
        EnablingCase{"OptionsAlways", C::Options, With([](auto& s) { s.MayCheck = false; }), true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CommandTable, EveryCommandHasItsNameAndOnlySeparatorsLackACaption)
{
    // Walks every value below Count. *info.Name is the name's first character, so each name must
    // be non-empty, and a caption may be empty only for the two separators.
    for (int i = 0; i < static_cast<int>(TCommand::Count); ++i) {
        const TCommandInfo& info = CommandInfo(static_cast<TCommand>(i));
        EXPECT_TRUE(*info.Name) << i;
        const bool separator = info.Command == C::BadmailSeparator || info.Command == C::InboxSeparator;
        EXPECT_EQ(*info.Caption == '\0', separator) << info.Name;
    }
}

// --- The window ------------------------------------------------------------------------

TEST_F(MainFormTest, EveryActionListAndPanelIsNamedForAssistiveTools)
{
    Open();
    // Each action's objectName must equal its Name in the command table. The two tree views and
    // the three side-bar lists must each carry an accessible name.
    for (int i = 0; i < static_cast<int>(TCommand::Count); ++i) {
        QAction* a = form->Action(static_cast<TCommand>(i));
        EXPECT_EQ(a->objectName().toStdString(), CommandInfo(static_cast<TCommand>(i)).Name);
    }
    for (const char* name : {"InboxLV", "QuarantineLV"})
        EXPECT_FALSE(View(name).accessibleName().isEmpty()) << name;
    for (const char* name : {"FriendsLV", "BlacklistLV", "FiltersLV"})
        EXPECT_FALSE(Child<QListView>(name).accessibleName().isEmpty()) << name;
}

TEST_F(MainFormTest, PagesShowTheirOwnCommands)
{
    // Page 0 shows the inbox commands and page 1 the quarantine ones. Options stays visible on
    // either page.
    Open();
    auto& pages = Child<QTabWidget>("PageControl");
    EXPECT_TRUE(form->Action(C::DeleteFromInbox)->isVisible());
    EXPECT_FALSE(form->Action(C::SendToInbox)->isVisible());
    pages.setCurrentIndex(1);
    EXPECT_FALSE(form->Action(C::DeleteFromInbox)->isVisible());
    EXPECT_TRUE(form->Action(C::SendToInbox)->isVisible());
    EXPECT_TRUE(form->Action(C::Options)->isVisible());
}

TEST_F(MainFormTest, SendingTwoRowsOfOneKeyMovesBothFilesAndDropsTheKey)
{
    Open();
    // Two messages share key K1 and a third has its own key K2, so sending the first two leaves K1
    // with no message while K2 and its row stay.
    const int key = Key("K1");
    Quarantine("q1", key, RawMessage("eve@example.org", "First", "a"));
    Quarantine("q2", key, RawMessage("eve@example.org", "Second", "b"));
    Quarantine("q3", Key("K2"), RawMessage("bob@example.org", "Other", "c"));
    auto& list = View("QuarantineLV");
    ASSERT_EQ(list.model()->rowCount(), 3);
    // The quarantine page is made current and the rows are selected before Enabler runs, since
    // enabling follows the selection and the page.
    Child<QTabWidget>("PageControl").setCurrentIndex(1);
    SelectRowsWith(list, {"First", "Second"});
    form->Enabler();
    ASSERT_TRUE(form->Action(C::SendToInbox)->isEnabled());
    form->Action(C::SendToInbox)->trigger();

    EXPECT_EQ(list.model()->rowCount(), 1);
    // MessageFilePath's last argument picks the quarantine path when true and the inbox path when
    // false, so each sent message must have moved from one to the other.
    for (const char* id : {"q1", "q2"}) {
        EXPECT_FALSE(std::filesystem::exists(MessageFilePath(account, id, true))) << id;
        EXPECT_TRUE(std::filesystem::exists(MessageFilePath(account, id, false))) << id;
    }
    EXPECT_FALSE(Db().FindKeyById(key)) << "the key and its challenge went with its last message";
    // The inbox is rebuilt from the files (the local pass).
    ASSERT_TRUE(core->Checking());
    EXPECT_TRUE(checker.Last().Request.LocalOnly);
}

TEST_F(MainFormTest, DeletingFromTheInboxAsksFirstAndClearsThePreview)
{
    Open();
    Deliver("i1", RawMessage("ann@example.com", "Hello", "hi"), {"hi"});
    auto& list = View("InboxLV");
    ASSERT_EQ(list.model()->rowCount(), 1);
    auto& preview = Child<TPreviewPane>("PreviewPane");
    // The preview fills through the event loop, so the test waits for the subject instead of
    // reading it at once. Settle returns false if five seconds pass.
    ASSERT_TRUE(Settle([&] { return preview.SubjectText() == "Hello"; }));

    SelectRowsWith(list, {"Hello"});
    form->Enabler();
    // The first trigger is answered No and must leave the row. The second finds the queue empty
    // and gets Yes, which deletes the file and clears the preview.
    boxes.Then(TMsgAnswer::No);
    form->Action(C::DeleteFromInbox)->trigger();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Title, "Confirm");
    EXPECT_EQ(boxes.Asked[0].DefaultAnswer, TMsgAnswer::No);
    EXPECT_EQ(list.model()->rowCount(), 1);

    form->Action(C::DeleteFromInbox)->trigger();
    EXPECT_EQ(list.model()->rowCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(MessageFilePath(account, "i1", false)));
    EXPECT_TRUE(preview.SubjectText().isEmpty());
}

TEST_F(MainFormTest, RemovingTheShownRowShowsTheFirstRemainingOne)
{
    Open();
    Child<QTabWidget>("PageControl").setCurrentIndex(1);
    const int a = Quarantine("qa", Key("KA"), RawMessage("a@example.org", "Alpha", "a"));
    Quarantine("qb", Key("KB"), RawMessage("b@example.org", "Beta", "b"));
    auto& preview = Child<TPreviewPane>("PreviewPane");
    auto& list = View("QuarantineLV");
    SelectRowsWith(list, {"Alpha"});
    ASSERT_TRUE(Settle([&] { return preview.SubjectText() == "Alpha"; }));

    // The delete goes through the core, not through a window command, so the window must follow
    // the store change itself. The preview moves to Beta and one row stays selected.
    core->Quarantine().Delete({a});
    EXPECT_TRUE(Settle([&] { return preview.SubjectText() == "Beta"; }));
    EXPECT_EQ(list.selectionModel()->selectedRows().size(), 1);
}

TEST_F(MainFormTest, StatusPanelsAndTrayHintFollowTheChecks)
{
    Open();
    auto& lastChecked = Child<QLabel>("LastCheckedPanel");
    auto& inboxCount = Child<QLabel>("InboxCountPanel");
    Deliver("i1", RawMessage("ann@example.com", "Hello", "hi"));
    // This is read right after Deliver with no event processing, so the count panel must already
    // show the delivery.
    EXPECT_EQ(inboxCount.text(), "Inbox: 1");
    EXPECT_EQ(Child<QLabel>("QuarantineCountPanel").text(), "Quarantine: 0");

    // The timer's handler is called directly so the last-checked text is refreshed without
    // waiting. The panel must show the core's own text.
    core->UpdCheckTimeTimerTimer();
    EXPECT_EQ(lastChecked.text().toStdString(), core->LastCheckedText());
    core->SetStatus("Checking pop.example.com");
    EXPECT_EQ(Child<QLabel>("StatusPanel").text(), "Checking pop.example.com");
    core->SetStatus("");
    EXPECT_TRUE(Child<QLabel>("StatusPanel").text().isEmpty());
}

TEST_F(MainFormTest, CheckMenusListTheAccountsAfterASeparator)
{
    // Accounts are added before Open so the menus are built with them. The fixture's account,
    // added first in SetUp, is expected last, so the order is not the order of adding. alpha,
    // Beta, WinN matches a case-insensitive alphabetical order.
    AddAccount("alpha");
    AddAccount("Beta");
    Open();
    for (const char* name : {"CheckMailMenu", "CheckMailDropDown"}) {
        QStringList captions;
        for (QAction* a : Child<QMenu>(name).actions())
            captions << (a->isSeparator() ? QString("-") : a->text());
        EXPECT_EQ(captions, (QStringList{TCheckService::kDefaultCheckCaption, TCheckService::kAllAccountsCaption, "-",
                                         "alpha", "Beta", QString::fromStdString(account)}))
            << name;
    }
}

TEST_F(MainFormTest, TheCloseButtonHidesTheWindowInTheTray)
{
    Open();
    // With a tray, close only hides the window. No question is asked, and the Open action brings
    // the window back.
    form->close();
    EXPECT_TRUE(form->InTray());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.Asked.empty());
    form->Action(C::Open)->trigger();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainFormTest, WithoutATrayTheCloseButtonAsksTheExitQuestion)
{
    // This is set before Open because the window gets TrayAvailable from its settings when built.
    trayAvailable = false;
    Open();
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::Closed, [&] { closed = true; });
    boxes.Then(TMsgAnswer::No);
    form->close();
    // The question comes through the event loop after the close, so the test waits for it. No
    // keeps the window shown, and Minimize then does not send it to the tray.
    ASSERT_TRUE(Settle([&] { return !boxes.Asked.empty(); }));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible()) << "never hidden with no way back";
    form->Action(C::Minimize)->trigger();
    EXPECT_FALSE(form->InTray());
}

TEST_F(MainFormTest, ExitQuestionRemembersDontShowAgain)
{
    Open();
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::Closed, [&] { closed = true; });
    // The answer is No with the check box ticked. Asked keeps the request as it was before the
    // answerer set SuppressChecked, hence false there. The tick still reaches the setting, so the
    // second Close asks nothing and closes.
    boxes.Then(TMsgAnswer::No, true);
    form->Action(C::Close)->trigger();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_TRUE(boxes.Asked[0].HasSuppressBox);
    EXPECT_FALSE(boxes.Asked[0].SuppressChecked);
    EXPECT_FALSE(closed) << "No keeps the program running";

    form->Action(C::Close)->trigger();
    EXPECT_EQ(boxes.Asked.size(), 1u) << "the question is not asked again";
    EXPECT_TRUE(closed);
}

TEST_F(MainFormTest, ExitIsRefusedWhileACheckRuns)
{
    Open();
    // The check is started and left running, so Close meets a check in progress and gets a Warning
    // box, not the exit question.
    core->Checks().CheckMail(true);
    ASSERT_TRUE(core->Checking());
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::Closed, [&] { closed = true; });
    form->Action(C::Close)->trigger();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Title, "Warning");
    EXPECT_FALSE(closed);
    form->Enabler();
    EXPECT_TRUE(form->Action(C::Stop)->isEnabled());
    // Stop is disabled as soon as it has been asked once, and the fake checker counts exactly one
    // stop request.
    form->Action(C::Stop)->trigger();
    EXPECT_FALSE(form->Action(C::Stop)->isEnabled()) << "asked once";
    EXPECT_EQ(checker.Last().Stops, 1);
}

TEST_F(MainFormTest, SideBarCheckBoxDisablesTheEntryAndWritesTheList)
{
    friends.Add("ann@example.com");
    Open();
    auto& view = Child<QListView>("FriendsLV");
    ASSERT_EQ(view.model()->rowCount(), 1);
    const QModelIndex row = view.model()->index(0, 0);
    // Unchecking the row through the model, as a click would, marks the friend inactive and writes
    // whitelist.txt into the data folder at once.
    ASSERT_TRUE(view.model()->setData(row, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(friends.Item(0).Active);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "whitelist.txt"));
}

TEST_F(MainFormTest, ListStateAndSideBarWidthSurviveARestart)
{
    Open();
    auto& list = View("QuarantineLV");
    // Sorts by column 2 descending and hides the friend list. Shutdown then goes through the
    // core's close request and its timer handler, called directly.
    list.sortByColumn(2, Qt::DescendingOrder);
    form->Action(C::ViewFriendList)->setChecked(false);
    core->CloseRequest();
    core->CloseNowTimerTimer();
    ASSERT_TRUE(Settle([&] { return !form->isVisible(); }));
    // The window goes before the core it was built over. The second Open builds both again over
    // the same registry, which must hold the sort and the side-bar state.
    form.reset();
    core.reset();

    Open();
    EXPECT_EQ(View("QuarantineLV").header()->sortIndicatorSection(), 2);
    EXPECT_EQ(View("QuarantineLV").header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_FALSE(form->Action(C::ViewFriendList)->isChecked());
}

} // namespace
} // namespace bm::test

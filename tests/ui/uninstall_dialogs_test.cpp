// The uninstaller's windows: the dialog's counts, groups and action codes,
// and the waiting window, which closes once a real POP3 client has fetched
// and deleted everything.

#include <gtest/gtest.h>

#include "servers/pop3srvthdU.h"
#include "setup/uninstU.h"
#include "tests/servers/pop3srv_support.h"
#include "tests/support/peerprocess.h"
#include "ui/MsgBoxFr.h"
#include "ui/uninstmsgsqryfrm.h"
#include "ui/uninstwaitmsgsfrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <thread>

namespace bm {
namespace {

namespace fs = std::filesystem;
using A = TUninstallAction;

TEST(UninstallDialog, ShowsTheGroupsThatHaveSomethingToSayAndGivesTheirCodes)
{
    struct Case {
        TMessageCounts counts;
        int friends;
        bool email;
        bool friendsGroup;
        std::vector<A> actions;
    };
    const Case cases[] = {
        {{4, 7}, 2, true, true, {A::FetchBoth, A::FetchInbox, A::DeleteAll}},
        {{4, 0}, 0, true, false, {A::FetchBoth, A::DeleteAll}},
        {{0, 7}, 0, true, false, {A::FetchQuarantine, A::DeleteAll}},
        {{0, 0}, 3, false, true, {}},
    };
    for (const Case& c : cases) {
        TUninstMsgsQryForm form(c.counts, c.friends);
        form.show();
        EXPECT_EQ(form.EmailGroup()->isVisible(), c.email);
        EXPECT_EQ(form.FriendsGroup()->isVisible(), c.friendsGroup);
        std::vector<A> actions;
        for (QRadioButton* button : form.ActionButtons()) {
            button->setChecked(true);
            actions.push_back(form.Choice().Action);
        }
        EXPECT_EQ(actions, c.actions);
        if (!form.ActionButtons().empty()) {
            form.ActionButtons().front()->setChecked(true);
            EXPECT_EQ(form.Choice().Action, c.actions.front());
        }
        EXPECT_TRUE(form.Choice().LaunchMailProgram);
        EXPECT_TRUE(form.Choice().SaveNewFriends);
    }
    EXPECT_EQ(UninstallEmailText({4, 7}), "You have 4 messages in your inbox, and 7 messages in your quarantine. These "
                                          "messages will be deleted during this uninstall process.");
    EXPECT_EQ(UninstallFriendsText(2).rfind("You have 2 new friends in your Brixmoor Friends list", 0), 0u);
}

TEST(UninstallDialog, IsAsHighAsItsGroupsAndAnswersOnlyThroughOk)
{
    TUninstMsgsQryForm both({4, 7}, 2);
    TUninstMsgsQryForm one({4, 7}, 0);
    both.show();
    one.show();
    EXPECT_GT(both.height(), one.height());
    QCloseEvent close;
    QApplication::sendEvent(&one, &close);
    EXPECT_FALSE(close.isAccepted());
    one.reject();
    EXPECT_TRUE(one.isVisible());
    one.findChild<QCheckBox*>("LaunchCB")->setChecked(false);
    one.findChild<QPushButton*>("OKBtn")->click();
    EXPECT_FALSE(one.isVisible());
    EXPECT_FALSE(one.Choice().LaunchMailProgram);
}

TEST(UninstallWait, CancelWithMessagesLeftAsksAndNoKeepsItOpen)
{
    int left = 2;
    std::vector<std::string> asked;
    TMsgAnswer answer = TMsgAnswer::No;
    TScopedMsgBoxAnswerer answerer([&](const TMsgBoxRequest& r) {
        asked.push_back(r.Title + ": " + r.Lines.at(0) + " / " + r.Lines.at(1));
        return answer;
    });
    TUninstWaitMsgsForm form([&left] { return left; }, 60000);
    form.show();
    form.CancelBtnClick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(asked, std::vector<std::string> {"Confirm: Are you sure that you want to cancel? / Any messages not "
                                               "downloaded will be lost!"});
    form.CheckTimerTimer();
    EXPECT_TRUE(form.isVisible());
    answer = TMsgAnswer::Yes;
    form.CancelBtnClick();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.AllFetched());

    TUninstWaitMsgsForm fetched([] { return 0; }, 60000);
    fetched.show();
    fetched.CancelBtnClick();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(fetched.AllFetched());
}

// curl fetches and deletes both messages of the account over one
// connection; the window, counting once every 20 ms, then closes itself.
TEST(UninstallWaitCurl, ClosesOnceTheMailClientHasFetchedAndDeletedEverything)
{
    if (!fs::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    test::Pop3Env env;
    env.AddMessage("Home", "m1", test::StoredMessage("one", {"1"}));
    env.AddMessage("Home", "m2", test::StoredMessage("two", {"2"}));
    TPOP3ServerThread server(env.Settings());
    server.Start();
    const std::string url = "pop3://joe%40pop.example.com:secret@127.0.0.1:" + std::to_string(server.PlainPort());
    test::TempDir work;
    const fs::path log = work.path() / "curl.log";

    TUninstWaitMsgsForm form([&env] { return CountMessages(env.Accounts(), env.DataFolder()).Inbox; }, 20);
    std::atomic<int> curlResult {-1};
    std::thread client([&] {
        // Retrieve both, then DELE each; curl's QUIT commits the deletions.
        curlResult = test::RunCommand({"/usr/bin/curl", "-sS", "--max-time", "30", "-o",
                                       (work.path() / "m#1").string(), url + "/[1-2]", "--next", "-X", "DELE 1",
                                       "-I", url + "/", "--next", "-X", "DELE 2", "-I", url + "/"},
                                      log)
                          ? 1
                          : 0;
    });
    // Should curl fail, the window must not wait for ever.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &form, [&] {
        if (curlResult == 0)
            form.done(QDialog::Rejected);
    });
    guard.start(50);
    form.exec();
    client.join();
    server.Stop();
    ASSERT_EQ(curlResult, 1) << test::ReadLog(log);
    EXPECT_TRUE(form.AllFetched());
    EXPECT_EQ(CountMessages(env.Accounts(), env.DataFolder()).Inbox, 0);
    EXPECT_NE(test::ReadFileBytes(work.path() / "m1").find("Subject: one"), std::string::npos);
}

} // namespace
} // namespace bm

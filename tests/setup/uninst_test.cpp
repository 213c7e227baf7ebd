// Taking the program off: the counts, the new friends, the choice the
// uninstall dialog offers, the quarantine moved into the inbox, the address
// export, and the whole first step driven through answering hooks.

#include <gtest/gtest.h>

#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/optionsU.h"
#include "setup/uninstU.h"
#include "store/ffdatamdl.h"
#include "tests/support/testenv.h"

#include <sys/stat.h>
#include <unistd.h>


namespace bm {
namespace {

namespace fs = std::filesystem;
using A = TUninstallAction;

class UninstallTest : public ::testing::Test {
protected:
    // accounts_ is built from options_, which is declared before it and so is already constructed
    // here.
    UninstallTest() : accounts_(options_)
    {
        for (const char* name : {"Home", "Work"}) {
            auto account = std::make_shared<TAccount>(options_);
            account->SetName(name);
            accounts_.Add(account);
        }
    }

    fs::path AddFile(const std::string& account, const std::string& id, bool quarantined,
                     const std::string& text = "Subject: x\r\n\r\nbody\r\n.\r\n")
    {
        // For inbox files the empty segment leaves the file directly in the account folder;
        // AddFile("Work", "d", true) writes data/Work/Bad/d.msg.
        const fs::path file = data_.path() / account / (quarantined ? "Bad" : "") / (id + ".msg");
        test::WriteFileBytes(file, text);
        return file;
    }
    // A quarantined message: its file and its row.
    void Hold(TFFData& db, const std::string& account, const std::string& id, bool withFile = true)
    {
        // With withFile false only the row is written, giving a row whose file is missing.
        if (withFile)
            AddFile(account, id, true, "held " + id);
        TQuarantinedMessage row;
        row.Account = account;
        row.UIDL = id;
        row.From = "stranger@example.net";
        db.AppendQuarantinedMessage(row);
    }
    TMessageCounts Counts() const { return CountMessages(accounts_, data_.path()); }

    TUninstallSettings Settings()
    {
        TUninstallSettings s;
        s.Accounts = &accounts_;
        s.Friends = &friends_;
        s.DataFolder = data_.path();
        s.DocumentsFolder = documents_.path();
        s.DatabaseFile = data_.path() / "quarantine.db";
        // The lambda reads book_ when it is called, so a test may set book_ after Settings() has
        // been taken.
        s.BookAddresses = [this] { return book_; };
        // The server part shares the same account list and data folder, so it serves the same
        // files the counts see.
        s.Server.accounts = &accounts_;
        s.Server.dataFolder = data_.path();
        s.Server.certFolders = {data_.path(), data_.path()};
        return s;
    }

    test::TempDir data_;
    test::TempDir documents_;
    TOptions options_;
    TAccountList accounts_;
    TWhiteList friends_;
    std::vector<std::string> book_;
};

// notes.txt is not a .msg file and Gone is not an account, so the expected counts are 3 inbox (a,
// b, c) and 1 quarantine (d).
TEST_F(UninstallTest, CountsTheInboxAndQuarantineFilesOfEveryAccount)
{
    AddFile("Home", "a", false);
    AddFile("Home", "b", false);
    AddFile("Work", "c", false);
    AddFile("Work", "d", true);
    test::WriteFileBytes(data_.path() / "Home" / "notes.txt", "not a message");
    test::WriteFileBytes(data_.path() / "Gone" / "e.msg", "an account that no longer exists");
    EXPECT_EQ(Counts(), (TMessageCounts {3, 1}));
}

TEST_F(UninstallTest, NewFriendsAreThoseNotInTheAddressBookInListOrder)
{
    friends_.AddAddress("zed@example.com");
    friends_.AddAddress("ann@example.com");
    friends_.AddAddress("bob@example.com");
    EXPECT_EQ(NewFriends(friends_, {"ANN@Example.com"}),
              (std::vector<std::string> {"bob@example.com", "zed@example.com"}));
    EXPECT_TRUE(NewFriends(friends_, {"bob@example.com", "ann@example.com", "zed@example.com"}).empty());
}

TEST_F(UninstallTest, TheChoiceOffersTheActionsThatFitTheCounts)
{
    struct Case {
        TMessageCounts counts;
        std::vector<A> actions;
    };
    // With no quarantine, FetchInbox is not offered; with no inbox, only FetchQuarantine and
    // DeleteAll are; with nothing at all, no choice is offered.
    const Case cases[] = {
        {{2, 3}, {A::FetchBoth, A::FetchInbox, A::DeleteAll}},
        {{2, 0}, {A::FetchBoth, A::DeleteAll}},
        {{0, 3}, {A::FetchQuarantine, A::DeleteAll}},
        {{0, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<A> actions;
        for (const TUninstallChoiceItem& item : UninstallChoices(c.counts))
            actions.push_back(item.Action);
        EXPECT_EQ(actions, c.actions) << c.counts.Inbox << "/" << c.counts.Quarantine;
    }
    const auto items = UninstallChoices({2, 3});
    EXPECT_STREQ(items[0].Text, "&Let me retrieve all messages with my email client");
    EXPECT_STREQ(items[1].Text, "Delete the &quarantine - let me retrieve the inbox");
    EXPECT_STREQ(items[2].Text, "&Delete all messages permanently now");
    EXPECT_EQ(RemainingToFetch(A::FetchInbox, {2, 3}), 2);
    EXPECT_EQ(RemainingToFetch(A::FetchQuarantine, {2, 3}), 2);
    // FetchBoth leaves both counts to fetch: 2 + 3 = 5.
    EXPECT_EQ(RemainingToFetch(A::FetchBoth, {2, 3}), 5);
}

TEST_F(UninstallTest, TheQuarantineMovesIntoTheInboxWithoutReplacingAFileThere)
{
    TFFData db(data_.path() / "quarantine.db");
    Hold(db, "Home", "q1");
    Hold(db, "Work", "q2");
    Hold(db, "Work", "gone", false);
    // An inbox file already named q1.msg forces the held q1 to land as q1-2.msg instead of
    // replacing it.
    const fs::path clash = AddFile("Home", "q1", false, "the inbox's own q1");

    const TQuarantineMove move = MoveQuarantineToInbox(db, data_.path());
    EXPECT_EQ(move.Moved, 2);
    EXPECT_EQ(move.Missing, 1);
    EXPECT_TRUE(move.Failed.empty());
    // Every row goes, including the one whose file was missing; the inbox then holds q1, q1-2 and
    // q2.
    EXPECT_EQ(db.QuarantinedMessageCount(), 0);
    EXPECT_EQ(test::ReadFileBytes(clash), "the inbox's own q1");
    EXPECT_EQ(test::ReadFileBytes(data_.path() / "Home" / "q1-2.msg"), "held q1");
    EXPECT_EQ(test::ReadFileBytes(data_.path() / "Work" / "q2.msg"), "held q2");
    EXPECT_EQ(Counts(), (TMessageCounts {3, 0}));
}

TEST_F(UninstallTest, AMessageThatCannotMoveKeepsItsFileAndItsRow)
{
    // Run as root, the read-only folder would not stop the move, so the failure could not be
    // produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root moves files out of read-only folders";
    TFFData db(data_.path() / "quarantine.db");
    Hold(db, "Home", "stuck");
    Hold(db, "Work", "free");
    // Taking write permission off Home/Bad stops its file from being moved out. The mode is put
    // back right after the call, so the temporary folder can be removed even if an expectation
    // below fails.
    const fs::path bad = data_.path() / "Home" / "Bad";
    ::chmod(bad.c_str(), 0500);
    const TQuarantineMove move = MoveQuarantineToInbox(db, data_.path());
    ::chmod(bad.c_str(), 0700);

    EXPECT_EQ(move.Moved, 1);
    ASSERT_EQ(move.Failed.size(), 1u);
    // The failure text is expected to contain the stuck file's path.
    EXPECT_NE(move.Failed[0].find("Home/Bad/stuck.msg"), std::string::npos) << move.Failed[0];
    EXPECT_TRUE(fs::exists(bad / "stuck.msg"));
    EXPECT_EQ(db.QuarantinedMessageCount(), 1);
}

// A damaged table must not move files from or to outside the data folder.
TEST_F(UninstallTest, ARowNamingAPlaceOutsideTheDataFolderIsKept)
{
    TFFData db(data_.path() / "quarantine.db");
    Hold(db, "../outside", "evil", false);
    Hold(db, "Home", "../../evil", false);
    const TQuarantineMove move = MoveQuarantineToInbox(db, data_.path());
    // Neither row has a file, yet both count as failed rather than missing, and both rows stay.
    EXPECT_EQ(move.Moved, 0);
    EXPECT_EQ(move.Failed.size(), 2u);
    EXPECT_EQ(db.QuarantinedMessageCount(), 2);
}

TEST_F(UninstallTest, TheAddressExportIsReadBackLineByLine)
{
    const fs::path file = AddressExportFile(documents_.path());
    EXPECT_EQ(file.filename(), "brixmoor_addresses.txt");
    // A missing export file reads as an empty list.
    EXPECT_TRUE(ReadAddressExport(file).empty());
    SaveAddressExport(file, {"ann@example.com", "bob@example.com"});
    // Saving writes one address per line with LF endings. Reading back drops CR, surrounding
    // spaces and blank lines.
    EXPECT_EQ(test::ReadFileBytes(file), "ann@example.com\nbob@example.com\n");
    test::WriteFileBytes(file, "ann@example.com\r\n\r\n  bob@example.com \r\n");
    EXPECT_EQ(ReadAddressExport(file), (std::vector<std::string> {"ann@example.com", "bob@example.com"}));
}

// --- The whole step --------------------------------------------------------------

struct Recorder {
    // Each hook appends one line here, so a test can compare the exact order of calls.
    std::vector<std::string> calls;
    TUninstallChoice answer;
    // What the "mail client" does while the waiting window is up.
    std::function<void()> fetch;

    TUninstallHooks Hooks()
    {
        TUninstallHooks h;
        // AskChoice logs "ask inbox/quarantine/new friends" and returns the prepared answer.
        h.AskChoice = [this](const TMessageCounts& c, int friends) {
            calls.push_back("ask " + std::to_string(c.Inbox) + "/" + std::to_string(c.Quarantine) + "/"
                            + std::to_string(friends));
            return answer;
        };
        h.LaunchMailProgram = [this] { calls.push_back("launch"); };
        // WaitForFetch logs the count before the simulated fetch runs, then reports success only
        // if none remain afterwards.
        h.WaitForFetch = [this](const std::function<int()>& remaining) {
            calls.push_back("wait " + std::to_string(remaining()));
            if (fetch)
                fetch();
            return remaining() == 0;
        };
        h.ShowError = [this](const std::string& text) { calls.push_back("error " + text); };
        return h;
    }
};

TEST_F(UninstallTest, NothingHeldAndNoNewFriendsAsksNothing)
{
    friends_.AddAddress("ann@example.com");
    book_ = {"ann@example.com"};
    Recorder r;
    // With the one friend already in the book and no messages, no hook is called and no export
    // file is made.
    const TUninstallOutcome out = UninstallMessages(Settings(), r.Hooks());
    EXPECT_FALSE(out.Asked);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_FALSE(fs::exists(AddressExportFile(documents_.path())));
}

TEST_F(UninstallTest, DeletingAllMovesNothingAndServesNothingButSavesTheNewFriends)
{
    friends_.AddAddress("new@example.com");
    AddFile("Home", "a", false);
    AddFile("Home", "q", true);
    Recorder r;
    r.answer.Action = A::DeleteAll;
    const TUninstallOutcome out = UninstallMessages(Settings(), r.Hooks());
    // With DeleteAll the files stay where they are, as the unchanged counts show, and nothing is
    // launched; only the new friend is saved.
    EXPECT_EQ(r.calls, std::vector<std::string> {"ask 1/1/1"});
    EXPECT_FALSE(out.Served);
    EXPECT_EQ(Counts(), (TMessageCounts {1, 1}));
    EXPECT_EQ(test::ReadFileBytes(AddressExportFile(documents_.path())), "new@example.com\n");
}

TEST_F(UninstallTest, NoNewFriendsLeaveAnEarlierExportAsItWas)
{
    AddFile("Home", "a", false);
    // An earlier export must survive an uninstall that has no new friends to save.
    test::WriteFileBytes(AddressExportFile(documents_.path()), "earlier@example.com\n");
    Recorder r;
    r.answer.Action = A::DeleteAll;
    UninstallMessages(Settings(), r.Hooks());
    EXPECT_EQ(test::ReadFileBytes(AddressExportFile(documents_.path())), "earlier@example.com\n");
}

TEST_F(UninstallTest, AnUnreadableAddressBookCountsEveryFriendAsNewAndSaysSo)
{
    friends_.AddAddress("ann@example.com");
    TUninstallSettings s = Settings();
    s.BookAddresses = []() -> std::vector<std::string> { throw std::runtime_error("abook.sqlite is damaged"); };
    Recorder r;
    r.answer.Action = A::DeleteAll;
    // The failure is shown first with the exception text. Then every friend counts as new, which
    // gives the 1 in "ask 0/0/1".
    const TUninstallOutcome out = UninstallMessages(s, r.Hooks());
    EXPECT_EQ(out.NewFriends, std::vector<std::string> {"ann@example.com"});
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_NE(r.calls[0].find("abook.sqlite is damaged"), std::string::npos);
    EXPECT_EQ(r.calls[1], "ask 0/0/1");
}

TEST_F(UninstallTest, FetchingTheQuarantineMovesItServesTheInboxAndWaitsUntilFetched)
{
    {
        // The enclosing block closes this handle before UninstallMessages opens the same database
        // file.
        TFFData db(data_.path() / "quarantine.db");
        Hold(db, "Home", "q1");
        Hold(db, "Work", "q2");
    }
    Recorder r;
    r.answer.Action = A::FetchQuarantine;
    // With no launch requested, no "launch" line appears between ask and wait.
    r.answer.LaunchMailProgram = false;
    // The fetch deletes the two moved files, which brings the remaining count from 2 to 0, so the
    // wait reports success.
    r.fetch = [this] {
        for (const char* f : {"Home/q1.msg", "Work/q2.msg"})
            fs::remove(data_.path() / f);
    };
    const TUninstallOutcome out = UninstallMessages(Settings(), r.Hooks());
    EXPECT_EQ(r.calls, (std::vector<std::string> {"ask 0/2/0", "wait 2"}));
    EXPECT_EQ(out.Move.Moved, 2);
    EXPECT_TRUE(out.Served);
    EXPECT_TRUE(out.AllFetched);
    // A fresh handle shows that the rows were removed from the file itself.
    TFFData db(data_.path() / "quarantine.db");
    EXPECT_EQ(db.QuarantinedMessageCount(), 0);
}

TEST_F(UninstallTest, AServerThatCannotStartIsToldAndNothingIsWaitedFor)
{
    AddFile("Home", "a", false);
    TUninstallSettings s = Settings();
    s.Server.listenAddresses = {"192.0.2.1"}; // not an address of this machine
    Recorder r;
    // The default answer still launches the mail program, so the calls are ask, launch and then
    // the error.
    r.answer.Action = A::FetchInbox;
    const TUninstallOutcome out = UninstallMessages(s, r.Hooks());
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[1], "launch");
    // rfind at position 0 is a prefix test: the error line must start with kServerDidNotStart.
    EXPECT_EQ(r.calls[2].rfind(std::string("error ") + kServerDidNotStart, 0), 0u) << r.calls[2];
    EXPECT_FALSE(out.Served);
    EXPECT_FALSE(out.AllFetched);
    // The inbox file is untouched when the server fails.
    EXPECT_EQ(Counts(), (TMessageCounts {1, 0}));
}

} // namespace
} // namespace bm

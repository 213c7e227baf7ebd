// The options dialog's service: the rules an edit must keep, the copying of
// the quarantine settings into the accounts, what is saved when, and the
// "Delete at" times that move afterwards.
#include "app/optionssvc.h"

#include "tests/app/services_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

namespace fs = std::filesystem;

// --- The rules, in the order the user meets their fields ------------------

struct ProblemCase {
    // Test name, used as the instantiated test's suffix by the name generator at the end of the
    // suite, so it may hold only letters, digits and underscores.
    const char* Name;
    bool UseProxy;
    // The port as typed text, not a number, so that blanks, signs, letters and overlong digit
    // strings all reach the rule.
    const char* Port;
    bool Logon;
    const char* User;
    const char* Expected; // nullptr: accepted
};

// No state of its own: each case builds a fresh default edit and sets only the four fields it
// varies.
class OptionsProblem : public testing::TestWithParam<ProblemCase> {};

TEST_P(OptionsProblem, FirstBrokenRuleGivesItsMessage)
{
    const ProblemCase& c = GetParam();
    TOptionsEdit edit;
    edit.Values.Proxy.UseProxy = c.UseProxy;
    edit.ProxyPortText = c.Port;
    edit.Values.Proxy.Logon = c.Logon;
    edit.Values.Proxy.Username = c.User;
    // Problem gives the message of the first broken rule, or null when the edit passes.
    const char* problem = TOptionsService::Problem(edit);
    // Null becomes "" on both sides, so an accepted edit matches a nullptr expectation and a
    // message never matches it.
    EXPECT_STREQ(problem ? problem : "", c.Expected ? c.Expected : "");
}

// Short aliases that keep each case on one line; EXPECT_STREQ compares them by content, not by
// pointer.
const char* const kPort = TOptionsService::kInvalidProxyPort;
const char* const kUser = TOptionsService::kNoProxyUser;

// Traced: 65535 and 0 pass while 65536 and -1 fail; "+80" fails though it is a number with a sign;
// a 20-digit port fails rather than wrapping. With UseProxy off, neither port 99999 nor
// authentication without a user is checked. "x" with Logon and no user yields the port message, so
// the port rule comes first.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionsProblem,
    testing::Values(ProblemCase {"UnusedProxyIsNotChecked", false, "99999", true, "", nullptr},
                    ProblemCase {"HighestPortPasses", true, "65535", false, "", nullptr},
                    ProblemCase {"ZeroPasses", true, "0", false, "", nullptr},
                    ProblemCase {"BlanksAroundPass", true, " 8080 ", false, "", nullptr},
                    ProblemCase {"PortAboveRange", true, "65536", false, "", kPort},
                    ProblemCase {"NegativePort", true, "-1", false, "", kPort},
                    ProblemCase {"PlusSign", true, "+80", false, "", kPort},
                    ProblemCase {"NotANumber", true, "80a", false, "", kPort},
                    ProblemCase {"EmptyPort", true, "", false, "", kPort},
                    ProblemCase {"HugeNumber", true, "99999999999999999999", false, "", kPort},
                    ProblemCase {"PortComesBeforeUser", true, "x", true, "", kPort},
                    ProblemCase {"AuthenticationWithoutUser", true, "3128", true, "", kUser},
                    ProblemCase {"AuthenticationWithUser", true, "3128", true, "joe", nullptr},
                    ProblemCase {"UserOnlyMattersWithAuthentication", true, "3128", false, "", nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Applying ---------------------------------------------------------------

class OptionsSvc : public AppCoreTest {
protected:
    // One account per test through a counter shared across this process, e.g. "Opt1" for the first
    // test, so no test meets an account or message files left by another.
    std::string account = "Opt" + std::to_string(++Serial());
    // Both files live in the fixture's temporary folder. Open deletes them, so afterwards their
    // existence shows only whether Apply saved.
    fs::path optionsFile = dir.path() / "options.ini";
    fs::path accountsFile = dir.path() / "accounts.ini";

    void SetUp() override
    {
        // Turned off before the core is made, so no start-up check runs against the test's
        // account.
        options.SetCheckOnStartup(false);
        // Added before the core opens, so every copy taken by Current lists this account.
        AddAccount(account);
        TAppCoreSettings s = Settings();
        s.OptionsFile = optionsFile;
        s.AccountsFile = accountsFile;
        Open(std::move(s));
    }

    void Open(TAppCoreSettings s)
    {
        // The steps run in this order: make the core, create it, stop its cleaner timer, end the
        // start-up pass, then wait for the quarantine to load.
        MakeCore(std::move(s));
        core->Create();
        StopCleanerTimer();
        checker.Last().Finish();
        QDeadlineTimer deadline(30000);
        // Each processEvents call waits at most 20 ms for events, so the deadline of 30 s is
        // checked again at that pace.
        while (!core->QuarantineLoaded() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // ASSERT inside a void helper only leaves Open; the failure is still recorded against the
        // test.
        ASSERT_TRUE(core->QuarantineLoaded());
        // What the start-up wrote is not the dialog's doing.
        fs::remove(optionsFile);
        // fs::remove of a missing file returns false without an error, so an unwritten file is
        // fine here.
        fs::remove(accountsFile);
        // Clearing both flags means a later Modified() of true can come only from what Apply did.
        options.SetModified(false);
        accounts.SetModified(false);
    }

    // The service belongs to the current core. After core.reset() it can be used only once Open
    // has made a new core.
    TOptionsService& Service() { return core->Options(); }
    // Matches the exact name, case included. It throws when no row matches, so a wrong name fails
    // the test instead of editing nothing.
    TAccountQuarantine& Row(TOptionsEdit& edit, const std::string& name)
    {
        for (TAccountQuarantine& row : edit.Accounts)
            if (row.Name == name)
                return row;
        throw std::logic_error("no row " + name);
    }

private:
    static int& Serial()
    {
        // Starts at 0; the first increment in the account initializer gives 1.
        static int n = 0;
        return n;
    }
};

// Names sort ignoring case: "Alpha" and "alpha" come before "beta", and "Opt<n>" comes after it.
TEST_F(OptionsSvc, TheCopyListsTheAccountsByNameIgnoringCaseAndShowsThePortAsText)
{
    AddAccount("beta");
    AddAccount("Alpha")->SetQuarantineDays(30);
    AddAccount("alpha");
    options.Proxy().SetPort(3128);
    const TOptionsEdit edit = Service().Current();
    std::vector<std::string> names;
    for (const TAccountQuarantine& row : edit.Accounts)
        names.push_back(row.Name);
    EXPECT_EQ(names, (std::vector<std::string> {"Alpha", "alpha", "beta", account}));
    // The first row is "Alpha", which carries its 30 days. It points at the very account
    // FindByName returns, not at a copy.
    EXPECT_EQ(edit.Accounts.front().QuarantineDays, 30);
    EXPECT_EQ(edit.Accounts.front().Account, accounts.FindByName("Alpha"));
    // The stored port number 3128 is shown as its decimal text.
    EXPECT_EQ(edit.ProxyPortText, "3128");
}

TEST_F(OptionsSvc, ApplyingTheUnchangedCopySavesNothing)
{
    // An edit equal to the stored values changes nothing, so neither file is written.
    Service().Apply(Service().Current());
    EXPECT_FALSE(fs::exists(optionsFile));
    EXPECT_FALSE(fs::exists(accountsFile));
}

TEST_F(OptionsSvc, AChangedOptionSavesTheOptionsAlone)
{
    TOptionsEdit edit = Service().Current();
    edit.Values.AutoInterval = 42;
    edit.Values.TrustRepliesToSentMail = false;
    Service().Apply(edit);
    EXPECT_EQ(options.AutoInterval(), 42);
    EXPECT_FALSE(options.TrustRepliesToSentMail());
    // A successful save clears the modified flag.
    EXPECT_FALSE(options.Modified());
    EXPECT_TRUE(fs::exists(optionsFile));
    EXPECT_FALSE(fs::exists(accountsFile));

    // Reading the file back in a separate TOptions proves the value reached disk, not only memory.
    TOptions reread;
    reread.LoadFromFile(optionsFile);
    EXPECT_EQ(reread.AutoInterval(), 42);
}

TEST_F(OptionsSvc, AnInvalidEditChangesNothing)
{
    TOptionsEdit edit = Service().Current();
    edit.Values.AutoInterval = 42;
    edit.Values.Proxy.UseProxy = true;
    edit.ProxyPortText = "65536";
    EXPECT_THROW(Service().Apply(edit), EOptionsInvalid);
    // 5 is the interval the options had before. EOptionsInvalid leaves every field untouched,
    // including the valid AutoInterval.
    EXPECT_EQ(options.AutoInterval(), 5);
    EXPECT_FALSE(options.Proxy().UseProxy());
    EXPECT_FALSE(fs::exists(optionsFile));
}

// The proxy is off in a fresh copy, so unreadable port text is no error and the stored 8080 stays.
// Readable text such as "3128" is still stored.
TEST_F(OptionsSvc, AnUnusedProxysUnreadablePortKeepsTheStoredPort)
{
    options.Proxy().SetPort(8080);
    TOptionsEdit edit = Service().Current();
    edit.ProxyPortText = "eighty";
    Service().Apply(edit);
    EXPECT_EQ(options.Proxy().Port(), 8080);
    edit.ProxyPortText = "3128";
    Service().Apply(edit);
    EXPECT_EQ(options.Proxy().Port(), 3128);
}

// The local servers' ports are chosen by the program, never by the dialog:
// a copy taken before they were chosen must not undo them.
TEST_F(OptionsSvc, TheServersPortsAndListenAddressAreLeftAlone)
{
    // The copy is taken before the program sets its own port and listen address below.
    TOptionsEdit edit = Service().Current();
    options.SetPOP3Port(11000);
    options.SetListenAddress("any");
    edit.Values.POP3Port = 1;
    edit.Values.ListenAddress = "127.0.0.1";
    Service().Apply(edit);
    EXPECT_EQ(options.POP3Port(), 11000);
    EXPECT_EQ(options.ListenAddress(), "0.0.0.0");
}

// With individual settings off the accounts take the global settings
// whatever the rows say; with them on each account takes its row.
struct CopyCase {
    const char* Name;
    bool Individual;
    int GlobalDays;
    bool GlobalKeys;
    int RowDays;
    // The row's values are set in every case, so the cases with individual settings off show the
    // row losing to the global values.
    bool RowKeys;
    int ExpectedDays;
    bool ExpectedKeys;
    // Whether the accounts file exists afterwards, which holds only when some account's values
    // changed.
    bool AccountsSaved;
};

// Each case runs on a fresh OptionsSvc fixture, with its own core, account and files.
class OptionsSvcCopy : public OptionsSvc, public testing::WithParamInterface<CopyCase> {};

TEST_P(OptionsSvcCopy, TheAccountsTakeTheirQuarantineSettings)
{
    const CopyCase& c = GetParam();
    TOptionsEdit edit = Service().Current();
    edit.Values.UseIndividualAccountSettings = c.Individual;
    edit.Values.QuarantineDays = c.GlobalDays;
    edit.Values.KeysInMessages = c.GlobalKeys;
    Row(edit, account).QuarantineDays = c.RowDays;
    Row(edit, account).KeysInMessages = c.RowKeys;
    Service().Apply(edit);
    const TAccountPtr a = accounts.FindByName(account);
    EXPECT_EQ(a->QuarantineDays(), c.ExpectedDays);
    EXPECT_EQ(a->KeysInMessages(), c.ExpectedKeys);
    EXPECT_EQ(fs::exists(accountsFile), c.AccountsSaved);
}

// The account starts at 14 days with keys on, so applying 14/on changes nothing and saves nothing.
// 9999 days is clamped to 3650.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionsSvcCopy,
    testing::Values(CopyCase {"GlobalOverridesTheRow", false, 20, false, 30, true, 20, false, true},
                    CopyCase {"GlobalUnchangedSavesNoAccount", false, 14, true, 30, false, 14, true, false},
                    CopyCase {"IndividualTakesTheRow", true, 20, true, 30, false, 30, false, true},
                    CopyCase {"IndividualRowUnchanged", true, 20, false, 14, true, 14, true, false},
                    CopyCase {"IndividualDaysOutOfRangeAreClamped", true, 14, true, 9999, true, 3650, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OptionsSvc, ChangingOneAccountsDaysMovesOnlyItsDeleteTimes)
{
    AddAccount("Other");
    // Only the message of this test's account is kept; its ID is the one expected to move.
    const int mine = QuarantineMessage(*core, account, "m1", 0, RawMessage("a@example.com", "s", "b"));
    QuarantineMessage(*core, "Other", "o1", 0, RawMessage("b@example.com", "t", "b"));
    // The per-account days before the edit. ShiftDeleteTimes compares the current days with these
    // and returns the IDs of rows whose time moved.
    const TAccountDays before = core->Quarantine().QuarantineDaysByAccount();

    TOptionsEdit edit = Service().Current();
    edit.Values.UseIndividualAccountSettings = true;
    Row(edit, account).QuarantineDays = 21;
    Service().Apply(edit);

    // Only the test account's days changed, from 14 to 21, so only its message moves.
    EXPECT_EQ(core->Quarantine().ShiftDeleteTimes(before), std::vector<int> {mine});
    const TTrashRow& row = core->QuarantineRows().front();
    // The delete time is the received time plus the account's new 21 days.
    EXPECT_DOUBLE_EQ(core->Quarantine().DeleteAt(row), row.Received + 21);
    // The other account keeps the 14 days it started with.
    EXPECT_EQ(accounts.FindByName("Other")->QuarantineDays(), 14);
}

TEST_F(OptionsSvc, StartWithTheSystemWritesAndRemovesTheAutostartEntry)
{
    TempDir config;
    // Points the XDG config folder at a temporary one, so the autostart entry is not written into
    // the real user configuration.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    TOptionsEdit edit = Service().Current();
    // The option starts off, so the first Apply is a real change.
    ASSERT_FALSE(edit.StartWithWindows);
    edit.StartWithWindows = true;
    Service().Apply(edit);
    EXPECT_TRUE(fs::exists(TOptions::AutostartEntryFile()));
    EXPECT_TRUE(options.StartWithWindows());
    edit.StartWithWindows = false;
    Service().Apply(edit);
    EXPECT_FALSE(fs::exists(TOptions::AutostartEntryFile()));
}

// A file that cannot be written does not keep the other from being saved,
// and what was applied is saved by the next try.
TEST_F(OptionsSvc, AFailedSaveStillSavesTheOtherFileAndTheNextApplySavesIt)
{
    // The core is destroyed before Open makes a new one over other files.
    core.reset();
    // A folder where the file should be: it cannot be replaced.
    const fs::path blocked = dir.path() / "blocked.ini";
    // The folder holds an entry, so it stands where the options file should be and cannot be
    // replaced by a file.
    fs::create_directories(blocked / "inside");
    TAppCoreSettings s = Settings();
    s.OptionsFile = blocked;
    s.AccountsFile = accountsFile;
    Open(std::move(s));

    TOptionsEdit edit = Service().Current();
    edit.Values.QuarantineDays = 20;
    // The save of the options fails, yet the new value is in memory and stays marked modified. The
    // account still took the global 20 days, and its file was saved.
    EXPECT_ANY_THROW(Service().Apply(edit));
    EXPECT_EQ(options.QuarantineDays(), 20);
    EXPECT_TRUE(options.Modified());
    EXPECT_EQ(accounts.FindByName(account)->QuarantineDays(), 20);
    EXPECT_TRUE(fs::exists(accountsFile));

    // With the folder gone, re-applying the same edit saves the options: they are still marked
    // modified, though the edit now matches them.
    fs::remove_all(blocked);
    Service().Apply(edit);
    EXPECT_TRUE(fs::is_regular_file(blocked));
    EXPECT_FALSE(options.Modified());
}

} // namespace
} // namespace bm::test

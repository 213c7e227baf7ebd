// The setup wizard: its pages per request, where Next and Back lead, what
// finishing imports, and that only its buttons end it.

#include <gtest/gtest.h>

#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/badmailreplyU.h"
#include "config/optionsU.h"
#include "config/regsettingsU.h"
#include "platform/registry.h"
#include "setup/uninstU.h"
#include "ui/MsgBoxFr.h"
#include "ui/isswizfrm.h"
#include "ui/setuprunU.h"
#include "ui/widgetsU.h"
#include "tests/support/testenv.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <deque>

namespace bm {
namespace {

namespace fs = std::filesystem;
using P = TWizardPage;

// Builds vCard 3.0 text with CRLF line ends and one EMAIL line per address, e.g. two EMAIL lines
// for Ann.
std::string Card(const std::string& name, const std::vector<std::string>& emails)
{
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n";
    for (const auto& email : emails)
        text += "EMAIL;TYPE=INTERNET:" + email + "\r\n";
    return text + "END:VCARD\r\n";
}

TEST(WizardPages, EachRequestHasItsPagesAndBackPassesTheErrorPage)
{
    struct Case {
        const char* request;
        std::vector<P> pages;
        std::vector<int> back; // per page index
    };
    // The two firewall pages come first for each request. From the page after the error page, Back
    // goes to index 0, past the error page. Lower-case "both" gets only the firewall pages, so the
    // request is matched case-sensitively.
    const Case cases[] = {
        {"BOTH", {P::FirewallWarning, P::FirewallError, P::SelectAccounts, P::AddrImportAllOrSome, P::SelectAddresses},
         {-1, 0, 0, 2, 3}},
        {"ACCOUNTS", {P::FirewallWarning, P::FirewallError, P::SelectAccounts}, {-1, 0, 0}},
        {"FRIENDS", {P::FirewallWarning, P::FirewallError, P::AddrImportAllOrSome, P::SelectAddresses}, {-1, 0, 0, 2}},
        {"NONE", {P::FirewallWarning, P::FirewallError}, {-1, 0}},
        {"both", {P::FirewallWarning, P::FirewallError}, {-1, 0}},
    };
    for (const Case& c : cases) {
        const auto pages = WizardPages(c.request);
        EXPECT_EQ(pages, c.pages) << c.request;
        for (int i = 0; i < static_cast<int>(pages.size()); ++i)
            EXPECT_EQ(WizardBackIndex(pages, i), c.back[static_cast<std::size_t>(i)]) << c.request << " page " << i;
    }
}

class WizardTest : public ::testing::Test {
protected:
    // registry_ keeps its keys in a file under the temporary folder, which dir_ creates first
    // since it is declared first. accounts_ is built on options_.
    WizardTest() : registry_(dir_.path() / "registry"), accounts_(options_) {}

    // Every file, folder and registry the wizard touches lies inside the temporary folder.
    // PrepareServers counts its calls and pops one queued answer per call; an empty queue means
    // success.
    TWizardSettings Settings()
    {
        TWizardSettings s;
        s.Options = &options_;
        s.OptionsFile = dir_.path() / "options.ini";
        s.Accounts = &accounts_;
        s.AccountsFile = dir_.path() / "accounts.ini";
        s.Replies = &replies_;
        s.Friends = &friends_;
        s.FriendsFile = dir_.path() / "whitelist.txt";
        s.Places = {&registry_, {}, dir_.path() / "home", dir_.path() / "config"};
        s.ChangeLog = dir_.path() / "changed_accounts.txt";
        s.AddressBooks = {&registry_, dir_.path() / "home", dir_.path() / "data"};
        s.DocumentsFolder = dir_.path() / "Documents";
        s.PrepareServers = [this] {
            ++prepared_;
            const bool ok = prepareAnswers_.empty() || prepareAnswers_.front();
            if (!prepareAnswers_.empty())
                prepareAnswers_.pop_front();
            return ok;
        };
        return s;
    }
    std::unique_ptr<TWizardForm> Wizard(const std::string& request)
    {
        auto form = std::make_unique<TWizardForm>(Settings());
        form->SetRequest(request);
        form->show();
        return form;
    }
    void AddOutlookExpressAccount()
    {
        // A single Outlook Express account under the current user, as the wizard's account list
        // reads it.
        const std::string key = "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
        registry_.WriteString(THive::CurrentUser, key, "Account Name", "Home");
        registry_.WriteString(THive::CurrentUser, key, "POP3 Server", "pop.example.org");
        registry_.WriteString(THive::CurrentUser, key, "POP3 User Name", "ann");
        registry_.WriteString(THive::CurrentUser, key, "SMTP Server", "smtp.example.org");
    }
    void AddAddressBook()
    {
        // Three cards with four addresses, plus an export that repeats Bob in capitals and adds
        // one new address.
        test::WriteFileBytes(dir_.path() / "data" / "contacts" / "book.vcf",
                             Card("Ann", {"Ann@Example.org", "ann.work@example.org"}) + Card("Bob", {"bob@example.org"})
                                 + Card("Cy", {"cy@example.org"}));
        test::WriteFileBytes(dir_.path() / "Documents" / "brixmoor_addresses.txt", "BOB@example.org\nsaved@example.org\n");
    }
    std::vector<std::string> Friends() const
    {
        std::vector<std::string> texts;
        for (const TAddressEntry& e : friends_.Entries())
            texts.push_back(e.Text);
        return texts;
    }

    test::TempDir dir_;
    TRegistryStore registry_;
    TOptions options_;
    TAccountList accounts_;
    TBadMailReplies replies_;
    TWhiteList friends_;
    std::deque<bool> prepareAnswers_;
    int prepared_ = 0;
    std::vector<std::string> boxes_;
    // Joins each box's lines into one "Title: text" string and always answers Ok.
    TScopedMsgBoxAnswerer answerer_ {[this](const TMsgBoxRequest& r) {
        std::string text;
        for (const auto& line : r.Lines)
            text += line;
        boxes_.push_back(r.Title + ": " + text);
        return TMsgAnswer::Ok;
    }};
};

TEST_F(WizardTest, NextAndBackFollowThePortTestAndTheErrorPageRetries)
{
    auto form = Wizard("ACCOUNTS");
    EXPECT_FALSE(form->findChild<QPushButton*>("BackBtn")->isEnabled());
    EXPECT_EQ(form->findChild<QLabel*>("TitleLbl")->text(), "Firewall");
    // Trace: the first Next fails and shows the error page without a box. Next on that page
    // retries, fails again, stays put and shows the box. The third try succeeds. Back then skips
    // the error page, and the next Next prepares again with an empty queue, which succeeds, making
    // four calls.
    prepareAnswers_ = {false, false, true};
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::FirewallError);
    EXPECT_EQ(form->findChild<QLabel*>("DescriptionLbl")->text(), "An error occurred with your firewall");
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::FirewallError);
    EXPECT_EQ(boxes_, std::vector<std::string> {"Error: Unable to open ports!"});
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::SelectAccounts);
    EXPECT_EQ(form->findChild<QLabel*>("TitleLbl")->text(), "Import accounts");
    form->BackBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::FirewallWarning);
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::SelectAccounts);
    EXPECT_EQ(prepared_, 4);
    EXPECT_TRUE(form->isVisible());
}

TEST_F(WizardTest, NoneWithFreePortsClosesAfterOneNext)
{
    TWizardSettings settings = Settings();
    // Without a stub the wizard picks and tests the ports itself. The checks only require them at
    // or above 11000 and 2525.
    settings.PrepareServers = nullptr; // the real choice and test of the ports
    TWizardForm form(std::move(settings));
    form.SetRequest("");
    form.show();
    form.NextBtnClick();
    EXPECT_TRUE(form.Finished());
    EXPECT_FALSE(form.isVisible());
    EXPECT_GE(options_.POP3Port(), 11000);
    EXPECT_GE(options_.SMTPPort(), 2525);
    EXPECT_TRUE(fs::exists(dir_.path() / "options.ini"));
}

TEST_F(WizardTest, OnlyTheButtonsEndIt)
{
    auto form = Wizard("NONE");
    QCloseEvent close;
    // The close event is refused and Escape leaves the wizard showing. Only Cancel hides it, and
    // then without finishing.
    QApplication::sendEvent(form.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &escape);
    EXPECT_TRUE(form->isVisible());
    form->CancelBtnClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Finished());
}

TEST_F(WizardTest, TickedAccountsAreImportedAndTheirMailProgramRewritten)
{
    AddOutlookExpressAccount();
    auto form = Wizard("ACCOUNTS");
    form->NextBtnClick();
    QTreeWidget* list = form->AccountList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Outlook Express");
    // Only a ticked account is imported; finishing also writes accounts.ini and the change log.
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    form->NextBtnClick();
    EXPECT_TRUE(form->Finished());
    ASSERT_EQ(accounts_.Count(), 1);
    EXPECT_EQ(accounts_.Item(0)->Name(), "Home");
    EXPECT_TRUE(fs::exists(dir_.path() / "accounts.ini"));
    EXPECT_TRUE(fs::exists(dir_.path() / "changed_accounts.txt"));
    // The Outlook Express entry now points at the local server.
    EXPECT_EQ(registry_.ReadString(THive::CurrentUser,
                                   "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001", "POP3 Server"),
              "localhost");
}

// A new user's Thunderbird: its POP3 account is taken over and its prefs
// point at the local servers afterwards.
TEST_F(WizardTest, AThunderbirdAccountIsTakenOverAndThunderbirdRewritten)
{
    const fs::path home = dir_.path() / "home";
    const fs::path prefs = home / ".thunderbird" / "p.default" / "prefs.js";
    test::WriteFileBytes(home / ".thunderbird" / "profiles.ini",
                         "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
    test::WriteFileBytes(prefs, "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                                "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                                "user_pref(\"mail.server.server1.hostname\", \"pop.tb.example\");\n"
                                "user_pref(\"mail.server.server1.name\", \"Bird\");\n"
                                "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
                                "user_pref(\"mail.server.server1.userName\", \"tb\");\n");
    // Set before finishing so the rewritten prefs can be checked for exactly this port.
    options_.SetPOP3Port(11017);
    auto form = Wizard("BOTH");
    form->NextBtnClick();
    ASSERT_EQ(form->AccountList()->topLevelItemCount(), 1);
    EXPECT_EQ(form->AccountList()->topLevelItem(0)->text(1), "Thunderbird");
    form->AccountList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    form->NextBtnClick();
    // This third Next leaves the all-or-some page with its default choice, which ends the wizard.
    form->NextBtnClick();
    EXPECT_TRUE(form->Finished());
    ASSERT_EQ(accounts_.Count(), 1);
    EXPECT_EQ(accounts_.Item(0)->Incoming().Server(), "pop.tb.example");
    const std::string rewritten = test::ReadFileBytes(prefs);
    EXPECT_NE(rewritten.find("user_pref(\"mail.server.server1.hostname\", \"127.0.0.1\");"), std::string::npos);
    EXPECT_NE(rewritten.find("user_pref(\"mail.server.server1.port\", 11017);"), std::string::npos) << rewritten;
}

TEST_F(WizardTest, NoTickedAccountImportsNothing)
{
    AddOutlookExpressAccount();
    auto form = Wizard("ACCOUNTS");
    form->NextBtnClick();
    form->NextBtnClick();
    EXPECT_TRUE(form->Finished());
    EXPECT_EQ(accounts_.Count(), 0);
    // Nothing was imported, so no change log is written.
    EXPECT_FALSE(fs::exists(dir_.path() / "changed_accounts.txt"));
}

TEST_F(WizardTest, TheAddressListJoinsTheBooksAndTheExportOnceEach)
{
    AddAddressBook();
    auto form = Wizard("FRIENDS");
    QTreeWidget* list = form->AddressList();
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back(S(list->topLevelItem(i)->text(0)) + "|" + S(list->topLevelItem(i)->text(1)));
    // Each address is listed once: BOB from the export folds into bob from the book, while Ann
    // keeps her case. The order ignores case, so "ann.work" comes before "Ann@" because '.' sorts
    // before '@'. Only the first row shows a source here.
    EXPECT_EQ(rows, (std::vector<std::string> {"ann.work@example.org|Windows Address Book", "Ann@Example.org|",
                                               "bob@example.org|", "cy@example.org|", "saved@example.org|"}));
}

TEST_F(WizardTest, ImportingAllFriendsAddsEveryAddressInLowerCase)
{
    AddAddressBook();
    auto form = Wizard("FRIENDS");
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::AddrImportAllOrSome);
    form->NextBtnClick();
    EXPECT_TRUE(form->Finished());
    EXPECT_EQ(Friends(), (std::vector<std::string> {"ann.work@example.org", "ann@example.org", "bob@example.org",
                                                    "cy@example.org", "saved@example.org"}));
    EXPECT_TRUE(fs::exists(dir_.path() / "whitelist.txt"));
}

TEST_F(WizardTest, SelectingSomeAddsExactlyThose)
{
    AddAddressBook();
    auto form = Wizard("BOTH");
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::SelectAccounts);
    form->NextBtnClick();
    form->findChild<QRadioButton*>("SelectSomeRB")->setChecked(true);
    form->NextBtnClick();
    EXPECT_EQ(form->CurrentPage(), P::SelectAddresses);
    form->AddressList()->topLevelItem(1)->setSelected(true);
    form->AddressList()->topLevelItem(3)->setSelected(true);
    form->NextBtnClick();
    EXPECT_TRUE(form->Finished());
    EXPECT_EQ(Friends(), (std::vector<std::string> {"ann@example.org", "cy@example.org"}));
}

// Which starts count as first is the predicate's own table (tests/setup);
// here: the wizard is run with "BOTH" exactly when it says so.
TEST_F(WizardTest, TheFirstStartRunsTheWizardWithBothOnlyWhenNoAccountExistsYet)
{
    std::vector<std::string> requests;
    auto wizard = [&](const std::string& request) {
        requests.push_back(request);
        return false;
    };
    // With no account, the wizard is run once with BOTH and the call reports true. After an
    // account is added, the call reports false and the wizard is not run again.
    EXPECT_TRUE(RunFirstStartSetup(registry_, accounts_, wizard));
    EXPECT_EQ(requests, std::vector<std::string> {"BOTH"});
    auto account = std::make_shared<TAccount>(options_);
    account->SetName("Home");
    accounts_.Add(account);
    EXPECT_FALSE(RunFirstStartSetup(registry_, accounts_, wizard));
    EXPECT_EQ(requests.size(), 1u);
}

} // namespace
} // namespace bm

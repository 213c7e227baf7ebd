// The import dialog on real widgets: ticking and importing through the
// account service, its refusals, the settings shown for the programs that
// are only read, and the accounts dialog's Import button.
#include "app/accountsvc.h"
#include "platform/registry.h"
#include "tests/ui/mainfrm_support.h"
#include "tests/ui/ui_support.h"
#include "ui/acctsfrm.h"
#include "ui/importacctfrm.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace bm {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Registry key under which SetUp writes three accounts, one subkey each ("1", "2", "3"). Tests
// read "POP3 Server" back from these subkeys to see whether a client was rewritten.
const char* const kOE = "Software\\Microsoft\\Internet Account Manager\\Accounts";
const THive kCU = THive::CurrentUser;

using test::Find;

// Fixture that gives each test a private registry store with three accounts and a factory for the
// import dialog. The factory records every account the dialog reports as imported.
class ImportDialog : public test::ServiceTest {
protected:
    // Records the message boxes shown during a test. LastBox reads only the first line of the
    // latest box, or an empty string when none was shown.
    test::BoxAnswers boxes;
    test::TempDir places;
    // Members are initialised in declaration order, so places exists before reg, home and log take
    // paths inside it.
    TRegistryStore reg{places.path() / "registry"};
    fs::path home = places.path() / "home";
    // File listing the accounts whose clients were changed. Tests count its newline-ended lines,
    // and expect it not to exist when nothing was imported.
    fs::path log = places.path() / "changed_accounts.txt";
    // Account names in the order the dialog emitted AccountImported.
    std::vector<std::string> imported;

    void SetUp() override
    {
        test::ServiceTest::SetUp();
        core->Accounts().AddTemplate("Who are you?", "Please answer.");
        options.SetPOP3Port(11000);
        options.SetSMTPPort(2525);
        for (const char* sub : {"1", "2", "3"}) {
            const std::string k = std::string(kOE) + "\\" + sub;
            reg.WriteString(kCU, k, "Account Name", std::string("Mail ") + sub);
            reg.WriteString(kCU, k, "POP3 Server", std::string("pop") + sub + ".example.org");
            reg.WriteString(kCU, k, "POP3 User Name", "ann");
            reg.WriteString(kCU, k, "SMTP Server", "smtp.example.org");
            reg.WriteString(kCU, k, "SMTP Email Address", std::string("ann") + sub + "@example.org");
        }
    }

    // Registry for Outlook Express, home for the file-based clients (the derived tests put
    // .thunderbird and .claws-mail there), and a config folder. The second member is left empty.
    TMailClientPlaces Places() { return {&reg, {}, home, places.path() / "config"}; }

    // Builds a new dialog on each call over the fixture's account service, options, places and log
    // file. The connected lambda captures this, so a form must not outlive its fixture.
    std::unique_ptr<TImportAccountsForm> Form()
    {
        auto form = std::make_unique<TImportAccountsForm>(core->Accounts(), options, Places(), log);
        QObject::connect(form.get(), &TImportAccountsForm::AccountImported,
                         [this](const TAccountPtr& a) { imported.push_back(a->Name()); });
        return form;
    }

    static QTreeWidget& List(QWidget* form) { return Find<QTreeWidget>(form, "AccountsLV"); }
    // Ticks only column 0 of the given top-level row; rows count from 0 in list order.
    static void Tick(QWidget* form, int row) { List(form).topLevelItem(row)->setCheckState(0, Qt::Checked); }
    static void Import(QWidget* form) { Find<QPushButton>(form, "ImportBtn").click(); }
    std::string LastBox() { return boxes.Asked.empty() ? "" : boxes.Asked.back().Lines.front(); }
};

// Ticking rows 0 and 2 must import "Mail 1" then "Mail 3" with no box, and accept the dialog.
// Subkey 1 now points at "localhost" while the unticked subkey 2 keeps its own server, and the log
// holds two lines.
TEST_F(ImportDialog, TheTickedAccountsAreImportedInListOrderAndTheirClientsRewritten)
{
    auto form = Form();
    auto& list = List(form.get());
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.headerItem()->text(0), "Name for account");
    EXPECT_EQ(list.topLevelItem(0)->text(1), "Outlook Express");
    EXPECT_EQ(list.topLevelItem(0)->text(2), "POP3");
    EXPECT_EQ(list.topLevelItem(0)->checkState(0), Qt::Unchecked);
    const int before = core->Accounts().List().Count();

    Tick(form.get(), 0);
    Tick(form.get(), 2);
    Import(form.get());
    EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(imported, (std::vector<std::string>{"Mail 1", "Mail 3"}));
    EXPECT_EQ(core->Accounts().List().Count(), before + 2);
    EXPECT_EQ(reg.ReadString(kCU, std::string(kOE) + "\\1", "POP3 Server"), "localhost");
    EXPECT_EQ(reg.ReadString(kCU, std::string(kOE) + "\\2", "POP3 Server"), "pop2.example.org");
    const std::string lines = ReadFileBytes(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// Two refusals in one dialog. The first click has nothing ticked. The second batch holds "Mail 2",
// which already exists. Only the Add at the next step raises the count, so "Mail 1", ticked in the
// same batch, is not imported either.
TEST_F(ImportDialog, RefusalsKeepTheDialogOpenAndImportNothing)
{
    auto form = Form();
    const int before = core->Accounts().List().Count();
    Import(form.get());
    EXPECT_EQ(LastBox(), "You haven't selected any account(s) to import!");
    EXPECT_EQ(boxes.Asked.back().Title, "Error");

    // The lambda is called at once, giving fresh default values with only the name set.
    core->Accounts().Add([&] {
        TAccountValues v = core->Accounts().NewAccountValues();
        v.Name = "Mail 2";
        return v;
    }());
    Tick(form.get(), 0);
    Tick(form.get(), 1);
    Import(form.get());
    EXPECT_EQ(LastBox(), "The account 'Mail 2' from Outlook Express is already set up in Brixmoor as 'Mail 2', "
                         "and doesn't need to be imported.");
    EXPECT_EQ(boxes.Asked.back().Title, "Warning");
    EXPECT_EQ(core->Accounts().List().Count(), before + 1);
    EXPECT_TRUE(imported.empty());
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(log));
}

// Adds a Thunderbird profile that profiles.ini names as relative to .thunderbird, with one pop3
// account "Bird". The list then shows four rows, Bird last at index 3.
class ThunderbirdImportDialog : public ImportDialog {
protected:
    const fs::path profile = home / ".thunderbird" / "p.default";
    const std::string prefs = "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                              "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                              "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
                              "user_pref(\"mail.server.server1.name\", \"Bird\");\n"
                              "user_pref(\"mail.server.server1.hostname\", \"pop.bird.example\");\n";
    void SetUp() override
    {
        ImportDialog::SetUp();
        WriteFileBytes(home / ".thunderbird" / "profiles.ini", "[Profile0]\nName=d\nIsRelative=1\nPath=p.default\n");
        WriteFileBytes(profile / "prefs.js", prefs);
    }
};

TEST_F(ThunderbirdImportDialog, AThunderbirdThatRunsIsToldToCloseFirst)
{
    // An empty .parentlock in the profile makes the dialog refuse the whole batch. Even the ticked
    // registry account at row 0 is left as it was, and prefs.js is not touched.
    WriteFileBytes(profile / ".parentlock", "");
    auto form = Form();
    ASSERT_EQ(List(form.get()).topLevelItemCount(), 4);
    Tick(form.get(), 0);
    Tick(form.get(), 3);
    Import(form.get());
    EXPECT_EQ(LastBox(), "Close Thunderbird first");
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(ReadFileBytes(profile / "prefs.js"), prefs);
    EXPECT_EQ(reg.ReadString(kCU, std::string(kOE) + "\\1", "POP3 Server"), "pop1.example.org");
}

// Bird is still imported and its row removed (4 rows become 3). One box names the backup path,
// prefs.js keeps its bytes, and the dialog stays open.
TEST_F(ThunderbirdImportDialog, AnAccountWhoseProgramCouldNotBeRewrittenIsSaidSoAndStillGetsItsRow)
{
    fs::create_directories(profile / "prefs.js.brixmoor-bak"); // the copy can't be written
    auto form = Form();
    Tick(form.get(), 3);
    Import(form.get());
    EXPECT_EQ(imported, std::vector<std::string>{"Bird"});
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_NE(LastBox().find("prefs.js.brixmoor-bak"), std::string::npos) << LastBox();
    EXPECT_EQ(ReadFileBytes(profile / "prefs.js"), prefs);
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_EQ(List(form.get()).topLevelItemCount(), 3); // the imported row left the list
}

// The claws account appears as row 3 after the registry accounts. Once it is imported, the memo
// shows "user@server" and the local address with the POP3 port set in SetUp. Import is hidden, and
// Cancel turns into a Close button that accepts the dialog.
TEST_F(ImportDialog, AccountsOfProgramsThatAreOnlyReadShowWhatToTypeThere)
{
    WriteFileBytes(home / ".claws-mail" / "accountrc", "[Account: 1]\naccount_name=Claws\nprotocol=0\n"
                                                       "receive_server=pop.claws.example\nuser_id=cid\n"
                                                       "smtp_server=smtp.claws.example\naddress=c@claws.example\n");
    auto form = Form();
    Tick(form.get(), 3);
    Import(form.get());
    EXPECT_EQ(imported, std::vector<std::string>{"Claws"});
    auto& memo = Find<QPlainTextEdit>(form.get(), "ManualSettingsMemo");
    EXPECT_FALSE(memo.isHidden());
    EXPECT_TRUE(memo.toPlainText().contains("User name: cid@pop.claws.example"));
    EXPECT_TRUE(memo.toPlainText().contains("127.0.0.1, port 11000"));
    EXPECT_TRUE(Find<QPushButton>(form.get(), "ImportBtn").isHidden());
    auto& close = Find<QPushButton>(form.get(), "CancelBtn");
    EXPECT_EQ(close.text(), "&Close");
    close.click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

// The accounts dialog gets the same places and log file. Importing row 1 ("Mail 2") from the
// nested dialog must add exactly one row with that name to the accounts list.
TEST_F(ImportDialog, TheAccountsDialogsImportButtonAddsARowForEachImportedAccount)
{
    TAccountsForm accounts(core->Accounts(), options);
    accounts.SetImportPlaces(Places(), log);
    const int rows = List(&accounts).topLevelItemCount();
    // The handler is registered before the click that opens the modal import dialog; it ticks and
    // imports on that dialog.
    test::WhenModalShown("ImportAccountsForm", [](QDialog* d) {
        Tick(d, 1);
        Import(d);
    });
    Find<QPushButton>(&accounts, "ImportBtn").click();
    auto& list = List(&accounts);
    ASSERT_EQ(list.topLevelItemCount(), rows + 1);
    EXPECT_EQ(list.findItems("Mail 2", Qt::MatchExactly).size(), 1);
}

} // namespace
} // namespace bm

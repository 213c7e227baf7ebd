// The account commands: the editor's validation order, the address list an
// edit gives, renaming an account with its folder, tables, records and rows,
// and the rules that keep a template that is in use.
#include "app/accountsvc.h"

#include "core/commonsU.h"
#include "tests/app/services_support.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

namespace fs = std::filesystem;

// --- Validation -------------------------------------------------------------------

TAccountEdit FullEdit()
{
    // Every field is filled and the name holds none of the forbidden characters, so in each case
    // below the problem comes from the field its Break spoils.
    return {"Home", "pop.example.com", "joe", "secret", "joe@example.com", "smtp.example.com", "1_1"};
}

// Name becomes the case's test-name suffix, Break spoils one field of FullEdit, and Message and
// Title are what the reported problem must carry.
struct ValidationCase {
    const char* Name;
    void (*Break)(TAccountEdit& edit);
    const char* Message;
    const char* Title;
};

// Each case breaks one field of an edit whose earlier fields are right, in
// the order the editor tests them; a case that broke two fields would show
// the earlier one's message.
const ValidationCase kValidation[] = {
    {"NoName", [](TAccountEdit& e) { e.Name.clear(); }, "Enter a name for this account. The field may not be blank!",
     "Accounts"},
    {"NoIncomingServer", [](TAccountEdit& e) { e.IncomingServer.clear(); },
     "Enter the address to the POP3 server. The field may not be blank!", "Accounts"},
    {"NoUserName", [](TAccountEdit& e) { e.UserName.clear(); },
     "Enter your user name for the POP3 server. The field may not be blank!", "Accounts"},
    {"NoPassword", [](TAccountEdit& e) { e.Password.clear(); },
     "Enter the password to login to the POP3 server. The field may not be blank!", "Accounts"},
    {"NoAddress", [](TAccountEdit& e) { e.EMailAddress.clear(); },
     "Enter your email address. The field may not be blank!", "Accounts"},
    {"NoOutgoingServer", [](TAccountEdit& e) { e.OutgoingServer.clear(); },
     "Enter the address to the SMTP server. The field may not be blank!", "Accounts"},
    {"NoTemplate", [](TAccountEdit& e) { e.TemplateId.clear(); },
     "You've got to select a message to use for this account!", "Error"},
    {"SlashInName", [](TAccountEdit& e) { e.Name = "Home/Work"; },
     "An account name can't contain the characters\r\n\\/:*?\"<>|", "Error"},
    {"DotDotName", [](TAccountEdit& e) { e.Name = ".."; },
     "An account name can't contain the characters\r\n\\/:*?\"<>|", "Error"},
    {"NameOfAnotherInOtherCase", [](TAccountEdit& e) { e.Name = "WORK"; },
     "An account with the name WORK already exists!", "Error"},
};

class AccountValidation : public testing::TestWithParam<ValidationCase> {};

// One account named "Work" is listed so the last case has a name to clash with; nullptr as the
// edited account validates the edit as a new account.
TEST_P(AccountValidation, TheFirstFailingTestIsTold)
{
    TOptions options;
    TAccountList accounts(options);
    auto work = std::make_shared<TAccount>(options);
    work->SetName("Work");
    accounts.Add(work);
    TAccountEdit edit = FullEdit();
    GetParam().Break(edit);
    const auto problem = ValidateAccountEdit(edit, accounts, nullptr);
    // ASSERT ends the case before the problem is dereferenced when validation found nothing.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->Message, GetParam().Message);
    EXPECT_EQ(problem->Title, GetParam().Title);
}

// The generator names each instance by its case, e.g.
// InOrder/AccountValidation.TheFirstFailingTestIsTold/NoName.
INSTANTIATE_TEST_SUITE_P(InOrder, AccountValidation, testing::ValuesIn(kValidation),
                         [](const auto& info) { return std::string(info.param.Name); });

// User name, outgoing server and template are all blank; only the user name's message is expected
// because it is tested first.
TEST(AccountValidationOrder, AnEarlierBlankFieldIsToldBeforeALaterOne)
{
    TOptions options;
    TAccountList accounts(options);
    TAccountEdit edit = FullEdit();
    edit.UserName.clear();
    edit.OutgoingServer.clear();
    edit.TemplateId.clear();
    EXPECT_EQ(ValidateAccountEdit(edit, accounts, nullptr)->Message,
              "Enter your user name for the POP3 server. The field may not be blank!");
}

// Passing home as the edited account lets "HOME" match its own name in another case without
// clashing, while the same edit as a new account (nullptr) clashes.
TEST(AccountValidationOrder, TheEditedAccountsOwnNameIsNoClash)
{
    TOptions options;
    TAccountList accounts(options);
    auto home = std::make_shared<TAccount>(options);
    home->SetName("Home");
    accounts.Add(home);
    TAccountEdit edit = FullEdit();
    edit.Name = "HOME";
    EXPECT_FALSE(ValidateAccountEdit(edit, accounts, home.get()).has_value());
    EXPECT_TRUE(ValidateAccountEdit(edit, accounts, nullptr).has_value());
}

// Before is the account's address list, Primary the edit's address field, After the list
// AddressesWithPrimary must return.
struct PrimaryCase {
    const char* Name;
    std::vector<std::string> Before;
    const char* Primary;
    std::vector<std::string> After;
};

class AccountPrimaryAddress : public testing::TestWithParam<PrimaryCase> {};

TEST_P(AccountPrimaryAddress, TheFieldsAddressComesFirst)
{
    EXPECT_EQ(AddressesWithPrimary(GetParam().Before, GetParam().Primary), GetParam().After);
}

// OtherOfTheListMovesUp shows the primary matches a list entry without regard to case and takes
// its place at the front in the field's spelling; EditedFirstIsReplaced shows an address not in
// the list replaces the first entry rather than being added.
INSTANTIATE_TEST_SUITE_P(
    Lists, AccountPrimaryAddress,
    testing::Values(PrimaryCase{"EmptyList", {}, "a@x.org", {"a@x.org"}},
                    PrimaryCase{"Unchanged", {"a@x.org", "b@x.org"}, "a@x.org", {"a@x.org", "b@x.org"}},
                    PrimaryCase{"OtherOfTheListMovesUp", {"a@x.org", "b@x.org"}, "B@x.org", {"B@x.org", "a@x.org"}},
                    PrimaryCase{"EditedFirstIsReplaced", {"a@x.org", "b@x.org"}, "c@x.org", {"c@x.org", "b@x.org"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Renaming ---------------------------------------------------------------------

class AccountSvc : public test::ServiceTest {
protected:
    TAccountService& Svc() { return core->Accounts(); }
    // Looks the account up by the fixture's name, so after a rename to another name it gives null.
    TAccountPtr Account() { return accounts.FindByName(account); }
    TAccountValues Renamed(const std::string& name)
    {
        TAccountValues v = Account()->Snapshot();
        v.Name = name;
        return v;
    }
    static fs::path Folder(const std::string& name) { return GetDataFolder() / name; }
    // Reads Account back from the quarantine table through the connection, so the check sees the
    // stored row.
    std::string StoredAccountOf(int id) { return Db().FindQuarantinedMessage(id)->Account; }
    std::string SavedFile() { return test::ReadFileBytes(dir.path() / "accounts.ini"); }
};

// One delivered message and one quarantined one, whose file sits in the account folder's Bad
// subfolder; quarantining also leaves one queue row under the account, which the rename must move
// with the rest.
TEST_F(AccountSvc, RenamingMovesTheFolderAndKeepsInboxAndQuarantineFilesAndRows)
{
    const TInboxRow inboxRow = Deliver("in1", test::RawMessage("ann@example.com", "Hello", "body"));
    const int quarantined = Quarantine("q1", Key("K1"), test::RawMessage("bob@example.net", "Offer", "body"));
    const std::string newName = account + " renamed";
    int changed = 0;
    int inboxAdded = 0;
    QObject::connect(core.get(), &TAppCore::AccountsChanged, [&] { ++changed; });
    QObject::connect(core.get(), &TAppCore::InboxRowAdded, [&] { ++inboxAdded; });

    Svc().Apply(Account(), Renamed(newName));

    EXPECT_FALSE(fs::exists(Folder(account)));
    EXPECT_TRUE(fs::exists(Folder(newName) / "in1.msg"));
    EXPECT_TRUE(fs::exists(Folder(newName) / "Bad" / "q1.msg"));
    EXPECT_EQ(StoredAccountOf(quarantined), newName);
    EXPECT_EQ(Db().AcctQueue(newName).size(), 1u);
    EXPECT_TRUE(Db().AcctQueue(account).empty());
    EXPECT_NE(inbox.Find(newName, "in1"), nullptr);
    ASSERT_EQ(core->InboxRows().size(), 1u);
    EXPECT_EQ(core->InboxRows().front().Account, newName);
    EXPECT_EQ(core->QuarantineRows().front().Account, newName);
    EXPECT_EQ(inboxAdded, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_NE(SavedFile().find("Name=" + newName), std::string::npos);
    // The inbox row keeps its Id through the rename.
    EXPECT_EQ(inboxRow.Id, core->InboxRows().front().Id);
    // The row is found under its new name.
    core->Inbox().Delete({core->InboxRows().front()});
    EXPECT_TRUE(core->InboxRows().empty());
}

// A folder with a message already exists under the target name; Apply must throw EAccountChange
// and leave both folders, the account's name and its inbox row as they were.
TEST_F(AccountSvc, ARenameOntoAnExistingFolderChangesNothing)
{
    Deliver("in1", test::RawMessage("ann@example.com", "Hello", "body"));
    const std::string taken = account + " old";
    fs::create_directories(Folder(taken));
    SaveMessageText(taken, "other", false, "Subject: theirs\r\n\r\n.\r\n");

    EXPECT_THROW(Svc().Apply(Account(), Renamed(taken)), EAccountChange);

    EXPECT_TRUE(fs::exists(Folder(account) / "in1.msg"));
    EXPECT_TRUE(fs::exists(Folder(taken) / "other.msg"));
    EXPECT_FALSE(fs::exists(Folder(taken) / "in1.msg"));
    EXPECT_EQ(Account()->Name(), account);
    EXPECT_EQ(core->InboxRows().front().Account, account);
}

// A running mail check blocks renames, and the thrown text must be kRenameWhileBusy; the ASSERT
// makes sure the check really started, and Finish ends it so the test leaves none running.
TEST_F(AccountSvc, ARenameWhileACheckRunsIsRefused)
{
    Deliver("in1", test::RawMessage("ann@example.com", "Hello", "body"));
    ASSERT_TRUE(core->StartMailCheck(true, false));
    try {
        Svc().Apply(Account(), Renamed(account + "x"));
        ADD_FAILURE() << "renamed during a check";
    } catch (const EAccountChange& e) {
        EXPECT_STREQ(e.what(), TAccountService::kRenameWhileBusy);
    }
    EXPECT_TRUE(fs::exists(Folder(account) / "in1.msg"));
    EXPECT_EQ(Account()->Name(), account);
    checker.Last().Finish();
}

// The fixture's account has no messages yet, so no folder is made under the new name; Account()
// gives null because it searches for the old name.
TEST_F(AccountSvc, AnAccountWithoutMessagesRenamesWithoutAFolder)
{
    const std::string newName = account + " bare";
    Svc().Apply(Account(), Renamed(newName));
    EXPECT_EQ(Account(), nullptr);
    EXPECT_NE(accounts.FindByName(newName), nullptr);
    EXPECT_FALSE(fs::exists(Folder(newName)));
}

// The learned fingerprint and TLS flags are set straight on the account before Apply; only the
// incoming server then changes, so only incoming state is cleared.
TEST_F(AccountSvc, ANewServerForgetsWhatWasLearnedOfTheOldOne)
{
    TAccountValues v = Account()->Snapshot();
    v.Incoming.CertFingerprint = "AB:CD";
    v.Incoming.TlsOffered = true;
    v.Outgoing.TlsOffered = true;
    Account()->SetValues(v);
    v.Incoming.Server = "pop.elsewhere.example";
    Svc().Apply(Account(), v);
    EXPECT_EQ(Account()->Incoming().CertFingerprint(), "");
    EXPECT_FALSE(Account()->Incoming().TlsOffered());
    EXPECT_TRUE(Account()->Outgoing().TlsOffered()); // the same SMTP server
}

// Add and Remove each raise AccountsChanged once, giving 2, and each rewrites accounts.ini, so the
// Name= line appears and then goes.
TEST_F(AccountSvc, AddAndRemoveWriteTheFileAndTellTheMenus)
{
    int changed = 0;
    QObject::connect(core.get(), &TAppCore::AccountsChanged, [&] { ++changed; });
    TAccountValues v = Svc().NewAccountValues();
    v.Name = account + " added";
    const TAccountPtr added = Svc().Add(v);
    EXPECT_NE(SavedFile().find("Name=" + v.Name), std::string::npos);
    Svc().Remove(added);
    EXPECT_EQ(SavedFile().find("Name=" + v.Name), std::string::npos);
    EXPECT_EQ(accounts.FindByName(v.Name), nullptr);
    EXPECT_EQ(changed, 2);
}

// Reloading accounts.ini into a fresh list shows the new password reached the file, not only the
// account in memory.
TEST_F(AccountSvc, RememberedLogonIsWritten)
{
    Svc().RememberLogon(account, "joe2", "pw2", true);
    EXPECT_EQ(Account()->Incoming().UserName(), "joe2");
    EXPECT_EQ(Account()->Incoming().Password(), "pw2");
    EXPECT_TRUE(Account()->Incoming().SecurePasswordAuthentication());
    TAccountList reread(options);
    reread.LoadFromFile(dir.path() / "accounts.ini");
    ASSERT_NE(reread.FindByName(account), nullptr);
    EXPECT_EQ(reread.FindByName(account)->Incoming().Password(), "pw2");
}

// --- Templates --------------------------------------------------------------------

TEST_F(AccountSvc, TemplateRulesKeepTheLastAndOneInUseByAnother)
{
    // A single template is the last and cannot go; once a second exists and another account
    // replies with it, that one is in use, while the first, used by no other account, may be
    // deleted, as the empty problem text shows.
    const std::string first = Svc().AddTemplate("First", "one");
    EXPECT_EQ(Svc().TemplateDeleteProblem(first, Account().get()), TAccountService::kLastTemplate);
    const std::string second = Svc().AddTemplate("Second", "two");
    AddAccount(account + " other")->Outgoing().SetBadMailReply(second);
    EXPECT_EQ(Svc().TemplateDeleteProblem(second, Account().get()), TAccountService::kTemplateInUse);
    EXPECT_EQ(Svc().TemplateDeleteProblem(first, Account().get()), "");
}

// The edited account uses the deleted template, so DeleteTemplate hands it the replacement id; the
// reread file holds one template, the remaining one.
TEST_F(AccountSvc, DeletingTheEditedAccountsTemplateGivesItTheReplacement)
{
    const std::string first = Svc().AddTemplate("First", "one");
    const std::string second = Svc().AddTemplate("Second", "two");
    Account()->Outgoing().SetBadMailReply(first);
    Svc().DeleteTemplate(first, Account(), second);
    EXPECT_EQ(replies.FindByID(first), nullptr);
    EXPECT_EQ(Account()->Outgoing().BadMailReply(), second);
    TBadMailReplies reread;
    reread.LoadFromFile(dir.path() / "badmailreplies.xml");
    EXPECT_EQ(reread.Count(), 1);
}

// The body's CRLF-separated text is stored and read back as one string per line, without the line
// breaks.
TEST_F(AccountSvc, AChangedTemplateIsWritten)
{
    const std::string id = Svc().AddTemplate("First", "one");
    Svc().ChangeTemplate(id, "Changed", "line 1\r\nline 2");
    TBadMailReplies reread;
    reread.LoadFromFile(dir.path() / "badmailreplies.xml");
    ASSERT_NE(reread.FindByID(id), nullptr);
    EXPECT_EQ(reread.FindByID(id)->Subject(), "Changed");
    EXPECT_EQ(reread.FindByID(id)->Body, (std::vector<std::string>{"line 1", "line 2"}));
}

} // namespace
} // namespace bm

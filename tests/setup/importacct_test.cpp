// The mail client account import: what each client's files give, the
// accounts made from them, the rewriting with its change log, and the
// restoring (byte for byte where the client's file is as we left it).
#include "setup/importacctU.h"

#include "config/badmailreplyU.h"
#include "config/optionsU.h"
#include "platform/inifile.h"
#include "platform/registry.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <variant>

namespace bm {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The registry clients keep one subkey per account under these roots. The tests write those
// subkeys into the fake store, and FindAccounts reads them from there. Every test uses the
// current-user hive.
const char* const kOE = "Software\\Microsoft\\Internet Account Manager\\Accounts";
const char* const kOL = "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts";
const char* const kIM = "Software\\IncrediMail\\Identities";
const THive kCU = THive::CurrentUser;

// Each test gets a fresh temporary directory with a file-backed registry store inside it, so no
// test reads or writes a real registry or home directory. Members are built in declaration order,
// so options exists before accounts is bound to it.
class ImportFixture : public ::testing::Test {
protected:
    TempDir dir;
    TRegistryStore reg{dir.path() / "registry"};
    TOptions options;
    TAccountList accounts{options};
    // The INI client's file path stays empty unless a test sets it. Places reads it when called,
    // so a test must assign it before Found.
    fs::path eudora;
    fs::path home = dir.path() / "home";
    fs::path config = dir.path() / "config";
    // Rewriting appends one line per account to this change log. RestoreMailClients reads it back
    // and deletes it once every line is applied.
    fs::path log = dir.path() / "changed_accounts.txt";

    // Bundles the registry store and the search paths that FindAccounts and RestoreMailClients
    // scan for client files.
    TMailClientPlaces Places() { return {&reg, eudora, home, config}; }

    // Writes the values into key: text as strings, numbers as DWORDs.
    void Put(const std::string& key,
             std::initializer_list<std::pair<const char*, std::variant<std::string, std::uint32_t>>> values)
    {
        // get_if returns null when the variant holds the number, so the else branch writes DWORDs.
        // Callers spell numbers with a u suffix so the literal picks the uint32_t alternative
        // directly.
        for (const auto& [name, value] : values) {
            if (const auto* text = std::get_if<std::string>(&value))
                reg.WriteString(kCU, key, name, *text);
            else
                reg.WriteInteger(kCU, key, name, std::get<std::uint32_t>(value));
        }
    }

    // The import calls Add once per imported account. The value Add returns is what ImportAccount
    // hands back; tests call Snapshot and Name on it. Rewritten clients are pointed at ports 11000
    // (POP3) and 2525 (SMTP), and an account already at 11000 is not found again.
    TImportTarget Target()
    {
        TImportTarget t;
        t.Accounts = &accounts;
        // Captures this, so the target must not outlive the fixture.
        t.Add = [this](const TAccountValues& v) {
            auto account = std::make_shared<TAccount>(options);
            account->SetValues(v);
            return accounts.Add(account);
        };
        t.Defaults = TAccount(options).Snapshot();
        t.BadMailReply = "T1";
        t.LocalPOP3Port = 11000;
        t.LocalSMTPPort = 2525;
        return t;
    }

    // FindAccounts scans every client at the places given. Items is only filled after this call.
    std::unique_ptr<TImportObj> Found()
    {
        auto obj = std::make_unique<TImportObj>(Places(), Target(), log);
        obj->FindAccounts();
        return obj;
    }

    // Imports the accounts of client (all, in order) with the rewrite on.
    void ImportAll(TImportObj& obj, const std::string& client)
    {
        // Passing true turns on rewriting of the client's own settings and logging of the old
        // values. EndImport must follow the imports.
        obj.BeginImport(true);
        for (const auto& info : obj.Items())
            if (info->Client == client)
                obj.ImportAccount(*info);
        obj.EndImport();
    }

    // The log is written with CRLF endings, so getline leaves a trailing \r. Cutting at the first
    // \r makes the lines comparable with plain strings.
    std::vector<std::string> LogLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.find('\r')));
        return lines;
    }

    // Writes a complete kOE account with no "POP3 Port" value, so the finder falls back to 110.
    // "POP3 Secure Connection" 1 shows up as POP3 TLS mode 2, and the SMTP user differs from the
    // POP3 user, so UseAccountUser comes out false.
    void OutlookExpressAccount(const std::string& sub, const std::string& server)
    {
        const std::string k = std::string(kOE) + "\\" + sub;
        Put(k, {
            {"Account Name", "Home " + sub},
            {"POP3 Server", server},
            {"POP3 User Name", "ann"},
            {"SMTP Server", "smtp.example.org"},
            {"SMTP Email Address", "ann@example.org"},
            {"SMTP Port", 587u},
            {"POP3 Secure Connection", 1u},
            {"SMTP User Name", "ann-smtp"},
        });
    }
};

// Flattens one found account into a single comparable line. The TLS modes go through int() so they
// print as numbers whatever their declared type.
std::string Describe(const TAcctInfo& i)
{
    std::ostringstream s;
    s << i.Client << "|" << i.Name << "|" << i.Pop3Server << ":" << i.Pop3Port << "|" << i.Pop3User << "|"
      << i.SmtpServer << ":" << i.SmtpPort << "|" << i.SmtpUser << "|" << i.EmailAddress << "|spa" << i.Spa
      << "|tls" << int(i.Pop3Tls) << "/" << int(i.SmtpTls) << "|own" << i.UseAccountUser;
    return s.str();
}

// Keeps Items order, so each expected vector also fixes the order in which clients are scanned:
// kOL, kOE, kIM, then the INI file.
std::vector<std::string> Described(const TImportObj& obj)
{
    std::vector<std::string> out;
    for (const auto& i : obj.Items())
        out.push_back(Describe(*i));
    return out;
}

// --- Registry and INI clients ----------------------------------------------

TEST_F(ImportFixture, RegistryAndIniClientsAreReadInTheirOrderWithTheirDefaultsAndSkips)
{
    // Outlook: one POP3 account with every value, one IMAP account (no POP3 server).
    const std::string ol = std::string(kOL) + "\\00000001";
    // "POP3 Use Sicily" 1 becomes spa1, and "SMTP Secure Connection" 1 becomes SMTP TLS mode 3.
    // The explicit ports 995 and 465 are kept as written.
    Put(ol, {
        {"Account Name", "Office"},
        {"POP3 Server", "pop.office.example"},
        {"POP3 User Name", "bob"},
        {"SMTP Server", "smtp.office.example"},
        {"SMTP Email Address", "bob@office.example"},
        {"POP3 Use Sicily", 1u},
        {"POP3 Port", 995u},
        {"SMTP Port", 465u},
        {"SMTP User Name", "bob"},
        {"SMTP Secure Connection", 1u},
    });
    // This account has only an IMAP server and no POP3 server, so the finder skips it; only one
    // kOL line is expected.
    reg.WriteString(kCU, std::string(kOL) + "\\00000002", "IMAP Server", "imap.office.example");
    // Outlook Express without "POP3 Port": 110.
    OutlookExpressAccount("00000001", "pop.example.org");
    // IncrediMail: a POP3 account and an IMAP one.
    const std::string im = std::string(kIM) + "\\Ident1\\Accounts\\A1";
    // kIM has no port values here, so 110 and 25 are used. "SecureSMTP" 1 becomes SMTP TLS mode 3.
    Put(im, {
        {"Technology", "POP3"},
        {"AccountName", "Incredi"},
        {"PopServer", "pop.incredi.example"},
        {"PopAccount", "carl"},
        {"SmtpServer", "smtp.incredi.example"},
        {"SmtpAccount", "Incredi"},
        {"EmailAddress", "carl@incredi.example"},
        {"SecureSMTP", 1u},
    });
    // An account whose Technology is not POP3 is skipped.
    reg.WriteString(kCU, std::string(kIM) + "\\Ident1\\Accounts\\A2", "Technology", "IMAP");
    // Eudora: the dominant account, a personality whose name keeps its later
    // dash, and one without POPAccount.
    eudora = dir.path() / "Eudora" / "Eudora.ini";
    // [Settings] is read as the main account. Its user name and address both come out as
    // LoginName, and its SMTPPort 26 is also used by the persona that sets none. SSLReceiveUse=1
    // gives POP3 mode 1, and SSLSendUse=2 gives SMTP mode 2. The persona section without
    // POPAccount is skipped. The other persona's name loses only its leading "<Persona>-", so
    // "Side-line" keeps its dash.
    WriteFileBytes(eudora, "[Settings]\r\nPOPAccount=dora@mail.example\r\nPopServer=mail.example\r\n"
                           "LoginName=dora\r\nSMTPServer=out.example\r\nSMTPPort=26\r\nSSLReceiveUse=1\r\n"
                           "[Personalities]\r\nPersona0=<Persona>-Side-line\r\nPersona1=<Persona>-Empty\r\n"
                           "[<Persona>-Side-line]\r\nPOPAccount=side@mail.example\r\nPopServer=side.example\r\n"
                           "LoginName=side\r\nSMTPServer=out.example\r\nSSLSendUse=2\r\n"
                           "[<Persona>-Empty]\r\nPopServer=x\r\n");

    const auto obj = Found();
    EXPECT_EQ(Described(*obj),
              (std::vector<std::string>{
                  "Outlook|Office|pop.office.example:995|bob|smtp.office.example:465|bob|bob@office.example|spa1|"
                  "tls0/3|own1",
                  "Outlook Express|Home 00000001|pop.example.org:110|ann|smtp.example.org:587|ann-smtp|"
                  "ann@example.org|spa0|tls2/0|own0",
                  "IncrediMail|Incredi|pop.incredi.example:110|carl|smtp.incredi.example:25|Incredi|"
                  "carl@incredi.example|spa0|tls0/3|own1",
                  "Eudora|Main Eudora account|mail.example:110|dora|out.example:26|dora|dora|spa0|tls1/0|own1",
                  "Eudora|Side-line|side.example:110|side|out.example:26|side|side|spa0|tls0/2|own1",
              }));
    // Location holds the full registry key of the account; rewrite and restore find the account
    // again by it.
    EXPECT_EQ(obj->Items()[1]->Location, std::string(kOE) + "\\00000001");
    // For a persona, Location is its INI section name.
    EXPECT_EQ(obj->Items()[4]->Location, "<Persona>-Side-line");
}

TEST_F(ImportFixture, NoClientAtAllFindsNothing)
{
    EXPECT_TRUE(Found()->Items().empty());
}

// An account whose POP3 server is localhost on the target's local POP3 port is treated as already
// imported.
TEST_F(ImportFixture, AnAccountAlreadyPointedAtTheLocalServerIsNotTakenAgain)
{
    OutlookExpressAccount("00000001", "localhost");
    // 11000 equals the LocalPOP3Port set in Target, which is what makes this account count as
    // local.
    reg.WriteInteger(kCU, std::string(kOE) + "\\00000001", "POP3 Port", 11000);
    EXPECT_TRUE(Found()->Items().empty());
}

TEST_F(ImportFixture, ImportedAccountsTakeTheFoundValuesAndAFreeSafeName)
{
    // Both plain and "Copy of" names are taken, so the free name needs the prefix twice: "Copy of
    // Copy of Home 00000001".
    for (const char* name : {"Home 00000001", "Copy of Home 00000001"}) {
        auto a = std::make_shared<TAccount>(options);
        a->SetName(name);
        accounts.Add(a);
    }
    OutlookExpressAccount("00000001", "pop.example.org");
    OutlookExpressAccount("00000002", "pop2.example.org");
    // The characters ':' and '?' are each replaced with '_', giving "a_b_".
    reg.WriteString(kCU, std::string(kOE) + "\\00000002", "Account Name", "a:b?");
    const auto obj = Found();
    // Without the rewrite, ImportAccount only adds to the list; neither the log nor the client's
    // key is touched (checked at the end).
    obj->BeginImport(false);
    const TAccountValues first = obj->ImportAccount(*obj->Items()[0])->Snapshot();
    const TAccountValues second = obj->ImportAccount(*obj->Items()[1])->Snapshot();
    obj->EndImport();

    EXPECT_EQ(first.Name, "Copy of Copy of Home 00000001");
    EXPECT_EQ(second.Name, "a_b_");
    EXPECT_EQ(first.Incoming.Server, "pop.example.org");
    EXPECT_EQ(first.Incoming.UserName, "ann");
    // No password is carried over from the client.
    EXPECT_EQ(first.Incoming.Password, "");
    EXPECT_EQ(first.Incoming.Port, 110);
    EXPECT_EQ(first.Incoming.SSL, 2);
    EXPECT_FALSE(first.Incoming.SecurePasswordAuthentication);
    EXPECT_EQ(first.Outgoing.Server, "smtp.example.org");
    EXPECT_EQ(first.Outgoing.Port, 587);
    // The SMTP user differs from the POP3 user, so the outgoing user name stays empty and
    // UseAccountUser is false.
    EXPECT_EQ(first.Outgoing.UserName, "");
    EXPECT_FALSE(first.Outgoing.UseAccountUser);
    EXPECT_EQ(first.Outgoing.EMailAddresses, std::vector<std::string>{"ann@example.org"});
    EXPECT_EQ(first.Outgoing.DefaultEMailAddress, "ann@example.org");
    EXPECT_EQ(first.Outgoing.BadMailReply, "T1");
    // Without the rewrite the client and the log are untouched.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(reg.ReadString(kCU, std::string(kOE) + "\\00000001", "POP3 Server"), "pop.example.org");
}

TEST_F(ImportFixture, NamesThatDifferOnlyInCaseOrBecomeEqualWhenMadeSafeAreCopies)
{
    // Name clashes are checked without regard to case, and after unsafe characters are replaced.
    // "Home" clashes with "home", and "a/b" becomes "a_b", which is taken.
    for (const char* name : {"home", "a_b"}) {
        auto a = std::make_shared<TAccount>(options);
        a->SetName(name);
        accounts.Add(a);
    }
    OutlookExpressAccount("00000001", "pop.example.org");
    OutlookExpressAccount("00000002", "pop2.example.org");
    const std::string k1 = std::string(kOE) + "\\00000001", k2 = std::string(kOE) + "\\00000002";
    reg.WriteString(kCU, k1, "Account Name", "Home");
    reg.WriteString(kCU, k2, "Account Name", "a/b");
    const auto obj = Found();
    obj->BeginImport(false);
    EXPECT_EQ(obj->ImportAccount(*obj->Items()[0])->Name(), "Copy of Home");
    EXPECT_EQ(obj->ImportAccount(*obj->Items()[1])->Name(), "Copy of a_b");
}

// Each log line has eleven tab-separated fields: client, location, POP3 server, port and user,
// SMTP server, port and user, then the SPA flag and the two TLS modes in found form. For the first
// account these are 0, 2 and 0, while its registry held "POP3 Secure Connection" 1.
TEST_F(ImportFixture, RewriteLogsElevenFieldsPerAccountAndRestoreGivesEveryValueBack)
{
    OutlookExpressAccount("00000001", "pop.example.org");
    OutlookExpressAccount("00000002", "pop2.example.org");
    reg.WriteInteger(kCU, std::string(kOE) + "\\00000002", "POP3 Use Sicily", 1);
    const std::string k1 = std::string(kOE) + "\\00000001";
    // Two imports append to one log.
    for (int i = 0; i < 2; ++i) {
        const auto obj = Found();
        obj->BeginImport(true);
        obj->ImportAccount(*obj->Items()[0]);
        obj->EndImport();
        if (i == 0) {
            EXPECT_EQ(reg.ReadString(kCU, k1, "POP3 Server"), "localhost");
            EXPECT_EQ(reg.ReadString(kCU, k1, "POP3 User Name"), "ann@pop.example.org");
            EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Port"), 11000u);
            EXPECT_EQ(reg.ReadString(kCU, k1, "SMTP Server"), "localhost");
            EXPECT_EQ(reg.ReadString(kCU, k1, "SMTP User Name"), "ann-smtp@smtp.example.org");
            EXPECT_EQ(reg.ReadInteger(kCU, k1, "SMTP Port"), 2525u);
            EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Secure Connection"), 0u);
            EXPECT_EQ(reg.ReadInteger(kCU, k1, "SMTP Secure Connection"), 0u);
            EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Use Sicily"), 0u);
        }
    }
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Outlook Express\t" + k1 + "\tpop.example.org\t110\tann\tsmtp.example.org\t587\tann-smtp\t0\t2\t0");
    // Ten tabs means eleven fields.
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), '\t'), 10);
    EXPECT_NE(lines[1].find("pop2.example.org"), std::string::npos);

    // Restore writes every logged value back to the key named in the log's location field. A
    // found-form TLS mode 2 goes back as "POP3 Secure Connection" 1, and the SPA flag goes back as
    // "POP3 Use Sicily".
    RestoreMailClients(Places(), log);
    EXPECT_EQ(reg.ReadString(kCU, k1, "POP3 Server"), "pop.example.org");
    EXPECT_EQ(reg.ReadString(kCU, k1, "POP3 User Name"), "ann");
    EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Port"), 110u);
    EXPECT_EQ(reg.ReadString(kCU, k1, "SMTP Server"), "smtp.example.org");
    EXPECT_EQ(reg.ReadInteger(kCU, k1, "SMTP Port"), 587u);
    EXPECT_EQ(reg.ReadString(kCU, k1, "SMTP User Name"), "ann-smtp");
    EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Use Sicily"), 0u);
    EXPECT_EQ(reg.ReadInteger(kCU, k1, "POP3 Secure Connection"), 1u);
    EXPECT_EQ(reg.ReadInteger(kCU, k1, "SMTP Secure Connection"), 0u);
    EXPECT_EQ(reg.ReadInteger(kCU, std::string(kOE) + "\\00000002", "POP3 Use Sicily"), 1u);
    // A restore that applies every line deletes the log, so a second restore finds nothing to do.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ImportFixture, IncrediMailAndEudoraArePointedAtTheLocalServersAndBack)
{
    const std::string im = std::string(kIM) + "\\Ident1\\Accounts\\A1";
    // Only a POP3 user and no "SmtpAccount" are given, so the rewrite changes the POP3 side and
    // leaves the SMTP user value absent.
    Put(im, {
        {"Technology", "POP3"},
        {"AccountName", "Incredi"},
        {"PopServer", "pop.incredi.example"},
        {"PopAccount", "carl"},
        {"SmtpServer", "smtp.incredi.example"},
        {"SecurePop", 1u},
    });
    eudora = dir.path() / "Eudora" / "Eudora.ini";
    // The exact bytes are kept so the restore can be checked byte for byte.
    const std::string ini = "[Settings]\r\nPOPAccount=dora@mail.example\r\nPopServer=mail.example\r\n"
                            "LoginName=dora\r\nSMTPServer=out.example\r\nPOPPort=110\r\nSMTPPort=25\r\n"
                            "SSLReceiveUse=1\r\nSSLSendUse=0\r\n";
    WriteFileBytes(eudora, ini);
    const auto obj = Found();
    // Both clients are imported through the same object and append to the same log, one line each.
    ImportAll(*obj, "IncrediMail");
    ImportAll(*obj, "Eudora");
    EXPECT_EQ(reg.ReadString(kCU, im, "PopServer"), "localhost");
    // The POP3 user becomes user@original-server; "PopPort" is written even though the key had
    // none.
    EXPECT_EQ(reg.ReadString(kCU, im, "PopAccount"), "carl@pop.incredi.example");
    EXPECT_EQ(reg.ReadInteger(kCU, im, "PopPort"), 11000u);
    EXPECT_EQ(reg.ReadInteger(kCU, im, "SecurePop"), 0u);
    EXPECT_FALSE(reg.ReadString(kCU, im, "SmtpAccount")); // no SMTP user: left alone
    const TIniFile rewritten(eudora);
    EXPECT_EQ(rewritten.ReadString("Settings", "PopServer", ""), "localhost");
    // The INI login becomes LoginName@PopServer, which here happens to equal the POPAccount value.
    EXPECT_EQ(rewritten.ReadString("Settings", "LoginName", ""), "dora@mail.example");
    EXPECT_EQ(rewritten.ReadInteger("Settings", "POPPort", 0), 11000);
    EXPECT_EQ(rewritten.ReadInteger("Settings", "SMTPPort", 0), 2525);
    ASSERT_EQ(LogLines().size(), 2u);

    RestoreMailClients(Places(), log);
    EXPECT_EQ(reg.ReadString(kCU, im, "PopServer"), "pop.incredi.example");
    EXPECT_EQ(reg.ReadString(kCU, im, "PopAccount"), "carl");
    EXPECT_EQ(reg.ReadInteger(kCU, im, "SecurePop"), 1u);
    // The INI file comes back byte for byte, CRLF endings and key order included, because nothing
    // changed it after the rewrite.
    EXPECT_EQ(ReadFileBytes(eudora), ini);
    EXPECT_FALSE(fs::exists(log));
}

// --- Restoring from the log --------------------------------------------------

TEST_F(ImportFixture, ABadSmtpPortStopsTheRestoreBeforeAnythingChanges)
{
    const std::string k = std::string(kOE) + "\\1";
    reg.WriteString(kCU, k, "POP3 Server", "localhost");
    // The first line is valid; the second has "x25" as its SMTP port.
    const std::string good = "Outlook Express\t" + k + "\tpop.a\t110\tann\tsmtp.a\t25\t\t0\t0\t0\r\n";
    WriteFileBytes(log, good + "Outlook Express\t" + k + "\tpop.b\t110\tann\tsmtp.b\tx25\t\t0\t0\t0\r\n");
    // All lines are parsed before any is applied: the bad port throws EImportError, and even the
    // valid first line is not written. The key keeps "localhost", and the log is kept for another
    // try.
    EXPECT_THROW(RestoreMailClients(Places(), log), EImportError);
    EXPECT_EQ(reg.ReadString(kCU, k, "POP3 Server"), "localhost");
    EXPECT_TRUE(fs::exists(log));
}

TEST_F(ImportFixture, UnreadableFieldsTakeTheirFallbacksAndAMissingKeyStaysMissing)
{
    const std::string k = std::string(kOE) + "\\1";
    reg.WriteString(kCU, k, "POP3 Server", "localhost");
    // The first line has "abc" as its POP3 port and "yes" as its SPA flag. The second names a
    // subkey that does not exist.
    WriteFileBytes(log, "Outlook Express\t" + k + "\tpop.a\tabc\tann\tsmtp.a\t25\t\tyes\t2\t3\r\n" +
                            "Outlook Express\t" + std::string(kOE) + "\\gone\tpop.b\t110\tb\tsmtp.b\t25\t\t1\t0\t0\r\n");
    RestoreMailClients(Places(), log);
    // An unreadable POP3 port falls back to 110.
    EXPECT_EQ(reg.ReadInteger(kCU, k, "POP3 Port"), 110u);
    // An unreadable SPA flag falls back to 0.
    EXPECT_EQ(reg.ReadInteger(kCU, k, "POP3 Use Sicily"), 0u);
    EXPECT_EQ(reg.ReadInteger(kCU, k, "POP3 Secure Connection"), 0u);
    EXPECT_EQ(reg.ReadInteger(kCU, k, "SMTP Secure Connection"), 0u);
    // A logged account whose key is gone is skipped rather than created anew. The log is still
    // deleted once the other lines are done.
    EXPECT_FALSE(reg.KeyExists(kCU, std::string(kOE) + "\\gone"));
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ImportFixture, NoChangeLogIsNothingToRestore)
{
    // A missing log means nothing was rewritten, and restore returns without error.
    EXPECT_NO_THROW(RestoreMailClients(Places(), log));
}

// --- Thunderbird -------------------------------------------------------------

const char* const kPrefs =
    "// Mozilla User Preferences\n"
    "\n"
    "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
    "user_pref(\"mail.account.account1.server\", \"server1\");\n"
    "user_pref(\"mail.account.account2.identities\", \"id2\");\n"
    "user_pref(\"mail.account.account2.server\", \"server2\");\n"
    "user_pref(\"mail.account.account3.identities\", \"id3\");\n"
    "user_pref(\"mail.account.account3.server\", \"server3\");\n"
    "user_pref(\"mail.accountmanager.accounts\", \"account1,account2,account3\");\n"
    "user_pref(\"mail.identity.id1.fullName\", \"Ann\");\n"
    "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
    "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"
    "user_pref(\"mail.identity.id2.useremail\", \"ann@imap.example\");\n"
    "user_pref(\"mail.identity.id3.smtpServer\", \"smtp2\");\n"
    "user_pref(\"mail.identity.id3.useremail\", \"work@corp.example\");\n"
    "user_pref(\"mail.server.server1.authMethod\", 3);\n"
    "user_pref(\"mail.server.server1.hostname\", \"pop.example.org\");\n"
    "user_pref(\"mail.server.server1.name\", \"Ann \\\"home\\\"\");\n"
    "user_pref(\"mail.server.server1.port\", 110);\n"
    "user_pref(\"mail.server.server1.socketType\", 2);\n"
    "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
    "user_pref(\"mail.server.server1.userName\", \"ann\");\n"
    "user_pref(\"mail.server.server2.hostname\", \"imap.example\");\n"
    "user_pref(\"mail.server.server2.type\", \"imap\");\n"
    "user_pref(\"mail.server.server3.hostname\", \"pop.corp.example\");\n"
    "user_pref(\"mail.server.server3.name\", \"Work\");\n"
    "user_pref(\"mail.server.server3.socketType\", 3);\n"
    "user_pref(\"mail.server.server3.type\", \"pop3\");\n"
    "user_pref(\"mail.server.server3.userName\", \"w123\");\n"
    "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.org\");\n"
    "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
    "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
    "user_pref(\"mail.smtpserver.smtp1.username\", \"ann\");\n"
    "user_pref(\"mail.smtpserver.smtp2.authMethod\", 3);\n"
    "user_pref(\"mail.smtpserver.smtp2.hostname\", \"smtp.corp.example\");\n"
    "user_pref(\"mail.smtpserver.smtp2.try_ssl\", 3);\n"
    "user_pref(\"mail.smtpserver.smtp2.username\", \"w123\");\n";

class ThunderbirdFixture : public ImportFixture {
protected:
    fs::path profile = home / ".thunderbird" / "abcd.default-release";
    fs::path prefs = profile / "prefs.js";
    const std::string userJs = "user_pref(\"mail.biff.play_sound\", false);\n";

    // The empty profile is listed first, so the finder must choose the profile marked Default=1
    // rather than the first one listed.
    void SetUp() override
    {
        // The default profile is listed second; an empty profile first.
        WriteFileBytes(home / ".thunderbird" / "profiles.ini",
                       "[Profile1]\nName=spare\nIsRelative=1\nPath=spare\n\n"
                       "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n");
        WriteFileBytes(home / ".thunderbird" / "spare" / "prefs.js", "// nothing\n");
        WriteFileBytes(prefs, kPrefs);
        // The user.js text is kept in a member so tests can check that its original bytes survive
        // at the start of the file.
        WriteFileBytes(profile / "user.js", userJs);
    }

    // Returns the raw text between `", "` and the next `");"` for the first line naming the pref,
    // with quotes kept for strings. It returns "(none)" when the pref is absent, which lets tests
    // check that a pref was removed.
    std::string Pref(const std::string& name)
    {
        const std::string text = ReadFileBytes(prefs);
        const std::string key = "user_pref(\"" + name + "\", ";
        const auto at = text.find(key);
        if (at == std::string::npos)
            return "(none)";
        const auto from = at + key.size();
        return text.substr(from, text.find(");", from) - from);
    }
};

// socketType 2 and try_ssl 2 become found mode 3, and socketType 3 and try_ssl 3 become mode 2.
// With no port pref, the ports follow those modes: 995 for server3 and 465 for smtp2. An
// authMethod of 3 leaves spa0.
TEST_F(ThunderbirdFixture, ThePop3AccountsAreReadWithTheirTlsModesAndTheImapOneIsSkipped)
{
    const auto obj = Found();
    EXPECT_EQ(Described(*obj),
              (std::vector<std::string>{
                  "Thunderbird|Ann \"home\"|pop.example.org:110|ann|smtp.example.org:587|ann|ann@example.org|spa0|"
                  "tls3/3|own1",
                  "Thunderbird|Work|pop.corp.example:995|w123|smtp.corp.example:465|w123|work@corp.example|spa0|"
                  "tls2/2|own1",
              }));
    // The location joins the profile path, server key, SMTP server key, and the original
    // authMethod of each (empty when absent). Restore uses those two fields to know whether an
    // authMethod pref existed before.
    EXPECT_EQ(obj->Items()[0]->Location, profile.string() + "|server1|smtp1|3|");
    EXPECT_EQ(obj->Items()[1]->Location, profile.string() + "|server3|smtp2||3");
}

TEST_F(ThunderbirdFixture, RewritePointsPrefsAndUserJsAtTheLocalServersAndRestoreIsByteForByte)
{
    const auto obj = Found();
    ImportAll(*obj, "Thunderbird");
    EXPECT_EQ(accounts.Count(), 2);

    EXPECT_EQ(Pref("mail.server.server1.hostname"), "\"127.0.0.1\"");
    EXPECT_EQ(Pref("mail.server.server1.port"), "11000");
    EXPECT_EQ(Pref("mail.server.server1.userName"), "\"ann@pop.example.org\"");
    EXPECT_EQ(Pref("mail.server.server1.socketType"), "0");
    // A port pref that was absent is added by the rewrite; the log records it as port 0.
    EXPECT_EQ(Pref("mail.server.server3.port"), "11000"); // added: it had none
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.hostname"), "\"127.0.0.1\"");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.port"), "2525");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.try_ssl"), "0");
    EXPECT_EQ(Pref("mail.smtpserver.smtp2.authMethod"), "1");
    // The IMAP account's prefs are left as they were.
    EXPECT_EQ(Pref("mail.server.server2.hostname"), "\"imap.example\"");
    // The untouched prefs.js is kept as a backup next to it; a byte-for-byte restore copies it
    // back, and the restore then deletes it.
    EXPECT_EQ(ReadFileBytes(profile / "prefs.js.brixmoor-bak"), kPrefs);
    const std::string user = ReadFileBytes(profile / "user.js");
    // The original user.js bytes stay at the start; the rewritten values are appended after them.
    EXPECT_EQ(user.rfind(userJs, 0), 0u);
    EXPECT_NE(user.find("user_pref(\"mail.server.server3.hostname\", \"127.0.0.1\");"), std::string::npos);

    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // The last three fields are the SPA flag and the raw socketType and try_ssl values. Absent
    // ports are logged as 0 (see lines[1]).
    EXPECT_EQ(lines[0], "Thunderbird\t" + profile.string() +
                            "|server1|smtp1|3|\tpop.example.org\t110\tann\tsmtp.example.org\t587\tann\t0\t2\t2");
    EXPECT_EQ(lines[1], "Thunderbird\t" + profile.string() +
                            "|server3|smtp2||3\tpop.corp.example\t0\tw123\tsmtp.corp.example\t0\tw123\t0\t3\t3");

    // Neither file changed since the rewrite, so both come back exactly, and the backup and log
    // are removed.
    RestoreMailClients(Places(), log);
    EXPECT_EQ(ReadFileBytes(prefs), kPrefs);
    EXPECT_EQ(ReadFileBytes(profile / "user.js"), userJs);
    EXPECT_FALSE(fs::exists(profile / "prefs.js.brixmoor-bak"));
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ThunderbirdFixture, AfterThunderbirdRewroteItsPrefsOnlyOurPrefsGetTheirFormerValues)
{
    const auto obj = Found();
    ImportAll(*obj, "Thunderbird");
    // Removing user.js and appending a pref stands for the client writing its files again. The
    // prefs no longer match what the rewrite left, so restore must set values one by one instead
    // of copying the backup.
    fs::remove(profile / "user.js");
    // Thunderbird ran and wrote its file anew, with a pref of its own.
    WriteFileBytes(prefs, ReadFileBytes(prefs) + "user_pref(\"mail.ui.folderpane.version\", 7);\n");

    // Only the prefs the rewrite touched are set back; the new pref is kept.
    RestoreMailClients(Places(), log);
    EXPECT_EQ(Pref("mail.server.server1.hostname"), "\"pop.example.org\"");
    EXPECT_EQ(Pref("mail.server.server1.port"), "110");
    EXPECT_EQ(Pref("mail.server.server1.userName"), "\"ann\"");
    EXPECT_EQ(Pref("mail.server.server1.socketType"), "2");
    EXPECT_EQ(Pref("mail.server.server1.authMethod"), "3");
    // Prefs logged with port 0, or with an empty authMethod in the location, were absent before,
    // so restore removes them instead of writing a value.
    EXPECT_EQ(Pref("mail.server.server3.port"), "(none)");
    EXPECT_EQ(Pref("mail.server.server3.authMethod"), "(none)");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.hostname"), "\"smtp.example.org\"");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.port"), "587");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.try_ssl"), "2");
    EXPECT_EQ(Pref("mail.smtpserver.smtp1.authMethod"), "(none)");
    EXPECT_EQ(Pref("mail.smtpserver.smtp2.port"), "(none)");
    EXPECT_EQ(Pref("mail.smtpserver.smtp2.username"), "\"w123\"");
    EXPECT_EQ(Pref("mail.ui.folderpane.version"), "7");
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ThunderbirdFixture, AnSmtpServerRewrittenByAnEarlierImportKeepsItsRealSettingsForTheNextAccount)
{
    {
        const auto obj = Found();
        obj->BeginImport(true);
        obj->ImportAccount(*obj->Items()[0]);
        obj->EndImport();
    }
    // The second account sends through the same SMTP server, now local.
    std::string text = ReadFileBytes(prefs);
    const std::string from = "\"mail.identity.id3.smtpServer\", \"smtp2\"";
    // Points the second identity at the SMTP server the first import already rewrote.
    text.replace(text.find(from), from.size(), "\"mail.identity.id3.smtpServer\", \"smtp1\"");
    WriteFileBytes(prefs, text);

    const auto obj = Found();
    // server1 is now local, so only the second account is found.
    ASSERT_EQ(obj->Items().size(), 1u);
    // The SMTP side shows smtp1's real host, port, user and mode 3, not the local values now in
    // prefs.js. The SMTP user differs from the POP3 user, so own0.
    EXPECT_EQ(Describe(*obj->Items()[0]), "Thunderbird|Work|pop.corp.example:995|w123|smtp.example.org:587|ann|"
                                          "work@corp.example|spa0|tls2/3|own0");
    ImportAll(*obj, "Thunderbird");
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // The log line carries the real smtp1 values with its original try_ssl 2, so a restore puts
    // back the true settings rather than the local ones.
    EXPECT_NE(lines[1].find("\tsmtp.example.org\t587\tann\t0\t3\t2"), std::string::npos) << lines[1];
}

TEST_F(ThunderbirdFixture, WhileThunderbirdHoldsTheProfileNothingIsImportedOrRestored)
{
    const auto obj = Found();
    // std::filesystem::exists follows links and reports false for a dangling one, so this checks
    // that the lock is detected even when it exists only as a link.
    fs::create_symlink("127.0.1.1:+4242", profile / "lock"); // dangling, as Thunderbird makes it
    std::vector<const TAcctInfo*> chosen{obj->Items()[0].get()};
    try {
        // CheckCanRewrite takes the accounts chosen for import and throws EMailClientRunning while
        // the profile is held.
        obj->CheckCanRewrite(chosen);
        FAIL() << "no refusal";
    } catch (const EMailClientRunning& e) {
        EXPECT_STREQ(e.what(), "Close Thunderbird first");
    }
    obj->BeginImport(true);
    // With rewriting on, ImportAccount refuses before adding anything. The list, the log and
    // prefs.js all stay as they were.
    EXPECT_THROW(obj->ImportAccount(*obj->Items()[0]), EMailClientRunning);
    EXPECT_EQ(accounts.Count(), 0);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(ReadFileBytes(prefs), kPrefs);

    fs::remove(profile / "lock");
    ImportAll(*obj, "Thunderbird");
    const std::string rewritten = ReadFileBytes(prefs);
    // An empty .parentlock file is enough to make restore refuse.
    WriteFileBytes(profile / ".parentlock", "");
    // The refused restore leaves the rewritten prefs and keeps the log for a later run.
    EXPECT_THROW(RestoreMailClients(Places(), log), EMailClientRunning);
    EXPECT_EQ(ReadFileBytes(prefs), rewritten);
    EXPECT_TRUE(fs::exists(log));
}

// --- Evolution and Claws Mail ------------------------------------------------

TEST_F(ImportFixture, EvolutionAndClawsAccountsAreReadAndTheUserToldWhatToType)
{
    const fs::path src = config / "evolution" / "sources";
    // The sources-directory client ties the pieces together by uid: a mail account names its
    // identity (i1), and the identity names its SMTP transport (t1). The security methods map to
    // modes: ssl-on-alternate-port gives 2 and starttls-on-standard-port gives 3. The imapx
    // account is skipped.
    WriteFileBytes(src / "a1.source", "[Data Source]\nDisplayName=Evo mail\nEnabled=true\n\n"
                                      "[Mail Account]\nBackendName=pop\nIdentityUid=i1\n\n"
                                      "[Authentication]\nHost=pop.evo.example\nPort=995\nUser=eve\n\n"
                                      "[Security]\nMethod=ssl-on-alternate-port\n");
    WriteFileBytes(src / "a2.source", "[Data Source]\nDisplayName=Evo imap\n\n[Mail Account]\nBackendName=imapx\n"
                                      "[Authentication]\nHost=imap.evo.example\n");
    WriteFileBytes(src / "i1.source", "[Data Source]\nDisplayName=eve@evo.example\n\n"
                                      "[Mail Identity]\nAddress=eve@evo.example\nName=Eve\n\n"
                                      "[Mail Submission]\nTransportUid=t1\n");
    WriteFileBytes(src / "t1.source", "[Mail Transport]\nBackendName=smtp\n\n"
                                      "[Authentication]\nHost=smtp.evo.example\nPort=587\nUser=eve\n\n"
                                      "[Security]\nMethod=starttls-on-standard-port\n");
    // In accountrc, protocol=0 is read as POP3 and protocol=3 is skipped. ssl_pop=2 gives mode 3
    // and ssl_smtp=1 gives mode 2. With no POP3 port set, 110 is used; with no SMTP user, the SMTP
    // user is empty.
    const std::string accountrc = "[Account: 1]\naccount_name=Claws home\nprotocol=0\nreceive_server=pop.claws.example\n"
                                  "user_id=cid\nssl_pop=2\nsmtp_server=smtp.claws.example\nsmtp_port=465\nssl_smtp=1\n"
                                  "address=c@claws.example\n\n"
                                  "[Account: 2]\naccount_name=Claws imap\nprotocol=3\nreceive_server=imap.claws\n";
    WriteFileBytes(home / ".claws-mail" / "accountrc", accountrc);

    const auto obj = Found();
    EXPECT_EQ(Described(*obj),
              (std::vector<std::string>{
                  "Evolution|Evo mail|pop.evo.example:995|eve|smtp.evo.example:587|eve|eve@evo.example|spa0|"
                  "tls2/3|own1",
                  "Claws Mail|Claws home|pop.claws.example:110|cid|smtp.claws.example:465||c@claws.example|spa0|"
                  "tls3/2|own1",
              }));
    // The rewrite is on, yet neither client's files change and nothing is logged. Instead each
    // account gets a TManualChange listing the local host, ports and user@server that the user
    // must enter by hand.
    obj->BeginImport(true);
    for (const auto& info : obj->Items())
        obj->ImportAccount(*info);
    obj->EndImport();
    EXPECT_EQ(accounts.Count(), 2);
    EXPECT_FALSE(fs::exists(log)); // their files are not rewritten, so nothing to give back
    EXPECT_EQ(ReadFileBytes(home / ".claws-mail" / "accountrc"), accountrc);
    EXPECT_EQ(obj->ManualChanges(),
              (std::vector<TManualChange>{
                  {"Evolution", "Evo mail", "127.0.0.1", 11000, "eve@pop.evo.example", "127.0.0.1", 2525},
                  {"Claws Mail", "Claws home", "127.0.0.1", 11000, "cid@pop.claws.example", "127.0.0.1", 2525},
              }));
    // ManualChangesText turns the list into instructions naming each client and account, the host
    // and port, and the user name to type.
    const std::string text = ManualChangesText(obj->ManualChanges());
    EXPECT_NE(text.find("In Evolution, change the account 'Evo mail'"), std::string::npos);
    EXPECT_NE(text.find("127.0.0.1, port 11000"), std::string::npos);
    EXPECT_NE(text.find("User name: cid@pop.claws.example"), std::string::npos);
}

// --- The setup run's target --------------------------------------------------

TEST_F(ImportFixture, TheListTargetAddsToTheListAndEndImportSavesIt)
{
    // ListImportTarget builds the target that the setup run uses on the real account list. The
    // test gives it a Save that writes the list to a file in the temporary directory.
    TBadMailReplies replies;
    const fs::path file = dir.path() / "accounts.ini";
    OutlookExpressAccount("00000001", "pop.example.org");
    TImportTarget target = ListImportTarget(accounts, options, replies);
    target.Save = [&] { accounts.SaveToFile(file); };
    TImportObj obj(Places(), target, log);
    obj.FindAccounts();
    obj.BeginImport(false);
    obj.ImportAccount(*obj.Items()[0]);
    EXPECT_EQ(accounts.Count(), 1);
    // ImportAccount adds to the list without saving; only EndImport calls Save.
    EXPECT_FALSE(fs::exists(file));
    obj.EndImport();
    EXPECT_TRUE(fs::exists(file));
    // The saved file stores the first account under section "Account1".
    EXPECT_EQ(TIniFile(file).ReadString("Account1", "Name", ""), "Home 00000001");
}

} // namespace
} // namespace bm

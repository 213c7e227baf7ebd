// The uninstaller's second step over a change log that names three kinds of
// mail program at once: each gets its own settings back, and the log goes.

#include <gtest/gtest.h>

#include "config/optionsU.h"
#include "platform/inifile.h"
#include "platform/registry.h"
#include "setup/importacctU.h"
#include "tests/support/testenv.h"

#include <sstream>

namespace bm {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// kOEKey is one account held in the registry. The test seeds it, expects the import to point it at
// localhost, and then expects the restore to bring it back.
const THive kCU = THive::CurrentUser;
const std::string kOEKey = "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001";
// The ini and prefs.js texts are compared byte for byte after the restore, so the restore must
// give back the exact text, CRLF endings included.
const std::string kEudoraIni = "[Settings]\r\nPOPAccount=dora@mail.example\r\nPopServer=mail.example\r\n"
                               "LoginName=dora\r\nSMTPServer=out.example\r\nPOPPort=110\r\nSMTPPort=25\r\n"
                               "SSLReceiveUse=1\r\nSSLSendUse=0\r\n";
const std::string kPrefs = "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                           "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                           "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                           "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
                           "user_pref(\"mail.identity.id1.useremail\", \"tb@example.org\");\n"
                           "user_pref(\"mail.server.server1.hostname\", \"pop.tb.example\");\n"
                           "user_pref(\"mail.server.server1.name\", \"Bird\");\n"
                           "user_pref(\"mail.server.server1.port\", 995);\n"
                           "user_pref(\"mail.server.server1.socketType\", 3);\n"
                           "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
                           "user_pref(\"mail.server.server1.userName\", \"tb\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.tb.example\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.port\", 465);\n";

TEST(UninstallRestore, OutlookExpressEudoraAndThunderbirdGetTheirSettingsBackFromOneLog)
{
    test::TempDir dir;
    TRegistryStore reg(dir.path() / "registry");
    const fs::path home = dir.path() / "home";
    const fs::path eudora = dir.path() / "Eudora" / "Eudora.ini";
    const fs::path profile = home / ".thunderbird" / "p.default";
    const fs::path log = dir.path() / "changed_accounts.txt";
    // No POP3 Port and no SMTP Secure Connection are seeded, yet after the restore the test
    // expects 110 and 0 in them.
    reg.WriteString(kCU, kOEKey, "Account Name", "Express");
    reg.WriteString(kCU, kOEKey, "POP3 Server", "pop.oe.example");
    reg.WriteString(kCU, kOEKey, "POP3 User Name", "ollie");
    reg.WriteString(kCU, kOEKey, "SMTP Server", "smtp.oe.example");
    reg.WriteInteger(kCU, kOEKey, "SMTP Port", 587);
    reg.WriteInteger(kCU, kOEKey, "POP3 Secure Connection", 1);
    WriteFileBytes(eudora, kEudoraIni);
    // profiles.ini names p.default as the default, relative profile, which is how prefs.js is
    // found under home.
    WriteFileBytes(home / ".thunderbird" / "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
    WriteFileBytes(profile / "prefs.js", kPrefs);

    TOptions options;
    TAccountList accounts(options);
    TImportTarget target;
    target.Accounts = &accounts;
    // Add builds an account from the imported values and returns what the account list's Add
    // returns.
    target.Add = [&](const TAccountValues& v) {
        auto account = std::make_shared<TAccount>(options);
        account->SetValues(v);
        return accounts.Add(account);
    };
    // Defaults holds the values of a freshly made account, taken before any import.
    target.Defaults = TAccount(options).Snapshot();
    target.LocalPOP3Port = 11000;
    target.LocalSMTPPort = 2525;
    const TMailClientPlaces places {&reg, eudora, home, dir.path() / "config"};
    {
        // The enclosing block ends the importer before the log is read back, so the log is checked
        // as the importer left it.
        TImportObj importer(places, target, log);
        importer.FindAccounts();
        // One account from each of the three clients must be found before importing.
        ASSERT_EQ(importer.Items().size(), 3u);
        importer.BeginImport(true);
        for (const auto& info : importer.Items())
            importer.ImportAccount(*info);
        importer.EndImport();
    }
    // Each log line starts with the client's name up to the first tab. The test expects one line
    // per client, in this fixed order.
    std::istringstream lines(ReadFileBytes(log));
    std::vector<std::string> clients;
    for (std::string line; std::getline(lines, line);)
        clients.push_back(line.substr(0, line.find('\t')));
    ASSERT_EQ(clients, (std::vector<std::string> {"Outlook Express", "Eudora", "Thunderbird"}));
    // These checks prove the import changed all three clients, so the restore checks below cannot
    // pass merely because nothing was touched.
    ASSERT_EQ(reg.ReadString(kCU, kOEKey, "POP3 Server"), "localhost");
    ASSERT_NE(ReadFileBytes(eudora), kEudoraIni);
    ASSERT_NE(ReadFileBytes(profile / "prefs.js"), kPrefs);

    // RestoreMailClients is given only the places and the log; afterwards the log file itself is
    // expected to be gone.
    RestoreMailClients(places, log);
    EXPECT_EQ(reg.ReadString(kCU, kOEKey, "POP3 Server"), "pop.oe.example");
    EXPECT_EQ(reg.ReadString(kCU, kOEKey, "POP3 User Name"), "ollie");
    EXPECT_EQ(reg.ReadInteger(kCU, kOEKey, "POP3 Port"), 110u);
    EXPECT_EQ(reg.ReadString(kCU, kOEKey, "SMTP Server"), "smtp.oe.example");
    EXPECT_EQ(reg.ReadInteger(kCU, kOEKey, "SMTP Port"), 587u);
    EXPECT_EQ(reg.ReadInteger(kCU, kOEKey, "POP3 Secure Connection"), 1u);
    EXPECT_EQ(reg.ReadInteger(kCU, kOEKey, "SMTP Secure Connection"), 0u);
    EXPECT_EQ(ReadFileBytes(eudora), kEudoraIni);
    EXPECT_EQ(ReadFileBytes(profile / "prefs.js"), kPrefs);
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
} // namespace bm

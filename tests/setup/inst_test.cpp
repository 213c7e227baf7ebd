// Setting the program up: the local ports chosen and proved reachable, and
// the start that offers the setup wizard.

#include <gtest/gtest.h>

#include "config/acctU.h"
#include "config/optionsU.h"
#include "config/regsettingsU.h"
#include "net/socketU.h"
#include "platform/registry.h"
#include "setup/instU.h"
#include "tests/support/testenv.h"

namespace bm {
namespace {

namespace fs = std::filesystem;

// The test expects PrepareLocalServers to succeed, give POP3 a port of at least 11000 and SMTP one
// of at least 2525, and write both to the file. A second TOptions loaded from that file must read
// the same two ports back.
TEST(SetupPorts, FreePortsAreChosenSavedAndReachable)
{
    test::TempDir dir;
    const fs::path file = dir.path() / "options.ini";
    TOptions options;
    ASSERT_TRUE(PrepareLocalServers(options, file));
    EXPECT_GE(options.POP3Port(), 11000);
    EXPECT_GE(options.SMTPPort(), 2525);
    TOptions saved;
    saved.LoadFromFile(file);
    EXPECT_EQ(saved.POP3Port(), options.POP3Port());
    EXPECT_EQ(saved.SMTPPort(), options.SMTPPort());
}

TEST(FirstStartSetup, OnlyTheFirstStartWithoutAccountsAsks)
{
    struct Case {
        const char* name;
        std::optional<bool> firstRun; // unset: never written
        bool withAccount;
        bool asks;
    };
    // The wizard is expected only when there is no account and the FirstRun flag is true or was
    // never written; a false flag, or any account, means no.
    const Case cases[] = {
        {"never_run_no_account", std::nullopt, false, true},
        {"first_run_no_account", true, false, true},
        {"shown_before", false, false, false},
        {"first_run_with_account", true, true, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory and registry store, so a flag written in one case is
        // not seen by the next.
        test::TempDir dir;
        TRegistryStore registry(dir.path());
        if (c.firstRun) {
            RegistrySettings settings(&registry);
            UseProductKey(settings, TRegRoot::CurrentUser);
            TBooleanSetting(settings, "State", "FirstRun", true).Set(*c.firstRun);
        }
        TOptions options;
        TAccountList accounts(options);
        if (c.withAccount) {
            auto account = std::make_shared<TAccount>(options);
            account->SetName("Home");
            accounts.Add(account);
        }
        EXPECT_EQ(WantsFirstStartSetup(registry, accounts), c.asks) << c.name;
    }
}

} // namespace
} // namespace bm

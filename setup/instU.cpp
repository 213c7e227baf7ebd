/*
 * Chooses and tests ports for the program's local POP3 and SMTP servers, and decides whether a
 * start should offer first-start setup. PrepareLocalServers handles POP3 first and returns at its
 * failed test, so the SMTP ports are then never chosen. WantsFirstStartSetup reads one per-user
 * flag through registry settings.
 */
#include "setup/instU.h"

#include "config/acctU.h"
#include "config/optionsU.h"
#include "config/regsettingsU.h"
#include "core/loggerU.h"
#include "servers/pop3srvmdl.h"
#include "servers/smtpsrvmdl.h"

#include <string>

namespace bm {

bool PrepareLocalServers(TOptions& options, const std::filesystem::path& optionsFile)
{
    auto [pop3, pop3Ssl] = TLocalPOP3ServerMdl::ChooseFreePorts(options, optionsFile);
    WriteTrace({"Setup: POP3 ports", std::to_string(pop3), std::to_string(pop3Ssl)}, kTraceEvent);
    if (!TLocalPOP3ServerMdl::TestPort(options)) {
        WriteTrace({"Setup: the POP3 port cannot be reached", std::to_string(pop3)}, kTraceEvent);
        return false;
    }
    auto [smtp, smtpSsl] = TLocalSMTPServerMdl::ChooseFreePorts(options, optionsFile);
    WriteTrace({"Setup: SMTP ports", std::to_string(smtp), std::to_string(smtpSsl)}, kTraceEvent);
    if (!TLocalSMTPServerMdl::TestPort(options)) {
        WriteTrace({"Setup: the SMTP port cannot be reached", std::to_string(smtp)}, kTraceEvent);
        return false;
    }
    return true;
}

bool WantsFirstStartSetup(TRegistryStore& registry, const TAccountList& accounts)
{
    RegistrySettings settings(&registry);
    // Points the settings at the product's per-user key before the flag below reads from it.
    UseProductKey(settings, TRegRoot::CurrentUser);
    TBooleanSetting firstRun(settings, "State", "FirstRun", true);
    return firstRun.Get() && accounts.Count() == 0;
}

} // namespace bm

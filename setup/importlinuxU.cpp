// Evolution and Claws Mail: their POP3 accounts are read, never rewritten
// (Evolution's sources are watched and rewritten by its own registry
// service, and Claws Mail rewrites accountrc on exit), so the user is told
// what to type instead.

#include "setup/importclientsU.h"

#include "platform/inifile.h"

#include <algorithm>

namespace bm::importclients {

namespace fs = std::filesystem;

namespace {

// Evolution's security methods as the account's SSL value.
std::uint8_t EvolutionTls(const std::string& method)
{
    if (method == "ssl-on-alternate-port")
        return 2;
    if (method == "starttls-on-standard-port")
        return 3;
    return 0;
}

// Claws Mail's ssl_pop / ssl_smtp: 1 TLS from the first byte, 2 STARTTLS.
std::uint8_t ClawsTls(int ssl)
{
    return ssl == 1 ? 2 : ssl == 2 ? 3 : 0;
}

int PortOr(int port, std::uint8_t tls, int plain, int implicitTls)
{
    return port > 0 ? port : (tls == 2 ? implicitTls : plain);
}

void FinishInfo(TAcctInfo& info)
{
    info.UseAccountUser = info.SmtpUser.empty() || info.SmtpUser == info.Pop3User;
    info.LoggedPop3Tls = info.Pop3Tls;
    info.LoggedSmtpTls = info.SmtpTls;
    info.LoggedPop3Port = info.Pop3Port;
    info.LoggedSmtpPort = info.SmtpPort;
}

} // namespace

void ReadEvolution(const fs::path& configHome, TFound& found)
{
    const fs::path folder = configHome / "evolution" / "sources";
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".source")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    const auto source = [&](const std::string& uid) { return TIniFile(folder / (uid + ".source")); };

    for (const fs::path& file : files) {
        const TIniFile ini(file);
        if (ini.ReadString("Mail Account", "BackendName", "") != "pop")
            continue;
        auto info = std::make_unique<TAcctInfo>();
        info->Client = kEvolution;
        info->Location = file.string();
        info->Name = ini.ReadString("Data Source", "DisplayName", "");
        info->Pop3Server = ini.ReadString("Authentication", "Host", "");
        if (info->Pop3Server.empty())
            continue;
        info->Pop3User = ini.ReadString("Authentication", "User", "");
        info->Pop3Tls = EvolutionTls(ini.ReadString("Security", "Method", "none"));
        info->Pop3Port = PortOr(ini.ReadInteger("Authentication", "Port", 0), info->Pop3Tls, 110, 995);

        const std::string identityUid = ini.ReadString("Mail Account", "IdentityUid", "");
        if (!identityUid.empty()) {
            const TIniFile identity = source(identityUid);
            info->EmailAddress = identity.ReadString("Mail Identity", "Address", "");
            const std::string transportUid = identity.ReadString("Mail Submission", "TransportUid", "");
            if (!transportUid.empty()) {
                const TIniFile transport = source(transportUid);
                info->SmtpServer = transport.ReadString("Authentication", "Host", "");
                info->SmtpUser = transport.ReadString("Authentication", "User", "");
                info->SmtpTls = EvolutionTls(transport.ReadString("Security", "Method", "none"));
                info->SmtpPort = PortOr(transport.ReadInteger("Authentication", "Port", 0), info->SmtpTls, 25, 465);
            }
        }
        if (info->Name.empty())
            info->Name = info->EmailAddress;
        FinishInfo(*info);
        found.push_back(std::move(info));
    }
}

void ReadClawsMail(const fs::path& home, TFound& found)
{
    const fs::path file = home / ".claws-mail" / "accountrc";
    const TIniFile ini(file);
    for (const std::string& section : ini.ReadSections()) {
        if (section.rfind("Account:", 0) != 0 || ini.ReadInteger(section, "protocol", -1) != 0)
            continue; // 0 is POP3
        auto info = std::make_unique<TAcctInfo>();
        info->Client = kClawsMail;
        info->Location = file.string() + "|" + section;
        info->Name = ini.ReadString(section, "account_name", "");
        info->Pop3Server = ini.ReadString(section, "receive_server", "");
        if (info->Pop3Server.empty())
            continue;
        info->Pop3User = ini.ReadString(section, "user_id", "");
        info->Pop3Tls = ClawsTls(ini.ReadInteger(section, "ssl_pop", 0));
        info->Pop3Port = PortOr(ini.ReadInteger(section, "pop_port", 0), info->Pop3Tls, 110, 995);
        info->SmtpServer = ini.ReadString(section, "smtp_server", "");
        info->SmtpTls = ClawsTls(ini.ReadInteger(section, "ssl_smtp", 0));
        info->SmtpPort = PortOr(ini.ReadInteger(section, "smtp_port", 0), info->SmtpTls, 25, 465);
        if (ini.ReadBool(section, "use_smtp_auth", false))
            info->SmtpUser = ini.ReadString(section, "smtp_user_id", "");
        info->EmailAddress = ini.ReadString(section, "address", "");
        if (info->Name.empty())
            info->Name = info->EmailAddress;
        FinishInfo(*info);
        found.push_back(std::move(info));
    }
}

} // namespace bm::importclients

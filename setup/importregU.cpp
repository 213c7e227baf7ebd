// The mail programs whose accounts live in registry keys (Outlook, Outlook
// Express, IncrediMail) and in Eudora's INI file.

#include "setup/importclientsU.h"

#include "platform/inifile.h"
#include "platform/registry.h"

#include <charconv>

namespace bm::importclients {

namespace {

const char* const kOutlookRoot = "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts";
const char* const kOutlookExpressRoot = "Software\\Microsoft\\Internet Account Manager\\Accounts";
const char* const kIncrediMailRoot = "Software\\IncrediMail\\Identities";
// Every read and write in this file goes to this hive, so only the current user's accounts are
// found, rewritten and restored.
const THive kHive = THive::CurrentUser;

// The values that the rewrite changes and the restore puts back.
struct TRegNames {
    // The brace initialisers below fill these members by position, so each name in both tables
    // must stay in the same order as the members, and a new member must be added at the same place
    // in both.
    const char* Pop3Server;
    const char* Pop3User;
    const char* Pop3Port;
    const char* SmtpUser;
    const char* SmtpServer;
    const char* SmtpPort;
    const char* Pop3Secure;
    const char* SmtpSecure;
    const char* Spa; // null: not touched (IncrediMail)
};

// Outlook and Outlook Express share these names, since both are read by ReadOutlookRoot with the
// same value names.
const TRegNames kOutlookNames{"POP3 Server", "POP3 User Name", "POP3 Port", "SMTP User Name", "SMTP Server",
                              "SMTP Port", "POP3 Secure Connection", "SMTP Secure Connection", "POP3 Use Sicily"};
// Spa is null here, so rewrite and restore leave IncrediMail's PopLogSecure value alone even
// though ReadIncrediMail reads it into Spa.
const TRegNames kIncrediMailNames{"PopServer", "PopAccount", "PopPort", "SmtpAccount", "SmtpServer",
                                  "SmtpPort", "SecurePop", "SecureSMTP", nullptr};

// Any client other than kIncrediMail, including kOutlookExpress, gets the Outlook names.
const TRegNames& NamesOf(const std::string& client)
{
    return client == kIncrediMail ? kIncrediMailNames : kOutlookNames;
}

// The clients wrote numbers as DWORDs; a number stored as text is taken too.
int RegInt(TRegistryStore& reg, const std::string& key, const char* name, int def)
{
    // A DWORD value wins; otherwise a string value is parsed whole, so "995" gives 995 while "995
    // " or "abc" gives def, as does a missing value.
    if (auto v = reg.ReadInteger(kHive, key, name))
        return static_cast<int>(*v);
    if (auto s = reg.ReadString(kHive, key, name))
        return ToInt(*s, def);
    return def;
}

std::string RegText(TRegistryStore& reg, const std::string& key, const char* name)
{
    // A missing value reads as empty text, which the callers treat as absent; an empty POP3
    // server, for instance, skips the account.
    return reg.ReadString(kHive, key, name).value_or("");
}

// Appends one TAcctInfo per subkey of root that has a POP3 server, in the order ListSubkeys
// returns them; key keeps the full path so rewrite and restore reopen the same account.
void ReadOutlookRoot(TRegistryStore& reg, const char* root, const char* client, TFound& found)
{
    for (const std::string& sub : reg.ListSubkeys(kHive, root)) {
        const std::string key = std::string(root) + "\\" + sub;
        auto info = std::make_unique<TAcctInfo>();
        info->Pop3Server = RegText(reg, key, "POP3 Server");
        if (info->Pop3Server.empty())
            continue; // IMAP, HTTP mail or news
        info->Client = client;
        info->Location = key;
        info->Name = RegText(reg, key, "Account Name");
        info->Pop3User = RegText(reg, key, "POP3 User Name");
        info->SmtpServer = RegText(reg, key, "SMTP Server");
        info->EmailAddress = RegText(reg, key, "SMTP Email Address");
        // Any nonzero Sicily value counts as SPA; the default 0 covers a missing value.
        info->Spa = RegInt(reg, key, "POP3 Use Sicily", 0) != 0;
        info->Pop3Port = RegInt(reg, key, "POP3 Port", 110);
        info->SmtpPort = RegInt(reg, key, "SMTP Port", 25);
        info->SmtpUser = RegText(reg, key, "SMTP User Name");
        // A nonzero secure flag is stored as 3 for SMTP and 2 for POP3; RestoreRegistryClient
        // turns any nonzero value back into 1.
        info->SmtpTls = RegInt(reg, key, "SMTP Secure Connection", 0) != 0 ? 3 : 0;
        info->Pop3Tls = RegInt(reg, key, "POP3 Secure Connection", 0) != 0 ? 2 : 0;
        // The SMTP login counts as the account's own when none is set or it equals the POP3 user;
        // SMTP user "u" with POP3 user "u" gives true.
        info->UseAccountUser = info->SmtpUser.empty() || info->SmtpUser == info->Pop3User;
        // The Logged copies equal the values read, defaults included: a missing POP3 Port is
        // logged as 110, so a restore writes 110 where there was no value.
        info->LoggedPop3Tls = info->Pop3Tls;
        info->LoggedSmtpTls = info->SmtpTls;
        info->LoggedPop3Port = info->Pop3Port;
        info->LoggedSmtpPort = info->SmtpPort;
        found.push_back(std::move(info));
    }
}

// Eudora's [Settings] account and its personalities, each a section.
std::unique_ptr<TAcctInfo> ReadEudoraSection(const TIniFile& ini, const std::string& section,
                                             const std::string& name, int popPort, int smtpPort)
{
    // A section without POPAccount is no account and yields null, which ReadEudora skips.
    const std::string popAccount = ini.ReadString(section, "POPAccount", "");
    if (popAccount.empty())
        return nullptr;
    auto info = std::make_unique<TAcctInfo>();
    info->Client = kEudora;
    info->Location = section;
    info->Name = name;
    // EmailAddress takes the text before the last '@' of POPAccount, or all of it when there is
    // none; "a@b@c" gives "a@b".
    const auto at = popAccount.rfind('@');
    info->EmailAddress = at == std::string::npos ? popAccount : popAccount.substr(0, at);
    info->Pop3Server = ini.ReadString(section, "PopServer", "");
    info->Pop3User = ini.ReadString(section, "LoginName", "");
    info->SmtpServer = ini.ReadString(section, "SMTPServer", "");
    // The SMTP login is the POP3 login here, and UseAccountUser is always true for Eudora.
    info->SmtpUser = info->Pop3User;
    // Kerberos authentication fills the SPA flag that the registry clients read from their own
    // values.
    info->Spa = ini.ReadBool(section, "AuthenticateKerberos", false);
    // The ports come from [Settings] for every section, so the main account and all personalities
    // share one POP3 and one SMTP port.
    info->Pop3Port = info->LoggedPop3Port = popPort;
    info->SmtpPort = info->LoggedSmtpPort = smtpPort;
    // Eudora's own numbers, kept as they are.
    info->Pop3Tls = info->LoggedPop3Tls = static_cast<std::uint8_t>(ini.ReadInteger(section, "SSLReceiveUse", 0));
    info->SmtpTls = info->LoggedSmtpTls = static_cast<std::uint8_t>(ini.ReadInteger(section, "SSLSendUse", 0));
    info->UseAccountUser = true;
    return info;
}

} // namespace

// The whole text must be a decimal int: "25" gives 25 and "-1" gives -1, while "", "25x", " 25",
// "+25" or a value beyond int's range give def.
int ToInt(const std::string& text, int def)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && ptr == end && !text.empty() ? v : def;
}

std::string LocalLogin(const std::string& user, const std::string& host)
{
    // The real server rides after an '@', so user "u" and host "h" give "u@h"; an empty user gives
    // "@h".
    return user + "@" + host;
}

// Outlook accounts are appended before Outlook Express accounts.
void ReadOutlookClients(TRegistryStore& registry, TFound& found)
{
    ReadOutlookRoot(registry, kOutlookRoot, kOutlook, found);
    ReadOutlookRoot(registry, kOutlookExpressRoot, kOutlookExpress, found);
}

void ReadIncrediMail(TRegistryStore& reg, TFound& found)
{
    // Walks every identity and then its Accounts subkey; only accounts whose Technology value is
    // exactly "POP3" are taken.
    for (const std::string& identity : reg.ListSubkeys(kHive, kIncrediMailRoot)) {
        const std::string accounts = std::string(kIncrediMailRoot) + "\\" + identity + "\\Accounts";
        for (const std::string& sub : reg.ListSubkeys(kHive, accounts)) {
            const std::string key = accounts + "\\" + sub;
            if (RegText(reg, key, "Technology") != "POP3")
                continue;
            auto info = std::make_unique<TAcctInfo>();
            info->Client = kIncrediMail;
            info->Location = key;
            info->Name = RegText(reg, key, "AccountName");
            info->Pop3Server = RegText(reg, key, "PopServer");
            info->Pop3User = RegText(reg, key, "PopAccount");
            // The Logged port is the value read or its default, so a missing PopPort is restored
            // as 110.
            info->Pop3Port = info->LoggedPop3Port = RegInt(reg, key, "PopPort", 110);
            info->SmtpServer = RegText(reg, key, "SmtpServer");
            info->SmtpPort = info->LoggedSmtpPort = RegInt(reg, key, "SmtpPort", 25);
            info->SmtpUser = RegText(reg, key, "SmtpAccount");
            info->EmailAddress = RegText(reg, key, "EmailAddress");
            info->Spa = RegInt(reg, key, "PopLogSecure", 0) != 0;
            // A nonzero secure flag becomes 2 for POP3 and 3 for SMTP, as in ReadOutlookRoot.
            info->Pop3Tls = info->LoggedPop3Tls = RegInt(reg, key, "SecurePop", 0) != 0 ? 2 : 0;
            info->SmtpTls = info->LoggedSmtpTls = RegInt(reg, key, "SecureSMTP", 0) != 0 ? 3 : 0;
            // Unlike ReadOutlookRoot, the SMTP account is compared with AccountName, not with the
            // POP3 account.
            info->UseAccountUser = info->SmtpUser.empty() || info->SmtpUser == info->Name;
            found.push_back(std::move(info));
        }
    }
}

void ReadEudora(const std::filesystem::path& iniPath, TFound& found)
{
    // An empty path means there is no Eudora INI to read, and nothing is added.
    if (iniPath.empty())
        return;
    const TIniFile ini(iniPath);
    // The ports live once in [Settings] and are passed to every section read below.
    const int popPort = ini.ReadInteger("Settings", "POPPort", 110);
    const int smtpPort = ini.ReadInteger("Settings", "SMTPPort", 25);
    // The main account comes first in found, followed by the personalities in the order
    // [Personalities] lists them.
    if (auto info = ReadEudoraSection(ini, "Settings", "Main Eudora account", popPort, smtpPort))
        found.push_back(std::move(info));
    for (const auto& [key, section] : ini.ReadSectionValues("Personalities")) {
        // Only each entry's value is used: it names the section, and the display name is its text
        // after the first '-', so "Persona-Work" gives "Work"; a value without '-' is used whole.
        const auto dash = section.find('-');
        const std::string name = dash == std::string::npos ? section : section.substr(dash + 1);
        if (auto info = ReadEudoraSection(ini, section, name, popPort, smtpPort))
            found.push_back(std::move(info));
    }
}

// Both hosts become "localhost", the POP3 login becomes user@realserver so the real server is
// kept, and the secure flags are cleared.
void RewriteRegistryClient(TRegistryStore& reg, const TAcctInfo& info, int pop3Port, int smtpPort)
{
    const TRegNames& n = NamesOf(info.Client);
    const std::string& key = info.Location;
    reg.WriteString(kHive, key, n.Pop3Server, "localhost");
    reg.WriteString(kHive, key, n.Pop3User, LocalLogin(info.Pop3User, info.Pop3Server));
    reg.WriteInteger(kHive, key, n.Pop3Port, static_cast<std::uint32_t>(pop3Port));
    // An empty SMTP user is left as it is rather than becoming "@server".
    if (!info.SmtpUser.empty())
        reg.WriteString(kHive, key, n.SmtpUser, LocalLogin(info.SmtpUser, info.SmtpServer));
    reg.WriteString(kHive, key, n.SmtpServer, "localhost");
    reg.WriteInteger(kHive, key, n.SmtpPort, static_cast<std::uint32_t>(smtpPort));
    reg.WriteInteger(kHive, key, n.SmtpSecure, 0);
    reg.WriteInteger(kHive, key, n.Pop3Secure, 0);
    // Only the Outlook names carry an SPA value; IncrediMail's table leaves it null, so nothing is
    // written there.
    if (n.Spa)
        reg.WriteInteger(kHive, key, n.Spa, 0);
}

// Servers and login change only in the account's own section, but the ports go to [Settings] and
// so apply to every Eudora account in the file; the Kerberos setting is left as it is.
void RewriteEudora(const std::filesystem::path& iniPath, const TAcctInfo& info, int pop3Port, int smtpPort)
{
    TIniFile ini(iniPath);
    ini.WriteString(info.Location, "PopServer", "localhost");
    ini.WriteString(info.Location, "LoginName", LocalLogin(info.Pop3User, info.Pop3Server));
    ini.WriteString(info.Location, "SMTPServer", "localhost");
    ini.WriteInteger(info.Location, "SSLReceiveUse", 0);
    ini.WriteInteger(info.Location, "SSLSendUse", 0);
    ini.WriteInteger("Settings", "POPPort", pop3Port);
    ini.WriteInteger("Settings", "SMTPPort", smtpPort);
    ini.UpdateFile();
}

void RestoreRegistryClient(TRegistryStore& reg, const TLogLine& l)
{
    // A key the user has deleted since stays deleted.
    if (!reg.KeyExists(kHive, l.Location))
        return;
    // Servers, logins and ports are written back as logged, and the SMTP user is written even when
    // empty.
    const TRegNames& n = NamesOf(l.Client);
    const std::string& key = l.Location;
    reg.WriteString(kHive, key, n.Pop3Server, l.Pop3Server);
    reg.WriteString(kHive, key, n.Pop3User, l.Pop3User);
    reg.WriteInteger(kHive, key, n.Pop3Port, static_cast<std::uint32_t>(l.Pop3Port));
    reg.WriteString(kHive, key, n.SmtpServer, l.SmtpServer);
    reg.WriteInteger(kHive, key, n.SmtpPort, static_cast<std::uint32_t>(l.SmtpPort));
    reg.WriteString(kHive, key, n.SmtpUser, l.SmtpUser);
    if (n.Spa)
        reg.WriteInteger(kHive, key, n.Spa, l.Spa ? 1 : 0);
    // The secure flags go back as 1 or 0, so the 2 and 3 stored by the readers both become 1.
    reg.WriteInteger(kHive, key, n.Pop3Secure, l.Pop3Tls != 0 ? 1 : 0);
    reg.WriteInteger(kHive, key, n.SmtpSecure, l.SmtpTls != 0 ? 1 : 0);
}

void RestoreEudora(const std::filesystem::path& iniPath, const TLogLine& l)
{
    if (iniPath.empty())
        return; // Eudora is gone: nothing to give back
    TIniFile ini(iniPath);
    ini.WriteString(l.Location, "PopServer", l.Pop3Server);
    ini.WriteString(l.Location, "LoginName", l.Pop3User);
    ini.WriteString(l.Location, "SMTPServer", l.SmtpServer);
    // Eudora's SSL numbers were logged unchanged, so they are written back as they stand, unlike
    // the registry clients' 0/1 flags.
    ini.WriteInteger(l.Location, "SSLReceiveUse", l.Pop3Tls);
    ini.WriteInteger(l.Location, "SSLSendUse", l.SmtpTls);
    // The ports go back to [Settings], which holds them for every personality.
    ini.WriteInteger("Settings", "POPPort", l.Pop3Port);
    ini.WriteInteger("Settings", "SMTPPort", l.SmtpPort);
    ini.UpdateFile();
}

} // namespace bm::importclients

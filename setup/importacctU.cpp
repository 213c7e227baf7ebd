#include "setup/importacctU.h"

#include "config/badmailreplyU.h"
#include "config/optionsU.h"
#include "config/textcaseU.h"
#include "core/commonsU.h"
#include "platform/atomicfile.h"
#include "platform/registry.h"
#include "platform/shellU.h"
#include "setup/importclientsU.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <unistd.h>

namespace bm {

namespace fs = std::filesystem;
using namespace importclients;

namespace {

bool IsLocalHost(const std::string& host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool ReadOnlyClient(const TAcctInfo& info)
{
    return info.Client == kEvolution || info.Client == kClawsMail;
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::vector<std::string> LogLines(const fs::path& log)
{
    std::string text;
    if (!ReadWholeFile(log, text))
        throw EImportError("The change log can't be read: " + log.string());
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

void TakeFormerSmtpSettings(TFound& found, const fs::path& changeLog, int local)
{
    std::error_code ec;
    if (local <= 0 || !fs::exists(changeLog, ec))
        return;
    std::vector<TLogLine> log;
    try {
        for (const std::string& text : LogLines(changeLog))
            log.push_back(ParseLogLine(text));
    } catch (const EImportError&) {
        return; // reading never fails: the account keeps what its client says
    }
    for (auto& info : found)
        if (info->Client == kThunderbird && IsLocalHost(info->SmtpServer) && info->SmtpPort == local)
            TakeFormerSmtp(*info, log);
}

} // namespace

namespace importclients {

std::string FormatLogLine(const TAcctInfo& i)
{
    // A TAB or line break inside a field would shift every later field.
    const auto f = [](std::string s) {
        std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
        return s;
    };
    return f(i.Client) + "\t" + f(i.Location) + "\t" + f(i.Pop3Server) + "\t" + std::to_string(i.LoggedPop3Port) +
           "\t" + f(i.Pop3User) + "\t" + f(i.SmtpServer) + "\t" + std::to_string(i.LoggedSmtpPort) + "\t" +
           f(i.SmtpUser) + "\t" + (i.Spa ? "1" : "0") + "\t" + std::to_string(i.LoggedPop3Tls) + "\t" +
           std::to_string(i.LoggedSmtpTls);
}

TLogLine ParseLogLine(const std::string& line)
{
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 11)
        throw EImportError("The change log holds a line that can't be read: " + line);
    TLogLine l;
    l.Client = f[0];
    l.Location = f[1];
    l.Pop3Server = f[2];
    l.Pop3Port = ToInt(f[3], 110);
    l.Pop3User = f[4];
    l.SmtpServer = f[5];
    l.SmtpPort = ToInt(f[6], -1);
    if (l.SmtpPort < 0)
        throw EImportError("'" + f[6] + "' is not a valid integer value (the SMTP port of the change log)");
    l.SmtpUser = f[7];
    const int pop3Tls = ToInt(f[9], -1);
    const int smtpTls = ToInt(f[10], -1);
    if ((f[8] == "0" || f[8] == "1") && pop3Tls >= 0 && smtpTls >= 0) {
        l.Spa = f[8] == "1";
        l.Pop3Tls = pop3Tls;
        l.SmtpTls = smtpTls;
    }
    return l;
}

} // namespace importclients

TMailClientPlaces TMailClientPlaces::ForCurrentUser()
{
    return {&bm::Registry(), FindEudoraIni(), GetHomeFolder(), GetXdgConfigHome()};
}

std::string ManualChangesText(const std::vector<TManualChange>& changes)
{
    std::string text;
    for (const TManualChange& c : changes) {
        if (!text.empty())
            text += "\n";
        text += "In " + c.Client + ", change the account '" + c.AccountName + "' to these settings:\n";
        text += "  Incoming server (POP3): " + c.Pop3Host + ", port " + std::to_string(c.Pop3Port) +
                ", no encryption\n";
        text += "  User name: " + c.Pop3User + "\n";
        if (!c.SmtpHost.empty())
            text += "  Outgoing server (SMTP): " + c.SmtpHost + ", port " + std::to_string(c.SmtpPort) +
                    ", no encryption, no authentication\n";
    }
    return text;
}

TImportTarget ListImportTarget(TAccountList& accounts, const TOptions& options, const TBadMailReplies& replies)
{
    TImportTarget t;
    t.Accounts = &accounts;
    t.Add = [&accounts, &options](const TAccountValues& values) {
        auto account = std::make_shared<TAccount>(options);
        account->SetValues(values);
        return accounts.Add(account);
    };
    t.Save = [&accounts] { accounts.SaveToFile(); };
    t.Defaults = TAccount(options).Snapshot();
    {
        std::lock_guard lock(replies.Mutex());
        if (replies.Count() > 0)
            t.BadMailReply = replies.Item(0)->ID;
    }
    t.LocalPOP3Port = options.POP3Port();
    t.LocalSMTPPort = options.SMTPPort();
    return t;
}

fs::path ChangeLogPath()
{
    const fs::path programFolder = GetProgramFolder();
    const fs::path besideProgram = programFolder / kChangeLogName;
    std::error_code ec;
    if (fs::exists(besideProgram, ec) || (!programFolder.empty() && access(programFolder.c_str(), W_OK) == 0))
        return besideProgram;
    return GetDataFolder() / kChangeLogName;
}

struct TImportObj::Impl {
    TMailClientPlaces places;
    TImportTarget target;
    fs::path changeLog;
    bool logging = false;
};

TImportObj::TImportObj(TMailClientPlaces places, TImportTarget target, fs::path changeLog)
    : impl_(std::make_unique<Impl>(Impl{places, std::move(target), std::move(changeLog), false}))
{
}

TImportObj::~TImportObj() = default;

void TImportObj::FindAccounts()
{
    items_.clear();
    const TMailClientPlaces& p = impl_->places;
    TFound found;
    if (p.Registry) {
        ReadOutlookClients(*p.Registry, found);
        ReadIncrediMail(*p.Registry, found);
    }
    ReadEudora(p.EudoraIni, found);
    if (!p.Home.empty())
        ReadThunderbird(p.Home, found);
    TakeFormerSmtpSettings(found, impl_->changeLog, impl_->target.LocalSMTPPort);
    if (!p.ConfigHome.empty())
        ReadEvolution(p.ConfigHome, found);
    if (!p.Home.empty())
        ReadClawsMail(p.Home, found);
    // An account already pointed at our own POP3 server was imported before:
    // taking it again would make the program fetch mail from itself.
    const int local = impl_->target.LocalPOP3Port;
    for (auto& info : found)
        if (!(local > 0 && IsLocalHost(info->Pop3Server) && info->Pop3Port == local))
            items_.push_back(std::move(info));
}

void TImportObj::CheckCanRewrite(const std::vector<const TAcctInfo*>& accounts) const
{
    for (const TAcctInfo* info : accounts)
        if (info->Client == kThunderbird && ThunderbirdRunning(ThunderbirdProfile(info->Location)))
            throw EMailClientRunning(kCloseThunderbirdFirst);
}

void TImportObj::BeginImport(bool rewrite)
{
    impl_->logging = rewrite;
    manual_.clear();
}

namespace {

std::string ImportedName(const TAcctInfo& info, const TAccountList& accounts)
{
    // Made safe first, so that the name checked for a clash is the one stored.
    std::string name = MakeSafeFileName(info.Name);
    if (!IsValidAccountName(name) || name.empty())
        name = MakeSafeFileName(!info.EmailAddress.empty() ? info.EmailAddress : info.Pop3Server);
    if (!IsValidAccountName(name) || name.empty())
        name = "Imported account";
    // The account editor refuses a name that differs only in letter case,
    // so the import does too.
    const auto taken = [&](const std::string& n) {
        const auto items = accounts.Items();
        return std::any_of(items.begin(), items.end(),
                           [&](const TAccountPtr& a) { return SameTextIgnoringCase(a->Name(), n); });
    };
    while (taken(name))
        name = "Copy of " + name;
    return name;
}

} // namespace

TAccountPtr TImportObj::ImportAccount(const TAcctInfo& info)
{
    const TImportTarget& t = impl_->target;
    const bool rewrite = impl_->logging && !ReadOnlyClient(info);
    if (rewrite)
        CheckCanRewrite({&info});

    TAccountValues v = t.Defaults;
    v.Name = ImportedName(info, *t.Accounts);
    v.Incoming.Server = info.Pop3Server;
    v.Incoming.UserName = info.Pop3User;
    v.Incoming.Port = info.Pop3Port;
    v.Incoming.SSL = info.Pop3Tls;
    v.Outgoing.Server = info.SmtpServer;
    v.Outgoing.EMailAddresses.clear();
    if (!info.EmailAddress.empty())
        v.Outgoing.EMailAddresses.push_back(info.EmailAddress);
    v.Outgoing.DefaultEMailAddress = info.EmailAddress;
    v.Outgoing.BadMailReply = t.BadMailReply;
    v.Outgoing.Port = info.SmtpPort;
    v.Outgoing.UseAccountUser = info.UseAccountUser;
    v.Outgoing.SSL = info.SmtpTls;
    TAccountPtr account = t.Add(v);

    if (!impl_->logging)
        return account;
    if (ReadOnlyClient(info)) {
        manual_.push_back({info.Client, info.Name, "127.0.0.1", t.LocalPOP3Port,
                           LocalLogin(info.Pop3User, info.Pop3Server), info.SmtpServer.empty() ? "" : "127.0.0.1",
                           t.LocalSMTPPort});
        return account;
    }
    // The line first: a client rewritten without its line could never be
    // given back.
    std::string log;
    ReadWholeFile(impl_->changeLog, log); // missing: a new log
    if (!log.empty() && log.back() != '\n')
        log += "\r\n";
    try {
        WriteFileAtomic(impl_->changeLog, log + FormatLogLine(info) + "\r\n");
    } catch (const std::exception& e) {
        throw EImportError(std::string("The change log can't be written: ") + e.what());
    }
    const TMailClientPlaces& p = impl_->places;
    try {
        if (info.Client == kThunderbird)
            RewriteThunderbird(info, t.LocalPOP3Port, t.LocalSMTPPort);
        else if (StartsWith(info.Client, "Outlook") || info.Client == kIncrediMail) {
            if (p.Registry)
                RewriteRegistryClient(*p.Registry, info, t.LocalPOP3Port, t.LocalSMTPPort);
        } else if (!p.EudoraIni.empty())
            RewriteEudora(p.EudoraIni, info, t.LocalPOP3Port, t.LocalSMTPPort);
    } catch (const EImportError&) {
        throw;
    } catch (const std::exception& e) {
        // The client still points at its real servers: say so.
        throw EImportError(info.Client + " can't be pointed at " + GetProductName() + ": " + e.what());
    }
    return account;
}

void TImportObj::EndImport()
{
    impl_->logging = false;
    const TImportTarget& t = impl_->target;
    if (t.Save && t.Accounts && t.Accounts->Modified())
        t.Save();
}

void RestoreMailClients(const TMailClientPlaces& places, const fs::path& changeLogPath)
{
    std::error_code ec;
    if (!fs::exists(changeLogPath, ec))
        return;
    // Every line is read and every profile checked before anything changes,
    // so that a refusal leaves the clients and the log as they were.
    std::vector<TLogLine> lines;
    for (const std::string& text : LogLines(changeLogPath))
        lines.push_back(ParseLogLine(text));
    std::map<fs::path, std::vector<TLogLine>> profiles;
    for (const TLogLine& l : lines)
        if (l.Client == kThunderbird)
            profiles[ThunderbirdProfile(l.Location)].push_back(l);
    for (const auto& [profile, unused] : profiles)
        if (ThunderbirdRunning(profile))
            throw EMailClientRunning(kCloseThunderbirdFirst);

    try {
        for (const TLogLine& l : lines) {
            if (l.Client == kThunderbird)
                continue;
            if (StartsWith(l.Client, "Outlook") || l.Client == kIncrediMail) {
                if (places.Registry)
                    RestoreRegistryClient(*places.Registry, l);
            } else {
                RestoreEudora(places.EudoraIni, l);
            }
        }
        for (const auto& [profile, profileLines] : profiles)
            RestoreThunderbird(profile, profileLines);
    } catch (const EImportError&) {
        throw;
    } catch (const std::exception& e) {
        throw EImportError(std::string("The mail programs' settings can't be restored: ") + e.what());
    }
    if (!fs::remove(changeLogPath, ec) && ec)
        throw EImportError("The change log can't be deleted: " + ec.message());
}

} // namespace bm

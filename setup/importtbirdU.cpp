// Thunderbird: its POP3 accounts in each profile's prefs.js, rewritten to the
// local servers and given back.
//
// prefs.js is a list of lines user_pref("name", value); where value is a
// JavaScript string, integer or boolean. Thunderbird rewrites the whole file
// when it exits and reads user.js after prefs.js at start, so the values we
// set go to both; they are changed only while no Thunderbird holds the
// profile (its "lock" symlink, or ".parentlock").

#include "setup/importclientsU.h"

#include "core/commonsU.h"
#include "platform/atomicfile.h"
#include "platform/inifile.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace bm::importclients {

namespace fs = std::filesystem;

namespace {

using TPrefMap = std::map<std::string, std::string>; // name -> value as written
// A pref to set to a value as written, or to remove (nullopt).
using TPrefChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Holds prefs.js as it was before the first rewrite since the last restore; RestoreThunderbird
// puts it back whole only while the sum file still matches.
const char* const kBackupName = "prefs.js.brixmoor-bak";
// MD5 of the prefs.js we wrote last: while prefs.js still has it, nothing
// else changed the file and the backup can be put back whole.
const char* const kWrittenSumName = "prefs.js.brixmoor-sum";
// Appended to every line WriteUserJs adds; WriteUserJs and RestoreUserJs find their own lines by
// this text alone, so it must stay the same for earlier lines to be found.
const char* const kUserJsMark = " // Brixmoor: removed when Brixmoor is uninstalled";

// The regex is built once on first use and shared by every parse.
const std::regex& PrefLine()
{
    // Group 1 is the name, which may hold backslash escapes; group 2 is the value as written,
    // trimmed. user_pref("mail.server.server1.port", 995); gives name mail.server.server1.port and
    // value 995. A trailing \r is allowed so CRLF files match.
    static const std::regex re(R"re(^\s*user_pref\(\s*"((?:[^"\\]|\\.)*)"\s*,\s*(.*?)\s*\)\s*;\s*\r?$)re");
    return re;
}

// getline splits on '\n' only, so a '\r' stays on the line; a last line without newline is kept,
// and no empty line follows a final newline.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Drops each backslash and keeps the character after it, turning n and t into newline and tab; a
// lone trailing backslash is kept. The text a\"b, with a backslash before the quote, gives a"b.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// Escapes only quotes and backslashes, so Unescape gives back exactly the text passed in.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Names are unescaped, but values are kept as written, quotes included, so PrefText and PrefInt
// decide how to read them.
TPrefMap ParsePrefs(const std::string& text)
{
    TPrefMap prefs;
    std::smatch m;
    for (const std::string& line : SplitLines(text))
        if (std::regex_match(line, m, PrefLine()))
            prefs[Unescape(m[1])] = m[2]; // a later line wins, as in Thunderbird
    return prefs;
}

// A quoted value is unquoted and unescaped; any other value, such as true or 995, comes back as
// written; a missing pref gives empty text, the same as an empty string.
std::string PrefText(const TPrefMap& prefs, const std::string& name)
{
    const auto it = prefs.find(name);
    if (it == prefs.end())
        return {};
    const std::string& v = it->second;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return Unescape(v.substr(1, v.size() - 2));
    return v;
}

// Only a plain non-negative decimal is taken: 995 gives 995, while a quoted "995", true, -1 or a
// missing pref give nullopt.
std::optional<int> PrefInt(const TPrefMap& prefs, const std::string& name)
{
    const auto it = prefs.find(name);
    if (it == prefs.end())
        return std::nullopt;
    const int v = ToInt(it->second, -1);
    return v < 0 ? std::nullopt : std::optional<int>(v);
}

std::string PrefLineText(const std::string& name, const std::string& value)
{
    // value goes in as written, so callers quote strings themselves; name a.b with value 5 gives
    // user_pref("a.b", 5);.
    return "user_pref(" + Quote(name) + ", " + value + ");";
}

// text with each named pref's lines replaced by the new value (or removed);
// a pref not in the file is appended. Every other byte stays.
std::string SetPrefs(const std::string& text, const TPrefChanges& requested)
{
    // Two accounts may share an SMTP server: its prefs come twice, alike.
    TPrefChanges changes;
    // The first request for a name wins; later ones with the same name are dropped.
    for (const auto& c : requested)
        if (std::none_of(changes.begin(), changes.end(), [&](const auto& d) { return d.first == c.first; }))
            changes.push_back(c);
    // done marks which changes met a line in the file, so the others can be appended after the
    // walk.
    std::vector<bool> done(changes.size(), false);
    std::string out;
    std::smatch m;
    std::size_t pos = 0;
    // Each line is taken with its '\n', so untouched lines are copied byte for byte, CRLF endings
    // included.
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\n')
            bare.pop_back();
        // The file's name is unescaped before comparing, the same form the change list holds.
        const auto it = std::regex_match(bare, m, PrefLine())
                            ? std::find_if(changes.begin(), changes.end(),
                                           [&](const auto& c) { return c.first == Unescape(m[1]); })
                            : changes.end();
        if (it == changes.end()) {
            out += line;
            continue;
        }
        // Every line with a changed name is replaced, so a pref written twice gets the new value
        // on both lines; the new line ends in a bare '\n'.
        done[static_cast<std::size_t>(it - changes.begin())] = true;
        // A nullopt value removes the line and writes nothing in its place.
        if (it->second)
            out += PrefLineText(it->first, *it->second) + "\n";
    }
    // Changes that met no line are appended, except removals, which find nothing to remove.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (done[i] || !changes[i].second)
            continue;
        // A file whose last line lacks '\n' gets one first, so the new line starts on its own
        // line.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += PrefLineText(changes[i].first, *changes[i].second) + "\n";
    }
    return out;
}

// Profiles of profiles.ini, the default one first: the install's default
// (newer Thunderbird), then the profile marked Default=1, then the others.
std::vector<fs::path> Profiles(const fs::path& home)
{
    // Relative Path values are taken under ~/.thunderbird, the folder holding profiles.ini.
    const fs::path root = home / ".thunderbird";
    const TIniFile ini(root / "profiles.ini");
    std::vector<std::string> installDefaults;
    std::vector<std::pair<int, fs::path>> ranked;
    // Every Install section's Default is collected first, since a Profile section may come before
    // the Install section that names it.
    for (const std::string& section : ini.ReadSections())
        if (section.rfind("Install", 0) == 0)
            installDefaults.push_back(ini.ReadString(section, "Default", ""));
    for (const std::string& section : ini.ReadSections()) {
        if (section.rfind("Profile", 0) != 0)
            continue;
        const std::string path = ini.ReadString(section, "Path", "");
        if (path.empty())
            continue;
        // IsRelative defaults to 1, so a Profile section without it is read as relative.
        const bool relative = ini.ReadInteger(section, "IsRelative", 1) != 0;
        // Rank 0 for a path named by any Install section, 1 for Default=1, 2 for the rest; the
        // Install Default is compared with Path as written.
        const int rank = std::find(installDefaults.begin(), installDefaults.end(), path) != installDefaults.end() ? 0
                         : ini.ReadBool(section, "Default", false)                                              ? 1
                                                                                                                : 2;
        ranked.emplace_back(rank, relative ? root / path : fs::path(path));
    }
    // stable_sort keeps the file's order within each rank.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    // A path listed twice is kept once, at its best rank.
    for (const auto& [rank, path] : ranked)
        if (std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    return out;
}

// Items are not trimmed; empty items are dropped, so "account1,,account2," gives two items.
std::vector<std::string> SplitList(const std::string& s)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Thunderbird's socketType / try_ssl as the account's SSL value: 1 try
// STARTTLS, 2 STARTTLS required, 3 TLS from the first byte.
std::uint8_t TlsOf(int socketType)
{
    // 1 stays 1, while 2 and 3 swap; any other value, including a missing pref read as 0, gives 0.
    switch (socketType) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
    }
}

std::string OptionalText(const std::optional<int>& v)
{
    // An absent value becomes empty text, which FormerNumber later reads as removing the pref.
    return v ? std::to_string(*v) : std::string();
}

// Returns null when the account's server is missing, is not pop3 or has no hostname, so other
// account types are skipped.
std::unique_ptr<TAcctInfo> ReadAccount(const fs::path& profile, const TPrefMap& prefs, const std::string& account)
{
    const std::string server = PrefText(prefs, "mail.account." + account + ".server");
    const std::string s = "mail.server." + server + ".";
    if (server.empty() || PrefText(prefs, s + "type") != "pop3" || PrefText(prefs, s + "hostname").empty())
        return nullptr;
    // Only the first identity is used, for both the address and the SMTP server.
    const auto identities = SplitList(PrefText(prefs, "mail.account." + account + ".identities"));
    const std::string id = identities.empty() ? "" : "mail.identity." + identities.front() + ".";
    // An identity without its own smtpServer, or an account without identity, falls back to
    // mail.smtp.defaultserver; if that is empty too, the account has no SMTP part.
    std::string smtp = id.empty() ? "" : PrefText(prefs, id + "smtpServer");
    if (smtp.empty())
        smtp = PrefText(prefs, "mail.smtp.defaultserver");
    const std::string t = "mail.smtpserver." + smtp + ".";

    auto info = std::make_unique<TAcctInfo>();
    info->Client = kThunderbird;
    info->EmailAddress = id.empty() ? "" : PrefText(prefs, id + "useremail");
    info->Name = PrefText(prefs, s + "name");
    if (info->Name.empty())
        info->Name = info->EmailAddress;
    info->Pop3Server = PrefText(prefs, s + "hostname");
    info->Pop3User = PrefText(prefs, s + "userName");
    const int socketType = PrefInt(prefs, s + "socketType").value_or(0);
    const std::optional<int> port = PrefInt(prefs, s + "port");
    // A missing port defaults by socketType, 995 for 3 and 110 otherwise, but LoggedPop3Port keeps
    // 0 so a restore removes the pref instead of writing a default.
    info->Pop3Port = port.value_or(socketType == 3 ? 995 : 110);
    info->LoggedPop3Port = port.value_or(0);
    info->Pop3Tls = TlsOf(socketType);
    // The log keeps the raw socketType, not the TlsOf value, so it can be written back unchanged.
    info->LoggedPop3Tls = static_cast<std::uint8_t>(socketType);
    const std::optional<int> auth = PrefInt(prefs, s + "authMethod");
    // Encrypted password, Kerberos or NTLM: the SPA of the other clients.
    info->Spa = auth && (*auth == 4 || *auth == 5 || *auth == 6);
    std::optional<int> smtpAuth;
    if (!smtp.empty()) {
        info->SmtpServer = PrefText(prefs, t + "hostname");
        info->SmtpUser = PrefText(prefs, t + "username");
        const int trySsl = PrefInt(prefs, t + "try_ssl").value_or(0);
        const std::optional<int> smtpPort = PrefInt(prefs, t + "port");
        // A missing or zero port gives 465 for try_ssl 3 and 25 otherwise; LoggedSmtpPort keeps 0
        // for a missing pref, as for POP3.
        info->SmtpPort = smtpPort && *smtpPort > 0 ? *smtpPort : (trySsl == 3 ? 465 : 25);
        info->LoggedSmtpPort = smtpPort.value_or(0);
        info->SmtpTls = TlsOf(trySsl);
        info->LoggedSmtpTls = static_cast<std::uint8_t>(trySsl);
        smtpAuth = PrefInt(prefs, t + "authMethod");
    } else {
        // With no SMTP server the SMTP port and its logged copy are 0 and the SMTP texts stay
        // empty.
        info->SmtpPort = info->LoggedSmtpPort = 0;
    }
    info->UseAccountUser = info->SmtpUser.empty() || info->SmtpUser == info->Pop3User;
    // Packs profile|server id|smtp id|authMethod|SMTP authMethod, for instance P|server2|smtp1|3|
    // when the SMTP auth is absent; the auth values are restored from here.
    info->Location = profile.string() + "|" + server + "|" + smtp + "|" + OptionalText(auth) + "|" +
                     OptionalText(smtpAuth);
    return info;
}

// The five fields of a Location string as ReadAccount builds it.
struct TLocation {
    fs::path Profile;
    std::string Server, Smtp, Auth, SmtpAuth;
};

// The profile path may itself hold "|": the four ids are taken from the right.
TLocation ParseLocation(const std::string& location)
{
    std::string rest = location;
    std::string parts[4];
    // Takes the text after each of the last four bars, right to left, and the rest is the profile:
    // a|b|c|d|e gives profile a; fewer than four bars throw.
    for (int i = 3; i >= 0; --i) {
        const auto bar = rest.rfind('|');
        if (bar == std::string::npos)
            throw EImportError("The change log names no Thunderbird account in \"" + location + "\".");
        parts[i] = rest.substr(bar + 1);
        rest.erase(bar);
    }
    return {rest, parts[0], parts[1], parts[2], parts[3]};
}

std::string ReadOrThrow(const fs::path& file)
{
    std::string bytes;
    // A failed read becomes EImportError naming the file; RewriteThunderbird reads before it
    // writes anything.
    if (!ReadWholeFile(file, bytes))
        throw EImportError("Thunderbird's settings can't be read: " + file.string());
    return bytes;
}

void WriteOrThrow(const fs::path& file, const std::string& bytes)
{
    // Any std::exception from the write becomes an EImportError with the same message.
    try {
        WriteFileAtomic(file, bytes);
    } catch (const std::exception& e) {
        throw EImportError(e.what());
    }
}

// user.js without the lines we added.
std::string WithoutOurLines(const std::string& text)
{
    // Lines are dropped by the mark alone; each kept line ends in '\n', so a last line without one
    // gains it.
    std::string out;
    for (const std::string& line : SplitLines(text))
        if (line.find(kUserJsMark) == std::string::npos)
            out += line + "\n";
    return out;
}

// Our earlier lines for the same names are dropped, so a second rewrite does not stack duplicates;
// our lines for other prefs and every line of the user's own stay.
void WriteUserJs(const fs::path& profile, const TPrefChanges& changes)
{
    const fs::path file = profile / "user.js";
    std::string text;
    ReadWholeFile(file, text); // missing: a new file
    std::string kept;
    std::smatch m;
    for (const std::string& line : SplitLines(text)) {
        const bool ours = line.find(kUserJsMark) != std::string::npos;
        // This pattern takes the name up to the first quote without unescaping, and it is compared
        // with the change names as they stand.
        const bool same = ours && std::regex_search(line, m, std::regex(R"re(user_pref\(\s*"([^"]*)")re")) &&
                          std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == m[1]; });
        if (!same)
            kept += line + "\n";
    }
    // Removals are not written; each value set gets a new line ending in the mark, after the kept
    // lines.
    for (const auto& [name, value] : changes)
        if (value)
            kept += PrefLineText(name, *value) + kUserJsMark + "\n";
    // The file is written even when text was empty, so a missing user.js is created.
    WriteOrThrow(file, kept);
}

void RestoreUserJs(const fs::path& profile)
{
    const fs::path file = profile / "user.js";
    std::string text;
    // Nothing is done when user.js is missing or holds none of our lines.
    if (!ReadWholeFile(file, text) || text.find(kUserJsMark) == std::string::npos)
        return;
    const std::string kept = WithoutOurLines(text);
    // If only whitespace would remain, the file is removed instead of left empty; a failed removal
    // throws.
    if (kept.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec)
            throw EImportError("Thunderbird's user.js can't be removed: " + ec.message());
        return;
    }
    WriteOrThrow(file, kept);
}

std::string Int(int v)
{
    return std::to_string(v);
}

// The former value of a pref that the log holds as a number, 0 or empty
// meaning that prefs.js had none.
std::optional<std::string> FormerNumber(int v)
{
    // 995 gives "995"; 0 gives nullopt.
    return v == 0 ? std::nullopt : std::optional<std::string>(Int(v));
}
std::optional<std::string> FormerNumber(const std::string& v)
{
    // The text comes from Location's auth fields and is written unquoted, as the number it was
    // when read.
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
}
std::optional<std::string> FormerText(const std::string& v)
{
    // Text is quoted for writing; empty text removes the pref.
    return v.empty() ? std::nullopt : std::optional<std::string>(Quote(v));
}

// Appends the changes that put one logged account back; since SetPrefs keeps the first change of
// each name, the first log line's SMTP values win when accounts share an SMTP id.
void AddFormerPrefs(const TLogLine& l, TPrefChanges& changes)
{
    const TLocation loc = ParseLocation(l.Location);
    // An empty server or SMTP id skips that half; a malformed Location throws in ParseLocation
    // before anything is added.
    if (!loc.Server.empty()) {
        const std::string s = "mail.server." + loc.Server + ".";
        // hostname and userName are always written, quoted, even when the log holds empty text.
        changes.emplace_back(s + "hostname", Quote(l.Pop3Server));
        changes.emplace_back(s + "port", FormerNumber(l.Pop3Port));
        changes.emplace_back(s + "userName", Quote(l.Pop3User));
        // socketType and try_ssl are written as the log's numbers as they stand, 0 included.
        changes.emplace_back(s + "socketType", Int(l.Pop3Tls));
        changes.emplace_back(s + "authMethod", FormerNumber(loc.Auth));
    }
    if (!loc.Smtp.empty()) {
        const std::string t = "mail.smtpserver." + loc.Smtp + ".";
        changes.emplace_back(t + "hostname", Quote(l.SmtpServer));
        changes.emplace_back(t + "port", FormerNumber(l.SmtpPort));
        // An empty SMTP user removes the username pref.
        changes.emplace_back(t + "username", FormerText(l.SmtpUser));
        changes.emplace_back(t + "try_ssl", Int(l.SmtpTls));
        changes.emplace_back(t + "authMethod", FormerNumber(loc.SmtpAuth));
    }
}

} // namespace

fs::path ThunderbirdProfile(const std::string& location)
{
    // Throws EImportError, as ParseLocation does, when the Location has fewer than four bars.
    return ParseLocation(location).Profile;
}

bool ThunderbirdRunning(const fs::path& profile)
{
    // "lock" is a symlink to the holder's address and pid that does not
    // resolve, so its own entry is what counts.
    std::error_code ec;
    // Either entry is enough; an error other than a missing entry leaves the type none, which also
    // counts as running.
    return fs::symlink_status(profile / "lock", ec).type() != fs::file_type::not_found ||
           fs::symlink_status(profile / ".parentlock", ec).type() != fs::file_type::not_found;
}

// Replaces the SMTP fields with those of the first log line from the same profile and SMTP id, so
// the account carries the logged former values instead of those now in prefs.js; an account
// without SMTP id is left as it is.
void TakeFormerSmtp(TAcctInfo& info, const std::vector<TLogLine>& log)
{
    const TLocation mine = ParseLocation(info.Location);
    for (const TLogLine& l : log) {
        // Other clients' lines are skipped before ParseLocation, which throws on a Location
        // without four bars.
        if (l.Client != kThunderbird)
            continue;
        const TLocation theirs = ParseLocation(l.Location);
        if (theirs.Profile != mine.Profile || theirs.Smtp != mine.Smtp || mine.Smtp.empty())
            continue;
        info.SmtpServer = l.SmtpServer;
        info.SmtpUser = l.SmtpUser;
        info.LoggedSmtpPort = l.SmtpPort;
        info.LoggedSmtpTls = static_cast<std::uint8_t>(l.SmtpTls);
        info.SmtpTls = TlsOf(l.SmtpTls);
        // The logged try_ssl is raw, so TlsOf converts it, and a logged 0 port gets the default,
        // 465 for try_ssl 3 and 25 otherwise.
        info.SmtpPort = l.SmtpPort > 0 ? l.SmtpPort : (l.SmtpTls == 3 ? 465 : 25);
        info.UseAccountUser = info.SmtpUser.empty() || info.SmtpUser == info.Pop3User;
        // The SMTP auth field is taken from the log line too, so a restore writes back the former
        // SMTP authMethod.
        info.Location = mine.Profile.string() + "|" + mine.Server + "|" + mine.Smtp + "|" + mine.Auth + "|" +
                        theirs.SmtpAuth;
        return;
    }
}

void ReadThunderbird(const fs::path& home, TFound& found)
{
    // Profiles come default first; one without a readable prefs.js is skipped, and accounts follow
    // the order of mail.accountmanager.accounts.
    for (const fs::path& profile : Profiles(home)) {
        std::string text;
        if (!ReadWholeFile(profile / "prefs.js", text))
            continue;
        const TPrefMap prefs = ParsePrefs(text);
        for (const std::string& account : SplitList(PrefText(prefs, "mail.accountmanager.accounts")))
            if (auto info = ReadAccount(profile, prefs, account))
                found.push_back(std::move(info));
    }
}

void RewriteThunderbird(const TAcctInfo& info, int pop3Port, int smtpPort)
{
    const TLocation loc = ParseLocation(info.Location);
    // The running check comes before any read or write, so a refused rewrite leaves every file as
    // it was.
    if (ThunderbirdRunning(loc.Profile))
        throw EMailClientRunning(kCloseThunderbirdFirst);
    const fs::path prefsFile = loc.Profile / "prefs.js";
    const std::string text = ReadOrThrow(prefsFile);

    TPrefChanges changes;
    const std::string s = "mail.server." + loc.Server + ".";
    changes.emplace_back(s + "hostname", Quote("127.0.0.1"));
    changes.emplace_back(s + "port", Int(pop3Port));
    changes.emplace_back(s + "userName", Quote(LocalLogin(info.Pop3User, info.Pop3Server)));
    changes.emplace_back(s + "socketType", "0");
    changes.emplace_back(s + "authMethod", "3"); // normal password: what the local server takes
    if (!loc.Smtp.empty()) {
        const std::string t = "mail.smtpserver." + loc.Smtp + ".";
        changes.emplace_back(t + "hostname", Quote("127.0.0.1"));
        changes.emplace_back(t + "port", Int(smtpPort));
        // An empty SMTP user is not rewritten, so no username pref is added.
        if (!info.SmtpUser.empty())
            changes.emplace_back(t + "username", Quote(LocalLogin(info.SmtpUser, info.SmtpServer)));
        changes.emplace_back(t + "try_ssl", "0");
        changes.emplace_back(t + "authMethod", "1"); // the local SMTP server asks for no login
    }
    // SetPrefs leaves every other line of prefs.js as it was, and the same changes go to user.js
    // below.
    const std::string rewritten = SetPrefs(text, changes);

    // The backup is the file before the first rewrite since the last restore.
    if (!fs::exists(loc.Profile / kWrittenSumName))
        WriteOrThrow(loc.Profile / kBackupName, text);
    // The backup above is written before prefs.js, so a failed backup stops the rewrite with
    // prefs.js untouched.
    WriteOrThrow(prefsFile, rewritten);
    // The sum is taken over the bytes just written, so RestoreThunderbird can tell whether
    // anything changed prefs.js since.
    WriteOrThrow(loc.Profile / kWrittenSumName, MD5Hex(rewritten));
    // user.js comes last; a failure here throws after prefs.js and the sum are already written.
    WriteUserJs(loc.Profile, changes);
}

void RestoreThunderbird(const fs::path& profile, const std::vector<TLogLine>& lines)
{
    const fs::path prefsFile = profile / "prefs.js";
    std::string text;
    if (!ReadWholeFile(prefsFile, text))
        return; // the profile is gone: nothing to give back
    std::string sum, backup;
    // The backup is used only when the sum file exists, matches the current prefs.js and the
    // backup can be read; any change to prefs.js since the rewrite leads to the per-pref path
    // instead.
    const bool untouched = ReadWholeFile(profile / kWrittenSumName, sum) && sum == MD5Hex(text) &&
                           ReadWholeFile(profile / kBackupName, backup);
    if (untouched) {
        WriteOrThrow(prefsFile, backup);
    } else {
        // Each log line adds its former prefs; for a name that comes twice, SetPrefs keeps the
        // first.
        TPrefChanges changes;
        for (const TLogLine& l : lines)
            AddFormerPrefs(l, changes);
        WriteOrThrow(prefsFile, SetPrefs(text, changes));
    }
    RestoreUserJs(profile);
    std::error_code ec;
    // Without the sum file, the next rewrite takes a fresh backup; removal errors are ignored
    // through ec.
    fs::remove(profile / kWrittenSumName, ec);
    // The backup is removed only when it was put back; otherwise it stays in the profile.
    if (untouched)
        fs::remove(profile / kBackupName, ec);
}

} // namespace bm::importclients

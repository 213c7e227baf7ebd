#pragma once
// The readers and writers of each mail program's own files, behind
// TImportObj and RestoreMailClients (setup/importacctU.h). Not for other
// callers: the change log's contract lives in importacctU.h.

#include "setup/importacctU.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bm::importclients {

using TFound = std::vector<std::unique_ptr<TAcctInfo>>;

// One line of the change log, its fields read as RestoreMailClients reads
// them.
struct TLogLine {
    std::string Client, Location, Pop3Server, Pop3User, SmtpServer, SmtpUser;
    int Pop3Port = 110;
    int SmtpPort = 25;
    bool Spa = false;
    int Pop3Tls = 0;
    int SmtpTls = 0;
};

// The eleven TAB-separated fields of info (no line end).
std::string FormatLogLine(const TAcctInfo& info);
// Throws EImportError for a line without eleven fields or with an smtp port
// that is not a number.
TLogLine ParseLogLine(const std::string& line);

// Joined login names the local servers expect: user, "@", host.
std::string LocalLogin(const std::string& user, const std::string& host);

// --- Registry and INI clients ---------------------------------------------
void ReadOutlookClients(TRegistryStore& registry, TFound& found);
void ReadIncrediMail(TRegistryStore& registry, TFound& found);
void ReadEudora(const std::filesystem::path& ini, TFound& found);
void RewriteRegistryClient(TRegistryStore& registry, const TAcctInfo& info, int pop3Port, int smtpPort);
void RewriteEudora(const std::filesystem::path& ini, const TAcctInfo& info, int pop3Port, int smtpPort);
void RestoreRegistryClient(TRegistryStore& registry, const TLogLine& line);
void RestoreEudora(const std::filesystem::path& ini, const TLogLine& line);

// --- Thunderbird -------------------------------------------------------------
void ReadThunderbird(const std::filesystem::path& home, TFound& found);
// For an account whose SMTP server an earlier import pointed at the local
// server (another account shares it): its former SMTP settings from that
// import's change-log line, so that the account does not relay through the
// local server itself and a restore still knows the real server.
void TakeFormerSmtp(TAcctInfo& info, const std::vector<TLogLine>& log);
// The profile folder of a Thunderbird location.
std::filesystem::path ThunderbirdProfile(const std::string& location);
// True while Thunderbird holds the profile ("lock" or ".parentlock").
bool ThunderbirdRunning(const std::filesystem::path& profile);
// Points the account's server and SMTP server of prefs.js (and user.js) at
// the local servers; keeps the first prefs.js in "prefs.js.brixmoor-bak".
// Throws EMailClientRunning (nothing changed) or EImportError.
void RewriteThunderbird(const TAcctInfo& info, int pop3Port, int smtpPort);
// Puts back one profile's logged accounts (all lines of the same profile at
// once). Throws EImportError when a file cannot be written.
void RestoreThunderbird(const std::filesystem::path& profile, const std::vector<TLogLine>& lines);

// --- Read-only clients -------------------------------------------------------
void ReadEvolution(const std::filesystem::path& configHome, TFound& found);
void ReadClawsMail(const std::filesystem::path& home, TFound& found);

// Integer text, or def when text is not a whole decimal number.
int ToInt(const std::string& text, int def);

} // namespace bm::importclients

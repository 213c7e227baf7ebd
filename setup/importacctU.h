#pragma once
// Taking over the POP3 accounts that the user's mail programs already know,
// so that no mailbox is typed twice, and pointing those programs at the local
// servers; the change log "changed_accounts.txt" keeps their former settings
// so that RestoreMailClients can give them back at removal.
//
// Mail programs read (FindAccounts, in this order): Outlook, Outlook Express
// and IncrediMail (keys of the registry stand-in), Eudora (its INI file),
// Thunderbird (every profile of ~/.thunderbird/profiles.ini, the default one
// first), Evolution (~/.config/evolution/sources/*.source) and Claws Mail
// (~/.claws-mail/accountrc). Evolution and Claws Mail are only read: their
// files are never rewritten; the user is told what to type instead
// (TImportObj::ManualChanges). IMAP and other non-POP3 accounts are skipped,
// as are accounts that already point at the local POP3 server.
//
// Change-log line (one per rewritten account, TAB-separated, decimal
// integers): client, location, pop3 server, pop3 port, pop3 user, smtp
// server, smtp port, smtp user, spa (1/0), pop3 tls, smtp tls. For
// Thunderbird the location is "<profile folder>|<server id>|<smtp id>|
// <pop3 authMethod>|<smtp authMethod>" (an id or authMethod empty when the
// account had none), the ports 0 when prefs.js held no port, and the tls
// fields Thunderbird's own socketType and try_ssl.
//
// Passwords are never read: the mail programs keep them encrypted or in the
// keyring. An imported account has an empty password; the first Mail check
// asks for it.
//
// Threads: main thread (one TImportObj per dialog or setup run).
// Failures: reading never fails as a whole (what cannot be read contributes
// no account); writing throws EImportError (a std::runtime_error) with the
// text for the user.

#include "config/acctU.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bm {

class TBadMailReplies;
class TOptions;
class TRegistryStore;

class EImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mail program holds its profile while it runs; nothing was changed.
class EMailClientRunning : public EImportError {
public:
    using EImportError::EImportError;
};

inline constexpr const char* kCloseThunderbirdFirst = "Close Thunderbird first";
inline constexpr const char* kChangeLogName = "changed_accounts.txt";

// The client names, as the change log and the dialog's "Mail client" column
// give them.
inline constexpr const char* kOutlook = "Outlook";
inline constexpr const char* kOutlookExpress = "Outlook Express";
inline constexpr const char* kIncrediMail = "IncrediMail";
inline constexpr const char* kEudora = "Eudora";
inline constexpr const char* kThunderbird = "Thunderbird";
inline constexpr const char* kEvolution = "Evolution";
inline constexpr const char* kClawsMail = "Claws Mail";

// Where the mail programs keep their settings. Tests point every member at
// fixtures; ForCurrentUser gives the real user's.
struct TMailClientPlaces {
    TRegistryStore* Registry = nullptr; // the clients' keys (CurrentUser hive); null: none
    std::filesystem::path EudoraIni;    // empty: no Eudora
    std::filesystem::path Home;         // ~/.thunderbird, ~/.claws-mail
    std::filesystem::path ConfigHome;   // $XDG_CONFIG_HOME: evolution/sources

    // The process-wide registry stand-in, FindEudoraIni(), $HOME and
    // $XDG_CONFIG_HOME.
    static TMailClientPlaces ForCurrentUser();
};

// One account found in a mail program, with the settings it had there.
struct TAcctInfo {
    std::string Pop3User;
    std::string Pop3Server;
    std::string Name;
    bool Spa = false; // the client logs in with a secure password mechanism
    std::string SmtpServer;
    std::string EmailAddress;
    // Where the client keeps the account: a registry key path, an INI
    // section, or (Thunderbird) the encoded profile and pref ids above;
    // Evolution and Claws Mail: the file (and section) read.
    std::string Location;
    std::string Client;
    std::string Type = "POP3";
    int Pop3Port = 110;
    int SmtpPort = 25;
    std::string SmtpUser;
    bool UseAccountUser = true;
    std::uint8_t SmtpTls = 0; // the account's outgoing SSL value
    std::uint8_t Pop3Tls = 0; // the account's incoming SSL value
    // What the change log records for the client's own TLS settings (equal
    // to the two above except for Thunderbird and Eudora, whose own numbers
    // are kept).
    std::uint8_t LoggedPop3Tls = 0;
    std::uint8_t LoggedSmtpTls = 0;
    int LoggedPop3Port = 110; // Thunderbird: 0 when prefs.js held none
    int LoggedSmtpPort = 25;
};

// The settings a user must type into a mail program that is not rewritten.
struct TManualChange {
    std::string Client;
    std::string AccountName; // the mail program's name of the account
    std::string Pop3Host;
    int Pop3Port = 0;
    std::string Pop3User;
    std::string SmtpHost;
    int SmtpPort = 0;
    bool operator==(const TManualChange&) const = default;
};

// The text that lists the manual changes for the user ("" when none).
std::string ManualChangesText(const std::vector<TManualChange>& changes);

// What an import creates accounts with and adds them to.
struct TImportTarget {
    // The names in use ("Copy of " rule); must outlive the import.
    const TAccountList* Accounts = nullptr;
    // Adds the account and gives it back; throws to refuse (the import ends,
    // the client is not rewritten). The accounts dialog passes the account
    // service's Add, which writes the list and tells the views.
    std::function<TAccountPtr(const TAccountValues&)> Add;
    // Run by EndImport when Accounts is Modified (a target whose Add does
    // not write the list itself); may be empty.
    std::function<void()> Save;
    // A new account's values before the imported ones are filled in (its
    // quarantine settings from the options).
    TAccountValues Defaults;
    // ID of the first reply template, "" when there is none.
    std::string BadMailReply;
    // The local servers' plain ports, which the clients are pointed at.
    int LocalPOP3Port = 0;
    int LocalSMTPPort = 0;
};

// A target over a list that Add appends to and EndImport saves (the setup
// run): defaults, template and ports from options and replies.
TImportTarget ListImportTarget(TAccountList& accounts, const TOptions& options, const TBadMailReplies& replies);

// "changed_accounts.txt" beside the program when its folder is writable,
// else in the data folder.
std::filesystem::path ChangeLogPath();

class TImportObj {
public:
    // Reads nothing yet; FindAccounts does.
    TImportObj(TMailClientPlaces places, TImportTarget target,
               std::filesystem::path changeLog = ChangeLogPath());
    ~TImportObj();
    TImportObj(const TImportObj&) = delete;
    TImportObj& operator=(const TImportObj&) = delete;

    // Reads every mail program anew (in the order above); the accounts keep
    // the order they were found in. Never throws for what it cannot read.
    void FindAccounts();
    const std::vector<std::unique_ptr<TAcctInfo>>& Items() const { return items_; }

    // Throws EMailClientRunning when one of the accounts would be rewritten
    // in a profile its program holds (Thunderbird's lock). Call before the
    // first ImportAccount so that nothing is half done.
    void CheckCanRewrite(const std::vector<const TAcctInfo*>& accounts) const;

    // With rewrite: the change log is opened for appending (created when
    // missing) and each imported account's client is rewritten.
    void BeginImport(bool rewrite);
    // Creates the account (name "Copy of "... when taken, made file-name
    // safe), adds it through the target; with rewrite on, writes its
    // change-log line and rewrites its client (Evolution and Claws Mail:
    // records a manual change instead). Throws EImportError /
    // EMailClientRunning (the account is then not added when the check
    // came first) or what the target's Add throws.
    TAccountPtr ImportAccount(const TAcctInfo& info);
    // Saves the target's list when it was modified and the target has Save.
    void EndImport();

    // The settings to type into the programs that were not rewritten, in
    // import order.
    const std::vector<TManualChange>& ManualChanges() const { return manual_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<TAcctInfo>> items_;
    std::vector<TManualChange> manual_;
};

// Gives the mail programs named in the change log their former settings,
// line by line, then deletes the log. A missing log is nothing to do.
// Thunderbird: refused with EMailClientRunning while a profile of the log is
// locked (nothing changed); prefs.js gets its backup back byte for byte when
// it is unchanged since the rewrite, else only the rewritten prefs get their
// former values; the program's user.js lines are removed. Throws
// EImportError for an smtp port field that is not a number or a file that
// cannot be written; the log then stays, so that a later run can finish.
void RestoreMailClients(const TMailClientPlaces& places, const std::filesystem::path& changeLogPath);

} // namespace bm

#pragma once
// TAccountService: the commands that change the accounts and the reply
// templates. The account dialogs edit copies and hand them here on OK; the
// service keeps the account list, its file, the account's folder of message
// files, the quarantine tables, the inbox records and the core's rows
// together, and tells the views through the core's signals.
//
// Every change is written to its file at once: a renamed folder must never
// be left behind by a file that still names the old account.
//
// Threads: main thread. A Mail check may read the accounts meanwhile (the
// list and its accounts lock themselves); a rename waits for no check and
// is refused while one runs.

#include "app/appcoreU.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bm {

class TBadMailReplies;
class TBadMailReply;

// A change the service refused or could not make; nothing was changed. what()
// is the text for the user.
class EAccountChange : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the account editor's fields hold when OK is pressed (text fields
// trimmed by the dialog, the password as typed).
struct TAccountEdit {
    std::string Name;
    std::string IncomingServer;
    std::string UserName;
    std::string Password;
    std::string EMailAddress;
    std::string OutgoingServer;
    std::string TemplateId; // "" when no template is chosen
    // Off while challenges are not sent at all: the template list is then
    // closed to the user, who could not choose one.
    bool TemplateRequired = true;
};

// A refused edit: the message box to show (warning icon).
struct TAccountEditProblem {
    std::string Message;
    std::string Title;
    bool operator==(const TAccountEditProblem&) const = default;
};

// The first problem of the edit in the order the user meets the fields, or
// nullopt. self is the account being edited (null for a new one): its own
// name is no clash.
std::optional<TAccountEditProblem> ValidateAccountEdit(const TAccountEdit& edit, const TAccountList& accounts,
                                                       const TAccount* self);

// The address list an account takes from its editor: the e-mail field's
// address first. An address already in the list (ignoring letter case) moves
// to the front; a new one takes the place of the first address, which the
// field showed and the user changed.
std::vector<std::string> AddressesWithPrimary(std::vector<std::string> addresses, const std::string& primary);

class TAccountService {
public:
    inline static const char* const kRenameWhileBusy =
        "The account can't be renamed while mail is being checked or the quarantine is being cleaned. "
        "Please try again when it has finished.";
    inline static const char* const kLastTemplate = "You can't delete the last message!";
    inline static const char* const kTemplateInUse =
        "This message can't be deleted, since it's used by at least one other account!";

    explicit TAccountService(TAppCore& core) : core_(core) {}

    TAccountList& List() const;
    TBadMailReplies& Replies() const;

    // The values of a new account: the defaults, its quarantine settings
    // from the options.
    TAccountValues NewAccountValues() const;

    // Appends an account with the values and writes the file; AccountsChanged.
    // Throws EAccountChange when the file cannot be written (no account added).
    TAccountPtr Add(const TAccountValues& values);
    // Gives the account the values and writes the file. A new name renames
    // the account's folder in the data folder, its quarantine table rows, its
    // inbox and known-message records and the core's rows (InboxRowRemoved /
    // InboxRowAdded, QuarantineRowRemoved / QuarantineRowsAdded); a new
    // server forgets the old server's pinned certificate and STARTTLS offer.
    // AccountsChanged when the name changed. Throws EAccountChange, with
    // everything as it was, when the folder cannot be renamed (or one of the
    // new name exists), a check or a cleaning runs, or a file cannot be
    // written.
    void Apply(const TAccountPtr& account, const TAccountValues& values);
    // Removes the account from the list and writes the file; its folder of
    // message files stays where it is. AccountsChanged. Throws EAccountChange
    // (the account stays) when the file cannot be written.
    void Remove(const TAccountPtr& account);
    // The logon prompt's "Remember password": the incoming user name,
    // password and secure authentication of the named account, written at
    // once. Nothing for an account no longer in the list.
    void RememberLogon(const std::string& accountName, const std::string& userName, const std::string& password,
                       bool secureAuthentication);

    // --- Reply templates (each change written at once) -----------------------
    // Appends a template; gives its ID.
    std::string AddTemplate(const std::string& subject, const std::string& bodyText);
    void ChangeTemplate(const std::string& id, const std::string& subject, const std::string& bodyText);
    // Why the template may not be deleted while `editing` (null for a new
    // account) is edited: kLastTemplate, kTemplateInUse, or "".
    std::string TemplateDeleteProblem(const std::string& id, const TAccount* editing) const;
    // Deletes it (after TemplateDeleteProblem gave ""). The edited account,
    // when it used the template, takes `replacement` at once, so that it
    // never names a template that is gone, even when its editor is cancelled.
    void DeleteTemplate(const std::string& id, const TAccountPtr& editing, const std::string& replacement);

private:
    void Save();
    void SaveReplies();
    void Rename(const std::string& from, const std::string& to);
    void RenameRecords(const std::string& from, const std::string& to);
    void RenameRows(const std::string& from, const std::string& to);

    TAppCore& core_;
};

} // namespace bm

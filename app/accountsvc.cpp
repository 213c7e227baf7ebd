/*
 * Carries out the account and reply-template commands on the core's shared state. Each command
 * changes the in-memory list, then writes its file at once through Save or SaveReplies. Add, Apply
 * and Remove put the list or the account back before rethrowing when the write fails. Apply is the
 * longest path: it drops what was learned of a changed server, refuses a rename while a check or a
 * cleaning runs, and renames the folder and database rows through Rename. After the save succeeds
 * it renames the in-memory records and the core's inbox and quarantine rows. ValidateAccountEdit
 * and AddressesWithPrimary are helpers for the editor that change no state.
 */
#include "app/accountsvc.h"

#include "config/badmailreplyU.h"
#include "config/textcaseU.h"
#include "core/commonsU.h"
#include "core/loggerU.h"
#include "store/ffdatamdl.h"
#include "store/msgsU.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace bm {

namespace fs = std::filesystem;

namespace {

// Appended to each rule's message after its full stop, giving for example "Enter your email
// address. The field may not be blank!".
const char* const kBlank = " The field may not be blank!";

// The editor's tests in the order the user meets the fields; the first that
// fails is shown.
struct TEditRule {
    // True when the edit breaks the rule; the captureless lambdas in kEditRules convert to this
    // plain function pointer.
    bool (*Fails)(const TAccountEdit& edit);
    const char* Message;
    const char* Title;
};

// The order decides which message the user sees when several fields are empty: with both Name and
// UserName blank, only the name message appears.
const TEditRule kEditRules[] = {
    {[](const TAccountEdit& e) { return e.Name.empty(); }, "Enter a name for this account.", "Accounts"},
    {[](const TAccountEdit& e) { return e.IncomingServer.empty(); }, "Enter the address to the POP3 server.",
     "Accounts"},
    {[](const TAccountEdit& e) { return e.UserName.empty(); }, "Enter your user name for the POP3 server.",
     "Accounts"},
    {[](const TAccountEdit& e) { return e.Password.empty(); }, "Enter the password to login to the POP3 server.",
     "Accounts"},
    {[](const TAccountEdit& e) { return e.EMailAddress.empty(); }, "Enter your email address.", "Accounts"},
    {[](const TAccountEdit& e) { return e.OutgoingServer.empty(); }, "Enter the address to the SMTP server.",
     "Accounts"},
};

// Puts the user-facing prefix before the exception's own text, so the dialog shows both what
// failed and why.
std::string ErrorText(const char* what, const std::exception& e)
{
    return std::string(what) + e.what();
}

// A new server is not the one whose certificate was pinned or which offered
// STARTTLS: what was learned of the old one must not refuse the new one.
template <class Values>
void ForgetServer(const Values& before, Values& next)
{
    // Only the host name is compared, so a changed port alone keeps the fingerprint and the
    // STARTTLS flag.
    if (next.Server == before.Server)
        return;
    next.CertFingerprint.clear();
    next.TlsOffered = false;
}

} // namespace

// The checks run from cheapest to dearest: blank fields by kEditRules, then the template, the name
// rule, and last a name clash ignoring letter case, so "work" clashes with an existing "Work".
std::optional<TAccountEditProblem> ValidateAccountEdit(const TAccountEdit& edit, const TAccountList& accounts,
                                                       const TAccount* self)
{
    for (const TEditRule& rule : kEditRules)
        if (rule.Fails(edit))
            return TAccountEditProblem{std::string(rule.Message) + kBlank, rule.Title};
    // A missing template is a problem only while TemplateRequired is set.
    if (edit.TemplateRequired && edit.TemplateId.empty())
        return TAccountEditProblem{"You've got to select a message to use for this account!", "Error"};
    if (!IsValidAccountName(edit.Name))
        return TAccountEditProblem{kAccountNameRuleMessage, "Error"};
    // self is compared by address, so an edited account keeping its own name does not clash with
    // itself.
    for (const TAccountPtr& other : accounts.Items())
        if (other.get() != self && SameTextIgnoringCase(other->Name(), edit.Name))
            return TAccountEditProblem{"An account with the name " + edit.Name + " already exists!", "Error"};
    return std::nullopt;
}

// With {"a@x","b@x"} and primary "B@X" the match b@x is dropped and the result is {"B@X","a@x"},
// keeping the primary's case as typed. With a new "c@x" the first entry gives way: {"c@x","b@x"}.
// An empty list gives {"c@x"}, and an empty primary leaves the list as it is.
std::vector<std::string> AddressesWithPrimary(std::vector<std::string> addresses, const std::string& primary)
{
    if (primary.empty())
        return addresses;
    const auto known = std::find_if(addresses.begin(), addresses.end(),
                                    [&](const std::string& a) { return SameTextIgnoringCase(a, primary); });
    if (known != addresses.end())
        addresses.erase(known);
    else if (!addresses.empty())
        addresses.erase(addresses.begin());
    addresses.insert(addresses.begin(), primary);
    return addresses;
}

TAccountList& TAccountService::List() const
{
    return core_.accounts_;
}

TBadMailReplies& TAccountService::Replies() const
{
    // The core refuses to be built without reply templates, so this pointer is set.
    return *core_.settings_.Replies;
}

TAccountValues TAccountService::NewAccountValues() const
{
    // A throwaway account built from the options yields the defaults; nothing is added to the
    // list.
    return TAccount(core_.options_).Snapshot();
}

// Any std::exception from writing becomes EAccountChange carrying text for the user.
void TAccountService::Save()
{
    try {
        List().SaveToFile(core_.settings_.AccountsFile);
    } catch (const std::exception& e) {
        throw EAccountChange(ErrorText("The accounts can't be saved: ", e));
    }
}

void TAccountService::SaveReplies()
{
    try {
        Replies().SaveToFile(core_.settings_.RepliesFile);
    } catch (const std::exception& e) {
        throw EAccountChange(ErrorText("The messages can't be saved: ", e));
    }
}

TAccountPtr TAccountService::Add(const TAccountValues& values)
{
    // The account goes into the list before the write because SaveToFile writes the list as it
    // stands.
    auto account = std::make_shared<TAccount>(core_.options_);
    account->SetValues(values);
    List().Add(account);
    try {
        Save();
    } catch (...) {
        // On failure the new account is found by pointer in a copy of the items and deleted by its
        // index before the original exception is rethrown.
        const std::vector<TAccountPtr> items = List().Items();
        const auto at = std::find(items.begin(), items.end(), account);
        List().Delete(static_cast<int>(at - items.begin()));
        throw;
    }
    // The views hear of the account only after the file holds it.
    emit core_.AccountsChanged();
    return account;
}

void TAccountService::Apply(const TAccountPtr& account, const TAccountValues& values)
{
    // The snapshot serves both ForgetServer's comparison and the rollback if the save fails.
    const TAccountValues before = account->Snapshot();
    TAccountValues next = values;
    ForgetServer(before.Incoming, next.Incoming);
    ForgetServer(before.Outgoing, next.Outgoing);
    const bool renamed = next.Name != before.Name;
    if (renamed) {
        // A check or the cleaner writes and deletes files under the name it
        // read when it began.
        if (core_.Checking() || core_.Cleaning())
            throw EAccountChange(kRenameWhileBusy);
        if (next.Name.empty() || !IsValidAccountName(next.Name))
            throw EAccountChange(kAccountNameRuleMessage);
        // The rename comes before SetValues, so a refused or failed rename leaves the account
        // untouched.
        Rename(before.Name, next.Name);
    }
    account->SetValues(next);
    try {
        Save();
    } catch (...) {
        // A failed undo of the rename is only traced, so that the save failure, which the caller
        // must see, is the exception rethrown.
        account->SetValues(before);
        if (renamed) {
            try {
                Rename(next.Name, before.Name);
            } catch (const std::exception& e) {
                WriteTrace({"Account rename not undone", before.Name, next.Name, e.what()}, kTraceNotable);
            }
        }
        throw;
    }
    if (!renamed)
        return;
    // The records and rows take the new name only once the file is written, so no rollback has to
    // reach them.
    RenameRecords(before.Name, next.Name);
    RenameRows(before.Name, next.Name);
    emit core_.AccountsChanged();
}

// The folder first: it is the one step that can fail for reasons outside the
// program. The table rows follow in one transaction; when they fail the
// folder goes back.
void TAccountService::Rename(const std::string& from, const std::string& to)
{
    const fs::path source = GetDataFolder() / from;
    const fs::path target = GetDataFolder() / to;
    std::error_code ec;
    bool moved = false;
    // An account without a folder yet only has its database rows renamed.
    if (fs::exists(source, ec)) {
        // Another folder of that name (a removed account's) is never merged
        // or replaced: its files are not this account's.
        if (fs::exists(target, ec) && !fs::equivalent(source, target, ec))
            throw EAccountChange("The account can't be renamed: the data folder already holds a folder named \"" +
                                 to + "\" (" + target.string() + ").");
        // The error-code form is used so that a failure becomes EAccountChange with the system's
        // message.
        fs::rename(source, target, ec);
        if (ec)
            throw EAccountChange("The account's folder " + source.string() + " can't be renamed to " +
                                 target.string() + ": " + ec.message());
        moved = true;
    }
    try {
        // Without a database in the core only the folder is renamed.
        if (TFFData* db = core_.Database())
            db->RenameAccount(from, to);
    } catch (const std::exception& e) {
        // Moving the folder back keeps the folder and the rows under the same name.
        if (moved)
            fs::rename(target, source, ec);
        throw EAccountChange(ErrorText("The account's quarantine can't be renamed: ", e));
    }
}

void TAccountService::RenameRecords(const std::string& from, const std::string& to)
{
    // Records store the account name cut to their field size, so the probe gives that stored form,
    // and that form, not the full name, is what gets compared.
    TKnownMessage probe; // the name as a record holds it (cut to its field)
    probe.SetAccount(from);
    const std::string stored = probe.Account();
    // The known-message list may be null and is then skipped.
    for (TMessageList* list : {&core_.inboxList_, core_.settings_.Known}) {
        if (!list)
            continue;
        for (int i = 0; i < list->Count(); ++i)
            if (TKnownMessage* record = list->Item(i); record && record->Account() == stored)
                record->SetAccount(to);
    }
}

void TAccountService::RenameRows(const std::string& from, const std::string& to)
{
    // Each renamed inbox row is announced as removed under its old value and added under its new
    // one, so the views replace it.
    for (TInboxRow& row : core_.inbox_) {
        if (row.Account != from)
            continue;
        const TInboxRow old = row;
        row.Account = to;
        emit core_.InboxRowRemoved(old);
        emit core_.InboxRowAdded(row);
    }
    // The index keys are built from account and ID, so they are rebuilt after the renaming.
    core_.IndexInboxRows();
    // Quarantine rows hold the name fitted to kAccountFieldSize, unlike the inbox rows.
    const std::string stored = FitToField(from, kAccountFieldSize);
    std::vector<TTrashRow> renamed;
    for (TTrashRow& row : core_.quarantine_) {
        if (row.Account != stored)
            continue;
        row.Account = FitToField(to, kAccountFieldSize);
        renamed.push_back(row);
    }
    // The signals go out only when a row changed: one removal per ID, then one batch add.
    if (renamed.empty())
        return;
    for (const TTrashRow& row : renamed)
        emit core_.QuarantineRowRemoved(row.ID);
    emit core_.QuarantineRowsAdded(renamed);
}

void TAccountService::Remove(const TAccountPtr& account)
{
    const std::vector<TAccountPtr> items = List().Items();
    const auto at = std::find(items.begin(), items.end(), account);
    // An account no longer in the list is ignored, with no write and no signal.
    if (at == items.end())
        return;
    List().Delete(static_cast<int>(at - items.begin()));
    try {
        Save();
    } catch (...) {
        List().Add(account);
        throw;
    }
    emit core_.AccountsChanged();
}

// If the write fails, the new logon stays in memory and EAccountChange reaches the caller.
void TAccountService::RememberLogon(const std::string& accountName, const std::string& userName,
                                    const std::string& password, bool secureAuthentication)
{
    const TAccountPtr account = List().FindByName(accountName);
    if (!account)
        return;
    account->Incoming().SetUserName(userName);
    account->Incoming().SetPassword(password);
    account->Incoming().SetSecurePasswordAuthentication(secureAuthentication);
    Save();
}

// --- Reply templates --------------------------------------------------------------

std::string TAccountService::AddTemplate(const std::string& subject, const std::string& bodyText)
{
    auto reply = std::make_unique<TBadMailReply>();
    reply->SetSubject(subject);
    reply->SetBodyText(bodyText);
    // The ID is read before the template is moved into the list.
    const std::string id = reply->ID;
    Replies().Add(std::move(reply));
    SaveReplies();
    return id;
}

void TAccountService::ChangeTemplate(const std::string& id, const std::string& subject, const std::string& bodyText)
{
    {
        // The lookup and both changes run under the list's mutex; an unknown ID returns without
        // writing.
        std::lock_guard lock(Replies().Mutex());
        TBadMailReply* reply = Replies().FindByID(id);
        if (!reply)
            return;
        reply->SetSubject(subject);
        reply->SetBodyText(bodyText);
        // The body is no setter's: the list would not know it changed.
        Replies().SetModified(true);
    }
    SaveReplies();
}

std::string TAccountService::TemplateDeleteProblem(const std::string& id, const TAccount* editing) const
{
    // With one template left, deletion is refused even when no account uses it.
    if (Replies().Count() <= 1)
        return kLastTemplate;
    for (const TAccountPtr& account : List().Items())
        if (account.get() != editing && account->Outgoing().BadMailReply() == id)
            return kTemplateInUse;
    return {};
}

void TAccountService::DeleteTemplate(const std::string& id, const TAccountPtr& editing, const std::string& replacement)
{
    {
        std::lock_guard lock(Replies().Mutex());
        // Only the first template with this ID is deleted; an unknown ID still leads to a write.
        for (int i = 0; i < Replies().Count(); ++i)
            if (Replies().Item(i)->ID == id) {
                Replies().Delete(i);
                break;
            }
    }
    SaveReplies();
    const std::vector<TAccountPtr> items = List().Items();
    // The account must still be in the list and still name the deleted ID before it takes the
    // replacement and the account file is written.
    if (editing && std::find(items.begin(), items.end(), editing) != items.end() &&
        editing->Outgoing().BadMailReply() == id) {
        editing->Outgoing().SetBadMailReply(replacement);
        Save();
    }
}

} // namespace bm

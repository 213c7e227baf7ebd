#pragma once
// The program's own share of taking it off: keeping what the user would
// otherwise lose (held mail, Friends that exist nowhere else) before the
// data folder goes. The steps are plain functions over what they are given;
// UninstallMessages runs them in order and asks the user through hooks, which
// the window's dialogs fill (a test fills them with answers).
//
// Threads: main thread (the waiting hook runs an event loop while the local
// POP3 server hands its events over).

#include "servers/pop3srvmdl.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bm {

class TAccountList;
class TAddressList;
class TQuarantineConnection;

// The message files of every account: "*.msg" in D/<account>/ (the inbox)
// and in D/<account>/Bad/ (the quarantine), summed over the accounts.
struct TMessageCounts {
    int Inbox = 0;
    int Quarantine = 0;
    bool operator==(const TMessageCounts&) const = default;
};
TMessageCounts CountMessages(const TAccountList& accounts, const std::filesystem::path& dataFolder);

// The Friends list's addresses, in list order, that are not among the
// address book's addresses (compared without regard to letter case).
std::vector<std::string> NewFriends(const TAddressList& friends, const std::vector<std::string>& bookAddresses);

// The address export: one address per line, read back by the setup wizard.
inline constexpr const char* kAddressExportFileName = "brixmoor_addresses.txt";
std::filesystem::path AddressExportFile(const std::filesystem::path& documentsFolder);
// Replaces the file whole (atomically). Throws EAtomicWriteError.
void SaveAddressExport(const std::filesystem::path& file, const std::vector<std::string>& addresses);
// Its lines without blanks around them, empty ones skipped (CR LF or LF);
// nothing when the file does not exist or cannot be read.
std::vector<std::string> ReadAddressExport(const std::filesystem::path& file);

// What happens to the held mail, as chosen in the uninstall dialog.
enum class TUninstallAction {
    DeleteAll = 0,       // nothing is fetched
    FetchInbox = 1,      // the mail client fetches the inbox; the quarantine is not kept
    FetchQuarantine = 2, // the quarantine moves into the (empty) inbox to be fetched
    FetchBoth = 3,       // the quarantine moves into the inbox, all of it is fetched
};

// One item of the dialog's choice, in the order shown; the first is selected.
struct TUninstallChoiceItem {
    const char* Text;
    TUninstallAction Action;
};
// "Let me retrieve" first and "Delete ... now" last; the middle item (fetch
// the inbox only) only when both counts are above 0. Empty when there are no
// messages at all.
std::vector<TUninstallChoiceItem> UninstallChoices(const TMessageCounts& counts);

// The messages the mail client has still to fetch under the action.
int RemainingToFetch(TUninstallAction action, const TMessageCounts& counts);

// The outcome of moving the quarantine into the inbox.
struct TQuarantineMove {
    int Moved = 0;
    // Rows whose quarantine file was gone already: nothing to keep.
    int Missing = 0;
    // The quarantine files that could not be moved ("account/Bad/id.msg" and
    // why); their rows stay, so the message is neither lost nor forgotten.
    std::vector<std::string> Failed;
};
// Moves each file of a QuarantinedMessages row, D/<Account>/Bad/<UIDL>.msg,
// into D/<Account>/ and deletes the row once its file has moved (or was
// gone). A file of the same name in the inbox is never replaced: the moved
// one takes the name <UIDL>-2.msg (-3, ...) instead. A row whose account
// name would leave D is kept and listed as failed.
TQuarantineMove MoveQuarantineToInbox(TQuarantineConnection& db, const std::filesystem::path& dataFolder);

// The user's answers in the uninstall dialog.
struct TUninstallChoice {
    TUninstallAction Action = TUninstallAction::DeleteAll;
    bool LaunchMailProgram = true;
    bool SaveNewFriends = true;
};

// What UninstallMessages asks of the user interface.
struct TUninstallHooks {
    // The uninstall dialog over the counts and the number of new friends.
    std::function<TUninstallChoice(const TMessageCounts& counts, int newFriends)> AskChoice;
    // Starts the user's mail program (its failure is the hook's to show).
    std::function<void()> LaunchMailProgram;
    // The waiting window: returns once remaining() is 0 (true) or the user
    // cancelled with messages left (false).
    std::function<bool(const std::function<int()>& remaining)> WaitForFetch;
    // A failure the user must hear of; the run goes on after it.
    std::function<void(const std::string& text)> ShowError;
};

// What UninstallMessages works on.
struct TUninstallSettings {
    const TAccountList* Accounts = nullptr;
    const TAddressList* Friends = nullptr;
    std::filesystem::path DataFolder;
    std::filesystem::path DocumentsFolder;
    // The quarantine database; empty: the data folder's.
    std::filesystem::path DatabaseFile;
    // The address book's addresses; may throw (a book that cannot be read).
    std::function<std::vector<std::string>()> BookAddresses;
    // The local POP3 server that serves the inbox while the client fetches.
    TPOP3ServerSettings Server;
};

// What UninstallMessages did.
struct TUninstallOutcome {
    TMessageCounts Counts;           // before anything was done
    std::vector<std::string> NewFriends;
    bool Asked = false;              // the dialog was shown
    TUninstallChoice Choice;
    bool Exported = false;           // the address export was written
    TQuarantineMove Move;
    bool Served = false;             // the local POP3 server ran
    bool AllFetched = false;         // the waiting ended with nothing left
};

// Messages of the run that the user sees (through ShowError).
inline constexpr const char* kAddressBookUnreadable =
    "The address book could not be read, so every friend counts as new:";
inline constexpr const char* kServerDidNotStart =
    "The local mail server could not start, so your mail program cannot fetch the messages:";
inline constexpr const char* kNotMoved = "These messages could not be moved into the inbox and stay in the quarantine folder:";

// The first uninstall step: counts the messages and the new friends; when
// there is anything, asks (AskChoice); writes the new friends to the address
// export when asked to; for "fetch" actions moves the quarantine into the
// inbox (2 and 3), starts the mail program when asked to, serves the inbox
// through a local POP3 server and waits until it is fetched or the user
// gives up. Deletes nothing itself. A failure to export or to serve is shown
// (ShowError) and the run goes on; the database failing to open throws.
TUninstallOutcome UninstallMessages(const TUninstallSettings& settings, const TUninstallHooks& hooks);

} // namespace bm

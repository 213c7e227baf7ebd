/*
 * Runs the message part of an uninstall. It counts each account's inbox and quarantine files and
 * finds Friends missing from the address book. As the user chooses, it then writes an address
 * export, moves quarantine files into the inbox and serves that inbox over a local POP3 server.
 * UninstallMessages runs these steps in that order. The quarantine move also deletes database
 * rows, and the wait recounts the files on disk each time it asks.
 */
#include "setup/uninstU.h"

#include "config/acctU.h"
#include "config/addrlistU.h"
#include "core/loggerU.h"
#include "platform/atomicfile.h"
#include "servers/pop3srvthdU.h"
#include "store/ffdatamdl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bm {

namespace {

void Trace(std::string_view what, std::string_view detail = {})
{
    WriteTrace({"Uninstall", what, detail}, kTraceEvent);
}

// Not recursive. A missing or unreadable folder counts 0, an iteration error ends the count, and
// an entry whose type cannot be read is not counted. The extension test is case-sensitive.
int CountMsgFiles(const fs::path& folder)
{
    int count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code typeEc;
        if (p.extension() == ".msg" && it->is_regular_file(typeEc))
            ++count;
    }
    return count;
}

std::string Lower(std::string text)
{
    // ASCII only: other bytes pass unchanged, so the result does not depend on the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Renames from to to unless to exists; errno's reason when it fails.
// RENAME_NOREPLACE makes the test and the rename one step; a file system
// without it (EINVAL) gets a hard link and an unlink, which refuse an
// existing name as well.
bool MoveWithoutReplacing(const fs::path& from, const fs::path& to, int& error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    // ENOSYS, from a kernel without renameat2, takes the same link-and-unlink path.
    if (error != EINVAL && error != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// Moves one quarantine file into the inbox under its own name, or under the
// first free "-n" name when the inbox holds one of that name already.
bool MoveIntoInbox(const fs::path& from, const fs::path& inbox, const std::string& id, std::string& why)
{
    // n=1 tries <id>.msg, then <id>-2.msg up to <id>-999.msg; only EEXIST moves on to the next
    // name. Example: with X.msg and X-2.msg in the inbox, X moves to X-3.msg.
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? id + ".msg" : id + "-" + std::to_string(n) + ".msg";
        int error = 0;
        if (MoveWithoutReplacing(from, inbox / name, error))
            return true;
        if (error != EEXIST) {
            why = std::strerror(error);
            return false;
        }
    }
    why = "no free name in the inbox";
    return false;
}

} // namespace

TMessageCounts CountMessages(const TAccountList& accounts, const fs::path& dataFolder)
{
    TMessageCounts counts;
    for (const TAccountPtr& account : accounts.Items()) {
        // Accounts whose name fails IsValidAccountName are skipped here, just as their quarantine
        // rows are refused in MoveQuarantineToInbox.
        if (!IsValidAccountName(account->Name()))
            continue;
        const fs::path folder = dataFolder / account->Name();
        counts.Inbox += CountMsgFiles(folder);
        counts.Quarantine += CountMsgFiles(folder / "Bad");
    }
    return counts;
}

std::vector<std::string> NewFriends(const TAddressList& friends, const std::vector<std::string>& bookAddresses)
{
    // The book's addresses are lower-cased once into a set. Each friend is looked up lower-cased
    // but returned as written, and a friend listed twice is returned twice.
    std::set<std::string> book;
    for (const std::string& address : bookAddresses)
        book.insert(Lower(address));
    std::vector<std::string> result;
    for (const TAddressEntry& entry : friends.Entries())
        if (!book.contains(Lower(entry.Text)))
            result.push_back(entry.Text);
    return result;
}

fs::path AddressExportFile(const fs::path& documentsFolder)
{
    return documentsFolder / kAddressExportFileName;
}

void SaveAddressExport(const fs::path& file, const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses)
        text += address + "\n";
    WriteFileAtomic(file, text);
}

std::vector<std::string> ReadAddressExport(const fs::path& file)
{
    std::string bytes;
    std::vector<std::string> lines;
    if (!ReadWholeFile(file, bytes))
        return lines;
    std::size_t start = 0;
    // Splits at LF. A CR before the LF is trimmed with the blanks, and a last line without LF is
    // still read. Example: "  a@b" CR LF CR LF "c@d" gives "a@b" and "c@d".
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
        start = end + 1;
    }
    return lines;
}

std::vector<TUninstallChoiceItem> UninstallChoices(const TMessageCounts& counts)
{
    using A = TUninstallAction;
    // The fetch item moves the quarantine too: FetchBoth when the inbox holds messages, else
    // FetchQuarantine. Example: counts 3/0 give fetch (FetchBoth) and delete; 0/2 give fetch
    // (FetchQuarantine) and delete; 3/2 give all three items.
    const TUninstallChoiceItem fetch {"&Let me retrieve all messages with my email client",
                                      counts.Inbox > 0 ? A::FetchBoth : A::FetchQuarantine};
    const TUninstallChoiceItem inboxOnly {"Delete the &quarantine - let me retrieve the inbox", A::FetchInbox};
    const TUninstallChoiceItem deleteAll {"&Delete all messages permanently now", A::DeleteAll};
    if (counts.Inbox == 0 && counts.Quarantine == 0)
        return {};
    if (counts.Inbox > 0 && counts.Quarantine > 0)
        return {fetch, inboxOnly, deleteAll};
    return {fetch, deleteAll};
}

int RemainingToFetch(TUninstallAction action, const TMessageCounts& counts)
{
    switch (action) {
    case TUninstallAction::FetchInbox:
    // After FetchQuarantine the moved files are inbox files, so the recounted inbox is what
    // remains; FetchInbox serves only the inbox. For FetchBoth, files still in Bad count as well.
    case TUninstallAction::FetchQuarantine: return counts.Inbox;
    case TUninstallAction::FetchBoth: return counts.Inbox + counts.Quarantine;
    case TUninstallAction::DeleteAll: return 0;
    }
    return 0;
}

TQuarantineMove MoveQuarantineToInbox(TQuarantineConnection& db, const fs::path& dataFolder)
{
    std::vector<TQuarantinedMessage> rows;
    // Rows are copied out first, so no row is deleted while the connection is still walking them.
    db.ForEachQuarantinedMessage([&rows](const TQuarantinedMessage& row) { rows.push_back(row); });
    TQuarantineMove move;
    std::set<fs::path> touched;
    for (const TQuarantinedMessage& row : rows) {
        const std::string shown = row.Account + "/Bad/" + row.UIDL + ".msg";
        // A UIDL that is empty, holds a slash or is a dot name would not name a file directly
        // inside Bad, so such rows are kept and listed.
        if (!IsValidAccountName(row.Account) || row.UIDL.empty() || row.UIDL.find('/') != std::string::npos
            || row.UIDL == "." || row.UIDL == "..") {
            move.Failed.push_back(shown + ": not a message file name");
            continue;
        }
        const fs::path inbox = dataFolder / row.Account;
        const fs::path from = inbox / "Bad" / (row.UIDL + ".msg");
        std::error_code ec;
        // symlink_status looks at a link itself, so a dangling link counts as present and is moved
        // rather than counted Missing.
        if (!fs::exists(fs::symlink_status(from, ec))) {
            ++move.Missing;
        } else {
            std::string why;
            if (!MoveIntoInbox(from, inbox, row.UIDL, why)) {
                move.Failed.push_back(shown + ": " + why);
                Trace("Quarantine file not moved", shown + ": " + why);
                // continue skips the row deletion, so the row stays with its unmoved file.
                continue;
            }
            ++move.Moved;
            touched.insert(inbox);
            touched.insert(inbox / "Bad");
        }
        // Reached after a move or a missing file. Because the row is deleted after the move, an
        // interrupted run leaves a row whose file is gone; the next run counts it Missing and
        // deletes it.
        db.DeleteQuarantinedMessage(row.ID);
    }
    // Each folder that gained or lost an entry is synced once, after all the moves.
    for (const fs::path& folder : touched)
        SyncFolder(folder);
    return move;
}

namespace {

std::string JoinLines(const std::string& head, const std::vector<std::string>& lines)
{
    std::string text = head;
    for (const std::string& line : lines)
        text += "\r\n" + line;
    return text;
}

void ShowError(const TUninstallHooks& hooks, const std::string& text)
{
    Trace(text);
    if (hooks.ShowError)
        hooks.ShowError(text);
}

std::vector<std::string> CollectNewFriends(const TUninstallSettings& settings, const TUninstallHooks& hooks)
{
    std::vector<std::string> book;
    if (settings.BookAddresses) {
        try {
            book = settings.BookAddresses();
        } catch (const std::exception& e) {
            // Counting too many friends as new only writes a longer export;
            // counting too few would lose them.
            ShowError(hooks, std::string(kAddressBookUnreadable) + "\r\n" + e.what());
        }
    }
    // Friends is dereferenced, so it must be set. With no BookAddresses or a failed read, the book
    // is empty and every friend counts as new.
    return NewFriends(*settings.Friends, book);
}

bool IsFetching(TUninstallAction action)
{
    return action != TUninstallAction::DeleteAll;
}

// Serves the inbox until it is fetched or the user gives up.
void ServeInbox(const TUninstallSettings& settings, const TUninstallHooks& hooks, TUninstallOutcome& outcome)
{
    TPOP3ServerThread server(settings.Server);
    // On a start failure, Served and AllFetched stay false and nothing waits.
    try {
        server.Start();
    } catch (const std::exception& e) {
        ShowError(hooks, std::string(kServerDidNotStart) + "\r\n" + e.what());
        return;
    }
    outcome.Served = true;
    Trace("Serving the inbox", std::to_string(server.PlainPort()));
    const TUninstallAction action = outcome.Choice.Action;
    // Recounts the files on disk at each call, so the waiting hook sees the number fall as
    // messages leave the inbox.
    auto remaining = [&settings, action] {
        return RemainingToFetch(action, CountMessages(*settings.Accounts, settings.DataFolder));
    };
    // When nothing remains, the hook is not called; without a WaitForFetch hook, messages left
    // make AllFetched false. The server stops either way.
    outcome.AllFetched = remaining() == 0 || (hooks.WaitForFetch && hooks.WaitForFetch(remaining));
    server.Stop();
}

} // namespace

TUninstallOutcome UninstallMessages(const TUninstallSettings& settings, const TUninstallHooks& hooks)
{
    TUninstallOutcome outcome;
    outcome.Counts = CountMessages(*settings.Accounts, settings.DataFolder);
    outcome.NewFriends = CollectNewFriends(settings, hooks);
    Trace("Counts", std::to_string(outcome.Counts.Inbox) + " inbox, " + std::to_string(outcome.Counts.Quarantine)
                        + " quarantine, " + std::to_string(outcome.NewFriends.size()) + " new friends");
    // With no messages and no new friends, nothing is asked and Asked stays false.
    if (outcome.Counts.Inbox == 0 && outcome.Counts.Quarantine == 0 && outcome.NewFriends.empty())
        return outcome;
    // Without AskChoice the choice keeps its defaults, DeleteAll with SaveNewFriends, so only the
    // export is written.
    if (hooks.AskChoice) {
        outcome.Choice = hooks.AskChoice(outcome.Counts, static_cast<int>(outcome.NewFriends.size()));
        outcome.Asked = true;
    }
    // Without new friends nothing is written: an empty list must not replace
    // the export of an earlier run.
    if (outcome.Choice.SaveNewFriends && !outcome.NewFriends.empty()) {
        try {
            SaveAddressExport(AddressExportFile(settings.DocumentsFolder), outcome.NewFriends);
            outcome.Exported = true;
        } catch (const std::exception& e) {
            ShowError(hooks, e.what());
        }
    }
    // DeleteAll stops here, after the export step.
    if (!IsFetching(outcome.Choice.Action))
        return outcome;
    if (outcome.Choice.Action == TUninstallAction::FetchQuarantine
        || outcome.Choice.Action == TUninstallAction::FetchBoth) {
        // Only the two actions that keep the quarantine open the database; FetchInbox leaves Bad
        // untouched.
        TFFData db(settings.DatabaseFile);
        outcome.Move = MoveQuarantineToInbox(db, settings.DataFolder);
        if (!outcome.Move.Failed.empty())
            ShowError(hooks, JoinLines(std::string(kNotMoved) + " " + settings.DataFolder.string(), outcome.Move.Failed));
    }
    if (outcome.Choice.LaunchMailProgram && hooks.LaunchMailProgram)
        hooks.LaunchMailProgram();
    ServeInbox(settings, hooks, outcome);
    return outcome;
}

} // namespace bm

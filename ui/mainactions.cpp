/*
 * Builds the main window's commands from one table and turns each row into a QAction. A row gives
 * the command, object name, caption, category, shortcut, hint, theme icon name and short tool
 * text. The hint is split at '|' into tooltip and status text, and an empty caption makes a
 * separator. CommandEnabled maps the current selection state to a command's enabled flag, and
 * Enable applies it to every action. ShowPage shows either the quarantine or the inbox commands.
 * The constructor fills the action array that Enable and ShowPage index by command, so it must run
 * first.
 */
#include "ui/mainactions.h"

#include "ui/iconsU.h"

#include <QAction>
#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <stdexcept>

namespace bm {

namespace {

using C = TCommand;
using K = TCommandCategory;

// In the order of TCommand.
const TCommandInfo kCommands[] = {
    {C::CheckDefaultMail, "CheckDefaultMailAction", "&Check mail", K::None, "F5",
     "Check mail|Checks your account(s) for new mail", "mail-receive", ""},
    {C::CheckAllMail, "CheckAllMailAction", "&All accounts", K::None, "", "", "", ""},
    {C::Stop, "StopAction", "&Stop mail check", K::None, "Esc", "Stop mail check|Stops current mail check",
     "process-stop", "&Stop"},
    {C::EditAccounts, "EditAccountsAction", "Accounts", K::None, "Ctrl+Alt+A",
     "Accounts|Opens the accounts editor where you can add and edit accounts", "x-office-address-book", ""},
    {C::Options, "OptionsAction", "&Options", K::None, "Ctrl+Alt+O",
     "Options|Opens the Options winodw, where you can change various options", "preferences-system", ""},
    {C::Close, "CloseAction", "E&xit", K::None, "", "Exit|Exits the program", "application-exit", ""},
    {C::Open, "OpenAction", "&Restore", K::None, "", "Restore|Restores the program from the system tray", "", ""},
    {C::Minimize, "MinimizeAction", "&Minimize to tray", K::None, "",
     "Minimize to tray|Minimizes Brixmoor to the system tray", "", ""},
    {C::ViewFriendList, "ViewFriendListAction", "&Filters side bar", K::None, "",
     "Filters side bar|Shows or hides the Friends list, Blacklist and filters", "", ""},
    {C::RunEmailClient, "RunEmailClient", "&Mail program", K::None, "Ctrl+M", "Mail program|Starts your default email program",
     "internet-mail", ""},
    {C::NewMail, "NewMailAction", "&New mail", K::None, "Ctrl+N",
     "New mail|Starts writing a new mail using your email program", "mail-message-new", ""},
    {C::QuickReply, "QuickReplyAction", "Quck &reply", K::None, "Ctrl+R", "", "mail-reply-sender", ""},
    {C::SendToInbox, "SendToInboxAction", "Send to inbox, do not add sender to friends list", K::Badmail, "",
     "Send to inbox, do not add sender to friends list|Send to inbox, do not add sender to friends list",
     "mail-mark-notjunk", "&Inbox"},
    {C::SendToInboxAndWhitelist, "SendToInboxAndWhitelistAction", "Send to inbox and add sender to friends list",
     K::Badmail, "", "Send to inbox and add sender to friends list|Send to inbox and add sender to friends list",
     "contact-new", "&Inbox && friend"},
    {C::SearchTrash, "SearchTrashAction", "&Search", K::Badmail, "",
     "Search quarantine|Search the messages in your quarantine", "edit-find", ""},
    {C::DeleteTrash, "DeleteTrashAction", "&Delete, do not add sender to blacklist", K::Badmail, "",
     "Delete, do not add sender to blacklist|Deletes the selected messages from your quarantine, but doesn't add the "
     "sender to the blacklist",
     "edit-delete", "&Delete"},
    {C::DeleteAndBlacklist, "DeleteAndBlacklistAction", "D&elete and add sender to blacklist", K::Badmail, "",
     "Delete and add sender to blacklist|Deletes the message and adds the sender to the blacklist", "mail-mark-junk",
     "D&elete && black"},
    {C::SearchInbox, "SearchInboxAction", "&Search", K::Inbox, "", "Search inbox|Search the messages in your inbox",
     "edit-find", ""},
    {C::DeleteFromInbox, "DeleteFromInboxAction", "&Delete", K::Inbox, "",
     "Delete|Deletes the selected messages from your inbox", "edit-delete", ""},
    {C::DeleteAndBlacklistInbox, "DeleteAndBlacklistInboxAction", "D&elete and add sender to blacklist", K::Inbox, "",
     "Delete and add sender to blacklist|Deletes the message and adds the sender to the blacklist", "mail-mark-junk",
     "D&elete && black"},
    {C::AddFriend, "AddFriendAction", "&Add", K::WhiteList, "", "", "list-add", ""},
    {C::EditFriend, "EditFriendAction", "&Edit", K::WhiteList, "", "", "document-edit", ""},
    {C::DeleteFriend, "DeleteFriendAction", "&Delete", K::WhiteList, "", "", "list-remove", ""},
    {C::ImportFriends, "ImportFriendsAction", "&Import", K::WhiteList, "", "", "document-import", ""},
    {C::MoveWhiteToBlack, "MoveWhiteToBlack", "Move to Blacklist", K::WhiteList, "", "", "", ""},
    {C::AddBlack, "AddBlackAction", "&Add", K::BlackList, "", "", "list-add", ""},
    {C::EditBlack, "EditBlackAction", "&Edit", K::BlackList, "", "", "document-edit", ""},
    {C::DeleteBlack, "DeleteBlackAction", "&Delete", K::BlackList, "", "", "list-remove", ""},
    {C::MoveBlackToWhite, "MoveBlackToWhiteAction", "Move to Friends list", K::BlackList, "", "", "", ""},
    {C::AddFilter, "AddFilterAction", "&Add", K::FilterList, "", "", "list-add", ""},
    {C::EditFilter, "EditFilterAction", "&Edit", K::FilterList, "", "", "document-edit", ""},
    {C::DeleteFilter, "DeleteFilterAction", "&Delete", K::FilterList, "", "", "list-remove", ""},
    {C::SetupMailPrograms, "SetupMailProgramsAction", "Set up mail programs\u2026", K::None, "",
     "Set up mail programs|Takes over the accounts of your mail programs and fills the Friends list from your address "
     "books",
     "", ""},
    {C::RemoveBrixmoor, "RemoveBrixmoorAction", "Restore mail programs and remove Brixmoor's data\u2026", K::None, "",
     "Restore mail programs and remove Brixmoor's data|Lets your mail program fetch the held mail, gives your mail "
     "programs their former settings back and, once you confirm, removes Brixmoor's data",
     "", ""},
    {C::Help, "HelpAction", "&Help contents", K::Help, "F1", "Help contents|Shows the help file for Brixmoor",
     "help-contents", ""},
    {C::About, "AboutAction", "&About", K::Help, "", "About|Shows information about the program", "help-about", ""},
    {C::MakerWeb, "MakerWebAction", "&Veldhaven on the web", K::Help, "",
     "Veldhaven on the web|Visit our web page to find out more about us and our products", "", ""},
    {C::ProductWeb, "ProductWebAction", "&Brixmoor on the web", K::Help, "",
     "Brixmoor on the web|Visit the home page for Brixmoor", "", ""},
    {C::SelectAllInbox, "SelectAllInboxAction", "Select &all", K::Inbox, "", "", "edit-select-all", ""},
    {C::SelectAllQuarantine, "SelectAllQuarantineAction", "Select &all", K::Badmail, "", "", "edit-select-all", ""},
    {C::BadmailSeparator, "BadmailSeparator", "", K::Badmail, "", "", "", ""},
    {C::InboxSeparator, "InboxSeparator", "", K::Inbox, "", "", "", ""},
};
// A missing or extra row fails to compile; CommandInfo checks the row order at run time.
static_assert(std::size(kCommands) == static_cast<std::size_t>(TCommand::Count));

// Splits a hint at its first bar. "Exit|Exits the program" gives "Exit" as the short part and
// "Exits the program" as the long part. A hint without a bar, including an empty one, gives the
// whole text for both parts.
QString Part(const char* hint, bool longPart)
{
    const QString text = QString::fromUtf8(hint);
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0)
        return text;
    return longPart ? text.mid(bar + 1) : text.left(bar);
}

} // namespace

const TCommandInfo& CommandInfo(TCommand command)
{
    // The table is indexed by enum value, so a row out of order would return another command's
    // data. The check turns that case into a logic_error.
    const TCommandInfo& info = kCommands[static_cast<std::size_t>(command)];
    if (info.Command != command)
        throw std::logic_error("command table out of order");
    return info;
}

TCommandCategory CategoryOf(TCommand command)
{
    return CommandInfo(command).Category;
}

bool CommandEnabled(TCommand command, const TSelectionState& s)
{
    // Edit commands need exactly one selected item, while delete and move commands need at least
    // one. Any command without a case here is always enabled.
    switch (command) {
    // Both change the accounts and the servers under a check.
    case C::SetupMailPrograms:
    case C::RemoveBrixmoor: return s.MayCheck;
    case C::EditFriend: return s.FriendsSelected == 1;
    case C::EditBlack: return s.BlacklistSelected == 1;
    case C::DeleteFriend:
    case C::MoveWhiteToBlack: return s.FriendsSelected >= 1;
    case C::DeleteBlack:
    case C::MoveBlackToWhite: return s.BlacklistSelected >= 1;
    case C::EditFilter:
    case C::DeleteFilter: return s.FiltersSelected >= 1;
    case C::SendToInbox:
    case C::SendToInboxAndWhitelist:
    case C::DeleteTrash:
    case C::DeleteAndBlacklist: return s.QuarantineSelected >= 1;
    case C::DeleteFromInbox:
    case C::DeleteAndBlacklistInbox: return s.InboxSelected >= 1;
    // Quick reply looks only at the list of the active page. With the quarantine page active, two
    // quarantine messages selected and one inbox message selected, it is disabled.
    case C::QuickReply: return (s.QuarantinePageActive ? s.QuarantineSelected : s.InboxSelected) == 1;
    // Search needs at least one row in the list, whether or not any are selected.
    case C::SearchTrash: return s.QuarantineRows > 0;
    case C::SearchInbox: return s.InboxRows > 0;
    // Checking mail shares the MayCheck condition with setup and removal, so none of these can
    // start while MayCheck is false.
    case C::CheckDefaultMail:
    case C::CheckAllMail: return s.MayCheck;
    // A check waiting for the user's logon answer cannot be stopped from
    // here: the prompt itself is the way to end that account.
    case C::Stop: return s.Checking && !s.StopRequested && !s.CredentialsOpen;
    default: return true;
    }
}

TMainActions::TMainActions(QWidget* window)
    : QObject(window)
{
    // Every action is a child of the window, which owns and deletes them; this object is a child
    // of the window too.
    for (const TCommandInfo& info : kCommands) {
        auto* action = new QAction(window);
        action->setObjectName(QString::fromUtf8(info.Name));
        // A row with an empty caption becomes a separator and gets no text, tip, shortcut or icon.
        if (!*info.Caption) {
            action->setSeparator(true);
        } else {
            action->setText(QString::fromUtf8(info.Caption));
            if (*info.ToolText)
                action->setIconText(QString::fromUtf8(info.ToolText));
            // Without a hint, the tooltip is the caption with every '&' removed, so "&Add" gives
            // "Add".
            action->setToolTip(*info.Hint ? Part(info.Hint, false) : action->text().remove(u'&'));
            // The status tip is the part after the bar, or the whole hint when there is no bar. An
            // empty hint therefore gives an empty status tip.
            action->setStatusTip(Part(info.Hint, true));
            if (*info.Shortcut)
                action->setShortcut(QKeySequence(QString::fromUtf8(info.Shortcut)));
            if (*info.Icon)
                action->setIcon(ThemeIcon(info.Icon));
        }
        // Adding the action to the window lets its shortcut fire while the window is active, even
        // when no menu or tool bar shows the action.
        window->addAction(action);
        // Stored at the command's enum value, the same order as the table.
        actions_[static_cast<std::size_t>(info.Command)] = action;
    }
    (*this)[C::ViewFriendList]->setCheckable(true);
    (*this)[C::ViewFriendList]->setChecked(true);
}

void TMainActions::Enable(const TSelectionState& state)
{
    // Every action, separators included, is set from the same state. Separators fall to the
    // default case and stay enabled.
    for (const TCommandInfo& info : kCommands)
        (*this)[info.Command]->setEnabled(CommandEnabled(info.Command, state));
}

void TMainActions::ShowPage(bool quarantine)
{
    // Quarantine commands show only on the quarantine page and inbox commands only on the inbox
    // page, including each page's separator and Select all. Commands in other categories keep
    // their visibility.
    for (const TCommandInfo& info : kCommands) {
        if (info.Category == K::Badmail)
            (*this)[info.Command]->setVisible(quarantine);
        else if (info.Category == K::Inbox)
            (*this)[info.Command]->setVisible(!quarantine);
    }
}

} // namespace bm

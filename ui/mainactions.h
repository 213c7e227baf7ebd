#pragma once
// The main window's commands: one QAction each, declared once in a table
// (caption, category, shortcut, hint, icon) and shared by the menus, the tool
// bar, the tray menu and the pop-ups; and the one rule that enables them
// from the current selection.

#include <QObject>
#include <array>
#include <cstddef>

class QAction;
class QWidget;

namespace bm {

enum class TCommand {
    CheckDefaultMail,
    CheckAllMail,
    Stop,
    EditAccounts,
    Options,
    Close,
    Open,
    Minimize,
    ViewFriendList,
    RunEmailClient,
    NewMail,
    QuickReply,
    SendToInbox,
    SendToInboxAndWhitelist,
    SearchTrash,
    DeleteTrash,
    DeleteAndBlacklist,
    SearchInbox,
    DeleteFromInbox,
    DeleteAndBlacklistInbox,
    AddFriend,
    EditFriend,
    DeleteFriend,
    ImportFriends,
    MoveWhiteToBlack,
    AddBlack,
    EditBlack,
    DeleteBlack,
    MoveBlackToWhite,
    AddFilter,
    EditFilter,
    DeleteFilter,
    SetupMailPrograms,
    RemoveBrixmoor,
    Help,
    About,
    MakerWeb,
    ProductWeb,
    SelectAllInbox,
    SelectAllQuarantine,
    BadmailSeparator,
    InboxSeparator,
    Count
};

// On which page a command is shown; the side-bar and help categories are
// always shown.
enum class TCommandCategory { None, Badmail, Inbox, WhiteList, BlackList, FilterList, Help };

struct TCommandInfo {
    TCommand Command;
    const char* Name;     // objectName
    const char* Caption;
    TCommandCategory Category;
    const char* Shortcut; // "" for none
    const char* Hint;     // short part, a bar, long part ("" for none)
    const char* Icon;     // theme icon name, "" for none
    const char* ToolText; // the tool bar's caption when it differs, else ""
};

const TCommandInfo& CommandInfo(TCommand command);
TCommandCategory CategoryOf(TCommand command);

// What the enabling rule looks at; counts are of selected rows.
struct TSelectionState {
    int FriendsSelected = 0;
    int BlacklistSelected = 0;
    int FiltersSelected = 0;
    int InboxSelected = 0;
    int QuarantineSelected = 0;
    int InboxRows = 0;
    int QuarantineRows = 0;
    bool QuarantinePageActive = false;
    bool MayCheck = true;          // no check exists and no cleaning runs
    bool Checking = false;         // a check exists
    bool StopRequested = false;    // and it was asked to stop
    bool CredentialsOpen = false;  // a logon prompt holds the check
};

// Whether the command is enabled in that state; commands without a rule
// are always enabled.
bool CommandEnabled(TCommand command, const TSelectionState& state);

class TMainActions : public QObject {
    Q_OBJECT

public:
    // The actions are children of window, so their shortcuts work there.
    explicit TMainActions(QWidget* window);

    QAction* operator[](TCommand command) const { return actions_[static_cast<std::size_t>(command)]; }
    // Enables every command by the rule.
    void Enable(const TSelectionState& state);
    // Shows the commands of the page's category and hides the other's.
    void ShowPage(bool quarantine);

private:
    std::array<QAction*, static_cast<std::size_t>(TCommand::Count)> actions_{};
};

} // namespace bm

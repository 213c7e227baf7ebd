#pragma once
// TMainForm: the main window. A view over the application core: it shows the
// inbox, the quarantine and the side-bar lists from the core's rows and
// signals, turns the user's commands into calls of the core's services, and
// keeps its own look (list state, placement, side bar) in the registry. It
// holds no rule about mail, the lists or the store.
//
// Threads: main thread only.

#include "app/appcoreU.h"
#include "setup/wabU.h"
#include "ui/mainactions.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeView;
class QListView;
class QSortFilterProxyModel;

namespace bm {

class RegistrySettings;
class TBooleanSetting;
class TIntegerSetting;
class TErrorList;
class TInboxModel;
class TListSortProxy;
class TOptions;
class TPreviewPane;
class TQuarantineModel;
class TRegistryStore;
class TSearchForm;
class TShowErrorsForm;
class TSideBarModel;
class TStringSetting;

struct TMainFormSettings {
    TRegistryStore* Registry = nullptr; // the window's own values (required)
    TOptions* Options = nullptr;        // read for the start-up and the about box (required)
    TErrorList* Errors = nullptr;       // the errors waiting to be shown (required)
    std::filesystem::path DataFolder;   // the older ".hdr" list state files
    // The desktop has a tray; unset: QSystemTrayIcon::isSystemTrayAvailable().
    std::optional<bool> TrayAvailable;
    // The address books the Friends list's Import reads; a null Registry:
    // the real user's (TAddressBookSources::CurrentUser()).
    TAddressBookSources AddressBooks;
};

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    TMainForm(TAppCore& core, TMainFormSettings settings, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Connects to the core, creates it (its start-up runs now) and fills the
    // views. Call once, before showing.
    void Create();
    // Shows the window, or on a later run with MinimizeOnStartup keeps it in
    // the tray (where one exists).
    void ShowAtStart();
    // An error reported while the program runs: the errors window while the
    // window is shown, a notification while it is in the tray.
    void ErrorReported(const std::string& account, const std::string& message);

    QAction* Action(TCommand command) const { return (*actions_)[command]; }
    bool InTray() const { return inTray_; }
    bool TrayAvailable() const { return trayAvailable_; }
    // The commands' enabling step (the 250 ms timer's work).
    void Enabler();

    // --- Commands (the actions' handlers; public for tests) -----------------
    void ExitCommand();
    void SetupMailProgramsCommand();
    void RemoveBrixmoorCommand();
    void MinimizeToTray();
    // The removal command closed the window: the uninstall steps follow
    // once the core has shut down.
    bool UninstallRequested() const { return uninstallRequested_; }

    // The removal command's first question, and the refusal of both setup
    // commands during a Mail check.
    inline static const char* const kRemoveQuestion =
        "Brixmoor closes now, lets your mail program fetch the mail it holds, and gives your mail programs their "
        "former settings back.\r\nYour data is removed only after you confirm it at the end.\r\n\r\nDo you "
        "want to go on?";
    inline static const char* const kBusyText =
        "Brixmoor is currently checking your mailbox.\r\nPlease try again when the check has finished.";
    void Restore();

signals:
    // The window has closed for good (after its closing steps).
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Construction (mainfrm.cpp).
    void BuildViews();
    QWidget* BuildSideBarPage(const char* name, QListView*& view, TSideBarModel*& model,
                              std::initializer_list<TCommand> tools);
    void BuildMenus();
    void BuildToolBar();
    void BuildTray();
    void BuildPopups();
    void ConnectCommands();
    void ConnectCore();
    void RebuildCheckMenus();
    void FillCheckMenu(QMenu& menu);

    // Views kept current (mainfrmviews.cpp).
    void StatusChanged(const std::string& text);
    void UpdateStatusTexts();
    void UpdCheckTime();
    void InboxRowAdded(const TInboxRow& row);
    void InboxRowRemoved(const TInboxRow& row);
    void QuarantineRowsAdded(const std::vector<TTrashRow>& rows);
    void QuarantineRowRemoved(int id);
    void FillSideBar();
    void CheckFinished();
    void PageChanged(int index);
    void InboxSelectionChanged();
    void QuarantineSelectionChanged();
    void ShowInboxMessage(const std::optional<TInboxRow>& row, bool force = false);
    void ShowQuarantineMessage(int id, bool force = false);
    void ReselectInbox(bool removedWasShown);
    void ReselectQuarantine(bool removedWasShown);
    void SideBarChecked(TSideBarList list, const std::string& text, int filterIndex, bool enabled);
    TSelectionState SelectionState() const;

    // Window state (mainfrmviews.cpp).
    void FirstShowing();
    void SaveWindowState();
    void ClosingSteps();

    // Commands (mainfrmcmds.cpp).
    void CheckMailCommand(bool defaultOnly);
    void StopCommand();
    void QuarantineCommand(TCommand command);
    void InboxCommand(TCommand command);
    void DeleteAddresses(TSideBarList list);
    void MoveAddresses(TSideBarList from);
    void DeleteFilterCommand();
    void AddAddressCommand(TSideBarList list);
    void EditAddressCommand(TSideBarList list);
    void ImportFriendsCommand();
    void AddFilterCommand();
    void EditFilterCommand();
    void ScrollToSideBarRow(TSideBarList list, int row);
    void SearchCommand(bool quarantine);
    void FindNext(bool quarantine, const std::string& text, bool messageText);
    void QuickReplyCommand();
    void SelectAll(QTreeView& view);
    void AboutCommand();
    void OptionsCommand();

    // Rows of a message list, in the order shown.
    std::vector<TInboxRow> SelectedInboxRows() const;
    std::vector<int> SelectedQuarantineIds() const;
    std::optional<TInboxRow> CurrentInboxRow() const;
    int CurrentQuarantineId() const;
    std::vector<std::string> SelectedTexts(const QListView& view) const;
    QListView& SideBarView(TSideBarList list) const;
    TSideBarModel& SideBarModel(TSideBarList list) const;

    TAppCore& core_;
    TMainFormSettings settings_;
    bool trayAvailable_ = false;

    std::unique_ptr<RegistrySettings> registry_;
    std::unique_ptr<TBooleanSetting> firstRun_;
    std::unique_ptr<TBooleanSetting> showCloseMsg_;
    std::unique_ptr<TIntegerSetting> friendsWidth_;
    std::unique_ptr<TBooleanSetting> viewFriends_;
    std::unique_ptr<TStringSetting> saveAttachmentsIn_;

    TMainActions* actions_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QTreeView* inboxView_ = nullptr;
    QTreeView* quarantineView_ = nullptr;
    TInboxModel* inboxModel_ = nullptr;
    TQuarantineModel* quarantineModel_ = nullptr;
    TListSortProxy* inboxProxy_ = nullptr;
    TListSortProxy* quarantineProxy_ = nullptr;
    TPreviewPane* preview_ = nullptr;
    QSplitter* mainSplitter_ = nullptr; // lists and preview | side bar
    QTabWidget* sideBar_ = nullptr;
    QListView* friendsView_ = nullptr;
    QListView* blacklistView_ = nullptr;
    QListView* filtersView_ = nullptr;
    TSideBarModel* friendsModel_ = nullptr;
    TSideBarModel* blacklistModel_ = nullptr;
    TSideBarModel* filtersModel_ = nullptr;
    QLabel* panels_[4] = {};
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QMenu* checkSubmenu_ = nullptr;    // the Mail menu's "&Check mail"
    QMenu* checkDropDown_ = nullptr;   // the tool button's drop-down
    QPointer<TShowErrorsForm> errorsForm_;
    QPointer<TSearchForm> searchInbox_;
    QPointer<TSearchForm> searchTrash_;

    QTimer enabler_;
    QTimer viewInboxTimer_;
    QTimer viewTrashTimer_;
    QTimer showErrorsTimer_;

    // Run state of the window.
    bool firstShowPending_ = true;
    bool shownOnce_ = false;
    bool closeAllowed_ = false;
    bool uninstallRequested_ = false;
    bool inTray_ = false;
    bool closed_ = false;
    bool stopRequested_ = false;
    bool credentialsOpen_ = false;
    bool cursorsOpen_ = true; // closed while the cleaner compacts the tables
    std::string skipNote_;    // why the last automatic check did not start
    std::optional<TInboxRow> pendingInbox_;
    int pendingQuarantine_ = -1;
    std::optional<TInboxRow> shownInbox_;
    int shownQuarantine_ = -1;
};

} // namespace bm

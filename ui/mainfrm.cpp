// The main window's construction: its views, menus, tool bar, tray icon and
// pop-ups, and the wiring of the commands and of the core's signals.
#include "ui/mainfrm.h"

#include "app/checksvc.h"
#include "app/quarantinesvc.h"
#include "config/regsettingsU.h"
#include "core/commonsU.h"
#include "ui/iconsU.h"
#include "ui/msglistmodelU.h"
#include "ui/previewU.h"
#include "ui/sidebarmodelU.h"
#include "ui/sortproxyU.h"
#include "ui/widgetsU.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <stdexcept>

namespace bm {

namespace {

using C = TCommand;

// Both headings begin with a space. Page shows each one in a word-wrapped label above its list, so
// the long quarantine warning wraps instead of widening the window.
const char* const kInboxHeading = " Messages from senders in your Friends list";
const char* const kQuarantineHeading = " Quarantined messages from unknown senders. May contain malicious content!";

// Builds one message list as a flat table over the given model. Rows are selected whole, several
// at a time, and cannot be edited. Clicking a header sorts the list, and the columns cannot be
// dragged out of order. Uniform row heights let the view skip measuring each row.
QTreeView* NewMessageList(const char* name, const QString& accessible, QAbstractItemModel* model)
{
    auto* view = new QTreeView;
    Named(view, name, accessible);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(true);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(true);
    // With a custom policy, a right click only emits customContextMenuRequested. BuildPopups
    // connects that signal to open the list's own pop-up.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    return view;
}

// Widths a list starts with until the user's own are stored: the text
// columns wide enough for a typical name and subject, the size and date
// columns for their whole text; the last column takes what is left.
struct TColumnWidth {
    int column;
    // Used only when sample is null.
    int chars;                  // in average characters, or
    const char* sample = nullptr; // the width of this text
};

// Each width is the sample's pixel advance, or chars times the average character width, plus a pad
// of two average characters and a header margin on each side. With a 7 px average and a 4 px
// margin, the pad is 14 + 8 = 22, so {InboxFrom, 36} gives 36 × 7 + 22 = 274 px.
void SetDefaultWidths(QTreeView& view, std::initializer_list<TColumnWidth> widths)
{
    const QFontMetrics fm = view.fontMetrics();
    const int pad = 2 * fm.averageCharWidth() + view.style()->pixelMetric(QStyle::PM_HeaderMargin) * 2;
    for (const TColumnWidth& width : widths)
        view.header()->resizeSection(width.column, (width.sample ? fm.horizontalAdvance(QString::fromLatin1(width.sample))
                                                                  : width.chars * fm.averageCharWidth()) +
                                                       pad);
}

// Zero margins keep the page flush with the tab. The label's buddy is the list, so the heading
// belongs to the list it describes.
QWidget* Page(const char* heading, QTreeView* list)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8(heading));
    label->setWordWrap(true);
    label->setBuddy(list);
    layout->addWidget(label);
    layout->addWidget(list);
    return page;
}

// One pop-up entry: a command, or a separator (Count), with the shortcut the
// pop-up adds while its list has the focus.
struct TPopupEntry {
    TCommand Command;
    const char* Shortcut;
};
// Count is no real command, so using it as the separator marker cannot collide with a table entry.
// attach tests for it before calling Action, which would otherwise index past the end.
constexpr TCommand kSep = TCommand::Count;

} // namespace

// The order of steps matters. The settings are made before BuildViews because the preview pane
// takes saveAttachmentsIn_. The actions exist before any Build step because each of them looks
// commands up through Action. BuildMenus already reads the core's check-menu entries, so the
// core's check service must answer at this point.
TMainForm::TMainForm(TAppCore& core, TMainFormSettings settings, QWidget* parent)
    : QMainWindow(parent)
    , core_(core)
    , settings_(std::move(settings))
{
    // The required pointers are checked before anything is built, so a bad settings struct fails
    // with nothing half-made.
    if (!settings_.Registry || !settings_.Options || !settings_.Errors)
        throw std::invalid_argument("TMainForm needs its registry, options and error list");
    // value_or's argument is always evaluated, so the system is asked about a tray even when
    // TrayAvailable is set.
    trayAvailable_ = settings_.TrayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    setObjectName("MainForm");
    setWindowTitle(Q(GetProductTitle()));
    setWindowIcon(AppIcon());

    registry_ = std::make_unique<RegistrySettings>(settings_.Registry);
    // This runs before any setting is made from registry_, so every setting below reads and writes
    // under that key.
    UseProductKey(*registry_, TRegRoot::CurrentUser);
    firstRun_ = std::make_unique<TBooleanSetting>(*registry_, "State", "FirstRun", true);
    showCloseMsg_ = std::make_unique<TBooleanSetting>(*registry_, "State", "ShowCloseMsg", false);
    friendsWidth_ = std::make_unique<TIntegerSetting>(*registry_, "State", "FriendsWidth", 250);
    viewFriends_ = std::make_unique<TBooleanSetting>(*registry_, "State", "ViewFriends", true);
    saveAttachmentsIn_ = std::make_unique<TStringSetting>(*registry_, "Settings", "SaveAttachmentsIn");

    // One QAction per command is shared by the menus, the tool bar, the tray menu and the pop-ups.
    // Enabling, hiding or renaming it shows in every place at once.
    actions_ = new TMainActions(this);
    actions_->setObjectName("MainActions");
    Action(C::About)->setText(Action(C::About)->text() + " " + Q(GetProductTitle()));

    // BuildViews makes the lists that BuildPopups attaches to. BuildMenus makes checkDropDown_,
    // which BuildToolBar hangs on the check button, so these two calls cannot swap.
    BuildViews();
    BuildMenus();
    BuildToolBar();
    BuildTray();
    BuildPopups();
    ConnectCommands();

    // The enabling rule is polled every 250 ms rather than run on each selection or check change.
    enabler_.setInterval(250);
    connect(&enabler_, &QTimer::timeout, this, &TMainForm::Enabler);
    enabler_.start();
    // Each of the three timers fires once, 100 ms after it was last started, and starting one that
    // is still active restarts it. A burst of selection changes therefore shows only the last
    // pending row.
    for (QTimer* t : {&viewInboxTimer_, &viewTrashTimer_, &showErrorsTimer_}) {
        t->setSingleShot(true);
        t->setInterval(100);
    }
    // pendingInbox_ is read when the timer fires, not when it was started.
    connect(&viewInboxTimer_, &QTimer::timeout, this, [this] { ShowInboxMessage(pendingInbox_); });
    connect(&viewTrashTimer_, &QTimer::timeout, this, [this] {
        // The cleaner compacts the tables with the window's cursors closed.
        if (!cursorsOpen_) {
            // While the cleaner has the cursors closed, the display is retried every 100 ms until
            // they reopen.
            viewTrashTimer_.start();
            return;
        }
        ShowQuarantineMessage(pendingQuarantine_);
    });
    connect(&showErrorsTimer_, &QTimer::timeout, this, [this] { ErrorReported({}, {}); });
}

TMainForm::~TMainForm()
{
    // The core is held by reference and is not owned. Clearing the callback keeps it from calling
    // into this window after it is gone.
    core_.OnGetCredentials = nullptr;
}

void TMainForm::BuildViews()
{
    inboxModel_ = new TInboxModel(this);
    // The quarantine model gets the deletion date of a row from the core's quarantine service
    // through this function.
    quarantineModel_ = new TQuarantineModel([this](const TTrashRow& row) { return core_.Quarantine().DeleteAt(row); }, this);
    // The views show the proxies, not the models. A row index taken from a view must be mapped
    // through its proxy to reach the model's row.
    inboxProxy_ = new TListSortProxy(InboxSortStyles(), this);
    inboxProxy_->setSourceModel(inboxModel_);
    quarantineProxy_ = new TListSortProxy(QuarantineSortStyles(), this);
    quarantineProxy_->setSourceModel(quarantineModel_);

    inboxView_ = NewMessageList("InboxLV", tr("Inbox messages"), inboxProxy_);
    quarantineView_ = NewMessageList("QuarantineLV", tr("Quarantined messages"), quarantineProxy_);
    // This needs the model set and sorting enabled, both done in NewMessageList.
    inboxView_->sortByColumn(kInboxInitialSort.Column, kInboxInitialSort.Order);
    quarantineView_->sortByColumn(kQuarantineInitialSort.Column, kQuarantineInitialSort.Order);
    // Interactive lets the user drag the column widths. SetDefaultWidths then sets the starting
    // widths.
    inboxView_->header()->setSectionResizeMode(QHeaderView::Interactive);
    quarantineView_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The digits follow the date and time layout, so these columns fit a full stamp.
    const char* const dateSample = "88/88/8888 88:88:88";
    SetDefaultWidths(*inboxView_, {{InboxFrom, 36}, {InboxSubject, 40}, {InboxSize, 0, "888.88kb"},
                                   {InboxSent, 0, dateSample}});
    SetDefaultWidths(*quarantineView_, {{QuarantineFrom, 28}, {QuarantineSubject, 36}, {QuarantineSize, 0, "888.88kb"},
                                        {QuarantineSent, 0, dateSample}, {QuarantineDeleteAt, 0, dateSample}});

    pages_ = new QTabWidget;
    Named(pages_, "PageControl", tr("Message lists"));
    // Tabs are added in order, so index 0 is the inbox and index 1 the quarantine.
    pages_->addTab(Page(kInboxHeading, inboxView_), tr("Inbox"));
    pages_->addTab(Page(kQuarantineHeading, quarantineView_), tr("Quarantine"));
    pages_->widget(0)->setObjectName("InboxTS");
    pages_->widget(1)->setObjectName("QuarantineTS");

    preview_ = new TPreviewPane(saveAttachmentsIn_.get());
    Named(preview_, "PreviewPane", tr("Message preview"));

    auto* listsAndPreview = new QSplitter(Qt::Vertical);
    listsAndPreview->setObjectName("ListsSplitter");
    listsAndPreview->addWidget(pages_);
    listsAndPreview->addWidget(preview_);
    // Extra height is split 3 to 2. For example, 500 spare pixels give about 300 to the lists and
    // 200 to the preview.
    listsAndPreview->setStretchFactor(0, 3);
    listsAndPreview->setStretchFactor(1, 2);

    sideBar_ = new QTabWidget;
    Named(sideBar_, "SideBar", tr("Friends list, blacklist and filters"));
    // BuildSideBarPage fills friendsView_ and friendsModel_ through its reference parameters.
    // Those members stay null until this call returns, which is why the accessible names are set
    // afterwards.
    sideBar_->addTab(BuildSideBarPage("FriendsLV", friendsView_, friendsModel_,
                                      {C::AddFriend, C::EditFriend, C::DeleteFriend, C::ImportFriends}),
                     tr("Friends list"));
    sideBar_->addTab(BuildSideBarPage("BlacklistLV", blacklistView_, blacklistModel_,
                                      {C::AddBlack, C::EditBlack, C::DeleteBlack}),
                     tr("Blacklist"));
    sideBar_->addTab(BuildSideBarPage("FiltersLV", filtersView_, filtersModel_,
                                      {C::AddFilter, C::EditFilter, C::DeleteFilter}),
                     tr("Filters"));
    friendsView_->setAccessibleName(tr("Friends list"));
    blacklistView_->setAccessibleName(tr("Blacklist"));
    filtersView_->setAccessibleName(tr("Filters"));

    mainSplitter_ = new QSplitter(Qt::Horizontal);
    mainSplitter_->setObjectName("MainSplitter");
    mainSplitter_->addWidget(listsAndPreview);
    mainSplitter_->addWidget(sideBar_);
    // Only the lists and preview grow when the window widens; the side bar keeps its width. The
    // lists pane cannot be collapsed, but the side bar can be dragged shut.
    mainSplitter_->setStretchFactor(0, 1);
    mainSplitter_->setStretchFactor(1, 0);
    mainSplitter_->setCollapsible(0, false);
    setCentralWidget(mainSplitter_);

    // Panel 0 is the stretching status text on the left. The other three are permanent widgets on
    // the right.
    const char* panelNames[4] = {"StatusPanel", "LastCheckedPanel", "InboxCountPanel", "QuarantineCountPanel"};
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel;
        Named(panels_[i], panelNames[i], tr("Status"));
        // With plain text, a status containing '<' is never read as rich text.
        panels_[i]->setTextFormat(Qt::PlainText);
    }
    statusBar()->setObjectName("StatusBar");
    statusBar()->addWidget(panels_[0], 1);
    for (int i = 1; i < 4; ++i)
        statusBar()->addPermanentWidget(panels_[i]);
}

// Builds a page with a tool bar of the given commands above a list. The new view and model are
// returned through the references. The model is parented to the form, not to the page.
QWidget* TMainForm::BuildSideBarPage(const char* name, QListView*& view, TSideBarModel*& model,
                                     std::initializer_list<TCommand> tools)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar;
    bar->setObjectName(QString::fromUtf8(name) + "ToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (TCommand c : tools)
        bar->addAction(Action(c));
    layout->addWidget(bar);
    model = new TSideBarModel(this);
    view = new QListView;
    view->setObjectName(QString::fromUtf8(name));
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(view);
    return page;
}

void TMainForm::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    QMenu* file = bar->addMenu(tr("&File"));
    file->setObjectName("FileMenu");
    file->addAction(Action(C::Minimize));
    file->addSeparator();
    file->addAction(Action(C::Close));

    QMenu* view = bar->addMenu(tr("&View"));
    view->setObjectName("ViewMenu");
    view->addAction(Action(C::ViewFriendList));

    QMenu* mail = bar->addMenu(tr("&Mail"));
    mail->setObjectName("MailMenu");
    // The Check mail entry is a submenu that borrows CheckDefaultMail's icon and caption, not the
    // action itself. RebuildCheckMenus fills it.
    checkSubmenu_ = mail->addMenu(Action(C::CheckDefaultMail)->icon(), Action(C::CheckDefaultMail)->text());
    checkSubmenu_->setObjectName("CheckMailMenu");
    mail->addAction(Action(C::Stop));
    mail->addSeparator();
    for (TCommand c : {C::RunEmailClient, C::NewMail, C::QuickReply, C::InboxSeparator, C::SearchInbox,
                       C::DeleteFromInbox, C::DeleteAndBlacklistInbox, C::BadmailSeparator, C::SendToInbox,
                       C::SendToInboxAndWhitelist, C::SearchTrash, C::DeleteTrash, C::DeleteAndBlacklist})
        mail->addAction(Action(c));

    QMenu* tools = bar->addMenu(tr("&Tools"));
    tools->setObjectName("ToolsMenu");
    tools->addAction(Action(C::EditAccounts));
    tools->addAction(Action(C::Options));
    tools->addSeparator();
    tools->addAction(Action(C::SetupMailPrograms));
    tools->addAction(Action(C::RemoveBrixmoor));

    QMenu* help = bar->addMenu(tr("&Help"));
    help->setObjectName("HelpMenu");
    help->addAction(Action(C::Help));
    help->addSeparator();
    help->addAction(Action(C::MakerWeb));
    help->addAction(Action(C::ProductWeb));
    help->addSeparator();
    help->addAction(Action(C::About));

    // This drop-down is not in the menu bar; the tool bar's check button uses it.
    // RebuildCheckMenus fills it from the same entries as the submenu.
    checkDropDown_ = new QMenu(this);
    checkDropDown_->setObjectName("CheckMailDropDown");
    RebuildCheckMenus();
}

void TMainForm::BuildToolBar()
{
    QToolBar* bar = addToolBar(tr("Tool bar"));
    bar->setObjectName("ToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    auto* check = new QToolButton;
    check->setObjectName("CheckMailButton");
    check->setDefaultAction(Action(C::CheckDefaultMail));
    check->setMenu(checkDropDown_);
    // MenuButtonPopup makes the button's main part run CheckDefaultMail, while its arrow opens the
    // drop-down of single checks.
    check->setPopupMode(QToolButton::MenuButtonPopup);
    check->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->addWidget(check);
    bar->addAction(Action(C::Stop));
    bar->addSeparator();
    for (TCommand c : {C::RunEmailClient, C::NewMail, C::QuickReply, C::BadmailSeparator, C::SendToInbox,
                       C::SendToInboxAndWhitelist, C::SearchTrash, C::DeleteTrash, C::DeleteAndBlacklist,
                       C::InboxSeparator, C::SearchInbox, C::DeleteFromInbox, C::DeleteAndBlacklistInbox})
        bar->addAction(Action(c));
}

// The tray menu and icon are built even when no tray exists; only showing the icon depends on
// trayAvailable_.
void TMainForm::BuildTray()
{
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName("TrayMenu");
    trayMenu_->addAction(Action(C::Open));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(C::CheckDefaultMail));
    trayMenu_->addAction(Action(C::Stop));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(C::NewMail));
    trayMenu_->addAction(Action(C::RunEmailClient));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(C::EditAccounts));
    trayMenu_->addAction(Action(C::Options));
    trayMenu_->addSeparator();
    trayMenu_->addAction(Action(C::Close));
    tray_ = new QSystemTrayIcon(AppIcon(), this);
    tray_->setObjectName("TrayIcon");
    tray_->setToolTip(Q(GetProductTitle()));
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A single or double click restores the window. A context click opens trayMenu_ by itself
        // through setContextMenu.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            Restore();
    });
    if (trayAvailable_)
        tray_->show();
}

// Each list gets a pop-up of the shared actions. Keys given per entry apply only to that list, so
// Del deletes a quarantined message in one list and a friend in another.
void TMainForm::BuildPopups()
{
    const std::vector<TPopupEntry> quarantine = {
        {C::QuickReply, ""}, {kSep, ""}, {C::SendToInbox, "Ctrl+I"}, {C::SendToInboxAndWhitelist, "Ctrl+F"},
        {kSep, ""}, {C::SearchTrash, "F3"}, {kSep, ""}, {C::DeleteTrash, "Del"},
        {C::DeleteAndBlacklist, "Ctrl+Del"}, {kSep, ""}, {C::SelectAllQuarantine, "Ctrl+A"}};
    const std::vector<TPopupEntry> inbox = {
        {C::QuickReply, ""}, {kSep, ""}, {C::SearchInbox, "F3"}, {kSep, ""}, {C::DeleteFromInbox, "Del"},
        {C::DeleteAndBlacklistInbox, "Ctrl+Del"}, {kSep, ""}, {C::SelectAllInbox, "Ctrl+A"}};
    const std::vector<TPopupEntry> friends = {{C::AddFriend, "Ins"}, {C::EditFriend, "Ctrl+Return"}, {kSep, ""},
                                              {C::DeleteFriend, "Del"}, {C::MoveWhiteToBlack, "Ctrl+Del"}};
    const std::vector<TPopupEntry> black = {{C::AddBlack, "Ins"}, {C::EditBlack, "Ctrl+Return"}, {kSep, ""},
                                            {C::DeleteBlack, "Del"}, {C::MoveBlackToWhite, "Ctrl+Del"}};
    const std::vector<TPopupEntry> filters = {
        {C::AddFilter, "Ins"}, {C::EditFilter, "Ctrl+Return"}, {kSep, ""}, {C::DeleteFilter, "Del"}};

    auto attach = [this](QAbstractItemView* view, const char* name, const std::vector<TPopupEntry>& entries) {
        auto* menu = new QMenu(view);
        menu->setObjectName(QString::fromUtf8(name));
        for (const TPopupEntry& e : entries) {
            if (e.Command == kSep) {
                menu->addSeparator();
                continue;
            }
            QAction* action = Action(e.Command);
            menu->addAction(action);
            // An empty string means the entry has no key of its own.
            if (!*e.Shortcut)
                continue;
            // The pop-up's own keys work while its list has the focus, so one
            // key (Del) can mean each list's own delete.
            auto* shortcut = new QShortcut(QKeySequence(QString::fromUtf8(e.Shortcut)), view);
            // WidgetShortcut fires only while the view itself has the focus, so the same key in
            // two lists never clashes.
            shortcut->setContext(Qt::WidgetShortcut);
            connect(shortcut, &QShortcut::activated, action, [action] {
                // The shortcut fires whatever the action's state, so the enabling rule is checked
                // here. A disabled command's key then does nothing.
                if (action->isEnabled())
                    action->trigger();
            });
        }
        // The position arrives in viewport coordinates, so it is mapped from the viewport. With
        // the menu as the connection's context, the connection ends when the menu is destroyed.
        connect(view, &QWidget::customContextMenuRequested, menu,
                [view, menu](const QPoint& pos) { menu->popup(view->viewport()->mapToGlobal(pos)); });
    };
    attach(quarantineView_, "QuarantinePopup", quarantine);
    attach(inboxView_, "InboxPopup", inbox);
    attach(friendsView_, "FriendsPopup", friends);
    attach(blacklistView_, "BlacklistPopup", black);
    attach(filtersView_, "FiltersPopup", filters);
}

void TMainForm::RebuildCheckMenus()
{
    // Both check menus are refilled from the core's current entries, so they always list the same
    // checks.
    FillCheckMenu(*checkSubmenu_);
    FillCheckMenu(*checkDropDown_);
}

void TMainForm::FillCheckMenu(QMenu& menu)
{
    // Actions parented to the menu are items made by an earlier fill. They are queued for deletion
    // before the menu is emptied.
    for (QAction* old : menu.actions())
        if (old->parent() == &menu)
            old->deleteLater();
    menu.clear();
    for (const TCheckMenuEntry& entry : core_.Checks().CheckMenuEntries()) {
        if (entry.Kind == TCheckMenuKind::Separator) {
            menu.addSeparator();
            continue;
        }
        auto* item = new QAction(Q(entry.Caption), &menu);
        item->setProperty("checkEntry", true);
        switch (entry.Kind) {
        case TCheckMenuKind::DefaultCheck:
            item->setObjectName("DefaultMailCheckItem");
            // The default-check and all-accounts items go through CheckMailCommand. Only the
            // single-account items below call the core directly.
            connect(item, &QAction::triggered, this, [this] { CheckMailCommand(true); });
            break;
        case TCheckMenuKind::AllAccounts:
            item->setObjectName("AllAccountsCheckItem");
            connect(item, &QAction::triggered, this, [this] { CheckMailCommand(false); });
            break;
        default: {
            item->setObjectName("AccountCheckItem");
            // The lambda keeps its own copy of the account pointer, so it stays usable after the
            // entry list is gone.
            TAccountPtr account = entry.Account;
            connect(item, &QAction::triggered, this, [this, account] {
                // MayCheck is asked at click time, because a check or a cleaning may have started
                // since the menu was filled.
                if (core_.Checks().MayCheck())
                    core_.Checks().CheckAccount(account);
            });
        }
        }
        menu.addAction(item);
    }
}

} // namespace bm

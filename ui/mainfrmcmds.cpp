// The main window's commands: each asks what the user must confirm and hands
// the work to one of the core's services; the views follow the core's
// signals.
#include "ui/mainfrm.h"

#include "app/checksvc.h"
#include "app/inboxsvc.h"
#include "app/listsvc.h"
#include "app/quarantinesvc.h"
#include "app/replysvc.h"
#include "config/regsettingsU.h"
#include "ui/MsgBoxFr.h"
#include "ui/aboutfrm.h"
#include "ui/acctsfrm.h"
#include "ui/desktopU.h"
#include "ui/msglistmodelU.h"
#include "ui/sidebarmodelU.h"
#include "ui/sortproxyU.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>

namespace bm {

namespace {

using C = TCommand;

const char* const kMakerUrl = "https://www.veldhaven.net/";
const char* const kProductUrl = "https://www.veldhaven.net/brixmoor/";

bool Confirmed(QWidget* parent, const std::string& question)
{
    return ShowMessage(parent, question, "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No) ==
           TMsgAnswer::Yes;
}

// The source rows of a view's selection, in the order the view shows them.
std::vector<int> SelectedSourceRows(const QAbstractItemView& view, const QSortFilterProxyModel& proxy)
{
    QModelIndexList rows = view.selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> source;
    for (const QModelIndex& index : rows)
        source.push_back(proxy.mapToSource(index).row());
    return source;
}

} // namespace

void TMainForm::ConnectCommands()
{
    auto on = [this](TCommand c, auto handler) { connect(Action(c), &QAction::triggered, this, handler); };
    on(C::CheckDefaultMail, [this] { CheckMailCommand(true); });
    on(C::CheckAllMail, [this] { CheckMailCommand(false); });
    on(C::Stop, [this] { StopCommand(); });
    on(C::Close, [this] { ExitCommand(); });
    on(C::Open, [this] { Restore(); });
    on(C::Minimize, [this] { MinimizeToTray(); });
    connect(Action(C::ViewFriendList), &QAction::toggled, sideBar_, &QWidget::setVisible);
    on(C::RunEmailClient, [this] { RunEmailClient(this); });
    on(C::NewMail, [this] { StartNewMail(this); });
    on(C::QuickReply, [this] { QuickReplyCommand(); });
    for (TCommand c : {C::SendToInbox, C::SendToInboxAndWhitelist, C::DeleteTrash, C::DeleteAndBlacklist})
        on(c, [this, c] { QuarantineCommand(c); });
    for (TCommand c : {C::DeleteFromInbox, C::DeleteAndBlacklistInbox})
        on(c, [this, c] { InboxCommand(c); });
    on(C::DeleteFriend, [this] { DeleteAddresses(TSideBarList::Friends); });
    on(C::DeleteBlack, [this] { DeleteAddresses(TSideBarList::Blacklist); });
    on(C::MoveWhiteToBlack, [this] { MoveAddresses(TSideBarList::Friends); });
    on(C::MoveBlackToWhite, [this] { MoveAddresses(TSideBarList::Blacklist); });
    on(C::DeleteFilter, [this] { DeleteFilterCommand(); });
    on(C::SelectAllInbox, [this] { SelectAll(*inboxView_); });
    on(C::SelectAllQuarantine, [this] { SelectAll(*quarantineView_); });
    on(C::About, [this] { AboutCommand(); });
    on(C::EditAccounts, [this] { TAccountsForm(core_.Accounts(), *settings_.Options, this).exec(); });
    on(C::MakerWeb, [this] { OpenUrl(this, kMakerUrl); });
    on(C::ProductWeb, [this] { OpenUrl(this, kProductUrl); });
}

// --- Checking ------------------------------------------------------------------

void TMainForm::CheckMailCommand(bool defaultOnly)
{
    std::string question;
    switch (core_.Checks().CheckCommandProblem(defaultOnly, question)) {
    case TCheckProblem::None: break;
    case TCheckProblem::NoDefaultAccounts:
        ShowMessage(this, TCheckService::kNoDefaultAccounts, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    case TCheckProblem::NoAccounts:
        if (ShowMessage(this, TCheckService::kAskAddAccounts, "Error", TMsgIcon::Question, TMsgButtons::YesNo) !=
            TMsgAnswer::Yes)
            return;
        if (Action(C::EditAccounts)->isEnabled())
            Action(C::EditAccounts)->trigger();
        if (core_.Checks().CheckCommandProblem(defaultOnly, question) != TCheckProblem::None)
            return;
        break;
    case TCheckProblem::InvalidAccounts:
        if (ShowMessage(this, question, "Error", TMsgIcon::Exclamation, TMsgButtons::YesNo) != TMsgAnswer::Yes)
            return;
        if (Action(C::EditAccounts)->isEnabled())
            Action(C::EditAccounts)->trigger();
        if (core_.Checks().CheckCommandProblem(defaultOnly, question) != TCheckProblem::None)
            return;
        break;
    }
    if (core_.Checks().MayCheck())
        core_.Checks().CheckMail(defaultOnly);
}

void TMainForm::StopCommand()
{
    if (!core_.Checking())
        return;
    stopRequested_ = true;
    core_.StopMailCheck();
    Enabler();
}

// --- Exit, tray ------------------------------------------------------------------

void TMainForm::ExitCommand()
{
    if (core_.Checking()) {
        ShowMessage(this, TAppCore::kCheckingWarning, "Warning", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    core_.SetExitConfirmationOpen(true);
    const TMsgAnswer answer = ShowMessageLines(this,
                                               {"Are you sure that you want to close Brixmoor? If you",
                                                "do so, you won't be able to send or retrieve mail with",
                                                "your mail client until you restart it!"},
                                               "Confirm", showCloseMsg_.get(), TMsgIcon::Question, TMsgButtons::YesNo);
    if (answer != TMsgAnswer::Yes) {
        core_.SetExitConfirmationOpen(false);
        return;
    }
    // Other boxes (an error shown meanwhile) close first.
    while (OpenMessageBoxes() > 0)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    core_.SetExitConfirmationOpen(false);
    if (core_.Checking())
        return; // a check started while the question was open: it must end first
    closeAllowed_ = true;
    close();
}

void TMainForm::MinimizeToTray()
{
    // Without a tray there would be no way back to a hidden window: it goes
    // to the task bar instead.
    if (!trayAvailable_) {
        showMinimized();
        return;
    }
    inTray_ = true;
    hide();
}

void TMainForm::Restore()
{
    inTray_ = false;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// --- Quarantine and inbox --------------------------------------------------------

void TMainForm::QuarantineCommand(TCommand command)
{
    const std::vector<int> ids = SelectedQuarantineIds();
    if (ids.empty())
        return;
    TQuarantineService& service = core_.Quarantine();
    try {
        switch (command) {
        case C::SendToInbox: service.SendToInbox(ids); break;
        case C::SendToInboxAndWhitelist: service.SendToInboxAndAddFriends(ids); break;
        case C::DeleteTrash:
            if (Confirmed(this, TQuarantineService::kConfirmDelete))
                service.Delete(ids);
            break;
        default:
            if (Confirmed(this, TQuarantineService::kConfirmDeleteAndBlacklist))
                service.DeleteAndBlacklist(ids);
            break;
        }
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
    }
    UpdateStatusTexts();
}

void TMainForm::InboxCommand(TCommand command)
{
    const std::vector<TInboxRow> rows = SelectedInboxRows();
    if (rows.empty())
        return;
    const bool blacklist = command == C::DeleteAndBlacklistInbox;
    if (!Confirmed(this, blacklist ? TInboxService::kConfirmDeleteAndBlacklist : TInboxService::kConfirmDelete))
        return;
    try {
        if (blacklist)
            core_.Inbox().DeleteAndBlacklist(rows);
        else
            core_.Inbox().Delete(rows);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
    }
    UpdateStatusTexts();
}

void TMainForm::QuickReplyCommand()
{
    const bool quarantine = pages_->currentIndex() == 1;
    TQuickReplyMail mail;
    if (quarantine) {
        const std::vector<int> ids = SelectedQuarantineIds();
        if (ids.size() != 1)
            return;
        const int row = quarantineModel_->RowOfId(ids.front());
        if (row < 0)
            return;
        mail = core_.QuickReply().ReplyTo(quarantineModel_->Row(row), nullptr);
    } else {
        const std::vector<TInboxRow> rows = SelectedInboxRows();
        if (rows.size() != 1)
            return;
        mail = core_.QuickReply().ReplyTo(rows.front(), nullptr);
    }
    SendQuickReply(this, mail);
}

void TMainForm::SelectAll(QTreeView& view)
{
    view.selectAll();
}

// --- Side bar ---------------------------------------------------------------------

void TMainForm::DeleteAddresses(TSideBarList list)
{
    QListView& view = SideBarView(list);
    const std::vector<std::string> texts = SelectedTexts(view);
    if (texts.empty())
        return;
    const int position = view.currentIndex().isValid() ? view.currentIndex().row() : 0;
    core_.Lists().DeleteAddresses(list, texts);
    const int count = view.model()->rowCount();
    if (count > 0)
        view.setCurrentIndex(view.model()->index(std::min(position, count - 1), 0));
}

void TMainForm::MoveAddresses(TSideBarList from)
{
    QListView& view = SideBarView(from);
    const std::vector<std::string> texts = SelectedTexts(view);
    if (texts.empty())
        return;
    const bool toBlacklist = from == TSideBarList::Friends;
    if (!Confirmed(this, toBlacklist ? TListService::kConfirmMoveToBlacklist : TListService::kConfirmMoveToFriends))
        return;
    try {
        core_.Lists().MoveAddresses(from, texts);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
    }
}

void TMainForm::DeleteFilterCommand()
{
    const QModelIndex current = filtersView_->currentIndex();
    if (!current.isValid())
        return;
    const int position = current.row();
    try {
        core_.Lists().DeleteFilter(filtersModel_->FilterIndexAt(position));
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
    }
    const int count = filtersView_->model()->rowCount();
    if (count > 0)
        filtersView_->setCurrentIndex(filtersView_->model()->index(std::min(position, count - 1), 0));
}

void TMainForm::AboutCommand()
{
    TAboutForm about(*settings_.Options, this);
    about.exec();
}

// --- Selections --------------------------------------------------------------------

std::vector<TInboxRow> TMainForm::SelectedInboxRows() const
{
    std::vector<TInboxRow> rows;
    for (int source : SelectedSourceRows(*inboxView_, *inboxProxy_))
        rows.push_back(inboxModel_->Row(source));
    return rows;
}

std::vector<int> TMainForm::SelectedQuarantineIds() const
{
    std::vector<int> ids;
    for (int source : SelectedSourceRows(*quarantineView_, *quarantineProxy_))
        ids.push_back(quarantineModel_->Row(source).ID);
    return ids;
}

std::optional<TInboxRow> TMainForm::CurrentInboxRow() const
{
    const QModelIndex current = inboxView_->selectionModel()->currentIndex();
    if (!current.isValid() || !inboxView_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return std::nullopt;
    return inboxModel_->Row(inboxProxy_->mapToSource(current).row());
}

int TMainForm::CurrentQuarantineId() const
{
    const QModelIndex current = quarantineView_->selectionModel()->currentIndex();
    if (!current.isValid() || !quarantineView_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return -1;
    return quarantineModel_->Row(quarantineProxy_->mapToSource(current).row()).ID;
}

std::vector<std::string> TMainForm::SelectedTexts(const QListView& view) const
{
    std::vector<std::string> texts;
    QModelIndexList rows = view.selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        texts.push_back(index.data(Qt::DisplayRole).toString().toStdString());
    return texts;
}

QListView& TMainForm::SideBarView(TSideBarList list) const
{
    switch (list) {
    case TSideBarList::Friends: return *friendsView_;
    case TSideBarList::Blacklist: return *blacklistView_;
    default: return *filtersView_;
    }
}

TSideBarModel& TMainForm::SideBarModel(TSideBarList list) const
{
    switch (list) {
    case TSideBarList::Friends: return *friendsModel_;
    case TSideBarList::Blacklist: return *blacklistModel_;
    default: return *filtersModel_;
    }
}

} // namespace bm

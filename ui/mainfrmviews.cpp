// The main window's views kept current from the core's signals: the rows,
// the selection and the preview, the side bar, the status texts; and the
// window's life: creation, showing, state, closing.
#include "ui/mainfrm.h"

#include "app/checksvc.h"
#include "app/listsvc.h"
#include "app/previewsvc.h"
#include "app/statussvc.h"
#include "config/optionsU.h"
#include "config/regsettingsU.h"
#include "core/errorsU.h"
#include "core/loggerU.h"
#include "ui/liststateU.h"
#include "ui/msglistmodelU.h"
#include "ui/previewU.h"
#include "ui/pwdfrm.h"
#include "ui/searchfrm.h"
#include "ui/showerrorsfrm.h"
#include "ui/sidebarmodelU.h"
#include "ui/soundsU.h"
#include "ui/sortproxyU.h"
#include "ui/widgetsU.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeView>

namespace bm {

namespace {

bool HasSelection(const QAbstractItemView& view)
{
    // A view without a selection model counts as having nothing selected.
    return view.selectionModel() && view.selectionModel()->hasSelection();
}

void SelectFirst(QAbstractItemView& view)
{
    // A no-op on an empty list. Otherwise row 0 becomes the only selected row and the current one,
    // which emits selectionChanged.
    if (view.model()->rowCount() == 0)
        return;
    const QModelIndex first = view.model()->index(0, 0);
    view.selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

void TMainForm::Create()
{
    // The signals are connected before the core is created, so what it emits while starting (the
    // side bar, rows, startup errors) already reaches the views. Enabler then sets the first
    // enabled states.
    ConnectCore();
    core_.Create();
    Enabler();
}

void TMainForm::ConnectCore()
{
    connect(&core_, &TAppCore::StatusChanged, this, &TMainForm::StatusChanged);
    connect(&core_, &TAppCore::InboxRowAdded, this, &TMainForm::InboxRowAdded);
    connect(&core_, &TAppCore::InboxRowRemoved, this, &TMainForm::InboxRowRemoved);
    connect(&core_, &TAppCore::QuarantineRowsAdded, this, &TMainForm::QuarantineRowsAdded);
    connect(&core_, &TAppCore::QuarantineRowRemoved, this, &TMainForm::QuarantineRowRemoved);
    connect(&core_, &TAppCore::DeleteTimesShifted, this,
            [this](const std::vector<int>& ids) { quarantineModel_->RefreshDeleteAt(ids); });
    connect(&core_, &TAppCore::AddressWhitelisted, this,
            [this](const std::string& a) { friendsModel_->AddRow({a, true}); });
    connect(&core_, &TAppCore::SenderBlacklisted, this,
            [this](const std::string& a) { blacklistModel_->AddRow({a, true}); });
    connect(&core_, &TAppCore::AddressRemoved, this,
            [this](TSideBarList list, const std::string& text) { SideBarModel(list).RemoveText(text); });
    connect(&core_, &TAppCore::AddressChanged, this,
            [this](TSideBarList list, const std::string& from, const std::string& to) {
                SideBarModel(list).RenameText(from, to);
            });
    connect(&core_, &TAppCore::FilterAdded, this,
            [this](int index, const TSideBarRow& row) { filtersModel_->InsertFilter(index, row); });
    connect(&core_, &TAppCore::FilterChanged, this,
            [this](int index, const TSideBarRow& row) { filtersModel_->ChangeFilter(index, row); });
    connect(&core_, &TAppCore::FilterRemoved, this, [this](int index) { filtersModel_->RemoveFilter(index); });
    connect(&core_, &TAppCore::SideBarFilled, this, &TMainForm::FillSideBar);
    connect(&core_, &TAppCore::CheckStarted, this, [this] {
        // A new check clears the stop flag and the last skip note, so an old "skipped" text no
        // longer comes back.
        stopRequested_ = false;
        skipNote_.clear();
        Enabler();
    });
    connect(&core_, &TAppCore::CheckFinished, this, &TMainForm::CheckFinished);
    connect(&core_, &TAppCore::CheckSkipped, this, [this](const std::string& reason) {
        // The note is shown in the first panel only while the core has no status text of its own
        // (see UpdateStatusTexts and event).
        skipNote_ = "Mail check skipped: " + reason;
        UpdateStatusTexts();
    });
    connect(&core_, &TAppCore::PlaySound, this, [](const std::filesystem::path& file) { PlaySoundFile(file); });
    // cursorsOpen_ is false from BeforePack until CleanFinished.
    connect(&core_, &TAppCore::BeforePack, this, [this] { cursorsOpen_ = false; });
    connect(&core_, &TAppCore::CleanFinished, this, [this] { cursorsOpen_ = true; });
    connect(&core_, &TAppCore::UpdCheckTime, this, &TMainForm::UpdCheckTime);
    connect(&core_, &TAppCore::ShowRequested, this, &TMainForm::Restore);
    // From the desktop menu: as the Check mail command, with its questions
    // when accounts are missing; nothing while a check or a cleaning runs.
    connect(&core_, &TAppCore::CheckRequested, this, [this] {
        if (core_.Checks().MayCheck())
            CheckMailCommand(true);
    });
    connect(&core_, &TAppCore::CloseNow, this, [this] {
        // A close the core asks for skips the exit question by allowing the close first.
        closeAllowed_ = true;
        close();
    });
    connect(&core_, &TAppCore::StartupError, this,
            [](const std::string& text) { ReportError(text, std::string()); });
    connect(&core_, &TAppCore::AccountsChanged, this, &TMainForm::RebuildCheckMenus);
    // The check waits on this answer; meanwhile its stop command is off.
    core_.OnGetCredentials = [this](TCredentialsRequest& request) {
        // credentialsOpen_ is set before the modal logon dialog and cleared after it, each time
        // followed by Enabler so the commands follow. The dialog's answer goes back to the core.
        credentialsOpen_ = true;
        Enabler();
        const bool ok = AskLogon(this, core_.Accounts(), request);
        credentialsOpen_ = false;
        Enabler();
        return ok;
    };

    connect(pages_, &QTabWidget::currentChanged, this, &TMainForm::PageChanged);
    connect(inboxView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainForm::InboxSelectionChanged);
    connect(quarantineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainForm::QuarantineSelectionChanged);
    const std::pair<TSideBarList, TSideBarModel*> lists[] = {{TSideBarList::Friends, friendsModel_},
                                                            {TSideBarList::Blacklist, blacklistModel_},
                                                            {TSideBarList::Filters, filtersModel_}};
    // Each model's check toggles are forwarded together with the list they belong to.
    for (auto [list, model] : lists)
        connect(model, &TSideBarModel::CheckToggled, this,
                [this, list](const std::string& text, int filterIndex, bool enabled) {
                    SideBarChecked(list, text, filterIndex, enabled);
                });
    const std::pair<QListView*, TCommand> edits[] = {
        {friendsView_, TCommand::EditFriend}, {blacklistView_, TCommand::EditBlack}, {filtersView_, TCommand::EditFilter}};
    for (auto [view, command] : edits)
        connect(view, &QAbstractItemView::doubleClicked, this, [this, command] {
            if (Action(command)->isEnabled())
                Action(command)->trigger();
        });
    // The window starts on the inbox page, so the inbox page's actions are shown first.
    actions_->ShowPage(false);
}

// --- Status --------------------------------------------------------------------

void TMainForm::StatusChanged(const std::string& text)
{
    // Panel 0 holds the status, 1 the last check time, 2 the inbox count and 3 the quarantine
    // count; the tray tooltip gets the tray hint.
    panels_[0]->setText(Q(text));
    UpdateStatusTexts();
}

void TMainForm::UpdateStatusTexts()
{
    const TStatusTexts texts = core_.Status().StatusTexts();
    // The skip note is put back only when the core has no status and the panel is empty, so it
    // never covers a current status.
    if (core_.StatusText().empty() && !skipNote_.empty() && panels_[0]->text().isEmpty())
        panels_[0]->setText(Q(skipNote_));
    panels_[2]->setText(Q(texts.InboxCount));
    panels_[3]->setText(Q(texts.QuarantineCount));
    tray_->setToolTip(Q(texts.TrayHint));
}

void TMainForm::UpdCheckTime()
{
    panels_[1]->setText(Q(core_.LastCheckedText()));
    UpdateStatusTexts();
}

bool TMainForm::event(QEvent* event)
{
    // The long hint of the control under the mouse takes the first panel
    // while the program has no status of its own to show.
    if (event->type() == QEvent::StatusTip) {
        // The event is consumed even when the core has a status, so QMainWindow never sees status
        // tips. An empty tip (the mouse leaving a control) brings back the skip note.
        if (core_.StatusText().empty()) {
            const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
            panels_[0]->setText(tip.isEmpty() ? Q(skipNote_) : tip);
        }
        return true;
    }
    return QMainWindow::event(event);
}

// --- Rows ----------------------------------------------------------------------

void TMainForm::InboxRowAdded(const TInboxRow& row)
{
    inboxModel_->AddRow(row);
    // The first row is selected only when nothing is selected, so new mail does not move the
    // user's selection.
    if (!HasSelection(*inboxView_))
        SelectFirst(*inboxView_);
    UpdateStatusTexts();
}

void TMainForm::InboxRowRemoved(const TInboxRow& row)
{
    // Worked out before the removal, while the shown row can still be compared; a row is
    // identified by Id and Account together.
    const bool wasShown = shownInbox_ && shownInbox_->Id == row.Id && shownInbox_->Account == row.Account;
    inboxModel_->RemoveRow(row.Id, row.Account);
    ReselectInbox(wasShown);
    UpdateStatusTexts();
}

void TMainForm::QuarantineRowsAdded(const std::vector<TTrashRow>& rows)
{
    quarantineModel_->AddRows(rows);
    if (!HasSelection(*quarantineView_))
        SelectFirst(*quarantineView_);
    UpdateStatusTexts();
}

void TMainForm::QuarantineRowRemoved(int id)
{
    quarantineModel_->RemoveId(id);
    // shownQuarantine_ holds the id being previewed, so the comparison tells whether the removed
    // row was the one on screen.
    ReselectQuarantine(id == shownQuarantine_);
    UpdateStatusTexts();
}

void TMainForm::ReselectInbox(bool removedWasShown)
{
    // The selection stays unless the removed row was the one previewed or nothing is selected now.
    // An empty list clears the preview; otherwise the first row is chosen.
    if (!removedWasShown && HasSelection(*inboxView_))
        return;
    if (inboxModel_->Count() == 0)
        ShowInboxMessage(std::nullopt);
    else
        SelectFirst(*inboxView_);
}

void TMainForm::ReselectQuarantine(bool removedWasShown)
{
    if (!removedWasShown && HasSelection(*quarantineView_))
        return;
    // -1 is the id that stands for no quarantine message.
    if (quarantineModel_->Count() == 0)
        ShowQuarantineMessage(-1);
    else
        SelectFirst(*quarantineView_);
}

void TMainForm::CheckFinished()
{
    // After a check, the first inbox row is selected if nothing is. If the inbox is empty but a
    // message was still shown, the preview is cleared.
    if (inboxModel_->Count() > 0 && !HasSelection(*inboxView_))
        SelectFirst(*inboxView_);
    else if (shownInbox_ && inboxModel_->Count() == 0)
        ShowInboxMessage(std::nullopt);
    stopRequested_ = false;
    UpdateStatusTexts();
    Enabler();
}

void TMainForm::FillSideBar()
{
    const TSideBarRows rows = core_.SideBar();
    friendsModel_->Fill(rows.Friends);
    blacklistModel_->Fill(rows.Blacklist);
    filtersModel_->Fill(rows.Filters);
    // After refilling, each of the three lists starts at its first row.
    for (QListView* view : {friendsView_, blacklistView_, filtersView_})
        SelectFirst(*view);
}

void TMainForm::SideBarChecked(TSideBarList list, const std::string& text, int filterIndex, bool enabled)
{
    try {
        // Filters are identified by index and addresses by text. Failures go to the error list
        // rather than to a message box.
        if (list == TSideBarList::Filters)
            core_.Lists().SetFilterEnabled(filterIndex, enabled);
        else
            core_.Lists().SetAddressEnabled(list, text, enabled);
    } catch (const std::exception& e) {
        ReportError(e.what(), std::string());
    }
}

// --- Selection and preview ---------------------------------------------------------

void TMainForm::InboxSelectionChanged()
{
    // Falls back to the first selected row, in shown order, when the current row is not selected.
    pendingInbox_ = CurrentInboxRow();
    if (!pendingInbox_ && HasSelection(*inboxView_))
        pendingInbox_ = SelectedInboxRows().front();
    // start() restarts a running timer, so a burst of selection changes leaves a single pending
    // timeout.
    viewInboxTimer_.start();
}

void TMainForm::QuarantineSelectionChanged()
{
    pendingQuarantine_ = CurrentQuarantineId();
    if (pendingQuarantine_ < 0 && HasSelection(*quarantineView_))
        pendingQuarantine_ = SelectedQuarantineIds().front();
    viewTrashTimer_.start();
}

void TMainForm::ShowInboxMessage(const std::optional<TInboxRow>& row, bool force)
{
    // With both rows present, they are compared by Id and Account; otherwise they count as the
    // same only when both are empty. force lets PageChanged redraw the same message.
    const bool same = row && shownInbox_ ? (row->Id == shownInbox_->Id && row->Account == shownInbox_->Account)
                                         : (!row && !shownInbox_);
    if (same && !force)
        return;
    // Recorded even while the other page is shown, so PageChanged can show it later.
    shownInbox_ = row;
    if (pages_->currentIndex() != 0)
        return; // the pane shows the other page's message
    if (!row) {
        preview_->Clear();
        return;
    }
    preview_->ShowPreview(core_.Preview().ForInbox(*row));
}

void TMainForm::ShowQuarantineMessage(int id, bool force)
{
    if (id == shownQuarantine_ && !force)
        return;
    shownQuarantine_ = id;
    // As for the inbox, only page 1 draws the quarantine preview; the id is kept either way.
    if (pages_->currentIndex() != 1)
        return;
    preview_->ShowPreview(core_.Preview().ForQuarantine(id));
}

void TMainForm::PageChanged(int index)
{
    const bool quarantine = index == 1;
    actions_->ShowPage(quarantine);
    QTreeView* view = quarantine ? quarantineView_ : inboxView_;
    // Forced, because the shared pane still shows the other page's message.
    if (quarantine)
        ShowQuarantineMessage(shownQuarantine_, true);
    else
        ShowInboxMessage(shownInbox_, true);
    if (view->selectionModel()->currentIndex().isValid())
        view->scrollTo(view->selectionModel()->currentIndex());
    Enabler();
}

// --- Enabling --------------------------------------------------------------------

TSelectionState TMainForm::SelectionState() const
{
    auto selected = [](const QAbstractItemView& view) {
        // Counts whole selected rows; a view without a selection model counts as 0.
        return view.selectionModel() ? static_cast<int>(view.selectionModel()->selectedRows().size()) : 0;
    };
    TSelectionState s;
    s.FriendsSelected = selected(*friendsView_);
    s.BlacklistSelected = selected(*blacklistView_);
    s.FiltersSelected = selected(*filtersView_);
    s.InboxSelected = selected(*inboxView_);
    s.QuarantineSelected = selected(*quarantineView_);
    s.InboxRows = inboxModel_->Count();
    s.QuarantineRows = quarantineModel_->Count();
    s.QuarantinePageActive = pages_->currentIndex() == 1;
    s.MayCheck = core_.Checks().MayCheck();
    s.Checking = core_.Checking();
    s.StopRequested = stopRequested_;
    s.CredentialsOpen = credentialsOpen_;
    return s;
}

void TMainForm::Enabler()
{
    const TSelectionState state = SelectionState();
    actions_->Enable(state);
    // Only menu entries marked with the checkEntry property follow MayCheck; other entries keep
    // the state Enable gave them.
    for (QMenu* menu : {checkSubmenu_, checkDropDown_})
        for (QAction* item : menu->actions())
            if (item->property("checkEntry").toBool())
                item->setEnabled(state.MayCheck);
}

// --- Errors ---------------------------------------------------------------------

void TMainForm::ErrorReported(const std::string& account, const std::string& message)
{
    // A visible window opens the error list at once; the message argument is used only for the
    // tray notice.
    if (isVisible()) {
        ShowErrors(errorsForm_, this, *settings_.Errors);
        return;
    }
    // In the tray the error waits in the list for the next showing; the
    // notification tells the user now.
    if (trayAvailable_ && !message.empty())
        tray_->showMessage("Error", Q(account.empty() ? message : account + ": " + message),
                           QSystemTrayIcon::Critical, 10000);
}

// --- Showing and closing -----------------------------------------------------------

void TMainForm::ShowAtStart()
{
    const bool firstRun = firstRun_->Get();
    // The first run always shows the window. Otherwise starting minimized needs the option and a
    // tray. The window is then never shown, and inTray_ marks where it is.
    if (!firstRun && settings_.Options->MinimizeOnStartup() && trayAvailable_) {
        inTray_ = true;
        return;
    }
    show();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Any showing means the window has left the tray, whatever showed it.
    inTray_ = false;
    if (firstShowPending_)
        FirstShowing();
    // Stored errors are shown through a timer, once the window is up.
    if (settings_.Errors->Count() > 0)
        showErrorsTimer_.start();
}

void TMainForm::FirstShowing()
{
    // Cleared first, so this runs once. shownOnce_ later lets ClosingSteps save the window's
    // state.
    firstShowPending_ = false;
    shownOnce_ = true;
    if (firstRun_->Get()) {
        firstRun_->Set(false);
        // Room for the lists' columns and the side bar, within the screen.
        if (QScreen* screen = this->screen()) {
            const QRect available = screen->availableGeometry();
            // 160 average characters by 44 lines, capped at 90% of the free screen, never smaller
            // than the current size. Example: 7 by 16 pixels gives 1120×704; on a 1280×720 screen
            // the cap is 1152×648, so the window becomes 1120×648.
            resize(QSize(fontMetrics().averageCharWidth() * 160, fontMetrics().height() * 44)
                       .boundedTo(available.size() * 9 / 10)
                       .expandedTo(size()));
            move(available.center() - rect().center());
        }
        const int total = mainSplitter_->width();
        // Wide enough for the side bar's own tool bar, never over half.
        const int side = std::min(std::max({80, friendsWidth_->Get(), sideBar_->sizeHint().width()}), total / 2);
        // max(1, …) keeps the message pane from being given zero or a negative width.
        mainSplitter_->setSizes({std::max(1, total - side), side});
        return;
    }
    // Later runs restore the saved placement and the lists' column state. The side bar comes back
    // as it was, at least 80 wide.
    RestoreWindowPlacement(*settings_.Registry, *this);
    TListStateStore(*settings_.Registry, settings_.DataFolder).Load(*inboxView_, *quarantineView_);
    const bool side = viewFriends_->Get();
    Action(TCommand::ViewFriendList)->setChecked(side);
    sideBar_->setVisible(side);
    if (side) {
        const int width = std::max(80, friendsWidth_->Get());
        const int total = mainSplitter_->width();
        mainSplitter_->setSizes({std::max(1, total - width), width});
    }
}

void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The hide is deferred with a zero-delay timer until the state change is handled. Without a
    // tray the window stays minimized on the task bar.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable_)
        QTimer::singleShot(0, this, &TMainForm::MinimizeToTray);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // An ordinary close is refused. With a tray the window goes there; without one, the exit
    // question is asked, deferred until this event returns.
    if (!closeAllowed_) {
        event->ignore();
        // With a tray the window waits there; without one, closing it is
        // the exit, with its question.
        if (trayAvailable_)
            MinimizeToTray();
        else
            QTimer::singleShot(0, this, &TMainForm::ExitCommand);
        return;
    }
    // closed_ makes the steps run once even if the window is closed again; Closed is emitted on
    // each accepted close.
    if (!closed_)
        ClosingSteps();
    event->accept();
    emit Closed();
}

void TMainForm::SaveWindowState()
{
    SaveWindowPlacement(*settings_.Registry, *this);
    TListStateStore lists(*settings_.Registry, settings_.DataFolder);
    // Older stored state is deleted before the current state is written.
    lists.DeleteOlderState();
    lists.Save(*inboxView_, *quarantineView_);
    const QList<int> sizes = mainSplitter_->sizes();
    // The side bar's width is saved only while it is visible and the splitter has exactly two
    // panes.
    if (sideBar_->isVisible() && sizes.size() == 2)
        friendsWidth_->Set(sizes[1]);
    viewFriends_->Set(Action(TCommand::ViewFriendList)->isChecked());
}

void TMainForm::ClosingSteps()
{
    closed_ = true;
    // A window never shown has no layout worth keeping, so a session spent in the tray leaves the
    // stored placement as it was.
    if (shownOnce_) {
        try {
            SaveWindowState();
        } catch (const std::exception& e) {
            // A failure to save is traced, not shown, and closing goes on.
            WriteTrace({"Window state not saved", e.what()}, kTraceEvent);
        }
    }
    // Every timer is stopped, so none fires while the window is being torn down.
    for (QTimer* t : {&enabler_, &viewInboxTimer_, &viewTrashTimer_, &showErrorsTimer_})
        t->stop();
    preview_->Clear();
    tray_->hide();
    if (errorsForm_)
        errorsForm_->close();
    // data() is null for a search window that no longer exists, and such a window is skipped.
    for (TSearchForm* search : {searchInbox_.data(), searchTrash_.data()})
        if (search)
            search->close();
}

} // namespace bm

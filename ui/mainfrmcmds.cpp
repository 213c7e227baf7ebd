// The main window's commands: each asks what the user must confirm and hands
// the work to one of the core's services; the views follow the core's
// signals.
#include "ui/mainfrm.h"

#include "app/accountsvc.h"
#include "app/checksvc.h"
#include "app/inboxsvc.h"
#include "app/listsvc.h"
#include "app/quarantinesvc.h"
#include "app/replysvc.h"
#include "app/searchsvc.h"
#include "config/filtersU.h"
#include "config/regsettingsU.h"
#include "config/textcaseU.h"
#include "ui/MsgBoxFr.h"
#include "ui/aboutfrm.h"
#include "ui/acctsfrm.h"
#include "ui/addrlistentryfrm.h"
#include "ui/desktopU.h"
#include "ui/editfilterfrm.h"
#include "ui/importaddrlistfrm.h"
#include "ui/isswizfrm.h"
#include "ui/msglistmodelU.h"
#include "ui/optionsfrm.h"
#include "ui/searchfrm.h"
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

// Maps a side-bar list to the kind the entry dialog takes. Any list other than Friends, Filters
// included, gives Blacklist; callers here pass only Friends or Blacklist.
TAddrListKind AddrListKind(TSideBarList list)
{
    return list == TSideBarList::Friends ? TAddrListKind::Friends : TAddrListKind::Blacklist;
}

// Puts the exception's text in an error box with an OK button only; the call returns after the
// user closes it.
void ShowFailure(QWidget* parent, const std::exception& e)
{
    ShowMessage(parent, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
}

// No is the box's default answer, so pressing Enter without choosing does not confirm. True only
// for an explicit Yes.
bool Confirmed(QWidget* parent, const std::string& question)
{
    return ShowMessage(parent, question, "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No) ==
           TMsgAnswer::Yes;
}

// The source rows of a view's selection, in the order the view shows them.
std::vector<int> SelectedSourceRows(const QAbstractItemView& view, const QSortFilterProxyModel& proxy)
{
    // selectedRows() returns rows in the order they were selected, not the order shown. Sorting by
    // proxy row restores the view order. Example: the user clicks row 5, then ctrl-clicks row 2;
    // the list [5, 2] becomes [2, 5], and each is then mapped to its source row.
    QModelIndexList rows = view.selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<int> source;
    for (const QModelIndex& index : rows)
        source.push_back(proxy.mapToSource(index).row());
    return source;
}

// The row a search starts from, as the view shows it: the current row when
// it is selected, else the first selected one; with none, the first row,
// which is selected now. -1 for an empty list.
int SearchStartRow(QAbstractItemView& view)
{
    QItemSelectionModel& selection = *view.selectionModel();
    // An empty list is handled first, so the index(0, 0) and min_element below always have rows to
    // work on.
    if (view.model()->rowCount() == 0)
        return -1;
    // With nothing selected, row 0 is made current and selected, so the user sees where the search
    // starts.
    if (!selection.hasSelection()) {
        selection.setCurrentIndex(view.model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return 0;
    }
    const QModelIndex current = selection.currentIndex();
    // The current index can be valid while its row is unselected (after a ctrl-click deselects
    // it). In that case the lowest selected row is used instead.
    if (current.isValid() && selection.isRowSelected(current.row()))
        return current.row();
    const QModelIndexList rows = selection.selectedRows();
    // Picks the topmost selected row as shown. Example: selected rows 7, 3 and 9 give 3.
    return std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
               return a.row() < b.row();
           })->row();
}

// The side-bar row of the filter at index, or -1.
int RowOfFilter(const TSideBarModel& model, int index)
{
    // Linear scan over the side bar's rows. An index of -1 (a failed add) finds no row and gives
    // -1, which ScrollToSideBarRow ignores.
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.FilterIndexAt(row) == index)
            return row;
    return -1;
}

// A message list's rows in the order the view shows them.
template <class TModel>
auto ShownRows(const TModel& model, const QSortFilterProxyModel& proxy)
{
    // The element type is whatever Row() returns, with references and const removed, so the vector
    // stores values. The rows go in proxy order, so the index the search service returns is a row
    // of the view as shown.
    std::vector<std::decay_t<decltype(model.Row(0))>> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows.push_back(model.Row(proxy.mapToSource(proxy.index(r, 0)).row()));
    return rows;
}

} // namespace

void TMainForm::ConnectCommands()
{
    // Each action's triggered signal goes to a handler with this form as context, so the
    // connections end when the form is destroyed.
    auto on = [this](TCommand c, auto handler) { connect(Action(c), &QAction::triggered, this, handler); };
    // true limits the check to the default accounts; false, on the next line, checks every
    // account.
    on(C::CheckDefaultMail, [this] { CheckMailCommand(true); });
    on(C::CheckAllMail, [this] { CheckMailCommand(false); });
    on(C::Stop, [this] { StopCommand(); });
    on(C::Close, [this] { ExitCommand(); });
    on(C::Open, [this] { Restore(); });
    on(C::Minimize, [this] { MinimizeToTray(); });
    // Uses toggled rather than triggered: the action's checked state shows or hides the side bar
    // directly.
    connect(Action(C::ViewFriendList), &QAction::toggled, sideBar_, &QWidget::setVisible);
    on(C::RunEmailClient, [this] { RunEmailClient(this); });
    on(C::NewMail, [this] { StartNewMail(this); });
    on(C::QuickReply, [this] { QuickReplyCommand(); });
    // One handler serves four commands through the captured c. In QuarantineCommand, any command
    // not matched earlier falls to the delete-and-blacklist branch.
    for (TCommand c : {C::SendToInbox, C::SendToInboxAndWhitelist, C::DeleteTrash, C::DeleteAndBlacklist})
        on(c, [this, c] { QuarantineCommand(c); });
    // InboxCommand blacklists only for DeleteAndBlacklistInbox; the other command here just
    // deletes.
    for (TCommand c : {C::DeleteFromInbox, C::DeleteAndBlacklistInbox})
        on(c, [this, c] { InboxCommand(c); });
    on(C::DeleteFriend, [this] { DeleteAddresses(TSideBarList::Friends); });
    on(C::DeleteBlack, [this] { DeleteAddresses(TSideBarList::Blacklist); });
    // MoveAddresses is given the list the addresses leave: Friends moves them to the blacklist,
    // and the next line does the reverse.
    on(C::MoveWhiteToBlack, [this] { MoveAddresses(TSideBarList::Friends); });
    on(C::MoveBlackToWhite, [this] { MoveAddresses(TSideBarList::Blacklist); });
    on(C::DeleteFilter, [this] { DeleteFilterCommand(); });
    on(C::AddFriend, [this] { AddAddressCommand(TSideBarList::Friends); });
    on(C::EditFriend, [this] { EditAddressCommand(TSideBarList::Friends); });
    on(C::ImportFriends, [this] { ImportFriendsCommand(); });
    on(C::AddBlack, [this] { AddAddressCommand(TSideBarList::Blacklist); });
    on(C::EditBlack, [this] { EditAddressCommand(TSideBarList::Blacklist); });
    on(C::AddFilter, [this] { AddFilterCommand(); });
    on(C::EditFilter, [this] { EditFilterCommand(); });
    on(C::SearchInbox, [this] { SearchCommand(false); });
    on(C::SearchTrash, [this] { SearchCommand(true); });
    on(C::SelectAllInbox, [this] { SelectAll(*inboxView_); });
    on(C::SelectAllQuarantine, [this] { SelectAll(*quarantineView_); });
    on(C::About, [this] { AboutCommand(); });
    on(C::Help, [this] { OpenHelp(this); });
    on(C::Options, [this] { OptionsCommand(); });
    on(C::EditAccounts, [this] {
        // The tray menu stays usable while the dialog is open: one copy only.
        if (auto* open = findChild<TAccountsForm*>(); open && open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
        // exec() runs the dialog modally on the stack. It is parented to this form, so findChild
        // above finds it while it is open.
        TAccountsForm(core_.Accounts(), *settings_.Options, this).exec();
    });
    on(C::SetupMailPrograms, [this] { SetupMailProgramsCommand(); });
    on(C::RemoveBrixmoor, [this] { RemoveBrixmoorCommand(); });
    on(C::MakerWeb, [this] { OpenUrl(this, kMakerUrl); });
    on(C::ProductWeb, [this] { OpenUrl(this, kProductUrl); });
}

// --- Checking ------------------------------------------------------------------

void TMainForm::CheckMailCommand(bool defaultOnly)
{
    // Filled by CheckCommandProblem; the InvalidAccounts branch shows it as its question.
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
        // trigger() runs the EditAccounts handler synchronously, opening the accounts dialog
        // modally. If that dialog is already open, it is raised and the call returns at once. If
        // the action is disabled, nothing opens, and the re-check below finds the same problem and
        // returns.
        if (Action(C::EditAccounts)->isEnabled())
            Action(C::EditAccounts)->trigger();
        // After the dialog the problem is asked again. The check goes ahead only when it is gone;
        // the question is not repeated.
        if (core_.Checks().CheckCommandProblem(defaultOnly, question) != TCheckProblem::None)
            return;
        break;
    case TCheckProblem::InvalidAccounts:
        // Here question holds the service's text about the invalid accounts, and only Yes leads to
        // the accounts dialog.
        if (ShowMessage(this, question, "Error", TMsgIcon::Exclamation, TMsgButtons::YesNo) != TMsgAnswer::Yes)
            return;
        if (Action(C::EditAccounts)->isEnabled())
            Action(C::EditAccounts)->trigger();
        if (core_.Checks().CheckCommandProblem(defaultOnly, question) != TCheckProblem::None)
            return;
        break;
    }
    // A final guard: even with no account problem, the check runs only when MayCheck allows it
    // (for example, not while a check is running).
    if (core_.Checks().MayCheck())
        core_.Checks().CheckMail(defaultOnly);
}

void TMainForm::StopCommand()
{
    // A no-op when no check is running.
    if (!core_.Checking())
        return;
    // Set before StopMailCheck so the Enabler call below already sees StopRequested. The
    // CheckStarted and CheckFinished handlers clear it again.
    stopRequested_ = true;
    core_.StopMailCheck();
    Enabler();
}

// --- Exit, tray ------------------------------------------------------------------

void TMainForm::ExitCommand()
{
    // Leaving is refused while a check runs; the user gets a warning and the window stays.
    if (core_.Checking()) {
        ShowMessage(this, TAppCore::kCheckingWarning, "Warning", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    // Marks the exit question as open for the core. It is cleared on each way out: when the user
    // declines, and after the other boxes close.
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
    // Lets closeEvent accept this close instead of sending the window to the tray.
    closeAllowed_ = true;
    close();
}

// The setup wizard over the running program: its servers listen on the
// options' ports already, so the ports are not chosen again (the mail
// programs are pointed at the ports in use); accounts and friends go through
// the core's services, so the views and the check menus learn of them.
void TMainForm::SetupMailProgramsCommand()
{
    // The wizard is refused while a check runs.
    if (core_.Checking()) {
        ShowMessage(this, kBusyText, "Warning", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    TWizardSettings settings = TWizardSettings::ForProgram();
    // Reports success without doing anything, since the servers already run.
    settings.PrepareServers = [] { return true; };
    // The wizard gets the account service's result for each account it adds.
    settings.AddAccount = [this](const TAccountValues& values) { return core_.Accounts().Add(values); };
    settings.FriendAdded = [this](const std::string& address) { core_.Lists().FriendImported(address); };
    // The settings are moved into the form, so settings is not used after this line.
    TWizardForm form(std::move(settings), this);
    form.SetRequest("BOTH");
    form.exec();
}

// The removal: after a question, the window closes for good as the exit
// does; the steps follow once the core has shut down (RunMainWindow), since
// the uninstaller serves the held mail on the POP3 port the core held.
void TMainForm::RemoveBrixmoorCommand()
{
    // As with the wizard, a running check blocks the removal.
    if (core_.Checking()) {
        ShowMessage(this, kBusyText, "Warning", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    if (ShowMessage(this, kRemoveQuestion, "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No)
        != TMsgAnswer::Yes)
        return;
    // Other boxes close first, as in ExitCommand.
    while (OpenMessageBoxes() > 0)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // If a check started while the question was open, the removal stops quietly; the user has to
    // ask again.
    if (core_.Checking())
        return;
    // Set before close(), so the request is already recorded when the window's closing is acted
    // on.
    uninstallRequested_ = true;
    closeAllowed_ = true;
    close();
}

void TMainForm::MinimizeToTray()
{
    // Without a tray there would be no way back to a hidden window: it goes
    // to the task bar instead.
    if (!trayAvailable_) {
        // showMinimized() fires changeEvent, but trayAvailable_ is false there too, so it does not
        // come back here.
        showMinimized();
        return;
    }
    // showEvent clears this flag again when the window next appears.
    inTray_ = true;
    hide();
}

void TMainForm::Restore()
{
    inTray_ = false;
    // A minimized window needs showNormal(); show() alone would leave it minimized. raise() and
    // activateWindow() then bring it to the front, both for the Open command and for the core's
    // ShowRequested signal.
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
    // Ids come in the order shown. With none selected, nothing happens and the status texts are
    // not touched.
    const std::vector<int> ids = SelectedQuarantineIds();
    if (ids.empty())
        return;
    TQuarantineService& service = core_.Quarantine();
    try {
        switch (command) {
        // Sending to the inbox asks nothing; only the two delete commands ask for confirmation.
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
        // The status texts below are refreshed in every case: success, an exception, or a declined
        // question.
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
    // Both kinds of delete are confirmed before any work starts; declining returns without
    // refreshing the status.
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
    // Page 1 is the quarantine and page 0 the inbox, as everywhere in this form.
    const bool quarantine = pages_->currentIndex() == 1;
    THtmlTextConverter converter;
    // toText holds converter by reference, so it is only valid while this method runs; both
    // ReplyTo calls happen within it.
    const TReplyService::THtmlToText toText = [&converter](const std::string& html) {
        return converter.MakeHtmlText(html);
    };
    TQuickReplyMail mail;
    if (quarantine) {
        const std::vector<int> ids = SelectedQuarantineIds();
        // A quick reply needs exactly one selected message; none or several do nothing.
        if (ids.size() != 1)
            return;
        // Maps the id back to a model row. A negative result means the row is gone, and nothing is
        // sent.
        const int row = quarantineModel_->RowOfId(ids.front());
        if (row < 0)
            return;
        mail = core_.QuickReply().ReplyTo(quarantineModel_->Row(row), toText);
    } else {
        const std::vector<TInboxRow> rows = SelectedInboxRows();
        if (rows.size() != 1)
            return;
        mail = core_.QuickReply().ReplyTo(rows.front(), toText);
    }
    SendQuickReply(this, mail);
}

// --- Search -----------------------------------------------------------------------

void TMainForm::SearchCommand(bool quarantine)
{
    // A reference to the member itself, so the window created below is stored in the right slot.
    // The QPointer turns null when the window is deleted, and the next call then builds a new one.
    QPointer<TSearchForm>& window = quarantine ? searchTrash_ : searchInbox_;
    if (!window) {
        window = new TSearchForm(quarantine ? TSearchList::Quarantine : TSearchList::Inbox, this);
        // Connected once per window created. The captured flag makes each window search its own
        // list, whichever page is shown.
        connect(window, &TSearchForm::FindNext, this,
                [this, quarantine](const std::string& text, bool messageText) {
                    FindNext(quarantine, text, messageText);
                });
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void TMainForm::FindNext(bool quarantine, const std::string& text, bool messageText)
{
    QTreeView& view = quarantine ? *quarantineView_ : *inboxView_;
    // Message boxes open over the search window that asked. If that window is gone, the main
    // window is used.
    QWidget* parent = quarantine ? static_cast<QWidget*>(searchTrash_) : static_cast<QWidget*>(searchInbox_);
    if (!parent)
        parent = this;
    // May select row 0 as a side effect; gives -1 when the list is empty.
    const int selected = SearchStartRow(view);
    // Both searches get the rows in view order, so result.Index can be used as a view row below.
    const TSearchResult result =
        quarantine
            ? core_.Search().SearchQuarantine(ShownRows(*quarantineModel_, *quarantineProxy_), selected, text,
                                              messageText)
            : core_.Search().SearchInbox(ShownRows(*inboxModel_, *inboxProxy_), selected, text, messageText);
    switch (result.Outcome) {
    case TSearchOutcome::NoRows:
        ShowMessage(parent,
                    quarantine ? TSearchService::kNoQuarantineMessages : TSearchService::kNoInboxMessages,
                    "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    case TSearchOutcome::NoMatch:
        ShowMessage(parent, TSearchService::kNoMatch, "Search", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    case TSearchOutcome::Found: break;
    }
    // A search window stays open while the user turns the page: the match is
    // shown on its own page.
    pages_->setCurrentIndex(quarantine ? 1 : 0);
    const QModelIndex found = view.model()->index(result.Index, 0);
    // ClearAndSelect with Rows makes the match the only selected row and the current one; the
    // selection change then starts the preview timer.
    view.selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.scrollTo(found);
}

void TMainForm::SelectAll(QTreeView& view)
{
    // Selecting everything emits selectionChanged like any other selection.
    view.selectAll();
}

// --- Side bar ---------------------------------------------------------------------

void TMainForm::DeleteAddresses(TSideBarList list)
{
    QListView& view = SideBarView(list);
    const std::vector<std::string> texts = SelectedTexts(view);
    if (texts.empty())
        return;
    // The row is noted before deleting, because the rows shift. Afterwards the same row, or the
    // last one, becomes current. Example: 5 rows with the current at 4; deleting it leaves 4 rows,
    // and min(4, 3) = 3.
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
    // Moving out of Friends means into the blacklist, so the question follows the direction.
    const bool toBlacklist = from == TSideBarList::Friends;
    if (!Confirmed(this, toBlacklist ? TListService::kConfirmMoveToBlacklist : TListService::kConfirmMoveToFriends))
        return;
    try {
        // The views change through the core's AddressRemoved and list signals, not here.
        core_.Lists().MoveAddresses(from, texts);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
    }
}

void TMainForm::AddAddressCommand(TSideBarList list)
{
    TAddrListEntryForm dialog(AddrListKind(list), std::string(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The address is lower-cased before it is stored, and RowOfText below looks up the same
    // lowered text.
    const std::string address = LowerText(dialog.Text());
    try {
        core_.Lists().AddAddress(list, address);
    } catch (const std::exception& e) {
        ShowFailure(this, e);
    }
    // Runs even after a failure. If the address is not on the list, RowOfText gives -1 and nothing
    // scrolls.
    ScrollToSideBarRow(list, SideBarModel(list).RowOfText(address));
}

void TMainForm::EditAddressCommand(TSideBarList list)
{
    const std::vector<std::string> texts = SelectedTexts(SideBarView(list));
    // Editing needs exactly one selected entry.
    if (texts.size() != 1)
        return;
    TAddrListEntryForm dialog(AddrListKind(list), texts.front(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::string address = LowerText(dialog.Text());
    try {
        // Two entries of one text would be one entry the user could not
        // tell apart from the other: the edit is refused instead.
        if (!core_.Lists().EditAddress(list, texts.front(), address) && SideBarModel(list).RowOfText(address) >= 0) {
            const char* name = list == TSideBarList::Friends ? "friends list" : "blacklist";
            ShowMessage(this, address + " is already on your " + name + ".", "Error", TMsgIcon::Exclamation,
                        TMsgButtons::Ok);
        }
    } catch (const std::exception& e) {
        ShowFailure(this, e);
    }
    ScrollToSideBarRow(list, SideBarModel(list).RowOfText(address));
}

void TMainForm::ImportFriendsCommand()
{
    // The configured sources are used only when their Registry flag is set; otherwise the current
    // user's address books are read.
    const TAddressBookSources sources =
        settings_.AddressBooks.Registry ? settings_.AddressBooks : TAddressBookSources::CurrentUser();
    TAddressBookList addresses;
    try {
        // A failure to read the address books is shown, and the import stops there.
        addresses = CollectAddressBookAddresses(sources);
    } catch (const std::exception& e) {
        ShowFailure(this, e);
        return;
    }
    if (addresses.Empty()) {
        ShowMessage(this, "No email addresses were found!", "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    // The dialog adds each address it takes through the list service (the
    // Friends view hears of it) and writes the list once.
    TImportAddrListForm(addresses, core_.Lists(), this).exec();
}

void TMainForm::AddFilterCommand()
{
    // The new filter lives on the heap and the dialog edits it in place. On Cancel the unique_ptr
    // frees it when the method returns.
    auto filter = std::make_unique<TFilter>();
    TEditFilterForm dialog(*filter, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    int index = -1;
    try {
        // The service takes ownership and returns the new filter's index. If it throws, index
        // stays -1 and nothing is scrolled to.
        index = core_.Lists().AddFilter(std::move(filter));
    } catch (const std::exception& e) {
        ShowFailure(this, e);
    }
    ScrollToSideBarRow(TSideBarList::Filters, RowOfFilter(*filtersModel_, index));
}

// The dialog edits a copy: the checker thread may match the filter meanwhile,
// and Cancel leaves the filter untouched.
void TMainForm::EditFilterCommand()
{
    // The filter commands act on the current index, not on the selection.
    const QModelIndex current = filtersView_->currentIndex();
    if (!current.isValid())
        return;
    // Side-bar rows and filter indices need not match, so the row is translated through the model.
    const int index = filtersModel_->FilterIndexAt(current.row());
    std::unique_ptr<TFilter> copy = core_.Lists().FilterCopy(index);
    // A null copy means the index no longer names a filter, and the edit does nothing.
    if (!copy)
        return;
    TEditFilterForm dialog(*copy, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        // Only on OK does the edited copy reach the service, which applies it to the filter at
        // index.
        core_.Lists().EditFilter(index, *copy);
    } catch (const std::exception& e) {
        ShowFailure(this, e);
    }
    ScrollToSideBarRow(TSideBarList::Filters, RowOfFilter(*filtersModel_, index));
}

void TMainForm::ScrollToSideBarRow(TSideBarList list, int row)
{
    QListView& view = SideBarView(list);
    // Also catches the -1 that RowOfFilter and RowOfText give for a missing entry.
    if (row < 0 || row >= view.model()->rowCount())
        return;
    const QModelIndex index = view.model()->index(row, 0);
    view.setCurrentIndex(index);
    view.scrollTo(index);
}

void TMainForm::DeleteFilterCommand()
{
    const QModelIndex current = filtersView_->currentIndex();
    if (!current.isValid())
        return;
    // The filter is deleted without a question. The row is kept so the neighbour at that position,
    // or the last row, becomes current afterwards, as in DeleteAddresses.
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

// The days are noted before the dialog opens: afterwards the rows' "Delete
// at" move by what changed. A dialog whose saving failed may still have
// applied the options, so Applied() decides, not the dialog's result.
void TMainForm::OptionsCommand()
{
    // The tray menu stays usable while the dialog is open; a second copy
    // would apply its older values over the first one's on OK.
    if (auto* open = findChild<TOptionsForm*>(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // Taken before the dialog opens, so ShiftDeleteTimes can compare the old quarantine days per
    // account with the new ones.
    const TAccountDays before = core_.Quarantine().QuarantineDaysByAccount();
    TOptionsForm form(core_.Options(), this);
    form.exec();
    if (form.Applied())
        core_.Quarantine().ShiftDeleteTimes(before);
}

// --- Selections --------------------------------------------------------------------

std::vector<TInboxRow> TMainForm::SelectedInboxRows() const
{
    std::vector<TInboxRow> rows;
    // Rows come in shown order, each read from the model row behind the proxy.
    for (int source : SelectedSourceRows(*inboxView_, *inboxProxy_))
        rows.push_back(inboxModel_->Row(source));
    return rows;
}

std::vector<int> TMainForm::SelectedQuarantineIds() const
{
    std::vector<int> ids;
    // Only the ID of each selected quarantine row is kept.
    for (int source : SelectedSourceRows(*quarantineView_, *quarantineProxy_))
        ids.push_back(quarantineModel_->Row(source).ID);
    return ids;
}

std::optional<TInboxRow> TMainForm::CurrentInboxRow() const
{
    const QModelIndex current = inboxView_->selectionModel()->currentIndex();
    // The current row counts only while it is selected; otherwise the result is empty and callers
    // fall back to the selection.
    if (!current.isValid() || !inboxView_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return std::nullopt;
    return inboxModel_->Row(inboxProxy_->mapToSource(current).row());
}

int TMainForm::CurrentQuarantineId() const
{
    const QModelIndex current = quarantineView_->selectionModel()->currentIndex();
    // -1 stands for no selected current row, the same value used elsewhere in this form for no
    // quarantine message.
    if (!current.isValid() || !quarantineView_->selectionModel()->isRowSelected(current.row(), current.parent()))
        return -1;
    return quarantineModel_->Row(quarantineProxy_->mapToSource(current).row()).ID;
}

std::vector<std::string> TMainForm::SelectedTexts(const QListView& view) const
{
    std::vector<std::string> texts;
    // A list view has one column, so each selected index is one row. The indexes are sorted by row
    // to follow the order shown, and each text is read from the view's own model.
    QModelIndexList rows = view.selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        texts.push_back(index.data(Qt::DisplayRole).toString().toStdString());
    return texts;
}

QListView& TMainForm::SideBarView(TSideBarList list) const
{
    // Any list other than Friends or Blacklist gives the filters view; SideBarModel below does the
    // same for models.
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

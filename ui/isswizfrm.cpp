/*
 * Runs the setup wizard. A request word ("ACCOUNTS", "FRIENDS", "BOTH" or any other) picks the
 * page list, each page is built into a stacked widget, and Next and Back move through it. The
 * firewall pages prepare the local servers and skip FirewallError when that succeeds. The account
 * page rebuilds its importer on every visit, so the mail programs are pointed at the ports chosen
 * by then. Finish is reached past the last page or by choosing to import all friends; it imports
 * the ticked accounts and then the friends. The dialog closes only through Next or Cancel.
 */
#include "ui/isswizfrm.h"

#include "config/addrlistU.h"
#include "config/badmailreplyU.h"
#include "config/optionsU.h"
#include "core/commonsU.h"
#include "core/loggerU.h"
#include "setup/instU.h"
#include "setup/uninstU.h"
#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

namespace bm {

using namespace acctui;

namespace {

// One row per page: its object name, the bold title above the pages and the description under it.
struct TPageInfo {
    TWizardPage Page;
    const char* Name;
    const char* Title;
    const char* Description;
};

const TPageInfo kPages[] = {
    {TWizardPage::FirewallWarning, "FirewallWarning", "Firewall", "Important notice for users of firewalls"},
    {TWizardPage::FirewallError, "FirewallError", "Firewall", "An error occurred with your firewall"},
    {TWizardPage::SelectAccounts, "SelectAccounts", "Import accounts",
     "Brixmoor can help you by importing accounts from your mail client(s)."},
    {TWizardPage::AddrImportAllOrSome, "AddrImportAllOrSome", "Import friends",
     "Friends who can send you mail can be imported from your address book(s)."},
    {TWizardPage::SelectAddresses, "SelectAddresses", "Select friends",
     "Here you select the friends that you want to import."},
};

const TPageInfo& InfoOf(TWizardPage page)
{
    // The table is indexed by the enum's value, so its rows must stay in the enum's order.
    return kPages[static_cast<int>(page)];
}

bool WantsAccounts(const std::string& request)
{
    // The request is matched exactly and case-sensitively; any other word, such as "NONE", wants
    // neither import.
    return request == "BOTH" || request == "ACCOUNTS";
}

bool WantsFriends(const std::string& request)
{
    return request == "BOTH" || request == "FRIENDS";
}

// The help topic of the local ports, behind "this FAQ".
constexpr const char* kPortsHelpTopic = "local_ports";

QTreeWidget* ListView(const char* name, const QString& caption, const QStringList& columns)
{
    auto* list = Named(new QTreeWidget, name, caption);
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->header()->setStretchLastSection(true);
    return list;
}

// A pop-up menu command of a list, with its shortcut while the list has focus.
QAction* ListCommand(QTreeWidget* list, const char* name, const QString& caption)
{
    auto* action = new QAction(caption, list);
    action->setObjectName(name);
    // Every list command gets Ctrl+A, bound only while the list or its children have focus, so the
    // two lists do not clash.
    action->setShortcut(QKeySequence("Ctrl+A"));
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list->addAction(action);
    return action;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// A page named after its table row, with its first text; the layout to
// add the rest to.
QVBoxLayout* NewPage(QWidget*& page, TWizardPage which, const char* labelName, const QString& text)
{
    const TPageInfo& info = InfoOf(which);
    page = Named(new QWidget, info.Name, info.Title);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Text(labelName, text));
    return layout;
}

// Finds ticked accounts again after the importer was made anew.
std::string AccountKey(const TAcctInfo& info)
{
    // Client and location joined by a tab identify an account across importers without relying on
    // row order.
    return info.Client + "\t" + info.Location;
}

} // namespace

std::vector<TWizardPage> WizardPages(const std::string& request)
{
    using P = TWizardPage;
    // The firewall pages always come first. "ACCOUNTS" gives FirewallWarning, FirewallError,
    // SelectAccounts; "BOTH" also adds AddrImportAllOrSome and SelectAddresses after them.
    std::vector<P> pages {P::FirewallWarning, P::FirewallError};
    if (WantsAccounts(request))
        pages.push_back(P::SelectAccounts);
    if (WantsFriends(request)) {
        pages.push_back(P::AddrImportAllOrSome);
        pages.push_back(P::SelectAddresses);
    }
    return pages;
}

const char* WizardPageName(TWizardPage page)
{
    return InfoOf(page).Name;
}

int WizardBackIndex(const std::vector<TWizardPage>& pages, int index)
{
    // Back skips FirewallError, which is reached only when preparing fails. With "BOTH", Back from
    // SelectAccounts (index 2) finds FirewallError at 1 and goes to 0. From FirewallError itself
    // (index 1) it goes to 0, and from 0 the result is -1.
    int back = index - 1;
    if (back >= 0 && index > 1 && pages[static_cast<std::size_t>(back)] == TWizardPage::FirewallError)
        --back;
    return back;
}

TWizardSettings TWizardSettings::ForProgram()
{
    TWizardSettings s;
    // Points the settings at the program's own options, accounts, replies and white list, and at
    // the current user's mail programs, address books and documents folder.
    s.Options = &bm::Options();
    s.Accounts = &bm::Accounts();
    s.Replies = &BadMailReplies();
    s.Friends = &WhiteList();
    s.Places = TMailClientPlaces::ForCurrentUser();
    s.AddressBooks = TAddressBookSources::CurrentUser();
    s.DocumentsFolder = GetDocumentsFolder();
    return s;
}

TWizardForm::TWizardForm(TWizardSettings settings, QWidget* parent)
    : QDialog(parent)
    , settings_(std::move(settings))
{
    // The four lists are dereferenced throughout, so missing ones are refused at once with
    // std::invalid_argument.
    if (!settings_.Options || !settings_.Accounts || !settings_.Replies || !settings_.Friends)
        throw std::invalid_argument("TWizardForm needs its options and lists");
    if (!settings_.PrepareServers)
        settings_.PrepareServers = [this] { return PrepareLocalServers(*settings_.Options, settings_.OptionsFile); };
    const QString caption = "Setup - Brixmoor";
    Named(this, "WizardForm", caption);
    setWindowTitle(caption);
    setModal(true);
    // Only a title bar, without close or help buttons. Together with reject and closeEvent, this
    // leaves Next and Cancel as the only ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    title_ = Text("TitleLbl", "");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    description_ = Text("DescriptionLbl", "");
    outer->addWidget(title_);
    outer->addWidget(description_);
    notebook_ = Named(new QStackedWidget, "Notebook", "Pages");
    outer->addWidget(notebook_, 1);

    back_ = Button("BackBtn", "< &Back");
    next_ = Button("NextBtn", "&Next >");
    next_->setDefault(true);
    // Cancel is the way out of a setup the user did not ask for (the first
    // start offers it): it asks nothing and imports nothing.
    cancel_ = Button("CancelBtn", "Cancel");
    connect(back_, &QPushButton::clicked, this, &TWizardForm::BackBtnClick);
    connect(next_, &QPushButton::clicked, this, &TWizardForm::NextBtnClick);
    connect(cancel_, &QPushButton::clicked, this, &TWizardForm::CancelBtnClick);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(back_);
    row->addWidget(next_);
    row->addSpacing(fontMetrics().averageCharWidth() * 2);
    row->addWidget(cancel_);
    outer->addLayout(row);
    // The window takes its layout's size, so the width is asked of the pages:
    // wide enough for the account list's three columns.
    notebook_->setMinimumWidth(fontMetrics().averageCharWidth() * 72);
}

TWizardForm::~TWizardForm() = default;

void TWizardForm::SetRequest(const std::string& request)
{
    // An empty request becomes "NONE", which wants neither import, so only the two firewall pages
    // are built.
    request_ = request.empty() ? "NONE" : request;
    pages_ = WizardPages(request_);
    for (TWizardPage page : pages_) {
        QWidget* widget = BuildPage(page);
        pageWidgets_.push_back(widget);
        notebook_->addWidget(widget);
    }
    // The address list exists only when the friends pages are built, so it is filled only then,
    // once.
    if (WantsFriends(request_))
        FillAddresses();
    WriteTrace({"Setup wizard", request_}, kTraceEvent);
    ShowPage(0);
}

QWidget* TWizardForm::BuildPage(TWizardPage page)
{
    switch (page) {
    case TWizardPage::FirewallWarning: return BuildFirewallWarning();
    case TWizardPage::FirewallError: return BuildFirewallError();
    case TWizardPage::SelectAccounts: return BuildSelectAccounts();
    case TWizardPage::AddrImportAllOrSome: return BuildAddrImportAllOrSome();
    case TWizardPage::SelectAddresses: return BuildSelectAddresses();
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

QWidget* TWizardForm::BuildFirewallWarning()
{
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage(page, TWizardPage::FirewallWarning, "FirewallWarningLbl",
                                  "You may soon get a security warning from your firewall. You need to admit "
                                  "Brixmoor to pass through, so that it can protect you from spam.");
    auto* faq = Text("FaqLbl", "Please refer to <a href=\"help:local_ports\">this FAQ</a> for more information about "
                               "firewalls.");
    faq->setTextFormat(Qt::RichText);
    faq->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The accessible name is the sentence without its markup.
    faq->setAccessibleName("Please refer to this FAQ for more information about firewalls.");
    // Whatever the link's target, a click opens the help topic kPortsHelpTopic.
    connect(faq, &QLabel::linkActivated, this, [this] { OpenHelp(this, kPortsHelpTopic); });
    layout->addWidget(faq);
    layout->addStretch(1);
    return page;
}

QWidget* TWizardForm::BuildFirewallError()
{
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage(page, TWizardPage::FirewallError, "FirewallErrorLbl",
                                  "Brixmoor was unable to connect through your firewall. Please review the settings "
                                  "for your firewall, and make sure that Brixmoor is admitted to pass through it.");
    layout->addWidget(Text("TryAgainLbl", "Press Next to try again."));
    layout->addStretch(1);
    return page;
}

QWidget* TWizardForm::BuildSelectAccounts()
{
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage(page, TWizardPage::SelectAccounts, "SelectAccountsLbl",
                                  "The following email accounts where found on your computer. Check the ones that "
                                  "you want to import.");
    accounts_ = ListView("AccountsLV", "Accounts", {"Name for account", "Mail client", "Type"});
    connect(ListCommand(accounts_, "CheckAllAction", "Check &all"), &QAction::triggered, this, [this] {
        // Rows already imported are disabled, so Check all leaves them unticked.
        for (int i = 0; i < accounts_->topLevelItemCount(); ++i)
            if (accounts_->topLevelItem(i)->flags() & Qt::ItemIsEnabled)
                accounts_->topLevelItem(i)->setCheckState(0, Qt::Checked);
    });
    layout->addWidget(accounts_, 1);
    return page;
}

QWidget* TWizardForm::BuildAddrImportAllOrSome()
{
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage(page, TWizardPage::AddrImportAllOrSome, "AllOrSomeLbl",
                                  "Do you want to import all friends in your address books, or just some of them?");
    importAll_ = Named(new QRadioButton("Import &all friends at once"), "ImportAllRB", "Import all friends at once");
    selectSome_ = Named(new QRadioButton("Let me &select the ones to import"), "SelectSomeRB",
                        "Let me select the ones to import");
    auto* group = new QButtonGroup(page);
    group->addButton(importAll_);
    group->addButton(selectSome_);
    importAll_->setChecked(true);
    layout->addWidget(importAll_);
    layout->addWidget(selectSome_);
    layout->addStretch(1);
    return page;
}

QWidget* TWizardForm::BuildSelectAddresses()
{
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage(page, TWizardPage::SelectAddresses, "SelectAddressesLbl",
                                  "The following email addresses where found on your computer. Select the ones that "
                                  "you want to import to your friends list.");
    addresses_ = ListView("AddressesLV", "Addresses", {"Email address", "Source"});
    addresses_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(ListCommand(addresses_, "SelectAllAction", "Select &all"), &QAction::triggered, addresses_,
            &QTreeWidget::selectAll);
    layout->addWidget(addresses_, 1);
    return page;
}

// The importer is made when the account page is reached, after the ports
// are chosen: it points the mail programs at the ports it was made with.
void TWizardForm::FillAccounts()
{
    // Remembers the ticked rows by AccountKey before the importer and the list are rebuilt, so
    // that returning to this page keeps the user's ticks. Row i matches Items()[i] because the
    // rows are built in that order.
    std::set<std::string> ticked;
    if (importer_)
        for (int i = 0; i < accounts_->topLevelItemCount(); ++i)
            if (accounts_->topLevelItem(i)->checkState(0) == Qt::Checked)
                ticked.insert(AccountKey(*importer_->Items()[static_cast<std::size_t>(i)]));
    accounts_->clear();
    TImportTarget target = ListImportTarget(*settings_.Accounts, *settings_.Options, *settings_.Replies);
    // With an accounts file named, the import saves the account list to it.
    if (!settings_.AccountsFile.empty())
        target.Save = [list = settings_.Accounts, file = settings_.AccountsFile] { list->SaveToFile(file); };
    // A given AddAccount takes over the adding, and Save is cleared so that the importer does not
    // write the file itself.
    if (settings_.AddAccount) {
        target.Add = settings_.AddAccount;
        target.Save = nullptr;
    }
    // The change log is passed only when one is set.
    importer_ = settings_.ChangeLog.empty()
                    ? std::make_unique<TImportObj>(settings_.Places, std::move(target))
                    : std::make_unique<TImportObj>(settings_.Places, std::move(target), settings_.ChangeLog);
    importer_->FindAccounts();
    for (const auto& info : importer_->Items()) {
        auto* item = new QTreeWidgetItem(accounts_, {Q(info->Name), Q(info->Client), Q(info->Type)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, ticked.contains(AccountKey(*info)) ? Qt::Checked : Qt::Unchecked);
    }
    for (int c = 0; c < 3; ++c)
        accounts_->resizeColumnToContents(c);
}

void TWizardForm::FillAddresses()
{
    std::vector<TAddressBookAddress> rows;
    try {
        // A failure to read the address books is shown, and none of their addresses are listed;
        // the export file is still read below.
        rows = CollectAddressBookAddresses(settings_.AddressBooks).Items();
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
    }
    std::set<std::string> listed;
    for (const auto& row : rows)
        listed.insert(Lower(row.Address));
    for (const std::string& line : ReadAddressExport(AddressExportFile(settings_.DocumentsFolder)))
        if (listed.insert(Lower(line)).second)
            rows.push_back({line, false});
    for (const auto& row : rows)
        new QTreeWidgetItem(addresses_, {Q(row.Address), row.Additional ? "Windows Address Book" : ""});
    addresses_->resizeColumnToContents(0);
}

void TWizardForm::ShowPage(int index)
{
    // index_ is set before the page is looked up. The account page refills on every visit, whether
    // reached forward or back.
    index_ = index;
    const TPageInfo& info = InfoOf(CurrentPage());
    notebook_->setCurrentWidget(pageWidgets_[static_cast<std::size_t>(index)]);
    title_->setText(info.Title);
    description_->setText(info.Description);
    back_->setEnabled(index > 0);
    if (CurrentPage() == TWizardPage::SelectAccounts)
        FillAccounts();
}

bool TWizardForm::Prepare()
{
    // Next is disabled while the servers are prepared. A thrown error is shown and counts as
    // failure.
    next_->setEnabled(false);
    bool ok = false;
    try {
        ok = settings_.PrepareServers();
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
    }
    next_->setEnabled(true);
    return ok;
}

void TWizardForm::NextBtnClick()
{
    int step = 1;
    switch (CurrentPage()) {
    // Success skips FirewallError (step 2); failure moves onto it (step 1).
    case TWizardPage::FirewallWarning: step = Prepare() ? 2 : 1; break;
    case TWizardPage::FirewallError:
        // On FirewallError, a failure shows kUnableToOpenPorts and stays on the page; success
        // steps to the next page, as Next does on the other pages.
        if (!Prepare()) {
            ShowMessage(this, kUnableToOpenPorts, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
            return;
        }
        break;
    case TWizardPage::AddrImportAllOrSome:
        if (!selectSome_->isChecked())
            step = static_cast<int>(pages_.size()); // finish
        break;
    default: break;
    }
    const int next = index_ + step;
    if (next < static_cast<int>(pages_.size())) {
        ShowPage(next);
        return;
    }
    // A failed Finish keeps the wizard on its page; finished_ marks the successful end.
    if (!Finish())
        return;
    finished_ = true;
    accept();
}

void TWizardForm::BackBtnClick()
{
    const int back = WizardBackIndex(pages_, index_);
    // From the first page, back is -1 and nothing happens.
    if (back >= 0)
        ShowPage(back);
}

void TWizardForm::CancelBtnClick()
{
    WriteTrace({"Setup wizard cancelled"}, kTraceEvent);
    // QDialog::reject is called directly because this class's reject does nothing.
    cancelled_ = true;
    QDialog::reject();
}

void TWizardForm::reject()
{
    // Escape: the wizard ends through its buttons only.
}

void TWizardForm::closeEvent(QCloseEvent* event)
{
    // Closing the window is refused until Next has finished or Cancel was pressed.
    if (!finished_ && !cancelled_)
        event->ignore();
}

bool TWizardForm::Finish()
{
    // A failed account import stops here, so friends are imported only after the accounts succeed.
    // Importing friends never makes Finish fail.
    if (WantsAccounts(request_) && !ImportAccounts())
        return false;
    if (WantsFriends(request_))
        ImportFriends();
    return true;
}

// The ticked accounts, in list order, with their mail programs rewritten.
// A program that holds its profile is refused before anything changes; a
// failure part way shows its text, the accounts imported so far stay (their
// rows can no longer be ticked) and the wizard stays on its page.
bool TWizardForm::ImportAccounts()
{
    // There is nothing to do when the account page was never built or never shown, since only
    // FillAccounts makes importer_.
    if (!importer_ || !accounts_)
        return true;
    std::vector<int> rows;
    std::vector<const TAcctInfo*> infos;
    for (int i = 0; i < accounts_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = accounts_->topLevelItem(i);
        // Disabled rows were imported earlier, so a retry takes only the rest. rows[n] keeps the
        // row of infos[n] so that the row can be disabled after its import.
        if (item->checkState(0) == Qt::Checked && (item->flags() & Qt::ItemIsEnabled)) {
            rows.push_back(i);
            infos.push_back(importer_->Items()[static_cast<std::size_t>(i)].get());
        }
    }
    if (infos.empty())
        return true;
    try {
        importer_->CheckCanRewrite(infos);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return false;
    }
    bool ok = true;
    importer_->BeginImport(true);
    // The loop stops at the first failure; EndImport runs below all the same.
    for (std::size_t n = 0; n < infos.size() && ok; ++n) {
        try {
            importer_->ImportAccount(*infos[n]);
            QTreeWidgetItem* item = accounts_->topLevelItem(rows[n]);
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        } catch (const std::exception& e) {
            ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
            ok = false;
        }
    }
    try {
        importer_->EndImport();
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        ok = false;
    }
    // Settings the user must type into read-only mail programs are shown once, whether or not the
    // import succeeded.
    if (const std::string manual = ManualChangesText(importer_->ManualChanges()); !manual.empty())
        ShowMessage(this, manual, "Information", TMsgIcon::Information, TMsgButtons::Ok);
    return ok;
}

void TWizardForm::ImportFriends()
{
    if (!addresses_)
        return;
    // With "Import all" chosen, every row is selected, so both choices go through the selection.
    if (importAll_->isChecked())
        addresses_->selectAll();
    const QList<QTreeWidgetItem*> selected = addresses_->selectedItems();
    // With nothing selected, the friends file is not written.
    if (selected.isEmpty())
        return;
    for (int i = 0; i < addresses_->topLevelItemCount(); ++i)
        if (addresses_->topLevelItem(i)->isSelected()) {
            const std::string address = S(addresses_->topLevelItem(i)->text(0));
            // FriendAdded is told only of the addresses that AddAddress reports as added.
            if (settings_.Friends->AddAddress(address) && settings_.FriendAdded)
                settings_.FriendAdded(address);
        }
    try {
        // A write failure is shown but does not stop the wizard from finishing.
        settings_.Friends->SaveToFile(settings_.FriendsFile);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
    }
}

bool RunSetupWizard(const std::string& request, TWizardSettings settings)
{
    // The modal form lives on the stack, and the result is read after exec returns.
    TWizardForm form(std::move(settings));
    form.SetRequest(request);
    form.exec();
    return form.Finished();
}

} // namespace bm

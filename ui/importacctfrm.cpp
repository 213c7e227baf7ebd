/*
 * Lists the POP3 accounts found in the user's mail programs, each with a check box, and imports
 * the ticked ones through an importer built around the account service. The constructor runs the
 * search at once and stores, on each row, that row's index into the importer's items.
 * ImportBtnClick checks the ticked rows with Refused, imports them between BeginImport and
 * EndImport, announces each new account with AccountImported and removes its row. When some mail
 * program can only be read, ShowManualChanges turns the dialog into a copyable text of the
 * settings to type by hand.
 */
#include "ui/importacctfrm.h"

#include "app/accountsvc.h"
#include "config/optionsU.h"
#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace bm {

using namespace acctui;

namespace {

enum TColumn { ColName, ColClient, ColType };

// Accounts are added through the service, which writes the list and tells
// the window's views at once.
TImportTarget ServiceTarget(TAccountService& service, const TOptions& options)
{
    // Starts from the list target built on the service's account list and replies, then swaps in
    // the service's own adding and new-account defaults.
    TImportTarget t = ListImportTarget(service.List(), options, service.Replies());
    // The service is captured by reference, so it must outlive the importer. Save stays empty
    // because adding through the service already writes the list.
    t.Add = [&service](const TAccountValues& values) { return service.Add(values); };
    t.Save = nullptr;
    t.Defaults = service.NewAccountValues();
    return t;
}

void Error(QWidget* parent, const std::string& text)
{
    ShowMessage(parent, text, "Error", TMsgIcon::Error, TMsgButtons::Ok);
}

} // namespace

TImportAccountsForm::TImportAccountsForm(TAccountService& service, const TOptions& options, TMailClientPlaces places,
                                         std::filesystem::path changeLog, QWidget* parent)
    : QDialog(parent), service_(service),
      import_(std::make_unique<TImportObj>(places, ServiceTarget(service, options), std::move(changeLog)))
{
    Named(this, "ImportAccountsForm", "Import accounts");
    setWindowTitle("Import accounts");
    setModal(true);

    auto* text = Text("InfoLbl", "Select the accounts you wish to import");
    list_ = Named(new QTreeWidget, "AccountsLV", "Accounts");
    list_->setHeaderLabels({"Name for account", "Mail client", "Type"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    const QFontMetrics fm(list_->font());
    // Widths are counted in average characters of the list's font: 30 for the name column, 18 for
    // the client column and 64 for the whole list.
    list_->header()->resizeSection(ColName, fm.averageCharWidth() * 30);
    list_->header()->resizeSection(ColClient, fm.averageCharWidth() * 18);
    list_->setMinimumSize(fm.averageCharWidth() * 64, fm.lineSpacing() * 10);

    manual_ = Named(new QPlainTextEdit, "ManualSettingsMemo", "Settings to change by hand");
    manual_->setReadOnly(true);
    manual_->hide();

    importBtn_ = Named(new QPushButton("&Import"), "ImportBtn", "Import");
    importBtn_->setDefault(true);
    cancelBtn_ = Button("CancelBtn", "Cancel");
    auto* help = Button("HelpBtn", "&Help");
    ConnectHelpButton(help, "import_accounts");
    connect(importBtn_, &QPushButton::clicked, this, &TImportAccountsForm::ImportBtnClick);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(importBtn_);
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(help);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(text);
    outer->addWidget(list_, 1);
    outer->addWidget(manual_, 1);
    outer->addLayout(buttons);

    import_->FindAccounts();
    for (std::size_t i = 0; i < import_->Items().size(); ++i) {
        const TAcctInfo& info = *import_->Items()[i];
        auto* item = new QTreeWidgetItem({Q(info.Name), Q(info.Client), Q(info.Type)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ColName, Qt::Unchecked);
        // Imported rows are deleted, so after a partial import a row's number no longer matches
        // its item. The index kept here (for example 3 for the fourth account found) is what later
        // lookups go by.
        item->setData(ColName, Qt::UserRole, static_cast<int>(i));
        list_->addTopLevelItem(item);
    }
    list_->setFocus();
}

TImportAccountsForm::~TImportAccountsForm() = default;

std::vector<int> TImportAccountsForm::TickedRows() const
{
    std::vector<int> rows;
    for (int r = 0; r < list_->topLevelItemCount(); ++r)
        if (list_->topLevelItem(r)->checkState(ColName) == Qt::Checked)
            rows.push_back(r);
    return rows;
}

// The checks before anything is imported: each shows its box and keeps the
// dialog open. (The check for SSL accounts on old Windows versions has no
// counterpart here: every TLS mode works on this platform.)
bool TImportAccountsForm::Refused(const std::vector<int>& rows)
{
    std::vector<const TAcctInfo*> chosen;
    for (int r : rows) {
        const TAcctInfo& info = *import_->Items()[list_->topLevelItem(r)->data(ColName, Qt::UserRole).toUInt()];
        // An account name already in the list stops the whole import at the first such row, before
        // the empty check and before any rewrite.
        if (service_.List().FindByName(info.Name)) {
            ShowMessage(this,
                        "The account '" + info.Name + "' from " + info.Client + " is already set up in Brixmoor as '" +
                            info.Name + "', and doesn't need to be imported.",
                        "Warning", TMsgIcon::Exclamation, TMsgButtons::Ok);
            return true;
        }
        chosen.push_back(&info);
    }
    if (rows.empty()) {
        Error(this, "You haven't selected any account(s) to import!");
        return true;
    }
    try {
        // CheckCanRewrite is asked about all chosen accounts before BeginImport, so a refusal
        // comes before any account is imported.
        import_->CheckCanRewrite(chosen);
    } catch (const std::exception& e) {
        Error(this, e.what());
        return true;
    }
    return false;
}

void TImportAccountsForm::ImportBtnClick()
{
    const std::vector<int> rows = TickedRows();
    if (Refused(rows))
        return;
    std::vector<QTreeWidgetItem*> done;
    std::string failure;
    import_->BeginImport(true);
    for (int r : rows) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        // The list is copied before each import so that the accounts it adds can be picked out by
        // pointer afterwards.
        const std::vector<TAccountPtr> before = service_.List().Items();
        try {
            import_->ImportAccount(*import_->Items()[item->data(ColName, Qt::UserRole).toUInt()]);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // An account added before its mail program could not be rewritten
        // is in the list all the same, and gets its row.
        for (const TAccountPtr& account : service_.List().Items())
            if (std::find(before.begin(), before.end(), account) == before.end()) {
                emit AccountImported(account);
                done.push_back(item);
            }
        // The first failure ends the loop, and the remaining ticked rows stay for another try.
        if (!failure.empty())
            break;
    }
    try {
        // EndImport runs even after a failure. Its own error is kept only when no earlier failure
        // was recorded.
        import_->EndImport();
    } catch (const std::exception& e) {
        failure = failure.empty() ? e.what() : failure;
    }
    // The rows imported leave the list, so that trying again after an
    // error does not take them twice.
    for (QTreeWidgetItem* item : done)
        delete item;
    if (!failure.empty()) {
        Error(this, failure);
        // After a failure the dialog stays open on the list, unless there are manual changes,
        // which are then shown as well.
        if (import_->ManualChanges().empty())
            return;
    }
    if (!import_->ManualChanges().empty()) {
        ShowManualChanges();
        return;
    }
    accept();
}

// The programs that are only read must be changed by the user: the dialog
// stays open with what to type, which can be selected and copied.
void TImportAccountsForm::ShowManualChanges()
{
    list_->hide();
    manual_->setPlainText(Q(ManualChangesText(import_->ManualChanges())));
    manual_->show();
    importBtn_->hide();
    cancelBtn_->setText("&Close");
    cancelBtn_->setAccessibleName("Close");
    disconnect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
    // Close now accepts instead of rejecting, because accounts were imported by the time this text
    // appears.
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::accept);
    cancelBtn_->setDefault(true);
    manual_->setFocus();
}

} // namespace bm

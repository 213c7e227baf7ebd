/*
 * Shows the accounts the service lists, one row per account, and runs the add, remove, properties
 * and import commands against the service. Each row carries its account pointer in the first
 * column's user data. The handlers read the selected row's account from there, and refresh or
 * delete just that row after the service call succeeds. Enabler leaves Remove and Properties
 * usable only while a row is selected; it runs after every selection change and after each
 * removal. The import dialog uses places set beforehand through SetImportPlaces, or the current
 * user's.
 */
#include "ui/acctsfrm.h"

#include "app/accountsvc.h"
#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"
#include "ui/editacctfrm.h"
#include "ui/importacctfrm.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

namespace {

// Column indexes in the order of the header labels; ColAccount also holds each row's account
// pointer.
enum TColumn { ColAccount, ColServer, ColUser };

// The row keeps its account: rows are found by the object, never by a
// name that an edit may change.
TAccountPtr AccountOf(const QTreeWidgetItem* item)
{
    // A null item gives a null account, which SelectedAccount passes on when nothing is selected.
    return item ? item->data(ColAccount, Qt::UserRole).value<TAccountPtr>() : nullptr;
}

} // namespace

TAccountsForm::TAccountsForm(TAccountService& service, const TOptions& options, QWidget* parent)
    : QDialog(parent), service_(service), options_(options)
{
    Named(this, "AccountsForm", "Accounts");
    setWindowTitle("Accounts");
    setModal(true);

    list_ = Named(new QTreeWidget, "AccountsLV", "Accounts");
    list_->setHeaderLabels({"Account", "Server", "User name"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(true);
    // Sorting is on before any row is added, so each row lands in name order and topLevelItem(0)
    // below is the first by name.
    list_->sortByColumn(ColAccount, Qt::AscendingOrder);
    const QFontMetrics fm(list_->font());
    // Widths follow the font: with a 7-pixel average character the account column is 154 pixels
    // and the server column 168.
    list_->header()->resizeSection(ColAccount, fm.averageCharWidth() * 22);
    list_->header()->resizeSection(ColServer, fm.averageCharWidth() * 24);
    list_->setMinimumSize(fm.averageCharWidth() * 70, fm.lineSpacing() * 12);

    auto* add = Button("AddBtn", "&Add");
    remove_ = Button("RemoveBtn", "&Remove");
    properties_ = Button("PropertiesBtn", "&Properties");
    auto* import = Button("ImportBtn", "&Import");
    auto* close = Named(new QPushButton("&Close"), "CloseBtn", "Close");
    close->setDefault(true);
    auto* help = Button("HelpBtn", "&Help");
    ConnectHelpButton(help, "accounts");

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, remove_, properties_, import})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(help);
    auto* outer = new QHBoxLayout(this);
    outer->addWidget(list_, 1);
    outer->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &TAccountsForm::AddBtnClick);
    connect(remove_, &QPushButton::clicked, this, &TAccountsForm::RemoveBtnClick);
    connect(properties_, &QPushButton::clicked, this, &TAccountsForm::PropertiesBtnClick);
    connect(import, &QPushButton::clicked, this, &TAccountsForm::ImportBtnClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &TAccountsForm::Enabler);
    // A double click opens the properties only when the button would, so it does nothing without a
    // selection.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (properties_->isEnabled())
            PropertiesBtnClick();
    });

    for (const TAccountPtr& account : service_.List().Items())
        AddRow(account);
    // An empty list leaves no current item, and Enabler then disables Remove and Properties.
    if (list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    Enabler();
    list_->setFocus();
}

QTreeWidgetItem* TAccountsForm::AddRow(const TAccountPtr& account)
{
    auto* item = new QTreeWidgetItem;
    // The account is stored before UpdateRow, which reads it back through AccountOf.
    item->setData(ColAccount, Qt::UserRole, QVariant::fromValue(account));
    UpdateRow(item);
    list_->addTopLevelItem(item);
    return item;
}

void TAccountsForm::UpdateRow(QTreeWidgetItem* item)
{
    // The three texts come from one snapshot, so the columns show values read together.
    const TAccountValues v = AccountOf(item)->Snapshot();
    item->setText(ColAccount, Q(v.Name));
    item->setText(ColServer, Q(v.Incoming.Server));
    item->setText(ColUser, Q(v.Incoming.UserName));
}

TAccountPtr TAccountsForm::SelectedAccount() const
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // Single selection means at most one item, so front is the only one.
    return selected.isEmpty() ? nullptr : AccountOf(selected.front());
}

void TAccountsForm::Enabler()
{
    const bool selected = SelectedAccount() != nullptr;
    remove_->setEnabled(selected);
    properties_->setEnabled(selected);
}

void TAccountsForm::AddBtnClick()
{
    TAccountPtr account;
    // account starts null; on success the account EditAccount leaves in it becomes the new row.
    if (!EditAccount(this, service_, options_, account))
        return;
    QTreeWidgetItem* item = AddRow(account);
    list_->setCurrentItem(item);
    list_->scrollToItem(item);
}

void TAccountsForm::RemoveBtnClick()
{
    const TAccountPtr account = SelectedAccount();
    if (!account)
        return;
    // No is the default answer, so Enter alone keeps the account.
    if (ShowMessage(this, "Do you want to remove the " + account->Name() + " account?", "Accounts",
                    TMsgIcon::Exclamation, TMsgButtons::YesNo, TMsgAnswer::No) != TMsgAnswer::Yes)
        return;
    try {
        // The row is deleted only after Remove returns; a throwing Remove leaves the list as it
        // was and shows the error text.
        service_.Remove(account);
    } catch (const std::exception& e) {
        ShowMessage(this, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    // Deleting a tree item takes it out of the list; Enabler then follows whatever selection
    // remains.
    delete list_->selectedItems().front();
    Enabler();
}

void TAccountsForm::PropertiesBtnClick()
{
    TAccountPtr account = SelectedAccount();
    if (!account || !EditAccount(this, service_, options_, account))
        return;
    // The row's texts are refreshed from the edited account; with sorting on, a renamed account
    // may move.
    UpdateRow(list_->selectedItems().front());
}

void TAccountsForm::SetImportPlaces(const TMailClientPlaces& places, const std::filesystem::path& changeLog)
{
    // emplace replaces any places set earlier.
    importPlaces_.emplace(places, changeLog);
}

void TAccountsForm::ImportBtnClick()
{
    const auto [places, changeLog] =
        importPlaces_ ? *importPlaces_ : std::pair(TMailClientPlaces::ForCurrentUser(), ChangeLogPath());
    TImportAccountsForm form(service_, options_, places, changeLog, this);
    // Each account imported while the dialog runs gets its row and becomes current at once, not
    // after the dialog closes.
    connect(&form, &TImportAccountsForm::AccountImported, this, [this](const TAccountPtr& account) {
        QTreeWidgetItem* item = AddRow(account);
        list_->setCurrentItem(item);
    });
    form.exec();
}

} // namespace bm

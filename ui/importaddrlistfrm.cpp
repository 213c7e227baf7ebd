/*
 * Shows the addresses found in address books, one per row, and imports all of them or the selected
 * ones into the Friends list through the list service. Both button handlers collect addresses in
 * row order and hand them to Import. Import adds each one, writes the Friends list once and closes
 * the dialog only when that write succeeds.
 */
#include "ui/importaddrlistfrm.h"

#include "app/listsvc.h"
#include "ui/MsgBoxFr.h"
#include "ui/widgetsU.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace bm {

namespace {

enum TColumn { ColAddress, ColSource };

// Builds a button whose caption is also the text given to Named.
QPushButton* Button(const char* name, const QString& caption)
{
    return Named(new QPushButton(caption), name, caption);
}

} // namespace

TImportAddrListForm::TImportAddrListForm(const TAddressBookList& addresses, TListService& lists, QWidget* parent)
    : QDialog(parent), lists_(lists)
{
    Named(this, "ImportAddrListForm", "Import address books");
    setWindowTitle("Import address books");
    // Removes the title bar's context-help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    const QString intro = "Brixmoor found the following email addresses in your address books.";
    auto* label = Named(new QLabel(intro), "IntroLbl", intro);
    label->setWordWrap(true);

    list_ = Named(new QTreeWidget, "AddressesLV", "Email addresses");
    list_->setHeaderLabels({"Email address", "Source"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    // Extended selection lets "&Import" take several rows, picked with Shift or Ctrl.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const QFontMetrics fm(list_->font());
    list_->header()->resizeSection(ColAddress, fm.averageCharWidth() * 40);
    list_->setMinimumSize(fm.averageCharWidth() * 64, fm.lineSpacing() * 14);
    // The list comes sorted; the rows keep its order.
    for (const TAddressBookAddress& a : addresses.Items())
        new QTreeWidgetItem(list_, {Q(a.Address), a.Additional ? QString(kAdditionalSource) : QString()});

    auto* cancel = Button("CancelBtn", "Cancel");
    auto* importAll = Button("ImportAllBtn", "Import &all");
    // "&Import" is the default button, so Enter imports the selection.
    auto* import = Button("ImportBtn", "&Import");
    import->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {cancel, importAll, import})
        buttons->addWidget(b);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(label);
    outer->addWidget(list_, 1);
    outer->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(importAll, &QPushButton::clicked, this, &TImportAddrListForm::ImportAllBtnClick);
    connect(import, &QPushButton::clicked, this, &TImportAddrListForm::ImportBtnClick);
    list_->setFocus();
}

void TImportAddrListForm::ImportAllBtnClick()
{
    // Takes every row whatever is selected. With an empty list, Import still writes the Friends
    // list and accepts.
    std::vector<std::string> addresses;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        addresses.push_back(S(list_->topLevelItem(row)->text(ColAddress)));
    Import(addresses);
}

void TImportAddrListForm::ImportBtnClick()
{
    // Walks the rows in order, so the selected addresses keep the list's order.
    std::vector<std::string> addresses;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        if (list_->topLevelItem(row)->isSelected())
            addresses.push_back(S(list_->topLevelItem(row)->text(ColAddress)));
    if (addresses.empty()) {
        ShowMessage(this, kNoneSelected, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    Import(addresses);
}

void TImportAddrListForm::Import(const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses)
        lists_.ImportFriend(address);
    try {
        lists_.SaveList(TSideBarList::Friends);
    } catch (const std::exception& e) {
        // The friends stay on the list (marked changed, so the exit writes
        // them); the dialog stays open for another try.
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
        return;
    }
    accept();
}

} // namespace bm

/*
 * Keeps the list of an account's email addresses and which of them stands in when a message's
 * address can't be found, and writes them into the TOutgoingValues passed in only when OK is
 * pressed. The constructor builds the controls, fills them from the copy, and then connects every
 * control so that Enabler recomputes the enabled state after each change. Add, Replace and Delete
 * edit the list widget directly, and each one then calls RefillChoices to rebuild the combo box
 * from the list, followed by Enabler. OKBtnClick reads the list back through Addresses and stores
 * the list and the chosen address in the copy before accepting.
 */
#include "ui/multiemailaddressesfrm.h"

#include "config/textcaseU.h"
#include "ui/acctwidgetsU.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

// copy_ is a reference, so the caller's object must outlive the dialog. The controls are filled
// before any signal is connected, so loading the values runs no handler.
TMultiEmailAddressesForm::TMultiEmailAddressesForm(TOutgoingValues& copy, QWidget* parent)
    : QDialog(parent), copy_(copy)
{
    Named(this, "MultiEmailAddressesForm", "Multiple email addresses");
    setWindowTitle("Multiple email addresses");
    setModal(true);

    auto* page = Named(new QWidget, "AddressesTS", "Email addresses");
    auto* form = new QVBoxLayout(page);
    form->addWidget(Text("IntroLbl",
                         "If this account has multiple email addresses, you'll have to tell the program so that it "
                         "knows which email address to use in responses to unknown senders."));
    multiple_ = Check("MultipleCB", "This account has multiple email addresses");
    form->addWidget(multiple_);

    group_ = Named(new QGroupBox, "AddressesGB", "Email addresses");
    auto* grid = new QGridLayout(group_);
    address_ = Named(new QLineEdit, "AddressEdit", "Email address");
    add_ = Button("AddBtn", "&Add");
    replace_ = Button("ReplaceBtn", "&Replace");
    delete_ = Button("DeleteBtn", "&Delete");
    list_ = Named(new QListWidget, "AddressesLB", "&Email addresses");
    auto* listLbl = Text("AddressesLbl", "&Email addresses");
    listLbl->setBuddy(list_);
    grid->addWidget(address_, 0, 0);
    grid->addWidget(add_, 0, 1);
    grid->addWidget(listLbl, 1, 0);
    grid->addWidget(list_, 2, 0, 3, 1);
    grid->addWidget(replace_, 2, 1);
    grid->addWidget(delete_, 3, 1);
    grid->addWidget(Text("UnknownLbl", "If the corect email address can't be dtermined, use this address:"), 5, 0, 1, 2);
    ask_ = Named(new QRadioButton("&Ask"), "AskRB", "Ask");
    assume_ = Named(new QRadioButton("Assume that it was sent to:"), "AssumeRB", "Assume that it was sent to:");
    pass_ = Named(new QRadioButton("Let the message through"), "PassRB", "Let the message through");
    choices_ = Named(new QComboBox, "AssumeCB", "Assumed address");
    grid->addWidget(ask_, 6, 0, 1, 2);
    grid->addWidget(assume_, 7, 0);
    grid->addWidget(choices_, 8, 0);
    grid->addWidget(pass_, 9, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    form->addWidget(group_, 1);

    // Each stored address becomes one row, in stored order. RefillChoices must run after this so
    // that the combo box can find the stored default below.
    for (const std::string& a : copy.EMailAddresses)
        list_->addItem(Q(a));
    RefillChoices();
    // The box is checked only for more than one stored address. With one address or none it stays
    // unchecked and the group is disabled.
    multiple_->setChecked(copy.EMailAddresses.size() > 1);
    const std::string& chosen = copy.DefaultEMailAddress;
    if (chosen.empty() || chosen == "ask") {
        ask_->setChecked(true);
    } else if (chosen == "pass") {
        pass_->setChecked(true);
    } else {
        assume_->setChecked(true);
        choices_->setCurrentIndex(choices_->findText(Q(chosen), Qt::MatchFixedString));
    }

    // Connected only now, so the setChecked calls above did not call MultipleToggled and did not
    // select row 0; Enabler is run once by hand below instead.
    connect(multiple_, &QCheckBox::toggled, this, &TMultiEmailAddressesForm::MultipleToggled);
    connect(address_, &QLineEdit::textChanged, this, &TMultiEmailAddressesForm::Enabler);
    // Picking a row copies its text into the edit box, so Replace starts from the current value.
    // The row is -1 when the list has no current row, and then the text is kept.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            address_->setText(list_->item(row)->text());
        Enabler();
    });
    connect(add_, &QPushButton::clicked, this, &TMultiEmailAddressesForm::AddClick);
    connect(replace_, &QPushButton::clicked, this, &TMultiEmailAddressesForm::ReplaceClick);
    connect(delete_, &QPushButton::clicked, this, &TMultiEmailAddressesForm::DeleteClick);
    for (QRadioButton* choice : {ask_, assume_, pass_})
        connect(choice, &QRadioButton::toggled, this, &TMultiEmailAddressesForm::Enabler);
    Enabler();

    auto* pages = Named(new QTabWidget, "PageControl", "Multiple email addresses");
    pages->addTab(page, "Email addresses");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pages, 1);
    outer->addLayout(OkCancelRow(this, &TMultiEmailAddressesForm::OKBtnClick, nullptr, "multi_email"));
}

// Recomputes the state of every control from scratch, so it can be called after any change and in
// any order.
void TMultiEmailAddressesForm::Enabler()
{
    const bool on = multiple_->isChecked();
    group_->setEnabled(on);
    const QString text = address_->text().trimmed();
    const int row = list_->currentRow();
    // A row can be current without being selected, so both are required before Replace or Delete
    // act on it.
    const bool selected = row >= 0 && list_->item(row)->isSelected();
    // Letter case does not make another address: mail servers and the
    // account's own matching ignore it.
    const bool listed = !list_->findItems(text, Qt::MatchFixedString).isEmpty();
    // Add needs trimmed text that is not blank and not already listed. With "a@x" in the list,
    // typing " A@X " leaves Add disabled.
    add_->setEnabled(on && !text.isEmpty() && !listed);
    // This comparison is case-sensitive while the listed test is not. So the only way to change
    // just the letter case of an existing address is Replace.
    replace_->setEnabled(on && !text.isEmpty() && selected && list_->item(row)->text() != text);
    // Row 0 can't be deleted, so the first address always stays. DeleteClick checks the same rule.
    delete_->setEnabled(on && selected && row > 0);
    choices_->setEnabled(on && assume_->isChecked());
}

// Turning the box on makes the first address current and shows it in the edit box. Turning it off
// leaves the list unchanged.
void TMultiEmailAddressesForm::MultipleToggled(bool on)
{
    if (on && list_->count() > 0)
        Select(0);
    Enabler();
}

// A row out of range, such as -1, only clears the current row and leaves the edit box text as it
// is.
void TMultiEmailAddressesForm::Select(int row)
{
    list_->setCurrentRow(row);
    if (row >= 0 && row < list_->count())
        address_->setText(list_->item(row)->text());
}

void TMultiEmailAddressesForm::AddClick()
{
    // Enabler has already made sure the trimmed text is not blank and not listed. The new address
    // goes to the end and becomes current.
    list_->addItem(address_->text().trimmed());
    Select(list_->count() - 1);
    RefillChoices();
    Enabler();
}

void TMultiEmailAddressesForm::ReplaceClick()
{
    const int row = list_->currentRow();
    if (row < 0)
        return;
    // The row keeps its position. If it was the assumed choice, RefillChoices can't find the old
    // text and falls back to the first row.
    list_->item(row)->setText(address_->text().trimmed());
    RefillChoices();
    Enabler();
}

void TMultiEmailAddressesForm::DeleteClick()
{
    const int row = list_->currentRow();
    if (row <= 0)
        return;
    // takeItem hands the row to the caller, so it is deleted here. Deleting row 2 of 3 leaves two
    // rows, and min(2, 1) selects the new last row 1.
    delete list_->takeItem(row);
    Select(std::min(row, list_->count() - 1));
    RefillChoices();
    Enabler();
}

void TMultiEmailAddressesForm::RefillChoices()
{
    // The shown text is remembered across the clear so the same address stays chosen. If it has
    // gone, findText gives -1 and max(0, -1) picks the first row.
    const QString kept = choices_->currentText();
    choices_->clear();
    for (int i = 0; i < list_->count(); ++i)
        choices_->addItem(list_->item(i)->text());
    choices_->setCurrentIndex(std::max(0, choices_->findText(kept, Qt::MatchFixedString)));
}

std::vector<std::string> TMultiEmailAddressesForm::Addresses() const
{
    // Rows are read in display order, so the first row stays first in EMailAddresses.
    std::vector<std::string> addresses;
    for (int i = 0; i < list_->count(); ++i)
        addresses.push_back(S(list_->item(i)->text()));
    return addresses;
}

// The choice is kept as the one address it names, or as nothing: elsewhere
// the default address is used as an address, so "ask" and "pass" never go
// into it.
void TMultiEmailAddressesForm::OKBtnClick()
{
    copy_.EMailAddresses = Addresses();
    const std::string assumed = S(choices_->currentText());
    // An empty list leaves assumed empty, so nothing is stored even when Assume is checked.
    copy_.DefaultEMailAddress = assume_->isChecked() && !assumed.empty() ? assumed : std::string();
    accept();
}

} // namespace bm

/*
 * Shows one tab of port, SSL and secure password authentication rows, filled from the caller's
 * incoming values. It writes them back to that copy only when OK finds a valid port. The Use
 * default button stays enabled only while the port text differs from kDefaultPort.
 */
#include "ui/advancedpop3settingsfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QGridLayout>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

TAdvancedPOP3SettingsForm::TAdvancedPOP3SettingsForm(TIncomingValues& copy, QWidget* parent)
    : QDialog(parent), copy_(copy)
{
    Named(this, "AdvancedPOP3SettingsForm", "Advanced account options");
    setWindowTitle("Advanced account options");
    setModal(true);

    auto* page = Named(new QWidget, "IncomingTS", "Incoming mail (POP3)");
    auto* grid = new QGridLayout(page);
    // Any nonzero stored SSL value ticks the box.
    const TPortRows rows = AddPortRows(grid, copy.Port, copy.SSL != 0);
    port_ = rows.Port;
    useDefault_ = rows.UseDefault;
    ssl_ = rows.Ssl;
    spa_ = Check("SPACB", " Use secure password authentication");
    spa_->setChecked(copy.SecurePasswordAuthentication);
    grid->addWidget(spa_, 2, 0, 1, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);

    // The comparison is on the exact text, so " 110" still leaves the button enabled.
    auto enableDefault = [this] { useDefault_->setEnabled(port_->text() != QString::number(kDefaultPort)); };
    connect(port_, &QLineEdit::textChanged, this, enableDefault);
    connect(useDefault_, &QPushButton::clicked, this, [this] { port_->setText(QString::number(kDefaultPort)); });
    // Run once so the button matches the starting port.
    enableDefault();

    auto* pages = Named(new QTabWidget, "PageControl", "Advanced account options");
    pages->addTab(page, "Incoming mail (POP3)");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pages, 1);
    outer->addLayout(OkCancelRow(this, &TAdvancedPOP3SettingsForm::OKBtnClick));
    port_->setFocus();
}

void TAdvancedPOP3SettingsForm::OKBtnClick()
{
    const int port = PortOf(port_->text());
    // A refused port leaves every field of the copy untouched and the dialog open; " 995 " passes
    // as 995, while "0" or "70000" is refused.
    if (port == 0) {
        ShowMessage(this, kInvalidPort, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    // Fields are written only past the port check, so the copy never holds a partial edit.
    copy_.Port = port;
    copy_.SecurePasswordAuthentication = spa_->isChecked();
    // A mode set elsewhere (STLS, from an imported account) stays while the
    // box stays ticked; ticking it chooses TLS from the first byte.
    if (!ssl_->isChecked())
        copy_.SSL = 0;
    else if (copy_.SSL == 0)
        copy_.SSL = 2;
    accept();
}

} // namespace bm

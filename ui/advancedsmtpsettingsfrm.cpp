/*
 * Shows an account's outgoing port, SSL and authentication settings on one tab, filled from the
 * caller's outgoing values. Enabler ties the widgets together and reruns on every change of the
 * port text, the authentication box or the logon choice. OK checks the port and, when the account
 * logs on with its own name, the name and password. It then writes every field into the copy and
 * accepts; any refusal leaves the copy untouched.
 */
#include "ui/advancedsmtpsettingsfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

TAdvancedSMTPSettingsForm::TAdvancedSMTPSettingsForm(TOutgoingValues& copy, QWidget* parent)
    : QDialog(parent), copy_(copy)
{
    Named(this, "AdvancedSMTPSettingsForm", "Advanced account options");
    setWindowTitle("Advanced account options");
    setModal(true);

    auto* page = Named(new QWidget, "OutgoingTS", "Outgoing mail (SMTP)");
    auto* grid = new QGridLayout(page);
    const TPortRows rows = AddPortRows(grid, copy.Port, copy.SSL != 0);
    port_ = rows.Port;
    useDefault_ = rows.UseDefault;
    ssl_ = rows.Ssl;
    auth_ = Check("AuthCB", "My SMTP server &requires authentication");
    auth_->setChecked(copy.LoginRequired);
    grid->addWidget(auth_, 2, 0, 1, 3);

    logon_ = Named(new QGroupBox, "LogonGB", "Logon");
    auto* logon = new QGridLayout(logon_);
    // Both radios end up inside the logon box, so Qt keeps them exclusive and choosing either
    // toggles own_. Exactly one starts checked, taken from UseAccountUser.
    same_ = Named(new QRadioButton("Use the same settings as my &incoming mail server"), "SameAsIncomingRB",
                  "Use the same settings as my incoming mail server");
    own_ = Named(new QRadioButton("&Log on using"), "LogonUsingRB", "Log on using");
    (copy.UseAccountUser ? same_ : own_)->setChecked(true);
    QLabel* userLbl = nullptr;
    QLabel* passwordLbl = nullptr;
    user_ = Field("UserNameEdit", userLbl, "UserNameLbl", "&User name");
    user_->setText(Q(copy.UserName));
    password_ = PasswordField("PasswordEdit", passwordLbl, "PasswordLbl", "&Password");
    password_->setText(Q(copy.Password));
    logon->addWidget(same_, 0, 0, 1, 3);
    logon->addWidget(own_, 1, 0, 1, 3);
    logon->addWidget(userLbl, 2, 1);
    logon->addWidget(user_, 2, 2);
    logon->addWidget(passwordLbl, 3, 1);
    logon->addWidget(password_, 3, 2);
    // An empty first column three average characters wide indents the name and password rows under
    // the radio text.
    logon->setColumnMinimumWidth(0, fontMetrics().averageCharWidth() * 3);
    logon->setColumnStretch(2, 1);
    grid->addWidget(logon_, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);

    connect(port_, &QLineEdit::textChanged, this, &TAdvancedSMTPSettingsForm::Enabler);
    connect(useDefault_, &QPushButton::clicked, this, [this] { port_->setText(QString::number(kDefaultPort)); });
    connect(auth_, &QCheckBox::toggled, this, &TAdvancedSMTPSettingsForm::Enabler);
    connect(own_, &QRadioButton::toggled, this, &TAdvancedSMTPSettingsForm::Enabler);
    Enabler();

    auto* pages = Named(new QTabWidget, "PageControl", "Advanced account options");
    pages->addTab(page, "Outgoing mail (SMTP)");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pages, 1);
    outer->addLayout(OkCancelRow(this, &TAdvancedSMTPSettingsForm::OKBtnClick, nullptr, "advanced_smtp"));
    port_->setFocus();
}

void TAdvancedSMTPSettingsForm::Enabler()
{
    useDefault_->setEnabled(port_->text() != QString::number(kDefaultPort));
    // Disabling the logon box disables everything in it, so with authentication off the name and
    // password are disabled whatever own_ says.
    logon_->setEnabled(auth_->isChecked());
    user_->setEnabled(own_->isChecked());
    password_->setEnabled(own_->isChecked());
}

void TAdvancedSMTPSettingsForm::OKBtnClick()
{
    const int port = PortOf(port_->text());
    const char* problem = nullptr;
    const char* title = "Accounts";
    // Checks run in order, port first, so only one message shows; the port uses the title "Error",
    // the logon checks "Accounts". The blank checks apply only with authentication on and the own
    // logon chosen; the name is judged after trimming, but a password of spaces passes.
    if (port == 0) {
        problem = kInvalidPort;
        title = "Error";
    } else if (auth_->isChecked() && own_->isChecked() && user_->text().trimmed().isEmpty()) {
        problem = "The user name field may not be blank!";
    } else if (auth_->isChecked() && own_->isChecked() && password_->text().isEmpty()) {
        problem = "The password field may not be blank!";
    }
    if (problem) {
        ShowMessage(this, problem, title, TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    copy_.Port = port;
    // As for POP3: a STARTTLS mode set elsewhere stays while ticked.
    if (!ssl_->isChecked())
        copy_.SSL = 0;
    else if (copy_.SSL == 0)
        copy_.SSL = 3;
    // Name and password are written whatever the boxes say, so clearing authentication keeps the
    // typed logon in the copy.
    copy_.UserName = Trimmed(user_);
    copy_.Password = S(password_->text());
    copy_.LoginRequired = auth_->isChecked();
    // UseAccountUser follows same_, the opposite of own_.
    copy_.UseAccountUser = same_->isChecked();
    accept();
}

} // namespace bm

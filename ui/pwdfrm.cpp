/*
 * Builds the modal logon dialog for a server that refused a login, filled with the failed try's
 * values, and AskLogon runs it. On OK, AskLogon writes the entered user name, password and
 * secure-authentication choice back into the request, and with Remember ticked the account service
 * stores them. The getters read the widgets directly, so they are called while the form exists, as
 * AskLogon does before it returns.
 */
#include "ui/pwdfrm.h"

#include "app/accountsvc.h"
#include "check/mailchkmdl.h"
#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

TPwdForm::TPwdForm(const TCredentialsRequest& request, QWidget* parent) : QDialog(parent)
{
    const QString title = Q("Logon - " + request.Server);
    Named(this, "PwdForm", title);
    setWindowTitle(title);
    setModal(true);
    // No close box: the check waits for OK or Cancel (Escape still cancels).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Text("IntroLbl", "Please enter your name and password for the following server:"));
    auto* group = Named(new QGroupBox(" Logon "), "LogonGB", "Logon");
    auto* form = new QFormLayout(group);
    auto* server = Named(new QLabel(Q(request.Server)), "ServerLbl", Q(request.Server));
    server->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(Text("ServerCaptionLbl", "Server:"), server);
    QLabel* userLbl = nullptr;
    QLabel* passwordLbl = nullptr;
    // 50 characters would cut longer passwords (tokens, generated ones).
    user_ = Field("UserNameEdit", userLbl, "UserNameLbl", "User name");
    user_->setMaxLength(static_cast<int>(MaxPasswordLength));
    user_->setText(Q(request.UserName));
    password_ = PasswordField("PasswordEdit", passwordLbl, "PasswordLbl", "Password");
    password_->setText(Q(request.Password));
    form->addRow(userLbl, user_);
    form->addRow(passwordLbl, password_);
    remember_ = Check("RememberCB", "Remember password");
    // Remember starts ticked, so an OK that leaves it alone stores the new credentials.
    remember_->setChecked(true);
    secure_ = Check("SecureCB", "Use secure authentication");
    secure_->setChecked(request.SecureAuthentication);
    form->addRow(remember_);
    form->addRow(secure_);
    outer->addWidget(group);
    if (!request.Reason.empty()) {
        // The server's own words tell a typo from a locked mailbox.
        auto* reason = Text("ReasonLbl", Q("The server said: " + request.Reason));
        // Plain text, so the server's reply is never interpreted as markup.
        reason->setTextFormat(Qt::PlainText);
        outer->addWidget(reason);
    }
    outer->addLayout(OkCancelRow(this, &QDialog::accept));
    const QFontMetrics fm(font());
    setMinimumWidth(fm.averageCharWidth() * 48);
    (request.UserName.empty() ? user_ : password_)->setFocus();
    password_->selectAll();
}

std::string TPwdForm::UserName() const
{
    // The user name is trimmed; the password is taken as typed, so leading or trailing spaces stay
    // part of it.
    return Trimmed(user_);
}

std::string TPwdForm::Password() const
{
    return S(password_->text());
}

bool TPwdForm::Remember() const
{
    return remember_->isChecked();
}

bool TPwdForm::SecureAuthentication() const
{
    return secure_->isChecked();
}

bool AskLogon(QWidget* parent, TAccountService& service, TCredentialsRequest& request)
{
    TPwdForm form(request, parent);
    // Cancel or Escape returns false with the request untouched.
    if (form.exec() != QDialog::Accepted)
        return false;
    request.UserName = form.UserName();
    request.Password = form.Password();
    request.SecureAuthentication = form.SecureAuthentication();
    if (form.Remember()) {
        try {
            service.RememberLogon(request.Account, request.UserName, request.Password,
                                  request.SecureAuthentication);
        } catch (const std::exception& e) {
            // A failure to store is only reported: the dialog's values are still used for this
            // login, and true is returned.
            ShowMessage(parent, e.what(), "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        }
    }
    return true;
}

} // namespace bm

#pragma once
// The logon dialog: what a Mail check asks when a POP3 server refused the
// login. The check waits on the main thread's answer; OK gives the user name
// and password for the next try, and with "Remember password" they become
// the account's own. It has no close box: OK or Cancel answer it.
//
// Threads: main thread.

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;

namespace bm {

class TAccountService;
struct TCredentialsRequest;

class TPwdForm : public QDialog {
    Q_OBJECT
public:
    // Filled from the request (the values of the failed try).
    explicit TPwdForm(const TCredentialsRequest& request, QWidget* parent = nullptr);

    std::string UserName() const;
    std::string Password() const;
    bool Remember() const;
    bool SecureAuthentication() const;

private:
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QCheckBox* secure_ = nullptr;
};

// The checker's question, answered: shows the dialog; on OK fills the
// request's user name, password and secure authentication, stores them in
// the account when "Remember password" is ticked (a failure to write them
// is shown, the login goes on), and gives true. Cancel gives false.
bool AskLogon(QWidget* parent, TAccountService& service, TCredentialsRequest& request);

} // namespace bm

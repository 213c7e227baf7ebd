#pragma once
// The account editor: the account's name, its POP3 and SMTP servers and
// login, its addresses, and the reply template of its key challenges. It
// works on copies of the incoming and outgoing settings (the advanced and
// multiple-addresses dialogs edit only those) and hands the result to the
// account service on OK, once the fields pass; Cancel changes nothing.
// Templates added, changed or deleted here are written at once.
//
// "Test" tries the POP3 and SMTP servers with the settings as typed in a
// worker thread; the answer comes back to the dialog as a queued call.
//
// Threads: main thread.

#include "app/accttestsvc.h"
#include "config/acctU.h"

#include <QDialog>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace bm {

class TAccountService;
struct TTestRelay;

class TEditAccountForm : public QDialog {
    Q_OBJECT
public:
    // account null: a new account (added on OK). options give the template
    // switch and the test's proxy.
    TEditAccountForm(TAccountService& service, const TOptions& options, TAccountPtr account,
                     QWidget* parent = nullptr);
    ~TEditAccountForm() override;

    // The account after OK (the new one when one was added).
    TAccountPtr Account() const { return account_; }
    // The test's certificate folder and time-outs (tests trust their peers).
    void SetTestSettings(const TServerTestSettings& settings) { testSettings_ = settings; }

    // The values OK would give the account, from the fields and the copies.
    TAccountValues Values() const;

private:
    QWidget* BuildAccountPage();
    QWidget* BuildIncomingPage();
    QWidget* BuildOutgoingPage();
    QWidget* BuildMessagePage();
    void FillFields();
    void FillTemplates(const std::string& selectId);
    std::string SelectedTemplateId() const;
    void ShowBody();

    void AdvancedPOP3Click();
    void AdvancedSMTPClick();
    void SpecifyClick();
    void AddMsgClick();
    void EditMsgClick();
    void DeleteMsgClick();
    void TestClick();
    void TestDone(const TAccountTestResult& result);
    void OKBtnClick();
    void Fail(const std::string& message, const std::string& title);

    TAccountService& service_;
    const TOptions& options_;
    TAccountPtr account_;
    TAccountValues start_;     // the account's values when the editor opened
    TIncomingValues incoming_; // the working copies
    TOutgoingValues outgoing_;
    TServerTestSettings testSettings_;
    std::shared_ptr<TTestRelay> relay_;

    QTabWidget* pages_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* inDefault_ = nullptr;
    QLineEdit* pop3Server_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* smtpServer_ = nullptr;
    QLineEdit* email_ = nullptr;
    QListWidget* templates_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QPushButton* addMsg_ = nullptr;
    QPushButton* editMsg_ = nullptr;
    QPushButton* deleteMsg_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* testResult_ = nullptr;
};

// Runs the editor modally on the account (null: a new one, which is added on
// OK and given back through account). True when OK applied it.
bool EditAccount(QWidget* parent, TAccountService& service, const TOptions& options, TAccountPtr& account);

} // namespace bm

/*
 * Builds a modal, four-page dialog for one mail account and moves values between the account
 * service and the widgets. The constructor takes a snapshot of the account into start_, or fresh
 * values from the service when there is no account. It copies the snapshot's incoming and outgoing
 * settings into working copies, which the advanced and address dialogs edit in place, and then
 * builds the pages and fills them. Values merges start_, the working copies and the trimmed field
 * texts; OKBtnClick validates the fields first and only then applies or adds through the service.
 * The connection test runs on a QThread and reaches the dialog only through the shared relay,
 * which the destructor empties under its mutex.
 */
#include "ui/editacctfrm.h"

#include "app/accountsvc.h"
#include "config/badmailreplyU.h"
#include "platform/shellU.h"
#include "ui/MsgBoxFr.h"
#include "ui/acctwidgetsU.h"
#include "ui/advancedpop3settingsfrm.h"
#include "ui/advancedsmtpsettingsfrm.h"
#include "ui/editmsgfrm.h"
#include "ui/multiemailaddressesfrm.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <mutex>

namespace bm {

using namespace acctui;

// Where the test's worker hands its answer: the dialog while it lives. The
// dialog clears it when it goes, so a late answer finds no one and is dropped.
struct TTestRelay {
    // Guards Form, so a worker's check of Form and the destructor's clearing of it cannot
    // interleave.
    std::mutex Mutex;
    TEditAccountForm* Form = nullptr;
};

namespace {

const char* const kNameIntro =
    "Type the name by which you would like to refer to this mail account. For example: \"Work\" or "
    "\"Private mail\".";

QString ResultLine(const char* server, const TServerTestResult& r)
{
    // Makes one line of the result, for example "POP3: FAILED - " followed by the server's text.
    return QString::fromUtf8(server) + (r.Ok ? ": OK - " : ": FAILED - ") + Q(r.Text);
}

} // namespace

TEditAccountForm::TEditAccountForm(TAccountService& service, const TOptions& options, TAccountPtr account,
                                   QWidget* parent)
    : QDialog(parent), service_(service), options_(options), account_(std::move(account)),
      relay_(std::make_shared<TTestRelay>())
{
    relay_->Form = this;
    Named(this, "EditAccountForm", "Account details");
    setWindowTitle("Account details");
    setModal(true);
    // With no account, the service supplies the starting values, and OK later adds them as a new
    // account.
    start_ = account_ ? account_->Snapshot() : service_.NewAccountValues();
    incoming_ = start_.Incoming;
    outgoing_ = start_.Outgoing;
    // Test defaults are the configured proxy and the program folder for certificates;
    // SetTestSettings can replace them before the test runs.
    testSettings_.Proxy = options_.Proxy().Values();
    testSettings_.CertificateFolder = GetProgramFolder();

    pages_ = Named(new QTabWidget, "PageControl", "Account details");
    // Every page's tab stays readable; the pages get room for their texts.
    pages_->setUsesScrollButtons(false);
    // Room for about 72 average characters in the dialog's own font.
    pages_->setMinimumWidth(fontMetrics().averageCharWidth() * 72);
    pages_->addTab(BuildAccountPage(), "Account");
    pages_->addTab(BuildIncomingPage(), "Incoming mail");
    pages_->addTab(BuildOutgoingPage(), "Outgoing mail");
    pages_->addTab(BuildMessagePage(), "Message");

    testResult_ = Named(new QLabel, "TestResultLbl", "Test result");
    testResult_->setWordWrap(true);
    testResult_->setTextFormat(Qt::PlainText);
    testResult_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    testResult_->hide();

    // Receives the row's OK button, which the tab order below needs.
    QPushButton* ok = nullptr;
    QHBoxLayout* buttons = OkCancelRow(this, &TEditAccountForm::OKBtnClick, &ok, "edit_account");
    test_ = Button("TestBtn", "&Test");
    test_->setToolTip("Logs in to the POP3 server and greets the SMTP server with these settings");
    connect(test_, &QPushButton::clicked, this, &TEditAccountForm::TestClick);
    // Test goes first in the row, before the OK and Cancel buttons.
    buttons->insertWidget(0, test_);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(pages_, 1);
    outer->addWidget(testResult_);
    outer->addLayout(buttons);
    // Only once the buttons belong to the dialog can they be ordered.
    setTabOrder(test_, ok);

    FillFields();
    name_->setFocus();
}

TEditAccountForm::~TEditAccountForm()
{
    // Taken so that a worker which still holds the relay cannot post to this dialog after it is
    // gone; a later answer finds Form null.
    std::lock_guard lock(relay_->Mutex);
    relay_->Form = nullptr;
}

QWidget* TEditAccountForm::BuildAccountPage()
{
    auto* page = Named(new QWidget, "AccountTS", "Account");
    auto* layout = new QVBoxLayout(page);
    QLabel* intro = Text("NameIntroLbl", kNameIntro);
    name_ = Named(new QLineEdit, "NameEdit", "Account name");
    intro->setBuddy(name_);
    inDefault_ = Check("InDefaultCheckCB", "Include this account in default mail check");
    layout->addWidget(intro);
    layout->addWidget(name_);
    layout->addWidget(inDefault_);
    layout->addStretch(1);
    return page;
}

QWidget* TEditAccountForm::BuildIncomingPage()
{
    auto* page = Named(new QWidget, "IncomingTS", "Incoming mail");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    QLabel* serverLbl = nullptr;
    QLabel* userLbl = nullptr;
    QLabel* passwordLbl = nullptr;
    pop3Server_ = Field("POP3ServerEdit", serverLbl, "POP3ServerLbl", "&POP3 server address");
    user_ = Field("UserNameEdit", userLbl, "UserNameLbl", "&User name");
    password_ = PasswordField("PasswordEdit", passwordLbl, "PasswordLbl", "&Password");
    form->addRow(serverLbl, pop3Server_);
    form->addRow(userLbl, user_);
    form->addRow(passwordLbl, password_);
    layout->addLayout(form);
    layout->addLayout(RightAligned(Button("AdvancedPOP3Btn", "Advanced account options"), this,
                                   &TEditAccountForm::AdvancedPOP3Click));
    layout->addStretch(1);
    return page;
}

QWidget* TEditAccountForm::BuildOutgoingPage()
{
    auto* page = Named(new QWidget, "OutgoingTS", "Outgoing mail");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Text("AddressRequiredLbl", "The email address for this mail account is required (since emails "
                                                 "do not always contain the address they were sent to)."));
    layout->addWidget(Text("SMTPRequiredLbl",
                           "The address an SMTP server is required to send notices to unknown senders of email."));
    auto* form = new QFormLayout;
    QLabel* serverLbl = nullptr;
    QLabel* emailLbl = nullptr;
    smtpServer_ = Field("SMTPServerEdit", serverLbl, "SMTPServerLbl", "&SMTP server adddress");
    email_ = Field("EmailEdit", emailLbl, "EmailLbl", "&Email address");
    form->addRow(serverLbl, smtpServer_);
    form->addRow(emailLbl, email_);
    layout->addLayout(form);
    auto* others = new QHBoxLayout;
    auto* specify = Button("SpecifyBtn", "&Specify...");
    QLabel* othersLbl = Text("OtherAddressesLbl", "Other email addresses for this account (if any)");
    othersLbl->setBuddy(specify);
    connect(specify, &QPushButton::clicked, this, &TEditAccountForm::SpecifyClick);
    others->addWidget(othersLbl, 1);
    others->addWidget(specify);
    layout->addLayout(others);
    layout->addLayout(RightAligned(Button("AdvancedSMTPBtn", "Advanced account options"), this,
                                   &TEditAccountForm::AdvancedSMTPClick));
    layout->addStretch(1);
    return page;
}

QWidget* TEditAccountForm::BuildMessagePage()
{
    auto* page = Named(new QWidget, "MessageTS", "Message");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Text("MessageIntroLbl",
                           "Select which message you want to send to unknown addresses from the box below, or click "
                           "the Add button to create and edit a new message."));
    auto* grid = new QGridLayout;
    templates_ = Named(new QListWidget, "MessagesLB", "Message subject");
    QLabel* listLbl = Text("MessagesLbl", "Message subject");
    listLbl->setBuddy(templates_);
    body_ = Named(new QPlainTextEdit, "MessageBodyMemo", "Message body");
    body_->setReadOnly(true);
    QLabel* bodyLbl = Text("MessageBodyLbl", "Message body");
    bodyLbl->setBuddy(body_);
    addMsg_ = Button("AddMsgBtn", "&Add...");
    editMsg_ = Button("EditMsgBtn", "&Edit...");
    deleteMsg_ = Button("DeleteMsgBtn", "&Delete");
    addMsg_->setToolTip("Add message");
    editMsg_->setToolTip("Edit message");
    deleteMsg_->setToolTip("Delete message");
    auto* tools = new QVBoxLayout;
    tools->addWidget(addMsg_);
    tools->addWidget(editMsg_);
    tools->addWidget(deleteMsg_);
    tools->addStretch(1);
    grid->addWidget(listLbl, 0, 0);
    grid->addWidget(templates_, 1, 0);
    grid->addLayout(tools, 1, 1);
    grid->addWidget(bodyLbl, 2, 0);
    grid->addWidget(body_, 3, 0, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(3, 2);
    layout->addLayout(grid, 1);

    connect(templates_, &QListWidget::currentRowChanged, this, &TEditAccountForm::ShowBody);
    // A double click edits only while editing is allowed, so it is ignored when challenges are
    // off.
    connect(templates_, &QListWidget::itemDoubleClicked, this, [this] {
        if (editMsg_->isEnabled())
            EditMsgClick();
    });
    connect(addMsg_, &QPushButton::clicked, this, &TEditAccountForm::AddMsgClick);
    connect(editMsg_, &QPushButton::clicked, this, &TEditAccountForm::EditMsgClick);
    connect(deleteMsg_, &QPushButton::clicked, this, &TEditAccountForm::DeleteMsgClick);
    // Without challenges there is no template to choose.
    const bool challenges = options_.SendQuarantineMessage();
    for (QWidget* w : std::initializer_list<QWidget*>{templates_, addMsg_, editMsg_, deleteMsg_})
        w->setEnabled(challenges);
    return page;
}

void TEditAccountForm::FillFields()
{
    name_->setText(Q(start_.Name));
    inDefault_->setChecked(start_.InDefaultCheck);
    pop3Server_->setText(Q(start_.Incoming.Server));
    user_->setText(Q(start_.Incoming.UserName));
    password_->setText(Q(start_.Incoming.Password));
    smtpServer_->setText(Q(start_.Outgoing.Server));
    // Only the first address goes into the field; any others stay in the outgoing settings and are
    // kept by Values.
    email_->setText(start_.Outgoing.EMailAddresses.empty() ? QString() : Q(start_.Outgoing.EMailAddresses.front()));
    FillTemplates(start_.Outgoing.BadMailReply);
}

// The templates in their order; the one with selectId chosen, else the first.
void TEditAccountForm::FillTemplates(const std::string& selectId)
{
    TBadMailReplies& replies = service_.Replies();
    templates_->clear();
    // The first row is the default choice; -1 means no current row when there are no templates.
    int select = replies.Count() > 0 ? 0 : -1;
    {
        // The service's reply list is read under its own mutex while the items are copied into the
        // list widget.
        std::lock_guard lock(replies.Mutex());
        for (int i = 0; i < replies.Count(); ++i) {
            const TBadMailReply* reply = replies.Item(i);
            auto* item = new QListWidgetItem(Q(reply->Subject()), templates_);
            // The template's ID rides on the item; SelectedTemplateId reads it back from there.
            item->setData(Qt::UserRole, Q(reply->ID));
            if (reply->ID == selectId)
                select = i;
        }
    }
    templates_->setCurrentRow(select);
    // Called directly as well, so the body matches the selection even when no row-change signal
    // comes, as when an empty list stays at -1.
    ShowBody();
}

std::string TEditAccountForm::SelectedTemplateId() const
{
    const QListWidgetItem* item = templates_->currentItem();
    return item ? S(item->data(Qt::UserRole).toString()) : std::string();
}

void TEditAccountForm::ShowBody()
{
    // An unknown or empty ID finds nothing and clears the body.
    const std::optional<TBadMailReply> reply = service_.Replies().FindCopyByID(SelectedTemplateId());
    body_->setPlainText(reply ? Q(reply->BodyText()) : QString());
}

void TEditAccountForm::AdvancedPOP3Click()
{
    TAdvancedPOP3SettingsForm(incoming_, this).exec();
}

void TEditAccountForm::AdvancedSMTPClick()
{
    TAdvancedSMTPSettingsForm(outgoing_, this).exec();
}

void TEditAccountForm::SpecifyClick()
{
    // The dialog lists what the address field holds now, first.
    outgoing_.EMailAddresses = AddressesWithPrimary(outgoing_.EMailAddresses, Trimmed(email_));
    // After Cancel the field keeps its text, while the working list already holds the merged
    // addresses from the step above.
    if (TMultiEmailAddressesForm(outgoing_, this).exec() != QDialog::Accepted)
        return;
    // The dialog's first address becomes the field's text, or the field is emptied when the list
    // is now empty.
    email_->setText(outgoing_.EMailAddresses.empty() ? QString() : Q(outgoing_.EMailAddresses.front()));
}

void TEditAccountForm::Fail(const std::string& message, const std::string& title)
{
    ShowMessage(this, message, title, TMsgIcon::Exclamation, TMsgButtons::Ok);
}

void TEditAccountForm::AddMsgClick()
{
    TEditMsgForm editor({}, {}, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    try {
        // AddTemplate returns the new template's ID, which FillTemplates then selects.
        FillTemplates(service_.AddTemplate(editor.Subject(), editor.BodyText()));
    } catch (const std::exception& e) {
        Fail(e.what(), "Error");
    }
}

void TEditAccountForm::EditMsgClick()
{
    const std::optional<TBadMailReply> reply = service_.Replies().FindCopyByID(SelectedTemplateId());
    if (!reply)
        return;
    TEditMsgForm editor(reply->Subject(), reply->BodyText(), this);
    if (editor.exec() != QDialog::Accepted)
        return;
    try {
        service_.ChangeTemplate(reply->ID, editor.Subject(), editor.BodyText());
    } catch (const std::exception& e) {
        Fail(e.what(), "Error");
    }
    // The list is refilled even when the change failed, so it shows what the service holds, with
    // the same template still selected.
    FillTemplates(reply->ID);
}

void TEditAccountForm::DeleteMsgClick()
{
    const std::string id = SelectedTemplateId();
    if (id.empty())
        return;
    // A non-empty answer names why this template cannot go for this account, and nothing is
    // deleted.
    const std::string problem = service_.TemplateDeleteProblem(id, account_.get());
    if (!problem.empty()) {
        ShowMessage(this, problem, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return;
    }
    if (ShowMessage(this, "Are you sure that you want to delete this message?", "Confirm", TMsgIcon::Question,
                    TMsgButtons::YesNo, TMsgAnswer::No) != TMsgAnswer::Yes)
        return;
    const int row = templates_->currentRow();
    // The row below becomes the selection, or the row above when the last row goes. For example,
    // with 3 rows, deleting row 0 picks row 1, and deleting row 2 picks row 1.
    const int next = row + 1 < templates_->count() ? row + 1 : row - 1;
    const std::string replacement = S(templates_->item(next)->data(Qt::UserRole).toString());
    try {
        service_.DeleteTemplate(id, account_, replacement);
    } catch (const std::exception& e) {
        Fail(e.what(), "Error");
    }
    // The replacement is selected after refilling, whether or not the delete succeeded.
    FillTemplates(replacement);
}

TAccountValues TEditAccountForm::Values() const
{
    // Starts from the opening values, so anything the dialog does not show keeps its value.
    TAccountValues v = start_;
    v.Name = Trimmed(name_);
    v.InDefaultCheck = inDefault_->isChecked();
    v.Incoming = incoming_;
    v.Incoming.Server = Trimmed(pop3Server_);
    v.Incoming.UserName = Trimmed(user_);
    v.Incoming.Password = S(password_->text());
    v.Outgoing = outgoing_;
    v.Outgoing.Server = Trimmed(smtpServer_);
    v.Outgoing.EMailAddresses = AddressesWithPrimary(outgoing_.EMailAddresses, Trimmed(email_));
    const std::string templateId = SelectedTemplateId();
    // With no template selected, the account keeps the template it started with.
    if (!templateId.empty())
        v.Outgoing.BadMailReply = templateId;
    return v;
}

void TEditAccountForm::OKBtnClick()
{
    TAccountEdit edit;
    edit.Name = Trimmed(name_);
    edit.IncomingServer = Trimmed(pop3Server_);
    edit.UserName = Trimmed(user_);
    edit.Password = S(password_->text());
    edit.EMailAddress = Trimmed(email_);
    edit.OutgoingServer = Trimmed(smtpServer_);
    edit.TemplateId = SelectedTemplateId();
    edit.TemplateRequired = options_.SendQuarantineMessage();
    // Checks the trimmed texts against the service's account list and the account being edited,
    // which is null for a new one; a problem keeps the dialog open.
    if (const auto problem = ValidateAccountEdit(edit, service_.List(), account_.get())) {
        Fail(problem->Message, problem->Title);
        return;
    }
    try {
        // An existing account is updated in place; a new one is added, and the result is stored so
        // that Account and EditAccount hand it back.
        if (account_)
            service_.Apply(account_, Values());
        else
            account_ = service_.Add(Values());
    } catch (const std::exception& e) {
        Fail(e.what(), "Error");
        // On failure the dialog stays open with the user's input intact.
        return;
    }
    accept();
}

// --- The connection test -------------------------------------------------------------

void TEditAccountForm::TestClick()
{
    // Stays disabled until TestDone arrives, so only one test per dialog runs at a time.
    test_->setEnabled(false);
    testResult_->setText("Testing the servers...");
    testResult_->show();
    // The worker gets copies of the values and settings, so it never touches the widgets.
    const TAccountValues values = Values();
    const TServerTestSettings settings = testSettings_;
    // The worker's own reference keeps the relay alive after the dialog is destroyed.
    std::shared_ptr<TTestRelay> relay = relay_;
    QThread* worker = QThread::create([values, settings, relay] {
        const TAccountTestResult result = TestAccountServers(values, settings);
        // The lock is held while posting, so the destructor cannot clear Form between the check
        // and the queued call.
        std::lock_guard lock(relay->Mutex);
        if (TEditAccountForm* form = relay->Form)
            QMetaObject::invokeMethod(form, [form, result] { form->TestDone(result); }, Qt::QueuedConnection);
    });
    worker->setObjectName("AccountTest");
    // The thread object deletes itself once the test has finished.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void TEditAccountForm::TestDone(const TAccountTestResult& result)
{
    // Shows two lines, one for POP3 and one for SMTP, each with OK or FAILED and the server's
    // text.
    testResult_->setText(ResultLine("POP3", result.Pop3) + "\n" + ResultLine("SMTP", result.Smtp));
    test_->setEnabled(true);
}

bool EditAccount(QWidget* parent, TAccountService& service, const TOptions& options, TAccountPtr& account)
{
    TEditAccountForm editor(service, options, account, parent);
    if (editor.exec() != QDialog::Accepted)
        return false;
    // For a new account, the caller's pointer now refers to the account that the service added.
    account = editor.Account();
    return true;
}

} // namespace bm

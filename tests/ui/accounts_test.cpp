// The account dialogs on real widgets: the editor's fields reach the right
// test, the accounts dialog keeps the check menus current through the
// window, the enabling rules of the multiple-addresses dialog, the port test
// of the advanced dialogs, the template editor's refusals, and the logon
// prompt answering a waiting check.
#include "app/accountsvc.h"
#include "check/mailchkmdl.h"
#include "tests/ui/mainfrm_support.h"
#include "tests/ui/ui_support.h"
#include "ui/acctsfrm.h"
#include "ui/advancedpop3settingsfrm.h"
#include "ui/advancedsmtpsettingsfrm.h"
#include "ui/editacctfrm.h"
#include "ui/editmsgfrm.h"
#include "ui/multiemailaddressesfrm.h"
#include "ui/pwdfrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace bm {
namespace {

using C = TCommand;

using test::Find;

// test::Find looks the button up by object name. QPushButton::click emits clicked synchronously,
// so the handlers have run when this returns.
void Click(QWidget* parent, const char* name)
{
    Find<QPushButton>(parent, name).click();
}

// --- The account editor -------------------------------------------------------------

class AccountEditor : public test::ServiceTest {
protected:
    // Every message box asked for during a test is kept in Asked, in order. Then is called before
    // a click that raises a confirmation, to give that box its answer.
    test::BoxAnswers boxes;
    // Id of the template added in SetUp. A new account's bad-mail reply is compared with it, and
    // the deletion test looks it up after deleting.
    std::string templateId;

    void SetUp() override
    {
        test::ServiceTest::SetUp();
        // Each editor test starts with exactly one template, which is why
        // DeletingTheOnlyTemplateIsRefused sees replies.Count() of 1.
        templateId = core->Accounts().AddTemplate("Who are you?", "Please answer.");
    }
    // Fills every field the editor requires. Each FieldCase then clears one of them, so that only
    // that field's message can appear.
    void Fill(QWidget* editor)
    {
        Find<QLineEdit>(editor, "NameEdit").setText("Added");
        Find<QLineEdit>(editor, "POP3ServerEdit").setText("pop.example.org");
        Find<QLineEdit>(editor, "UserNameEdit").setText("ann");
        Find<QLineEdit>(editor, "PasswordEdit").setText("secret");
        Find<QLineEdit>(editor, "EmailEdit").setText("ann@example.org");
        Find<QLineEdit>(editor, "SMTPServerEdit").setText("smtp.example.org");
    }
};

// Field is the line edit to clear. Message is the expected text, compared after SplitMessageLines
// breaks it into the box's lines.
struct FieldCase {
    const char* Name;
    const char* Field;
    const char* Message;
};

class AccountEditorField : public AccountEditor, public testing::WithParamInterface<FieldCase> {};

TEST_P(AccountEditorField, ABlankFieldKeepsTheEditorOpenWithItsMessage)
{
    // A null account opens the editor to add a new one.
    TEditAccountForm editor(core->Accounts(), options, nullptr);
    editor.show();
    Fill(&editor);
    Find<QLineEdit>(&editor, GetParam().Field).clear();
    Click(&editor, "OKBtn");
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines, SplitMessageLines(GetParam().Message));
    EXPECT_EQ(boxes.Asked[0].Icon, TMsgIcon::Exclamation);
    EXPECT_TRUE(editor.isVisible());
    // The refused OK adds nothing: the list still holds only the fixture's one account.
    EXPECT_EQ(accounts.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AccountEditorField,
    testing::Values(
        FieldCase{"Name", "NameEdit", "Enter a name for this account. The field may not be blank!"},
        FieldCase{"Server", "POP3ServerEdit", "Enter the address to the POP3 server. The field may not be blank!"},
        FieldCase{"User", "UserNameEdit", "Enter your user name for the POP3 server. The field may not be blank!"},
        FieldCase{"Password", "PasswordEdit",
                  "Enter the password to login to the POP3 server. The field may not be blank!"},
        FieldCase{"Address", "EmailEdit", "Enter your email address. The field may not be blank!"},
        FieldCase{"SmtpServer", "SMTPServerEdit", "Enter the address to the SMTP server. The field may not be blank!"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AccountEditor, OkAddsTheAccountWithTheCopiesAndTheTemplate)
{
    TEditAccountForm editor(core->Accounts(), options, nullptr);
    editor.show();
    Fill(&editor);
    // The advanced POP3 dialog edits the copy only.
    test::WhenModalShown("AdvancedPOP3SettingsForm", [](QDialog* d) {
        Find<QLineEdit>(d, "PortEdit").setText("995");
        Find<QCheckBox>(d, "SSLCB").setChecked(true);
        Click(d, "OKBtn");
    });
    Click(&editor, "AdvancedPOP3Btn");
    // The count is still 1 after the advanced dialog's OK, because that dialog changed only the
    // editor's copy.
    EXPECT_EQ(accounts.Count(), 1);
    Click(&editor, "OKBtn");
    EXPECT_TRUE(boxes.Asked.empty());
    const TAccountPtr added = accounts.FindByName("Added");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Incoming().Port(), 995);
    // Checking SSLCB on the advanced POP3 dialog is stored as SSL mode 2.
    EXPECT_EQ(added->Incoming().SSL(), 2);
    // The new account gets the only template there is as its bad-mail reply.
    EXPECT_EQ(added->Outgoing().BadMailReply(), templateId);
    EXPECT_EQ(added->Outgoing().EMailAddresses(), std::vector<std::string>{"ann@example.org"});
    EXPECT_EQ(editor.Account(), added);
}

TEST_F(AccountEditor, CancelAfterTheAdvancedDialogChangesNothing)
{
    const TAccountPtr mine = accounts.FindByName(account);
    // The snapshot is compared after Cancel. It shows that neither the advanced SMTP dialog's OK
    // nor the server edit reached the account.
    const TAccountValues before = mine->Snapshot();
    TEditAccountForm editor(core->Accounts(), options, mine);
    editor.show();
    test::WhenModalShown("AdvancedSMTPSettingsForm", [](QDialog* d) {
        Find<QCheckBox>(d, "AuthCB").setChecked(true);
        Click(d, "OKBtn");
    });
    Click(&editor, "AdvancedSMTPBtn");
    Find<QLineEdit>(&editor, "POP3ServerEdit").setText("elsewhere.example");
    Click(&editor, "CancelBtn");
    EXPECT_EQ(mine->Snapshot(), before);
}

TEST_F(AccountEditor, DeletingTheOnlyTemplateIsRefused)
{
    TEditAccountForm editor(core->Accounts(), options, nullptr);
    editor.show();
    // With only the SetUp template present, deletion is refused with kLastTemplate and the
    // template stays.
    Click(&editor, "DeleteMsgBtn");
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines, std::vector<std::string>{TAccountService::kLastTemplate});
    EXPECT_EQ(replies.Count(), 1);
}

TEST_F(AccountEditor, DeletingTheSelectedTemplateSelectsTheOneThatTookItsPlace)
{
    const std::string second = core->Accounts().AddTemplate("Second", "Two");
    TEditAccountForm editor(core->Accounts(), options, accounts.FindByName(account));
    editor.show();
    auto& list = Find<QListWidget>(&editor, "MessagesLB");
    // Row 0 holds the SetUp template. The checks below confirm this: templateId is gone afterwards
    // and "Second" remains.
    list.setCurrentRow(0);
    // Queues Yes for the delete confirmation that the click raises.
    boxes.Then(TMsgAnswer::Yes);
    Click(&editor, "DeleteMsgBtn");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.currentItem()->text(), "Second");
    // The body memo follows the new selection and shows the remaining template's text.
    EXPECT_TRUE(Find<QPlainTextEdit>(&editor, "MessageBodyMemo").toPlainText().startsWith("Two"));
    EXPECT_EQ(replies.FindByID(templateId), nullptr);
    EXPECT_NE(replies.FindByID(second), nullptr);
}

// --- The template editor ------------------------------------------------------------

struct TemplateCase {
    const char* Name;
    const char* Subject;
    const char* Text;
    const char* Message; // "" accepted
};

class TemplateEditor : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateEditor, RefusesAnEmptyTextThenAnEmptySubject)
{
    test::BoxAnswers boxes;
    TEditMsgForm editor(GetParam().Subject, GetParam().Text);
    editor.show();
    Click(&editor, "OKBtn");
    // An empty Message marks the case where OK is accepted and no box is shown.
    if (!*GetParam().Message) {
        EXPECT_TRUE(boxes.Asked.empty());
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        return;
    }
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines, std::vector<std::string>{GetParam().Message});
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
    EXPECT_TRUE(editor.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateEditor,
    testing::Values(TemplateCase{"BlankText", "Hello", " \r\n ", TEditMsgForm::kEmptyText},
                    TemplateCase{"BothEmpty", "", "", TEditMsgForm::kEmptyText},
                    TemplateCase{"NoSubject", "", "Please answer", TEditMsgForm::kEmptySubject},
                    TemplateCase{"Complete", "Hello", "Please answer", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The advanced dialogs' port ----------------------------------------------------

struct PortCase {
    const char* Name;
    const char* Text;
    bool Accepted;
};

class AdvancedPort : public testing::TestWithParam<PortCase> {};

TEST_P(AdvancedPort, OnlyAWholeNumberFrom1To65535Passes)
{
    test::BoxAnswers boxes;
    TIncomingValues in;
    TOutgoingValues out;
    TAdvancedPOP3SettingsForm pop3(in);
    TAdvancedSMTPSettingsForm smtp(out);
    // Both dialogs get the same text, so one case covers POP3 and SMTP. A refused text therefore
    // yields two boxes.
    for (QDialog* d : std::initializer_list<QDialog*>{&pop3, &smtp}) {
        d->show();
        Find<QLineEdit>(d, "PortEdit").setText(GetParam().Text);
        Click(d, "OKBtn");
    }
    EXPECT_EQ(boxes.Asked.size(), GetParam().Accepted ? 0u : 2u);
    for (const TMsgBoxRequest& r : boxes.Asked)
        EXPECT_EQ(r.Lines, std::vector<std::string>{"The port you've specified is invalid!"});
    if (GetParam().Accepted) {
        EXPECT_EQ(in.Port, std::stoi(GetParam().Text));
        EXPECT_EQ(out.Port, std::stoi(GetParam().Text));
    } else {
        // A refused port leaves the values as they were built: 110 for incoming and 25 for
        // outgoing.
        EXPECT_EQ(in.Port, 110);
        EXPECT_EQ(out.Port, 25);
    }
}

// "0" and "65536" sit just outside the range, and "65535" at its top, passes. "x25" and "" are
// refused, so text that is not wholly a number does not pass.
INSTANTIATE_TEST_SUITE_P(Texts, AdvancedPort,
                         testing::Values(PortCase{"Zero", "0", false}, PortCase{"Highest", "65535", true},
                                         PortCase{"TooHigh", "65536", false}, PortCase{"NotANumber", "x25", false},
                                         PortCase{"Empty", "", false}, PortCase{"Usual", "587", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(AdvancedSmtp, TheLogonFieldsFollowTheTwoChoices)
{
    test::BoxAnswers boxes;
    TOutgoingValues out;
    TAdvancedSMTPSettingsForm smtp(out);
    smtp.show();
    auto& group = Find<QWidget>(&smtp, "LogonGB");
    auto& user = Find<QLineEdit>(&smtp, "UserNameEdit");
    // The logon group stays disabled until authentication is checked.
    EXPECT_FALSE(group.isEnabled());
    Find<QCheckBox>(&smtp, "AuthCB").setChecked(true);
    EXPECT_TRUE(group.isEnabled());
    EXPECT_FALSE(user.isEnabled()); // the incoming login is used
    // Choosing LogonUsingRB switches from the incoming login to this dialog's own fields, which
    // enables the user name.
    Find<QRadioButton>(&smtp, "LogonUsingRB").setChecked(true);
    EXPECT_TRUE(user.isEnabled());
    // The blank fields are refused one at a time: user name first, then password. Only the third
    // OK is accepted.
    Click(&smtp, "OKBtn");
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines, std::vector<std::string>{"The user name field may not be blank!"});
    user.setText("mailer");
    Click(&smtp, "OKBtn");
    EXPECT_EQ(boxes.Asked.back().Lines, std::vector<std::string>{"The password field may not be blank!"});
    Find<QLineEdit>(&smtp, "PasswordEdit").setText("pw");
    Click(&smtp, "OKBtn");
    EXPECT_TRUE(out.LoginRequired);
    EXPECT_FALSE(out.UseAccountUser);
    EXPECT_EQ(out.UserName, "mailer");
    // The SSL mode keeps its default of 0 because the test never touches it.
    EXPECT_EQ(out.SSL, 0);
}

// --- The multiple-addresses dialog --------------------------------------------------

struct EnableCase {
    // Multiple sets MultipleCB, Selected picks a list row, and Field sets the address text. Add,
    // Replace and Delete are the enabled states each button should end in.
    const char* Name;
    bool Multiple;
    int Selected;      // row, -1 none
    const char* Field; // the address field's text after the selection
    bool Add, Replace, Delete;
};

class MultiAddressEnabling : public testing::TestWithParam<EnableCase> {};

TEST_P(MultiAddressEnabling, ButtonsFollowTheFieldAndTheSelection)
{
    TOutgoingValues out;
    out.EMailAddresses = {"a@x.org", "b@x.org"};
    TMultiEmailAddressesForm form(out);
    form.show();
    const EnableCase& c = GetParam();
    Find<QCheckBox>(&form, "MultipleCB").setChecked(c.Multiple);
    auto& list = Find<QListWidget>(&form, "AddressesLB");
    if (c.Selected < 0)
        list.clearSelection();
    else
        list.setCurrentRow(c.Selected);
    // The field is set after the selection because a selection fills the field, as the delete in
    // the next test shows.
    Find<QLineEdit>(&form, "AddressEdit").setText(c.Field);
    EXPECT_EQ(Find<QPushButton>(&form, "AddBtn").isEnabled(), c.Add);
    EXPECT_EQ(Find<QPushButton>(&form, "ReplaceBtn").isEnabled(), c.Replace);
    EXPECT_EQ(Find<QPushButton>(&form, "DeleteBtn").isEnabled(), c.Delete);
}

// Unchecking the box disables all three buttons. Text not in the list enables Add. Text equal to
// the selected item disables Add and Replace. Text differing only in case enables Replace but not
// Add, so Add's check ignores case. Row 0 cannot be deleted. An empty field disables Add and
// Replace.
INSTANTIATE_TEST_SUITE_P(
    Rules, MultiAddressEnabling,
    testing::Values(EnableCase{"BoxClearedDisablesAll", false, 1, "new@x.org", false, false, false},
                    EnableCase{"NewTextWithSecondSelected", true, 1, "new@x.org", true, true, true},
                    EnableCase{"ListedTextOfTheSelection", true, 1, "b@x.org", false, false, true},
                    EnableCase{"ListedInOtherCase", true, 1, "B@X.org", false, true, true},
                    EnableCase{"FirstCannotBeDeleted", true, 0, "a@x.org", false, false, false},
                    EnableCase{"EmptyField", true, 1, "", false, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(MultiAddress, OpensWithTheAssumedAddressChosenAndKeepsItOnOk)
{
    TOutgoingValues out;
    out.EMailAddresses = {"a@x.org", "b@x.org"};
    out.DefaultEMailAddress = "b@x.org";
    TMultiEmailAddressesForm form(out);
    form.show();
    // Two addresses open the dialog with MultipleCB checked. A set DefaultEMailAddress selects
    // AssumeRB and the combo shows that address.
    EXPECT_TRUE(Find<QCheckBox>(&form, "MultipleCB").isChecked());
    EXPECT_TRUE(Find<QRadioButton>(&form, "AssumeRB").isChecked());
    EXPECT_EQ(Find<QComboBox>(&form, "AssumeCB").currentText(), "b@x.org");
    EXPECT_TRUE(Find<QComboBox>(&form, "AssumeCB").isEnabled());
    Find<QLineEdit>(&form, "AddressEdit").setText("c@x.org");
    Click(&form, "AddBtn");
    Find<QListWidget>(&form, "AddressesLB").setCurrentRow(1);
    // After the add the list is a, b, c. Deleting row 1 removes b, moves c into row 1, and puts c
    // into the field.
    Click(&form, "DeleteBtn");
    EXPECT_EQ(Find<QLineEdit>(&form, "AddressEdit").text(), "c@x.org"); // took b's place
    Click(&form, "OKBtn");
    EXPECT_EQ(out.EMailAddresses, (std::vector<std::string>{"a@x.org", "c@x.org"}));
    // The chosen address is gone: the choice falls back to the first.
    EXPECT_EQ(out.DefaultEMailAddress, "a@x.org");
}

// --- Through the main window ------------------------------------------------------

class AccountsDialog : public test::MainFormTest {
protected:
    // Flattens the Check Mail menu into captions, with "-" for each separator, so order and
    // separators compare as one list.
    QStringList MenuCaptions()
    {
        QStringList captions;
        for (QAction* a : Child<QMenu>("CheckMailMenu").actions())
            captions << (a->isSeparator() ? QString("-") : a->text());
        return captions;
    }
    void SetUp() override
    {
        test::MainFormTest::SetUp();
        // The main window is open before the template is added, so the dialogs it opens start with
        // a template.
        Open();
        core->Accounts().AddTemplate("Who are you?", "Please answer.");
    }
};

TEST_F(AccountsDialog, TheCommandIsEnabledAndOpensTheDialog)
{
    // Enabler refreshes the action states before the command's state is read.
    form->Enabler();
    ASSERT_TRUE(form->Action(C::EditAccounts)->isEnabled());
    int rows = -1;
    // rows is filled inside the handler while the dialog is open, and read only after trigger
    // returns.
    test::WhenModalShown("AccountsForm", [&](QDialog* d) {
        rows = Find<QTreeWidget>(d, "AccountsLV").topLevelItemCount();
        EXPECT_TRUE(Find<QPushButton>(d, "ImportBtn").isVisible());
        Click(d, "CloseBtn");
    });
    form->Action(C::EditAccounts)->trigger();
    // The one row is the fixture's account.
    EXPECT_EQ(rows, 1);
}

TEST_F(AccountsDialog, AddingAndCancellingLeavesListAndMenusAsTheyWere)
{
    const QStringList before = MenuCaptions();
    test::WhenModalShown("AccountsForm", [&](QDialog* d) {
        // The editor's handler is registered inside the accounts dialog's handler, so it applies
        // to the editor that AddBtn opens.
        test::WhenModalShown("EditAccountForm", [](QDialog* e) { Click(e, "CancelBtn"); });
        Click(d, "AddBtn");
        Click(d, "CloseBtn");
    });
    form->Action(C::EditAccounts)->trigger();
    // The cancelled add leaves only the fixture's account.
    EXPECT_EQ(accounts.Count(), 1);
    EXPECT_EQ(MenuCaptions(), before);
}

TEST_F(AccountsDialog, AddRenameAndRemoveKeepTheCheckMenusCurrent)
{
    const QString mine = QString::fromStdString(account);
    test::WhenModalShown("AccountsForm", [&](QDialog* d) {
        test::WhenModalShown("EditAccountForm", [](QDialog* e) {
            Find<QLineEdit>(e, "NameEdit").setText("Added");
            Find<QLineEdit>(e, "POP3ServerEdit").setText("pop.example.org");
            Find<QLineEdit>(e, "UserNameEdit").setText("ann");
            Find<QLineEdit>(e, "PasswordEdit").setText("secret");
            Find<QLineEdit>(e, "EmailEdit").setText("ann@example.org");
            Find<QLineEdit>(e, "SMTPServerEdit").setText("smtp.example.org");
            Click(e, "OKBtn");
        });
        Click(d, "AddBtn");
        Click(d, "CloseBtn");
    });
    form->Action(C::EditAccounts)->trigger();
    // After the dialog closes, the menu has the two fixed captions, a separator, and one entry per
    // account, including the new one.
    EXPECT_EQ(MenuCaptions(), (QStringList{TCheckService::kDefaultCheckCaption, TCheckService::kAllAccountsCaption, "-",
                                           "Added", mine}));

    test::WhenModalShown("AccountsForm", [&](QDialog* d) {
        auto& list = Find<QTreeWidget>(d, "AccountsLV");
        // Selects the added account so that Properties and Remove act on it.
        list.setCurrentItem(list.findItems("Added", Qt::MatchExactly).front());
        test::WhenModalShown("EditAccountForm", [](QDialog* e) {
            Find<QLineEdit>(e, "NameEdit").setText("Zeta");
            Click(e, "OKBtn");
        });
        Click(d, "PropertiesBtn");
        // The rename shows in the list while the dialog is still open.
        EXPECT_EQ(list.findItems("Zeta", Qt::MatchExactly).size(), 1);
        // Confirms the removal box that the next click raises.
        boxes.Then(TMsgAnswer::Yes);
        Click(d, "RemoveBtn");
        Click(d, "CloseBtn");
    });
    form->Action(C::EditAccounts)->trigger();
    ASSERT_FALSE(boxes.Asked.empty());
    EXPECT_EQ(boxes.Asked.back().Lines, std::vector<std::string>{"Do you want to remove the Zeta account?"});
    // The removal box defaults to No.
    EXPECT_EQ(boxes.Asked.back().DefaultAnswer, TMsgAnswer::No);
    EXPECT_EQ(accounts.FindByName("Zeta"), nullptr);
    EXPECT_EQ(MenuCaptions(),
              (QStringList{TCheckService::kDefaultCheckCaption, TCheckService::kAllAccountsCaption, "-", mine}));
}

// --- The logon prompt --------------------------------------------------------------

class LogonPrompt : public test::MainFormTest {
protected:
    // The credentials a failed POP3 login would ask for. UserName and Password prefill the prompt,
    // and Password stays "old" unless OK changes it.
    TCredentialsRequest Request()
    {
        TCredentialsRequest r;
        r.Server = "pop.example.com";
        r.Title = "Logon - pop.example.com";
        r.Account = account;
        r.Reason = "[AUTH] Authentication failed.";
        r.UserName = "joe";
        r.Password = "old";
        return r;
    }
    // What the check's thread hands to the main thread.
    bool Ask(TCredentialsRequest& request)
    {
        // Starting a check gives checker.Last() a running check whose event can be raised. Finish
        // ends that check once the answer is back.
        core->StartMailCheck(true, false);
        const bool ok = checker.Last().Events.OnGetCredentials(request);
        checker.Last().Finish();
        return ok;
    }
};

TEST_F(LogonPrompt, OkFillsTheRequestAndRemembersThePassword)
{
    Open();
    bool stopWhileOpen = true;
    QString title;
    test::WhenModalShown("PwdForm", [&](QDialog* d) {
        title = d->windowTitle();
        // Enabler runs while the prompt is open, so the read below sees Stop disabled during the
        // prompt.
        form->Enabler();
        stopWhileOpen = form->Action(C::Stop)->isEnabled();
        EXPECT_EQ(Find<QLineEdit>(d, "UserNameEdit").text(), "joe");
        EXPECT_EQ(Find<QLineEdit>(d, "PasswordEdit").echoMode(), QLineEdit::Password);
        Find<QLineEdit>(d, "PasswordEdit").setText("new pass");
        // SecureCB comes back in the request as SecureAuthentication.
        Find<QCheckBox>(d, "SecureCB").setChecked(true);
        Click(d, "OKBtn");
    });
    TCredentialsRequest request = Request();
    EXPECT_TRUE(Ask(request));
    EXPECT_EQ(title, "Logon - pop.example.com");
    EXPECT_FALSE(stopWhileOpen);
    EXPECT_EQ(request.UserName, "joe");
    EXPECT_EQ(request.Password, "new pass");
    EXPECT_TRUE(request.SecureAuthentication);
    EXPECT_EQ(accounts.FindByName(account)->Incoming().Password(), "new pass");
    // Rereading accounts.ini shows that the new password was written to the file, not only kept in
    // memory.
    TAccountList reread(options);
    reread.LoadFromFile(dir.path() / "accounts.ini");
    EXPECT_EQ(reread.FindByName(account)->Incoming().Password(), "new pass");
}

TEST_F(LogonPrompt, WithoutRememberTheAccountKeepsItsPassword)
{
    Open();
    accounts.FindByName(account)->Incoming().SetPassword("kept");
    test::WhenModalShown("PwdForm", [&](QDialog* d) {
        Find<QLineEdit>(d, "PasswordEdit").setText("once");
        // With RememberCB cleared, the request carries "once" but the account keeps "kept".
        Find<QCheckBox>(d, "RememberCB").setChecked(false);
        Click(d, "OKBtn");
    });
    TCredentialsRequest request = Request();
    EXPECT_TRUE(Ask(request));
    EXPECT_EQ(request.Password, "once");
    EXPECT_EQ(accounts.FindByName(account)->Incoming().Password(), "kept");
}

TEST_F(LogonPrompt, CancelEndsTheAccountSilently)
{
    Open();
    test::WhenModalShown("PwdForm", [](QDialog* d) { Click(d, "CancelBtn"); });
    TCredentialsRequest request = Request();
    EXPECT_FALSE(Ask(request));
    // Cancel returns false and leaves the request's password as it was. It shows no box and adds
    // nothing to the error list.
    EXPECT_EQ(request.Password, "old");
    EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_EQ(ErrorList().Count(), 0u);
}

} // namespace
} // namespace bm

// The options dialog as a user drives it: each control reaches its option
// on OK, the proxy rules stop OK with one box each, the account table keeps
// in step with the global quarantine settings, Cancel changes nothing, and
// the window moves the "Delete at" times afterwards.
#include "tests/ui/mainfrm_support.h"
#include "tests/ui/ui_support.h"

#include "app/optionssvc.h"
#include "app/quarantinesvc.h"
#include "ui/msglistmodelU.h"
#include "ui/optionsfrm.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

namespace fs = std::filesystem;

// Extends the main-window fixture with an options file and an accounts file in the test folder. It
// drives TOptionsForm through its controls' object names, and whether these files exist tells
// which ones OK saved.
class OptionsFormTest : public MainFormTest {
protected:
    // Both files live in the fixture's folder. The tests read their existence after OK or Cancel,
    // so OpenDialog deletes them first.
    fs::path optionsFile = dir.path() / "options.ini";
    fs::path accountsFile = dir.path() / "accounts.ini";
    std::unique_ptr<TOptionsForm> dialog;

    // Points the core's accounts file at accountsFile, so saving the accounts lands where the
    // tests look for it.
    TAppCoreSettings CoreSettings() override
    {
        TAppCoreSettings s = Settings();
        s.AccountsFile = accountsFile;
        return s;
    }
    // Destroys the dialog, which was built over form, before the base teardown runs. It also turns
    // StartWithWindows back off, since one case switches it on.
    void TearDown() override
    {
        dialog.reset();
        options.SetStartWithWindows(false);
        MainFormTest::TearDown();
    }

    // The window, a clean slate on disk, and the dialog shown over it.
    void OpenDialog()
    {
        // Opens the window only if the test has not already. Then it removes both files and clears
        // both modified flags, so any file found later was written by this dialog's OK.
        if (!form)
            Open();
        fs::remove(optionsFile);
        fs::remove(accountsFile);
        options.SetModified(false);
        accounts.SetModified(false);
        // Shown with show() rather than run modally, so the test can click its controls and return
        // without a nested event loop.
        dialog = std::make_unique<TOptionsForm>(core->Options(), form.get());
        dialog->show();
    }

public:
    // What the table of cases drives.
    const std::string& Account() const { return account; }
    // Finds a dialog child by object name and type. It throws logic_error if there is none, so a
    // renamed control fails the test instead of being dereferenced as null.
    template <class W>
    W& In(const char* name)
    {
        W* w = dialog->findChild<W*>(name);
        if (!w)
            throw std::logic_error(std::string("no control ") + name);
        return *w;
    }
    // QCheckBox::click toggles the box and emits clicked as a user's click does, which setChecked
    // alone does not emit.
    void Click(const char* name) { In<QCheckBox>(name).click(); }
    void Ok() { In<QPushButton>("OKBtn").click(); }

    // The account grid's model. Column 0 holds the account name, column 1 its quarantine days and
    // column 2 the keys check box.
    QAbstractItemModel& Table() { return *In<QTableView>("AccountsGrid").model(); }
    // Searches column 0 row by row for the name and throws if no row matches.
    int RowOf(const std::string& name)
    {
        for (int r = 0; r < Table().rowCount(); ++r)
            if (Table().index(r, 0).data().toString().toStdString() == name)
                return r;
        throw std::logic_error("no row " + name);
    }
    int RowDays(const std::string& name) { return Table().index(RowOf(name), 1).data().toInt(); }
    bool RowKeys(const std::string& name)
    {
        // The keys column is read through CheckStateRole and counts as set only when it equals
        // Qt::Checked.
        return Table().index(RowOf(name), 2).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    // Writes through the model's setData with EditRole, with no editor involved.
    // OkFinishesAnEditInTheTable covers the editor path.
    void SetRowDays(const std::string& name, int days)
    {
        Table().setData(Table().index(RowOf(name), 1), days, Qt::EditRole);
    }
};

// --- Each control reaches its own option ------------------------------------

struct ControlCase {
    const char* Name; // the control's object name
    // Acts on the control found by Name; Holds tells whether the option now has the changed value
    // and must be false before the change.
    std::function<void(QWidget&)> Change;
    std::function<bool(TOptions&)> Holds;
};

// Uses static_cast, so a case using Toggle must name a QCheckBox. Value needs a QSpinBox and Text
// a QLineEdit.
void Toggle(QWidget& w)
{
    static_cast<QCheckBox&>(w).click();
}
std::function<void(QWidget&)> Value(int v)
{
    return [v](QWidget& w) { static_cast<QSpinBox&>(w).setValue(v); };
}
std::function<void(QWidget&)> Text(const char* text)
{
    // Captures the pointer, not a copy of the text, so callers pass string literals.
    return [text](QWidget& w) { static_cast<QLineEdit&>(w).setText(QString::fromUtf8(text)); };
}

class OptionsFormControl : public OptionsFormTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(OptionsFormControl, ChangesItsOptionOnOkAlone)
{
    // Steps: find the control and check it has an accessible name, snapshot the options, apply the
    // change, and confirm nothing moved before OK. Then OK must close with no message box, set the
    // option and write the options file.
    OpenDialog();
    const ControlCase& c = GetParam();
    QWidget& control = In<QWidget>(c.Name);
    EXPECT_FALSE(control.accessibleName().isEmpty());
    const TOptionsValues before = options.Snapshot();
    // An assertion, so a case whose change would leave the option as it already is stops here
    // instead of passing without testing anything.
    ASSERT_FALSE(c.Holds(options)) << "the fixture's value already holds";
    c.Change(control);
    EXPECT_EQ(options.Snapshot(), before) << "nothing changes before OK";
    Ok();
    EXPECT_TRUE(boxes.Asked.empty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(c.Holds(options));
    EXPECT_TRUE(fs::exists(optionsFile));
}

// Each Holds checks the opposite of the fixture's starting value, e.g. !o.PlaySound() means
// PlaySound starts on. Choosing index 2 of ConnectCmb must give Connect() == 2.
INSTANTIATE_TEST_SUITE_P(
    Controls, OptionsFormControl,
    testing::Values(
        ControlCase {"PlaySoundCB", Toggle, [](TOptions& o) { return !o.PlaySound(); }},
        ControlCase {"AutoCheckCB", Toggle, [](TOptions& o) { return !o.AutoCheck(); }},
        ControlCase {"AutoIntervalSE", Value(30), [](TOptions& o) { return o.AutoInterval() == 30; }},
        ControlCase {"StartWithWindowsCB", Toggle, [](TOptions& o) { return o.StartWithWindows(); }},
        ControlCase {"MinimizeOnStartupCB", Toggle, [](TOptions& o) { return !o.MinimizeOnStartup(); }},
        ControlCase {"CheckOnStartupCB", Toggle, [](TOptions& o) { return o.CheckOnStartup(); }},
        ControlCase {"DelayBetweenAccountsSE", Value(60), [](TOptions& o) { return o.DelayBetweenAccounts() == 60; }},
        ControlCase {"UseProxyCB", Toggle, [](TOptions& o) { return o.Proxy().UseProxy(); }},
        ControlCase {"ProxyAddressEd", Text("proxy.example"),
                     [](TOptions& o) { return o.Proxy().Address() == "proxy.example"; }},
        ControlCase {"ProxyPortEd", Text("3128"), [](TOptions& o) { return o.Proxy().Port() == 3128; }},
        ControlCase {"ProxyLogonCB", Toggle, [](TOptions& o) { return o.Proxy().Logon(); }},
        ControlCase {"ProxyUsernameEd", Text("joe"), [](TOptions& o) { return o.Proxy().Username() == "joe"; }},
        ControlCase {"ProxyPasswordEd", Text("s3cret"), [](TOptions& o) { return o.Proxy().Password() == "s3cret"; }},
        ControlCase {"ConnectCmb", [](QWidget& w) { static_cast<QComboBox&>(w).setCurrentIndex(2); },
                     [](TOptions& o) { return o.Connect() == 2; }},
        ControlCase {"QuarantineDaysSE", Value(20), [](TOptions& o) { return o.QuarantineDays() == 20; }},
        ControlCase {"KeysInMessagesCB", Toggle, [](TOptions& o) { return !o.KeysInMessages(); }},
        ControlCase {"SendQuarantineMessageCB", Toggle, [](TOptions& o) { return !o.SendQuarantineMessage(); }},
        ControlCase {"ChallengeAutomaticMailCB", Toggle, [](TOptions& o) { return o.ChallengeAutomaticMail(); }},
        ControlCase {"UseIndividualAccountSettingsCB", Toggle,
                     [](TOptions& o) { return o.UseIndividualAccountSettings(); }},
        ControlCase {"WhitelistRecipientsCB", Toggle, [](TOptions& o) { return !o.WhitelistRecipients(); }},
        ControlCase {"AutoReplyToRequestsCB", Toggle, [](TOptions& o) { return !o.AutoReplyToRequests(); }},
        ControlCase {"TrustRepliesToSentMailCB", Toggle, [](TOptions& o) { return !o.TrustRepliesToSentMail(); }},
        ControlCase {"BlackListCleanedQuarantineCB", Toggle,
                     [](TOptions& o) { return !o.BlackListCleanedQuarantine(); }},
        ControlCase {"ShowAttachmentsInInboxCB", Toggle, [](TOptions& o) { return o.ShowAttachmentsInInbox(); }},
        ControlCase {"ShowAttachmentsInQuarantineCB", Toggle,
                     [](TOptions& o) { return o.ShowAttachmentsInQuarantine(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The proxy rules, in the order the user meets the fields ----------------

struct RuleCase {
    const char* Name;
    bool UseProxy;
    const char* Port;
    bool Logon;
    const char* User;
    // A null Message means every rule passes and OK closes the dialog. Otherwise it is the single
    // line the error box must show.
    const char* Message; // nullptr: OK closes
};

class OptionsFormRule : public OptionsFormTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(OptionsFormRule, OneBoxPerBrokenRuleAndTheDialogStaysOpen)
{
    OpenDialog();
    const RuleCase& c = GetParam();
    // Sets the controls with setChecked and setText. PlaySound is then cleared as a marker: it
    // reaches the options only if OK gets past the rules.
    In<QCheckBox>("UseProxyCB").setChecked(c.UseProxy);
    In<QLineEdit>("ProxyPortEd").setText(QString::fromUtf8(c.Port));
    In<QCheckBox>("ProxyLogonCB").setChecked(c.Logon);
    In<QLineEdit>("ProxyUsernameEd").setText(QString::fromUtf8(c.User));
    In<QCheckBox>("PlaySoundCB").setChecked(false);
    Ok();
    if (!c.Message) {
        EXPECT_TRUE(boxes.Asked.empty());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(options.PlaySound());
        return;
    }
    // Exactly one box, even when both the port and the user are wrong ("PortBeforeUser"): only the
    // port message is shown.
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Lines, std::vector<std::string> {c.Message});
    EXPECT_EQ(boxes.Asked[0].Title, "Error");
    EXPECT_EQ(boxes.Asked[0].Icon, TMsgIcon::Exclamation);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(options.PlaySound()) << "nothing is applied";
    // After a broken rule the dialog turns to the page holding the proxy fields.
    EXPECT_EQ(In<QTabWidget>("OptionsPages").currentWidget()->objectName(), "ConnectionsPage");
}

// Port 70000 is ignored while the proxy is off. With it on, 65535 passes while 65536 and -1 fail,
// and the text "port" with logon on and no user reports only the port.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionsFormRule,
    testing::Values(RuleCase {"UnusedProxyIsNotChecked", false, "70000", true, "", nullptr},
                    RuleCase {"HighestPortPasses", true, "65535", false, "", nullptr},
                    RuleCase {"PortAboveRange", true, "65536", false, "", TOptionsService::kInvalidProxyPort},
                    RuleCase {"NegativePort", true, "-1", false, "", TOptionsService::kInvalidProxyPort},
                    RuleCase {"PortBeforeUser", true, "port", true, "", TOptionsService::kInvalidProxyPort},
                    RuleCase {"AuthenticationWithoutUser", true, "8080", true, "", TOptionsService::kNoProxyUser},
                    RuleCase {"AuthenticationWithUser", true, "8080", true, "joe", nullptr}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The account table and the global quarantine settings --------------------

struct CopyCase {
    const char* Name;
    bool Individual;            // "Use individual settings" at opening
    // Drives the open dialog through the fixture's public helpers, which is why they are public.
    std::function<void(OptionsFormTest&)> Act;
    int RowDays;                // what the table shows after Act
    bool RowKeys;
    int AccountDays;            // what the account holds after OK
    bool AccountKeys;
};

class OptionsFormCopy : public OptionsFormTest, public testing::WithParamInterface<CopyCase> {
protected:
    // Sets the individual-settings flag and the account's days to 30 before OpenDialog, so the
    // table opens at 30 while the global days stay at the fixture's 14.
    void SetUp() override
    {
        OptionsFormTest::SetUp();
        options.SetUseIndividualAccountSettings(GetParam().Individual);
        accounts.FindByName(account)->SetQuarantineDays(30);
    }
};

TEST_P(OptionsFormCopy, TheTableFollowsTheRulesAndOkAppliesIt)
{
    OpenDialog();
    const CopyCase& c = GetParam();
    // The grid is editable only while "Use individual settings" is on.
    EXPECT_EQ(In<QTableView>("AccountsGrid").isEnabled(), c.Individual);
    c.Act(*this);
    EXPECT_EQ(RowDays(account), c.RowDays);
    EXPECT_EQ(RowKeys(account), c.RowKeys);
    Ok();
    ASSERT_FALSE(dialog->isVisible());
    EXPECT_EQ(accounts.FindByName(account)->QuarantineDays(), c.AccountDays);
    EXPECT_EQ(accounts.FindByName(account)->KeysInMessages(), c.AccountKeys);
}

// With individual settings off, new global days fill the row (20), but toggling keys changes only
// that column (days stay 30). OK then gives the account the global values, 14 days, whatever the
// row shows. With the setting on, rows keep their own days. Turning it off copies the global days,
// 14, and the just-cleared keys into the row.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionsFormCopy,
    testing::Values(
        CopyCase {"OffGlobalDaysFillEveryRow", false,
                  [](OptionsFormTest& t) { t.In<QSpinBox>("QuarantineDaysSE").setValue(20); }, 20, true, 20, true},
        CopyCase {"OffKeysFillEveryRow", false, [](OptionsFormTest& t) { t.Click("KeysInMessagesCB"); }, 30, false,
                  14, false},
        CopyCase {"OffOkAppliesTheGlobalDaysWhateverTheRowShows", false,
                  [](OptionsFormTest& t) { t.SetRowDays(t.Account(), 45); }, 45, true, 14, true},
        CopyCase {"OnGlobalDaysLeaveTheRows", true,
                  [](OptionsFormTest& t) { t.In<QSpinBox>("QuarantineDaysSE").setValue(20); }, 30, true, 30, true},
        CopyCase {"OnARowsDaysAreItsOwn", true, [](OptionsFormTest& t) { t.SetRowDays(t.Account(), 45); }, 45, true,
                  45, true},
        CopyCase {"TurningOffCopiesTheGlobalSettings", true,
                  [](OptionsFormTest& t) {
                      t.Click("KeysInMessagesCB");
                      t.Click("UseIndividualAccountSettingsCB");
                  },
                  14, false, 14, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(OptionsFormTest, WithoutTheQuarantineMessageTheKeysCannotChangeButAreApplied)
{
    // The account's keys are set to false while the global keys stay on, so the checks after OK
    // can tell which value each one kept.
    options.SetUseIndividualAccountSettings(true);
    accounts.FindByName(account)->SetKeysInMessages(false);
    OpenDialog();
    // Clearing the quarantine message disables the keys check box and makes the table's keys cell
    // not checkable. setData on that cell then returns false.
    Click("SendQuarantineMessageCB");
    EXPECT_FALSE(In<QCheckBox>("KeysInMessagesCB").isEnabled());
    const QModelIndex keys = Table().index(RowOf(account), 2);
    EXPECT_FALSE(Table().flags(keys) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(Table().setData(keys, Qt::Checked, Qt::CheckStateRole));
    Ok();
    EXPECT_FALSE(options.SendQuarantineMessage());
    EXPECT_TRUE(options.KeysInMessages());
    EXPECT_FALSE(accounts.FindByName(account)->KeysInMessages());

    // Reopened, the dialog starts from the saved off state, so the same click turns the message
    // back on and enables the keys again.
    OpenDialog();
    Click("SendQuarantineMessageCB");
    EXPECT_TRUE(In<QCheckBox>("KeysInMessagesCB").isEnabled());
    EXPECT_TRUE(Table().flags(Table().index(RowOf(account), 2)) & Qt::ItemIsUserCheckable);
}

// A number typed into the table and not yet committed counts: OK finishes
// the edit first.
TEST_F(OptionsFormTest, OkFinishesAnEditInTheTable)
{
    options.SetUseIndividualAccountSettings(true);
    OpenDialog();
    // Shows the page at index 2, which holds the grid, before opening an editor in it.
    In<QTabWidget>("OptionsPages").setCurrentIndex(2);
    auto& view = In<QTableView>("AccountsGrid");
    const QModelIndex days = Table().index(RowOf(account), 1);
    view.setCurrentIndex(days);
    view.edit(days);
    // The editor the view opens for the days cell is a QSpinBox among the view's children.
    auto* editor = view.findChild<QSpinBox*>();
    ASSERT_NE(editor, nullptr);
    editor->setValue(45);
    // The model still holds the account's 14 while the editor shows 45. OK has to commit the
    // editor before applying, or 45 would be lost.
    EXPECT_EQ(RowDays(account), 14) << "still editing";
    Ok();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(accounts.FindByName(account)->QuarantineDays(), 45);
}

// --- What is saved ------------------------------------------------------------

TEST_F(OptionsFormTest, CancelChangesNothing)
{
    // Changes global and account values and clicks Cancel. Nothing may change, neither the
    // options, StartWithWindows, the account's days nor either file.
    OpenDialog();
    const TOptionsValues before = options.Snapshot();
    In<QSpinBox>("QuarantineDaysSE").setValue(99);
    Click("StartWithWindowsCB");
    Click("UseIndividualAccountSettingsCB");
    SetRowDays(account, 45);
    In<QPushButton>("CancelBtn").click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Applied());
    EXPECT_EQ(options.Snapshot(), before);
    EXPECT_FALSE(options.StartWithWindows());
    EXPECT_EQ(accounts.FindByName(account)->QuarantineDays(), 14);
    EXPECT_FALSE(fs::exists(optionsFile));
    EXPECT_FALSE(fs::exists(accountsFile));
}

TEST_F(OptionsFormTest, OkWithoutChangesSavesNothing)
{
    // With nothing changed, OK writes neither file. This depends on OpenDialog clearing both
    // modified flags.
    OpenDialog();
    Ok();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(fs::exists(optionsFile));
    EXPECT_FALSE(fs::exists(accountsFile));
}

TEST_F(OptionsFormTest, OkSavesOnlyTheFileThatChanged)
{
    options.SetUseIndividualAccountSettings(true);
    OpenDialog();
    // Only an account value changes, so only the accounts file may be written.
    SetRowDays(account, 45);
    Ok();
    EXPECT_TRUE(fs::exists(accountsFile));
    EXPECT_FALSE(fs::exists(optionsFile));
}

// --- The sound file and the look -------------------------------------------

TEST_F(OptionsFormTest, BrowseChoosesTheSoundFileStartingInItsFolder)
{
    // Two wav files in one folder, with the current sound file set to one of them. The hook
    // records the folder the file dialog starts in and selects the other file.
    const fs::path sounds = dir.path() / "sounds";
    WriteFileBytes(sounds / "old.wav", "RIFF");
    WriteFileBytes(sounds / "ding.wav", "RIFF");
    options.SetSoundFile((sounds / "old.wav").string());
    OpenDialog();
    QString startedIn;
    WhenModalShown("SoundFileDialog", [&](QDialog* d) {
        auto* files = static_cast<QFileDialog*>(d);
        startedIn = files->directory().absolutePath();
        EXPECT_EQ(files->windowTitle(), QString(TOptionsForm::kSoundDialogTitle));
        files->selectFile(QString::fromStdString((sounds / "ding.wav").string()));
        d->accept(); // QFileDialog::accept, which checks the file exists
    });
    // The click returns once the hook has accepted the file dialog.
    In<QPushButton>("BrowseBtn").click();
    EXPECT_EQ(startedIn.toStdString(), sounds.string());
    EXPECT_EQ(In<QLineEdit>("SoundFileEd").text().toStdString(), (sounds / "ding.wav").string());
    // The line edit shows the new path, but the option keeps the old one until OK.
    EXPECT_EQ(options.SoundFile(), (sounds / "old.wav").string()) << "held until OK";
    Ok();
    EXPECT_EQ(options.SoundFile(), (sounds / "ding.wav").string());
}

TEST_F(OptionsFormTest, OpensOnTheGeneralPageWithEveryControlNamedAndThePasswordHidden)
{
    // A saved password, so the test can check its field hides the text.
    options.Proxy().SetPassword("s3cret");
    OpenDialog();
    EXPECT_EQ(In<QTabWidget>("OptionsPages").currentWidget()->objectName(), "GeneralPage");
    EXPECT_TRUE(In<QPushButton>("OKBtn").isDefault());
    EXPECT_EQ(In<QLineEdit>("ProxyPasswordEd").echoMode(), QLineEdit::Password);
    // Every check box, spin box, line edit, button and combo box must carry an object name and an
    // accessible name. The line edits inside spin boxes and combo boxes are skipped.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QSpinBox*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w)) {
            if (w->parent() && qobject_cast<QSpinBox*>(w->parent()))
                continue; // a spin box's own line edit
            if (w->parent() && qobject_cast<QComboBox*>(w->parent()))
                continue;
            EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
}

// --- From the window ----------------------------------------------------------

TEST_F(OptionsFormTest, OkFromTheWindowMovesTheDeleteTimes)
{
    Open();
    // Quarantines one message, whose "Delete at" column shows Received + 14, the default days.
    Quarantine("q1", Key("K1"), RawMessage("eve@example.org", "Held", "a"));
    const TTrashRow row = core->QuarantineRows().back();
    QTreeView& list = View("QuarantineLV");
    ASSERT_EQ(list.model()->rowCount(), 1);
    const QModelIndex deleteAt = list.model()->index(0, QuarantineDeleteAt);
    EXPECT_EQ(deleteAt.data().toString().toStdString(), DateTimeText(row.Received + 14));

    // Called before checking that the Options action is enabled.
    form->Enabler();
    ASSERT_TRUE(form->Action(TCommand::Options)->isEnabled());
    bool shown = false;
    // The hook runs inside the dialog's modal loop: it sets the days to 20 and clicks OK, and
    // trigger returns after that.
    WhenModalShown("OptionsForm", [&](QDialog* d) {
        shown = true;
        d->findChild<QSpinBox*>("QuarantineDaysSE")->setValue(20);
        d->findChild<QPushButton*>("OKBtn")->click();
    });
    form->Action(TCommand::Options)->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(options.QuarantineDays(), 20);
    // The list row shows Received + 20 right after OK, without the list being reloaded.
    EXPECT_EQ(list.model()->index(0, QuarantineDeleteAt).data().toString().toStdString(),
              DateTimeText(row.Received + 20));
}

// The tray menu works while the dialog is open: the command then brings
// the open dialog forward instead of opening a second copy.
TEST_F(OptionsFormTest, TheCommandWhileTheDialogIsOpenOpensNoSecondOne)
{
    Open();
    // The counter sits in a shared_ptr so every copy of the closures below counts into the same
    // int.
    auto seconds = std::make_shared<int>(0);
    WhenModalShown("OptionsForm", [this, seconds](QDialog* first) {
        // A second dialog would run its own loop here: this closes it.
        QTimer::singleShot(0, first, [this, seconds, first] {
            for (TOptionsForm* other : form->findChildren<TOptionsForm*>())
                if (other != first && other->isVisible()) {
                    ++*seconds;
                    other->reject();
                }
        });
        form->Action(TCommand::Options)->trigger();
        first->reject();
    });
    form->Action(TCommand::Options)->trigger();
    EXPECT_EQ(*seconds, 0);
}

TEST_F(OptionsFormTest, CancelFromTheWindowLeavesTheDeleteTimes)
{
    Open();
    Quarantine("q1", Key("K1"), RawMessage("eve@example.org", "Held", "a"));
    const TTrashRow row = core->QuarantineRows().back();
    std::vector<int> shifted;
    // Records the ids passed with DeleteTimesShifted. After Cancel the list must still be empty.
    QObject::connect(core.get(), &TAppCore::DeleteTimesShifted, [&](const std::vector<int>& ids) { shifted = ids; });
    // Changes the days and then rejects, which is the same as Cancel.
    WhenModalShown("OptionsForm", [](QDialog* d) {
        d->findChild<QSpinBox*>("QuarantineDaysSE")->setValue(20);
        d->reject();
    });
    form->Action(TCommand::Options)->trigger();
    EXPECT_EQ(options.QuarantineDays(), 14);
    EXPECT_TRUE(shifted.empty());
    EXPECT_EQ(View("QuarantineLV").model()->index(0, QuarantineDeleteAt).data().toString().toStdString(),
              DateTimeText(row.Received + 14));
}

} // namespace
} // namespace bm::test

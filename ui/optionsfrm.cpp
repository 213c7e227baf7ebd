/*
 * Builds a four-page options dialog over a working copy (TOptionsEdit) taken from TOptionsService.
 * On OK it checks the edited copy and hands it to the service. The constructor builds the pages,
 * fills every control in SetControls, and only then connects the quarantine rules. Per-account
 * quarantine rows live in TAccountQuarantineModel and are shown by TAccountQuarantineView with a
 * spin-box delegate for days; while individual settings are off, the rules copy the global days
 * and key setting into every row. Edited gathers the controls into a fresh TOptionsEdit, and
 * accept commits pending edits, checks them, applies them, and closes only when nothing fails.
 */
#include "ui/optionsfrm.h"

#include "ui/MsgBoxFr.h"
#include "ui/iconsU.h"
#include "ui/desktopU.h"
#include "ui/widgetsU.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace bm {

namespace {

// What a screen reader says for a caption: without its mnemonic and the
// blank that the captions of check boxes begin with.
QString Spoken(const QString& caption)
{
    // The pattern removes each & that is not followed by another &. So " Play &sound" becomes
    // "Play sound" after trimming, and "A && B" keeps one & as "A & B".
    QString text = caption;
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.trimmed();
}

QCheckBox* CheckBox(QWidget* parent, const char* caption, const char* name)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    // The accessible name is taken from the caption actually set, so the caption and the spoken
    // name can't drift apart.
    return Named(box, name, Spoken(box->text()));
}

QSpinBox* SpinBox(QWidget* parent, int min, int max, const char* name, const char* spoken)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    return Named(spin, name, QString::fromUtf8(spoken));
}

QLineEdit* Edit(QWidget* parent, const char* name, const char* spoken)
{
    return Named(new QLineEdit(parent), name, QString::fromUtf8(spoken));
}

QLabel* Label(QWidget* parent, const char* caption, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setAccessibleName(Spoken(label->text()));
    // A buddy lets the label's mnemonic move focus to that control.
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

QGroupBox* Group(QWidget* parent, const char* title, const char* name)
{
    auto* group = new QGroupBox(QString::fromUtf8(title), parent);
    return Named(group, name, Spoken(group->title()));
}

QWidget* Page(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

// Column order of the account table. kColumnCount counts the columns, so it must stay last.
enum TAccountColumn { kNameColumn, kDaysColumn, kKeysColumn, kColumnCount };

// The page that holds the fields the rules check.
constexpr int kConnectionsPage = 1;

} // namespace

// The account table's rows: a working copy that OK hands back. The days and
// "Add to friends" cells are editable through the view; the dialog copies
// the global settings into every row while individual settings are off.
class TAccountQuarantineModel : public QAbstractTableModel {
public:
    // The model keeps its own vector, so edits in the table reach edit_ only when Edited reads
    // Rows().
    TAccountQuarantineModel(std::vector<TAccountQuarantine> rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(std::move(rows))
    {
    }

    const std::vector<TAccountQuarantine>& Rows() const { return rows_; }

    // The flag drives both flags(), which decides whether the cells look checkable, and setData(),
    // which decides whether checks are accepted. The column is reported as changed so the view
    // redraws the boxes.
    void SetKeysEditable(bool editable)
    {
        keysEditable_ = editable;
        ChangedColumn(kKeysColumn);
    }
    // Days are stored unclamped. The callers pass spin-box values, which already lie within the
    // quarantine range.
    void CopyDays(int days)
    {
        for (TAccountQuarantine& row : rows_)
            row.QuarantineDays = days;
        ChangedColumn(kDaysColumn);
    }
    void CopyKeys(bool keys)
    {
        for (TAccountQuarantine& row : rows_)
            row.KeysInMessages = keys;
        ChangedColumn(kKeysColumn);
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat table: an index inside it has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only the column titles are given, since the vertical header is hidden.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case kNameColumn: return QStringLiteral("Account");
        case kDaysColumn: return QStringLiteral("Quarantine days");
        case kKeysColumn: return QStringLiteral("Add to friends");
        default: return {};
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        // The view only asks for rows below rowCount, so the row indexes rows_ directly.
        const TAccountQuarantine& row = rows_[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
        case kNameColumn:
            return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(Q(row.Name)) : QVariant();
        case kDaysColumn:
            return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(row.QuarantineDays) : QVariant();
        case kKeysColumn:
            // The key cell has no text, only a check state, plus a spoken text for screen readers
            // that says which state it is in.
            if (role == Qt::CheckStateRole)
                return row.KeysInMessages ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::AccessibleTextRole)
                return row.KeysInMessages ? QStringLiteral("Add to friends") : QStringLiteral("Do not add to friends");
            return {};
        default: return {};
        }
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid())
            return false;
        TAccountQuarantine& row = rows_[static_cast<std::size_t>(index.row())];
        if (index.column() == kDaysColumn && role == Qt::EditRole) {
            // Any typed value is clamped into the global range, so a number above
            // kMaxQuarantineDays is stored as the maximum.
            row.QuarantineDays = std::clamp(value.toInt(), TOptionsService::kMinQuarantineDays,
                                            TOptionsService::kMaxQuarantineDays);
        } else if (index.column() == kKeysColumn && role == Qt::CheckStateRole && keysEditable_) {
            // Only a full check counts as on. A partial state is stored as false.
            row.KeysInMessages = value.toInt() == Qt::Checked;
        } else {
            return false;
        }
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Every cell is enabled and selectable. Days stay editable even while the key cells are
        // locked.
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == kDaysColumn)
            f |= Qt::ItemIsEditable;
        if (index.column() == kKeysColumn && keysEditable_)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

private:
    void ChangedColumn(int column)
    {
        // With no rows there is no range to report, because index(-1, column) would be invalid.
        if (!rows_.empty())
            emit dataChanged(index(0, column), index(rowCount() - 1, column));
    }

    std::vector<TAccountQuarantine> rows_;
    // Starts editable. SetControls sets the real state before the dialog is shown.
    bool keysEditable_ = true;
};

// The days are edited in a spin box of the global days' range.
class TDaysDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // For an int value the default editor is a spin box, which gets the same limits as the
        // global days box. Any other editor is returned unchanged.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            spin->setRange(TOptionsService::kMinQuarantineDays, TOptionsService::kMaxQuarantineDays);
            spin->setAccessibleName(QStringLiteral("Quarantine days"));
        }
        return editor;
    }
};

// The table, able to finish an edit in progress: before the global settings
// are copied into the rows, so that a half-typed number does not overwrite
// them afterwards, and before OK reads the rows.
class TAccountQuarantineView : public QTableView {
public:
    using QTableView::QTableView;
    void FinishEdit()
    {
        // Does nothing unless a cell editor is open.
        if (state() != QAbstractItemView::EditingState)
            return;
        if (QWidget* editor = indexWidget(currentIndex())) {
            // commitData writes the editor's value through the model's setData. closeEditor then
            // removes the editor without moving to another cell.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
};

// soundFile_ is initialised from edit_, which relies on edit_ being declared before soundFile_ in
// the class, because members are initialised in declaration order.
TOptionsForm::TOptionsForm(TOptionsService& service, QWidget* parent)
    : QDialog(parent), service_(service), edit_(service.Current()), soundFile_(edit_.Values.SoundFile)
{
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Options"));
    setAccessibleName(QStringLiteral("Options"));
    setWindowIcon(AppIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    pages_ = Named(new QTabWidget(this), "OptionsPages", QStringLiteral("Option pages"));
    pages_->addTab(BuildGeneralPage(), QStringLiteral("General"));
    pages_->addTab(BuildConnectionsPage(), QStringLiteral("Connections"));
    pages_->addTab(BuildQuarantinePage(), QStringLiteral("Quarantine"));
    pages_->addTab(BuildAdvancedPage(), QStringLiteral("Advanced"));
    outer->addWidget(pages_);
    outer->addLayout(BuildButtons());

    // SetControls needs every page built, and ConnectRules must follow it.
    SetControls();
    ConnectRules();
    pages_->setCurrentIndex(0);
    // Focus starts on the first control of the first page.
    playSound_->setFocus();
}

TOptionsForm::~TOptionsForm() = default;

QWidget* TOptionsForm::BuildGeneralPage()
{
    QWidget* page = Page("GeneralPage");
    auto* layout = new QVBoxLayout(page);

    playSound_ = CheckBox(page, " Play &sound when new mail arrives", "PlaySoundCB");
    layout->addWidget(playSound_);
    auto* sound = new QHBoxLayout;
    soundFileName_ = Edit(page, "SoundFileEd", "Sound file");
    // The path can't be typed. Only Browse changes soundFile_, which Edited writes back.
    soundFileName_->setReadOnly(true);
    browse_ = Named(new QPushButton(QStringLiteral("&Browse"), page), "BrowseBtn", QStringLiteral("Browse"));
    connect(browse_, &QPushButton::clicked, this, &TOptionsForm::BrowseBtnClick);
    sound->addWidget(soundFileName_, 1);
    sound->addWidget(browse_);
    layout->addLayout(sound);

    auto* interval = new QHBoxLayout;
    autoCheck_ = CheckBox(page, " &Perform mail check every ", "AutoCheckCB");
    // From 1 to 1440 minutes, that is at most once a day.
    autoInterval_ = SpinBox(page, 1, 1440, "AutoIntervalSE", "Minutes between mail checks");
    interval->addWidget(autoCheck_);
    interval->addWidget(autoInterval_);
    interval->addWidget(Label(page, "minutes", autoInterval_));
    interval->addStretch();
    layout->addLayout(interval);

    startWithWindows_ = CheckBox(page, " &Load program on startup", "StartWithWindowsCB");
    minimizeOnStartup_ = CheckBox(page, " &Minimize program on startup", "MinimizeOnStartupCB");
    checkOnStartup_ = CheckBox(page, " P&erform mail check on startup", "CheckOnStartupCB");
    layout->addWidget(startWithWindows_);
    layout->addWidget(minimizeOnStartup_);
    layout->addWidget(checkOnStartup_);

    auto* delay = new QHBoxLayout;
    delayBetweenAccounts_ =
        SpinBox(page, 0, 3600, "DelayBetweenAccountsSE", "Minimum delay before checking the next account, in seconds");
    delay->addWidget(Label(page, "Minimum delay before checking the next account", delayBetweenAccounts_));
    delay->addWidget(delayBetweenAccounts_);
    delay->addWidget(Label(page, "seconds"));
    delay->addStretch();
    layout->addLayout(delay);
    layout->addStretch();
    return page;
}

QWidget* TOptionsForm::BuildConnectionsPage()
{
    QWidget* page = Page("ConnectionsPage");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* proxy = Group(page, "Proxy server", "ProxyGB");
    auto* proxyLayout = new QVBoxLayout(proxy);
    useProxy_ = CheckBox(proxy, " &Use a proxy server", "UseProxyCB");
    proxyLayout->addWidget(useProxy_);
    auto* server = new QFormLayout;
    proxyAddress_ = Edit(proxy, "ProxyAddressEd", "Proxy address");
    proxyPort_ = Edit(proxy, "ProxyPortEd", "Proxy port");
    // The port is free text with only a digit hint. It is stored as ProxyPortText, and Problem
    // checks it on OK, where kInvalidProxyPort sends focus back to this field.
    proxyPort_->setInputMethodHints(Qt::ImhDigitsOnly);
    server->addRow(Label(proxy, "Address:", proxyAddress_), proxyAddress_);
    server->addRow(Label(proxy, "Port:", proxyPort_), proxyPort_);
    proxyLayout->addLayout(server);
    proxyLogon_ = CheckBox(proxy, "My proxy requires authentication", "ProxyLogonCB");
    proxyLayout->addWidget(proxyLogon_);
    auto* login = new QFormLayout;
    proxyUsername_ = Edit(proxy, "ProxyUsernameEd", "Proxy user name");
    proxyPassword_ = Edit(proxy, "ProxyPasswordEd", "Proxy password");
    proxyPassword_->setEchoMode(QLineEdit::Password);
    login->addRow(Label(proxy, "User name:", proxyUsername_), proxyUsername_);
    login->addRow(Label(proxy, "Password:", proxyPassword_), proxyPassword_);
    proxyLayout->addLayout(login);
    layout->addWidget(proxy);

    QGroupBox* internet = Group(page, "Internet connection", "InternetGB");
    auto* internetLayout = new QVBoxLayout(internet);
    connect_ = Named(new QComboBox(internet), "ConnectCmb", QStringLiteral("When mail is to be checked"));
    // The item order is the index stored in Connect: 0 is assume online, 1 is dial up, 2 is do not
    // dial.
    connect_->addItems({QStringLiteral("Assume I'm online"), QStringLiteral("Dial up the Internet"),
                        QStringLiteral("Do not dial up the Internet")});
    internetLayout->addWidget(Label(internet, "When mail is to be checked", connect_));
    internetLayout->addWidget(connect_);
    layout->addWidget(internet);
    layout->addStretch();
    return page;
}

QWidget* TOptionsForm::BuildQuarantinePage()
{
    QWidget* page = Page("QuarantinePage");
    auto* layout = new QVBoxLayout(page);
    QGroupBox* group = Group(page, "Quarantine", "QuarantineGB");
    auto* inner = new QVBoxLayout(group);

    auto* days = new QHBoxLayout;
    quarantineDays_ = SpinBox(group, TOptionsService::kMinQuarantineDays, TOptionsService::kMaxQuarantineDays,
                              "QuarantineDaysSE", "Number of days to keep mail in quarantine before deleting it");
    days->addWidget(Label(group, "Number of days to keep mail in quarntine before deleting it:", quarantineDays_));
    days->addWidget(quarantineDays_);
    days->addStretch();
    inner->addLayout(days);

    keysInMessages_ = CheckBox(
        group, "Allow people to add themselves to my Friends list by replying to the quarantine message",
        "KeysInMessagesCB");
    sendQuarantineMessage_ =
        CheckBox(group, "Send quarantine message to people not on my Friends list", "SendQuarantineMessageCB");
    challengeAutomaticMail_ = CheckBox(
        group, "Send quarantine message to automatic mail too (mailing lists, bounces, robots)", "ChallengeAutomaticMailCB");
    challengeAutomaticMail_->setToolTip(
        QStringLiteral("Answering robots can get your mail server blacklisted; leave this off unless you need it."));
    individualSettings_ =
        CheckBox(group, "Use individual settings for each account", "UseIndividualAccountSettingsCB");
    for (QCheckBox* box : {keysInMessages_, sendQuarantineMessage_, challengeAutomaticMail_, individualSettings_})
        inner->addWidget(box);

    // The model receives its own copy of edit_.Accounts. The rules below copy global settings into
    // it, and Edited reads it back.
    accountsModel_ = new TAccountQuarantineModel(edit_.Accounts, this);
    accountsView_ = Named(new TAccountQuarantineView(group), "AccountsGrid", QStringLiteral("Account settings"));
    accountsView_->setModel(accountsModel_);
    // The view is the delegate's parent and so owns it. Only the days column uses it.
    accountsView_->setItemDelegateForColumn(kDaysColumn, new TDaysDelegate(accountsView_));
    accountsView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed lets typing a digit on a days cell open the editor straight away.
    accountsView_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    accountsView_->verticalHeader()->hide();
    accountsView_->horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    accountsView_->horizontalHeader()->setSectionResizeMode(kDaysColumn, QHeaderView::ResizeToContents);
    accountsView_->horizontalHeader()->setSectionResizeMode(kKeysColumn, QHeaderView::ResizeToContents);
    inner->addWidget(accountsView_, 1);
    layout->addWidget(group, 1);
    return page;
}

QWidget* TOptionsForm::BuildAdvancedPage()
{
    QWidget* page = Page("AdvancedPage");
    auto* layout = new QVBoxLayout(page);

    QGroupBox* automation = Group(page, "Helpful automation", "AutomationGB");
    auto* automationLayout = new QVBoxLayout(automation);
    whitelistRecipients_ =
        CheckBox(automation, " Add addresses that I send mail to to my Friends list", "WhitelistRecipientsCB");
    autoReplyToRequests_ = CheckBox(
        automation, " Answer incoming requests from people I've sent mail to, and delete the request",
        "AutoReplyToRequestsCB");
    trustRepliesToSentMail_ =
        CheckBox(automation, " Accept replies to mail I've sent, and add their senders to my Friends list",
                 "TrustRepliesToSentMailCB");
    blackListCleanedQuarantine_ =
        CheckBox(automation, " Blacklist senders who don't authenticate in time and is cleared from the quarantine",
                 "BlackListCleanedQuarantineCB");
    for (QCheckBox* box : {whitelistRecipients_, autoReplyToRequests_, trustRepliesToSentMail_,
                           blackListCleanedQuarantine_})
        automationLayout->addWidget(box);
    layout->addWidget(automation);

    QGroupBox* attachments = Group(page, "Show attached files", "AttachmentsGB");
    auto* attachmentsLayout = new QVBoxLayout(attachments);
    QLabel* warning = Label(
        attachments,
        "Brixmoor can show you the files attached to messages, and also give you the ability to save these files to "
        "disk. Since this poses a security threat, these options are disabled by default, and should only be enabled "
        "by advanced users that know exactly what they're doing. Never run attachments received from an unknown "
        "source without checking them with an anti-virus program!");
    // Named by hand because Label sets only the accessible name.
    warning->setObjectName(QStringLiteral("AttachmentsWarningLbl"));
    warning->setWordWrap(true);
    attachmentsLayout->addWidget(warning);
    showAttachmentsInInbox_ = CheckBox(attachments, "Show in inbox", "ShowAttachmentsInInboxCB");
    showAttachmentsInQuarantine_ = CheckBox(attachments, "Show in quarantine", "ShowAttachmentsInQuarantineCB");
    attachmentsLayout->addWidget(showAttachmentsInInbox_);
    attachmentsLayout->addWidget(showAttachmentsInQuarantine_);
    layout->addWidget(attachments);
    layout->addStretch();
    return page;
}

QLayout* TOptionsForm::BuildButtons()
{
    auto* buttons = new QHBoxLayout;
    auto* help = Named(new QPushButton(QStringLiteral("&Help"), this), "HelpBtn", QStringLiteral("Help"));
    ConnectHelpButton(help, "customizing_options");
    auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn", QStringLiteral("OK"));
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn", QStringLiteral("Cancel"));
    ok->setDefault(true);
    // Connected to the override, so OK can leave the dialog open when the values have a problem.
    connect(ok, &QPushButton::clicked, this, &TOptionsForm::accept);
    connect(cancel, &QPushButton::clicked, this, &TOptionsForm::reject);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    return buttons;
}

void TOptionsForm::SetControls()
{
    const TOptionsValues& v = edit_.Values;
    playSound_->setChecked(v.PlaySound);
    // The text comes from soundFile_, because Browse changes only that member.
    soundFileName_->setText(Q(soundFile_));
    autoCheck_->setChecked(v.AutoCheck);
    autoInterval_->setValue(v.AutoInterval);
    // StartWithWindows and ProxyPortText sit in TOptionsEdit itself, outside Values.
    startWithWindows_->setChecked(edit_.StartWithWindows);
    minimizeOnStartup_->setChecked(v.MinimizeOnStartup);
    checkOnStartup_->setChecked(v.CheckOnStartup);
    delayBetweenAccounts_->setValue(v.DelayBetweenAccounts);

    useProxy_->setChecked(v.Proxy.UseProxy);
    proxyAddress_->setText(Q(v.Proxy.Address));
    proxyPort_->setText(Q(edit_.ProxyPortText));
    proxyLogon_->setChecked(v.Proxy.Logon);
    proxyUsername_->setText(Q(v.Proxy.Username));
    proxyPassword_->setText(Q(v.Proxy.Password));
    // A stored index outside 0..2 is clamped, so 5 shows item 2 and -1 shows item 0. Edited then
    // saves the shown index.
    connect_->setCurrentIndex(std::clamp(v.Connect, 0, connect_->count() - 1));

    quarantineDays_->setValue(v.QuarantineDays);
    keysInMessages_->setChecked(v.KeysInMessages);
    sendQuarantineMessage_->setChecked(v.SendQuarantineMessage);
    challengeAutomaticMail_->setChecked(v.ChallengeAutomaticMail);
    individualSettings_->setChecked(v.UseIndividualAccountSettings);
    // These states copy what IndividualSettingsClick and SendQuarantineMessageClick would set,
    // because those handlers are not connected yet.
    accountsView_->setEnabled(v.UseIndividualAccountSettings);
    keysInMessages_->setEnabled(v.SendQuarantineMessage);
    challengeAutomaticMail_->setEnabled(v.SendQuarantineMessage);
    accountsModel_->SetKeysEditable(v.SendQuarantineMessage);

    whitelistRecipients_->setChecked(v.WhitelistRecipients);
    autoReplyToRequests_->setChecked(v.AutoReplyToRequests);
    trustRepliesToSentMail_->setChecked(v.TrustRepliesToSentMail);
    blackListCleanedQuarantine_->setChecked(v.BlackListCleanedQuarantine);
    showAttachmentsInInbox_->setChecked(v.ShowAttachmentsInInbox);
    showAttachmentsInQuarantine_->setChecked(v.ShowAttachmentsInQuarantine);
}

// Connected once the controls hold their values, so that setting them up
// copies nothing into the table.
void TOptionsForm::ConnectRules()
{
    connect(quarantineDays_, &QSpinBox::valueChanged, this, &TOptionsForm::QuarantineDaysChanged);
    connect(keysInMessages_, &QCheckBox::toggled, this, &TOptionsForm::KeysInMessagesClick);
    connect(individualSettings_, &QCheckBox::toggled, this, &TOptionsForm::IndividualSettingsClick);
    connect(sendQuarantineMessage_, &QCheckBox::toggled, this, &TOptionsForm::SendQuarantineMessageClick);
}

void TOptionsForm::QuarantineDaysChanged(int days)
{
    // An open cell editor is committed first, so the global value then overwrites it. With
    // individual settings off, setting the days to 14 sets every row to 14.
    accountsView_->FinishEdit();
    if (!individualSettings_->isChecked())
        accountsModel_->CopyDays(days);
}

void TOptionsForm::KeysInMessagesClick(bool on)
{
    // Committed first for the same reason as for the days.
    accountsView_->FinishEdit();
    if (!individualSettings_->isChecked())
        accountsModel_->CopyKeys(on);
}

void TOptionsForm::IndividualSettingsClick(bool on)
{
    // Turning individual settings off drops every per-row value: each row takes the global days
    // and the global key setting. Turning them on keeps the rows as they are and lets them be
    // edited.
    if (!on) {
        accountsView_->FinishEdit();
        accountsModel_->CopyDays(quarantineDays_->value());
        accountsModel_->CopyKeys(keysInMessages_->isChecked());
    }
    accountsView_->setEnabled(on);
}

void TOptionsForm::SendQuarantineMessageClick(bool on)
{
    keysInMessages_->setEnabled(on);
    challengeAutomaticMail_->setEnabled(on);
    // Turning sending off commits an open editor before the key cells lock. The rows keep their
    // key values; only editing of them stops.
    if (!on)
        accountsView_->FinishEdit();
    accountsModel_->SetKeysEditable(on);
}

void TOptionsForm::BrowseBtnClick()
{
    QFileDialog dialog(this, QString::fromUtf8(kSoundDialogTitle), QFileInfo(Q(soundFile_)).absolutePath(),
                       QString::fromUtf8(kSoundFilter));
    dialog.setObjectName(QStringLiteral("SoundFileDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    // Cancel or an empty selection leaves the current file unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Only the member and the display change here. The values change on OK, through Edited.
    soundFile_ = S(dialog.selectedFiles().front());
    soundFileName_->setText(Q(soundFile_));
}

TOptionsEdit TOptionsForm::Edited() const
{
    // Starting from edit_ keeps every field that has no control at the value it came in with.
    // Every control then overwrites its own field.
    TOptionsEdit e = edit_;
    TOptionsValues& v = e.Values;
    v.PlaySound = playSound_->isChecked();
    v.SoundFile = soundFile_;
    v.AutoCheck = autoCheck_->isChecked();
    v.AutoInterval = autoInterval_->value();
    e.StartWithWindows = startWithWindows_->isChecked();
    v.MinimizeOnStartup = minimizeOnStartup_->isChecked();
    v.CheckOnStartup = checkOnStartup_->isChecked();
    v.DelayBetweenAccounts = delayBetweenAccounts_->value();

    v.Proxy.UseProxy = useProxy_->isChecked();
    v.Proxy.Address = S(proxyAddress_->text());
    e.ProxyPortText = S(proxyPort_->text());
    v.Proxy.Logon = proxyLogon_->isChecked();
    v.Proxy.Username = S(proxyUsername_->text());
    v.Proxy.Password = S(proxyPassword_->text());
    v.Connect = connect_->currentIndex();

    v.QuarantineDays = quarantineDays_->value();
    v.KeysInMessages = keysInMessages_->isChecked();
    v.SendQuarantineMessage = sendQuarantineMessage_->isChecked();
    v.ChallengeAutomaticMail = challengeAutomaticMail_->isChecked();
    v.UseIndividualAccountSettings = individualSettings_->isChecked();
    // Rows() is copied, so the returned edit does not depend on the model.
    e.Accounts = accountsModel_->Rows();

    v.WhitelistRecipients = whitelistRecipients_->isChecked();
    v.AutoReplyToRequests = autoReplyToRequests_->isChecked();
    v.TrustRepliesToSentMail = trustRepliesToSentMail_->isChecked();
    v.BlackListCleanedQuarantine = blackListCleanedQuarantine_->isChecked();
    v.ShowAttachmentsInInbox = showAttachmentsInInbox_->isChecked();
    v.ShowAttachmentsInQuarantine = showAttachmentsInQuarantine_->isChecked();
    return e;
}

void TOptionsForm::accept()
{
    // Must run before Edited, so that a cell still being typed reaches the rows.
    accountsView_->FinishEdit();
    // A spin box holding a typed number that was not yet committed.
    for (QSpinBox* spin : {autoInterval_, delayBetweenAccounts_, quarantineDays_})
        spin->interpretText();
    const TOptionsEdit edited = Edited();
    // Problem gives null when the edit is valid and a message otherwise. On a message the dialog
    // stays open.
    if (const char* problem = TOptionsService::Problem(edited)) {
        ShowProblem(problem);
        return;
    }
    try {
        // applied_ is set before Apply runs, so it is already true if Apply throws.
        applied_ = true;
        service_.Apply(edited);
    } catch (const std::exception& e) {
        // An exception from Apply is shown and the dialog stays open for another attempt.
        ShowMessage(this, e.what(), "Error", TMsgIcon::Error, TMsgButtons::Ok);
        return;
    }
    QDialog::accept();
}

// The message, then the field to put right.
void TOptionsForm::ShowProblem(const char* message)
{
    ShowMessage(this, message, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
    // The message is compared as text with kInvalidProxyPort. That message points at the port, and
    // any other problem points at the proxy user name.
    QLineEdit* field = message == std::string(TOptionsService::kInvalidProxyPort) ? proxyPort_ : proxyUsername_;
    // kConnectionsPage is the tab that holds both fields. selectAll lets the next keystroke
    // replace the bad value.
    pages_->setCurrentIndex(kConnectionsPage);
    field->setFocus();
    field->selectAll();
}

} // namespace bm

#pragma once
// The options dialog: four pages over a copy of the options and of every
// account's quarantine settings. Nothing changes before OK, which checks the
// proxy fields (one message box per broken rule, the dialog staying open)
// and hands the copy to the core's options service.
//
// Threads: main thread.

#include "app/optionssvc.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace bm {

class TAccountQuarantineModel;
class TAccountQuarantineView;

class TOptionsForm : public QDialog {
    Q_OBJECT

public:
    // The file dialog's title and filter: both spellings of the extension,
    // since file names are case-sensitive here and sound files copied from
    // other systems often carry ".WAV".
    inline static const char* const kSoundDialogTitle = "Select sound file";
    inline static const char* const kSoundFilter = "Sound files (*.wav *.WAV)";

    // Takes the copy to edit from service.Current().
    explicit TOptionsForm(TOptionsService& service, QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // The service has applied the copy (OK, or an OK whose saving failed):
    // the options may differ from those the dialog was opened with.
    bool Applied() const { return applied_; }

public slots:
    // OK: the rules, then the copy applied; a broken rule or a failure
    // leaves the dialog open after its message box.
    void accept() override;

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildConnectionsPage();
    QWidget* BuildQuarantinePage();
    QWidget* BuildAdvancedPage();
    QLayout* BuildButtons();
    void SetControls();
    void ConnectRules();
    TOptionsEdit Edited() const;

    void BrowseBtnClick();
    void QuarantineDaysChanged(int days);
    void KeysInMessagesClick(bool on);
    void IndividualSettingsClick(bool on);
    void SendQuarantineMessageClick(bool on);
    void ShowProblem(const char* message);

    TOptionsService& service_;
    TOptionsEdit edit_;          // the copy, as opened
    std::string soundFile_;      // the held sound file name
    bool applied_ = false;

    QTabWidget* pages_ = nullptr;
    // General
    QCheckBox* playSound_ = nullptr;
    QLineEdit* soundFileName_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* autoCheck_ = nullptr;
    QSpinBox* autoInterval_ = nullptr;
    QCheckBox* startWithWindows_ = nullptr;
    QCheckBox* minimizeOnStartup_ = nullptr;
    QCheckBox* checkOnStartup_ = nullptr;
    QSpinBox* delayBetweenAccounts_ = nullptr;
    // Connections
    QCheckBox* useProxy_ = nullptr;
    QLineEdit* proxyAddress_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QCheckBox* proxyLogon_ = nullptr;
    QLineEdit* proxyUsername_ = nullptr;
    QLineEdit* proxyPassword_ = nullptr;
    QComboBox* connect_ = nullptr;
    // Quarantine
    QSpinBox* quarantineDays_ = nullptr;
    QCheckBox* keysInMessages_ = nullptr;
    QCheckBox* sendQuarantineMessage_ = nullptr;
    QCheckBox* challengeAutomaticMail_ = nullptr;
    QCheckBox* individualSettings_ = nullptr;
    TAccountQuarantineModel* accountsModel_ = nullptr;
    TAccountQuarantineView* accountsView_ = nullptr;
    // Advanced
    QCheckBox* whitelistRecipients_ = nullptr;
    QCheckBox* autoReplyToRequests_ = nullptr;
    QCheckBox* trustRepliesToSentMail_ = nullptr;
    QCheckBox* blackListCleanedQuarantine_ = nullptr;
    QCheckBox* showAttachmentsInInbox_ = nullptr;
    QCheckBox* showAttachmentsInQuarantine_ = nullptr;
};

} // namespace bm

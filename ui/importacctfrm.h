#pragma once
// The import dialog of the accounts list: the POP3 accounts that the user's
// mail programs know, each with a check box; "&Import" creates an account
// for each ticked one through the account service and points its mail
// program at the local servers (setup/importacctU.h). Accounts of programs
// that are only read (Evolution, Claws Mail) are listed afterwards with the
// settings the user must type there, in a text that can be copied.
//
// Threads: main thread.

#include "setup/importacctU.h"

#include <QDialog>
#include <filesystem>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace bm {

class TAccountService;
class TOptions;

class TImportAccountsForm : public QDialog {
    Q_OBJECT
public:
    // Reads the mail programs at places at once; changeLog records what is
    // rewritten.
    TImportAccountsForm(TAccountService& service, const TOptions& options, TMailClientPlaces places,
                        std::filesystem::path changeLog = ChangeLogPath(), QWidget* parent = nullptr);
    ~TImportAccountsForm() override;

    void ImportBtnClick();

signals:
    // Each account the import created, in list order.
    void AccountImported(const bm::TAccountPtr& account);

private:
    std::vector<int> TickedRows() const;
    bool Refused(const std::vector<int>& rows);
    void ShowManualChanges();

    TAccountService& service_;
    std::unique_ptr<TImportObj> import_;
    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* manual_ = nullptr;
    QPushButton* importBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
};

} // namespace bm

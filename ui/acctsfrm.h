#pragma once
// The accounts dialog: the list of the user's mail accounts with their
// servers and user names, and the commands to add, remove and edit them.
// Every change goes through the account service, which writes the accounts
// at once and tells the main window's check menus.
//
// Threads: main thread.

#include "config/acctU.h"
#include "setup/importacctU.h"

#include <QDialog>
#include <filesystem>
#include <optional>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace bm {

class TAccountService;
class TOptions;

class TAccountsForm : public QDialog {
    Q_OBJECT
public:
    TAccountsForm(TAccountService& service, const TOptions& options, QWidget* parent = nullptr);

    void AddBtnClick();
    void RemoveBtnClick();
    void PropertiesBtnClick();
    // Runs the import dialog over the real user's mail programs, or over
    // those given to SetImportPlaces.
    void ImportBtnClick();
    void SetImportPlaces(const TMailClientPlaces& places, const std::filesystem::path& changeLog);

private:
    QTreeWidgetItem* AddRow(const TAccountPtr& account);
    void UpdateRow(QTreeWidgetItem* item);
    TAccountPtr SelectedAccount() const;
    void Enabler();

    TAccountService& service_;
    const TOptions& options_;
    QTreeWidget* list_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* properties_ = nullptr;
    std::optional<std::pair<TMailClientPlaces, std::filesystem::path>> importPlaces_;
};

} // namespace bm

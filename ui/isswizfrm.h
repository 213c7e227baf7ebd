#pragma once
// TWizardForm: the setup wizard. It makes sure that the local servers can
// listen and be reached, then, as asked, takes over the accounts of the
// user's mail programs (pointing those at the local servers) and fills the
// Friends list from the address books.
//
// The request chooses the pages: "BOTH" all five, "ACCOUNTS" the firewall
// pages and the account list, "FRIENDS" all but the account list, anything
// else only the firewall pages. "&Next >" on the last step finishes; until
// then the close box and Escape do nothing. Cancel leaves without importing
// anything (the ports chosen on the first page stay chosen: they are the
// program's own and harm nothing).
//
// Threads: main thread.

#include "setup/importacctU.h"
#include "setup/wabU.h"

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace bm {

class TBadMailReplies;
class TOptions;
class TWhiteList;

enum class TWizardPage { FirewallWarning, FirewallError, SelectAccounts, AddrImportAllOrSome, SelectAddresses };

// The pages of a request, in order.
std::vector<TWizardPage> WizardPages(const std::string& request);
// The objectName of a page.
const char* WizardPageName(TWizardPage page);
// Where "< &Back" leads from the page at index of pages: the page before,
// except that the error page is passed over (it only reports a failed try);
// -1 on the first page.
int WizardBackIndex(const std::vector<TWizardPage>& pages, int index);

// What the wizard works on; every pointer must outlive it.
struct TWizardSettings {
    TOptions* Options = nullptr;
    std::filesystem::path OptionsFile;      // empty: the options' own file
    TAccountList* Accounts = nullptr;
    std::filesystem::path AccountsFile;     // empty: the list's own file
    const TBadMailReplies* Replies = nullptr;
    TWhiteList* Friends = nullptr;
    std::filesystem::path FriendsFile;      // empty: the list's own file
    TMailClientPlaces Places;
    std::filesystem::path ChangeLog;        // empty: ChangeLogPath()
    TAddressBookSources AddressBooks;
    std::filesystem::path DocumentsFolder;  // where the address export is read
    // Chooses and tests the local ports; empty: PrepareLocalServers over
    // Options and OptionsFile.
    std::function<bool()> PrepareServers;
    // Adds an imported account (and writes the list); empty: appended to
    // Accounts, which is written at the import's end. The window passes its
    // account service, which tells the views.
    std::function<TAccountPtr(const TAccountValues& values)> AddAccount;
    // Told of each address added to the Friends list (the window's side bar).
    std::function<void(const std::string& address)> FriendAdded;

    // The program's own lists and places.
    static TWizardSettings ForProgram();
};

class TWizardForm : public QDialog {
    Q_OBJECT
public:
    inline static const char* const kUnableToOpenPorts = "Unable to open ports!";

    explicit TWizardForm(TWizardSettings settings, QWidget* parent = nullptr);
    ~TWizardForm() override;

    // Removes the pages the request does not use, fills the lists it needs
    // and shows the first page. Call once.
    void SetRequest(const std::string& request);

    const std::vector<TWizardPage>& Pages() const { return pages_; }
    TWizardPage CurrentPage() const { return pages_[static_cast<std::size_t>(index_)]; }
    bool Finished() const { return finished_; }
    QTreeWidget* AccountList() const { return accounts_; }
    QTreeWidget* AddressList() const { return addresses_; }

    void NextBtnClick();
    void BackBtnClick();
    void CancelBtnClick();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildPage(TWizardPage page);
    QWidget* BuildFirewallWarning();
    QWidget* BuildFirewallError();
    QWidget* BuildSelectAccounts();
    QWidget* BuildAddrImportAllOrSome();
    QWidget* BuildSelectAddresses();
    void FillAccounts();
    void FillAddresses();
    void ShowPage(int index);
    bool Prepare();
    // Finishing: false when it must stay (an import that could not run).
    bool Finish();
    bool ImportAccounts();
    void ImportFriends();

    TWizardSettings settings_;
    std::string request_;
    std::vector<TWizardPage> pages_;
    std::vector<QWidget*> pageWidgets_;
    int index_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
    std::unique_ptr<TImportObj> importer_;

    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QStackedWidget* notebook_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTreeWidget* accounts_ = nullptr;
    QTreeWidget* addresses_ = nullptr;
    QRadioButton* importAll_ = nullptr;
    QRadioButton* selectSome_ = nullptr;
};

// Shows the wizard modally for the request (empty: "NONE"); true when it
// was finished, false when cancelled.
bool RunSetupWizard(const std::string& request, TWizardSettings settings = TWizardSettings::ForProgram());

} // namespace bm

#pragma once
// The address import dialog: the addresses found in the user's address
// books, of which the user takes all or some into the Friends list. Each one
// taken is added (in lower case) through the list service, which tells the
// views; the Friends list is then written once.
//
// Threads: main thread.

#include "setup/wabU.h"

#include <QDialog>
#include <string>
#include <vector>

class QTreeWidget;

namespace bm {

class TListService;

class TImportAddrListForm : public QDialog {
    Q_OBJECT
public:
    // The source shown for an address that came from a contact's additional
    // addresses.
    inline static const char* const kAdditionalSource = "Windows Address Book";
    inline static const char* const kNoneSelected = "You haven't selected any addresses to import!";

    TImportAddrListForm(const TAddressBookList& addresses, TListService& lists, QWidget* parent = nullptr);

    // The handlers of "Import &all" and "&Import" (public for tests). With no
    // row selected "&Import" says so and the dialog stays open; a list that
    // cannot be written is one message box, and the dialog stays open too.
    void ImportAllBtnClick();
    void ImportBtnClick();

private:
    void Import(const std::vector<std::string>& addresses);

    TListService& lists_;
    QTreeWidget* list_ = nullptr;
};

} // namespace bm

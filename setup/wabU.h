#pragma once
// The address book reader: the e-mail addresses of the people the user
// already writes to, offered for the Friends list by the Friends list's
// Import command, the setup wizard and the uninstaller.
//
// Where the addresses come from: the registry value "Wab File Name" of
// "Software\Microsoft\Windows\WAB\WAB4" (current user) may name one vCard
// file, which is then the only book read. Without it the books are the
// desktop's own: Thunderbird's personal address book ("abook.sqlite" of each
// profile listed in ~/.thunderbird/profiles.ini, the default profile first)
// and the vCard files under $XDG_DATA_HOME/contacts/. A default book that does
// not exist is simply empty; a book that exists but cannot be read is an
// error (EAddressBookError), so that a damaged book never passes for an empty
// one.
//
// Each contact gives a primary address and additional ones (Thunderbird's
// SecondEmail, a vCard's second and later EMAIL lines); additional addresses
// carry a mark, which the import dialog shows as the row's source.
//
// Threads: any thread; nothing here is shared.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bm {

class TRegistryStore;

// A book that exists but cannot be opened or read; what() names it and says
// why, for a message box.
class EAddressBookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the books of one user are looked for. Tests point every member at a
// temporary folder; CurrentUser() gives the real user's.
struct TAddressBookSources {
    // The registry that may name a vCard file (its "Wab File Name").
    TRegistryStore* Registry = nullptr;
    // The home folder that holds ".thunderbird".
    std::filesystem::path Home;
    // The XDG data folder that holds "contacts".
    std::filesystem::path DataHome;

    // The process-wide registry, $HOME and $XDG_DATA_HOME (default
    // ~/.local/share), read at the call.
    static TAddressBookSources CurrentUser();
};

// One contact of a book: its display name and its addresses as found.
struct TAddressBookContact {
    std::string DisplayName;
    std::string PrimaryEmail;
    std::vector<std::string> AdditionalEmails;
};

// The reader over the books of one user.
class TWinAddressBook {
public:
    // The real user's books.
    TWinAddressBook();
    explicit TWinAddressBook(TAddressBookSources sources);

    // FileName() becomes the registry's "Wab File Name", or empty when the
    // value cannot be read (then the default books are used).
    void setToDefaultAddressBook();
    const std::filesystem::path& FileName() const { return fileName_; }
    void SetFileName(std::filesystem::path fileName) { fileName_ = std::move(fileName); }

    // Reads the contacts of FileName(), or of the default books when it is
    // empty. Throws EAddressBookError for a book that exists but cannot be
    // read (the named file must exist).
    void loadFile();

    // The contacts' display names, in book order (books in the order above).
    std::vector<std::string> Contacts() const;
    // The contacts themselves, in the same order.
    const std::vector<TAddressBookContact>& ContactList() const { return contacts_; }

    // Fills Properties() with the first contact of that display name:
    // "EMAIL_ADDRESS=" the primary address and "CONTACT_EMAIL_ADDRESSES=" the
    // additional ones joined by TAB characters. An unknown name leaves it empty.
    void getPropertiesOf(const std::string& displayName);
    const std::vector<std::string>& Properties() const { return properties_; }

private:
    TAddressBookSources sources_;
    std::filesystem::path fileName_;
    std::vector<TAddressBookContact> contacts_;
    std::vector<std::string> properties_;
};

// One address of the collected list; Additional is the mark of an address
// that came from a contact's additional addresses.
struct TAddressBookAddress {
    std::string Address;
    bool Additional = false;
    bool operator==(const TAddressBookAddress&) const = default;
};

// The collected addresses: sorted and unique without regard to letter case.
class TAddressBookList {
public:
    // Inserts at the sorted place; an address already present in any letter
    // case adds nothing (so an address keeps the mark of its first addition).
    // Empty texts are ignored. True when added.
    bool Add(const std::string& address, bool additional);
    const std::vector<TAddressBookAddress>& Items() const { return items_; }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }

private:
    std::vector<TAddressBookAddress> items_;
};

// Every contact's primary address (unmarked) then its additional ones
// (marked), over the default books of the given user. Throws
// EAddressBookError as loadFile does.
TAddressBookList CollectAddressBookAddresses(const TAddressBookSources& sources);
// The real user's.
TAddressBookList CollectAddressBookAddresses();

} // namespace bm

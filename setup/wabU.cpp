/*
 * Gathers the user's address book contacts and their e-mail addresses. A registry value may name
 * one vCard file. Without it, the contacts come from each Thunderbird profile's abook.sqlite and
 * from the vCard files under the XDG data folder's contacts. TWinAddressBook needs
 * setToDefaultAddressBook, then loadFile, before its contacts are read.
 * CollectAddressBookAddresses runs that sequence and flattens the contacts into a sorted list with
 * no duplicates that differ only in case.
 */
#include "setup/wabU.h"

#include "config/textcaseU.h"
#include "platform/inifile.h"
#include "platform/registry.h"
#include "platform/shellU.h"
#include "setup/vcardU.h"
#include "store/abookdbU.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace bm {

namespace {

// When this per-user value is present, loadFile reads only the file it names.
const char* const kWabKey = "Software\\Microsoft\\Windows\\WAB\\WAB4";
const char* const kWabValue = "Wab File Name";

std::string ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    // A file that cannot be opened throws, so a missing book is an error rather than an empty one.
    if (!in || in.bad())
        throw EAddressBookError("The address book \"" + file.string() + "\" could not be read.");
    return bytes.str();
}

void AddVCardFile(const std::filesystem::path& file, std::vector<TAddressBookContact>& contacts)
{
    std::error_code ec;
    // A missing path, or one that is not a regular file (a folder, for instance), throws.
    if (!std::filesystem::is_regular_file(file, ec))
        throw EAddressBookError("The address book \"" + file.string() + "\" does not exist.");
    std::string text = ReadWholeFile(file);
    // An empty file is an empty book; anything else must be vCard, so that a
    // file of another kind is not taken for a book without addresses.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos && !LooksLikeVCard(text))
        throw EAddressBookError("The address book \"" + file.string() + "\" is not a vCard file.");
    for (TVCard& card : ParseVCards(text)) {
        // Each card becomes one contact, also when it has no addresses. Its first address is
        // primary and the rest are additional, so emails a, b, c give primary a and additional b,
        // c.
        TAddressBookContact contact{card.FormattedName, {}, {}};
        if (!card.Emails.empty()) {
            contact.PrimaryEmail = card.Emails.front();
            contact.AdditionalEmails.assign(card.Emails.begin() + 1, card.Emails.end());
        }
        contacts.push_back(std::move(contact));
    }
}

// The profile folders of profiles.ini, the default one first. Newer
// Thunderbird versions name the default in an "Install..." section; older
// ones mark a "Profile..." section with Default=1.
std::vector<std::filesystem::path> ThunderbirdProfiles(const std::filesystem::path& root)
{
    TIniFile ini(root / "profiles.ini");
    auto resolve = [&](const std::string& path, bool relative) {
        return relative ? root / path : std::filesystem::path(path);
    };
    std::vector<std::filesystem::path> profiles;
    std::filesystem::path preferred;
    bool flagged = false;
    for (const std::string& section : ini.ReadSections()) {
        std::string path = ini.ReadString(section, "Path", "");
        // Only the first Install section with a Default is used. Its path counts as relative when
        // the path itself is, while Profile sections follow IsRelative, which is true when unset.
        if (section.rfind("Install", 0) == 0 && preferred.empty()) {
            std::string def = ini.ReadString(section, "Default", "");
            if (!def.empty())
                preferred = resolve(def, std::filesystem::path(def).is_relative());
        } else if (section.rfind("Profile", 0) == 0 && !path.empty()) {
            auto folder = resolve(path, ini.ReadBool(section, "IsRelative", true));
            // Only the first Default=1 profile goes to the front; later flagged ones are appended
            // in file order.
            if (!flagged && ini.ReadBool(section, "Default", false)) {
                flagged = true;
                profiles.insert(profiles.begin(), folder);
            } else {
                profiles.push_back(folder);
            }
        }
    }
    // rotate brings the preferred folder to the front and keeps the others' order: [A flagged, B,
    // C] with C preferred becomes [C, A, B]. An empty preferred path matches no profile.
    auto found = std::find(profiles.begin(), profiles.end(), preferred);
    if (found != profiles.end())
        std::rotate(profiles.begin(), found, found + 1);
    return profiles;
}

void AddThunderbirdBook(const std::filesystem::path& file, std::vector<TAddressBookContact>& contacts)
{
    std::vector<TAbookCard> cards;
    try {
        cards = ReadAbookCards(file);
    } catch (const EAbookError& e) {
        throw EAddressBookError(e.what());
    }
    for (const TAbookCard& card : cards) {
        TAddressBookContact contact{card.DisplayName, card.PrimaryEmail, {}};
        if (!card.SecondEmail.empty())
            contact.AdditionalEmails.push_back(card.SecondEmail);
        // The card's vCard text fills what the columns left empty. Its name is used only when
        // DisplayName is empty, and its first address becomes primary only when that is empty; all
        // other addresses are additional.
        for (TVCard& vcard : ParseVCards(card.VCard)) {
            if (contact.DisplayName.empty())
                contact.DisplayName = vcard.FormattedName;
            for (std::string& email : vcard.Emails) {
                if (contact.PrimaryEmail.empty())
                    contact.PrimaryEmail = std::move(email);
                else
                    contact.AdditionalEmails.push_back(std::move(email));
            }
        }
        contacts.push_back(std::move(contact));
    }
}

// The vCard files under the contacts folder, in path order so that the
// result does not depend on the order the file system lists them in.
std::vector<std::filesystem::path> VCardFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return files;
    // Recursive, with the extension compared in lower case, so .VCF counts. An error from
    // is_regular_file shares ec, so it also ends the walk and throws.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string ext = LowerText(it->path().extension().string());
        if ((ext == ".vcf" || ext == ".vcard") && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    if (ec)
        throw EAddressBookError("The address book folder \"" + folder.string() + "\" could not be read: " +
                                ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TAddressBookSources TAddressBookSources::CurrentUser()
{
    return TAddressBookSources{&bm::Registry(), GetHomeFolder(), GetXdgDataHome()};
}

TWinAddressBook::TWinAddressBook() : TWinAddressBook(TAddressBookSources::CurrentUser()) {}

TWinAddressBook::TWinAddressBook(TAddressBookSources sources) : sources_(std::move(sources)) {}

void TWinAddressBook::setToDefaultAddressBook()
{
    fileName_.clear();
    // Cleared first, so a missing registry or value leaves loadFile to read the Thunderbird and
    // vCard sources.
    if (!sources_.Registry)
        return;
    auto name = sources_.Registry->ReadString(THive::CurrentUser, kWabKey, kWabValue);
    if (name)
        fileName_ = *name;
}

void TWinAddressBook::loadFile()
{
    // Contacts are built in a local vector and stored only at the end, so a source that throws
    // leaves the earlier contacts in place.
    std::vector<TAddressBookContact> contacts;
    if (!fileName_.empty()) {
        AddVCardFile(fileName_, contacts);
    } else {
        std::error_code ec;
        for (const auto& profile : ThunderbirdProfiles(sources_.Home / ".thunderbird")) {
            auto book = profile / "abook.sqlite";
            // A profile without abook.sqlite, or whose existence check fails, is skipped rather
            // than reported.
            if (std::filesystem::exists(book, ec))
                AddThunderbirdBook(book, contacts);
        }
        for (const auto& file : VCardFiles(sources_.DataHome / "contacts"))
            AddVCardFile(file, contacts);
    }
    contacts_ = std::move(contacts);
    // The properties described the old contacts, so they are dropped.
    properties_.clear();
}

std::vector<std::string> TWinAddressBook::Contacts() const
{
    std::vector<std::string> names;
    names.reserve(contacts_.size());
    for (const auto& contact : contacts_)
        names.push_back(contact.DisplayName);
    return names;
}

void TWinAddressBook::getPropertiesOf(const std::string& displayName)
{
    properties_.clear();
    // The first contact with that name wins, and no match leaves the properties empty. Additional
    // addresses are tab-joined: b and c give "CONTACT_EMAIL_ADDRESSES=b<TAB>c". EMAIL_ADDRESS is
    // written even when empty.
    auto it = std::find_if(contacts_.begin(), contacts_.end(),
                           [&](const TAddressBookContact& c) { return c.DisplayName == displayName; });
    if (it == contacts_.end())
        return;
    std::string additional;
    for (const auto& email : it->AdditionalEmails)
        additional += (additional.empty() ? "" : "\t") + email;
    properties_.push_back("EMAIL_ADDRESS=" + it->PrimaryEmail);
    properties_.push_back("CONTACT_EMAIL_ADDRESSES=" + additional);
}

bool TAddressBookList::Add(const std::string& address, bool additional)
{
    if (address.empty())
        return false;
    std::string key = LowerText(address);
    // items_ stays sorted by the LowerText form of the address, so lower_bound finds both the
    // insertion point and a case-only duplicate. Example: after "Bob@x", "bob@X" returns false,
    // and the first spelling and flag stay.
    auto at = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const TAddressBookAddress& item, const std::string& k) {
                                   return LowerText(item.Address) < k;
                               });
    if (at != items_.end() && LowerText(at->Address) == key)
        return false;
    items_.insert(at, TAddressBookAddress{address, additional});
    return true;
}

TAddressBookList CollectAddressBookAddresses(const TAddressBookSources& sources)
{
    TWinAddressBook book(sources);
    book.setToDefaultAddressBook();
    book.loadFile();
    // Every contact by position, not by display name: two contacts of the
    // same name must both count.
    TAddressBookList list;
    // Each contact's primary address goes in before its additional ones, and a recurring address
    // keeps the flag of its first appearance. Errors from loadFile reach the caller.
    for (const auto& contact : book.ContactList()) {
        list.Add(contact.PrimaryEmail, false);
        for (const auto& email : contact.AdditionalEmails)
            list.Add(email, true);
    }
    return list;
}

TAddressBookList CollectAddressBookAddresses()
{
    return CollectAddressBookAddresses(TAddressBookSources::CurrentUser());
}

} // namespace bm

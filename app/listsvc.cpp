/*
 * Carries out the side bar's edits on the core's Friends list, blacklist and filters. Each change
 * is made under that list's own lock, the core's signal is emitted after the lock is released, and
 * the list is written to its file from the settings. AddressList and FileOf map a side-bar list to
 * its object and its file. AddressList throws for the filters, so the address methods reject them
 * before changing anything. Addresses are stored in lower case, while lookups by text use the text
 * as passed.
 */
#include "app/listsvc.h"

#include "config/addrlistU.h"
#include "config/filtersU.h"
#include "config/textcaseU.h"

#include <mutex>
#include <stdexcept>

namespace bm {

TAddressList& TListService::AddressList(TSideBarList list) const
{
    switch (list) {
    case TSideBarList::Friends: return core_.friends_;
    case TSideBarList::Blacklist: return core_.blacklist_;
    default: throw std::invalid_argument("The filters are no address list");
    }
}

const std::filesystem::path& TListService::FileOf(TSideBarList list) const
{
    switch (list) {
    case TSideBarList::Friends: return core_.settings_.FriendsFile;
    case TSideBarList::Blacklist: return core_.settings_.BlacklistFile;
    default: return core_.settings_.FiltersFile;
    }
}

// Reached only after AddressList has succeeded, so list is Friends or Blacklist here.
void TListService::EmitAdded(TSideBarList list, const std::string& address)
{
    if (list == TSideBarList::Friends)
        emit core_.AddressWhitelisted(address);
    else
        emit core_.SenderBlacklisted(address);
}

bool TListService::AddTo(TSideBarList list, const std::string& address)
{
    // An empty address gives false before the list is looked up, so it does not throw even for
    // Filters.
    const std::string lower = LowerText(address);
    if (lower.empty() || !AddressList(list).Add(lower))
        return false;
    EmitAdded(list, lower);
    return true;
}

void TListService::SaveList(TSideBarList list)
{
    if (list == TSideBarList::Filters)
        core_.filters_.SaveToFile(FileOf(list));
    else
        AddressList(list).SaveToFile(FileOf(list));
}

bool TListService::AddAddress(TSideBarList list, const std::string& address)
{
    // The list is written even when nothing was added.
    const bool added = AddTo(list, address);
    SaveList(list);
    return added;
}

bool TListService::EditAddress(TSideBarList list, const std::string& oldText, const std::string& newText)
{
    TAddressList& l = AddressList(list);
    const std::string lower = LowerText(newText);
    std::string before;
    {
        std::lock_guard lock(l.Mutex());
        const int index = l.IndexOf(oldText);
        const int other = l.IndexOf(lower);
        if (index < 0 || lower.empty() || (other >= 0 && other != index))
            return false;
        before = l.Text(index);
        l.SetText(index, lower);
    }
    // Emitted after the lock is released, with the stored old text rather than oldText.
    emit core_.AddressChanged(list, before, lower);
    SaveList(list);
    return true;
}

void TListService::DeleteAddresses(TSideBarList list, const std::vector<std::string>& texts)
{
    TAddressList& l = AddressList(list);
    for (const std::string& text : texts) {
        std::string removed;
        {
            std::lock_guard lock(l.Mutex());
            const int index = l.IndexOf(text);
            // A text that is no longer on the list is passed over without a signal.
            if (index < 0)
                continue;
            removed = l.Text(index);
            l.Delete(index);
        }
        emit core_.AddressRemoved(list, removed);
    }
}

void TListService::MoveAddresses(TSideBarList from, const std::vector<std::string>& texts)
{
    const TSideBarList to = from == TSideBarList::Friends ? TSideBarList::Blacklist : TSideBarList::Friends;
    // Called only for its throw, so a move from the filters changes neither list.
    AddressList(from); // a filter list cannot be moved
    // Adding before deleting means an address already on the target list, where AddTo returns
    // false, is still removed from this one.
    for (const std::string& text : texts)
        AddTo(to, text);
    DeleteAddresses(from, texts);
    SaveList(from);
    SaveList(to);
}

bool TListService::SetAddressEnabled(TSideBarList list, const std::string& text, bool enabled)
{
    TAddressList& l = AddressList(list);
    {
        std::lock_guard lock(l.Mutex());
        const int index = l.IndexOf(text);
        if (index < 0)
            return false;
        l.SetActive(index, enabled);
    }
    SaveList(list);
    return true;
}

bool TListService::ImportFriend(const std::string& address)
{
    return AddTo(TSideBarList::Friends, address);
}

void TListService::FriendImported(const std::string& address)
{
    emit core_.AddressWhitelisted(LowerText(address));
}

TSideBarRow TListService::FilterRow(int index) const
{
    // Expects an index in range.
    std::lock_guard lock(core_.filters_.Mutex());
    const TFilter* f = core_.filters_.Item(index);
    return {f->Name(), f->Enabled()};
}

int TListService::AddFilter(std::unique_ptr<TFilter> filter)
{
    int index = 0;
    {
        std::lock_guard lock(core_.filters_.Mutex());
        core_.filters_.Add(std::move(filter));
        // The index is read under the same lock as the append; FilterRow takes the lock again
        // after it has been released.
        index = core_.filters_.Count() - 1;
    }
    emit core_.FilterAdded(index, FilterRow(index));
    SaveList(TSideBarList::Filters);
    return index;
}

bool TListService::FilterEdited(int index)
{
    // The range is checked without the filters' lock.
    if (index < 0 || index >= core_.filters_.Count())
        return false;
    emit core_.FilterChanged(index, FilterRow(index));
    SaveList(TSideBarList::Filters);
    return true;
}

namespace {

// Legitimate goes first: turning it on clears BlacklistSender and Delete,
// which then take the values of from.
void CopyFilterValues(TFilter& to, const TFilter& from)
{
    to.SetName(from.Name());
    to.SetFriendsToo(from.FriendsToo());
    to.SetLegitimate(from.Legitimate());
    to.SetWhitelistSender(from.WhitelistSender());
    to.SetDelete(from.Delete());
    to.SetOnlyWhenAllMet(from.OnlyWhenAllMet());
    to.SetBlacklistSender(from.BlacklistSender());
    // Rules are replaced, not merged: to ends with exactly from's rules, in from's order.
    to.Rules().Clear();
    for (int i = 0; i < from.Rules().Count(); ++i) {
        const TRule* rule = from.Rules().Item(i);
        to.Rules().Add(rule->Field(), rule->Operation(), rule->Text());
    }
}

} // namespace

std::unique_ptr<TFilter> TListService::FilterCopy(int index) const
{
    std::lock_guard lock(core_.filters_.Mutex());
    const TFilter* original = core_.filters_.Item(index);
    if (!original)
        return nullptr;
    auto copy = std::make_unique<TFilter>();
    CopyFilterValues(*copy, *original);
    // CopyFilterValues leaves the enabled state alone, so the copy takes it here.
    copy->SetEnabled(original->Enabled());
    return copy;
}

bool TListService::EditFilter(int index, const TFilter& edited)
{
    {
        std::lock_guard lock(core_.filters_.Mutex());
        TFilter* filter = core_.filters_.Item(index);
        if (!filter)
            return false;
        CopyFilterValues(*filter, edited);
    }
    // FilterEdited checks the range again, emits FilterChanged and writes the filters.
    return FilterEdited(index);
}

bool TListService::DeleteFilter(int index)
{
    {
        std::lock_guard lock(core_.filters_.Mutex());
        if (index < 0 || index >= core_.filters_.Count())
            return false;
        core_.filters_.Delete(index);
    }
    emit core_.FilterRemoved(index);
    SaveList(TSideBarList::Filters);
    return true;
}

bool TListService::SetFilterEnabled(int index, bool enabled)
{
    {
        std::lock_guard lock(core_.filters_.Mutex());
        if (index < 0 || index >= core_.filters_.Count())
            return false;
        // Unlike the other filter edits, no signal is emitted here; only the file is written.
        core_.filters_.Item(index)->SetEnabled(enabled);
    }
    SaveList(TSideBarList::Filters);
    return true;
}

} // namespace bm

/*
 * Owns known-message records in a vector kept in list order, with two indexes beside it: slots_
 * maps a record's address to its position, and byId_ maps an id to that id's records in list
 * order. Removal leaves an empty slot rather than shifting the vector; Compact closes the gaps
 * later and rewrites slots_. Each public method takes the list's mutex, directly or through
 * Extract. InboxList and KnownList are two such lists.
 */
#include "store/msgsU.h"

#include "store/quarantinedbU.h"

#include <algorithm>

namespace bm {

// --- Lists -----------------------------------------------------------------

void TMessageList::Index(TKnownMessage* record, std::size_t slot)
{
    // Appending to the id's vector keeps list order only because callers index records in list
    // order: Add at the end, Assign from first to last.
    slots_.emplace(record, slot);
    const std::string_view id = record->IdView();
    auto it = byId_.find(id);
    if (it == byId_.end())
        it = byId_.emplace(std::string(id), std::vector<TKnownMessage*>{}).first;
    it->second.push_back(record);
}

// Closes the gaps that removals left, keeping the order.
void TMessageList::Compact() const
{
    // live_ equal to the vector's size means there are no empty slots.
    if (items_.size() == live_)
        return;
    std::erase_if(items_, [](const auto& p) { return !p; });
    // Erasing shifts positions, so every slot is rewritten: live records at 0 and 2 around a gap
    // at 1 become 0 and 1.
    for (std::size_t i = 0; i < items_.size(); ++i)
        slots_[items_[i].get()] = i;
}

TKnownMessage* TMessageList::Add(std::unique_ptr<TKnownMessage> record)
{
    std::lock_guard lock(mutex_);
    TKnownMessage* added = record.get();
    items_.push_back(std::move(record));
    Index(added, items_.size() - 1);
    ++live_;
    return added;
}

std::unique_ptr<TKnownMessage> TMessageList::Extract(const TKnownMessage* record)
{
    std::lock_guard lock(mutex_);
    const auto slot = slots_.find(record);
    if (slot == slots_.end())
        return nullptr;
    // The moved-from unique_ptr stays behind as an empty slot until Compact.
    auto taken = std::move(items_[slot->second]);
    slots_.erase(slot);
    if (auto same = byId_.find(taken->IdView()); same != byId_.end()) {
        std::erase(same->second, taken.get());
        if (same->second.empty())
            byId_.erase(same);
    }
    --live_;
    // Gaps are closed once they outnumber the records, so a removal stays
    // constant time on average and the slots never grow without bound.
    if (items_.size() - live_ > live_)
        Compact();
    return taken;
}

bool TMessageList::Remove(const TKnownMessage* record)
{
    return Extract(record) != nullptr;
}

void TMessageList::Clear()
{
    std::lock_guard lock(mutex_);
    items_.clear();
    slots_.clear();
    byId_.clear();
    live_ = 0;
}

int TMessageList::Count() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(live_);
}

TKnownMessage* TMessageList::Item(int index) const
{
    std::lock_guard lock(mutex_);
    // The bound is live_, not the vector's size, and Compact runs first, so index always lands on
    // the index-th live record.
    if (index < 0 || static_cast<std::size_t>(index) >= live_)
        return nullptr;
    Compact();
    return items_[static_cast<std::size_t>(index)].get();
}

TKnownMessage* TMessageList::Find(std::string_view id) const
{
    std::lock_guard lock(mutex_);
    const auto it = byId_.find(id);
    // front() is never taken on an empty vector, because Extract erases an id's entry once its
    // last record is gone.
    return it == byId_.end() ? nullptr : it->second.front();
}

TKnownMessage* TMessageList::Find(std::string_view account, std::string_view id) const
{
    // The account as a record holds it: cut to its field.
    std::string fitted;
    // The copy is made only when the account is too long; a shorter view is compared as it is.
    if (account.size() > kAccountFieldSize) {
        fitted = FitToField(account, kAccountFieldSize);
        account = fitted;
    }
    std::lock_guard lock(mutex_);
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return nullptr;
    for (TKnownMessage* record : it->second)
        if (record->AccountView() == account)
            return record;
    return nullptr;
}

void TMessageList::ForEach(const std::function<void(const TKnownMessage&)>& fn) const
{
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
        if (item)
            fn(*item);
}

bool TMessageList::PackTextLines(int max)
{
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (!item || item->TextLines.Packed())
            continue;
        // The count is checked before packing, so with max 0 and one unpacked record this returns
        // true having packed nothing.
        if (max-- <= 0)
            return true;
        item->TextLines.Pack();
    }
    return false;
}

void TMessageList::Assign(std::vector<std::unique_ptr<TKnownMessage>> records)
{
    std::lock_guard lock(mutex_);
    items_ = std::move(records);
    // Null records are dropped so that live_ matches the vector's size and Item's bound holds.
    std::erase_if(items_, [](const auto& p) { return !p; });
    slots_.clear();
    byId_.clear();
    slots_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i)
        Index(items_[i].get(), i);
    live_ = items_.size();
}

TMessageList& InboxList()
{
    static TMessageList list;
    return list;
}

TMessageList& KnownList()
{
    static TMessageList list;
    return list;
}

TKnownMessage* FindKnownMessage(const TMessageList& list, std::string_view id)
{
    return list.Find(id);
}

TKnownMessage* FindKnownMessage(const TMessageList& list, std::string_view account, std::string_view id)
{
    return list.Find(account, id);
}

std::unique_ptr<TKnownMessage> CloneKnownMessage(const TKnownMessage& record)
{
    return std::make_unique<TKnownMessage>(record);
}

} // namespace bm

#pragma once
// The lists of known-message records: this run's inbox records and the
// records read from knownmessages.dat at start (store/knownmsgU.h).
//
// Threads: InboxList and KnownList are process-wide; each serialises access
// to its items with its own mutex, so the Mail check thread and the main
// thread may add, find, move and remove records at the same time. A record
// that a thread holds a pointer to stays alive until it is removed from its
// list.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/knownmsgU.h"

namespace bm {

// --- Lists ------------------------------------------------------------------

// An ordered list of known-message records that owns them.
//
// A record is found by its id (and account) and by its address in constant
// time, whatever the size of the list: the Mail check looks up every listing
// line and moves records between the two lists while tens of thousands are
// stored. A record's id must not change while it is in a list (the index is
// keyed by it); its account and every other field may.
class TMessageList {
public:
    TMessageList() = default;
    TMessageList(const TMessageList&) = delete;
    TMessageList& operator=(const TMessageList&) = delete;

    // Appends the record and returns it (it stays where it is in memory).
    TKnownMessage* Add(std::unique_ptr<TKnownMessage> record);
    // Takes the record out of the list and gives it to the caller (to move it
    // to the other list); null when it is not in this list.
    std::unique_ptr<TKnownMessage> Extract(const TKnownMessage* record);
    // Frees the record when it is in the list; true when it was.
    bool Remove(const TKnownMessage* record);
    // Frees every record.
    void Clear();
    int Count() const;
    // The record at index, or null when out of range. The first call after
    // removals closes their gaps (linear once); walking the list by index
    // is linear overall.
    TKnownMessage* Item(int index) const;
    // The first record whose id equals id exactly (case matters), or null.
    TKnownMessage* Find(std::string_view id) const;
    // The first record of that account (cut to its field as SetAccount
    // does) whose id equals id exactly, or null.
    TKnownMessage* Find(std::string_view account, std::string_view id) const;
    // Calls fn for each record in order, holding the list's lock.
    void ForEach(const std::function<void(const TKnownMessage&)>& fn) const;
    // Packs the text lines (TTextLines::Pack) of up to max records whose
    // lines are not packed yet; true while some remain. Holds the list's
    // lock, so a caller packs in slices between other work.
    bool PackTextLines(int max);
    // Replaces the whole content at once.
    void Assign(std::vector<std::unique_ptr<TKnownMessage>> records);

private:
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // The records of one id, in list order (more than one only when accounts
    // share an id, as servers numbering "1", "2"... do).
    using TById = std::unordered_map<std::string, std::vector<TKnownMessage*>, THash, std::equal_to<>>;

    void Index(TKnownMessage* record, std::size_t slot);
    void Compact() const;

    mutable std::mutex mutex_;
    // In list order; a removed record leaves an empty slot until Compact.
    mutable std::vector<std::unique_ptr<TKnownMessage>> items_;
    mutable std::unordered_map<const TKnownMessage*, std::size_t> slots_;
    TById byId_;
    std::size_t live_ = 0;
};

// The process-wide lists: this run's inbox records, and the records read from
// knownmessages.dat at start.
TMessageList& InboxList();
TMessageList& KnownList();

// The first record of the list whose id equals id exactly, or null. Only the
// id is compared, not the account.
TKnownMessage* FindKnownMessage(const TMessageList& list, std::string_view id);
// The same for one account: servers number their UIDLs alike ("1", "2"...),
// so the Mail check tells messages apart by account and id together.
TKnownMessage* FindKnownMessage(const TMessageList& list, std::string_view account, std::string_view id);
// A new record with the same 833 bytes, its own copies of the lines, and the
// same filter.
std::unique_ptr<TKnownMessage> CloneKnownMessage(const TKnownMessage& record);

} // namespace bm

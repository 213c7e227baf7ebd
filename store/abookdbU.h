#pragma once
// Read-only access to Thunderbird's personal address book ("abook.sqlite").
//
// The book belongs to Thunderbird, which may be running and writing it. The
// file is therefore opened immutable and read-only: no lock is taken, no
// journal or shared-memory file is created, nothing in it changes. Changes
// that a running Thunderbird still holds in the book's write-ahead log
// ("abook.sqlite-wal") are read from a private copy of the two files, since
// an immutable open would not see them (should that copy fail to read, the
// book is read as it stands on disk).
//
// Only the cards' raw values leave this unit; the caller parses the vCard
// text (it comes from other programs and is not trusted here).
//
// Threads: any thread; each call opens and closes its own connection.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bm {

// A book that exists but cannot be read (not a database, no "properties"
// table, unreadable); what() names the file and gives the engine's reason.
class EAbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One card of the book: its values of DisplayName, PrimaryEmail, SecondEmail
// and _vCard (empty when the card has none).
struct TAbookCard {
    std::string Card;
    std::string DisplayName;
    std::string PrimaryEmail;
    std::string SecondEmail;
    std::string VCard;
};

// The cards of the book in the order they were first stored. Throws
// EAbookError; the caller decides what a missing file means (check first).
std::vector<TAbookCard> ReadAbookCards(const std::filesystem::path& file);

} // namespace bm

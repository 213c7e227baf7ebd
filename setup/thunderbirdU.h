#pragma once
// Where Thunderbird keeps its profiles: both the account import and the
// address book reader start from the same list.

#include <filesystem>
#include <vector>

namespace bm {

// The profile folders that ~/.thunderbird/profiles.ini lists under home, the
// default one first: the profile an "Install..." section names as its
// default (newer Thunderbird), then the one marked Default=1 (older), then
// the others in file order. Empty when the file is missing.
std::vector<std::filesystem::path> ThunderbirdProfiles(const std::filesystem::path& home);

} // namespace bm

/*
 * Turns Thunderbird's profiles.ini into an ordered list of profile folders without duplicates.
 */
#include "setup/thunderbirdU.h"

#include "platform/inifile.h"

#include <algorithm>
#include <string>
#include <utility>

namespace bm {

namespace fs = std::filesystem;

std::vector<fs::path> ThunderbirdProfiles(const fs::path& home)
{
    const fs::path root = home / ".thunderbird";
    const TIniFile ini(root / "profiles.ini");
    std::vector<std::string> installDefaults;
    std::vector<std::pair<int, fs::path>> ranked;
    // Install defaults are gathered in a first pass, so a profile ranks 0 wherever its section
    // stands; they are compared with the raw Path text, not with the resolved folder.
    for (const std::string& section : ini.ReadSections())
        if (section.rfind("Install", 0) == 0)
            installDefaults.push_back(ini.ReadString(section, "Default", ""));
    for (const std::string& section : ini.ReadSections()) {
        if (section.rfind("Profile", 0) != 0)
            continue;
        const std::string path = ini.ReadString(section, "Path", "");
        if (path.empty())
            continue;
        const bool relative = ini.ReadInteger(section, "IsRelative", 1) != 0;
        const int rank = std::find(installDefaults.begin(), installDefaults.end(), path) != installDefaults.end() ? 0
                         : ini.ReadBool(section, "Default", false)                                              ? 1
                                                                                                                : 2;
        ranked.emplace_back(rank, relative ? root / path : fs::path(path));
    }
    // The stable sort keeps file order within a rank, and a duplicate keeps only its first,
    // best-ranked place. Example: Profile0 with Path a and Default=1, and Profile1 with Path b
    // named by an Install section, get ranks 1 and 0, so b comes first.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    for (const auto& [rank, path] : ranked)
        if (std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    return out;
}

} // namespace bm

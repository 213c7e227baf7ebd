/*
 * Plays sounds through an external command-line player. FindSoundPlayer searches PATH in a fixed
 * order each time it is called. PlaySoundFile checks that the file exists and that the player can
 * read its type, then starts the player detached. IconSoundFile maps a message-box icon to a
 * sound-theme name and searches each XDG data directory with three extensions. PlayIconSound falls
 * back to the display's bell when no file or no suitable player is found.
 */
#include "ui/soundsU.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <system_error>

namespace bm {

namespace {

std::string Lower(std::string s)
{
    // Lowercases only ASCII A–Z; every other byte, UTF-8 included, is left as it is.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// aplay reads only WAV (and raw) data; the two sound servers' players read
// Ogg too through libsndfile.
bool PlayerReads(const std::string& player, const std::filesystem::path& file)
{
    // Compared by file name, so the check works for the full path that FindSoundPlayer returns.
    if (std::filesystem::path(player).filename() != "aplay")
        return true;
    return Lower(file.extension().string()) == ".wav";
}

std::filesystem::path Found(const std::filesystem::path& file)
{
    std::error_code ec;
    // The error_code overload reports an error as false instead of throwing, so an unreadable path
    // counts as missing.
    return std::filesystem::is_regular_file(file, ec) ? file : std::filesystem::path();
}

const char* SoundNameOf(TMsgIcon icon)
{
    switch (icon) {
    case TMsgIcon::Application:
        return "bell";
    case TMsgIcon::Information:
        return "dialog-information";
    case TMsgIcon::Exclamation:
        return "dialog-warning";
    case TMsgIcon::Error:
        return "dialog-error";
    case TMsgIcon::Question:
        break;
    }
    // Question, and any value outside the listed cases, gets this name.
    return "dialog-question";
}

std::vector<std::filesystem::path> DataDirs()
{
    const char* env = std::getenv("XDG_DATA_DIRS");
    // An unset or empty variable falls back to the two default directories.
    const std::string dirs = env && *env ? env : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> out;
    std::string::size_type start = 0;
    while (start <= dirs.size()) {
        const std::string::size_type colon = dirs.find(':', start);
        const std::string one = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty entries from doubled or trailing colons are skipped. Example: "/a::/b:" gives /a
        // and /b.
        if (!one.empty())
            out.emplace_back(one);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return out;
}

} // namespace

std::string FindSoundPlayer()
{
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path.toStdString();
    }
    return {};
}

void PlaySoundFile(const std::filesystem::path& file)
{
    if (file.empty() || Found(file).empty())
        return;
    const std::string player = FindSoundPlayer();
    if (player.empty() || !PlayerReads(player, file))
        return;
    QStringList args;
    // -q quiets aplay's status output.
    if (std::filesystem::path(player).filename() == "aplay")
        args << QStringLiteral("-q");
    args << QString::fromStdString(file.string());
    // Detached: the window never waits for the sound, and a failure to start
    // is silence by design.
    QProcess::startDetached(QString::fromStdString(player), args);
}

std::filesystem::path IconSoundFile(TMsgIcon icon)
{
    const std::string name = SoundNameOf(icon);
    for (const std::filesystem::path& dir : DataDirs()) {
        const std::filesystem::path stereo = dir / "sounds" / "freedesktop" / "stereo";
        // Within a directory the extensions are tried in this order, and the first directory
        // holding any of them wins, so an .oga in an earlier directory beats a .wav in a later
        // one.
        for (const char* ext : {".oga", ".ogg", ".wav"}) {
            const std::filesystem::path file = Found(stereo / (name + ext));
            if (!file.empty())
                return file;
        }
    }
    return {};
}

void PlayIconSound(TMsgIcon icon)
{
    const std::filesystem::path file = IconSoundFile(icon);
    // The player is checked here as well, so a found file that cannot be played (an .oga with only
    // aplay) gives the bell instead of silence.
    const std::string player = file.empty() ? std::string() : FindSoundPlayer();
    if (!player.empty() && PlayerReads(player, file)) {
        PlaySoundFile(file);
        return;
    }
    QApplication::beep();
}

} // namespace bm

#pragma once
// Sounds: the new-mail sound file and the message box's sound of its icon.
// A sound is a courtesy: where no player or audio device exists nothing is
// heard and nothing is reported.
//
// Threads: main thread.

#include "ui/MsgBoxFr.h"

#include <filesystem>
#include <string>

namespace bm {

// The first of the command-line players "pw-play", "paplay" and "aplay" found
// on PATH (full path), or "" for none. Between them they cover PipeWire,
// PulseAudio and bare ALSA, so no audio library is linked.
std::string FindSoundPlayer();

// Starts the file playing and returns at once (the player runs detached). A
// missing file, no player, or a player that cannot start: silence.
void PlaySoundFile(const std::filesystem::path& file);

// The desktop's sound of the icon's kind from the freedesktop sound theme
// ("dialog-information", "dialog-warning", "dialog-error", "dialog-question",
// "bell"), found under $XDG_DATA_DIRS/sounds/freedesktop/stereo; "" when the
// theme has none.
std::filesystem::path IconSoundFile(TMsgIcon icon);

// Plays IconSoundFile(icon) when it exists and a player for it does, else
// the display's bell (QApplication::beep).
void PlayIconSound(TMsgIcon icon);

} // namespace bm

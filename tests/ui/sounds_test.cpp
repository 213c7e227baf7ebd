// Sounds are silent, never an error, where no player or file exists; the
// player is found on PATH, and the icon sounds come from the sound theme.
#include "ui/soundsU.h"

#include "tests/support/testenv.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace bm {
namespace {

void MakeProgram(const std::filesystem::path& file)
{
    test::WriteFileBytes(file, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(Sounds, ThePlayerIsFoundOnThePath)
{
    test::TempDir bin;
    test::ScopedEnv path("PATH", bin.path().c_str());
    EXPECT_EQ(FindSoundPlayer(), "");
    MakeProgram(bin.path() / "aplay");
    EXPECT_EQ(FindSoundPlayer(), (bin.path() / "aplay").string());
    MakeProgram(bin.path() / "paplay");
    EXPECT_EQ(FindSoundPlayer(), (bin.path() / "paplay").string()) << "a sound server's player first";
}

TEST(Sounds, WithoutAPlayerOrAFileNothingHappens)
{
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().c_str());
    test::WriteFileBytes(empty.path() / "new.wav", "RIFF");
    EXPECT_NO_THROW(PlaySoundFile(empty.path() / "new.wav"));
    EXPECT_NO_THROW(PlaySoundFile(empty.path() / "missing.wav"));
    EXPECT_NO_THROW(PlaySoundFile({}));
    EXPECT_NO_THROW(PlayIconSound(TMsgIcon::Error));
}

TEST(Sounds, IconSoundsComeFromTheSoundTheme)
{
    test::TempDir share;
    test::ScopedEnv dirs("XDG_DATA_DIRS", share.path().c_str());
    EXPECT_EQ(IconSoundFile(TMsgIcon::Exclamation), std::filesystem::path());
    const std::filesystem::path warning = share.path() / "sounds/freedesktop/stereo/dialog-warning.oga";
    test::WriteFileBytes(warning, "OggS");
    EXPECT_EQ(IconSoundFile(TMsgIcon::Exclamation), warning);
    EXPECT_EQ(IconSoundFile(TMsgIcon::Error), std::filesystem::path());
}

} // namespace
} // namespace bm

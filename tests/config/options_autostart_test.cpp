// Start with the system: the XDG autostart entry named by the application id.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "config/optionsU.h"
#include "core/commonsU.h"
#include "platform/shellU.h"
#include "tests/support/testenv.h"

namespace bm {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Each test gets an XDG_CONFIG_HOME of its own.
class OptionsAutostartTest : public testing::Test {
protected:
    // Saves the caller's XDG_CONFIG_HOME and points it at this test's temporary folder, so every
    // TOptions call and every Entry() path below resolve into the same private tree.
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? old : "";
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    // Puts the saved value back; a variable that was unset before the test comes back set to an
    // empty string rather than unset.
    void TearDown() override { setenv("XDG_CONFIG_HOME", saved_.c_str(), 1); }

    // The current entry: autostart/<application id>.desktop under the temporary config home, the
    // place TOptions is expected to write.
    std::filesystem::path Entry() const
    {
        return config_.path() / "autostart" / (GetApplicationId() + ".desktop");
    }
    // The entry named after the product name instead of the application id; TOptions must still
    // honour it and remove it on any switch.
    std::filesystem::path OlderEntry() const { return config_.path() / "autostart" / (GetProductName() + ".desktop"); }

    TempDir config_;
    std::string saved_;
};

TEST_F(OptionsAutostartTest, EntryFileIsNamedAfterTheApplicationId)
{
    // Holds only while SetUp has redirected XDG_CONFIG_HOME, since AutostartEntryFile is resolved
    // from it.
    EXPECT_EQ(TOptions::AutostartEntryFile(), Entry());
    EXPECT_EQ(Entry().filename(), "net.veldhaven.Brixmoor.desktop");
}

// An entry written by an earlier version keeps the program starting, and
// goes when the new one is written or autostart is switched off.
TEST_F(OptionsAutostartTest, TheOlderEntryCountsUntilItIsReplaced)
{
    // Written with the current entry text, so only its file name differs from a fresh entry and it
    // must read as on.
    WriteFileBytes(OlderEntry(), TOptions::AutostartEntryText(GetProgramFile()));
    TOptions o;
    EXPECT_TRUE(o.StartWithWindows());
    // Switching off must remove the older file too, or StartWithWindows would still find it.
    o.SetStartWithWindows(false);
    EXPECT_FALSE(std::filesystem::exists(OlderEntry()));
    EXPECT_FALSE(o.StartWithWindows());

    // This older entry names another program path, so it reads as off, yet writing the new entry
    // still removes it.
    WriteFileBytes(OlderEntry(), "[Desktop Entry]\nExec=\"" + GetProgramFile().string() + "-old\"\n");
    o.SetStartWithWindows(true);
    EXPECT_TRUE(std::filesystem::exists(Entry()));
    EXPECT_FALSE(std::filesystem::exists(OlderEntry()));
}

// The desktop's own switch (GNOME's and KDE's session settings) writes
// one of two keys into the user's entry.
TEST_F(OptionsAutostartTest, TheDesktopSwitchingItOffIsReadAsOffAndOnRewritesTheEntry)
{
    TOptions o;
    o.SetStartWithWindows(true);
    // Each round swaps the enabled key for one off key; 31 is the length of
    // "X-GNOME-Autostart-enabled=true\n" (30 characters plus the line feed).
    for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        std::string text = TOptions::AutostartEntryText(GetProgramFile());
        text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, off);
        WriteFileBytes(Entry(), text);
        EXPECT_FALSE(o.StartWithWindows()) << off;
        // Requesting on while the file reads off rewrites the entry, so the off key written by the
        // desktop is gone afterwards.
        o.SetStartWithWindows(true);
        EXPECT_TRUE(o.StartWithWindows()) << off;
    }
}

TEST_F(OptionsAutostartTest, OnWritesTheQuotedProgramPathAndOffRemovesIt)
{
    TOptions o;
    EXPECT_FALSE(o.StartWithWindows());
    o.SetStartWithWindows(true);
    EXPECT_TRUE(o.Modified());
    EXPECT_TRUE(o.StartWithWindows());
    const std::string text = ReadFileBytes(Entry());
    EXPECT_NE(text.find("\nExec=\"" + GetProgramFile().string() + "\"\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));

    // A fresh TOptions reads the entry left by o as on, so switching it off counts as a change and
    // deletes the file.
    TOptions other;
    other.SetStartWithWindows(false);
    EXPECT_TRUE(other.Modified());
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    EXPECT_FALSE(other.StartWithWindows());
}

TEST_F(OptionsAutostartTest, RequestingTheCurrentStateChangesNothing)
{
    TOptions o;
    // Off with no entry is the current state, and not even the autostart folder may be created.
    o.SetStartWithWindows(false); // no entry: nothing to remove
    EXPECT_FALSE(o.Modified());
    EXPECT_FALSE(std::filesystem::exists(Entry().parent_path()));

    o.SetStartWithWindows(true);
    // Cleared so the next call's effect on Modified can be seen alone.
    o.SetModified(false);
    // The extra line shows whether the entry gets rewritten: requesting on while already on must
    // leave the file untouched.
    WriteFileBytes(Entry(), ReadFileBytes(Entry()) + "Comment=kept\n");
    o.SetStartWithWindows(true);
    EXPECT_FALSE(o.Modified());
    EXPECT_NE(ReadFileBytes(Entry()).find("Comment=kept"), std::string::npos);
}

// ASCII upper case; the unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct EntryCase {
    const char* Name;
    std::string Text;
    bool On;
};

// On only when the [Desktop Entry] group's own Exec equals the quoted program path exactly, case
// included; CR LF line ends and later groups are tolerated, and an Exec in another group counts
// for nothing.
TEST_F(OptionsAutostartTest, OnOnlyForExactlyThisProgram)
{
    const std::string program = GetProgramFile().string();
    const EntryCase cases[] = {
        {"Ours", TOptions::AutostartEntryText(GetProgramFile()), true},
        {"CrLf", "[Desktop Entry]\r\nExec=\"" + program + "\"\r\n", true},
        {"Unquoted", "[Desktop Entry]\nExec=" + program + "\n", false},
        {"OtherCopy", "[Desktop Entry]\nExec=\"" + program + "-old\"\n", false},
        {"OtherCase", "[Desktop Entry]\nExec=\"" + Upper(program) + "\"\n", false},
        {"NoExec", "[Desktop Entry]\nType=Application\n", false},
        // Another group's Exec (a desktop action) is not the entry's own.
        {"ActionExecOnly", "[Desktop Entry]\nType=Application\n[Desktop Action CheckMail]\nExec=\"" + program + "\"\n", false},
        {"ActionAfterOurs", "[Desktop Entry]\nExec=\"" + program + "\"\n[Desktop Action X]\nExec=other\n", true},
        {"HiddenFalse", "[Desktop Entry]\nExec=\"" + program + "\"\nHidden=false\n", true},
        {"Empty", "", false},
    };
    for (const EntryCase& c : cases) {
        WriteFileBytes(Entry(), c.Text);
        // A new TOptions for each case, so nothing read for an earlier case can carry over.
        TOptions o;
        EXPECT_EQ(o.StartWithWindows(), c.On) << c.Name;
    }
}

TEST_F(OptionsAutostartTest, SpecialCharactersAreEscapedInTheExecLine)
{
    const std::string text = TOptions::AutostartEntryText("/opt/a b/$x\\y%z\"q");
    EXPECT_NE(text.find("\nExec=\"/opt/a b/\\\\$x\\\\\\\\y%%z\\\\\"q\"\n"), std::string::npos) << text;
}

TEST_F(OptionsAutostartTest, UnwritableFolderIsNotAnErrorButMarksModified)
{
    // A file where the autostart folder should be: the entry cannot be made.
    WriteFileBytes(config_.path() / "autostart", "not a folder");
    // The entry cannot be created, yet no exception escapes: the options are marked modified and
    // the state still reads off.
    TOptions o;
    o.SetStartWithWindows(true);
    EXPECT_TRUE(o.Modified());
    EXPECT_FALSE(o.StartWithWindows());
}

} // namespace
} // namespace bm

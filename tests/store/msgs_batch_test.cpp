// TMessageFileBatch: message files written whole but unsynced, made durable
// by one barrier.
#include "store/msgfilesU.h"

#include "core/mailmsgU.h"
#include "tests/support/testenv.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace bm {
namespace {

// The fixture points XDG_DATA_HOME at a fresh temporary folder for each test so that
// MessageFilePath resolves inside it, and puts the old value back in TearDown.
class MessageBatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string because the pointer getenv returns may not stay valid
        // after the setenv below.
        const char* old = std::getenv("XDG_DATA_HOME");
        oldXdg_ = old ? old : "";
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override { setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1); }

    // The body has a line that begins with a dot, which the stored form must stuff and loading
    // must unstuff, so the check after loading shows the file really is the stored form.
    static TMailMessage Message(const std::string& subject)
    {
        TMailMessage m;
        m.GetFrom().SetText("Ann <ann@example.org>");
        m.Recipients.SetFromText("bob@example.org");
        m.Subject = subject;
        m.Body = {"first", ".leading", "last"};
        return m;
    }
    // The count covers entries of every kind, subfolders included, so a leftover temporary or an
    // extra folder changes it.
    static int Entries(const std::filesystem::path& folder)
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
            ++n;
        return n;
    }

    test::TempDir dir_;
    std::string oldXdg_;
};

TEST_F(MessageBatchTest, SavedFileIsTheStoredFormAtOnceAndTheBarrierEmptiesThePendingList)
{
    TMessageFileBatch batch;
    // m2 is saved with the quarantine flag set, so its file goes to the Bad folder rather than
    // beside m1 and m3.
    batch.Save("Work", "m1", false, Message("one"));
    batch.Save("Work", "m2", true, Message("two"));
    batch.Save("Work", "m3", false, Message("three"));

    const auto inbox = MessageFilePath("Work", "m1", false);
    // Pending lists the written files in save order and keeps them until Sync.
    EXPECT_EQ(batch.Pending(), (std::vector<std::filesystem::path>{inbox, MessageFilePath("Work", "m2", true),
                                                                   MessageFilePath("Work", "m3", false)}));
    // Readable whole before the barrier.
    TMailMessage back;
    back.LoadFromFile(inbox);
    EXPECT_EQ(back.Subject, "one");
    EXPECT_EQ(back.Body, (std::vector<std::string>{"first", ".leading", "last"}));
    // The three entries are m1, m3 and the Bad folder created for m2; a temporary left from
    // write-then-rename would make a fourth.
    EXPECT_EQ(Entries(inbox.parent_path()), 3) << "m1, m3 and the Bad folder; no temporary";

    batch.Sync();
    EXPECT_TRUE(batch.Pending().empty());
    EXPECT_NO_THROW(batch.Sync()) << "an empty barrier has nothing to do";

}

TEST_F(MessageBatchTest, SavedFileReplacesAnOlderOneWhole)
{
    // SaveMessageText writes an older file first; the batch save must then replace its whole
    // content at once, before any Sync.
    SaveMessageText("Work", "m1", false, "old\r\n.\r\n");
    TMessageFileBatch batch;
    batch.SaveText("Work", "m1", false, "Subject: new\r\n\r\nbody\r\n.\r\n");
    EXPECT_EQ(test::ReadFileBytes(MessageFilePath("Work", "m1", false)), "Subject: new\r\n\r\nbody\r\n.\r\n");
    batch.Sync();
}

TEST_F(MessageBatchTest, VanishedFileFailsTheBarrierNamingItAndStillEmptiesTheList)
{
    TMessageFileBatch batch;
    batch.Save("Work", "m1", false, Message("one"));
    batch.Save("Work", "m2", false, Message("two"));
    const auto gone = MessageFilePath("Work", "m1", false);
    // Deleting a pending file makes the barrier's sync of it fail.
    std::filesystem::remove(gone);

    try {
        batch.Sync();
        FAIL() << "no failure reported";
    } catch (const std::runtime_error& e) {
        // The message has the form "Cannot sync <path>: <system error text>".
        EXPECT_EQ(std::string(e.what()), "Cannot sync " + gone.string() + ": No such file or directory");
    }
    // The failed fsync proved nothing a retry could repeat: the list is new.
    EXPECT_TRUE(batch.Pending().empty());
    // Once the failed barrier has cleared the list, the next one has nothing left to fail on.
    EXPECT_NO_THROW(batch.Sync());
}

TEST_F(MessageBatchTest, FailedSaveThrowsNamingTheFileAddsNothingAndLeavesNoTemporary)
{
    const auto file = MessageFilePath("Work", "m1", false);
    // A non-empty folder at the target path makes the final rename fail after the temporary has
    // been written.
    std::filesystem::create_directories(file / "inside"); // a folder stands where the file goes
    TMessageFileBatch batch;
    try {
        batch.Save("Work", "m1", false, Message("one"));
        FAIL() << "no failure reported";
    } catch (const std::runtime_error& e) {
        // The message must begin with the file's path and the step that failed.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write " + file.string() + ": rename: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(batch.Pending().empty());
    // Only the folder that was in the way remains, so the temporary was removed after the failure.
    EXPECT_EQ(Entries(file.parent_path()), 1);
}

TEST_F(MessageBatchTest, FoldersAreOpenedOncePerPassAndAgainAfterTheBarrier)
{
    TMessageFileBatch batch;
    batch.Save("Work", "m1", true, Message("one"));
    // Exists answers for the exact id and quarantine flag: the same id without the flag, or
    // another id, is false.
    EXPECT_TRUE(batch.Exists("Work", "m1", true));
    EXPECT_FALSE(batch.Exists("Work", "m1", false));
    EXPECT_FALSE(batch.Exists("Work", "m2", true));
    batch.Sync();

    // The next pass finds the folder gone (the user removed it meanwhile):
    // it is made again, not written through a stale handle.
    const auto folder = MessageFilePath("Work", "m1", true).parent_path();
    // Removing the whole account folder after the barrier forces the next Save to create the
    // folder again.
    std::filesystem::remove_all(folder.parent_path());
    batch.Save("Work", "m2", true, Message("two"));
    EXPECT_TRUE(std::filesystem::exists(folder / "m2.msg"));
    EXPECT_TRUE(batch.Exists("Work", "m2", true));
    EXPECT_NO_THROW(batch.Sync());
    // Exists refuses the account name ".." just as path building does.
    EXPECT_THROW(batch.Exists("..", "m2", false), std::runtime_error);
}

} // namespace
} // namespace bm

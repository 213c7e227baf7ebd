/*
 * Tests for writing a file in one step: WriteFileAtomic and TAtomicFileWriter must leave either
 * the old contents or the whole new ones, with no temporary file beside the target, and a failure
 * must throw EAtomicWriteError naming the file. A new file gets only owner read and write
 * permission, while a replaced file keeps its mode. A registry rooted where a folder cannot be
 * made must throw ERegistryError, and ReadWholeFile reports a missing file with false.
 */
#include "platform/atomicfile.h"

#include "platform/registry.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace bm {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

namespace fs = std::filesystem;

TEST(AtomicFile, NewFileIsPrivateAndComplete)
{
    TempDir dir;
    // The folder "sub" does not exist yet, so the write must create the parent folder too.
    const fs::path file = dir.path() / "sub" / "accounts.ini";
    // The length 8 is given explicitly so the string keeps its embedded NUL; the comparison then
    // proves that binary content is written whole.
    const std::string bytes("with\0nul", 8);
    WriteFileAtomic(file, bytes);
    EXPECT_EQ(ReadFileBytes(file), bytes);
    // Masking with perms::all drops the set-id and sticky bits, so only the nine permission bits
    // are compared with 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, ReplacedFileKeepsItsModeAndNoTemporaryIsLeft)
{
    TempDir dir;
    const fs::path file = dir.path() / "Eudora.ini";
    WriteFileBytes(file, "old");
    // The mode is set to 0640, unlike the 0600 given to new files, so the next check can see it
    // carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteFileAtomic(file, "new");
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Exactly one entry in the folder means the target itself, with no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureRemovesTheTemporaryAndNamesTheFile)
{
    TempDir dir;
    // Renaming a file over a folder fails at the last step.
    const fs::path target = dir.path() / "options.ini";
    // Writing into options.ini/keep makes options.ini a folder, which the final rename cannot
    // replace.
    WriteFileBytes(target / "keep", "kept");
    try {
        WriteFileAtomic(target, "new");
        FAIL() << "no exception";
    } catch (const EAtomicWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("options.ini"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(target / "keep"), "kept");
    // Only options.ini remains, so the temporary was removed after the failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, WriterStreamsPiecesAndLeavesTheFileAloneWithoutCommit)
{
    TempDir dir;
    const fs::path file = dir.path() / "knownmessages.dat";
    WriteFileBytes(file, "old");
    std::string expected;
    TAtomicFileWriter writer(file);
    // Small pieces, one larger than the writer's buffer, and more small ones.
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = "piece " + std::to_string(i) + "\n";
        writer.Write(piece);
        expected += piece;
    }
    // 1 << 20 is 1048576 bytes in one piece.
    const std::string big(1 << 20, 'b');
    writer.Write(big);
    writer.Write("end");
    expected += big + "end";
    EXPECT_EQ(ReadFileBytes(file), "old") << "nothing shows before the commit";
    writer.Commit();
    EXPECT_EQ(ReadFileBytes(file), expected);

    {
        // The writer is destroyed without Commit, so neither the target nor the directory count
        // may change.
        TAtomicFileWriter dropped(file);
        dropped.Write("new");
        // No commit: as when an exception comes on the way.
    }
    EXPECT_EQ(ReadFileBytes(file), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, RegistryThatCannotBeWrittenThrows)
{
    TempDir dir;
    WriteFileBytes(dir.path() / "blocker", "a file where the folder should be");
    // The store's root is a regular file, so no folder can be made under it.
    TRegistryStore reg(dir.path() / "blocker");
    EXPECT_THROW(reg.WriteString(THive::CurrentUser, "Software", "A", "1"), ERegistryError);
    // The failed write leaves nothing behind that a read could find.
    EXPECT_EQ(reg.ReadString(THive::CurrentUser, "Software", "A"), std::nullopt);
}

TEST(AtomicFile, ReadWholeFile)
{
    TempDir dir;
    // It starts non-empty, so the next check proves that a failed read clears the output.
    std::string bytes = "x";
    EXPECT_FALSE(ReadWholeFile(dir.path() / "missing", bytes));
    EXPECT_TRUE(bytes.empty());
    WriteFileBytes(dir.path() / "f", std::string(100000, 'a'));
    EXPECT_TRUE(ReadWholeFile(dir.path() / "f", bytes));
    EXPECT_EQ(bytes.size(), 100000u);
}

} // namespace
} // namespace bm

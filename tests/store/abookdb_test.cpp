// Thunderbird's address book read from outside: the values come through,
// the book is never changed or locked, changes still in its write-ahead log
// are seen, and a file that is no book fails with its name.
#include "store/abookdbU.h"

#include "store/dbU.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

const char* const kSchema =
    "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
    "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT);";

void AddProperty(TDatabase& db, const std::string& card, const std::string& name, const std::string& value)
{
    db.Prepare("INSERT INTO properties (card, name, value) VALUES (:c, :n, :v)")
        .Bind(":c", card)
        .Bind(":n", name)
        .Bind(":v", value)
        .Run();
}

class AbookDbTest : public testing::Test {
protected:
    std::filesystem::path Book() const { return dir_.path() / "a b?#%" / "abook.sqlite"; }

    void SetUp() override { std::filesystem::create_directories(Book().parent_path()); }

    test::TempDir dir_;
};

// The writer sits in its own block so its connection is closed before the bytes are snapshotted
// and the reader opens the book.
TEST_F(AbookDbTest, CardsKeepTheirOrderAndValuesAndTheBookStaysUntouched)
{
    {
        TDatabase db(Book());
        db.Exec(kSchema);
        // Rows go in with c2 first, and the cards come back in order of first appearance rather
        // than sorted by id, so c2 is expected first; LastName is among the rows but is never
        // checked.
        AddProperty(db, "c2", "DisplayName", "Zoe");
        AddProperty(db, "c2", "PrimaryEmail", "zoe@example.org");
        AddProperty(db, "c1", "PrimaryEmail", "Al@Example.org");
        AddProperty(db, "c1", "LastName", "Unused");
        AddProperty(db, "c2", "SecondEmail", "zoe@home.example");
        AddProperty(db, "c1", "_vCard", "BEGIN:VCARD\r\nEMAIL:al@example.org\r\nEND:VCARD\r\n");
    }
    // This is the byte image taken after the writer closed; after the read it must match exactly,
    // so any write, checkpoint or header touch by the reader fails the test.
    std::string before = test::ReadFileBytes(Book());

    auto cards = ReadAbookCards(Book());

    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].Card, "c2");
    EXPECT_EQ(cards[0].DisplayName, "Zoe");
    EXPECT_EQ(cards[0].PrimaryEmail, "zoe@example.org");
    EXPECT_EQ(cards[0].SecondEmail, "zoe@home.example");
    EXPECT_EQ(cards[1].PrimaryEmail, "Al@Example.org");
    EXPECT_EQ(cards[1].VCard, "BEGIN:VCARD\r\nEMAIL:al@example.org\r\nEND:VCARD\r\n");
    EXPECT_EQ(test::ReadFileBytes(Book()), before);
    // The reader must not leave a write-ahead log, a shared-memory index or a rollback journal
    // beside the book.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(std::filesystem::exists(Book().string() + suffix)) << suffix;
}

// A running Thunderbird keeps recent changes in the log until it checkpoints.
TEST_F(AbookDbTest, ChangesStillInTheLogOfAnOpenBookAreSeenAndTheLogIsLeftAlone)
{
    // The writer stays open for the whole test, so the book is read while another connection holds
    // it.
    TDatabase writer(Book());
    writer.Exec(kSchema);
    // With automatic checkpoints off, the insert stays in the -wal file and never reaches the main
    // file, so the reader sees it only by reading through the log.
    writer.Exec("PRAGMA wal_autocheckpoint=0");
    AddProperty(writer, "c1", "PrimaryEmail", "new@example.org");
    std::string wal = Book().string() + "-wal";
    // The test would prove nothing about the log if the insert had not landed there.
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    std::string walBefore = test::ReadFileBytes(wal);
    std::string bookBefore = test::ReadFileBytes(Book());

    auto cards = ReadAbookCards(Book());

    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].PrimaryEmail, "new@example.org");
    // Neither the log nor the book may change, so the reader must not have checkpointed or
    // rewritten either.
    EXPECT_EQ(test::ReadFileBytes(wal), walBefore);
    EXPECT_EQ(test::ReadFileBytes(Book()), bookBefore);
    AddProperty(writer, "c2", "PrimaryEmail", "later@example.org");  // the writer is not blocked
}

TEST_F(AbookDbTest, AFileThatIsNoBookFailsNamingIt)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // There are two ways to be no book: bytes that are no SQLite database at all, and a real
    // database without the properties table. Empty bytes select the second case.
    for (const Case& c : {Case{"not a database", std::string(4096, 'x')},
                          Case{"no properties table", ""}}) {
        // The previous case's file is removed so that each case starts from nothing.
        std::filesystem::remove(Book());
        if (c.bytes.empty()) {
            TDatabase db(Book());
            db.Exec("CREATE TABLE other (x)");
        } else {
            test::WriteFileBytes(Book(), c.bytes);
        }
        try {
            ReadAbookCards(Book());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EAbookError& e) {
            // The message must contain the full path, including the folder name with its unusual
            // characters.
            EXPECT_NE(std::string(e.what()).find(Book().string()), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

} // namespace
} // namespace bm

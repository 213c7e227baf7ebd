// A connection compiles each statement once and hands it out again reset and
// unbound; commits whose disk write was deferred become durable at one sync.
#include "store/dbU.h"

#include "tests/support/testenv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace bm {
namespace {

constexpr const char* kSelect = "SELECT v FROM t WHERE k=:k";

class DbCacheTest : public testing::Test {
protected:
    std::filesystem::path File() const { return dir_.path() / "cache.db"; }
    test::TempDir dir_;
};

TEST_F(DbCacheTest, AStatementGivenBackIsResetAndUnbound)
{
    TDatabase db(File());
    db.Exec("CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two')");
    {
        auto q = db.Prepare(kSelect);
        q.Bind(":k", 2);
        ASSERT_TRUE(q.Step()); // left in the middle of its rows
        EXPECT_EQ(q.Text(0), "two");
    }
    {
        auto q = db.Prepare(kSelect);
        EXPECT_FALSE(q.Step()) << "no binding left over: k is NULL";
        q.Bind(":k", 1);
        ASSERT_TRUE(q.Step());
        EXPECT_EQ(q.Text(0), "one");
        // The same text twice at once: the second is compiled anew.
        auto other = db.Prepare(kSelect);
        other.Bind(":k", 2);
        ASSERT_TRUE(other.Step());
        EXPECT_EQ(other.Text(0), "two");
        EXPECT_EQ(q.Text(0), "one");
    }
    // A statement compiled before the table changed still reads it right.
    db.Exec("DROP TABLE t; CREATE TABLE t (k INTEGER, v TEXT); INSERT INTO t VALUES (1, 'new')");
    auto q = db.Prepare(kSelect);
    q.Bind(":k", 1);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Text(0), "new");
}

TEST_F(DbCacheTest, AStatementMayOutliveItsConnection)
{
    std::optional<TStatement> kept;
    {
        TDatabase db(File());
        db.Exec("CREATE TABLE t (k INTEGER, v TEXT)");
        kept.emplace(db.Prepare(kSelect));
    }
    kept.reset(); // finalised, not given back to a cache that is gone
}

TEST_F(DbCacheTest, DeferredCommitsAreSeenAtOnceAndMadeDurableTogether)
{
    TDatabase writer(File());
    writer.Exec("CREATE TABLE t (k INTEGER, v TEXT)");
    writer.DeferDurability();
    for (int i = 0; i < 3; ++i) {
        TTransaction tx(writer);
        writer.Prepare("INSERT INTO t VALUES (:k, 'x')").Bind(":k", i).Run();
        tx.Commit();
    }
    TDatabase reader(File());
    auto q = reader.Prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0), 3);
    EXPECT_NO_THROW(writer.MakeCommitsDurable());
}

} // namespace
} // namespace bm

// The local POP3 server with a real client: curl, over plain text, STLS and
// TLS from the first byte (the self-signed certificate, so -k).

#include <gtest/gtest.h>

#include "core/synchronize.h"
#include "servers/pop3srvthdU.h"
#include "tests/servers/pop3srv_support.h"
#include "tests/support/peerprocess.h"

namespace bm {
namespace {

namespace fs = std::filesystem;
using test::RunAside;
using test::StoredMessage;

class Pop3Curl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/curl"))
            GTEST_SKIP() << "curl is not installed";
        thread_ = std::make_unique<TPOP3ServerThread>(env_.Settings());
        thread_->OnServerEvent = [this](TPOP3ServerThread&, const std::string& account, const std::string& id) {
            deleted_.push_back(account + "/" + id + (IsMainThread() ? "" : " (worker thread!)"));
        };
        thread_->Start();
    }
    void TearDown() override
    {
        if (thread_)
            thread_->Stop();
    }

    std::string Url(const std::string& path, bool implicitTls = false) const
    {
        const uint16_t port = implicitTls ? thread_->TlsPort() : thread_->PlainPort();
        return std::string(implicitTls ? "pop3s" : "pop3") + "://joe%40pop.example.com:secret@127.0.0.1:" +
               std::to_string(port) + path;
    }
    // Runs curl (off the main thread, which serves the event loop meanwhile);
    // true when it succeeded. Its output is in Output().
    bool Curl(std::vector<std::string> args, const std::string& output = {})
    {
        args.insert(args.begin(), {"/usr/bin/curl", "-sS", "--max-time", "30", "-o",
                                   output.empty() ? out_.string() : output});
        fs::remove(out_);
        bool ok = false;
        RunAside([&] { ok = test::RunCommand(args, log_); });
        return ok;
    }
    std::string Output() const { return test::ReadFileBytes(out_); }
    std::string Log() const { return test::ReadLog(log_); }

    test::Pop3Env env_;
    test::TempDir work_;
    fs::path out_ = work_.path() / "out";
    fs::path log_ = work_.path() / "curl.log";
    std::vector<std::string> deleted_;
    std::unique_ptr<TPOP3ServerThread> thread_;  // last: stopped first
};

TEST_F(Pop3Curl, RetrievesAMessageWithItsDotLinesUnstuffed)
{
    env_.AddMessage("Home", "m1", StoredMessage("Hello", {"first", ".dotted", "last"}));
    ASSERT_TRUE(Curl({Url("/1")})) << Log();
    EXPECT_EQ(Output(),
              "From: ann@example.net\r\nTo: joe@example.com\r\nSubject: Hello\r\n\r\nfirst\r\n.dotted\r\nlast\r\n");
}

TEST_F(Pop3Curl, ListsAndRetrievesSeveralOverOneConnection)
{
    env_.AddMessage("Home", "m1", StoredMessage("one", {"1"}));
    env_.AddMessage("Home", "m2", StoredMessage("two", {"2"}));
    ASSERT_TRUE(Curl({Url("/")})) << Log();
    const std::string size = std::to_string(StoredMessage("one", {"1"}).size() - 3);
    EXPECT_EQ(Output(), "1 " + size + "\r\n2 " + size + "\r\n");
    ASSERT_TRUE(Curl({"-X", "UIDL", Url("/")})) << Log();
    const std::string uidl = Output();
    EXPECT_TRUE(uidl == "1 m1\r\n2 m2\r\n" || uidl == "1 m2\r\n2 m1\r\n") << uidl;
    ASSERT_TRUE(Curl({Url("/[1-2]")}, (work_.path() / "m#1").string())) << Log();
    const std::string both = test::ReadFileBytes(work_.path() / "m1") + test::ReadFileBytes(work_.path() / "m2");
    EXPECT_NE(both.find("Subject: one"), std::string::npos) << both;
    EXPECT_NE(both.find("Subject: two"), std::string::npos) << both;
}

TEST_F(Pop3Curl, TopGivesTheHeader)
{
    env_.AddMessage("Home", "m1", StoredMessage("Hello", {"body line"}));
    ASSERT_TRUE(Curl({"-X", "TOP 1 0", Url("/")})) << Log();
    EXPECT_EQ(Output(), "From: ann@example.net\r\nTo: joe@example.com\r\nSubject: Hello\r\n\r\n");
}

TEST_F(Pop3Curl, DeleRemovesTheFileAndTellsTheMainThread)
{
    const fs::path file = env_.AddMessage("Home", "m1", StoredMessage("Hello", {"x"}));
    ASSERT_TRUE(Curl({"-X", "DELE 1", "-I", Url("/")})) << Log();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(deleted_, std::vector<std::string>{"Home/m1"});
}

// curl keeps one connection for the URLs of one run: DELE, then RSET, then
// its QUIT. RSET took the mark back, so nothing is removed (RFC 1939 §5).
TEST_F(Pop3Curl, DeleThenRsetRemovesNothing)
{
    const fs::path file = env_.AddMessage("Home", "m1", StoredMessage("Hello", {"x"}));
    ASSERT_TRUE(Curl({"-v", "-X", "DELE 1", "-I", Url("/"), "--next", "-v", "-X", "RSET", "-I", Url("/")})) << Log();
    EXPECT_NE(Log().find("Re-using existing connection"), std::string::npos) << Log();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(deleted_.empty());
}

// The file goes at curl's QUIT, and the main thread hears of it before curl
// has its answer.
TEST_F(Pop3Curl, DeleThenQuitRemovesOnlyTheMarkedMessage)
{
    const fs::path first = env_.AddMessage("Home", "m1", StoredMessage("one", {"x"}));
    const fs::path second = env_.AddMessage("Home", "m2", StoredMessage("two", {"y"}));
    ASSERT_TRUE(Curl({"-X", "UIDL", Url("/")})) << Log();
    const std::string markedId = Output().substr(2, 2);  // "1 m1\r\n..." or "1 m2\r\n..."
    ASSERT_TRUE(Curl({"-X", "DELE 1", "-I", Url("/"), "--next", "-o", out_.string(), "-X", "UIDL", Url("/")}))
        << Log();
    // Within the session the marked message is no longer listed, and the
    // other keeps its number.
    EXPECT_EQ(Output(), "2 " + std::string(markedId == "m1" ? "m2" : "m1") + "\r\n");
    EXPECT_FALSE(fs::exists(markedId == "m1" ? first : second));
    EXPECT_TRUE(fs::exists(markedId == "m1" ? second : first));
    EXPECT_EQ(deleted_, std::vector<std::string>{"Home/" + markedId});
}

TEST_F(Pop3Curl, RetrievesOverStlsAndOverTlsFromTheFirstByte)
{
    const std::string stored = StoredMessage("Secret", std::vector<std::string>(2000, "a line of body text"));
    env_.AddMessage("Home", "m1", stored);
    const std::string expected = stored.substr(0, stored.size() - 3);
    ASSERT_TRUE(Curl({"--ssl-reqd", "-k", Url("/1")})) << Log();
    EXPECT_EQ(Output(), expected);
    ASSERT_TRUE(Curl({"-k", Url("/1", true)})) << Log();
    EXPECT_EQ(Output(), expected);
}

TEST_F(Pop3Curl, RetrievesALargeMessage)
{
    std::string stored = "Subject: large\r\n\r\n";
    for (int i = 0; stored.size() < (3 << 20); ++i)
        stored += "line " + std::to_string(i) + " 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
    stored += ".\r\n";
    env_.AddMessage("Home", "big", stored);
    ASSERT_TRUE(Curl({"-k", Url("/1", true)})) << Log();
    EXPECT_EQ(Output(), stored.substr(0, stored.size() - 3));
}

TEST_F(Pop3Curl, AWrongPasswordIsRefused)
{
    env_.AddMessage("Home", "m1", StoredMessage("Hello", {"x"}));
    const std::string url = "pop3://joe%40pop.example.com:wrong@127.0.0.1:" + std::to_string(thread_->PlainPort()) + "/1";
    EXPECT_FALSE(Curl({url}));
    EXPECT_NE(Log().find("Access denied"), std::string::npos) << Log();
}

} // namespace
} // namespace bm

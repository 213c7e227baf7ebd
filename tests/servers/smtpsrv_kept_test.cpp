// The relay's upstream sessions as the mail client sees them: its messages
// share the account's open session, the session ends with QUIT when the
// server stops, a reply lost after the data reaches the client as a
// temporary failure (never as a second delivery), and clients sending at
// the same time each hear the truth about their own messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/smtpsrv_support.h"
#include "tests/support/scriptedsmtp.h"
#include "tests/support/smtpsink.h"

namespace bm::test {
namespace {

// Canned upstream steps, each pairing the line the relay must send with the reply the script gives
// back; each test strings them in the order one or more relayed messages need.
const ScriptStep kGreet{"<connect>", "220 upstream.test ESMTP\r\n"};
const ScriptStep kEhlo{"EHLO", "250 upstream.test\r\n"};
const ScriptStep kMail{"MAIL FROM:<joe@home.example>", "250 ok\r\n"};
const ScriptStep kRcpt{"RCPT TO:<ann@x.example>", "250 ok\r\n"};
const ScriptStep kData{"DATA", "354 go on\r\n"};
const ScriptStep kDot{".", "250 queued\r\n"};
const ScriptStep kRset{"RSET", "250 ok\r\n"};
const ScriptStep kQuit{"QUIT", "221 bye\r\n"};

class SmtpKeptTest : public ::testing::Test {
protected:
    // Builds the relay around one account, Home, whose sender address is routed to the given
    // upstream port; call it before Send, since Send reads server_.
    void Start(uint16_t upstream)
    {
        env_.Options().SetWhitelistRecipients(false);
        env_.AddAccount("Home", {"joe@home.example"}, upstream);
        // Every kept session is tested with RSET, so the upstream's script
        // does not depend on how fast the client is.
        env_.Settings().sender.keptSessionQuietMs = 0;
        server_ = std::make_unique<TLocalSMTPServerMdl>(env_.Settings());
        // Port 0 leaves the choice of port to the system; clients reach the server through Port().
        server_->StartListening(TTlsMode::Explicit, 0);
    }
    // Messages over one client session; the reply to each one's data.
    std::vector<std::string> Send(const std::vector<std::string>& subjects)
    {
        // Filled inside the lambda and read only after RunAside returns, so the lambda must have
        // run to completion by then.
        std::vector<std::string> replies;
        RunAside([&] {
            SmtpClient client(server_->Port());
            // The greeting has to be read before EHLO so that each later Reply lines up with its
            // own command.
            client.Reply();
            client.Cmd("EHLO client.example");
            for (const std::string& subject : subjects) {
                client.Cmd("MAIL FROM:<joe@home.example>");
                client.Cmd("RCPT TO:<ann@x.example>");
                client.Cmd("DATA");
                client.Send(DataBlock(SimpleMessage("joe@home.example", "ann@x.example", subject)));
                // Only the reply to the data block is kept; the replies to MAIL, RCPT and DATA are
                // not checked here.
                replies.push_back(client.Reply());
            }
            client.Cmd("QUIT");
        });
        return replies;
    }

    SmtpEnv env_;
    std::unique_ptr<TLocalSMTPServerMdl> server_;
};

TEST_F(SmtpKeptTest, MessagesShareTheAccountsSessionUntilTheServerStops)
{
    // The second message begins with RSET, the check of the kept session, and carries no new
    // greeting or EHLO; the final QUIT is expected only once the server stops.
    ScriptedSmtpServer upstream({kGreet, kEhlo, kMail, kRcpt, kData, kDot, kRset, kMail, kRcpt, kData, kDot, kQuit});
    Start(upstream.Port());
    EXPECT_EQ(Send({"first"}), std::vector<std::string>{"250 Ok"});
    // Another client connection, the same account: the same session.
    EXPECT_EQ(Send({"second"}), std::vector<std::string>{"250 Ok"});
    server_->StopListening();
    // Holds the lines the upstream received, so the last one shows how the session ended.
    const std::vector<std::string> lines = upstream.Finish();
    EXPECT_TRUE(upstream.Mismatches().empty()) << ::testing::PrintToString(upstream.Mismatches());
    // A single connection proves that the second client connection reused the first one's upstream
    // session.
    EXPECT_EQ(upstream.Connections(), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "QUIT");
    EXPECT_TRUE(env_.Errors().empty());
}

TEST_F(SmtpKeptTest, ReplyLostAfterTheDataIsATemporaryFailureAndNothingIsSentTwice)
{
    // After the second message's dot, the script gives no reply and then closes, so the reply is
    // lost after the data has gone out.
    ScriptedSmtpServer upstream({kGreet, kEhlo, kMail, kRcpt, kData, kDot, kRset, kMail, kRcpt, kData, {".", ""},
                                 {"<close>", ""}});
    Start(upstream.Port());
    // The first message is confirmed normally; the second gets a temporary 451 rather than a
    // success or a permanent refusal, so the client keeps it and tries again later.
    EXPECT_EQ(Send({"first", "second"}),
              (std::vector<std::string>{
                  "250 Ok", "451 4.4.2 The account's server did not confirm the message; try again later"}));
    server_->StopListening();
    upstream.Finish();
    EXPECT_TRUE(upstream.Mismatches().empty()) << ::testing::PrintToString(upstream.Mismatches());
    // No second connection means the relay did not reconnect to resend the message whose reply was
    // lost.
    EXPECT_EQ(upstream.Connections(), 1);
    const auto errors = env_.Errors();
    // Exactly one error is recorded, naming the account whose upstream dropped the session.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].account, "Home");
    EXPECT_EQ(errors[0].message, "Connection Closed Gracefully.");
}

TEST_F(SmtpKeptTest, ClientsSendingAtOnceEachHaveEveryMessageDeliveredOnce)
{
    SmtpSink sink;
    Start(sink.Port());
    constexpr int kClients = 4;
    constexpr int kEach = 3;
    // One vector per client, indexed by n, so each thread writes only its own and needs no lock.
    std::vector<std::vector<std::string>> replies(kClients);
    RunAside([&] {
        std::vector<std::thread> clients;
        for (int n = 0; n < kClients; ++n)
            clients.emplace_back([&, n] {
                SmtpClient client(server_->Port());
                client.Reply();
                client.Cmd("EHLO client.example");
                for (int i = 0; i < kEach; ++i) {
                    client.Cmd("MAIL FROM:<joe@home.example>");
                    client.Cmd("RCPT TO:<ann@x.example>");
                    client.Cmd("DATA");
                    // Subjects are unique per client and message: client 2's second message is
                    // "c2m1".
                    const std::string subject = "c" + std::to_string(n) + "m" + std::to_string(i);
                    client.Send(DataBlock(SimpleMessage("joe@home.example", "ann@x.example", subject)));
                    replies[static_cast<std::size_t>(n)].push_back(client.Reply());
                }
                client.Cmd("QUIT");
            });
        // Joined inside RunAside, so every reply is in place before the checks below read them.
        for (auto& t : clients)
            t.join();
    });
    for (const auto& each : replies)
        EXPECT_EQ(each, std::vector<std::string>(kEach, "250 Ok"));
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kClients * kEach));
    for (int n = 0; n < kClients; ++n)
        for (int i = 0; i < kEach; ++i) {
            // The "Subject: " prefix and the CR LF bound the match on both sides, so "c1m1" cannot
            // be counted inside a longer subject such as "c1m10".
            const std::string subject = "Subject: c" + std::to_string(n) + "m" + std::to_string(i) + "\r\n";
            // Exactly one copy per subject catches both a lost message and one delivered twice.
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [&](const SmtpReceived& m) { return m.data.find(subject) != std::string::npos; }),
                      1)
                << subject;
        }
    EXPECT_TRUE(env_.Errors().empty());
}

} // namespace
} // namespace bm::test

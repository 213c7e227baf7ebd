// Relays over a kept session (keepSessionMs): the account's next message
// goes over the open connection; a kept session the server dropped carries
// nothing, and the message goes once over a new one; a message whose data
// went out whole is never sent a second time, whatever became of the reply.
// Kept sessions end with QUIT when idle too long, when the account's
// settings change, and when the sender closes them.
#include "tests/proto/mailsender_support.h"

#include "proto/smtpsessionU.h"
#include "proto/smtpsessionpoolU.h"
#include "tests/support/smtpsink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bm {
namespace {

using test::ScriptedSmtpServer;
using test::ScriptStep;
using test::SenderWorld;

using namespace test::steps;

const ScriptStep kRset{"RSET", "250 ok\r\n"};
const ScriptStep kHangUp{"<close>", ""};

const Script kOpen{kGreet, kEhlo};
const Script kMessage{kMail, kRcpt, kData, kDot};

// quietMs 0: every kept session is tested with RSET before it is used.
TMailSenderSettings KeepingSettings(int keepMs = 60000, int quietMs = 0)
{
    TMailSenderSettings s = test::FastSettings(300);
    s.keepSessionMs = keepMs;
    s.keptSessionQuietMs = quietMs;
    s.keptSessionProbeMs = 300;
    return s;
}

// What the sender said of one message.
struct Outcome {
    bool sent;
    bool unconfirmed = false;
    std::string lastError;
};
const Outcome kSent{true, false, ""};

struct KeptCase {
    const char* name;
    Script script;
    std::vector<Outcome> outcomes;  // one message each, in order
    int connections;
    bool loginRequired = false;
    int quietMs = 0;  // see KeepingSettings
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class SenderKept : public testing::TestWithParam<KeptCase> {};

TEST_P(SenderKept, EachMessageIsSentOnceAndOnlyOnce)
{
    const KeptCase& c = GetParam();
    ScriptedSmtpServer server(c.script);
    SenderWorld w(server.Port(), 0, KeepingSettings(60000, c.quietMs));
    w.account->Outgoing().SetLoginRequired(c.loginRequired);
    w.sender->CaptureErrors = true;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        w.sender->LastError.clear();
        EXPECT_EQ(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true), c.outcomes[i].sent);
        EXPECT_EQ(w.sender->LastRelay().Unconfirmed, c.outcomes[i].unconfirmed);
        EXPECT_EQ(w.sender->LastError, c.outcomes[i].lastError);
    }
    w.sender.reset();  // a kept session ends with QUIT
    const std::vector<std::string> lines = server.Finish();
    EXPECT_TRUE(server.Mismatches().empty()) << testing::PrintToString(server.Mismatches());
    EXPECT_EQ(server.Connections(), c.connections);
    // Nothing the script did not ask for: a message sent twice would show
    // a DATA line more.
    const auto datas = std::count(lines.begin(), lines.end(), "DATA");
    const auto expected = std::count_if(c.script.begin(), c.script.end(),
                                        [](const ScriptStep& s) { return s.expect == "DATA"; });
    EXPECT_EQ(datas, expected) << testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, SenderKept,
    testing::Values(
        KeptCase{"next_message_goes_over_the_open_session",
                 Join({kOpen, kMessage, {kRset}, kMessage, {kRset}, kMessage, {kQuit}}),
                 {kSent, kSent, kSent}, 1},
        // Within a batch the session is only looked at, not reset.
        KeptCase{"next_message_of_a_batch_goes_without_a_reset",
                 Join({kOpen, kMessage, kMessage, {kQuit}}), {kSent, kSent}, 1, false, 60000},
        KeptCase{"batch_session_the_server_closed_is_replaced",
                 Join({kOpen, kMessage, {kHangUp}, kOpen, kMessage, {kQuit}}), {kSent, kSent}, 2, false, 60000},
        KeptCase{"a_session_that_logged_in_stays_logged_in",
                 Join({{kGreet, kEhloAuth}, kLogin, kMessage, {kRset}, kMessage, {kQuit}}),
                 {kSent, kSent}, 1, true},
        KeptCase{"session_the_server_closed_while_idle_is_replaced",
                 Join({kOpen, kMessage, {kHangUp}, kOpen, kMessage, {kQuit}}), {kSent, kSent}, 2},
        KeptCase{"idle_time_out_reply_of_the_server_is_not_taken_for_an_answer",
                 Join({kOpen, kMessage, {{"<close>", "421 4.4.2 fake.test idle too long\r\n"}}, kOpen, kMessage,
                       {kQuit}}),
                 {kSent, kSent}, 2},
        KeptCase{"silent_session_fails_its_reset_and_is_replaced",
                 Join({kOpen, kMessage, {{"RSET", ""}}, kOpen, kMessage, {kQuit}}), {kSent, kSent}, 2},
        KeptCase{"server_closing_at_mail_sends_the_message_over_a_new_session",
                 Join({kOpen, kMessage, {kRset, {"MAIL", "421 4.3.2 shutting down\r\n"}, kHangUp}, kOpen, kMessage,
                       {kQuit}}),
                 {kSent, kSent}, 2},
        KeptCase{"kept_session_dropped_before_the_data_sends_the_message_over_a_new_session",
                 Join({kOpen, kMessage, {kRset, kMail, {"RCPT", ""}, kHangUp}, kOpen, kMessage, {kQuit}}),
                 {kSent, kSent}, 2},
        // A server that is only slow would be as slow on a new connection,
        // and the client may have given up meanwhile.
        KeptCase{"kept_session_timing_out_is_not_tried_again",
                 Join({kOpen, kMessage, {kRset, {"MAIL", ""}}}), {kSent, {false, false, "Read timed out."}}, 1},
        // The server may hold the message already: not sent again, and the
        // client of the relay must hear that it is not confirmed.
        KeptCase{"reply_to_the_data_lost_on_a_kept_session_is_not_sent_again",
                 Join({kOpen, kMessage, {kRset, kMail, kRcpt, kData, {".", ""}, kHangUp}}),
                 {kSent, {false, true, "Connection Closed Gracefully."}}, 1},
        KeptCase{"reply_to_the_data_lost_on_a_new_session_is_not_sent_again",
                 Join({kOpen, {kMail, kRcpt, kData, {".", ""}, kHangUp}}),
                 {{false, true, "Connection Closed Gracefully."}}, 1},
        KeptCase{"time_out_after_the_data_is_unconfirmed",
                 Join({kOpen, {kMail, kRcpt, kData, {".", ""}, kQuit}}), {{false, true, "Read timed out."}}, 1},
        // Only a kept session is given a second chance: a new one that fails
        // is a failure of the account's server.
        KeptCase{"new_session_dropped_before_the_data_is_a_failure",
                 Join({kOpen, {kMail, {"RCPT", ""}, kHangUp}}), {{false, false, "Connection Closed Gracefully."}}, 1},
        // A refusal leaves the session in step, and it carries the next one.
        KeptCase{"session_stays_after_a_refused_recipient",
                 Join({kOpen,
                       {kMail, {"RCPT", "550 5.1.1 <bob@example.org>: User unknown\r\n"}, kRset},
                       {kRset}, kMessage, {kQuit}}),
                 {{false, false, "5.1.1 <bob@example.org>: User unknown"}, kSent}, 1}),
    [](const testing::TestParamInfo<KeptCase>& i) { return std::string(i.param.name); });

// --- When kept sessions end ----------------------------------------------------

TEST(SenderKeptEnd, IdleSessionEndsWithQuitAfterItsTime)
{
    ScriptedSmtpServer server(Join({kOpen, kMessage, {kQuit}}));
    SenderWorld w(server.Port(), 0, KeepingSettings(200));
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    // The sender lives on: its own thread says QUIT.
    const std::vector<std::string> lines = server.Finish();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "QUIT");
    EXPECT_TRUE(server.Mismatches().empty()) << testing::PrintToString(server.Mismatches());
    EXPECT_EQ(w.sender->KeptSessionCount(), 0u);
}

TEST(SenderKeptEnd, ChangedAccountSettingsEndTheIdleSession)
{
    ScriptedSmtpServer server(Join({kOpen, kMessage, {kQuit}}));
    SenderWorld w(server.Port(), 0, KeepingSettings());
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    EXPECT_EQ(w.sender->KeptSessionCount(), 1u);
    w.account->Outgoing().SetServer("localhost");
    const std::vector<std::string> lines = server.Finish();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "QUIT");
    EXPECT_EQ(w.sender->KeptSessionCount(), 0u);
}

TEST(SenderKeptEnd, NewCredentialsGoOverANewSession)
{
    // The same account, a changed password: the session that logged in with
    // the old one is not used for the next message.
    const Script newLogin{{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                          {"c210cHVzZXI=", "334 UGFzc3dvcmQ6\r\n"},
                          {"bmV3cGFzcw==", "235 ok\r\n"}};
    ScriptedSmtpServer server(
        Join({{kGreet, kEhloAuth}, kLogin, kMessage, {kQuit}, {kGreet, kEhloAuth}, newLogin, kMessage, {kQuit}}));
    SenderWorld w(server.Port(), 0, KeepingSettings());
    w.account->Outgoing().SetLoginRequired(true);
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    w.account->Outgoing().SetPassword("newpass");
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    w.sender->CloseKeptSessions();
    server.Finish();
    EXPECT_TRUE(server.Mismatches().empty()) << testing::PrintToString(server.Mismatches());
    EXPECT_EQ(server.Connections(), 2);
}

TEST(SenderKeptEnd, LoginLearnedOnARetryIsKeptWithItsSession)
{
    // Refused without login, sent with it: the session that logged in is the
    // one the account's next message takes.
    ScriptedSmtpServer server(Join({{kGreet, kEhloAuth, {"MAIL", "530 5.7.0 Authentication required\r\n"}, kQuit},
                                    {kGreet, kEhloAuth},
                                    kLogin,
                                    kMessage,
                                    {kRset},
                                    kMessage,
                                    {kQuit}}));
    SenderWorld w(server.Port(), 0, KeepingSettings());
    w.sender->CaptureErrors = true;
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    EXPECT_TRUE(w.account->Outgoing().LoginRequired());
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    w.sender.reset();
    server.Finish();
    EXPECT_TRUE(server.Mismatches().empty()) << testing::PrintToString(server.Mismatches());
    EXPECT_EQ(server.Connections(), 2);
}

TEST(SenderKeptEnd, WithoutKeepSessionEveryRelayEndsWithQuit)
{
    // The Mail check's sender keeps nothing.
    ScriptedSmtpServer server(Join({kOpen, kMessage, {kQuit}}));
    SenderWorld w(server.Port());
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true));
    EXPECT_EQ(w.sender->KeptSessionCount(), 0u);
    const std::vector<std::string> lines = server.Finish();
    EXPECT_EQ(lines.back(), "QUIT");
}

// --- Against a real server ---------------------------------------------------------

// Local ports of this machine's established IPv4 connections to remotePort.
std::vector<int> LocalPortsTo(int remotePort)
{
    std::vector<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state;
        row >> slot >> local >> remote >> state;
        const auto port = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        if (state == "01" && port(remote) == remotePort)
            ports.push_back(port(local));
    }
    return ports;
}

TEST(SenderKeptPeers, SessionThatStartedTlsAndLoggedInCarriesTheNextMessage)
{
    test::SmtpSinkOptions so;
    so.user = "smtpuser";
    so.password = "smtppass";
    so.requireAuth = true;
    test::SmtpSink sink(so);
    SenderWorld w(sink.Port(), 1, [] {
        TMailSenderSettings s = test::FastSettings();
        s.keepSessionMs = 60000;
        return s;
    }());
    w.account->Outgoing().SetLoginRequired(true);
    w.sender->CaptureErrors = true;

    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true)) << w.sender->LastError;
    const std::vector<int> first = LocalPortsTo(sink.Port());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(w.sender->SendMail(*w.account, test::SimpleMessage("bob@example.org"), true)) << w.sender->LastError;
    EXPECT_EQ(LocalPortsTo(sink.Port()), first);
    ASSERT_TRUE(sink.WaitForMessages(2, std::chrono::seconds(20))) << sink.Log();
    for (const auto& got : sink.Messages()) {
        EXPECT_TRUE(got.tls);
        EXPECT_EQ(got.authUser, "smtpuser");
    }
    w.sender.reset();
}

// --- The pool itself, without a network ------------------------------------------

TSmtpSessionKey Key(const std::string& account, const std::string& password = "p")
{
    TSmtpSessionKey key;
    key.account = account;
    key.host = "smtp.example";
    key.port = 25;
    key.userName = "u";
    key.password = password;
    return key;
}

std::unique_ptr<TSmtpSession> Unopened(const TMailSenderSettings& settings)
{
    return std::make_unique<TSmtpSession>(settings, TSmtpSessionSetup{});
}

TEST(SmtpSessionPool, ASessionIsHandedToOneTakerOnly)
{
    const TMailSenderSettings settings;
    TSmtpSessionPool pool(60000, {});
    TSmtpSession* first = nullptr;
    {
        auto session = Unopened(settings);
        first = session.get();
        pool.Put(Key("Work"), std::move(session));
    }
    pool.Put(Key("Home"), Unopened(settings));
    EXPECT_EQ(pool.IdleCount(), 2u);
    const auto taken = pool.Take(Key("Work"));
    EXPECT_EQ(taken.get(), first);
    EXPECT_EQ(pool.Take(Key("Work")), nullptr);
    EXPECT_EQ(pool.IdleCount(), 1u);
}

TEST(SmtpSessionPool, AnAccountKeepsOneSessionAndOnlyUnderItsOwnSettings)
{
    const TMailSenderSettings settings;
    TSmtpSessionPool pool(60000, {});
    pool.Put(Key("Work"), Unopened(settings));
    pool.Put(Key("Work"), Unopened(settings));
    EXPECT_EQ(pool.IdleCount(), 1u);
    // Another password: the kept session is not handed out, and ends.
    EXPECT_EQ(pool.Take(Key("Work", "other")), nullptr);
    EXPECT_EQ(pool.IdleCount(), 0u);
}

} // namespace
} // namespace bm

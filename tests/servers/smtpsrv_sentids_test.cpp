// The relay remembers the Message-ID of what the user sent, so that the Mail
// check can let the replies to it pass; only what really went out counts.
#include "store/ffdatamdl.h"
#include "tests/servers/smtpsrv_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/dbU.h"

namespace bm::test {
namespace {

class SmtpSentIdsTest : public testing::Test {
protected:
    void SetUp() override
    {
        database_ = env_.Folder() / "quarantine.db";
        data_ = std::make_unique<TFFData>(database_);
        env_.Settings().database = database_;
        env_.Options().SetWhitelistRecipients(false);
    }

    struct Mail {
        std::string from;
        std::string to;
        std::string text;
    };

    // The messages one after another through one raw session; the replies
    // to their data.
    std::vector<std::string> SendAll(uint16_t port, const std::vector<Mail>& mails)
    {
        std::vector<std::string> replies;
        RunAside([&] {
            SmtpClient client(port);
            client.Reply();
            client.Cmd("EHLO client.example");
            for (const Mail& mail : mails) {
                client.Cmd("MAIL FROM:<" + mail.from + ">");
                client.Cmd("RCPT TO:<" + mail.to + ">");
                client.Cmd("DATA");
                client.Send(DataBlock(mail.text));
                replies.push_back(client.Reply());
            }
            client.Cmd("QUIT");
        });
        return replies;
    }

    std::string Send(uint16_t port, const std::string& from, const std::string& to, const std::string& text)
    {
        const std::vector<std::string> replies = SendAll(port, {{from, to, text}});
        return replies.empty() ? std::string() : replies.front();
    }

    static Mail Numbered(int n)
    {
        const std::string id = "<batch." + std::to_string(n) + "@home.example>";
        return {"joe@home.example", "ann@far.example",
                SimpleMessage("joe@home.example", "ann@far.example", "batch", "Message-ID: " + id + "\r\n")};
    }

    SmtpEnv env_;
    std::filesystem::path database_;
    std::unique_ptr<TFFData> data_;
};

TEST_F(SmtpSentIdsTest, RelayedMessagesAreRecordedRefusedAndUnknownOnesNot)
{
    SmtpSinkOptions refusing;
    refusing.refuseRecipients = {"gone@far.example"};
    SmtpSink sink(refusing);
    env_.AddAccount("Home", {"joe@home.example"}, sink.Port());
    TLocalSMTPServerMdl server(env_.Settings());
    server.StartListening(TTlsMode::None, 0);

    EXPECT_EQ(Send(server.Port(), "joe@home.example", "ann@far.example",
                   SimpleMessage("joe@home.example", "ann@far.example", "q",
                                 "Message-ID: <Question.1@home.example>\r\n")),
              "250 Ok");
    EXPECT_NE(Send(server.Port(), "joe@home.example", "gone@far.example",
                   SimpleMessage("joe@home.example", "gone@far.example", "r",
                                 "Message-ID: <refused.2@home.example>\r\n")),
              "250 Ok");
    EXPECT_NE(Send(server.Port(), "stranger@else.example", "ann@far.example",
                   SimpleMessage("stranger@else.example", "ann@far.example", "u",
                                 "Message-ID: <unknown.3@else.example>\r\n")),
              "250 Ok");
    server.StopListening();

    EXPECT_TRUE(data_->AnySentMessage({"question.1@home.example"}, {TSentKind::Relayed}));
    EXPECT_FALSE(data_->AnySentMessage({"refused.2@home.example"}, {TSentKind::Relayed}));
    EXPECT_FALSE(data_->AnySentMessage({"unknown.3@else.example"}, {TSentKind::Relayed}));
}

// The rows are written aside from the relay, several to a commit; none of
// a batch may be lost, nor those still in hand when the server stops.
TEST_F(SmtpSentIdsTest, EveryMessageOfASessionIsRecorded)
{
    SmtpSink sink;
    env_.AddAccount("Home", {"joe@home.example"}, sink.Port());
    TLocalSMTPServerMdl server(env_.Settings());
    server.StartListening(TTlsMode::None, 0);
    std::vector<Mail> batch;
    for (int n = 1; n <= 5; ++n)
        batch.push_back(Numbered(n));
    EXPECT_EQ(SendAll(server.Port(), batch), std::vector<std::string>(5, "250 Ok"));
    server.StopListening();

    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(data_->AnySentMessage({"batch." + std::to_string(n) + "@home.example"}, {TSentKind::Relayed}))
            << n;
}

// Another writer holds the database (the Mail check commits a message): the
// client hears of its message at once, and the row follows once the
// database is free rather than being dropped after the busy time-out.
TEST_F(SmtpSentIdsTest, ADatabaseBusyWithAnotherWriterDelaysOnlyTheRow)
{
    SmtpSink sink;
    env_.AddAccount("Home", {"joe@home.example"}, sink.Port());
    TLocalSMTPServerMdl server(env_.Settings());
    server.StartListening(TTlsMode::None, 0);
    {
        TTransaction otherWriter(data_->Database());
        EXPECT_EQ(SendAll(server.Port(), {Numbered(1), Numbered(2)}), std::vector<std::string>(2, "250 Ok"));
    }
    server.StopListening();
    EXPECT_TRUE(data_->AnySentMessage({"batch.1@home.example"}, {TSentKind::Relayed}));
    EXPECT_TRUE(data_->AnySentMessage({"batch.2@home.example"}, {TSentKind::Relayed}));
    EXPECT_EQ(sink.Messages().size(), 2u);
}

TEST_F(SmtpSentIdsTest, AMissingTableDoesNotFailTheRelay)
{
    SmtpSink sink;
    env_.AddAccount("Home", {"joe@home.example"}, sink.Port());
    data_.reset();
    std::filesystem::remove(database_);
    env_.Settings().database = env_.Folder() / "missing" / "quarantine.db";
    TLocalSMTPServerMdl server(env_.Settings());
    server.StartListening(TTlsMode::None, 0);

    EXPECT_EQ(Send(server.Port(), "joe@home.example", "ann@far.example",
                   SimpleMessage("joe@home.example", "ann@far.example", "q", "Message-ID: <a@home.example>\r\n")),
              "250 Ok");
    server.StopListening();
    EXPECT_EQ(sink.Messages().size(), 1u);
}

} // namespace
} // namespace bm::test

// The road of one message from an unknown sender with every peer real: a
// Dovecot POP3 server holds the account's mailbox, an aiosmtpd sink takes
// the challenge, the program's checker sorts the mail and its own local
// POP3 server hands the released message to a mail client (curl). The test
// plays the mail network and the sender: it delivers the message and the
// sender's quoting reply into the mailbox.
#include "check/basethreadU.h"
#include "check/chkthreadU.h"
#include "core/errorsU.h"
#include "servers/pop3srvthdU.h"
#include "tests/check/remotechk_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/peerprocess.h"
#include "tests/support/smtpsink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

namespace bm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only against a hang: nothing here waits for a time to pass.
constexpr auto kHangGuard = 120s;

// The account's real POP3 login holds an at sign itself, so the local
// login name "user@host" has two and is split at the last.
const std::string kPop3User = "alice@mail.example";
const std::string kPop3Password = "pw alice";
const std::string kAddress = "alice@home.example";
const std::string kSender = "bob@far.example";

// What the sender's mail program sends: MIME, 8-bit text, a folded header,
// lines that need dot-stuffing (one of them a lone "."), a long line and
// trailing blanks, all of which must come back untouched.
std::string OriginalMessage()
{
    std::string m = "From: Bob =?UTF-8?Q?M=C3=BCller?= <bob@far.example>\r\n"
                    "To: Alice <alice@home.example>\r\n"
                    "Subject: Gr\xC3\xBC\xC3\x9F" "e aus Br\xC3\xBCgge,\r\n"
                    "\tfolded onto a second line\r\n"
                    "Date: Thu, 10 Dec 2026 10:00:00 +0100\r\n"
                    "Message-ID: <e2e-1@far.example>\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/alternative; boundary=\"b-1\"\r\n"
                    "\r\n"
                    "This is a multi-part message.\r\n"
                    "--b-1\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: 8bit\r\n"
                    "\r\n"
                    "Hallo Alice,  \r\n"
                    ".\r\n"
                    "..two dots\r\n"
                    ". a dot and a blank\r\n"
                    "\r\n"
                    "K\xC3\xA4se und \xE2\x82\xAC" "5\r\n"
                    "\r\n";
    m += std::string(900, 'x') + "\r\n";
    m += "--b-1\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "<p>Hallo Alice, K=C3=A4se =3D gut</p>=\r\n"
         "\r\n"
         "--b-1--\r\n";
    return m;
}

// The sender's answer: the challenge's text quoted with "> ", as a person's
// mail program writes it.
std::string QuotingReply(const SmtpReceived& challenge)
{
    TMailMessage parsed;
    parsed.LoadFromRaw(challenge.data);
    std::string raw = "From: " + kSender + "\r\nTo: " + kAddress + "\r\nSubject: Re: " + parsed.Subject +
                      "\r\nMessage-ID: <e2e-2@far.example>\r\n\r\nYes, that was me.\r\n\r\n";
    for (const std::string& line : parsed.Body)
        raw += "> " + line + "\r\n";
    return raw;
}

// Runs fn on a thread of its own while the main thread serves its events.
bool RunServingEvents(const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
        WakeMainThread();
    });
    const bool finished = WaitProcessingEvents([&] { return done.load(); }, kHangGuard);
    worker.join();
    return finished;
}

class ChallengeE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "Dovecot fixture needs root";
        if (!fs::exists("/usr/bin/curl"))
            GTEST_SKIP() << "curl is not installed";
        pop3_ = std::make_unique<DovecotServer>();
        pop3_->AddUser(kPop3User, kPop3Password);
        smtp_ = std::make_unique<SmtpSink>();
        BuildAccount();
        OnErrorReported = [this](const std::string& account, const std::string& message) {
            errors_.push_back(account + ": " + message);
        };
        StartLocalServer();
    }
    void TearDown() override
    {
        if (server_)
            server_->Stop();
        OnErrorReported = nullptr;
    }

    void BuildAccount()
    {
        world_.AddTemplate("tmpl", "Please confirm your message", {"Your message is held until you reply."});
        TAccountPtr a = world_.AddAccount("Alice Home", {kAddress});
        TAccountValues v = a->Snapshot();
        v.Incoming.Server = "127.0.0.1";
        v.Incoming.Port = pop3_->Pop3Port();
        v.Incoming.UserName = kPop3User;
        v.Incoming.Password = kPop3Password;
        v.Outgoing.Server = "127.0.0.1";
        v.Outgoing.Port = smtp_->Port();
        a->SetValues(v);
    }
    void StartLocalServer()
    {
        TPOP3ServerSettings s;
        s.accounts = &world_.accounts;
        s.dataFolder = world_.scope.DataFolder();
        s.certFolders = {certs_.path(), certs_.path()};
        server_ = std::make_unique<TPOP3ServerThread>(s);
        server_->Start();
        world_.context.Pop3->LocalPOP3Port = server_->PlainPort();
    }

    // One whole Mail check in the checker thread (the remote pass, and with
    // localAfterRemote the local pass over the local server after it), the
    // main thread serving the checker's events meanwhile.
    void Check(bool localAfterRemote = false)
    {
        world_.scope.Enter();
        TCheckerEvents h;
        h.OnAddressWhitelisted = [this](const std::string& a) { friendsAdded_.push_back(a); };
        h.OnQuarantined = [this](const TQuarantinedMessage& n) { quarantined_.push_back(n.UIDL); };
        h.OnQuarantineRemoved = [this](int id) { removed_.push_back(id); };
        h.OnFinished = [this] { ++finished_; };
        h.OnNewMessage = [this](const std::string& uidl, const TKnownMessage& e) {
            newMessages_.push_back(uidl + " " + e.Subject());
        };
        h.OnGetCredentials = [this](TCredentialsRequest& r) {
            prompts_.push_back(r.Reason);
            return false;
        };
        const std::shared_ptr<TCheckerThread> check =
            StartCheckerThread(false, localAfterRemote, false, nullptr, h, world_.context);
        ASSERT_NE(check, nullptr);
        ASSERT_TRUE(WaitProcessingEvents([&] { return check->Finished() && !MailCheckRunning(); }, kHangGuard));
    }

    // The account reaches Dovecot over TLS from the first byte and the sink
    // with STARTTLS; curl reaches Dovecot the same way and the local server
    // with STLS.
    void UseTls()
    {
        TAccountPtr a = world_.accounts.FindByName("Alice Home");
        TAccountValues v = a->Snapshot();
        v.Incoming.SSL = 2;
        v.Incoming.Port = pop3_->Pop3sPort();
        v.Outgoing.SSL = 1;
        a->SetValues(v);
        tls_ = true;
    }

    // What curl writes for url (a message dot-unstuffed, without the final
    // "." line); "" with a failure recorded when curl fails. With `output`
    // (a curl -o pattern such as "m#1" for a range) the files are left there
    // and "" is returned.
    std::string Curl(const std::string& url, std::vector<std::string> tlsArgs, const std::string& output = {})
    {
        const fs::path out = output.empty() ? work_.path() / "curl.out" : fs::path(output);
        const fs::path log = work_.path() / "curl.log";
        fs::remove(out);
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "60", "-o", out.string()};
        argv.insert(argv.end(), tlsArgs.begin(), tlsArgs.end());
        argv.push_back(url);
        bool ok = false;
        EXPECT_TRUE(RunServingEvents([&] { ok = RunCommand(argv, log); }));
        EXPECT_TRUE(ok) << url << "\n" << ReadLog(log);
        return ok && output.empty() ? ReadFileBytes(out) : std::string();
    }
    std::string FromDovecot(const std::string& path)
    {
        if (tls_)
            return Curl("pop3s://alice%40mail.example:pw%20alice@127.0.0.1:" +
                            std::to_string(pop3_->Pop3sPort()) + path,
                        {"-k"});
        return Curl("pop3://alice%40mail.example:pw%20alice@127.0.0.1:" + std::to_string(pop3_->Pop3Port()) + path,
                    {});
    }
    // From the program's local POP3 server, logging in as the account's real
    // POP3 user name "@" its real POP3 host.
    std::string FromLocalServer(const std::string& path, const std::string& output = {})
    {
        return Curl("pop3://alice%40mail.example%40127.0.0.1:pw%20alice@127.0.0.1:" +
                        std::to_string(server_->PlainPort()) + path,
                    tls_ ? std::vector<std::string>{"--ssl-reqd", "-k"} : std::vector<std::string>{}, output);
    }
    std::vector<SmtpReceived> NewSent(std::size_t count)
    {
        EXPECT_TRUE(smtp_->WaitForMessages(sinkSeen_ + count, 10s)) << smtp_->Log();
        std::vector<SmtpReceived> all = smtp_->Messages();
        std::vector<SmtpReceived> fresh(all.begin() + static_cast<std::ptrdiff_t>(sinkSeen_), all.end());
        sinkSeen_ = all.size();
        return fresh;
    }
    std::vector<TQuarantineKey> Keys() { return TThreadData(world_.database).AllKeys(); }

    CheckWorld world_;  // first: its data folder outlives the server
    TempDir certs_;     // no certificate: the server makes its self-signed one here
    TempDir work_;
    std::unique_ptr<DovecotServer> pop3_;
    std::unique_ptr<SmtpSink> smtp_;
    std::unique_ptr<TPOP3ServerThread> server_;
    std::size_t sinkSeen_ = 0;
    bool tls_ = false;
    std::vector<std::string> friendsAdded_, quarantined_, prompts_, errors_, newMessages_;
    std::vector<int> removed_;
    int finished_ = 0;
};

// A message as delivered into the mailbox and as Dovecot serves it.
struct DeliveredCase {
    const char* name;
    std::string delivered;
    std::string served;
};

// A few megabytes: a base64 attachment and a line far over the 998 octets
// of RFC 5322 §2.1.1, which real mail still carries.
std::string LargeMessage()
{
    std::string m = "From: bob@far.example\r\nTo: alice@home.example\r\nSubject: large\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b-2\"\r\n\r\n"
                    "--b-2\r\nContent-Type: text/plain\r\n\r\n" +
                    std::string(20000, 'y') + "\r\n.\r\n--b-2\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t line = 0; m.size() < (3u << 20); ++line) {
        for (std::size_t i = 0; i < 76; ++i)
            m += chars[(line * 7 + i * 13) % chars.size()];
        m += "\r\n";
    }
    return m + "--b-2--\r\n";
}

// Replaces every CR LF by a bare LF.
std::string WithBareLineFeeds(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

const DeliveredCase kDeliveredCases[] = {
    // The fixture delivers into the Maildir directly, so no delivery agent
    // adds Return-Path or Delivered-To: Dovecot serves the bytes delivered.
    {"MimeWithDotLines", OriginalMessage(), OriginalMessage()},
    // Dovecot ends every line with CR LF on the wire (RFC 1939 §3).
    {"BareLineFeeds", WithBareLineFeeds(OriginalMessage()), OriginalMessage()},
    {"Large", LargeMessage(), LargeMessage()},
    {"NoFinalLineEnd", OriginalMessage() + "-- \r\nBob", OriginalMessage() + "-- \r\nBob\r\n"},
};

class ChallengeE2EDelivered : public ChallengeE2E, public ::testing::WithParamInterface<DeliveredCase> {};

INSTANTIATE_TEST_SUITE_P(Messages, ChallengeE2EDelivered, ::testing::ValuesIn(kDeliveredCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChallengeE2EDelivered, HeldMessageIsReleasedByTheQuotingReplyAndCollectedAsServed)
{
    pop3_->Deliver(kPop3User, GetParam().delivered);
    const std::string served = GetParam().served;
    ASSERT_EQ(FromDovecot("/1"), served) << pop3_->Log();

    // The first check holds the message and challenges its sender.
    Check();
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(pop3_->ListMessages(kPop3User).empty()) << "the program keeps the only copy";
    ASSERT_EQ(quarantined_.size(), 1u);
    const std::vector<TQuarantineKey> keys = Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].MessageSent);
    // A held message is not offered: the local listing is curl's rendering
    // of an empty one, the same as for Dovecot's mailbox, now empty.
    EXPECT_EQ(FromLocalServer("/"), FromDovecot("/"));
    const std::vector<SmtpReceived> challenge = NewSent(1);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0].from, kAddress);
    EXPECT_EQ(challenge[0].recipients, std::vector<std::string>{kSender});
    EXPECT_NE(challenge[0].data.find("\r\n" + KeyMarkerLine(keys[0].Key) + "\r\n"), std::string::npos)
        << challenge[0].data;
    TMailMessage parsedChallenge;
    parsedChallenge.LoadFromRaw(challenge[0].data);
    ASSERT_FALSE(parsedChallenge.FromList.Empty());
    EXPECT_EQ(parsedChallenge.FromList[0].Address, kAddress);

    // The sender answers; the next check releases the message.
    pop3_->Deliver(kPop3User, QuotingReply(challenge[0]));
    Check();
    EXPECT_EQ(finished_, 2);
    EXPECT_TRUE(pop3_->ListMessages(kPop3User).empty()) << "both server copies deleted";
    EXPECT_EQ(friendsAdded_, std::vector<std::string>{kSender});
    EXPECT_EQ(world_.friends.IndexOf(kSender), 0);
    EXPECT_EQ(removed_.size(), 1u);
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(NewSent(0).size(), 0u) << "nothing answers a reply";

    // The mail client collects it from the program's own server exactly as
    // the real server gave it.
    EXPECT_EQ(FromLocalServer("/1"), served);
    const std::string listing = FromLocalServer("/");
    EXPECT_TRUE(listing.starts_with("1 ") && listing.find("\n") == listing.size() - 1) << listing;
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(ChallengeE2E, OneReplyReleasesEveryMessageHeldForTheSenderAndAllAreCollected)
{
    const std::string first = OriginalMessage();
    const std::string second = Mail("Bob <bob@far.example>", "alice@home.example", "again",
                                    {"A second note.", ".", "Bob"});
    pop3_->Deliver(kPop3User, first);
    Check();
    pop3_->Deliver(kPop3User, second);
    Check();
    EXPECT_EQ(quarantined_.size(), 2u);
    const std::vector<SmtpReceived> challenges = NewSent(1);
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(NewSent(0).size(), 0u) << "one challenge per sender set";

    pop3_->Deliver(kPop3User, QuotingReply(challenges[0]));
    Check();
    EXPECT_TRUE(pop3_->ListMessages(kPop3User).empty());
    EXPECT_EQ(removed_.size(), 2u);

    // Both over one connection, in the order the server lists them.
    const std::string one = (work_.path() / "m1").string();
    const std::string two = (work_.path() / "m2").string();
    FromLocalServer("/[1-2]", (work_.path() / "m#1").string());
    std::vector<std::string> collected{ReadFileBytes(one), ReadFileBytes(two)};
    std::sort(collected.begin(), collected.end());
    std::vector<std::string> sent{first, second};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(collected, sent);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(ChallengeE2E, TheLocalPassListsTheReleasedMessageAndLeavesItForTheClient)
{
    const std::string original = Mail("Bob <bob@far.example>", kAddress, "listed", {"Hello.", ".", "Bob"});
    pop3_->Deliver(kPop3User, original);
    Check(true);
    EXPECT_TRUE(newMessages_.empty()) << "a held message is no inbox message";
    const std::vector<SmtpReceived> challenge = NewSent(1);
    ASSERT_EQ(challenge.size(), 1u);
    pop3_->Deliver(kPop3User, QuotingReply(challenge[0]));

    // The release and, in the same check, the local pass finding the file.
    Check(true);
    ASSERT_EQ(quarantined_.size(), 1u);
    const std::string id = MakeMessageId(quarantined_[0]);
    EXPECT_EQ(newMessages_, std::vector<std::string>{id + " listed"});
    ASSERT_NE(world_.inbox.Find(id), nullptr);
    EXPECT_TRUE(fs::exists(MessageFilePath("Alice Home", id, false)));

    // A later local pass finds nothing new, and the client still gets it.
    Check(true);
    EXPECT_EQ(newMessages_.size(), 1u);
    EXPECT_EQ(FromLocalServer("/1"), original);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(ChallengeE2E, TheWholeRoadOverTls)
{
    UseTls();
    const std::string original = OriginalMessage();
    pop3_->Deliver(kPop3User, original);
    ASSERT_EQ(FromDovecot("/1"), original) << pop3_->Log();
    Check();
    ASSERT_EQ(quarantined_.size(), 1u) << (errors_.empty() ? pop3_->Log() : errors_.front());
    const std::vector<SmtpReceived> challenge = NewSent(1);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_TRUE(challenge[0].tls);

    pop3_->Deliver(kPop3User, QuotingReply(challenge[0]));
    Check();
    EXPECT_TRUE(pop3_->ListMessages(kPop3User).empty());
    EXPECT_EQ(FromLocalServer("/1"), original);
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

} // namespace
} // namespace bm::test

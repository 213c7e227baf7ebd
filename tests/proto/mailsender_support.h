#pragma once
// Shared pieces of the mail sender tests: the objects a TMailSender is given,
// accounts pointing at a test server, and the scripted SMTP server of
// tests/support for the replies a real server does not give on demand.

#include "proto/mailsenderdatamdl.h"
#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/optionsU.h"
#include "core/mailmsgU.h"
#include "tests/support/scriptedsmtp.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bm::test {

// Short time-outs so failure paths end quickly; never used to wait for
// success. readTimeoutMs is also the wait for the reply after the data.
TMailSenderSettings FastSettings(int readTimeoutMs = 2000);

// Options, an account list with one account, a Friends list and an error
// collector, wired into a sender.
class SenderWorld {
public:
    explicit SenderWorld(std::uint16_t port, std::uint8_t ssl = 0,
                         TMailSenderSettings settings = FastSettings());

    TOptions options;
    TAccountList accounts{options};
    TWhiteList friends;
    TAccountPtr account;
    std::unique_ptr<TMailSender> sender;
    std::vector<std::string> errors;       // reported (not captured) errors
    std::vector<std::string> whitelisted;  // OnAddressWhitelisted addresses
};

// A message from "me@example.org" to `to` with the given body lines.
TMailMessage SimpleMessage(const std::string& to, const std::vector<std::string>& body = {"Hello."});

// The steps of a plain dialogue with the scripted server for SimpleMessage()
// to "bob@example.org", sent with FastSettings().
namespace steps {

using Script = std::vector<ScriptStep>;

inline const ScriptStep kGreet{"<connect>", "220 fake.test ESMTP\r\n"};
inline const ScriptStep kEhlo{"EHLO client.test", "250-fake.test\r\n250 8BITMIME\r\n"};
inline const ScriptStep kEhloAuth{"EHLO client.test", "250-fake.test\r\n250 AUTH LOGIN PLAIN\r\n"};
inline const ScriptStep kMail{"MAIL FROM:<me@example.org>", "250 ok\r\n"};
inline const ScriptStep kRcpt{"RCPT TO:<bob@example.org>", "250 ok\r\n"};
inline const ScriptStep kData{"DATA", "354 go on\r\n"};
inline const ScriptStep kDot{".", "250 queued\r\n"};
inline const ScriptStep kQuit{"QUIT", "221 bye\r\n"};
// AUTH LOGIN of "smtpuser" / "smtppass" (RFC 4954 §4, base64 of each).
inline const Script kLogin{{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
                           {"c210cHVzZXI=", "334 UGFzc3dvcmQ6\r\n"},
                           {"c210cHBhc3M=", "235 ok\r\n"}};

inline Script Join(std::initializer_list<Script> parts)
{
    Script s;
    for (const auto& p : parts)
        s.insert(s.end(), p.begin(), p.end());
    return s;
}

} // namespace steps

} // namespace bm::test

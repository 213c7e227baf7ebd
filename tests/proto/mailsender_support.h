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

} // namespace bm::test

#include "tests/proto/mailsender_support.h"

#include "tests/proto/tls_trust.h"


namespace bm::test {

TMailSenderSettings FastSettings(int readTimeoutMs)
{
    TMailSenderSettings s;
    s.readTimeoutMs = readTimeoutMs;
    s.dataEndTimeoutMs = readTimeoutMs;
    s.connectTimeoutMs = 10000;
    s.writeTimeoutMs = 10000;
    s.heloName = "client.test";
    // The peers' certificate is trusted as a user trusts a private CA.
    s.certificateFolder = TrustedPeerFolder();
    return s;
}

SenderWorld::SenderWorld(std::uint16_t port, std::uint8_t ssl, TMailSenderSettings settings)
{
    options.SetWhitelistRecipients(true);
    auto acct = std::make_shared<TAccount>(options);
    acct->SetName("Work");
    acct->Outgoing().SetServer("127.0.0.1");
    acct->Outgoing().SetPort(port);
    acct->Outgoing().SetSSL(ssl);
    acct->Outgoing().SetUseAccountUser(false);
    acct->Outgoing().SetUserName("smtpuser");
    acct->Outgoing().SetPassword("smtppass");
    account = accounts.Add(acct);
    sender = std::make_unique<TMailSender>(options, accounts, friends, std::move(settings));
    sender->OnReportError = [this](const std::string& message, const std::string& acctName) {
        errors.push_back(acctName + ": " + message);
    };
    sender->OnAddressWhitelisted = [this](const std::string& address) { whitelisted.push_back(address); };
}

TMailMessage SimpleMessage(const std::string& to, const std::vector<std::string>& body)
{
    TMailMessage m;
    m.GetFrom().SetText("Me <me@example.org>");
    m.Recipients.SetFromText(to);
    m.Subject = "Test";
    m.Body = body;
    // Fixed, so that every writing of the message gives the same text.
    m.Date = 46000.5;
    m.Headers.Lines.push_back({"Message-ID", "<fixed.1@example.org>"});
    return m;
}

} // namespace bm::test

// The account editor's Test button against a real Dovecot and a real SMTP
// server: the right settings pass, and a wrong password or a wrong TLS mode
// is told with the failing server's or connection's own words, while the
// dialog keeps running its event loop.
#include "app/accountsvc.h"
#include "tests/app/services_support.h"
#include "tests/proto/tls_trust.h"
#include "tests/support/dovecot.h"
#include "tests/support/smtpsink.h"
#include "ui/MsgBoxFr.h"
#include "ui/editacctfrm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace bm {
namespace {

struct PeerCase {
    const char* Name;
    const char* Password;
    int Pop3SSL;      // the TLS mode chosen
    bool Pop3TlsPort; // Dovecot's TLS port, else its plain one
    int SmtpSSL;
    bool SmtpTlsPort;
    const char* Pop3Line; // the start of the POP3 line, and a piece of it
    const char* Pop3Piece;
    const char* SmtpLine;
    const char* SmtpPiece;
};

class AccountTestPeers : public test::ServiceTest, public testing::WithParamInterface<PeerCase> {
protected:
    test::DovecotServer dovecot;
    test::SmtpSink sink{[] {
        test::SmtpSinkOptions o;
        o.user = "ann";
        o.password = "secret";
        return o;
    }()};
};

TEST_P(AccountTestPeers, TheTestTellsWhatWorkedAndWhy)
{
    const PeerCase& c = GetParam();
    dovecot.AddUser("ann", "secret");
    const TAccountPtr mine = accounts.FindByName(account);
    TAccountValues v = mine->Snapshot();
    v.Incoming.Server = "localhost";
    v.Incoming.Port = c.Pop3TlsPort ? dovecot.Pop3sPort() : dovecot.Pop3Port();
    v.Incoming.SSL = static_cast<std::uint8_t>(c.Pop3SSL);
    v.Incoming.UserName = "ann";
    v.Incoming.Password = c.Password;
    v.Outgoing.Server = "localhost";
    v.Outgoing.Port = c.SmtpTlsPort ? sink.SslPort() : sink.Port();
    v.Outgoing.SSL = static_cast<std::uint8_t>(c.SmtpSSL);
    v.Outgoing.LoginRequired = true;
    v.Outgoing.UseAccountUser = true;
    mine->SetValues(v);

    TEditAccountForm editor(core->Accounts(), options, mine);
    TServerTestSettings settings;
    settings.CertificateFolder = test::TrustedPeerFolder();
    settings.TimeoutMs = 4000;
    editor.SetTestSettings(settings);
    editor.show();
    auto* test = editor.findChild<QPushButton*>("TestBtn");
    auto* result = editor.findChild<QLabel*>("TestResultLbl");
    ASSERT_TRUE(test && result);
    test->click();
    EXPECT_FALSE(test->isEnabled()); // the worker runs; the window does not wait
    QDeadlineTimer deadline(60000);
    while (!test->isEnabled() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(test->isEnabled()) << "no answer";
    const QStringList lines = result->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << result->text().toStdString();
    EXPECT_TRUE(lines[0].startsWith(c.Pop3Line)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(c.Pop3Piece)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(c.SmtpLine)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(c.SmtpPiece)) << lines[1].toStdString();
    // Nothing of the account changed.
    EXPECT_EQ(mine->Snapshot(), v);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AccountTestPeers,
    testing::Values(
        PeerCase{"RightSettingsOverTls", "secret", 2, true, 3, false, "POP3: OK", "over TLS as ann", "SMTP: OK",
                 "over TLS; logged in as ann"},
        PeerCase{"RightSettingsPlain", "secret", 0, false, 0, false, "POP3: OK", "without TLS", "SMTP: OK",
                 "logged in as ann"},
        PeerCase{"WrongPassword", "wrong", 3, false, 3, false, "POP3: FAILED", "Authentication failed",
                 "SMTP: FAILED", "535"},
        PeerCase{"ImplicitTlsOnThePlainPorts", "secret", 2, false, 2, false, "POP3: FAILED",
                 "did not start TLS", "SMTP: FAILED", "did not start TLS"},
        PeerCase{"PlainOnTheTlsPorts", "secret", 0, true, 0, true, "POP3: FAILED", "expect TLS from the first byte",
                 "SMTP: FAILED", "expect TLS from the first byte"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace bm

/*
 * Tests an account's POP3 and SMTP servers with the values as typed and the options' proxy, and
 * turns each outcome into an Ok flag and a line of text. Each test builds its own client and TLS
 * contexts from the certificate folder and uses the one time-out for connecting, reading and
 * writing. Every std::exception is caught and worded by FailureText, so the tests report instead
 * of throwing. TestAccountServers runs POP3 then SMTP, and the SMTP test runs whatever the POP3
 * result.
 */
#include "app/accttestsvc.h"

#include "net/tlsU.h"
#include "proto/clienttlsU.h"
#include "proto/pop3clientU.h"
#include "proto/smtpsessionU.h"

#include <optional>

namespace bm {

namespace {

// Without UseProxy the connection goes direct; the port is cast to 16 bits.
std::optional<HttpProxy> ProxyOf(const TProxyValues& proxy)
{
    if (!proxy.UseProxy)
        return std::nullopt;
    return HttpProxy{proxy.Address, static_cast<std::uint16_t>(proxy.Port), proxy.Logon, proxy.Username,
                     proxy.Password};
}

// Where("pop.host", 995) gives "pop.host:995".
std::string Where(const std::string& host, int port)
{
    return host + ":" + std::to_string(port);
}

// A closed connection says nothing by itself ("Connection Closed
// Gracefully."): what it means here is that the server hung up.
std::string FailureText(const std::exception& e, int ssl)
{
    // What the library says of a TLS mode that does not match the port
    // ("wrong version number", a silent server) tells the user nothing.
    if (ssl == 2 && dynamic_cast<const ETlsError*>(&e) && !dynamic_cast<const ECertificateError*>(&e))
        return std::string(e.what()) + " (The server did not start TLS at once: on this port it may expect "
                                       "a plain connection, with or without STARTTLS.)";
    // For any SSL value but 2, a time-out gets the hint that the port may expect TLS from the
    // first byte.
    if (ssl != 2 && dynamic_cast<const ESocketTimeout*>(&e))
        return std::string(e.what()) + " (No answer from the server: on this port it may expect TLS from the "
                                       "first byte.)";
    // A closed connection is checked before the SMTP reply case, so it always gets the plain
    // sentence.
    if (dynamic_cast<const EConnectionClosed*>(&e))
        return "The server closed the connection.";
    // The code says what the words may not (RFC 5321 §4.2).
    if (const auto* reply = dynamic_cast<const ESmtpReplyError*>(&e))
        return std::to_string(reply->Code()) + " " + e.what();
    // Any other failure passes its own text through unchanged.
    return e.what();
}

} // namespace

TServerTestResult TestPop3Server(const TAccountValues& account, const TServerTestSettings& settings)
{
    const TIncomingValues& in = account.Incoming;
    TServerTestResult result;
    try {
        TPop3ClientSettings clientSettings;
        clientSettings.ConnectTimeoutMs = settings.TimeoutMs;
        clientSettings.ReadTimeoutMs = settings.TimeoutMs;
        clientSettings.WriteTimeoutMs = settings.TimeoutMs;
        TPop3Client client(clientSettings);
        TClientTlsContexts contexts(settings.CertificateFolder);
        TPop3ConnectParams params;
        params.Host = in.Server;
        params.Port = static_cast<std::uint16_t>(in.Port);
        params.Proxy = ProxyOf(settings.Proxy);
        params.Tls = Pop3TlsFromSSLValue(in.SSL);
        // A TLS context is made only when TLS is used, chosen by the account's pinned fingerprint.
        if (params.Tls != TPop3Tls::None)
            params.Context = contexts.For(in.CertFingerprint);
        // The earlier STARTTLS offer is passed in, but nothing the test sees is written back to
        // the account.
        params.TlsOfferedBefore = in.TlsOffered;
        params.UserName = in.UserName;
        params.Password = in.Password;
        params.Login = in.SecurePasswordAuthentication ? TPop3Login::Sasl : TPop3Login::UserPass;
        client.Connect(params);
        const bool tls = client.IsTls();
        // The message count serves only the text; QUIT runs before success is set, so a failing
        // QUIT lands in the catch with Ok false.
        const int count = client.Stat();
        client.Quit();
        result.Ok = true;
        result.Text = "Logged in to " + Where(in.Server, in.Port) + (tls ? " over TLS" : " without TLS") + " as " +
                      in.UserName + "; " + std::to_string(count) + " messages are waiting.";
    } catch (const std::exception& e) {
        result.Text = FailureText(e, in.SSL);
    }
    return result;
}

TServerTestResult TestSmtpServer(const TAccountValues& account, const TServerTestSettings& settings)
{
    const TOutgoingValues& out = account.Outgoing;
    TServerTestResult result;
    try {
        TMailSenderSettings senderSettings;
        senderSettings.connectTimeoutMs = settings.TimeoutMs;
        senderSettings.readTimeoutMs = settings.TimeoutMs;
        senderSettings.writeTimeoutMs = settings.TimeoutMs;
        senderSettings.certificateFolder = settings.CertificateFolder;
        TClientTlsContexts contexts(settings.CertificateFolder);
        TSmtpSessionSetup setup;
        setup.host = out.Server;
        setup.port = static_cast<std::uint16_t>(out.Port);
        setup.proxy = ProxyOf(settings.Proxy);
        setup.sslMode = out.SSL;
        // Any nonzero SSL value gets a TLS context.
        if (out.SSL != 0)
            setup.tls = contexts.For(out.CertFingerprint);
        setup.tlsOfferedBefore = out.TlsOffered;
        // The sender's rule: a login only when the account asks for one.
        if (out.LoginRequired) {
            // With UseAccountUser set, the incoming server's user name and password are sent.
            setup.userName = out.UseAccountUser ? account.Incoming.UserName : out.UserName;
            setup.password = out.UseAccountUser ? account.Incoming.Password : out.Password;
        }
        // The user name is copied before setup is moved into the session.
        const std::string user = setup.userName;
        TSmtpSession session(senderSettings, std::move(setup));
        session.Open();
        session.Start();
        const bool tls = session.Connection().IsTls();
        const bool offersLogin = session.OffersLogin();
        const bool loggedIn = session.Authenticated();
        session.Quit();
        // A session can greet without logging in; when credentials were set but no login happened,
        // Ok stays false and the text says whether a login was offered at all.
        if (!user.empty() && !loggedIn) {
            // Many servers offer a login only over TLS.
            result.Text = "The server " + Where(out.Server, out.Port) +
                          (offersLogin ? std::string(" did not log in.")
                                       : std::string(" offers no login (AUTH LOGIN or PLAIN)") +
                                             (tls ? "." : " without TLS."));
            return result;
        }
        result.Ok = true;
        // For example "Greeted smtp.host:587 over TLS; logged in as me.".
        result.Text = "Greeted " + Where(out.Server, out.Port) + (tls ? " over TLS" : " without TLS") +
                      (loggedIn ? "; logged in as " + user : std::string("; no login asked for")) + ".";
    } catch (const std::exception& e) {
        result.Text = FailureText(e, out.SSL);
    }
    return result;
}

TAccountTestResult TestAccountServers(const TAccountValues& account, const TServerTestSettings& settings)
{
    TAccountTestResult result;
    result.Pop3 = TestPop3Server(account, settings);
    result.Smtp = TestSmtpServer(account, settings);
    return result;
}

} // namespace bm

#pragma once
// The account editor's connection test: logs in to the POP3 server and
// greets (and, when the account logs in there, logs in to) the SMTP server
// with the settings as typed, and tells what worked and, for what did not,
// the server's or the connection's own words. Nothing is read, sent or
// deleted, and nothing of the account is changed (a certificate or a STARTTLS
// offer seen is not learned).
//
// Threads: any; blocks for as long as the servers take (within the time-outs),
// so the window runs it in a worker thread.

#include "config/acctU.h"
#include "config/optionsU.h"

#include <filesystem>
#include <string>

namespace bm {

struct TServerTestSettings {
    TProxyValues Proxy;                    // the options' proxy
    std::filesystem::path CertificateFolder; // "cacert.pem", "cert.pem", "key.pem"
    int TimeoutMs = 20000;                 // connect, and each reply
};

struct TServerTestResult {
    bool Ok = false;
    std::string Text; // what worked, or why it did not
};

struct TAccountTestResult {
    TServerTestResult Pop3;
    TServerTestResult Smtp;
};

// POP3: connect (proxy, TLS by the SSL value), log in as the account would,
// STAT, QUIT. Never throws.
TServerTestResult TestPop3Server(const TAccountValues& account, const TServerTestSettings& settings);
// SMTP: connect, greeting, EHLO, STARTTLS as the SSL value asks, AUTH with
// the credentials the sender would use, QUIT. Never throws.
TServerTestResult TestSmtpServer(const TAccountValues& account, const TServerTestSettings& settings);
// Both, POP3 first.
TAccountTestResult TestAccountServers(const TAccountValues& account, const TServerTestSettings& settings);

} // namespace bm

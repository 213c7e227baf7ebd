#pragma once
// Upstream SMTP sessions kept open between the relayed messages of an
// account (TMailSender with TMailSenderSettings::keepSessionMs): a client
// that sends several messages in a row pays for the connection, the
// greeting, EHLO, STARTTLS and AUTH once rather than for each message.
//
// A session is kept under the key of everything that shaped it (account,
// server, port, TLS, proxy, credentials) and handed out again only for the
// same key, and only to one sender at a time: Take() removes it from the
// pool, so two relays never share a connection. An idle session ends with
// QUIT once it has been idle for keepMs, once the settings it was made with
// are no longer those of its account (checked about every second), at
// CloseAll() and when the pool is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/proxyU.h"

namespace bm {

class TSmtpSession;

// What an upstream session was made with.
struct TSmtpSessionKey {
    std::string account;
    std::string host;
    int port = 0;
    std::uint8_t sslMode = 0;
    std::string certFingerprint;  // the certificate the account trusts
    std::optional<HttpProxy> proxy;
    std::string userName;         // empty: no login
    std::string password;
    bool operator==(const TSmtpSessionKey&) const = default;
};

class TSmtpSessionPool {
public:
    // keepMs: how long a session may stay idle. current(key): whether key
    // still describes its account's settings now; called on the pool's own
    // thread, so it must be safe to call from there (the account and option
    // lists have their own locks).
    TSmtpSessionPool(int keepMs, std::function<bool(const TSmtpSessionKey&)> current);
    ~TSmtpSessionPool();  // CloseAll(), and the pool's thread ends
    TSmtpSessionPool(const TSmtpSessionPool&) = delete;
    TSmtpSessionPool& operator=(const TSmtpSessionPool&) = delete;

    // The idle session kept under key, now the caller's alone, and in
    // idleFor how long it was idle; null when there is none. An idle session
    // of the same account under another key (its settings changed) ends
    // with QUIT first. Any thread.
    std::unique_ptr<TSmtpSession> Take(const TSmtpSessionKey& key, std::chrono::milliseconds* idleFor = nullptr);
    // Keeps a session that just finished a message for the next one of key,
    // for keepMs. A session idle under the same account already ends with
    // QUIT (one is enough for a sender whose relays run one at a time).
    // Any thread.
    void Put(const TSmtpSessionKey& key, std::unique_ptr<TSmtpSession> session);
    // Ends every idle session with QUIT, each reply waited for at most
    // kIdleQuitMs. Later Put()s are kept again. Any thread.
    void CloseAll();
    // How many sessions are idle now.
    std::size_t IdleCount() const;

    // Longest wait for the reply to the QUIT of an idle session, so that a
    // silent server cannot hold a shutdown.
    static constexpr int kIdleQuitMs = 2000;

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        TSmtpSessionKey key;
        std::unique_ptr<TSmtpSession> session;
        Clock::time_point since;
        Clock::time_point until;
    };
    void Run();
    // Moves the idle sessions that must end out of idle_. Lock held.
    std::vector<Idle> TakeEnded(Clock::time_point now);
    static void Quit(std::vector<Idle>& ended);

    const std::chrono::milliseconds keep_;
    const std::function<bool(const TSmtpSessionKey&)> current_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Idle> idle_;
    bool stopping_ = false;
    bool sleeping_ = false;  // the thread waits for a first session, without a time limit
    std::thread thread_;  // started with the first kept session
};

} // namespace bm

#pragma once
// What the retrieval benchmarks share: the 20 KB test message of a distinct
// sender, a mailbox of them in the private Dovecot, and fetchmail --bsmtp
// emptying such a mailbox, the peer every ratio is taken against.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "tests/support/dovecot.h"
#include "tests/support/peerprocess.h"
#include "tests/support/testenv.h"

namespace bm::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// About 20 KB of plain text from sender i of example.net. The lines are
// words drawn from a small vocabulary, not one line repeated: whatever the
// program keeps compressed must not look smaller than real text would.
inline std::string MakeBenchMessage(int i)
{
    static const char* const kWords[] = {
        "the",     "mail",     "of",      "a",        "message",  "to",      "and",     "server",  "for",
        "account", "friend",   "in",      "check",    "is",       "with",    "reply",   "on",      "sender",
        "list",    "we",       "this",    "will",     "meeting",  "project", "please",  "attached", "report",
        "next",    "week",     "thanks",  "regards",  "about",    "from",    "your",    "have",    "been",
        "price",   "order",    "delivery", "address", "number",   "invoice", "today",   "tomorrow", "office",
        "team",    "question", "answer",  "draft",    "review",   "budget",  "plan",    "could",   "would",
        "should",  "update",   "status",  "monday",   "friday",   "call",    "phone",   "note",    "minutes"};
    constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
    std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(i) * 2654435761u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.net>\r\nTo: me@example.com\r\nSubject: bench " + std::to_string(i) +
                    "\r\nDate: Thu, 10 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(i) +
                    "@bench.example>\r\n\r\n";
    while (m.size() < 20000) {
        std::string line;
        while (line.size() < 60)
            line += std::string(line.empty() ? "" : " ") + kWords[next() % kCount];
        if (next() % 2 == 0)
            line += " " + std::to_string(next() % 100000);
        m += line + ".\r\n";
    }
    return m;
}

inline void FillMailbox(test::DovecotServer& dovecot, const std::string& user, int count)
{
    for (int i = 0; i < count; ++i)
        dovecot.Deliver(user, MakeBenchMessage(i));
}

// Seconds fetchmail --bsmtp takes to fetch and delete the user's mailbox
// (password "pw") into a file of dir; -1 on failure.
inline double RunFetchmail(test::DovecotServer& dovecot, const std::string& user, const std::filesystem::path& dir)
{
    const auto rc = dir / "fetchmailrc";
    test::WriteFileBytes(rc, "poll 127.0.0.1 port " + std::to_string(dovecot.Pop3Port()) +
                                 " protocol POP3 uidl\n  user \"" + user +
                                 "\" password \"pw\" sslproto '' fetchall nokeep\n");
    ::chmod(rc.c_str(), 0600);
    std::filesystem::remove(dir / "out.bsmtp");
    const auto start = Clock::now();
    const bool ok = test::RunCommand({"/usr/bin/fetchmail", "-f", rc.string(), "-i", (dir / "ids").string(),
                                      "--bsmtp", (dir / "out.bsmtp").string(), "--nosyslog", "-s"},
                                     dir / "fetchmail.log");
    const double secs = SecondsSince(start);
    if (!ok || dovecot.CountMessages(user) != 0) {
        std::fprintf(stderr, "fetchmail failed:\n%s\n", test::ReadLog(dir / "fetchmail.log").c_str());
        return -1;
    }
    return secs;
}

} // namespace bm::bench

// Cost of the local SMTP server: 500 messages sent by one client over one
// connection straight to a real SMTP sink (aiosmtpd), then the same 500
// through the local server, which relays each to the same sink before it
// answers. The two alternate for a few rounds, so that a burst of load on a
// shared machine falls on both; prints each round, the medians and the
// fastest rounds, each with their ratio. Needs the test support library
// (the sink fixture); not run by the tests.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <stdexcept>
#include <string>

#include "net/socketU.h"
#include "bench/smtp_bench_world.h"
#include "tests/support/smtpsink.h"

namespace {

constexpr int kMessages = 500;
constexpr int kRounds = 5;
constexpr int kTimeoutMs = 30000;

// As a mail client writes it: with a Message-ID, which the relay records.
std::string MakeMessage(int n)
{
    std::string m = "From: joe@home.example\r\nTo: ann@x.example\r\nSubject: bench " + std::to_string(n) +
                    "\r\nMessage-ID: <bench." + std::to_string(n) + "@home.example>\r\n\r\n";
    for (int i = 0; m.size() < 4000; ++i)
        m += "Body line " + std::to_string(i) + " with the ordinary length of mail text lines.\r\n";
    return m + ".\r\n";
}

// A reply line, throwing unless it starts with the expected code.
void Expect(bm::TcpConnection& c, const char* code)
{
    std::string line;
    do {
        if (c.ReadLine(line, 4096, kTimeoutMs) != bm::ReadStatus::Line)
            throw std::runtime_error("no reply: " + c.LastError());
    } while (line.size() > 3 && line[3] == '-');
    if (!line.starts_with(code))
        throw std::runtime_error("unexpected reply: " + line);
}

// Sends kMessages over one connection; gives the seconds taken. pipelined:
// MAIL, RCPT and DATA go in one write, as the reference client
// sends them even to a server that does not offer PIPELINING (aiosmtpd);
// otherwise each waits for the reply to the one before, as RFC 2920 asks
// of a client such a server.
double SendAll(uint16_t port, bool pipelined = true)
{
    const auto start = std::chrono::steady_clock::now();
    auto c = bm::TcpConnection::Connect("127.0.0.1", port);
    Expect(*c, "220");
    c->WriteLine("EHLO bench.example", kTimeoutMs);
    Expect(*c, "250");
    for (int i = 0; i < kMessages; ++i) {
        if (pipelined) {
            c->Write("MAIL FROM:<joe@home.example>\r\nRCPT TO:<ann@x.example>\r\nDATA\r\n", kTimeoutMs);
            Expect(*c, "250");
            Expect(*c, "250");
            Expect(*c, "354");
        } else {
            c->WriteLine("MAIL FROM:<joe@home.example>", kTimeoutMs);
            Expect(*c, "250");
            c->WriteLine("RCPT TO:<ann@x.example>", kTimeoutMs);
            Expect(*c, "250");
            c->WriteLine("DATA", kTimeoutMs);
            Expect(*c, "354");
        }
        c->Write(MakeMessage(i), kTimeoutMs);
        Expect(*c, "250");
    }
    c->WriteLine("QUIT", kTimeoutMs);
    Expect(*c, "221");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    try {
        bm::test::SmtpSink sink;
        bm::bench::SmtpBenchWorld server(sink.Port());

        std::vector<double> direct;
        std::vector<double> stepwise;
        std::vector<double> relayed;
        for (int round = 1; round <= kRounds; ++round) {
            direct.push_back(SendAll(sink.Port()));
            stepwise.push_back(SendAll(sink.Port(), false));
            relayed.push_back(SendAll(server.Port()));
            std::printf("smtp_relay: round %d: straight %.3f s, straight one command at a time %.3f s, relayed "
                        "%.3f s, ratio %.2f\n",
                        round, direct.back(), stepwise.back(), relayed.back(), relayed.back() / direct.back());
        }
        const double d = Median(direct);
        const double r = Median(relayed);
        std::printf("smtp_relay: %d messages, medians of %d rounds: straight to the sink %.3f s (%.0f/s), "
                    "through the local server %.3f s (%.0f/s), ratio %.2f\n",
                    kMessages, kRounds, d, kMessages / d, r, kMessages / r, r / d);
        // The fastest round of each is the one least disturbed by other load.
        const double bestD = *std::min_element(direct.begin(), direct.end());
        const double bestR = *std::min_element(relayed.begin(), relayed.end());
        std::printf("smtp_relay: fastest rounds: straight %.3f s, relayed %.3f s, ratio %.2f\n", bestD, bestR,
                    bestR / bestD);
        // The relay may not pipeline to a server that does not offer it, so
        // against such a server a client of its own pays the same round trips.
        const double s = Median(stepwise);
        const double bestS = *std::min_element(stepwise.begin(), stepwise.end());
        std::printf("smtp_relay: straight one command at a time: median %.3f s, ratio %.2f; fastest %.3f s, "
                    "ratio %.2f\n",
                    s, r / s, bestS, bestR / bestS);
        return sink.Messages().size() == 3u * kRounds * kMessages ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smtp_relay: %s\n", e.what());
        return 1;
    }
}

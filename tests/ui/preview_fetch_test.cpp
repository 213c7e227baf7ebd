// Nothing an HTML message names is fetched while it is previewed: a web
// server on loopback that the message points at in every way HTML can (images,
// scripts, style sheets, frames, backgrounds) sees no connection, from a
// friend's message nor from a stranger's.
#include "tests/ui/preview_support.h"
#include "tests/support/rawsocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bm::test {
namespace {

// Counts the connections made to it and answers each with a small image.
class CountingHttpServer {
public:
    // Binds to the loopback address with port 0, so the system picks a free port, and getsockname
    // reads it back. Any failing step throws. The serving thread starts only after port_ is set.
    CountingHttpServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Sets stop_ and joins. The loop polls with a 20 ms timeout, so it notices stop_ within about
    // that time. The listening socket is closed only after the thread has ended.
    ~CountingHttpServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Connections() const { return connections_; }
    std::uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Each pass waits up to 20 ms for a connection, accepts it, counts it, and sends an HTTP 200
    // header with an empty body before closing.
    void Serve()
    {
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                continue;
            // Counted before anything is read or written, so a connection counts even if the
            // client never sends a request.
            ++connections_;
            const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(client, reply.data(), reply.size());
            ::close(client);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the test thread reads and writes these while Serve runs on its own thread.
    std::atomic<bool> stop_ {false};
    std::atomic<int> connections_ {0};
    std::thread thread_;
};

class PreviewNoFetch : public testing::TestWithParam<bool> {};

TEST_P(PreviewNoFetch, ASourceOnTheNetworkIsNeverAskedFor)
{
    CountingHttpServer server;
    // The server answers: a test that cannot reach it would prove nothing.
    {
        // The probe's connection makes the count 1, which is why the count expected after the
        // preview is also 1.
        RawConnection probe(server.Port());
        ASSERT_TRUE(probe.Ok());
        ASSERT_TRUE(Settle([&] { return server.Connections() == 1; }, 5000));
    }
    // The page points at the server through a link, an external script, an @import, a CSS
    // background, a body background, an image, an iframe, a table background and a script-built
    // image.
    const std::string html =
        "<html><head><title>News</title>"
        "<link rel=\"stylesheet\" href=\"" + server.Url("/style.css") + "\">"
        "<script src=\"" + server.Url("/script.js") + "\"></script>"
        "<style>@import url(" + server.Url("/import.css") + "); body { background: url(" +
        server.Url("/bg.png") + "); }</style></head>"
        "<body background=\"" + server.Url("/body.png") + "\"><p>Hello <b>there</b></p>"
        "<img src=\"" + server.Url("/pixel.gif") + "\" width=\"1\" height=\"1\">"
        "<iframe src=\"" + server.Url("/frame.html") + "\"></iframe>"
        "<table background=\"" + server.Url("/table.png") + "\"><tr><td>cell</td></tr></table>"
        "<script>new Image().src='" + server.Url("/js.gif") + "';</script></body></html>";
    const bool quarantine = GetParam();
    TPreviewPane pane;
    pane.resize(800, 600);
    pane.show();
    pane.ShowPreview(PreviewOf({html}, quarantine));
    // Waits up to 30 s for the preview to finish loading. It then repaints and spins the event
    // loop for 500 ms, since the condition is never true, so a late fetch would have time to
    // connect.
    ASSERT_TRUE(Settle([&] { return !pane.Pending(); }, 30000));
    pane.repaint();
    Settle([] { return false; }, 500);

    EXPECT_TRUE(pane.BodyText().simplified().contains("Hello there")) << pane.BodyText().toStdString();
    EXPECT_EQ(server.Connections(), 1) << "the message made the preview fetch something";
    // For a friend's message the browser records the image URL as requested, yet the server count
    // stays 1, so the request never reached the network.
    if (!quarantine) {
        EXPECT_TRUE(pane.Browser().RequestedResources().contains(QUrl(QString::fromStdString(server.Url("/pixel.gif")))))
            << "the image was asked for and answered with a placeholder";
    }
}

// true is the quarantined case, named "Stranger"; false is "Friend".
INSTANTIATE_TEST_SUITE_P(Preview, PreviewNoFetch, testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Stranger") : std::string("Friend"); });

} // namespace
} // namespace bm::test

// Who may use the local servers, and how the POP3 login resists guessing.
#include "servers/pop3srvmdl.h"
#include "servers/smtpsrvmdl.h"

#include "tests/servers/pop3srv_support.h"
#include "tests/servers/smtpsrv_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace bm::test {
namespace {

// The uid that the real other-user client runs under, and the owner that the OtherUser case
// reports.
constexpr unsigned kOtherUid = 65534;
// The system's interpreter: one under root's home is out of the other uid's reach.
constexpr const char* kSystemPython = "/usr/bin/python3";
// Refusal lines are compared exactly; the real-client tests add the newline that the script's
// print writes.
constexpr const char* kPop3Denied = "-ERR Access denied: this server serves only its own user";
constexpr const char* kSmtpDenied = "554 5.7.1 Access denied: this server serves only its own user";

// What the socket table says about the client, stood in.
struct PeerCase {
    const char* name;
    // Besides a missing owner, the policy has no other way to signal a failed lookup in these
    // cases.
    std::optional<unsigned> ownerOfClient;  // nullopt: no row found
    bool served;
};

// Only a client owned by the server's own uid is served; an owner that cannot be found is refused
// even on loopback.
const PeerCase kPeerCases[] = {
    {"SameUser", CurrentUid(), true},
    {"OtherUser", kOtherUid, false},
    {"OwnerUnknownOnLoopback", std::nullopt, false},
};

// The lookup ignores the address and port it is given and always answers with the case's owner, so
// the server's decision rests on that owner alone.
TPeerPolicy StandIn(std::optional<unsigned> owner)
{
    // Only the owner and the lookup are set; any other fields keep the values TPeerPolicy gives
    // them by default.
    TPeerPolicy policy;
    policy.ownerUid = CurrentUid();
    policy.lookup = [owner](const std::string&, uint16_t) { return owner; };
    return policy;
}

class SrvGuardPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(SrvGuardPeer, Pop3AnswersOnlyItsUser)
{
    Pop3Env env;
    env.Settings().peerPolicy = StandIn(GetParam().ownerOfClient);
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client c(server.Port());
    // For a served client, the greeting alone shows that it got past the check.
    if (GetParam().served) {
        EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
        return;
    }
    // A refused client gets the denial as its first line, and then the connection is closed;
    // "<closed>" is how the client reports that closure.
    EXPECT_EQ(c.Line(), kPop3Denied);
    EXPECT_EQ(c.Line(), "<closed>");
}

TEST_P(SrvGuardPeer, SmtpAnswersOnlyItsUser)
{
    SmtpEnv env;
    env.Settings().peerPolicy = StandIn(GetParam().ownerOfClient);
    TLocalSMTPServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    LineClient c(server.Port(), false, kSmtpLongMs);
    if (GetParam().served) {
        EXPECT_TRUE(c.Line().starts_with("220 "));
        return;
    }
    EXPECT_EQ(c.Line(), kSmtpDenied);
    EXPECT_EQ(c.Line(), "<closed>");
}

// The name generator yields test names such as
// "Servers/SrvGuardPeer.Pop3AnswersOnlyItsUser/SameUser".
INSTANTIATE_TEST_SUITE_P(Servers, SrvGuardPeer, testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real socket tables: this process's own client is found and served.
TEST(SrvGuardOwnTables, OwnClientIsServed)
{
    // No peerPolicy is set, so the server's own lookup decides who may connect.
    Pop3Env env;
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client c(server.Port());
    EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
}

// --- Another user's client, for real --------------------------------------------

// The first line a client running as uid kOtherUid gets from port; with
// fromPort, its socket is bound to that local port first.
std::string FirstLineAsOtherUser(uint16_t port, uint16_t fromPort = 0)
{
    // SO_REUSEADDR lets the script bind a port still in TIME_WAIT, and binding to port 0 leaves
    // the choice to the system; the script prints one line with its line ending stripped, and
    // print adds "\n".
    const std::string script =
        "import socket;s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);"
        "s.bind(('127.0.0.1'," + std::to_string(fromPort) + "));s.connect(('127.0.0.1'," + std::to_string(port) +
        "));print(s.makefile('rb').readline().decode().rstrip())";
    // setpriv sets the real and effective uid and gid to kOtherUid and clears the supplementary
    // groups before starting the interpreter.
    return RunClient({"setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherUid),
                      "--clear-groups", kSystemPython, "-c", script})
        .output;
}

class SrvGuardOtherUid : public testing::Test {
protected:
    void SetUp() override
    {
        // Only root can start a process under another uid, so without root the test is skipped,
        // not failed.
        if (::geteuid() != 0)
            GTEST_SKIP() << "SKIPPED LOUDLY: another uid's client needs root to start it (setpriv)";
        if (std::system("command -v setpriv >/dev/null") != 0 || ::access(kSystemPython, X_OK) != 0)
            GTEST_SKIP() << "SKIPPED LOUDLY: setpriv or " << kSystemPython << " missing";
    }
};

// Both servers refuse the other uid, while the user's own client is still served, so the refusal
// applies to each client and not to the server as a whole.
TEST_F(SrvGuardOtherUid, Pop3RefusesAndSmtpRefuses)
{
    Pop3Env pop3;
    TLocalPOP3ServerMdl pop3Server(pop3.Settings());
    pop3Server.StartListening(TTlsMode::None, 0);
    SmtpEnv smtp;
    TLocalSMTPServerMdl smtpServer(smtp.Settings());
    smtpServer.StartListening(TTlsMode::None, 0);

    EXPECT_EQ(FirstLineAsOtherUser(pop3Server.Port()), std::string(kPop3Denied) + "\n");
    EXPECT_EQ(FirstLineAsOtherUser(smtpServer.Port()), std::string(kSmtpDenied) + "\n");
    // The user's own client still is served.
    Pop3Client c(pop3Server.Port());
    EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
}

// A local port whose last connection, closed by this process first, is now
// in TIME_WAIT (listed with uid 0 by the kernel).
uint16_t PortLeftInTimeWait()
{
    // The listener binds loopback port 0, and getsockname then learns the port it was given, so
    // the client knows where to connect.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;  // lets the next socket bind the port while this one waits
    ::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    sockaddr_in local{};
    size = sizeof local;
    // The client's local port is the one returned, since the client's end is the one that will sit
    // in TIME_WAIT.
    EXPECT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size), 0);
    ::close(client);  // the active close: this end goes to TIME_WAIT
    ::close(accepted);
    ::close(listener);
    const uint16_t port = ntohs(local.sin_port);
    // Until the peers' closing handshake is over, the port is still taken.
    char wanted[32];
    // The local address in the kernel table's hex form, with the port in four hex digits: port
    // 40000 gives "0100007F:9C40".
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    // The table is polled up to 200 times, 10 ms apart, which is about two seconds.
    for (int tries = 0; tries < 200; ++tries) {
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, localAddress, remote, state;
            // The columns are read in the table's order: slot, local address, remote address,
            // state. The header line never matches, and "06" is the code the table uses for
            // TIME_WAIT.
            if (fields >> slot >> localAddress >> remote >> state && localAddress == wanted && state == "06")
                return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the connection from port " << port << " never reached TIME_WAIT";
    // The port is returned even after a failure, so the calling test still runs and reports its
    // own result.
    return port;
}

// The port of a closed connection may serve a new one to another place at
// once; the closed one's row must not make another user's client the user's.
TEST_F(SrvGuardOtherUid, AClientOnAPortLeftInTimeWaitIsStillRefused)
{
    Pop3Env pop3;
    TLocalPOP3ServerMdl pop3Server(pop3.Settings());
    pop3Server.StartListening(TTlsMode::None, 0);

    // The other uid's client binds this same port, so the table can hold both the old TIME_WAIT
    // row and the new connection's row.
    const uint16_t port = PortLeftInTimeWait();
    EXPECT_EQ(FirstLineAsOtherUser(pop3Server.Port(), port), std::string(kPop3Denied) + "\n");
}

// --- Failed logins ---------------------------------------------------------------

struct DelayCase {
    const char* name;
    int failures;
    int delayMs;
};

class Pop3LoginDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(Pop3LoginDelay, GrowsToItsLimit)
{
    // The delay starts at the 1000 ms base and doubles with each failure up to the 8000 ms cap:
    // 1→1000, 2→2000, 3→4000, 4→8000, and 100 still gives 8000.
    EXPECT_EQ(LoginFailureDelayMs(GetParam().failures, 1000, 8000), GetParam().delayMs);
}

INSTANTIATE_TEST_SUITE_P(Servers, Pop3LoginDelay,
                         testing::Values(DelayCase{"NoFailure", 0, 0}, DelayCase{"First", 1, 1000},
                                         DelayCase{"Second", 2, 2000}, DelayCase{"Third", 3, 4000},
                                         DelayCase{"Fourth", 4, 8000}, DelayCase{"Hundredth", 100, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pop3LoginHardening, EmptyPasswordNeverMatchesAnAccountWithoutOne)
{
    // An account whose stored password is empty: the lookup finds no account, and the bare PASS
    // that follows is refused, so the session stays logged out.
    Pop3Env env({{"Open", "joe", "pop.example.com", ""}});
    EXPECT_EQ(FindLoginAccount(env.Accounts(), "joe@pop.example.com", ""), "");
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client c(server.Port());
    EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
    EXPECT_EQ(c.Cmd("USER joe@pop.example.com"), "+OK Password required");
    EXPECT_EQ(c.Cmd("PASS"), "-ERR Login failed");
    EXPECT_EQ(c.Cmd("STAT"), "-ERR Please login first");
}

TEST(Pop3LoginHardening, ThirdFailureClosesTheConnection)
{
    Pop3Env env;
    // Tiny delays keep the test fast; three failed passwords are followed by the server closing
    // the connection.
    env.Settings().loginFailureDelayMs = 1;
    env.Settings().maxLoginFailureDelayMs = 4;
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client c(server.Port());
    EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.Cmd("USER joe@pop.example.com"), "+OK Password required");
        EXPECT_EQ(c.Cmd("PASS guess" + std::to_string(i)), "-ERR Login failed");
    }
    EXPECT_EQ(c.Line(), "<closed>");
}

TEST(Pop3LoginHardening, LoginAfterTwoFailuresStillSucceeds)
{
    Pop3Env env;
    env.Settings().loginFailureDelayMs = 1;
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client c(server.Port());
    EXPECT_EQ(c.Line(), "+OK Welcome to Brixmoor POP3 Server");
    EXPECT_EQ(c.Cmd("USER joe@pop.example.com"), "+OK Password required");
    EXPECT_EQ(c.Cmd("PASS wrong"), "-ERR Login failed");
    // The second failed PASS comes without a new USER; a right password after two failures still
    // logs in, because closing happens only at the third failure.
    EXPECT_EQ(c.Cmd("PASS wrong too"), "-ERR Login failed");
    EXPECT_EQ(c.Cmd("PASS secret"), "+OK Login OK");
}

} // namespace
} // namespace bm::test

namespace bm::test {
namespace {

// --- Slots and the login time-out ---------------------------------------------

TEST(SrvGuardSlots, HundredIdleClientsDoNotLockOutALogin)
{
    Pop3Env env;
    env.Settings().maxConnections = 8;
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    std::vector<std::unique_ptr<TcpConnection>> idle;
    // A hundred raw connections that never log in, far more than the 8 slots; the login that
    // follows must still get through.
    for (int i = 0; i < 100; ++i)
        idle.push_back(TcpConnection::Connect(kLoopbackAddress, server.Port()));
    Pop3Client c(server.Port());
    EXPECT_TRUE(c.Login("joe@pop.example.com", "secret"));
    EXPECT_EQ(c.Cmd("STAT"), "+OK 0 0");
}

TEST(SrvGuardSlots, EstablishedSessionsKeepTheirSlotsAgainstNewClients)
{
    Pop3Env env;
    env.Settings().maxConnections = 8;  // two of them for clients not logged in
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    // Logs in before the idle clients arrive; its STAT after twenty of them shows that its slot
    // was not taken away.
    Pop3Client first(server.Port());
    ASSERT_TRUE(first.Login("joe@pop.example.com", "secret"));
    std::vector<std::unique_ptr<Pop3Client>> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(std::make_unique<Pop3Client>(server.Port()));
    EXPECT_EQ(first.Cmd("STAT"), "+OK 0 0");
}

TEST(SrvGuardSlots, Pop3ClientNotLoggedInInTimeIsClosed)
{
    Pop3Env env;
    // With a 50 ms login time-out, the next read after the greeting sees the connection end rather
    // than another reply.
    env.Settings().timeouts.loginMs = 50;
    TLocalPOP3ServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    Pop3Client slow(server.Port());
    EXPECT_EQ(slow.Line(), "+OK Welcome to Brixmoor POP3 Server");
    EXPECT_NE(slow.Line().front(), '+');  // closed, whatever the client sees of it
}

TEST(SrvGuardSlots, SmtpClientWithoutMailInTimeIsClosed)
{
    SmtpEnv env;
    env.Settings().timeouts.loginMs = 50;
    TLocalSMTPServerMdl server(env.Settings());
    server.StartListening(TTlsMode::None, 0);
    LineClient slow(server.Port(), false, kSmtpLongMs);
    EXPECT_TRUE(slow.Line().starts_with("220 "));
    // The client reports the end of the connection with a line beginning with "<".
    EXPECT_EQ(slow.Line().front(), '<');  // "<closed>" or "<error>"
}

} // namespace
} // namespace bm::test

/*
 * Plays a ScriptStep list against loopback clients on a thread started by the constructor. Run
 * calls Play once per connection or client line until Play returns false or throws, and the step
 * index carries over from one connection to the next. Lines, mismatches, the connection count and
 * the live connection are shared with the test thread under mutex_. Finish joins before reading,
 * so its lines are complete.
 */
#include "tests/support/scriptedsmtp.h"

namespace bm::test {

namespace {

constexpr int kServerWaitMs = 20000;  // a stuck client ends the server thread

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<ScriptStep> script, bool byteAtATime)
    : script_(std::move(script)), byteAtATime_(byteAtATime), thread_([this] { Run(); })
{
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    // The thread may be blocked in Accept or ReadLine, so the listener is stopped and the live
    // connection aborted before the join.
    listener_.Stop();
    {
        std::lock_guard lock(mutex_);
        if (current_)
            current_->Abort();
    }
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> ScriptedSmtpServer::Finish()
{
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return lines_;
}

void ScriptedSmtpServer::WaitForConnection()
{
    std::unique_lock lock(mutex_);
    accepted_.wait(lock, [this] { return connections_ > 0; });
}

std::vector<std::string> ScriptedSmtpServer::Mismatches()
{
    std::lock_guard lock(mutex_);
    return mismatches_;
}

int ScriptedSmtpServer::Connections()
{
    std::lock_guard lock(mutex_);
    return connections_;
}

void ScriptedSmtpServer::Send(TcpConnection& connection, const std::string& bytes)
{
    if (!byteAtATime_) {
        connection.Write(bytes, kServerWaitMs);
        return;
    }
    // Each byte goes out through its own Write call.
    for (char c : bytes)
        connection.Write(std::string_view(&c, 1), kServerWaitMs);
}

void ScriptedSmtpServer::Run()
{
    std::unique_ptr<TcpConnection> connection;
    std::size_t step = 0;
    try {
        while (Play(connection, step)) {
        }
    } catch (const std::exception&) {
        // The client went away or the test aborted us.
    }
    std::lock_guard lock(mutex_);
    current_ = nullptr;
}

// One turn of the dialogue; false when the server is done.
bool ScriptedSmtpServer::Play(std::unique_ptr<TcpConnection>& connection, std::size_t& step)
{
    if (step < script_.size() && script_[step].expect == "<connect>") {
        {
            std::lock_guard lock(mutex_);
            // Cleared before Accept, because the old connection is destroyed when `connection` is
            // reassigned.
            current_ = nullptr;
        }
        connection = listener_.Accept(kServerWaitMs);
        if (!connection)
            return false;
        {
            std::lock_guard lock(mutex_);
            current_ = connection.get();
            ++connections_;
        }
        accepted_.notify_all();
        Send(*connection, script_[step++].reply);
        return true;
    }
    if (!connection)
        return false;
    if (step < script_.size() && script_[step].expect == "<close>") {
        Send(*connection, script_[step++].reply);
        {
            std::lock_guard lock(mutex_);
            current_ = nullptr;
        }
        connection.reset();
        return step < script_.size();
    }
    std::string line;
    // On any status but Line, the thread ends unless the next step is <connect>.
    if (connection->ReadLine(line, 1 << 20, kServerWaitMs) != ReadStatus::Line) {
        // Closed: go on only when the script waits for another connection.
        return step < script_.size() && script_[step].expect == "<connect>";
    }
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    if (step >= script_.size()) {
        Send(*connection, line == "QUIT" ? "221 bye\r\n" : "500 unexpected\r\n");
        return true;
    }
    // Inside DATA every line up to "." is message text, not a command.
    const bool inData = step > 0 && script_[step].expect == "." && line != ".";
    // Example: with steps "DATA" then ".", a "Subject: x" line is recorded but step stays on ".";
    // only the "." line advances and gets its reply.
    if (inData)
        return true;
    const ScriptStep& s = script_[step++];
    // Prefix match: "MAIL FROM" accepts "MAIL FROM:<a@b>". A mismatch still sends the step's
    // reply.
    if (!line.starts_with(s.expect)) {
        std::lock_guard lock(mutex_);
        mismatches_.push_back("expected " + s.expect + ", got " + line);
    }
    if (!s.reply.empty())
        Send(*connection, s.reply);
    return true;
}

} // namespace bm::test

#pragma once
// The Message-IDs of the messages the local SMTP server relayed, written to
// the SentMessages table (store/quarantinedbU.h) so that the Mail check lets
// the replies to them pass.
//
// A row is best effort: without it a reply is only challenged, so a failure
// to write it is traced and never reaches the mail client, and neither may
// the time it takes. Each commit waits for the disk (the store's connections
// commit with a full sync), which would cost a message in a batch more than
// its relay; so the relay hands the row over and goes on, and a thread of
// the recorder's own writes the rows that came within kGatherTime of the
// first, all of them in one transaction, through one connection it keeps
// until Stop().

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bm {

class TThreadData;

class TSentRecorder {
public:
    // file: the quarantine database (empty: QuarantineDbPath()); its tables
    // must exist (the main window creates them).
    explicit TSentRecorder(std::filesystem::path file);
    ~TSentRecorder();  // Stop()
    TSentRecorder(const TSentRecorder&) = delete;
    TSentRecorder& operator=(const TSentRecorder&) = delete;

    // Queues a SentMessages row (kind Relayed) for messageId and account and
    // returns at once; the writing thread starts with the first row. More
    // than kMaxQueued rows waiting (a database locked for long) drop the
    // newest, traced. Any thread.
    void Record(const std::string& messageId, const std::string& account);
    // Writes the rows still queued, waiting for the database as long as its
    // busy time-out, then ends the thread and closes the connection. A
    // later Record() starts them again. Not concurrently with Record().
    void Stop();

    static constexpr std::size_t kMaxQueued = 10000;
    static constexpr std::chrono::milliseconds kGatherTime{250};

private:
    struct Row {
        std::string messageId;
        std::string account;
    };
    void Run();
    void Write(const std::vector<Row>& rows);

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Row> queue_;
    bool stopping_ = false;
    bool waiting_ = false;  // the thread waits for rows: a new one must wake it
    std::unique_ptr<TThreadData> data_;  // the thread's connection, opened at its first rows
    std::thread thread_;
};

} // namespace bm

#include "servers/smtpsrvsent.h"

#include <exception>
#include <utility>

#include "core/loggerU.h"
#include "store/dbU.h"
#include "store/threaddatamdl.h"

namespace bm {

TSentRecorder::TSentRecorder(std::filesystem::path file) : file_(std::move(file)) {}

TSentRecorder::~TSentRecorder()
{
    Stop();
}

void TSentRecorder::Record(const std::string& messageId, const std::string& account)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            WriteTrace({"SentMessages Error: ", "too many rows waiting for the database", messageId}, 2);
            return;
        }
        queue_.push_back({messageId, account});
        wake = waiting_;
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
    }
    // A thread busy writing takes the row with its next batch unwoken, so a
    // batch of messages does not cost a wake-up each.
    if (wake)
        wake_.notify_one();
}

void TSentRecorder::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    thread_ = std::thread();
}

void TSentRecorder::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        waiting_ = false;
        if (queue_.empty())
            break;  // stopping, and every row written
        // The rows of the messages that follow within kGatherTime share the
        // commit: each commit waits for the disk, which the account's server
        // and the client may be waiting for too.
        wake_.wait_for(lock, kGatherTime, [this] { return stopping_; });
        std::vector<Row> rows;
        rows.swap(queue_);
        lock.unlock();
        Write(rows);
        lock.lock();
    }
    lock.unlock();
    data_.reset();
}

// One transaction, so the rows that came in while the last commit waited
// for the disk share the next one.
void TSentRecorder::Write(const std::vector<Row>& rows)
{
    try {
        if (!data_)
            data_ = std::make_unique<TThreadData>(file_);
        TTransaction transaction(data_->Database());
        for (const Row& row : rows)
            data_->AppendSentMessage(row.messageId, TSentKind::Relayed, row.account);
        transaction.Commit();
    } catch (const std::exception& e) {
        // The next rows open the file anew: it may have been replaced or
        // repaired meanwhile.
        data_.reset();
        WriteTrace({"SentMessages Error: ", e.what()}, 2);
    }
}

} // namespace bm

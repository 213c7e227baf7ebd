/*
 * Finished SMTP sessions sit in one mutex-guarded vector of idle entries, and a background thread,
 * started by the first Put, ends them with QUIT. Take and Put move entries in and out under the
 * lock but send QUIT only after releasing it, so a slow server never holds up other callers. The
 * thread sleeps until the earliest expiry or the next settings check, whichever comes first. It
 * then moves out expired or outdated entries and quits them unlocked. The destructor stops and
 * joins the thread before closing whatever is left.
 */
#include "proto/smtpsessionpoolU.h"

#include <algorithm>

#include "proto/smtpsessionU.h"

namespace bm {

namespace {

// How often idle sessions are held against their accounts' settings.
constexpr std::chrono::seconds kSettingsCheck{1};

} // namespace

// A negative keepMs becomes zero: such a session is due the moment it is Put, and Take, which
// needs until > now, never hands it out.
TSmtpSessionPool::TSmtpSessionPool(int keepMs, std::function<bool(const TSmtpSessionKey&)> current)
    : keep_(std::max(keepMs, 0)), current_(std::move(current))
{
}

TSmtpSessionPool::~TSmtpSessionPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that both wait predicates in Run see it and no later Put starts a
        // new thread.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Runs after the join, so no QUIT from Run can overlap these.
    CloseAll();
}

std::unique_ptr<TSmtpSession> TSmtpSessionPool::Take(const TSmtpSessionKey& key, std::chrono::milliseconds* idleFor)
{
    std::unique_ptr<TSmtpSession> found;
    std::vector<Idle> ended;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (it->key.account != key.account) {
                ++it;
                continue;
            }
            // Only the first unexpired match is handed out; an expired match or another key of the
            // same account is quit instead.
            if (it->key == key && it->until > now && !found) {
                found = std::move(it->session);
                if (idleFor)
                    *idleFor = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->since);
            } else {
                ended.push_back(std::move(*it));
            }
            // Every entry of this account leaves idle_, whether it is returned or ended.
            it = idle_.erase(it);
        }
    }
    Quit(ended);
    return found;
}

void TSmtpSessionPool::Put(const TSmtpSessionKey& key, std::unique_ptr<TSmtpSession> session)
{
    std::vector<Idle> ended;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (it->key.account == key.account) {
                ended.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
        wake = sleeping_;
        const auto now = Clock::now();
        idle_.push_back({key, std::move(session), now, now + keep_});
        if (!thread_.joinable() && !stopping_)
            thread_ = std::thread([this] { Run(); });
    }
    // A thread on a timed wait wakes before this session is due (at the
    // latest at its next settings check); only one waiting for the first
    // session is woken, so a batch of messages does not wake it for each.
    if (wake)
        wake_.notify_all();
    Quit(ended);
}

void TSmtpSessionPool::CloseAll()
{
    std::vector<Idle> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(idle_);
    }
    Quit(ended);
}

std::size_t TSmtpSessionPool::IdleCount() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void TSmtpSessionPool::Run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (idle_.empty()) {
            sleeping_ = true;
            wake_.wait(lock, [this] { return stopping_ || !idle_.empty(); });
            sleeping_ = false;
            continue;
        }
        // With keepMs 5000 and one session due in 300 ms, the thread wakes after 300 ms rather
        // than after a full second.
        auto next = Clock::now() + kSettingsCheck;
        for (const Idle& idle : idle_)
            next = std::min(next, idle.until);
        wake_.wait_until(lock, next, [this] { return stopping_; });
        if (stopping_)
            break;
        std::vector<Idle> ended = TakeEnded(Clock::now());
        if (ended.empty())
            continue;
        // QUIT waits for the server: not while Take and Put are held up.
        lock.unlock();
        Quit(ended);
        lock.lock();
    }
}

std::vector<TSmtpSessionPool::Idle> TSmtpSessionPool::TakeEnded(Clock::time_point now)
{
    std::vector<Idle> ended;
    for (auto it = idle_.begin(); it != idle_.end();) {
        // With no current_ callback, only expiry ends a session; the callback runs with mutex_
        // held.
        if (it->until <= now || (current_ && !current_(it->key))) {
            ended.push_back(std::move(*it));
            it = idle_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void TSmtpSessionPool::Quit(std::vector<Idle>& ended)
{
    for (Idle& idle : ended)
        idle.session->Quit(kIdleQuitMs);
    ended.clear();
}

} // namespace bm

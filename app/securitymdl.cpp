/*
 * Runs the single-instance guard: TInstanceGuard takes the instance lock and, once it holds it,
 * starts a TWaitThread that waits on the lock's signals and runs each on the main thread through
 * Synchronize, which calls the matching On...Request handler. Release stops the thread before it
 * releases the lock, so no wait is left on a released lock. CloseRunningCopy and ProcessEventsFor
 * keep the event loop running while they wait, so the main thread can still serve hand-overs and
 * timers.
 */
#include "app/securitymdl.h"

#include "core/synchronize.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace bm {

void ProcessEventsFor(std::chrono::milliseconds time)
{
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// --- TWaitThread ------------------------------------------------------------

TWaitThread::TWaitThread(TInstanceLock& lock, std::function<void(TInstanceSignal)> deliver)
    : lock_(lock)
    , deliver_(std::move(deliver))
{
}

TWaitThread::~TWaitThread()
{
    Stop();
}

void TWaitThread::Start()
{
    // Does nothing while the thread is joinable, that is running, or ended but not yet joined.
    if (thread_.joinable())
        return;
    // The flags are reset before the thread exists, so a Start after a Stop that joined begins
    // clean.
    terminated_ = false;
    finished_ = false;
    thread_ = std::thread([this] { Execute(); });
}

void TWaitThread::Execute()
{
    while (!terminated_) {
        // Blocks until a signal or until CancelWait; nullopt ends the loop.
        std::optional<TInstanceSignal> signal = lock_.Wait();
        if (!signal || terminated_)
            break;
        try {
            // Checked again on the main thread: Stop may have come in between.
            Synchronize([&] {
                if (terminated_ || !deliver_)
                    return;
                // Tells Stop that it runs inside the handler; cleared on both paths so a throwing
                // handler does not leave it set.
                delivering_ = true;
                try {
                    deliver_(*signal);
                } catch (...) {
                    delivering_ = false;
                    throw;
                }
                delivering_ = false;
            });
        } catch (...) {
            // A failing handler must not end the process from this thread;
            // the request is dropped and the thread waits for the next one.
        }
    }
    // Set last; Stop's main-thread loop waits for it before joining.
    finished_ = true;
}

void TWaitThread::Stop()
{
    if (!thread_.joinable())
        return;
    terminated_ = true;
    // Wakes the blocked Wait so the loop sees terminated_.
    lock_.CancelWait();
    if (delivering_ && IsMainThread())
        return; // joining here would wait for ourselves
    if (IsMainThread() && QCoreApplication::instance()) {
        // Joining at once could deadlock while the thread waits in Synchronize for the main
        // thread; processing events lets that call run, after which terminated_ ends the loop.
        while (!finished_) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::yield();
        }
    }
    thread_.join();
}

// --- TInstanceGuard -----------------------------------------------------------

TInstanceGuard::TInstanceGuard(std::string uniqueId, std::filesystem::path folder)
    : uniqueId_(std::move(uniqueId))
    , lock_(uniqueId_, std::move(folder))
    , waitThread_(lock_, [this](TInstanceSignal s) { Deliver(s); })
{
}

TInstanceGuard::~TInstanceGuard()
{
    Release();
}

bool TInstanceGuard::IsFirstInstance(std::chrono::milliseconds timeout)
{
    if (!lock_.TryAcquire(timeout))
        return false;
    waitThread_.Start();
    return true;
}

bool TInstanceGuard::IsAnotherRunning(std::chrono::milliseconds timeout)
{
    return lock_.IsAnotherRunning(timeout);
}

bool TInstanceGuard::SignalShow() const
{
    return lock_.Signal(TInstanceSignal::Show);
}

bool TInstanceGuard::SignalClose() const
{
    return lock_.Signal(TInstanceSignal::Close);
}

bool TInstanceGuard::SignalCheck() const
{
    return lock_.Signal(TInstanceSignal::Check);
}

void TInstanceGuard::Release()
{
    // The thread stops first, so no signal is handed over once the lock is gone.
    waitThread_.Stop();
    lock_.Release();
}

void TInstanceGuard::Deliver(TInstanceSignal signal)
{
    const std::function<void()>* handlers[] = {&OnShowRequest, &OnCloseRequest, &OnCheckRequest};
    // Indexes by the signal's value, so TInstanceSignal must number Show, Close and Check 0, 1 and
    // 2 in that order.
    const auto& handler = *handlers[static_cast<std::size_t>(signal)];
    if (handler)
        handler();
}

// --- TSecurity ----------------------------------------------------------------

TSecurity::TSecurity(std::filesystem::path folder)
    : OnceOnly("BrixmoorMutex", std::move(folder))
{
}

bool CloseRunningCopy(TInstanceGuard& guard, std::chrono::milliseconds timeout, std::chrono::milliseconds settle)
{
    // No copy running: nothing is sent and the result is true at once.
    if (!guard.IsAnotherRunning())
        return true;
    // The result is not used; the loop's own test decides.
    guard.SignalClose();
    QDeadlineTimer deadline(timeout);
    bool running = true;
    while (running && !deadline.hasExpired()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The test itself waits up to 100 ms: it paces this loop.
        running = guard.IsAnotherRunning();
    }
    // The settle time is spent only when the other copy has ended.
    if (!running)
        ProcessEventsFor(settle);
    return !running;
}

} // namespace bm

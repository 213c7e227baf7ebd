/*
 * Moves calls onto the thread that owns the QCoreApplication: Synchronize blocks on a queued call
 * and carries an exception back to the caller, while Post queues a wrapper that traces exceptions
 * itself.
 */
#include "core/synchronize.h"

#include "core/loggerU.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>

namespace bm {

bool IsMainThread()
{
    auto* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue to, so every thread counts as
    // main.
    return !app || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& fn)
{
    if (!fn)
        return;
    if (IsMainThread()) {
        fn();
        return;
    }
    // Because the call blocks until the lambda has run, capturing fn and failure by reference is
    // sound.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void Post(std::function<void()> fn)
{
    if (!fn)
        return;
    // The lambda owns fn, since the queued call outlives this function's frame.
    auto run = [fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            WriteTrace({"Posted call", e.what()}, kTraceEvent);
        } catch (...) {
            WriteTrace({"Posted call"}, kTraceEvent);
        }
    };
    if (IsMainThread()) {
        run();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(run), Qt::QueuedConnection);
}

} // namespace bm

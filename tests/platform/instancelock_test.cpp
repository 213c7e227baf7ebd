/*
 * Tests TInstanceLock, a named lock held in a folder so that one copy of the program runs,
 * together with the signals a second copy sends to the holder. Locks of the same name exclude each
 * other until Release. The holder's Wait returns each pending kind of signal once, and returns
 * nullopt on CancelWait, on Release or when nothing is held. Signals reach only a current holder,
 * and signals sent before the latest acquisition are dropped. Forked children check that the lock
 * spans processes and that a dead copy's lock becomes free again.
 */
#include "platform/instancelock.h"

#include "tests/support/testenv.h"

#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bm {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Both locks share the name and the folder, as two running copies would.
class InstanceLock : public testing::Test {
protected:
    TempDir dir;
    TInstanceLock first {"BrixmoorMutex", dir.path()};
    TInstanceLock second {"BrixmoorMutex", dir.path()};

    // Runs fn in a child process and gives its exit code.
    static int InChild(const std::function<int()>& fn)
    {
        // In the child, _exit ends the process with fn's value without running the parent's exit
        // handlers or test teardown.
        pid_t child = fork();
        if (child == 0)
            _exit(fn());
        int status = 0;
        // It returns -1 when fork or waitpid fails, or when the child did not exit normally, for
        // example when it was killed by a signal.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

TEST_F(InstanceLock, FirstKeepsTheLockSecondFails)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    EXPECT_TRUE(first.Held());
    // Acquiring a lock that is already held succeeds again.
    EXPECT_TRUE(first.TryAcquire(0ms)); // already held
    // Even with 20 ms to wait, the second copy cannot take a held lock.
    EXPECT_FALSE(second.TryAcquire(20ms));
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_TRUE(second.TryAcquire(0ms));
}

TEST_F(InstanceLock, OtherNamesAreIndependent)
{
    TInstanceLock other("OtherMutex", dir.path());
    ASSERT_TRUE(first.TryAcquire(0ms));
    EXPECT_TRUE(other.TryAcquire(0ms));
}

TEST_F(InstanceLock, SecondCopyWakesTheFirst)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    ASSERT_FALSE(second.TryAcquire(0ms));
    EXPECT_TRUE(second.Signal(TInstanceSignal::Show));
    EXPECT_EQ(first.Wait(), TInstanceSignal::Show);
    EXPECT_TRUE(second.Signal(TInstanceSignal::Close));
    EXPECT_EQ(first.Wait(), TInstanceSignal::Close);
    EXPECT_TRUE(second.Signal(TInstanceSignal::Check));
    EXPECT_EQ(first.Wait(), TInstanceSignal::Check);
}

TEST_F(InstanceLock, SignalsOfOneKindCoalesceLikeAutoResetEvents)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    for (int i = 0; i < 3; ++i)
        second.Signal(TInstanceSignal::Show);
    second.Signal(TInstanceSignal::Check);
    second.Signal(TInstanceSignal::Close);
    second.Signal(TInstanceSignal::Check);
    // Three Shows yield one Show, and the order is Show, Close, Check, even though a Check was
    // sent before the Close.
    EXPECT_EQ(first.Wait(), TInstanceSignal::Show);
    EXPECT_EQ(first.Wait(), TInstanceSignal::Close);
    EXPECT_EQ(first.Wait(), TInstanceSignal::Check);
    // Nothing is pending now: the next Wait blocks until cancelled.
    auto waiting = std::async(std::launch::async, [&] { return first.Wait(); });
    // CancelWait makes the blocked Wait on the other thread return nullopt.
    first.CancelWait();
    EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST_F(InstanceLock, WaitingThreadSeesALaterSignal)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    auto waiting = std::async(std::launch::async, [&] { return first.Wait(); });
    EXPECT_TRUE(second.Signal(TInstanceSignal::Close));
    EXPECT_EQ(waiting.get(), TInstanceSignal::Close);
}

TEST_F(InstanceLock, ReleaseEndsAWaitInProgress)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    auto waiting = std::async(std::launch::async, [&] { return first.Wait(); });
    first.Release();
    EXPECT_EQ(waiting.get(), std::nullopt);
    // Wait on a lock that is not held returns nullopt at once.
    EXPECT_EQ(first.Wait(), std::nullopt); // not held: returns at once
}

TEST_F(InstanceLock, SignalWithoutAHolderIsNotDelivered)
{
    // With no holder, Signal reports false.
    EXPECT_FALSE(second.Signal(TInstanceSignal::Show));
    ASSERT_TRUE(first.TryAcquire(0ms));
    first.Release();
    EXPECT_FALSE(second.Signal(TInstanceSignal::Show)); // the old holder's sockets are gone
}

TEST_F(InstanceLock, SignalsFromBeforeAcquiringAreDiscarded)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    // This Show belongs to the earlier hold and is discarded on reacquiring, so only the Close
    // arrives.
    second.Signal(TInstanceSignal::Show);
    first.Release();
    ASSERT_TRUE(first.TryAcquire(0ms));
    second.Signal(TInstanceSignal::Close);
    EXPECT_EQ(first.Wait(), TInstanceSignal::Close);
}

TEST_F(InstanceLock, IsAnotherRunningTestsAndReleases)
{
    // With the lock free, IsAnotherRunning returns false and, as the next check shows, does not
    // keep the lock.
    EXPECT_FALSE(second.IsAnotherRunning(0ms));
    EXPECT_FALSE(second.Held());
    ASSERT_TRUE(first.TryAcquire(0ms)); // the test left the lock free
    EXPECT_TRUE(second.IsAnotherRunning(10ms));
    // The holder itself does not count as another copy.
    EXPECT_FALSE(first.IsAnotherRunning(0ms)); // the holder itself
    first.Release();
    EXPECT_FALSE(second.IsAnotherRunning(0ms));
}

TEST_F(InstanceLock, AnotherProcessIsASecondCopy)
{
    ASSERT_TRUE(first.TryAcquire(0ms));
    // The child's exit code tells the cases apart: 1 if it wrongly took the lock, 2 if its signal
    // was not delivered, 0 if it behaved as a second copy should.
    int code = InChild([&] {
        TInstanceLock child("BrixmoorMutex", dir.path());
        if (child.TryAcquire(10ms))
            return 1;
        return child.Signal(TInstanceSignal::Show) ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first.Wait(), TInstanceSignal::Show);
}

TEST_F(InstanceLock, LockOfADeadCopyIsFreeAndItsSocketsAreReplaced)
{
    // The child dies holding the lock; its exit frees the lock, but its socket file stays behind,
    // as the check on BrixmoorMutex.Event shows.
    int code = InChild([&] {
        TInstanceLock child("BrixmoorMutex", dir.path());
        if (child.TryAcquire(0ms))
            _exit(0); // dies holding it: no Release, the sockets stay behind
        return 1;
    });
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "BrixmoorMutex.Event"));
    ASSERT_TRUE(first.TryAcquire(0ms));
    // A new holder replaces the stale sockets, so signals reach it again.
    EXPECT_TRUE(second.Signal(TInstanceSignal::Show));
    EXPECT_EQ(first.Wait(), TInstanceSignal::Show);
}

TEST_F(InstanceLock, DefaultFolderIsTheRuntimeFolder)
{
    // With no folder given, the lock uses XDG_RUNTIME_DIR, so the test needs that variable set.
    TInstanceLock lock("BrixmoorMutex");
    ASSERT_TRUE(lock.TryAcquire(0ms));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(runtime) / "BrixmoorMutex.lock"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(runtime) / "BrixmoorMutex.Close"));
}

} // namespace
} // namespace bm

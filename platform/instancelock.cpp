/*
 * Keeps one running instance per name: an exclusive flock on a lock file marks the holder, and the
 * holder binds one datagram socket per signal kind so other processes can wake it. TryAcquire
 * locks and then calls Listen; Release cancels any Wait, waits until no thread is inside Wait,
 * then unlinks and closes the sockets before unlocking. Wait polls the sockets together with a
 * cancel pipe, drains readable sockets into pending flags and returns one kind per call. mutex_
 * guards the descriptors, the flags, cancelled_ and waiting_; idle_ is notified when waiting_
 * drops.
 */
#include "platform/instancelock.h"

#include "platform/shellU.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace bm {

namespace {

using Clock = std::chrono::steady_clock;

// Polling step while waiting for the lock: flock has no timed wait.
constexpr std::chrono::milliseconds kLockPoll(5);
// How long a signal keeps trying while a new holder is still binding its sockets.
constexpr std::chrono::milliseconds kBindGrace(1000);

[[noreturn]] void Fail(const std::string& what)
{
    // errno must still hold the failed call's code here, which is why callers that close a
    // descriptor first restore it.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un AddressOf(const std::filesystem::path& path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // sun_path must also hold the terminating 0 byte, so a path of exactly its size is refused
    // too.
    if (s.size() >= sizeof addr.sun_path)
        throw std::runtime_error("Socket path too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

TInstanceLock::TInstanceLock(std::string name, std::filesystem::path folder)
    : name_(std::move(name))
    , folder_(std::move(folder))
{
}

TInstanceLock::~TInstanceLock()
{
    Release();
}

std::filesystem::path TInstanceLock::Folder() const
{
    return folder_.empty() ? GetRuntimeFolder() : folder_;
}

std::filesystem::path TInstanceLock::SocketPath(TInstanceSignal signal) const
{
    // The suffixes are indexed by the enum value, so their order must follow TInstanceSignal.
    static const char* const kSuffixes[kInstanceSignalCount] = {".Event", ".Close", ".Check"};
    return Folder() / (name_ + kSuffixes[static_cast<std::size_t>(signal)]);
}

bool TInstanceLock::LockFile(std::chrono::milliseconds timeout, int& fd) const
{
    std::filesystem::path file = Folder() / (name_ + ".lock");
    // The lock file is created when missing and never removed; only the flock on it tells whether
    // an instance runs.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("Cannot open " + file.string());
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // flock with LOCK_NB returns at once, so the timed wait retries every 5 ms until the
        // deadline; a timeout of 0 makes one attempt.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Any error other than contention or an interrupt throws instead of returning false.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int err = errno;
            CloseFd(fd);
            errno = err;
            Fail("Cannot lock " + file.string());
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    CloseFd(fd);
    return false;
}

bool TInstanceLock::Held() const
{
    std::lock_guard guard(mutex_);
    return lockFd_ >= 0;
}

bool TInstanceLock::TryAcquire(std::chrono::milliseconds timeout)
{
    // Acquiring twice returns true without opening a second descriptor.
    if (Held())
        return true;
    int fd = -1;
    if (!LockFile(timeout, fd))
        return false;
    {
        std::lock_guard guard(mutex_);
        lockFd_ = fd;
    }
    // When a socket cannot be set up, Release drops the lock again so no holder is left without
    // its sockets.
    try {
        Listen();
    } catch (...) {
        Release();
        throw;
    }
    return true;
}

// Binds the signal sockets. Only the lock holder does this, so removing
// a socket file left by an earlier (perhaps crashed) holder is safe.
void TInstanceLock::Listen()
{
    std::lock_guard guard(mutex_);
    for (std::size_t i = 0; i < kInstanceSignalCount; ++i) {
        sockaddr_un addr = AddressOf(SocketPath(static_cast<TInstanceSignal>(i)));
        ::unlink(addr.sun_path);
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            Fail("Cannot create socket");
        // The descriptor is stored before bind so that after a failure CloseSockets still closes
        // and unlinks it.
        signalFds_[i] = fd;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            Fail(std::string("Cannot bind ") + addr.sun_path);
    }
    if (::pipe2(cancelPipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("Cannot create pipe");
    // Resetting the flags lets a lock that was released and acquired again wait afresh.
    cancelled_ = false;
    for (bool& pending : pending_)
        pending = false;
}

void TInstanceLock::CloseSockets()
{
    for (std::size_t i = 0; i < kInstanceSignalCount; ++i) {
        // Only socket files this holder bound are unlinked, so a file of another holder is left
        // alone.
        if (signalFds_[i] >= 0)
            ::unlink(SocketPath(static_cast<TInstanceSignal>(i)).c_str());
        CloseFd(signalFds_[i]);
    }
    CloseFd(cancelPipe_[0]);
    CloseFd(cancelPipe_[1]);
}

void TInstanceLock::Release()
{
    CancelWait();
    std::unique_lock guard(mutex_);
    // Descriptors must not be closed while another thread polls them, so Release waits until each
    // Wait has returned.
    idle_.wait(guard, [this] { return waiting_ == 0; });
    if (lockFd_ < 0)
        return;
    // Sockets go first, while the lock still keeps a new holder from binding.
    CloseSockets();
    CloseFd(lockFd_);
}

bool TInstanceLock::IsAnotherRunning(std::chrono::milliseconds timeout)
{
    if (Held())
        return false;
    int fd = -1;
    // A lock that cannot be taken within the timeout means another process holds it; a lock that
    // is taken is dropped at once by closing it.
    bool free = LockFile(timeout, fd);
    CloseFd(fd);
    return !free;
}

bool TInstanceLock::Signal(TInstanceSignal signal) const
{
    sockaddr_un addr = AddressOf(SocketPath(signal));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + kBindGrace;
    bool sent = false;
    for (;;) {
        const char byte = 1;
        // MSG_DONTWAIT keeps a busy holder from blocking the sender; one byte suffices because
        // only its arrival counts.
        if (::sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 1) {
            sent = true;
            break;
        }
        // A full queue already holds signals the holder has not read: as with
        // an auto-reset event, one more adds nothing.
        if (errno == EAGAIN || errno == ENOBUFS) {
            sent = true;
            break;
        }
        // ENOENT (no socket file) and ECONNREFUSED (a file with no bound socket) are the cases
        // where a holder may still be binding; other errors give up.
        if (errno != ENOENT && errno != ECONNREFUSED)
            break;
        // A holder that has just taken the lock may not have bound yet.
        int probe = -1;
        // A free lock means nobody will bind, so the loop stops; otherwise it retries for up to
        // one second.
        bool free = LockFile(std::chrono::milliseconds(0), probe);
        CloseFd(probe);
        if (free || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    ::close(fd);
    return sent;
}

void TInstanceLock::Drain(int fd, bool& pending)
{
    char buf[16];
    // Reading every queued datagram collapses several signals of one kind into one pending flag.
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0)
        pending = true;
}

std::optional<TInstanceSignal> TInstanceLock::Wait()
{
    {
        std::lock_guard guard(mutex_);
        // A cancelled or unheld lock gives nullopt without entering the count that Release waits
        // on.
        if (lockFd_ < 0 || cancelled_)
            return std::nullopt;
        ++waiting_;
    }
    std::optional<TInstanceSignal> result;
    for (;;) {
        std::unique_lock guard(mutex_);
        if (cancelled_)
            break;
        // The first pending signal in the order of the kinds: a close asked
        // for together with a show is still carried out after it.
        const auto pending = std::find(std::begin(pending_), std::end(pending_), true);
        if (pending != std::end(pending_)) {
            result = static_cast<TInstanceSignal>(pending - std::begin(pending_));
            *pending = false;
            break;
        }
        constexpr std::size_t kCancel = kInstanceSignalCount;
        pollfd fds[kInstanceSignalCount + 1];
        for (std::size_t i = 0; i < kInstanceSignalCount; ++i)
            fds[i] = {signalFds_[i], POLLIN, 0};
        fds[kCancel] = {cancelPipe_[0], POLLIN, 0};
        guard.unlock();
        // The descriptors stay open while waiting_ > 0: Release waits for us.
        int n = ::poll(fds, kInstanceSignalCount + 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // The byte in the cancel pipe is never read, so a later poll on the same pipe would return
        // at once as well.
        if (n < 0 || (fds[kCancel].revents & POLLIN))
            break;
        guard.lock();
        bool failed = false;
        for (std::size_t i = 0; i < kInstanceSignalCount; ++i) {
            if (fds[i].revents & POLLIN)
                Drain(signalFds_[i], pending_[i]);
            // POLLERR or POLLNVAL ends the wait with no result instead of polling the broken
            // socket again and again.
            failed = failed || (fds[i].revents & (POLLERR | POLLNVAL));
        }
        if (failed)
            break;
    }
    std::lock_guard guard(mutex_);
    --waiting_;
    // Wakes Release, which waits for waiting_ to reach 0.
    idle_.notify_all();
    return result;
}

void TInstanceLock::CancelWait()
{
    std::lock_guard guard(mutex_);
    cancelled_ = true;
    // Before Listen or after CloseSockets the pipe is closed and only the flag is set; Wait checks
    // that flag under the mutex before polling.
    if (cancelPipe_[1] >= 0) {
        const char byte = 1;
        // The result is ignored: a full pipe already holds a byte that wakes the poll.
        [[maybe_unused]] ssize_t n = ::write(cancelPipe_[1], &byte, 1);
    }
}

} // namespace bm

/*
 * Holds one received message's text, in memory while it stays within memoryLimit and the shared
 * budget, otherwise in an unnamed file written in kFilePiece batches. Append never throws: a
 * failure sets a state (OverBudget or WriteFailed), frees what the spool held and makes every
 * later piece a no-op. Finish flushes the batch still pending and must come before Read.
 * TSpoolDataSource replays a header string and then the spool from bodyOffset through a
 * dot-stuffer, and Rewind starts it over. TDataMemoryBudget is a lock-free counter that all spools
 * given it share.
 */
#include "servers/smtpsrvspool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/loggerU.h"
#include "platform/atomicfile.h"
#include "platform/privatefiles.h"

namespace bm {

namespace {

// Writes to the spool file and reads for the relay go in pieces of this size.
constexpr std::size_t kFilePiece = 64 * 1024;

std::string ErrnoText(int error)
{
    return std::generic_category().message(error);
}

// The process id and a counter shared by every spool of the process keep two sessions from picking
// one name; O_EXCL in MoveToFile still refuses a clash.
std::filesystem::path NewSpoolName(const std::filesystem::path& folder)
{
    static std::atomic<unsigned> counter{0};
    return folder / (std::to_string(::getpid()) + "-" + std::to_string(++counter) + kSpoolFileExtension);
}

} // namespace

// --- TDataMemoryBudget -------------------------------------------------------

bool TDataMemoryBudget::TryTake(std::size_t n)
{
    std::size_t held = held_.load();
    do {
        // Written as held > cap_ - n so that held + n cannot overflow; n > cap_ is tested first so
        // cap_ - n cannot wrap. With cap 32 MiB, held 31 MiB and n 2 MiB, 31 > 30 refuses. A
        // failed compare_exchange_weak reloads held and tests again.
        if (n > cap_ || held > cap_ - n)
            return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
}

void TDataMemoryBudget::Give(std::size_t n)
{
    held_.fetch_sub(n);
}

void RemoveSpoolLeftovers(const std::filesystem::path& folder)
{
    std::error_code ec;
    // The loop stops at the first iteration error, so a missing folder simply removes nothing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::error_code entryError;
        if (path.extension() != kSpoolFileExtension || !it->is_regular_file(entryError))
            continue;
        // A file of a session of this process is unnamed before its first
        // byte is written, so only files nobody reads any more go here.
        if (!std::filesystem::remove(path, entryError) && entryError)
            WriteTrace({"SMTP Spool", path.string(), entryError.message()}, kTraceEvent);
    }
}

// --- TDataSpool --------------------------------------------------------------

TDataSpool::TDataSpool(std::filesystem::path folder, std::size_t memoryLimit, TDataMemoryBudget& budget)
    : folder_(std::move(folder)), memoryLimit_(memoryLimit), budget_(budget)
{
}

TDataSpool::~TDataSpool()
{
    budget_.Give(memory_.size());
    if (fd_ >= 0)
        ::close(fd_);
}

void TDataSpool::Fail(TSpoolState state, std::string error)
{
    // memory_ is emptied here, so the destructor's later Give releases nothing a second time.
    state_ = state;
    error_ = std::move(error);
    // The message is refused: nothing of it needs to stay.
    budget_.Give(memory_.size());
    std::string().swap(memory_);
    std::string().swap(pending_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TDataSpool::Append(std::string_view piece) noexcept
{
    if (state_ != TSpoolState::Ok)
        return;
    try {
        // The first piece that would push memory past memoryLimit moves the text to the file, and
        // that piece then goes to pending_. With a 1 MiB limit, 1000 KiB held and a 64 KiB piece,
        // 1064 > 1024 spools.
        if (fd_ < 0 && memory_.size() + piece.size() > memoryLimit_ && !MoveToFile())
            return;
        if (fd_ >= 0) {
            pending_.append(piece);
            size_ += piece.size();
            // When WriteOut fails, Fail has already cleared pending_ and closed the file.
            if (pending_.size() >= kFilePiece && WriteOut(pending_))
                pending_.clear();
            return;
        }
        // The budget is taken before the bytes are appended, so memory_.size() always equals what
        // this spool holds of the budget.
        if (!budget_.TryTake(piece.size())) {
            Fail(TSpoolState::OverBudget, "memory for messages in transfer used up");
            return;
        }
        memory_.append(piece);
        size_ += piece.size();
    } catch (const std::bad_alloc&) {
        Fail(TSpoolState::OverBudget, "out of memory");
    }
}

bool TDataSpool::MoveToFile()
{
    std::error_code ec;
    if (!CreatePrivateFolders(folder_, ec)) {
        Fail(TSpoolState::WriteFailed, "cannot create " + folder_.string() + ": " + ec.message());
        return false;
    }
    const std::filesystem::path name = NewSpoolName(folder_);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        Fail(TSpoolState::WriteFailed, "cannot create " + name.string() + ": " + ErrnoText(errno));
        return false;
    }
    // Unnamed from now on: the file goes with its descriptor, whatever ends
    // the session or the process.
    ::unlink(name.c_str());
    fd_ = fd;
    // Room for a full batch plus a large piece, so pending_ need not grow while pieces arrive.
    pending_.reserve(kFilePiece + memoryLimit_ / 8);
    if (!WriteOut(memory_))
        return false;
    // The budget is released only once those bytes are in the file.
    budget_.Give(memory_.size());
    std::string().swap(memory_);
    return true;
}

bool TDataSpool::WriteOut(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 gives no errno, so it is reported as a full disk.
            Fail(TSpoolState::WriteFailed, "cannot write the spool file: " + ErrnoText(n < 0 ? errno : ENOSPC));
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void TDataSpool::Finish() noexcept
{
    // A spool held in memory has nothing to flush.
    if (state_ == TSpoolState::Ok && fd_ >= 0 && WriteOut(pending_))
        pending_.clear();
}

void TDataSpool::Read(std::uint64_t offset, std::size_t n, std::string& out) const
{
    out.clear();
    // An offset at or past the end yields an empty out, which Next takes as the end of the text.
    if (offset >= size_)
        return;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    if (fd_ < 0) {
        out.assign(memory_, static_cast<std::size_t>(offset), n);
        return;
    }
    out.resize(n);
    if (!ReadAllBytesAt(fd_, offset, out.data(), n))
        throw std::runtime_error("Cannot read the spool file: " + ErrnoText(errno));
}

// --- TSpoolDataSource --------------------------------------------------------

TSpoolDataSource::TSpoolDataSource(std::string_view header, const TDataSpool& spool, std::uint64_t bodyOffset)
    : header_(header), spool_(spool), bodyOffset_(bodyOffset), offset_(bodyOffset)
{
}

void TSpoolDataSource::Rewind()
{
    // A fresh stuffer, so no dot-stuffing state from an earlier pass carries into the next.
    offset_ = bodyOffset_;
    headerGiven_ = false;
    finished_ = false;
    stuffer_ = TRawTextStuffer();
}

// The header, the body and the final line share a piece while it is short
// of kFilePiece: a short message goes out in one write, so the server wakes
// for it once rather than once a part.
std::string_view TSpoolDataSource::Next()
{
    // out_ is reused: the view Next returns holds only until the next call.
    out_.clear();
    if (!headerGiven_) {
        headerGiven_ = true;
        stuffer_.Feed(header_, out_);
    }
    while (!finished_ && out_.size() < kFilePiece) {
        try {
            spool_.Read(offset_, kFilePiece, in_);
        } catch (const std::exception&) {
            // Marks the failure as this server's own read before passing the exception on.
            readFailed_ = true;
            throw;
        }
        if (in_.empty()) {
            // An empty read is the end of the text: the stuffer adds its closing output to this
            // piece.
            stuffer_.Finish(out_);
            finished_ = true;
            break;
        }
        offset_ += in_.size();
        stuffer_.Feed(in_, out_);
    }
    return out_;
}

} // namespace bm

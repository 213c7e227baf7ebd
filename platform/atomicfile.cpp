/*
 * Replaces files by writing a hidden temporary beside the target and renaming it over the target
 * once all bytes are written, closed and, when asked, fsynced. TAtomicFileWriter owns the
 * temporary's descriptor and name from construction; Fail and the destructor both unlink it, and
 * Commit clears temp_ only after the rename, so a failure before that leaves the target as it was.
 * The small helpers retry on EINTR and loop over partial transfers.
 */
#include "platform/atomicfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/privatefiles.h"

namespace bm {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const char* what, int err)
{
    throw EAtomicWriteError("Cannot write " + file.string() + ": " + what + ": " + std::strerror(err));
}

} // namespace

bool WriteAllBytes(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // EINTR means nothing was written and the call is retried; any other negative result, or
        // 0, ends the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAllBytesAt(int fd, std::uint64_t offset, char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A 0 from pread means the file ended before size bytes; EIO gives callers a reason to
            // report.
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// What the writer buffers before it writes through.
constexpr std::size_t kWriteBuffer = 256 * 1024;

} // namespace

TAtomicFileWriter::TAtomicFileWriter(const std::filesystem::path& file, bool sync)
    : file_(file), folder_(file.parent_path()), sync_(sync)
{
    if (folder_.empty())
        folder_ = ".";
    std::error_code ec;
    CreatePrivateFolders(folder_, ec);
    // The temporary sits in the target's folder so the rename stays within one file system;
    // mkostemp replaces the six X characters of temp_ in place.
    temp_ = (folder_ / ("." + file.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temp_.clear();
        bm::Fail(file_, "create temporary", errno);
    }
    struct stat old {};
    // Only the permission bits of an existing file are copied; a new file keeps the mode mkostemp
    // gave it.
    if (::stat(file_.c_str(), &old) == 0)
        ::fchmod(fd_, old.st_mode & 07777);
}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void TAtomicFileWriter::Fail(const char* what, int err)
{
    if (fd_ >= 0)
        ::close(fd_);
    // fd_ and temp_ are reset so the destructor neither closes nor unlinks a second time.
    fd_ = -1;
    ::unlink(temp_.c_str());
    temp_.clear();
    bm::Fail(file_, what, err);
}

void TAtomicFileWriter::Flush()
{
    if (!buffer_.empty() && !WriteAllBytes(fd_, buffer_))
        Fail("write", errno ? errno : EIO);
    buffer_.clear();
}

void TAtomicFileWriter::Write(std::string_view bytes)
{
    if (fd_ < 0)
        bm::Fail(file_, "write", EBADF);
    // Example: with 200 KiB buffered and 100 KiB more arriving, the buffer is written out first,
    // so it never grows past 256 KiB.
    if (buffer_.size() + bytes.size() > kWriteBuffer)
        Flush();
    // A piece at least as large as the buffer goes straight to the file after the flush, keeping
    // order without a copy.
    if (bytes.size() >= kWriteBuffer) {
        if (!WriteAllBytes(fd_, bytes))
            Fail("write", errno ? errno : EIO);
        return;
    }
    buffer_.append(bytes);
}

void TAtomicFileWriter::Commit()
{
    if (fd_ < 0)
        bm::Fail(file_, "write", EBADF);
    Flush();
    if (sync_ && ::fsync(fd_) != 0)
        Fail("fsync", errno);
    const int fd = fd_;
    // fd_ is cleared before close so that Fail does not close the descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0)
        Fail("close", errno);
    if (::rename(temp_.c_str(), file_.c_str()) != 0)
        Fail("rename", errno);
    // From here the temporary's name belongs to the target, so neither Fail nor the destructor may
    // unlink it.
    temp_.clear();
    if (sync_)
        SyncFolder(folder_);
}

namespace {

void ReplaceFile(const std::filesystem::path& file, const std::string& bytes, bool sync)
{
    TAtomicFileWriter writer(file, sync);
    writer.Write(bytes);
    writer.Commit();
}

} // namespace

void WriteFileAtomic(const std::filesystem::path& file, const std::string& bytes)
{
    ReplaceFile(file, bytes, true);
}

void WriteFileAtomicUnsynced(const std::filesystem::path& file, const std::string& bytes)
{
    ReplaceFile(file, bytes, false);
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes)
{
    // A file that cannot be opened leaves bytes empty; a read error keeps what was read before it
    // and returns false.
    bytes.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

} // namespace bm

#include "store/msgfilesU.h"

#include "core/commonsU.h"
#include "core/mailmsgU.h"
#include "platform/atomicfile.h"
#include "platform/privatefiles.h"
#include "store/quarantinedbU.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bm {

namespace {

void CheckAccountName(const std::string& account)
{
    bool bad = account.empty() || account == "." || account == ".." ||
               account.find_first_of(std::string_view("/\0", 2)) != std::string::npos;
    if (bad)
        throw std::runtime_error("Invalid account name: " + account);
}

std::filesystem::path AccountFolder(const std::string& account, bool quarantined)
{
    CheckAccountName(account);
    auto folder = GetDataFolder() / account;
    return quarantined ? folder / "Bad" : folder;
}

} // namespace

// --- Message ids and files -------------------------------------------------

std::string MakeMessageId(std::string_view uidl)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!uidl.empty() && blank(uidl.front()))
        uidl.remove_prefix(1);
    while (!uidl.empty() && blank(uidl.back()))
        uidl.remove_suffix(1);
    return FitToField(MakeSafeFileName(uidl), kMessageIdLength);
}

namespace {

constexpr std::size_t kIdHashDigits = 16;
constexpr std::size_t kIdPrefixLength = kMessageIdLength - 1 - kIdHashDigits;

std::string_view TrimmedUidl(std::string_view uidl)
{
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!uidl.empty() && blank(uidl.front()))
        uidl.remove_prefix(1);
    while (!uidl.empty() && blank(uidl.back()))
        uidl.remove_suffix(1);
    return uidl;
}

std::string HashedId(std::string_view uidl, std::string_view hashed)
{
    return FitToField(MakeSafeFileName(uidl), kIdPrefixLength) + "-" + MD5Hex(hashed).substr(0, kIdHashDigits);
}

} // namespace

std::string MakeHashedMessageId(std::string_view uidl)
{
    const std::string_view trimmed = TrimmedUidl(uidl);
    return HashedId(trimmed, trimmed);
}

std::string MakeContentMessageId(std::string_view uidl, std::string_view text)
{
    const std::string_view trimmed = TrimmedUidl(uidl);
    std::string hashed(trimmed);
    hashed += '\n';
    hashed += text;
    return HashedId(trimmed, hashed);
}

std::vector<std::string> MakeMailboxIds(const std::vector<std::string>& uidls)
{
    std::map<std::string_view, int> rawCount;
    std::map<std::string, int> idCount;
    std::vector<std::string> plain;
    plain.reserve(uidls.size());
    for (const std::string& uidl : uidls) {
        ++rawCount[TrimmedUidl(uidl)];
        plain.push_back(MakeMessageId(uidl));
        ++idCount[plain.back()];
    }
    std::vector<std::string> ids;
    ids.reserve(uidls.size());
    for (std::size_t i = 0; i < uidls.size(); ++i) {
        const std::string_view raw = TrimmedUidl(uidls[i]);
        if (raw.empty() || rawCount[raw] > 1)
            ids.emplace_back();
        else if (MakeSafeFileName(raw).size() > kMessageIdLength || idCount[plain[i]] > 1)
            ids.push_back(MakeHashedMessageId(raw));
        else
            ids.push_back(plain[i]);
    }
    return ids;
}

bool IsWholeMessageFile(const std::filesystem::path& file)
{
    constexpr std::string_view kEnd = "\r\n.\r\n";
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size < 3)
        return false;
    std::ifstream in(file, std::ios::binary);
    const std::size_t tail = size < kEnd.size() ? 3 : kEnd.size();
    in.seekg(static_cast<std::streamoff>(size - tail));
    std::string last(tail, '\0');
    if (!in.read(last.data(), static_cast<std::streamsize>(tail)))
        return false;
    // A file of the empty message is the line "." alone.
    return tail == 3 ? last == ".\r\n" : last == kEnd;
}

std::filesystem::path MessageFilePath(const std::string& account, const std::string& id, bool quarantined)
{
    auto folder = AccountFolder(account, quarantined);
    std::error_code ec;
    if (!CreatePrivateFolders(folder, ec))
        throw std::filesystem::filesystem_error("Cannot create folder", folder, ec);
    return folder / (id + ".msg");
}

void SaveMessageText(const std::string& account, const std::string& id, bool quarantined,
                     const std::string& storedText)
{
    auto file = MessageFilePath(account, id, quarantined);
    try {
        WriteFileAtomic(file, storedText);
    } catch (const EAtomicWriteError& e) {
        throw std::runtime_error(e.what());
    }
}

void SaveMessageFile(const std::string& account, const std::string& id, bool quarantined,
                     const TMailMessage& message)
{
    SaveMessageText(account, id, quarantined, message.SaveToString());
}

// --- Batched durability --------------------------------------------------------

namespace {

// 0 when the file or folder is on disk, else the errno of what failed.
int SyncPath(const std::filesystem::path& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Asks the kernel to start writing the file's dirty pages (best effort; the
// fsync that follows is what counts).
void StartWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void StartWriteBack(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    StartWriteBack(fd);
    ::close(fd);
}

// How many written files a batch keeps open for its barrier: a share of the
// process's descriptors, so that a long pass never runs the process out of
// them; files beyond it are closed and opened again at the barrier.
std::size_t KeptOpenLimit()
{
    static const std::size_t limit = [] {
        struct rlimit r {};
        if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
            return std::size_t{256};
        return std::max<std::size_t>(16, static_cast<std::size_t>(r.rlim_cur) / 4);
    }();
    return limit;
}

// A temporary beside name in the open folder, created exclusively (0600).
int CreateTemporary(int folder, const std::string& name, std::string& temp)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = "." + name + ".";
        for (int i = 0; i < 6; ++i)
            temp += kLetters[pick(random)];
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// 0 when the file is still at its name, else the errno of the look-up.
int StillThere(const std::filesystem::path& file, const std::map<std::filesystem::path, int>& folders)
{
    struct stat st {};
    const auto folder = folders.find(file.parent_path());
    const int rc = folder == folders.end() ? ::stat(file.c_str(), &st)
                                           : ::fstatat(folder->second, file.filename().c_str(), &st, 0);
    return rc == 0 ? 0 : errno;
}

[[noreturn]] void WriteFailed(const std::filesystem::path& file, const char* what, int err)
{
    throw std::runtime_error("Cannot write " + file.string() + ": " + what + ": " + std::strerror(err));
}

} // namespace

TMessageFileBatch::~TMessageFileBatch()
{
    CloseAll();
}

void TMessageFileBatch::CloseAll()
{
    for (int& fd : fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    for (const auto& [path, fd] : open_)
        ::close(fd);
    open_.clear();
}

int TMessageFileBatch::Folder(const std::string& account, bool quarantined, std::filesystem::path& path)
{
    path = AccountFolder(account, quarantined);
    if (const auto it = open_.find(path); it != open_.end())
        return it->second;
    std::error_code ec;
    if (!CreatePrivateFolders(path, ec))
        throw std::filesystem::filesystem_error("Cannot create folder", path, ec);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Cannot open folder " + path.string() + ": " + std::strerror(errno));
    open_.emplace(path, fd);
    return fd;
}

void TMessageFileBatch::AddFolder(const std::filesystem::path& folder)
{
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
        folders_.push_back(folder);
}

bool TMessageFileBatch::Exists(const std::string& account, const std::string& id, bool quarantined)
{
    std::filesystem::path path;
    const int folder = Folder(account, quarantined, path);
    struct stat st {};
    return ::fstatat(folder, (id + ".msg").c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

void TMessageFileBatch::SaveText(const std::string& account, const std::string& id, bool quarantined,
                                 const std::string& storedText)
{
    std::filesystem::path path;
    const int folder = Folder(account, quarantined, path);
    const std::string name = id + ".msg";
    const std::filesystem::path file = path / name;
    std::string temp;
    const int fd = CreateTemporary(folder, name, temp);
    if (fd < 0)
        WriteFailed(file, "create temporary", errno);
    // A replaced file keeps its mode, as an atomic write leaves it.
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, 0) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    const char* what = nullptr;
    int err = 0;
    if (!WriteAllBytes(fd, storedText)) {
        what = "write";
        err = errno ? errno : EIO;
    } else if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        what = "rename";
        err = errno;
    }
    if (what) {
        ::close(fd);
        ::unlinkat(folder, temp.c_str(), 0);
        WriteFailed(file, what, err);
    }
    // The write-back starts now, while the pass goes on; the barrier's fsync
    // then mostly finds it done.
    StartWriteBack(fd);
    int kept = fd;
    if (static_cast<std::size_t>(std::count_if(fds_.begin(), fds_.end(), [](int f) { return f >= 0; })) >=
        KeptOpenLimit()) {
        ::close(fd);
        kept = -1;
    }
    files_.push_back(file);
    fds_.push_back(kept);
    AddFolder(path);
}

void TMessageFileBatch::Adopt(const std::filesystem::path& file)
{
    files_.push_back(file);
    fds_.push_back(-1);
    AddFolder(file.parent_path());
}

void TMessageFileBatch::Save(const std::string& account, const std::string& id, bool quarantined,
                             const TMailMessage& message)
{
    SaveText(account, id, quarantined, message.SaveToString());
}

// One fsync per file and per touched folder rather than one syncfs(2) of the
// data folder's filesystem. Measured with bench_pop3_retrieval (2,000 files
// of 20 KB on ext4, a shared machine): the per-file barrier took 0.16-0.33 s,
// syncfs 0.03-0.045 s, against 2-4 s for the whole pass, and both passes
// beat one pass of per-message fsyncs. The difference is small beside the
// pass, while syncfs also waits for every other program's dirty data on that
// filesystem (a large copy in progress would stall the check for seconds),
// so the per-file barrier is kept.
void TMessageFileBatch::Sync()
{
    std::vector<std::filesystem::path> files, folders;
    std::vector<int> fds;
    std::map<std::filesystem::path, int> open;
    files.swap(files_);
    fds.swap(fds_);
    folders.swap(folders_);
    open.swap(open_);
    std::string failure;
    auto note = [&failure](const std::filesystem::path& path, int err) {
        if (err != 0 && failure.empty())
            failure = "Cannot sync " + path.string() + ": " + std::strerror(err);
    };
    // Files that were not kept open start their write-back first, so the
    // fsyncs below mostly wait for I/O already under way.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (fds[i] < 0)
            StartWriteBack(files[i]);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (fds[i] < 0) {
            note(files[i], SyncPath(files[i], false));
            continue;
        }
        // The data on disk proves nothing when the name is gone meanwhile.
        note(files[i], ::fsync(fds[i]) == 0 ? StillThere(files[i], open) : errno);
        ::close(fds[i]);
    }
    for (const auto& folder : folders) {
        const auto it = open.find(folder);
        note(folder, it == open.end() ? SyncPath(folder, true) : (::fsync(it->second) == 0 ? 0 : errno));
    }
    for (const auto& [path, fd] : open)
        ::close(fd);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void ReleaseMessageFile(const std::string& account, const std::string& id)
{
    try {
        auto from = AccountFolder(account, true) / (id + ".msg");
        auto inbox = AccountFolder(account, false);
        std::error_code ec;
        std::filesystem::rename(from, inbox / (id + ".msg"), ec);
        if (ec)
            return;
        SyncFolder(inbox);
        SyncFolder(from.parent_path());
    } catch (const std::exception&) {
        // A failed release leaves the file in quarantine, silently.
    }
}

} // namespace bm

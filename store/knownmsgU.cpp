#include "store/knownmsgU.h"

#include "core/commonsU.h"
#include "core/streamU.h"
#include "platform/atomicfile.h"
#include "store/msgsU.h"
#include "store/quarantinedbU.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace bm {

namespace {

// Offsets of the record's fields.
constexpr std::size_t kSizeTextAt = 3, kDateTextAt = 24, kAccountAt = 45, kStatusAt = 126, kFromAt = 207,
                      kSubjectAt = 463, kSizeAt = 719, kDateAt = 723, kIdAt = 732;
// In memory these hold references (the filter, the two line lists); in the
// file they mean nothing and are written as zero.
constexpr std::size_t kFilterRefAt = 813, kLinesRefAt = 822, kAttachRefAt = 826;

// Lines of a block: each line ended by CR LF; a lone CR or LF also ends a
// line, and a last line without an end counts.
std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// True when every line of the block already ends by CR LF and no CR or LF
// stands alone: the form this program writes, taken as it is.
bool HasCrLfEnds(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos || lf == start || text[lf - 1] != '\r')
            return false;
        if (text.substr(start, lf - 1 - start).find('\r') != std::string_view::npos)
            return false;
        start = lf + 1;
    }
    return true;
}

// The block with every line ended by CR LF (a lone CR or LF, or no end on
// the last line, as SplitLines reads them).
std::string NormalizeLineEnds(std::string_view text)
{
    if (HasCrLfEnds(text))
        return std::string(text);
    std::string block;
    block.reserve(text.size() + 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        block.append(text.substr(start, i - start)).append("\r\n");
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        block.append(text.substr(start)).append("\r\n");
    return block;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const auto& line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : lines)
        text.append(line).append("\r\n");
    return text;
}

// A cut preview fills the bound to within a UTF-8 sequence and a line end.
constexpr std::size_t kCutSlack = 5;

// A stored block as the preview PreviewLines keeps; a block within the
// bound (what this release writes) is taken without splitting it.
TTextLines PreviewText(std::string&& block)
{
    TTextLines lines = TTextLines::AdoptBlock(std::move(block));
    if (lines.Size() <= kPreviewBytes)
        return lines;
    return PreviewLines(lines.Lines());
}

std::filesystem::path KnownMessagesFile(const std::filesystem::path& file)
{
    return file.empty() ? GetDataFolder() / std::string(kKnownMessagesFileName) : file;
}

std::atomic<bool> knownMessagesChanged{false};

} // namespace

// --- A record's text lines --------------------------------------------------

// An open file that blocks of text lines are read from, by offset.
class TBlockFile {
public:
    TBlockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~TBlockFile() { ::close(fd_); }
    TBlockFile(const TBlockFile&) = delete;
    TBlockFile& operator=(const TBlockFile&) = delete;

    int Descriptor() const { return fd_; }

    std::string Read(std::uint64_t offset, std::size_t size) const
    {
        std::string bytes(size, '\0');
        if (!ReadAllBytesAt(fd_, offset, bytes.data(), size))
            throw std::runtime_error("Cannot read " + path_.string());
        return bytes;
    }

private:
    int fd_;
    std::filesystem::path path_;
};

TTextLines::TTextLines(const std::vector<std::string>& lines) : block_(JoinLines(lines))
{
    // A line that holds a line end (none does that a message's text gives)
    // is split as the file would split it.
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.find_first_of("\r\n") != std::string::npos; }))
        block_ = NormalizeLineEnds(block_);
    block_.shrink_to_fit();
    size_ = block_.size();
}

TTextLines TTextLines::FromBlock(std::string_view block)
{
    TTextLines lines;
    lines.block_ = NormalizeLineEnds(block);
    lines.block_.shrink_to_fit();
    lines.size_ = lines.block_.size();
    return lines;
}

TTextLines TTextLines::AdoptBlock(std::string&& block)
{
    if (!HasCrLfEnds(block))
        return FromBlock(std::string_view(block));
    TTextLines lines;
    lines.block_ = std::move(block);
    lines.block_.shrink_to_fit();
    lines.size_ = lines.block_.size();
    return lines;
}

TTextLines TTextLines::InFile(std::shared_ptr<const TBlockFile> file, std::uint64_t offset, std::size_t size)
{
    TTextLines lines;
    lines.file_ = std::move(file);
    lines.offset_ = offset;
    lines.size_ = size;
    // Not in memory: nothing to pack.
    lines.packed_ = true;
    return lines;
}

std::vector<std::string> TTextLines::Lines() const
{
    return compressed_ || file_ ? SplitLines(Block()) : SplitLines(block_);
}

std::string TTextLines::Block() const
{
    if (file_) {
        // Checked only now, not for every record at start: a block of another
        // writer with a lone CR or LF inside is read as the file would be.
        std::string block = file_->Read(offset_, size_);
        if (HasCrLfEnds(block))
            return block;
        return NormalizeLineEnds(block);
    }
    if (!compressed_)
        return block_;
    // Packed by this process from its own bytes: anything else than the
    // block again is memory gone bad, which no reader could work around.
    const QByteArray block =
        qUncompress(reinterpret_cast<const uchar*>(block_.data()), static_cast<qsizetype>(block_.size()));
    if (static_cast<std::size_t>(block.size()) != size_)
        throw std::logic_error("packed text lines do not unpack to their size");
    return std::string(block.constData(), static_cast<std::size_t>(block.size()));
}

void TTextLines::Pack()
{
    // Below this the compressed form and its header save next to nothing.
    constexpr std::size_t kWorthPacking = 512;
    if (packed_)
        return;
    packed_ = true;
    if (size_ < kWorthPacking)
        return;
    // The fastest level: most of the room is saved by it, and a check of
    // thousands of messages packs them all.
    const QByteArray packed = qCompress(reinterpret_cast<const uchar*>(block_.data()),
                                        static_cast<qsizetype>(block_.size()), 1);
    if (packed.isEmpty() || static_cast<std::size_t>(packed.size()) >= size_)
        return;
    block_.assign(packed.constData(), static_cast<std::size_t>(packed.size()));
    block_.shrink_to_fit();
    compressed_ = true;
}

// --- Known-message record --------------------------------------------------

TKnownMessage::TKnownMessage() = default;

void TKnownMessage::SetBytes(const TBytes& bytes)
{
    bytes_ = bytes;
    for (std::size_t at : {kFilterRefAt, kLinesRefAt, kAttachRefAt})
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), 4, std::uint8_t{0});
}

std::string_view TKnownMessage::TextView(std::size_t offset, std::size_t capacity) const
{
    std::size_t length = std::min<std::size_t>(bytes_[offset], capacity);
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + offset + 1, length);
}

void TKnownMessage::SetText(std::size_t offset, std::size_t capacity, std::string_view value)
{
    std::string fitted = FitToField(value, capacity);
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    std::fill_n(first, capacity + 1, std::uint8_t{0});
    bytes_[offset] = static_cast<std::uint8_t>(fitted.size());
    std::memcpy(bytes_.data() + offset + 1, fitted.data(), fitted.size());
}

std::string TKnownMessage::SizeText() const { return Text(kSizeTextAt, 20); }
void TKnownMessage::SetSizeText(std::string_view v) { SetText(kSizeTextAt, 20, v); }
std::string TKnownMessage::DateText() const { return Text(kDateTextAt, 20); }
void TKnownMessage::SetDateText(std::string_view v) { SetText(kDateTextAt, 20, v); }
std::string TKnownMessage::Account() const { return Text(kAccountAt, 80); }
void TKnownMessage::SetAccount(std::string_view v) { SetText(kAccountAt, 80, v); }
std::string TKnownMessage::Status() const { return Text(kStatusAt, 11); }
void TKnownMessage::SetStatus(std::string_view v) { SetText(kStatusAt, 11, v); }
std::string TKnownMessage::From() const { return Text(kFromAt, 255); }
void TKnownMessage::SetFrom(std::string_view v) { SetText(kFromAt, 255, v); }
std::string TKnownMessage::Subject() const { return Text(kSubjectAt, 255); }
void TKnownMessage::SetSubject(std::string_view v) { SetText(kSubjectAt, 255, v); }
std::string TKnownMessage::Id() const { return Text(kIdAt, 80); }
std::string_view TKnownMessage::AccountView() const { return TextView(kAccountAt, 80); }
std::string_view TKnownMessage::IdView() const { return TextView(kIdAt, 80); }
void TKnownMessage::SetId(std::string_view v) { SetText(kIdAt, 80, v); }

std::int32_t TKnownMessage::Size() const
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes_[kSizeAt + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

void TKnownMessage::SetSize(std::int32_t value)
{
    auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[kSizeAt + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

double TKnownMessage::Date() const
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes_[kDateAt + static_cast<std::size_t>(i)];
    return std::bit_cast<double>(v);
}

void TKnownMessage::SetDate(double value)
{
    auto v = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i)
        bytes_[kDateAt + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// --- Preview ---------------------------------------------------------------

std::vector<std::string> PreviewLines(std::vector<std::string> lines)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t need = lines[i].size() + 2;
        if (used + need <= kPreviewBytes) {
            used += need;
            continue;
        }
        const std::size_t room = kPreviewBytes - used;
        std::string part = room > 2 ? FitToField(lines[i], room - 2) : std::string();
        lines.resize(i);
        if (!part.empty())
            lines.push_back(std::move(part));
        break;
    }
    // Tens of thousands of records hold their lines for the whole run: no
    // room is kept for lines that will never come.
    lines.shrink_to_fit();
    return lines;
}

bool PreviewMayBeCut(const TKnownMessage& record)
{
    return record.TextLines.Size() + kCutSlack >= kPreviewBytes;
}

// --- knownmessages.dat -----------------------------------------------------

namespace {

// A reading failure of the file itself (not of its contents).
class TSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a knownmessages.dat image: all of it at once, or a window on
// the file that More() widens. The records of tens of thousands of messages
// are read without the file ever being held whole.
class TRecordSource {
public:
    explicit TRecordSource(std::string_view whole) : view_(whole), atFileEnd_(true) {}
    // Reads from the open file, which the records' text lines may go on
    // referring to.
    explicit TRecordSource(std::shared_ptr<const TBlockFile> file)
        : file_(std::move(file)), fd_(file_->Descriptor())
    {
        More();
    }

    std::string_view Rest() const { return view_.substr(pos_); }
    // The file the bytes come from (null for bytes in memory), and where in
    // it Rest() starts.
    const std::shared_ptr<const TBlockFile>& File() const { return file_; }
    std::uint64_t Offset() const { return base_ + pos_; }
    void Consume(std::size_t count) { pos_ += count; }
    // Reads on, at least as much again as is held, so that a record of any
    // size is reached in a few reads; false at the end of the file. Throws
    // TSourceError when the file cannot be read.
    bool More()
    {
        if (atFileEnd_)
            return false;
        base_ += pos_;
        buffer_.erase(0, pos_);
        pos_ = 0;
        const std::size_t held = buffer_.size();
        const std::size_t want = std::max<std::size_t>(kChunk, held);
        buffer_.resize(held + want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd_, buffer_.data() + held + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                buffer_.resize(held + got);
                view_ = buffer_;
                throw TSourceError("read failed");
            }
            if (n == 0) {
                atFileEnd_ = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        buffer_.resize(held + got);
        view_ = buffer_;
        return got > 0;
    }

private:
    static constexpr std::size_t kChunk = 256 * 1024;
    std::shared_ptr<const TBlockFile> file_;
    std::uint64_t base_ = 0; // where in the file buffer_ starts
    int fd_ = -1;
    std::string buffer_;
    std::string_view view_;
    std::size_t pos_ = 0;
    bool atFileEnd_ = false;
};

// A record's lines: left in the file when they look like what this release
// writes (a preview ended by CR LF), else read into memory as the preview.
TTextLines ReadTextLines(const TRecordSource& source, TByteReader& r)
{
    const std::string_view block = ReadBlockView(r);
    if (source.File() && block.size() <= kPreviewBytes && block.ends_with("\r\n")) {
        const std::uint64_t at = source.Offset() + (r.Position() - block.size());
        return TTextLines::InFile(source.File(), at, block.size());
    }
    return PreviewText(std::string(block));
}

std::vector<std::unique_ptr<TKnownMessage>> ReadRecords(TRecordSource& source, const TFilterExists& filterExists)
{
    std::vector<std::unique_ptr<TKnownMessage>> records;
    // The first window holds the header whenever the file does.
    TByteReader head(source.Rest());
    if (ReadVersion(head) != kKnownMessagesVersion)
        return records;
    std::int32_t count = 0;
    try {
        count = ReadInt32(head);
    } catch (const TStreamError&) {
        return records;
    }
    source.Consume(head.Position());
    for (std::int32_t i = 0; i < count;) {
        TByteReader r(source.Rest());
        if (r.Remaining() < kKnownRecordSize) {
            if (source.More())
                continue;
            break;
        }
        auto record = std::make_unique<TKnownMessage>();
        TKnownMessage::TBytes raw;
        std::memcpy(raw.data(), r.ReadRaw(kKnownRecordSize).data(), kKnownRecordSize);
        record->SetBytes(raw);
        bool torn = false;
        try {
            record->TextLines = ReadTextLines(source, r);
            record->AttachmentNames = SplitLines(ReadBlock(r));
            std::string filter = ReadZString(r);
            if (!filter.empty() && filterExists && filterExists(filter))
                record->FilterName = filter;
        } catch (const TStreamError&) {
            torn = true;
        }
        // A record that reached the end of the window may go on in the
        // file: it is read again from a wider one.
        if ((torn || r.AtEnd()) && source.More())
            continue;
        source.Consume(r.Position());
        records.push_back(std::move(record));
        ++i;
        // A block cut off by the end of the file: the record is kept with
        // what was read, and nothing after it is there to read.
        if (torn)
            break;
    }
    return records;
}

} // namespace

std::vector<std::unique_ptr<TKnownMessage>> ReadKnownMessages(std::string_view bytes,
                                                              const TFilterExists& filterExists)
{
    TRecordSource source(bytes);
    return ReadRecords(source, filterExists);
}

void WriteKnownMessages(const TMessageList& list, const std::function<void(std::string_view)>& out)
{
    TByteWriter head;
    WriteVersion(head, kKnownMessagesVersion);
    WriteInt32(head, list.Count());
    out(head.TakeBytes());
    list.ForEach([&](const TKnownMessage& record) {
        TByteWriter w;
        w.WriteRaw(std::string_view(reinterpret_cast<const char*>(record.Bytes().data()), kKnownRecordSize));
        WriteBlock(w, record.TextLines.Block());
        WriteBlock(w, JoinLines(record.AttachmentNames));
        WriteZString(w, record.FilterName);
        out(w.TakeBytes());
    });
}

std::string WriteKnownMessages(const TMessageList& list)
{
    std::string image;
    WriteKnownMessages(list, [&image](std::string_view bytes) { image.append(bytes); });
    return image;
}

void LoadKnownMessages(TMessageList& known, const TFilterExists& filterExists, const std::filesystem::path& file)
{
    known.Clear();
    auto path = KnownMessagesFile(file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Cannot read " + path.string());
    // The records' lines are read from here when wanted; the descriptor lives
    // as long as one of them does.
    auto blocks = std::make_shared<const TBlockFile>(fd, path);
    std::vector<std::unique_ptr<TKnownMessage>> records;
    try {
        TRecordSource source(blocks);
        records = ReadRecords(source, filterExists);
    } catch (const TSourceError&) {
        throw std::runtime_error("Cannot read " + path.string());
    }
    known.Assign(std::move(records));
}

void SaveKnownMessages(const TMessageList& inbox, const std::filesystem::path& file)
{
    try {
        TAtomicFileWriter writer(KnownMessagesFile(file));
        WriteKnownMessages(inbox, [&writer](std::string_view bytes) { writer.Write(bytes); });
        writer.Commit();
    } catch (const EAtomicWriteError& e) {
        throw std::runtime_error(e.what());
    }
}

void SetKnownMessagesChanged(bool changed)
{
    knownMessagesChanged = changed;
}

bool KnownMessagesChanged()
{
    return knownMessagesChanged;
}

void FinishKnownMessages(TMessageList& inbox, TMessageList& known, const std::filesystem::path& file)
{
    if (knownMessagesChanged)
        SaveKnownMessages(inbox, file);
    inbox.Clear();
    known.Clear();
}

} // namespace bm

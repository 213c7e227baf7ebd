/*
 * Encodes and decodes the record files' primitive values over TByteWriter and TByteReader. Every
 * reader function takes its bytes through ReadRaw, which checks the remaining length before moving
 * the position, so a short read throws TStreamError and leaves the position untouched. Integers
 * and doubles are assembled byte by byte in little-endian order, so the result does not depend on
 * the host's byte order. Version and block reads save the position first and Seek back to it when
 * they give up.
 */
#include "core/streamU.h"

#include <cstring>

namespace bm {

namespace {

// Builds the text of each truncation error; Seek passes a wanted count of 0 because it asks for a
// position, not for bytes.
std::string TruncatedMessage(std::size_t wanted, std::size_t position, std::size_t size)
{
    return "Stream read beyond end: " + std::to_string(wanted) + " bytes wanted at position "
        + std::to_string(position) + " of " + std::to_string(size);
}

} // namespace

void TByteReader::Seek(std::size_t position)
{
    // A position equal to the size is allowed: it is the end, where AtEnd is true and Remaining is
    // 0.
    if (position > bytes_.size())
        throw TStreamError(TruncatedMessage(0, position, bytes_.size()));
    pos_ = position;
}

std::string_view TByteReader::ReadRaw(std::size_t count)
{
    // Comparing with Remaining rather than computing pos_ + count cannot overflow for a huge
    // count.
    if (count > Remaining())
        throw TStreamError(TruncatedMessage(count, pos_, bytes_.size()));
    // The view points into the caller's buffer and is valid only while that buffer lives.
    std::string_view part = bytes_.substr(pos_, count);
    pos_ += count;
    return part;
}

void WriteInt32(TByteWriter& w, std::int32_t value)
{
    // Converting to unsigned first keeps the shifts well defined for negative values; -1 becomes
    // 0xFFFFFFFF and is written as four 0xFF bytes.
    auto u = static_cast<std::uint32_t>(value);
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((u >> (8 * i)) & 0xFFu);
    w.WriteRaw(std::string_view(b, 4));
}

std::int32_t ReadInt32(TByteReader& r)
{
    std::string_view b = r.ReadRaw(4);
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return static_cast<std::int32_t>(u);
}

void WriteDouble(TByteWriter& w, double value)
{
    std::uint64_t u = 0;
    // memcpy takes the double's bit pattern as an integer, which is then written lowest byte first
    // like WriteInt32 does.
    std::memcpy(&u, &value, sizeof u);
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>((u >> (8 * i)) & 0xFFu);
    w.WriteRaw(std::string_view(b, 8));
}

double ReadDouble(TByteReader& r)
{
    std::string_view b = r.ReadRaw(8);
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    double value = 0;
    std::memcpy(&value, &u, sizeof value);
    return value;
}

void WriteByte(TByteWriter& w, std::uint8_t value)
{
    char c = static_cast<char>(value);
    w.WriteRaw(std::string_view(&c, 1));
}

void WriteBool(TByteWriter& w, bool value)
{
    WriteByte(w, value ? 1 : 0);
}

std::uint8_t ReadByte(TByteReader& r)
{
    return static_cast<std::uint8_t>(r.ReadRaw(1)[0]);
}

bool ReadBool(TByteReader& r)
{
    return ReadByte(r) != 0;
}

void WriteZString(TByteWriter& w, std::string_view value)
{
    // A 0 byte inside would end the string on reading; write what reads back.
    w.WriteRaw(value.substr(0, value.find('\0')));
    WriteByte(w, 0);
}

std::string ReadZString(TByteReader& r)
{
    std::string value;
    // Stopping at the end instead of throwing lets an unterminated string at the end of the data
    // read back as far as it goes.
    while (!r.AtEnd()) {
        char c = static_cast<char>(ReadByte(r));
        if (c == '\0')
            break;
        value.push_back(c);
    }
    return value;
}

void WriteVersion(TByteWriter& w, std::string_view version)
{
    std::string marked(kVersionMarker);
    marked.append(version);
    WriteZString(w, marked);
}

std::string ReadVersion(TByteReader& r)
{
    const std::size_t start = r.Position();
    std::string text = ReadZString(r);
    // A text shorter than the marker also compares unequal, so short strings fall back to "0" as
    // well.
    if (text.compare(0, kVersionMarker.size(), kVersionMarker) != 0) {
        // The unmarked string is put back so the caller rereads it as the first field of the
        // record.
        r.Seek(start);
        return "0";
    }
    return text.substr(kVersionMarker.size());
}

int CompareVersions(std::string_view a, std::string_view b)
{
    // string_view::compare is char_traits<char>::compare, i.e. memcmp: byte-wise unsigned.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void WriteBlock(TByteWriter& w, std::string_view bytes)
{
    // The length is stored as a signed 32-bit integer, so a larger block has no encoding.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw TStreamError("Block too large for the stream encoding");
    WriteInt32(w, static_cast<std::int32_t>(bytes.size()));
    w.WriteRaw(bytes);
}

std::string ReadBlock(TByteReader& r)
{
    return std::string(ReadBlockView(r));
}

std::string_view ReadBlockView(TByteReader& r)
{
    // Fewer than 4 bytes cannot hold a length; moving to the end makes a loop on AtEnd stop.
    if (r.Remaining() < 4) {
        r.Seek(r.Size());
        return {};
    }
    const std::size_t start = r.Position();
    std::int32_t length = ReadInt32(r);
    // The 4 length bytes stay consumed for a zero or negative length.
    if (length <= 0)
        return {};
    if (static_cast<std::size_t>(length) > r.Remaining()) {
        // The message reports the position just after the length, where the missing bytes would
        // have started.
        r.Seek(start);
        throw TStreamError(TruncatedMessage(static_cast<std::size_t>(length), r.Position() + 4, r.Size()));
    }
    return r.ReadRaw(static_cast<std::size_t>(length));
}

} // namespace bm

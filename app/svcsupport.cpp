/*
 * Helpers the command services share: ReadMessageFile turns a missing or unreadable file into
 * nullopt, and the others build on it. InboxTextLines reads the file only when the record's
 * preview may be cut, and AddMissingAddresses lowers each address before adding it, so letter-case
 * variants count once.
 */
#include "app/svcsupport.h"

#include "config/addrlistU.h"
#include "config/textcaseU.h"
#include "core/loggerU.h"
#include "core/msghelpersU.h"
#include "store/knownmsgU.h"
#include "store/msgfilesU.h"

namespace bm {

std::optional<TMailMessage> ReadMessageFile(const std::filesystem::path& file)
{
    std::error_code ec;
    // An error from exists counts as missing; only a file that exists and fails to load is traced.
    if (!std::filesystem::exists(file, ec))
        return std::nullopt;
    try {
        TMailMessage message;
        message.LoadFromFile(file);
        return message;
    } catch (const std::exception& e) {
        WriteTrace({"Reading a message file", e.what()}, kTraceEvent);
        return std::nullopt;
    }
}

std::vector<std::string> InboxTextLines(const TKnownMessage& record)
{
    // The whole text is in the record: no file access.
    if (!PreviewMayBeCut(record))
        return record.TextLines.Lines();
    std::optional<TMailMessage> message;
    try {
        message = ReadMessageFile(MessageFilePath(record.Account(), record.Id(), false));
    } catch (const std::exception&) {
        // an account name that names no folder: the preview is what there is
    }
    // The file's text wins when it loads; otherwise the cut preview is all there is.
    return message ? GetMessageText(*message) : record.TextLines.Lines();
}

std::vector<std::string> AddMissingAddresses(TAddressList& list, const std::vector<std::string>& addresses,
                                             const std::function<void(const std::string&)>& added)
{
    std::vector<std::string> result;
    for (const std::string& address : addresses) {
        const std::string lower = LowerText(address);
        // Empty addresses are skipped, and Add's false means present already, so "A@x" and "a@x"
        // in one call add one entry.
        if (lower.empty() || !list.Add(lower))
            continue; // on the list already (in any letter case)
        result.push_back(lower);
        if (added)
            added(lower);
    }
    return result;
}

std::vector<std::string> SendersOfFile(const std::filesystem::path& file)
{
    const std::optional<TMailMessage> message = ReadMessageFile(file);
    // A message without readable senders and an unreadable file both give an empty list.
    return message ? GetSenderAddresses(*message) : std::vector<std::string> {};
}

} // namespace bm

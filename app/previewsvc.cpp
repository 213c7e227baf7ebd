/*
 * Fills the preview pane's TPreviewMessage for a row of either list and offers the file-reading
 * helpers the viewer uses for inline images and for saving attachments. ForInbox works from the
 * inbox list's record and only builds the file path, while ForQuarantine must read the quarantine
 * file itself, since its row carries no text. Every early return leaves Found false and the other
 * fields empty, so the caller need test Found alone. The free functions use nothing of the core
 * and read the file afresh at each call.
 */
#include "app/previewsvc.h"

#include "app/svcsupport.h"
#include "config/optionsU.h"
#include "core/commonsU.h"
#include "core/msghelpersU.h"
#include "store/msgsU.h"

#include <algorithm>

namespace bm {

TPreviewMessage TPreviewService::ForInbox(const TInboxRow& row) const
{
    TPreviewMessage preview;
    // The row may be stale: the record is looked up by account and id at every call, and a missing
    // one gives an empty preview.
    const TKnownMessage* record = core_.inboxList_.Find(row.Account, row.Id);
    if (!record)
        return preview;
    preview.Found = true;
    preview.Lines = InboxTextLines(*record);
    preview.AttachmentNames = record->AttachmentNames;
    preview.Subject = record->Subject();
    preview.From = record->From();
    preview.Id = row.Id;
    preview.Account = row.Account;
    preview.ShowAttachments = core_.options_.ShowAttachmentsInInbox();
    // The path only serves the viewer; when it cannot be built File stays empty, which
    // ReadAttachmentsOf then treats as no message.
    try {
        preview.File = MessageFilePath(row.Account, row.Id, false);
    } catch (const std::exception&) {
        // An account name that names no folder: the text is shown all the same.
    }
    return preview;
}

TPreviewMessage TPreviewService::ForQuarantine(int id) const
{
    TPreviewMessage preview;
    // A negative id, such as -1 for no selection, is rejected before the search.
    if (id < 0)
        return preview;
    const auto& rows = core_.QuarantineRows();
    // Rows are matched on ID, not on position, so a list that was re-sorted meanwhile still finds
    // the row.
    const auto it = std::find_if(rows.begin(), rows.end(), [id](const TTrashRow& r) { return r.ID == id; });
    if (it == rows.end())
        return preview;
    std::filesystem::path file;
    try {
        file = MessageFilePath(it->Account, it->UIDL, true);
    } catch (const std::exception&) {
        // Unlike ForInbox, a path that cannot be built ends the preview here, since the quarantine
        // text exists only in the file.
        return preview;
    }
    const std::optional<TMailMessage> message = ReadMessageFile(file);
    if (!message)
        return preview;
    preview.Found = true;
    preview.Lines = GetMessageText(*message);
    preview.AttachmentNames = GetAttachmentNames(*message);
    // Subject and sender come from the row rather than the parsed message, so the preview shows
    // what the list shows.
    preview.Subject = it->Subject;
    preview.From = it->From;
    preview.Id = it->UIDL;
    preview.Account = it->Account;
    preview.File = file;
    preview.Quarantine = true;
    preview.ShowAttachments = core_.options_.ShowAttachmentsInQuarantine();
    return preview;
}

TInlineImages ReadInlineImages(const std::filesystem::path& file)
{
    TInlineImages images;
    const std::optional<TMailMessage> message = ReadMessageFile(file);
    if (!message)
        return images;
    for (const TMessagePart& part : message->Parts)
        if (part.Kind == TPartKind::Attachment && !part.ContentId.empty() && part.ContentType.starts_with("image/"))
            images.emplace(part.ContentId, part.Content);
    return images;
}

std::optional<TMailMessage> ReadAttachmentsOf(const std::filesystem::path& file)
{
    // An empty path is the File of a preview whose path could not be built; no file system call is
    // made for it.
    if (file.empty())
        return std::nullopt;
    return ReadMessageFile(file);
}

std::vector<const TMessagePart*> NamedAttachments(const TMailMessage& message)
{
    std::vector<const TMessagePart*> parts;
    for (const TMessagePart& part : message.Parts)
        if (part.Kind == TPartKind::Attachment && !part.FileName.empty())
            parts.push_back(&part);
    return parts;
}

std::string SafeAttachmentName(const std::string& name)
{
    // A file system limits a name to 255 bytes; room is left for the
    // temporary name of the atomic write.
    constexpr std::size_t kMaxNameBytes = 200;
    // Either separator counts whatever system wrote the name, so "a/b\\c.txt" gives "c.txt".
    const std::size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string clean;
    for (const char c : base)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean += c;
    clean = MakeSafeFileName(clean);
    // Done after MakeSafeFileName, so " ..hidden" becomes "hidden" and a name of only dots and
    // blanks becomes empty.
    const std::size_t first = clean.find_first_not_of(". ");
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' '))
        clean.pop_back();
    if (clean.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        // Steps back over UTF-8 continuation bytes (10xxxxxx): with a two-byte character at bytes
        // 199 and 200, byte 200 is a continuation, cut becomes 199 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        clean.resize(cut);
    }
    return clean.empty() ? "attachment" : clean;
}

} // namespace bm

#include "app/previewsvc.h"

#include "app/svcsupport.h"
#include "core/msghelpersU.h"
#include "store/msgsU.h"

#include <algorithm>

namespace bm {

TPreviewMessage TPreviewService::ForInbox(const TInboxRow& row) const
{
    TPreviewMessage preview;
    const TKnownMessage* record = core_.inboxList_.Find(row.Account, row.Id);
    if (!record)
        return preview;
    preview.Found = true;
    preview.Lines = record->TextLines;
    preview.AttachmentNames = record->AttachmentNames;
    preview.Subject = record->Subject();
    preview.From = record->From();
    preview.Id = row.Id;
    preview.Account = row.Account;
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
    if (id < 0)
        return preview;
    const auto& rows = core_.QuarantineRows();
    const auto it = std::find_if(rows.begin(), rows.end(), [id](const TTrashRow& r) { return r.ID == id; });
    if (it == rows.end())
        return preview;
    std::filesystem::path file;
    try {
        file = MessageFilePath(it->Account, it->UIDL, true);
    } catch (const std::exception&) {
        return preview;
    }
    const std::optional<TMailMessage> message = ReadMessageFile(file);
    if (!message)
        return preview;
    preview.Found = true;
    preview.Lines = GetMessageText(*message);
    preview.AttachmentNames = GetAttachmentNames(*message);
    preview.Subject = it->Subject;
    preview.From = it->From;
    preview.Id = it->UIDL;
    preview.Account = it->Account;
    preview.File = file;
    return preview;
}

} // namespace bm

#pragma once
// TPreviewService: what the preview pane shows of a row of either list: the
// message's readable text lines, its attachment names, subject, sender, id,
// account and the message file (for a viewer that renders its parts). The
// view asks by row; the service knows where the records and files are.
//
// Threads: the service on the main thread; the free functions below, which
// read a message file, on any thread (the viewer runs them in a worker so a
// large message does not hold up the window).

#include "app/appcoreU.h"

#include "core/mailmsgU.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bm {

struct TPreviewMessage {
    bool Found = false; // false: the preview shows nothing
    std::vector<std::string> Lines;
    std::vector<std::string> AttachmentNames;
    std::string Subject;
    std::string From;
    std::string Id;
    std::string Account;
    std::filesystem::path File;
    bool Quarantine = false;      // from a stranger: its HTML is never rendered
    bool ShowAttachments = false; // the options let this list offer attachments
};

// The images of a message by content id (without angle brackets): what its
// HTML shows as "cid:" sources.
using TInlineImages = std::map<std::string, std::string>;

// The image parts of the message file that carry a content id; empty when
// the file is missing or unreadable.
TInlineImages ReadInlineImages(const std::filesystem::path& file);

// The message of a file as its attachments are saved from it; nullopt when it
// is missing or cannot be read.
std::optional<TMailMessage> ReadAttachmentsOf(const std::filesystem::path& file);

// The attachment parts that carry a file name, in order (the parts the
// attachments menu lists).
std::vector<const TMessagePart*> NamedAttachments(const TMailMessage& message);

// The name an attachment is saved under in the folder the user chose: the
// last component of its file name (after any "/" or "\"), without control
// characters, leading dots or trailing blanks and dots, each of
// \ / : * ? " < > | made "_", cut to 200 bytes; "attachment" when nothing is
// left. A name a stranger wrote can so neither leave the folder nor hide in
// it.
std::string SafeAttachmentName(const std::string& name);

class TPreviewService {
public:
    explicit TPreviewService(TAppCore& core) : core_(core) {}

    // The inbox record of the row (its stored text lines); not found when the
    // record has left the inbox list meanwhile.
    TPreviewMessage ForInbox(const TInboxRow& row) const;
    // The quarantine row with that ID and its file in the account's "Bad"
    // folder; not found for -1, a row that is gone, or a file that is missing
    // or cannot be read (the row stays; only the preview is empty).
    TPreviewMessage ForQuarantine(int id) const;

private:
    TAppCore& core_;
};

} // namespace bm

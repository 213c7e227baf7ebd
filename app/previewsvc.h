#pragma once
// TPreviewService: what the preview pane shows of a row of either list: the
// message's readable text lines, its attachment names, subject, sender, id,
// account and the message file (for a viewer that renders its parts). The
// view asks by row; the service knows where the records and files are.
//
// Threads: main thread.

#include "app/appcoreU.h"

#include <filesystem>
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
};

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

/*
 * Finds the next row of a list whose sender, subject or, on request, message text contains a text
 * without regard to letter case. SearchOrder fixes the walk: from the row after the selection,
 * round to the selection itself, so repeated searches step through the matches. Find runs that
 * order with a test per list; the inbox test tries the record's preview before any file, the
 * quarantine test reads each row's file.
 */
#include "app/searchsvc.h"

#include "app/svcsupport.h"
#include "config/textcaseU.h"
#include "core/msghelpersU.h"
#include "store/msgsU.h"

namespace bm {

namespace {

bool Contains(const std::string& haystack, const std::string& lowerNeedle)
{
    // The needle is lowered once by the caller; only the haystack is lowered here.
    return LowerText(haystack).find(lowerNeedle) != std::string::npos;
}

bool LinesContain(const std::vector<std::string>& lines, const std::string& lowerNeedle)
{
    std::string text;
    // Each line ends in CR LF, so the end of one line and the start of the next never run together
    // into a match such as "a" and "b" giving "ab".
    for (const std::string& line : lines)
        text += line + "\r\n";
    return Contains(text, lowerNeedle);
}

// Walks the rows in search order and gives the first that matches.
template <class TRow, class TMatch>
TSearchResult Find(const std::vector<TRow>& rows, int selected, const TMatch& matches)
{
    // NoRows tells an empty list apart from one without a match; both give index -1.
    if (rows.empty())
        return {TSearchOutcome::NoRows, -1};
    for (int index : SearchOrder(static_cast<int>(rows.size()), selected))
        if (matches(rows[static_cast<std::size_t>(index)]))
            return {TSearchOutcome::Found, index};
    return {TSearchOutcome::NoMatch, -1};
}

} // namespace

std::vector<int> SearchOrder(int count, int selected)
{
    std::vector<int> order;
    if (count <= 0)
        return order;
    // An out-of-range selection starts at row 0, so row 0 is tested last: count 4 and selected -1
    // give 1, 2, 3, 0; selected 1 gives 2, 3, 0, 1.
    if (selected < 0 || selected >= count)
        selected = 0;
    for (int i = selected + 1; i < count; ++i)
        order.push_back(i);
    for (int i = 0; i < selected; ++i)
        order.push_back(i);
    // The selected row comes last, so it is found only when no other row matches.
    order.push_back(selected);
    return order;
}

TSearchResult TSearchService::SearchInbox(const std::vector<TInboxRow>& rows, int selected, const std::string& text,
                                          bool messageText) const
{
    const std::string needle = LowerText(text);
    return Find(rows, selected, [&](const TInboxRow& row) {
        // The tab keeps the end of the sender and the start of the subject from forming one match.
        if (Contains(row.From + "\t" + row.Subject, needle))
            return true;
        if (!messageText)
            return false;
        // A record that has left the inbox list fails only the text test; the sender and subject
        // were tested above.
        const TKnownMessage* record = core_.inboxList_.Find(row.Account, row.Id);
        if (!record)
            return false;
        // The preview first: a match there needs no file read.
        return Contains(record->TextLines.Block(), needle) ||
               (PreviewMayBeCut(*record) && LinesContain(InboxTextLines(*record), needle));
    });
}

TSearchResult TSearchService::SearchQuarantine(const std::vector<TTrashRow>& rows, int selected,
                                               const std::string& text, bool messageText) const
{
    const std::string needle = LowerText(text);
    return Find(rows, selected, [&](const TTrashRow& row) {
        if (Contains(row.From + "\t" + row.Subject, needle))
            return true;
        if (!messageText)
            return false;
        std::optional<TMailMessage> message;
        try {
            // Quarantine rows keep no text, so with messageText every row's file is read until one
            // matches.
            message = ReadMessageFile(MessageFilePath(row.Account, row.UIDL, true));
        } catch (const std::exception&) {
            return false; // an account name that names no folder
        }
        // An unreadable file counts as no match.
        return message && LinesContain(GetMessageText(*message), needle);
    });
}

} // namespace bm

/*
 * Builds the quick reply to a row of either list: each ReplyTo gathers the text lines and date of
 * its row's message, and Build turns an HTML body into plain text when it can, takes the sender
 * address from the row's account and quotes the lines. The inbox reply uses the record's lines and
 * the row's date text; the quarantine reply reads the message file and formats its Date header.
 * The line helpers join with CR LF and split at CR LF, CR or LF, so the HTML test sees the body as
 * one text.
 */
#include "app/replysvc.h"

#include "app/svcsupport.h"
#include "config/acctU.h"
#include "config/textcaseU.h"
#include "core/commonsU.h"
#include "core/datetimeU.h"
#include "core/msghelpersU.h"
#include "store/msgsU.h"

#include <algorithm>

namespace bm {

namespace {

// The quote prefix: three characters of each quoted line's 70.
constexpr std::string_view kQuote = " > ";
// The width a quoted line keeps, prefix included; WordWrap gets 70 - 3 = 67.
constexpr int kQuoteMargin = 70;

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return text;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // CR LF is one break, while a lone CR or LF each ends a line, so "a\r\rb" gives "a", "",
        // "b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back(std::move(line));
        line.clear();
    }
    // A text that ends with a break gives no empty last line: "a\r\n" gives {"a"}.
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

} // namespace

std::string QuoteReplyText(const std::string& recipient, const std::string& date, const std::string& subject,
                           const std::vector<std::string>& lines)
{
    std::string text = recipient + " wrote on " + date + " concerning " + subject + ":\r\n\r\n";
    for (const std::string& line : lines) {
        // Skipping the loop keeps an empty line from becoming a bare " > ".
        if (line.empty()) {
            text += "\r\n";
            continue;
        }
        // Wrapping what is left at 67 and putting the prefix before it cuts
        // where wrapping the prefixed rest at 70 would, except that the
        // prefix's own blank is never taken for a break (which would never
        // shorten a line that begins with a long word).
        std::string rest = line;
        // Each pass writes one piece and wraps what WordWrap left over; a line of 67 characters or
        // fewer takes one pass.
        do {
            const TWrappedText piece = WordWrap(rest, kQuoteMargin - static_cast<int>(kQuote.size()));
            text += std::string(kQuote) + piece.First + "\r\n";
            rest = piece.Rest;
        } while (!rest.empty());
    }
    return text;
}

TQuickReplyMail TReplyService::Build(const std::string& account, const std::string& from,
                                     const std::string& subject, const std::string& date,
                                     std::vector<std::string> lines, const THtmlToText& toText) const
{
    std::string body = JoinLines(lines);
    // Only with a converter set is the HTML replaced; without one the raw markup is quoted line by
    // line.
    if (IsHtmlText(body) && toText) {
        lines = SplitLines(toText(WholeHtmlDocument(body)));
    }
    TQuickReplyMail mail;
    // An account that is gone leaves FromEmail empty instead of failing the reply.
    if (const TAccountPtr a = core_.accounts_.FindByName(account))
        mail.FromEmail = a->Outgoing().DefaultEMailAddress();
    mail.ToEmail = from;
    mail.Subject = "Re: " + subject;
    mail.TextToSend = QuoteReplyText(from, date, subject, lines);
    return mail;
}

TQuickReplyMail TReplyService::ReplyTo(const TInboxRow& row, const THtmlToText& toText) const
{
    std::vector<std::string> lines;
    // The row's own date text is used, even when its record has left the inbox list and the text
    // is empty.
    std::string date = row.DateText;
    if (const TKnownMessage* record = core_.inboxList_.Find(row.Account, row.Id))
        lines = InboxTextLines(*record);
    return Build(row.Account, row.From, row.Subject, date, std::move(lines), toText);
}

TQuickReplyMail TReplyService::ReplyTo(const TTrashRow& row, const THtmlToText& toText) const
{
    std::vector<std::string> lines;
    std::string date;
    std::optional<TMailMessage> message;
    try {
        message = ReadMessageFile(MessageFilePath(row.Account, row.UIDL, true));
    } catch (const std::exception&) {
        // an account name that names no folder: an empty text
    }
    if (message) {
        lines = GetMessageText(*message);
        // A zero Date is taken as none: the date stays empty in the heading.
        if (message->Date != 0)
            date = FormatDateTimeText(kDisplayDateTimeFormat, message->Date);
    }
    return Build(row.Account, row.From, row.Subject, date, std::move(lines), toText);
}

} // namespace bm

// An inbox record keeps only a preview of a long text: whoever needs the
// whole text (the preview pane, the text search, the quick reply) reads the
// message file, and the preview stands in once the file is gone. And the
// core finds its inbox rows by account and id, keeping their order.
#include "tests/app/services_support.h"

#include "app/previewsvc.h"
#include "core/msghelpersU.h"
#include "store/knownmsgU.h"
#include "store/msgsU.h"

#include <gtest/gtest.h>

namespace bm::test {
namespace {

class LongTextSvc : public ServiceTest {
protected:
    // About 24 KB of text whose last line only the whole text holds.
    static std::string LongBody()
    {
        std::string body;
        for (int i = 0; i < 600; ++i)
            body += "Line " + std::to_string(i) + " of a long letter.\r\n";
        return body + "The secret word is PINEAPPLE.";
    }
    static std::vector<std::string> TextOf(const std::string& raw)
    {
        TMailMessage m;
        m.LoadFromRaw(raw);
        return GetMessageText(m);
    }
};

TEST_F(LongTextSvc, PreviewSearchAndReplyReadTheWholeTextFromTheFile)
{
    const std::string raw = RawMessage("ann@example.com", "Long", LongBody());
    const std::vector<std::string> whole = TextOf(raw);
    const TInboxRow row = Deliver("long", raw, PreviewLines(whole));
    ASSERT_LT(inbox.Find(account, "long")->TextLines.Lines().size(), whole.size()) << "the record keeps a preview";

    EXPECT_EQ(core->Preview().ForInbox(row).Lines, whole);
    EXPECT_EQ(core->Search().SearchInbox({row}, 0, "pineapple", true).Outcome, TSearchOutcome::Found);
    EXPECT_NE(core->QuickReply().ReplyTo(row, nullptr).TextToSend.find("PINEAPPLE"), std::string::npos);

    // Collected and deleted by the mail client: the preview is what is left.
    std::filesystem::remove(MessageFilePath(account, "long", false));
    EXPECT_EQ(core->Preview().ForInbox(row).Lines, PreviewLines(whole));
    EXPECT_EQ(core->Search().SearchInbox({row}, 0, "pineapple", true).Outcome, TSearchOutcome::NoMatch);
    EXPECT_EQ(core->Search().SearchInbox({row}, 0, "line 3 of", true).Outcome, TSearchOutcome::Found);
}

TEST_F(LongTextSvc, AShortTextIsTakenFromTheRecordAlone)
{
    // The record's lines are the whole text: the file is not read (here it
    // says something else, which must not show).
    const TInboxRow row = Deliver("short", RawMessage("ann@example.com", "Short", "file text"), {"record text"});
    EXPECT_EQ(core->Preview().ForInbox(row).Lines, std::vector<std::string>{"record text"});
}

class InboxRowIndex : public ServiceTest {};

TEST_F(InboxRowIndex, RowsLeaveFromAnywhereAndTheRestKeepTheirOrder)
{
    std::vector<TInboxRow> rows;
    for (const char* id : {"a", "b", "c", "d", "e"})
        rows.push_back(Deliver(id, RawMessage("ann@example.com", id, "x")));
    core->Inbox().Delete({rows[1], rows[3]});
    std::vector<std::string> left;
    for (const TInboxRow& r : core->InboxRows())
        left.push_back(r.Id);
    EXPECT_EQ(left, (std::vector<std::string>{"a", "c", "e"}));

    // A record announced again replaces its row, at the end.
    TAppCoreTestAccess::AddInboxRow(*core, *inbox.Find(account, "a"));
    left.clear();
    for (const TInboxRow& r : core->InboxRows())
        left.push_back(r.Id);
    EXPECT_EQ(left, (std::vector<std::string>{"c", "e", "a"}));
    core->Inbox().Delete({core->InboxRows().back()});
    EXPECT_EQ(core->InboxRows().size(), 2u);
    EXPECT_EQ(core->InboxRows().back().Id, "e");
}

} // namespace
} // namespace bm::test

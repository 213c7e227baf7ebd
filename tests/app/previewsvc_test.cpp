// The preview's message for a row of either list, and the rows it must show
// as empty without losing them.
#include "tests/app/services_support.h"

#include "app/previewsvc.h"
#include "store/msgsU.h"

#include <gtest/gtest.h>

namespace bm::test {
namespace {

// Inherits a running core with the test's own account and a quarantine that has finished loading.
class PreviewSvc : public ServiceTest {};

TEST_F(PreviewSvc, QuarantineRowShowsItsFilesTextAndAttachments)
{
    const int key = Key("K1");
    // A multipart/mixed message with boundary "b": a plain-text part "buy now" and a PDF part
    // named x.pdf, given as an attachment.
    const int id = Quarantine("q1", key,
                              RawMessage("eve@example.org", "Offer",
                                         "--b\r\nContent-Type: text/plain\r\n\r\nbuy now\r\n"
                                         "--b\r\nContent-Type: application/pdf; name=\"x.pdf\"\r\n"
                                         "Content-Disposition: attachment; filename=\"x.pdf\"\r\n\r\nAAAA\r\n--b--",
                                         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"));
    const TPreviewMessage p = core->Preview().ForQuarantine(id);
    ASSERT_TRUE(p.Found);
    EXPECT_EQ(p.Subject, "Offer");
    EXPECT_EQ(p.From, "eve@example.org");
    EXPECT_EQ(p.Account, account);
    ASSERT_FALSE(p.Lines.empty());
    // The first preview line is the plain-text part's text, without its MIME headers.
    EXPECT_EQ(p.Lines[0], "buy now");
    // The attachment's name comes from its filename parameter.
    EXPECT_EQ(p.AttachmentNames, std::vector<std::string>{"x.pdf"});
}

TEST_F(PreviewSvc, RowsWithoutAReadableMessageShowNothingAndStay)
{
    const int key = Key("K2");
    const int id = Quarantine("q2", key, RawMessage("eve@example.org", "Gone", "x"));
    // Only the message file goes; the table row and the core's row remain.
    std::filesystem::remove(MessageFilePath(account, "q2", true));
    EXPECT_FALSE(core->Preview().ForQuarantine(id).Found);
    // Unknown IDs such as -1, or one 1000 past the last, are not found either.
    EXPECT_FALSE(core->Preview().ForQuarantine(-1).Found);
    EXPECT_FALSE(core->Preview().ForQuarantine(id + 1000).Found);
    // Previewing a row whose file is gone does not take that row off the quarantine list.
    EXPECT_EQ(core->QuarantineRows().size(), 1u);
}

TEST_F(PreviewSvc, InboxRowShowsItsRecordsLines)
{
    // The preview lines come from the record's stored TextLines, given here as "hi" and "there",
    // not from the body in the file.
    const TInboxRow row = Deliver("i1", RawMessage("ann@example.com", "Hello", "hi"), {"hi", "there"});
    const TPreviewMessage p = core->Preview().ForInbox(row);
    ASSERT_TRUE(p.Found);
    EXPECT_EQ(p.Lines, (std::vector<std::string>{"hi", "there"}));
    EXPECT_EQ(p.Subject, "Hello");
    EXPECT_EQ(p.File, MessageFilePath(account, "i1", false));
    // The same row with an Id that has no record is not found.
    TInboxRow gone = row;
    gone.Id = "nope";
    EXPECT_FALSE(core->Preview().ForInbox(gone).Found);
}

// Each list offers attachments only when its option says so; only the
// quarantine's messages are marked as a stranger's (never rendered).
TEST_F(PreviewSvc, EachListFollowsItsOwnAttachmentsOption)
{
    const TInboxRow row = Deliver("i2", RawMessage("ann@example.com", "Hello", "hi"), {"hi"});
    const int id = Quarantine("q3", Key("K3"), RawMessage("eve@example.org", "Offer", "x"));
    // The two options are always set opposite to each other, so a list that followed the other
    // list's option would fail one of the two rounds.
    for (const bool inboxOn : {false, true}) {
        options.SetShowAttachmentsInInbox(inboxOn);
        options.SetShowAttachmentsInQuarantine(!inboxOn);
        const TPreviewMessage inbox = core->Preview().ForInbox(row);
        const TPreviewMessage held = core->Preview().ForQuarantine(id);
        EXPECT_EQ(inbox.ShowAttachments, inboxOn);
        EXPECT_EQ(held.ShowAttachments, !inboxOn);
        EXPECT_FALSE(inbox.Quarantine);
        EXPECT_TRUE(held.Quarantine);
    }
}

TEST_F(PreviewSvc, InlineImagesAreFoundByContentIdAndNothingElseIs)
{
    Deliver("i3", RawMessage("ann@example.com", "Pictures",
                             "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:one@x\">\r\n"
                             "--b\r\nContent-Type: image/png\r\nContent-ID: <one@x>\r\n\r\nPNGDATA\r\n"
                             "--b\r\nContent-Type: application/pdf\r\nContent-ID: <doc@x>\r\n\r\nPDF\r\n--b--",
                             "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n"));
    // The map is keyed by Content-ID without its angle brackets. The PDF part has a Content-ID but
    // is not an image, so it is left out.
    const TInlineImages images = ReadInlineImages(MessageFilePath(account, "i3", false));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.at("one@x"), "PNGDATA");
    // A missing message file gives an empty map, not an error.
    EXPECT_TRUE(ReadInlineImages(MessageFilePath(account, "gone", false)).empty());
}

} // namespace
} // namespace bm::test

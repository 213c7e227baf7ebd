// The preview and the quick reply in the window, over the core's services:
// the page a message of each list is shown on, the attachments option of
// each list, and the HTML a quick reply quotes as text.
#include "tests/ui/mainfrm_support.h"

#include "tests/support/testenv.h"
#include "ui/attachmentsfm.h"
#include "ui/desktopU.h"
#include "ui/previewU.h"

#include <QTabWidget>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

using C = TCommand;

// A multipart message with a plain text part and one PDF attachment named x.pdf.
const char* const kAttachmentHeaders = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n";
const char* const kAttachmentBody = "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                                    "--b\r\nContent-Type: application/pdf\r\n"
                                    "Content-Disposition: attachment; filename=\"x.pdf\"\r\n\r\nPDF\r\n--b--";

class MainFormPreview : public MainFormTest {
protected:
    // Page index 1 of PageControl shows the quarantine list.
    TPreviewPane& Pane() { return Child<TPreviewPane>("PreviewPane"); }
    void ShowQuarantinePage() { Child<QTabWidget>("PageControl").setCurrentIndex(1); }
};

// The inbox message containing "<br>" is shown on the Browser page. The quarantined HTML message
// is shown on the Text page with its tags and title dropped, leaving "Buy".
TEST_F(MainFormPreview, AFriendsLineBreakTagIsRenderedAndAStrangersHtmlIsText)
{
    Open();
    Deliver("i1", RawMessage("ann@example.com", "Hello", "one<br>two"), {"one<br>two"});
    ASSERT_TRUE(Settle([&] { return Pane().SubjectText() == "Hello"; }));
    EXPECT_EQ(Pane().Page(), TPreviewPage::Browser);

    ShowQuarantinePage();
    Quarantine("q1", Key("K1"),
               RawMessage("eve@example.org", "Offer", "<html><head><title>T</title></head><body><b>Buy</b></body></html>",
                          "Content-Type: text/html\r\n"));
    SelectRowsWith(View("QuarantineLV"), {"Offer"});
    ASSERT_TRUE(Settle([&] { return Pane().SubjectText() == "Offer" && !Pane().Pending(); }));
    EXPECT_EQ(Pane().Page(), TPreviewPage::Text);
    EXPECT_EQ(Pane().BodyText().simplified(), "Buy");
}

struct AttachmentOptionCase {
    const char* Name;
    bool Option;
};

class MainFormAttachmentOption : public MainFormPreview, public testing::WithParamInterface<AttachmentOptionCase> {};

// The option alone decides whether the attachments widget is visible for a quarantined message
// that has an attachment.
TEST_P(MainFormAttachmentOption, DecidesWhetherAStrangersAttachmentsAreOffered)
{
    options.SetShowAttachmentsInQuarantine(GetParam().Option);
    Open();
    ShowQuarantinePage();
    Quarantine("q1", Key("K1"), RawMessage("eve@example.org", "Files", kAttachmentBody, kAttachmentHeaders));
    SelectRowsWith(View("QuarantineLV"), {"Files"});
    ASSERT_TRUE(Settle([&] { return Pane().SubjectText() == "Files"; }));
    EXPECT_EQ(Pane().Attachments().isVisible(), GetParam().Option);
}

INSTANTIATE_TEST_SUITE_P(Preview, MainFormAttachmentOption,
                         testing::Values(AttachmentOptionCase {"On", true}, AttachmentOptionCase {"Off", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A fake desktop: any captured command answers "mail.desktop", found in a temporary applications
// folder, and detached starts are recorded instead of run. started holds the program followed by
// its arguments, and index 4 is read as the quoted reply body.
TEST_F(MainFormPreview, AQuickReplyQuotesAStrangersHtmlAsText)
{
    TempDir handlers;
    WriteFileBytes(handlers.path() / "applications" / "mail.desktop", "[Desktop Entry]\nExec=mail %u\n");
    std::vector<std::string> started;
    TDesktopEnv env;
    env.RunCapture = [](const std::string&, const std::vector<std::string>&) {
        return std::optional<std::string>("mail.desktop\n");
    };
    env.StartDetached = [&](const std::string& program, const std::vector<std::string>& args) {
        started.push_back(program);
        started.insert(started.end(), args.begin(), args.end());
        return true;
    };
    env.ApplicationDirs = {handlers.path() / "applications"};
    TScopedDesktop desktop(env);

    Open();
    ShowQuarantinePage();
    Quarantine("q1", Key("K1"),
               RawMessage("eve@example.org", "Prize",
                          "<html><head><title>Secret title</title></head><body><p>You <b>won</b></p></body></html>",
                          "Content-Type: text/html\r\n"));
    SelectRowsWith(View("QuarantineLV"), {"Prize"});
    form->Enabler();
    form->Action(C::QuickReply)->trigger();

    // The body must keep the visible words while dropping the tags and the HTML title.
    ASSERT_GE(started.size(), 5u);
    const std::string body = started.at(4);
    EXPECT_NE(body.find("You"), std::string::npos) << body;
    EXPECT_NE(body.find("won"), std::string::npos) << body;
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    EXPECT_EQ(body.find("Secret title"), std::string::npos) << body;
}

} // namespace
} // namespace bm::test

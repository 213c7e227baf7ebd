// The preview pane on messages of both lists: which page shows what, that a
// friend's HTML shows its own images and nothing else, that no link is
// followed inside the pane, that a stranger's HTML is only text, that a large
// message does not hold the window up, and the attachments menu.
#include "tests/ui/preview_support.h"

#include "config/regsettingsU.h"
#include "tests/ui/ui_support.h"
#include "ui/MsgBoxFr.h"
#include "ui/attachmentsfm.h"
#include "ui/desktopU.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

// Links handed to the desktop, recorded instead of opened.
class FakeDesktop {
public:
    std::vector<std::string> Opened;

private:
    // Opened is declared before scoped_, so the vector already exists when scoped_ installs a
    // desktop whose OpenUrl appends each requested URL to it and reports success; the environment
    // stays replaced for as long as this object lives.
    TScopedDesktop scoped_ {[this] {
        TDesktopEnv env;
        env.OpenUrl = [this](const std::string& url) {
            Opened.push_back(url);
            return true;
        };
        return env;
    }()};
};

// Each test gets a fresh temporary folder and a fresh preview pane.
class PreviewTest : public testing::Test {
protected:
    TempDir dir;
    TPreviewPane pane;

    // ShowPreview can leave the pane Pending while it prepares the body, so this polls until it is
    // done, giving up after 30000. A failed ASSERT here only ends this helper; the calling test
    // carries on and its own checks then fail.
    void ShowAndWait(const TPreviewMessage& message)
    {
        pane.ShowPreview(message);
        ASSERT_TRUE(Settle([&] { return !pane.Pending(); }, 30000));
    }
};

// --- Pages ---------------------------------------------------------------------

struct PageCase {
    const char* Name;
    std::vector<std::string> Lines;
    // True for a stranger's message: its HTML must end up on the Text page even when it would
    // render.
    bool Quarantine;
    TPreviewPage Page;
};

// Joins the pane fixture with a PageCase parameter, so each case below runs on its own fresh pane.
class PreviewPages : public PreviewTest, public testing::WithParamInterface<PageCase> {};

TEST_P(PreviewPages, ShowTheBodyOnItsPage)
{
    // Every case also checks the header fields, which PreviewOf fills with the sender and subject
    // expected below.
    ShowAndWait(PreviewOf(GetParam().Lines, GetParam().Quarantine));
    EXPECT_EQ(pane.Page(), GetParam().Page);
    EXPECT_EQ(pane.FromText(), "ann@example.com");
    EXPECT_EQ(pane.SubjectText(), "Subject line");
}

// Each case is named after its Name field, so the names must be unique identifiers. A line break
// tag is enough to render, while a lone paragraph tag stays text. No lines at all gives the Empty
// page, and quarantine turns bold HTML into text.
INSTANTIATE_TEST_SUITE_P(
    Preview, PreviewPages,
    testing::Values(PageCase {"LineBreakTagIsRendered", {"one<br>two"}, false, TPreviewPage::Browser},
                    PageCase {"ParagraphTagAloneIsText", {"<p>one</p>"}, false, TPreviewPage::Text},
                    PageCase {"PlainText", {"hello", "there"}, false, TPreviewPage::Text},
                    PageCase {"NoTextIsEmpty", {}, false, TPreviewPage::Empty},
                    PageCase {"StrangersHtmlIsText", {"<b>offer</b>"}, true, TPreviewPage::Text}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PreviewTest, NothingFoundEmptiesTheWholePane)
{
    ShowAndWait(PreviewOf({"hello"}, false));
    // This second call is not waited for: an empty message must clear the page and the From,
    // Subject and body fields left by the first one at once.
    pane.ShowPreview(TPreviewMessage {});
    EXPECT_EQ(pane.Page(), TPreviewPage::Empty);
    EXPECT_TRUE(pane.FromText().isEmpty());
    EXPECT_TRUE(pane.SubjectText().isEmpty());
    EXPECT_TRUE(pane.BodyText().isEmpty());
}

TEST_F(PreviewTest, PlainTextKeepsItsLinesAndMakesItsLinksClickable)
{
    ShowAndWait(PreviewOf({"Dear Ann,", "  see www.example.com/news.", "Bye"}, false));
    // The lines are joined with newlines and keep their leading spaces.
    EXPECT_EQ(pane.BodyText().toStdString(), "Dear Ann,\n  see www.example.com/news.\nBye");
    // The bare host gets an http scheme, and the sentence's closing period stays outside the link.
    EXPECT_TRUE(pane.TextView().toHtml().contains("href=\"http://www.example.com/news\""));
}

// --- A friend's HTML -------------------------------------------------------------------

TEST_F(PreviewTest, InlineImagesOfTheMessageAreShownAndNoOtherImage)
{
    // A real picture on disk that a message names must not be read either.
    const std::filesystem::path local = dir.path() / "local.png";
    // The 40x30 size differs from the inline 3x2 picture, so the checks below can tell which image
    // a source resolved to.
    WriteFileBytes(local, PngBytes(40, 30));
    // The same file is named twice, once as a file URL and once as a bare path, after the inline
    // picture.
    const std::string html = "<html><body>Look<img src=\"cid:pic1@example.com\">"
                             "<img src=\"file://" + local.string() + "\"><img src=\"" + local.string() +
                             "\"></body></html>";
    const auto file = WriteMessageFile(dir.path() / "m.msg", RelatedMessage(html, "pic1@example.com", PngBytes(3, 2)));
    ShowAndWait(PreviewOf({html}, false, file));
    ASSERT_EQ(pane.Page(), TPreviewPage::Browser);

    QTextDocument& document = *pane.Browser().document();
    // The trailing underscore only avoids the keyword inline.
    const QImage inline_ = document.resource(QTextDocument::ImageResource, QUrl("cid:pic1@example.com")).value<QImage>();
    EXPECT_EQ(inline_.size(), QSize(3, 2));
    // Neither local source may resolve to the 40x30 file. An unloaded resource gives a null image,
    // whose size differs.
    for (const QString& source : {"file://" + QString::fromStdString(local.string()), QString::fromStdString(local.string())}) {
        const QImage other = document.resource(QTextDocument::ImageResource, QUrl(source)).value<QImage>();
        EXPECT_NE(other.size(), QSize(40, 30)) << source.toStdString();
    }
}

TEST_F(PreviewTest, AClickedLinkGoesToTheDesktopAndThePaneKeepsTheMessage)
{
    // Constructed before the click, so the link is recorded rather than opened.
    FakeDesktop desktop;
    ShowAndWait(PreviewOf({"<html><body>Read <a href=\"https://example.com/news\">the news</a> now</body></html>"},
                          false));
    ASSERT_EQ(pane.Page(), TPreviewPage::Browser);
    const QString before = pane.BodyText();
    ASSERT_TRUE(ClickOnText(pane.Browser(), "the news"));
    EXPECT_EQ(desktop.Opened, std::vector<std::string> {"https://example.com/news"});
    EXPECT_EQ(pane.BodyText(), before);
    // A browser that followed the link would have set its source, so an empty source shows nothing
    // was loaded into the pane.
    EXPECT_TRUE(pane.Browser().source().isEmpty()) << "the view navigated";
}

TEST_F(PreviewTest, ALinkInAStrangersTextGoesToTheDesktopToo)
{
    FakeDesktop desktop;
    // Quarantined, so the HTML becomes text. The bare URL in that text is still made a link.
    ShowAndWait(PreviewOf({"<html><body>Visit http://offer.example/x today</body></html>"}, true));
    ASSERT_EQ(pane.Page(), TPreviewPage::Text);
    ASSERT_TRUE(ClickOnText(pane.TextView(), "offer.example"));
    EXPECT_EQ(desktop.Opened, std::vector<std::string> {"http://offer.example/x"});
}

struct LinkCase {
    const char* Name;
    std::string Target;
    // std::nullopt means LinkToOpen refuses the target and nothing is handed to the desktop.
    std::optional<std::string> Opened;
};

// LinkToOpen needs no pane, so these cases use a plain parameterised test without the fixture.
class LinksOpened : public testing::TestWithParam<LinkCase> {};

TEST_P(LinksOpened, OnlyWebAndMailLinksLeaveThePane)
{
    EXPECT_EQ(LinkToOpen(GetParam().Target), GetParam().Opened);
}

// Web links keep their query, and mailto keeps its upper-case scheme. A bare www host gains http.
// File, smb and steam targets all give no link.
INSTANTIATE_TEST_SUITE_P(
    Preview, LinksOpened,
    testing::Values(LinkCase {"Web", "https://example.com/a?b=c", "https://example.com/a?b=c"},
                    LinkCase {"MailtoAsItStands", "MAILTO:ann@example.com", "MAILTO:ann@example.com"},
                    LinkCase {"BareHostGetsHttp", "www.example.com", "http://www.example.com"},
                    LinkCase {"LocalFileRefused", "file:///etc/passwd", std::nullopt},
                    LinkCase {"ShareRefused", "smb://host/share/run.exe", std::nullopt},
                    LinkCase {"ProgramHandlerRefused", "steam://run/1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- A stranger's HTML -------------------------------------------------------------------

TEST_F(PreviewTest, AStrangersHtmlShowsItsTextWithoutTitleOrImages)
{
    // The title and the image with alt text are the parts that must not reach the text page.
    ShowAndWait(PreviewOf({"<html><head><title>Prize notice</title></head>",
                           "<body><p>You <b>won</b>!</p><img src=\"cid:x\" alt=\"pic\"></body></html>"},
                          true));
    ASSERT_EQ(pane.Page(), TPreviewPage::Text);
    // Tidy writes each piece of text on a line of its own.
    const QString text = pane.BodyText().simplified();
    EXPECT_TRUE(text.contains("You won")) << text.toStdString();
    EXPECT_FALSE(text.contains("Prize notice"));
    // The text view asked for no resource at all, so cid:x was never looked up.
    EXPECT_TRUE(pane.TextView().RequestedResources().isEmpty());
}

// --- Large messages ------------------------------------------------------------------

// Far more than the window may be held up for, yet safe on a busy machine.
constexpr qint64 kLongestStallMs = 1000;

// The longest the event loop went without running a 10 ms timer.
class StallWatch {
public:
    // A 10 ms timer records the gap between its ticks. The gap only grows past 10 ms while the
    // event loop is blocked, so it needs a running loop, such as the one Settle spins.
    StallWatch()
    {
        ticker_.setInterval(10);
        // restart returns the time since the last tick and starts a new gap.
        QObject::connect(&ticker_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        ticker_.start();
    }
    // The gap still open at the moment of the call counts too, so a stall that has not yet ended
    // is not missed.
    qint64 Longest() const { return std::max(longest_, since_.elapsed()); }

private:
    QTimer ticker_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

TEST_F(PreviewTest, AFriendsMessageWithALargeAttachmentShowsItsPictureWithoutHoldingTheWindowUp)
{
    const std::string html = "<html><body>Our holiday<img src=\"cid:beach@x\"></body></html>";
    // A 5x4 inline picture sits beside a 20 MiB attachment that the pane has to get past to reach
    // the picture.
    const auto file = WriteMessageFile(dir.path() / "big.msg",
                                       RelatedMessage(html, "beach@x", PngBytes(5, 4),
                                                      {{"holiday.mov", std::string(20 * 1024 * 1024, 'v')}}));
    StallWatch watch;
    // Called directly rather than through ShowAndWait, so the watch measures the whole
    // preparation.
    pane.ShowPreview(PreviewOf({html}, false, file));
    ASSERT_TRUE(Settle([&] { return !pane.Pending(); }, 120000));
    // The predicate never holds: this just runs the event loop for 50 more so the ticker fires and
    // any work queued after Pending cleared is measured too.
    Settle([] { return false; }, 50);
    EXPECT_LT(watch.Longest(), kLongestStallMs);
    ASSERT_EQ(pane.Page(), TPreviewPage::Browser);
    const QImage picture =
        pane.Browser().document()->resource(QTextDocument::ImageResource, QUrl("cid:beach@x")).value<QImage>();
    EXPECT_EQ(picture.size(), QSize(5, 4));
}

TEST_F(PreviewTest, ALargeMessageIsPreparedWithoutHoldingTheWindowUp)
{
    std::vector<std::string> lines = {"<html><head><title>Big</title></head><body>"};
    const std::string paragraph = "<p>Lorem ipsum <b>dolor</b> sit amet, consectetur adipiscing elit.</p>";
    // Paragraphs are added until their total reaches 5 MiB. At 70 bytes each that is 74899
    // paragraphs, since 74898 × 70 = 5242860 is still under 5242880.
    for (std::size_t size = 0; size < 5 * 1024 * 1024; size += paragraph.size())
        lines.push_back(paragraph);
    lines.push_back("<p>The end</p></body></html>");

    // The same pane shows the message once quarantined and once as a friend's, each measured by
    // its own watch.
    for (const bool quarantine : {true, false}) {
        StallWatch watch;
        pane.ShowPreview(PreviewOf(lines, quarantine));
        // Still Pending right after the call shows the work was handed off rather than done before
        // ShowPreview returned.
        EXPECT_TRUE(pane.Pending());
        ASSERT_TRUE(Settle([&] { return !pane.Pending(); }, 120000));
        Settle([] { return false; }, 50);
        EXPECT_LT(watch.Longest(), kLongestStallMs) << "quarantine " << quarantine;
        EXPECT_EQ(pane.Page(), TPreviewPage::Text) << "too large to render: shown as its text";
        EXPECT_TRUE(pane.BodyText().simplified().contains("Lorem ipsum dolor"));
    }
}

TEST_F(PreviewTest, AFriendsDeeplyNestedHtmlIsShownAsItsText)
{
    std::string html = "<html><body>";
    // 100000 tables, none closed, around the final word.
    for (int i = 0; i < 100000; ++i)
        html += "<table><tr><td>";
    ShowAndWait(PreviewOf({html + "bottom</body></html>"}, false));
    EXPECT_EQ(pane.Page(), TPreviewPage::Text);
    EXPECT_TRUE(pane.BodyText().contains("bottom"));
}

TEST_F(PreviewTest, ASlowPreviewOvertakenByAnotherShowsTheLaterOne)
{
    // 20000 quarantined divs keep the first preview pending long enough for the second call to
    // overtake it.
    std::vector<std::string> lines(20000, "<div>old message text</div>");
    pane.ShowPreview(PreviewOf(lines, true));
    ASSERT_TRUE(pane.Pending());
    pane.ShowPreview(PreviewOf({"the newer message"}, false));
    Settle([] { return false; }, 300);
    // Waits for any work left on the global pool, then spins the loop again so a late result can
    // arrive. The body must still be the newer message, so the older result has to be dropped.
    QThreadPool::globalInstance()->waitForDone();
    Settle([] { return false; }, 100);
    EXPECT_EQ(pane.BodyText(), "the newer message");
}

// --- Attachments ---------------------------------------------------------------------

class AttachmentsTest : public PreviewTest {
protected:
    TestSettings settings;
    // The frame remembers the chosen folder in this setting. It is declared after settings and
    // before frame, which holds its address.
    TStringSetting saveIn {settings.Settings(), "Settings", "SaveAttachmentsIn"};
    TAttachmentsFrame frame {&saveIn};
    std::filesystem::path folder = dir.path() / "saved";
    // The start folder handed to each call of the folder chooser, in call order.
    std::vector<std::string> chooserStarts;
    std::vector<TMsgBoxRequest> boxes;
    std::deque<TMsgAnswer> answers;
    // Records every message box and answers with the queued answers in order, or Ok once the queue
    // is empty.
    TScopedMsgBoxAnswerer answerer {[this](const TMsgBoxRequest& r) {
        boxes.push_back(r);
        if (answers.empty())
            return TMsgAnswer::Ok;
        const TMsgAnswer a = answers.front();
        answers.pop_front();
        return a;
    }};
    // SetFolderChooser is static and returns the chooser it replaces. SetUp keeps that one here
    // and TearDown puts it back, so later tests see the usual chooser.
    TAttachmentsFrame::TFolderChooser oldChooser;

    void SetUp() override
    {
        std::filesystem::create_directories(folder);
        // The chooser never asks: it always picks the saved folder.
        oldChooser = TAttachmentsFrame::SetFolderChooser([this](QWidget*, const std::string& start) {
            chooserStarts.push_back(start);
            return std::optional<std::string>(folder.string());
        });
    }
    void TearDown() override { TAttachmentsFrame::SetFolderChooser(std::move(oldChooser)); }

    std::filesystem::path MessageWith(const std::vector<std::pair<std::string, std::string>>& attachments)
    {
        // Rewrites a.msg on each call. The body is HTML with one inline 1x1 picture plus the given
        // attachments.
        return WriteMessageFile(dir.path() / "a.msg", RelatedMessage("<b>hi</b>", "c@x", PngBytes(1, 1), attachments));
    }
    QStringList Entries() const
    {
        QStringList texts;
        // A separator is shown as "-", so the expected lists can state where it falls.
        for (QAction* a : frame.Menu()->actions())
            texts << (a->isSeparator() ? QString("-") : a->text());
        return texts;
    }
};

TEST_F(AttachmentsTest, TheMenuListsTheNamesThenSaveAll)
{
    frame.SetAttachments({"a.pdf", "Tom & Jerry.txt"}, MessageWith({}));
    EXPECT_FALSE(frame.Button()->isHidden());
    // An ampersand in a name is doubled so QAction does not take it for a mnemonic, while the save
    // entry keeps its single one.
    EXPECT_EQ(Entries(), (QStringList {"a.pdf", "Tom && Jerry.txt", "-", "&Save attachments"}));
    frame.SetAttachments({}, {});
    EXPECT_TRUE(frame.Button()->isHidden());
}

TEST_F(AttachmentsTest, TheOptionHidesTheButtonForItsList)
{
    const auto file = MessageWith({{"a.pdf", "PDF"}});
    TPreviewMessage m = PreviewOf({"hi"}, true, file);
    m.AttachmentNames = {"a.pdf"};
    m.ShowAttachments = false;
    // Not waited for: showing or hiding the attachments button follows the message's flag at once,
    // though the names are the same both times.
    pane.ShowPreview(m);
    EXPECT_TRUE(pane.Attachments().isHidden());
    m.ShowAttachments = true;
    pane.ShowPreview(m);
    EXPECT_FALSE(pane.Attachments().isHidden());
}

TEST_F(AttachmentsTest, SavingOneRemembersTheFolderAndWritesTheContent)
{
    frame.SetAttachments({"a.pdf", "b.txt"}, MessageWith({{"a.pdf", "PDF bytes"}, {"b.txt", "text"}}));
    // Entry 1 is b.txt, so only that attachment is written.
    frame.Menu()->actions().at(1)->trigger();
    EXPECT_EQ(ReadFileBytes(folder / "b.txt"), "text");
    EXPECT_FALSE(std::filesystem::exists(folder / "a.pdf"));
    EXPECT_EQ(saveIn.Get(), folder.string());
    frame.SaveAttachment("a.pdf");
    // The first save started from the empty setting. The second started from the folder the first
    // one stored.
    EXPECT_EQ(chooserStarts, (std::vector<std::string> {"", folder.string()}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AttachmentsTest, AnExistingFileAnsweredNoIsLeftAlone)
{
    frame.SetAttachments({"a.pdf", "b.txt"}, MessageWith({{"a.pdf", "new"}, {"b.txt", "new"}}));
    WriteFileBytes(folder / "a.pdf", "old");
    WriteFileBytes(folder / "b.txt", "old");
    // One answer per existing file, in list order: keep a.pdf, overwrite b.txt.
    answers = {TMsgAnswer::No, TMsgAnswer::Yes};
    frame.SaveAllAttachments();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Lines, std::vector<std::string> {"The file a.pdf already exists. Overwrite it?"});
    EXPECT_EQ(boxes[0].Title, "Confirm");
    EXPECT_EQ(boxes[0].Icon, TMsgIcon::Question);
    // No is the default, so a quick confirm keeps the old file.
    EXPECT_EQ(boxes[0].DefaultAnswer, TMsgAnswer::No);
    EXPECT_EQ(ReadFileBytes(folder / "a.pdf"), "old");
    EXPECT_EQ(ReadFileBytes(folder / "b.txt"), "new");
}

TEST_F(AttachmentsTest, AHostileNameIsSavedInsideTheFolder)
{
    const std::string hostile = "../../outside.sh";
    frame.SetAttachments({hostile}, MessageWith({{hostile, "#!/bin/sh"}}));
    frame.SaveAttachment(hostile);
    // Only the last part of the name is used, so the file lands directly in the chosen folder.
    EXPECT_EQ(ReadFileBytes(folder / "outside.sh"), "#!/bin/sh");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.sh"));
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "outside.sh"));
    std::size_t files = 0;
    // Exactly one entry in the folder also means no temporary file was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary left behind";
}

struct AttachmentFailureCase {
    const char* Name;
    bool DeleteMessage;
    std::string Entry;
    std::string Message;
};

class AttachmentFailures : public AttachmentsTest, public testing::WithParamInterface<AttachmentFailureCase> {};

TEST_P(AttachmentFailures, SayWhatWentWrong)
{
    const auto file = MessageWith({{"a.pdf", "x"}});
    // With the file removed, opening the message itself fails before any attachment is looked up.
    if (GetParam().DeleteMessage)
        std::filesystem::remove(file);
    frame.SetAttachments({GetParam().Entry}, file);
    frame.SaveAttachment(GetParam().Entry);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Title, "Error");
    EXPECT_EQ(boxes[0].Icon, TMsgIcon::Exclamation);
    // Only the first line of the error box is compared.
    EXPECT_EQ(boxes[0].Lines.at(0), GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(
    Attachments, AttachmentFailures,
    testing::Values(AttachmentFailureCase {"MessageDeleted", true, "a.pdf", "Unable to open the message. Deleted?"},
                    AttachmentFailureCase {"NoSuchAttachment", false, "b.pdf", "Unable to find attachment b.pdf"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AttachmentsTest, AFolderThatCannotTakeTheFileSaysSo)
{
    frame.SetAttachments({"a.pdf"}, MessageWith({{"a.pdf", "x"}}));
    std::filesystem::create_directories(folder / "a.pdf"); // a folder where the file would go
    // Answers the overwrite question that the existing folder raises, so the write is attempted
    // and the second box reports its failure.
    answers = {TMsgAnswer::Yes};
    frame.SaveAttachment("a.pdf");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Lines,
              (std::vector<std::string> {"Unable to save attachment a.pdf", "Illegal filename or disk full?"}));
}

} // namespace
} // namespace bm::test

// The plain text of HTML messages (the stranger's preview and the quick
// reply), what counts as HTML, and the names attachments are saved under.
#include "app/htmltextU.h"
#include "app/previewsvc.h"

#include <gtest/gtest.h>

namespace bm::test {
namespace {

// --- What counts as HTML --------------------------------------------------------

struct HtmlMarkerCase {
    const char* Name;
    const char* Text;
    bool Html;
};

class HtmlMarkers : public testing::TestWithParam<HtmlMarkerCase> {};

// Each case calls IsHtmlText on the text alone and compares the answer with the expected flag, so
// a case decides only what counts as an HTML marker.
TEST_P(HtmlMarkers, DecideWhetherATextIsHtml)
{
    EXPECT_EQ(IsHtmlText(GetParam().Text), GetParam().Html);
}

// A bare <br> counts in either case, as do <b> and a <div> with attributes. A self-closing <br/>,
// a lone <p> pair and loose < and > signs in prose do not count.
INSTANTIATE_TEST_SUITE_P(
    HtmlText, HtmlMarkers,
    testing::Values(HtmlMarkerCase {"LineBreakTag", "one<br>two", true},
                    HtmlMarkerCase {"LineBreakTagUpperCase", "one<BR>two", true},
                    HtmlMarkerCase {"SelfClosingLineBreakIsNot", "one<br/>two", false},
                    HtmlMarkerCase {"ParagraphAlone", "<p>one</p>", false},
                    HtmlMarkerCase {"BoldTag", "<b>one</b>", true},
                    HtmlMarkerCase {"DivWithAttributes", "<div class=x>one</div>", true},
                    HtmlMarkerCase {"PlainText", "a < b and c > d", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A fragment is put inside an empty head and body. A text whose first tag is <html>, in any case
// and after leading blanks, comes back unchanged, blanks included.
TEST(HtmlText, AFragmentIsWrappedAndADocumentKept)
{
    EXPECT_EQ(WholeHtmlDocument("<b>x</b>"), "<html><head></head><body><b>x</b></body></html>");
    EXPECT_EQ(WholeHtmlDocument("  <HTML><body>x</body></HTML>"), "  <HTML><body>x</body></HTML>");
}

// --- The text of a document -------------------------------------------------------

struct HtmlTextCase {
    const char* Name;
    const char* Html;
    // Each entry must occur somewhere in the converted text as a substring. Entries are
    // substrings, not whole lines.
    std::vector<const char*> Shown;
    // No entry may occur anywhere in the converted text, so a hidden word inside a longer one also
    // fails.
    std::vector<const char*> Hidden;
};

class HtmlToText : public testing::TestWithParam<HtmlTextCase> {};

TEST_P(HtmlToText, KeepsTheMessagesTextOnly)
{
    THtmlTextConverter converter;
    const std::string text = converter.MakeHtmlText(GetParam().Html);
    for (const char* shown : GetParam().Shown)
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
    for (const char* hidden : GetParam().Hidden)
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in:\n" << text;
}

// Title, style sheet, script and comment contents vanish, and so do link targets and image sources
// and alt texts. Character references become UTF-8 encoded characters, and none of &lt;, &amp; or
// &nbsp; may survive.
INSTANTIATE_TEST_SUITE_P(
    HtmlText, HtmlToText,
    testing::Values(
        HtmlTextCase {"TitleDropped",
                      "<html><head><title>Win a prize</title></head><body><p>Dear friend</p></body></html>",
                      {"Dear friend"},
                      {"Win a prize"}},
        HtmlTextCase {"ScriptsAndStyleSheetsDropped",
                      "<html><head><style>p{color:red}</style><script>steal()</script></head>"
                      "<body>Visible<script>track()</script></body></html>",
                      {"Visible"},
                      {"color:red", "steal", "track"}},
        HtmlTextCase {"MarkupAndCommentsGone",
                      "<html><body><b>bold</b> and <i>italic</i><!-- hidden note --></body></html>",
                      {"bold", "italic"},
                      {"<b>", "hidden note"}},
        HtmlTextCase {"CharacterReferencesUndone",
                      "<html><body>a &lt;tag&gt; &amp; caf&eacute; x&nbsp;y &#8364;</body></html>",
                      {"a <tag> & caf\xC3\xA9 x\xC2\xA0y \xE2\x82\xAC"},
                      {"&lt;", "&amp;", "&nbsp;"}},
        HtmlTextCase {"LinkTextKeptAddressNot",
                      "<html><body><a href=\"http://tracker.example/\">Click here</a></body></html>",
                      {"Click here"},
                      {"tracker.example"}},
        HtmlTextCase {"ImagesAddNothing",
                      "<html><body>Hi<img src=\"http://tracker.example/p.gif\" alt=\"pixel\"></body></html>",
                      {"Hi"},
                      {"tracker", "pixel"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Tidy's parser recurses once per level: a hostile message nested a hundred
// thousand deep would end the program.
TEST(HtmlText, DeepNestingDoesNotExhaustTheStack)
{
    // The table opener adds three levels per pass, so that case nests 300000 elements. No closing
    // tags are ever written.
    for (const char* tag : {"<div>", "<span>", "<table><tr><td>"}) {
        std::string html = "<html><body>";
        for (int i = 0; i < 100000; ++i)
            html += tag;
        html += "deep &amp; down</body></html>";
        THtmlTextConverter converter;
        // The entity sits after the deepest point, so finding the decoded "deep & down" shows the
        // converter read the whole nesting and did not merely return early.
        EXPECT_NE(converter.MakeHtmlText(html).find("deep & down"), std::string::npos) << tag;
    }
}

struct NestingCase {
    const char* Name;
    std::string Html;
    // This is the expected greatest number of tags open at once. For example, html, body, div and
    // b give 4.
    std::size_t Depth;
};

class HtmlNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(HtmlNesting, IsCountedFromTheTags)
{
    EXPECT_EQ(HtmlNestingDepth(GetParam().Html), GetParam().Depth);
}

// Void tags like br, img and hr, and any self-closing tag, open no level. Comparisons, comments
// and <?x?> are not tags. Two stray </b> do not push the count below zero, so the <i> after them
// still counts 1.
INSTANTIATE_TEST_SUITE_P(
    HtmlText, HtmlNesting,
    testing::Values(NestingCase {"Flat", "<p>a</p><p>b</p>", 1},
                    NestingCase {"Nested", "<html><body><div><b>x</b></div></body></html>", 4},
                    NestingCase {"VoidAndSelfClosingOpenNothing", "<div><br><img src=x><br/><hr /></div>", 1},
                    NestingCase {"ComparisonsAndCommentsAreNoTags", "<div>a < b <!-- c --> <?x?></div>", 1},
                    NestingCase {"StrayClosingTagsDoNotGoBelowZero", "</b></b><i>x", 1},
                    NestingCase {"PlainText", "no markup", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// After a conversion that came out empty the next one is cleaned again
// without indenting, until Tidy's output settles; it must give the text a
// fresh converter gives.
TEST(HtmlText, AfterAnEmptyResultTheNextTextComesOutWhole)
{
    const std::string html = "<html><head><title>T</title></head><body><div><p>First line</p>"
                             "<p>Second <b>line</b></p></div></body></html>";
    THtmlTextConverter fresh;
    // The result of a converter with no history is the reference that the reused converter must
    // match exactly.
    const std::string expected = fresh.MakeHtmlText(html);
    ASSERT_NE(expected.find("Second"), std::string::npos);

    THtmlTextConverter converter;
    // The title is dropped and there is no body, so the text comes out empty, which sets up the
    // case under test.
    EXPECT_EQ(converter.MakeHtmlText("<html><head><title>Only a title</title></head></html>"), "");
    EXPECT_EQ(converter.MakeHtmlText(html), expected);
    // The third call checks that the converter's state is still right after it has produced
    // non-empty text again.
    EXPECT_EQ(converter.MakeHtmlText(html), expected) << "and again once the text is no longer empty";
}

// --- Attachment names ---------------------------------------------------------------

struct AttachmentNameCase {
    const char* Name;
    std::string Given;
    std::string Saved;
};

class AttachmentNames : public testing::TestWithParam<AttachmentNameCase> {};

TEST_P(AttachmentNames, StayInsideTheChosenFolder)
{
    EXPECT_EQ(SafeAttachmentName(GetParam().Given), GetParam().Saved);
}

INSTANTIATE_TEST_SUITE_P(
    PreviewSvc, AttachmentNames,
    testing::Values(AttachmentNameCase {"Ordinary", "report 2024.pdf", "report 2024.pdf"},
                    AttachmentNameCase {"ParentFolders", "../../.bashrc", "bashrc"},
                    AttachmentNameCase {"AbsolutePath", "/etc/cron.d/job", "job"},
                    AttachmentNameCase {"WindowsPath", "C:\\Users\\x\\run.bat", "run.bat"},
                    AttachmentNameCase {"DotsOnly", "..", "attachment"},
                    AttachmentNameCase {"Empty", "", "attachment"},
                    AttachmentNameCase {"ControlCharacters", std::string("a\nb\x01" "c\x7f.txt"), "abc.txt"},
                    AttachmentNameCase {"ReservedCharacters", "what?<x>|y:z.txt", "what__x__y_z.txt"},
                    AttachmentNameCase {"TrailingDotsAndBlanks", "file.txt. . ", "file.txt"},
                    AttachmentNameCase {"TooLong", std::string(300, 'a'), std::string(200, 'a')},
                    AttachmentNameCase {"TooLongCutBetweenCharacters", std::string(199, 'a') + "\xC3\xA9",
                                        std::string(199, 'a')}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace bm::test

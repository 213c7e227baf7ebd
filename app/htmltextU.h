#pragma once
// The plain text of an HTML message, made with HTML Tidy: what the preview
// shows of a message from a stranger (whose HTML is never rendered) and what
// a quick reply quotes. Nothing the document names is fetched or run; only
// its text nodes are read.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace bm {

// True when the lower-case text holds one of "<html", "<body", "<b>",
// "<font", "<i>", "<head>", "<div", "<br>". A paragraph tag alone does not
// count: plain text mail often quotes one.
bool IsHtmlText(const std::string& text);

// The text as a whole document: wrapped in "<html><head></head><body>" and
// "</body></html>" unless its trimmed lower-case form holds "<html" already.
std::string WholeHtmlDocument(const std::string& text);

// Deeper than this, a document is not handed to Tidy or rendered: Tidy's
// parser recurses once per level and runs out of stack on a few tens of
// thousands of nested elements, which a hostile message can hold.
inline constexpr std::size_t kMaxHtmlNesting = 1000;

// How deep the elements of the text nest, counted roughly from its tags: an
// opening tag of an element that has content adds one, a closing tag takes
// one away (never below 0). Linear; never fails.
std::size_t HtmlNestingDepth(std::string_view html);

// One Tidy document, created at first use and kept, with the memory of
// whether its last conversion came out empty: a document that once failed
// is then cleaned again without indenting until its output stops changing.
//
// Threads: any thread; calls on one converter are serialised by its lock.
class THtmlTextConverter {
public:
    THtmlTextConverter();
    ~THtmlTextConverter();
    THtmlTextConverter(const THtmlTextConverter&) = delete;
    THtmlTextConverter& operator=(const THtmlTextConverter&) = delete;

    // The document's text nodes in document order, joined with nothing in
    // between, with the character references Tidy writes back undone. The
    // title, scripts and style sheets are left out. "" when Tidy cannot
    // make anything of the document. A document nested deeper than
    // kMaxHtmlNesting gives its text with every tag simply removed.
    // Never throws for any input but std::bad_alloc.
    std::string MakeHtmlText(const std::string& html);

private:
    struct TDoc;
    std::mutex mutex_;
    std::unique_ptr<TDoc> doc_;
    bool lastEmpty_ = false;
};

} // namespace bm

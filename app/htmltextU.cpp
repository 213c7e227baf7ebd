/*
 * Turns an HTML message into plain text with HTML Tidy, and also tests a text for HTML and wraps a
 * fragment into a whole document. MakeHtmlText first measures the nesting with a plain tag scan. A
 * document nested too deeply only has its tags stripped. Otherwise one kept TDoc parses the
 * message, runs a clean-and-save round that parses the saved output again, and then walks the text
 * nodes of that new tree. The converter's lock guards both the kept document and the flag that
 * records whether the last result was empty; that flag decides whether extra rounds without
 * indentation run.
 */
#include "app/htmltextU.h"

#include "config/textcaseU.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace bm {

namespace {

// Rounds of cleaning without indentation after an empty result.
constexpr int kMaxRepeats = 10;

// Strips spaces, tabs, CR and LF from both ends; an empty or all-blank text gives "".
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A saved document of a line end or two holds nothing.
bool IsEmptyOutput(const std::string& saved)
{
    // Example: "\n" and "\r\n" count as empty, as does any one- or two-character text that starts
    // with CR or LF.
    return saved.empty() || (saved.size() < 3 && (saved[0] == '\r' || saved[0] == '\n'));
}

// Writes code as UTF-8 in one to four bytes. Zero, values above 0x10FFFF and the surrogates 0xD800
// to 0xDFFF become U+FFFD. Example: 0xA0 gives 0xC2 0xA0.
void AppendUtf8(std::string& out, std::uint32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character reference at text (after its "&" up to its ";"), or false.
bool DecodeReference(std::string_view name, std::string& out)
{
    static const struct {
        std::string_view Name;
        std::uint32_t Code;
    } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& n : kNamed)
        if (name == n.Name) {
            AppendUtf8(out, n.Code);
            return true;
        }
    // The numeric form is "#" followed by decimal digits, or "#x" or "#X" followed by hex digits.
    if (name.size() < 2 || name[0] != '#')
        return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // At most eight digits keep the value within 32 bits (at most 0xFFFFFFFF or 99999999); a value
    // past 0x10FFFF still decodes, as U+FFFD.
    if (digits.empty() || digits.size() > 8)
        return false;
    std::uint32_t code = 0;
    for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return false;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    AppendUtf8(out, code);
    return true;
}

// Tidy renders a text node as markup, with "&lt;" for "<" and "&nbsp;" for
// a non-breaking space; the preview and the reply want the characters.
std::string UndoReferences(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string::npos)
            break;
        out.append(text, i, amp - i);
        const std::size_t semi = text.find(';', amp);
        // The name between "&" and ";" is at most nine characters. Example: "a &lt; b" gives "a <
        // b". For "&foo;" the name is unknown, so "&" is kept and scanning resumes just after it,
        // copying "foo;" unchanged.
        if (semi != std::string::npos && semi - amp <= 10 &&
            DecodeReference(std::string_view(text).substr(amp + 1, semi - amp - 1), out)) {
            i = semi + 1;
            continue;
        }
        out += '&';
        i = amp + 1;
    }
    out.append(text, i);
    return out;
}

// Elements whose text is no part of what the message says.
bool IsSkippedElement(ctmbstr name)
{
    // A node without a name, such as a text node, is never skipped.
    if (!name)
        return false;
    const std::string lower = LowerText(name);
    return lower == "title" || lower == "script" || lower == "style";
}

// Elements that never have content: their opening tag opens nothing.
bool IsVoidElement(std::string_view name)
{
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                                 "link", "meta", "param", "source", "track", "wbr"};
    for (const std::string_view v : kVoid)
        if (name == v)
            return true;
    return false;
}

// The text with everything from each "<" to the next ">" removed.
std::string WithoutTags(std::string_view html)
{
    std::string text;
    bool inTag = false;
    for (const char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return text;
}

} // namespace

std::size_t HtmlNestingDepth(std::string_view html)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        // Only a "<" followed by a letter or digit counts as a tag, after an optional "/"; "<!--"
        // and "<!DOCTYPE" stop at the "!".
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        std::size_t start = i + (closing ? 2 : 1);
        std::size_t end = start;
        while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end])))
            ++end;
        if (end == start)
            continue; // not a tag: "a < b", a comment, a doctype
        if (closing) {
            // A stray closing tag at depth 0 leaves the depth at 0 instead of wrapping the
            // unsigned count.
            depth -= depth > 0 ? 1 : 0;
            continue;
        }
        const std::size_t close = html.find('>', end);
        // Example: in "<div><br><img/><p>x</p></div>" the div gives depth 1, br is void, img
        // closes itself and p gives 2, so the result is 2.
        const bool selfClosing = close != std::string_view::npos && close > end && html[close - 1] == '/';
        if (selfClosing || IsVoidElement(LowerText(html.substr(start, end - start))))
            continue;
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

bool IsHtmlText(const std::string& text)
{
    const std::string lower = LowerText(text);
    for (const char* tag : {"<html", "<body", "<b>", "<font", "<i>", "<head>", "<div", "<br>"})
        if (lower.find(tag) != std::string::npos)
            return true;
    return false;
}

std::string WholeHtmlDocument(const std::string& text)
{
    if (LowerText(Trimmed(text)).find("<html") != std::string::npos)
        return text;
    return "<html><head></head><body>" + text + "</body></html>";
}

struct THtmlTextConverter::TDoc {
    TDoc()
        : doc(tidyCreate())
    {
        tidyBufInit(&errors);
        // Tidy's report would go to the program's standard error otherwise.
        tidySetErrorBuffer(doc, &errors);
        tidyOptSetBool(doc, TidyQuiet, yes);
        tidyOptSetBool(doc, TidyShowWarnings, no);
        tidySetCharEncoding(doc, "utf8");
    }
    ~TDoc()
    {
        tidyRelease(doc);
        tidyBufFree(&errors);
    }

    void Parse(const std::string& text)
    {
        // Each parse starts with an empty report, so the error buffer does not grow from one
        // message to the next.
        tidyBufClear(&errors);
        tidyParseString(doc, text.c_str());
    }

    // One round: clean, diagnose, save, and parse the saved text again when
    // there is one. Gives the saved text.
    std::string Round()
    {
        tidyCleanAndRepair(doc);
        tidyRunDiagnostics(doc);
        TidyBuffer out;
        tidyBufInit(&out);
        // tidySaveBuffer grows the buffer itself as the output needs.
        tidySaveBuffer(doc, &out);
        // A null data pointer, meaning nothing was written, gives an empty text.
        std::string saved = out.bp ? std::string(reinterpret_cast<const char*>(out.bp), out.size) : std::string();
        tidyBufFree(&out);
        if (IsEmptyOutput(saved))
            return {};
        // Parsing the saved output again leaves the document holding what was saved, so the next
        // round or Text works on that. An empty save returns before this and keeps the previous
        // tree.
        Parse(saved);
        return saved;
    }

    // Document order without recursion: a hostile message may nest deeply.
    std::string Text()
    {
        std::string text;
        std::vector<TidyNode> stack;
        if (TidyNode root = tidyGetRoot(doc))
            stack.push_back(root);
        TidyBuffer piece;
        tidyBufInit(&piece);
        while (!stack.empty()) {
            TidyNode node = stack.back();
            stack.pop_back();
            // The next sibling is pushed before the child, so the child's subtree comes off the
            // stack first and the sibling follows it, which gives document order. A skipped
            // element's sibling is still pushed.
            if (TidyNode next = tidyGetNext(node))
                stack.push_back(next);
            if (IsSkippedElement(tidyNodeGetName(node)))
                continue;
            // An element with children adds nothing itself; only childless text nodes contribute
            // text.
            if (TidyNode child = tidyGetChild(node)) {
                stack.push_back(child);
                continue;
            }
            if (tidyNodeGetType(node) != TidyNode_Text)
                continue; // comments, the doctype, empty elements
            tidyBufClear(&piece);
            if (tidyNodeGetText(doc, node, &piece) && piece.bp)
                text.append(reinterpret_cast<const char*>(piece.bp), piece.size);
        }
        tidyBufFree(&piece);
        return UndoReferences(text);
    }

    TidyDoc doc;
    TidyBuffer errors;
};

THtmlTextConverter::THtmlTextConverter() = default;
THtmlTextConverter::~THtmlTextConverter() = default;

std::string THtmlTextConverter::MakeHtmlText(const std::string& html)
{
    // The lock covers the kept document and lastEmpty_, which the next call reads.
    std::lock_guard lock(mutex_);
    if (HtmlNestingDepth(html) > kMaxHtmlNesting) {
        // Tidy is not called here. The stripped text still has its references decoded, and its
        // result sets lastEmpty_ like any other result.
        std::string text = UndoReferences(WithoutTags(html));
        lastEmpty_ = text.empty();
        return text;
    }
    if (!doc_)
        doc_ = std::make_unique<TDoc>();
    TDoc& d = *doc_;
    d.Parse(html);
    tidyOptSetBool(d.doc, TidyHtmlOut, yes);
    std::string saved = d.Round();
    // This runs only when the previous call gave "". It does up to kMaxRepeats further rounds and
    // stops once two outputs in a row match. Indentation stays switched off on the kept document
    // for later calls.
    if (lastEmpty_) {
        tidyOptSetInt(d.doc, TidyIndentContent, TidyNoState); // an AutoBool option, not a boolean
        for (int i = 0; i < kMaxRepeats; ++i) {
            std::string again = d.Round();
            const bool same = again == saved;
            saved = std::move(again);
            if (same)
                break;
        }
    }
    // An empty save means the tree was not parsed again, so Text is not read.
    std::string text = saved.empty() ? std::string() : d.Text();
    lastEmpty_ = text.empty();
    return text;
}

} // namespace bm

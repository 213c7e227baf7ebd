/*
 * Pulls card boundaries, formatted names and e-mail addresses out of vCard text. The text is
 * unfolded into lines, and each line is split into an upper-case property name without its group
 * and a trimmed value. A small state machine then collects FN and EMAIL lines between BEGIN and
 * END.
 */
#include "setup/vcardU.h"

#include <algorithm>
#include <cctype>

namespace bm {

namespace {

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// RFC 6350 §3.2: a CRLF (or a bare LF) followed by one white space character
// is removed; that character belongs to the fold, not to the value.
std::vector<std::string> UnfoldedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A CR is dropped only before an LF, so CR LF and LF end lines alike; a lone CR stays in
        // the line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
            ++i;
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

struct TContentLine {
    std::string Name;  // upper case, without group
    std::string Value;
};

// name *(";" param) ":" value; a parameter value in double quotes may hold
// ":" and ";" (RFC 6350 §3.3).
bool SplitContentLine(const std::string& line, TContentLine& out)
{
    // The first unquoted semicolon ends the name, and the first unquoted colon ends the
    // parameters. A line without an unquoted colon gives false and is skipped by both callers.
    bool quoted = false;
    std::size_t nameEnd = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ';' && nameEnd == std::string::npos) {
            nameEnd = i;
        } else if (!quoted && c == ':') {
            if (nameEnd == std::string::npos)
                nameEnd = i;
            std::string name = Upper(Trim(line.substr(0, nameEnd)));
            // The last dot splits off the group: "item1.EMAIL" becomes EMAIL.
            auto dot = name.rfind('.');
            out.Name = dot == std::string::npos ? name : name.substr(dot + 1);
            out.Value = Trim(line.substr(i + 1));
            return true;
        }
    }
    return false;
}

// The address of an EMAIL value: a "mailto:" some programs prefix goes.
std::string EmailValue(const std::string& value)
{
    // substr copes with values shorter than 7 bytes, and the prefix is matched in any letter case.
    if (Upper(value.substr(0, 7)) == "MAILTO:")
        return Trim(value.substr(7));
    return value;
}

} // namespace

std::vector<TVCard> ParseVCards(const std::string& text)
{
    std::vector<TVCard> cards;
    bool inCard = false;
    for (const std::string& line : UnfoldedLines(text)) {
        TContentLine content;
        if (!SplitContentLine(line, content))
            continue;
        // BEGIN and END values are compared upper-cased, so "begin:vcard" matches too.
        std::string value = Upper(content.Value);
        if (content.Name == "BEGIN" && value == "VCARD") {
            // A card is added at BEGIN rather than at END, which is why an unterminated last card
            // counts. A BEGIN inside a card starts a new one.
            cards.emplace_back();
            inCard = true;
        } else if (content.Name == "END" && value == "VCARD") {
            inCard = false;
        } else if (inCard && content.Name == "FN") {
            // A later FN replaces an earlier one. An EMAIL value left empty once the mailto prefix
            // is gone is dropped.
            cards.back().FormattedName = content.Value;
        } else if (inCard && content.Name == "EMAIL") {
            std::string email = EmailValue(content.Value);
            if (!email.empty())
                cards.back().Emails.push_back(email);
        }
    }
    return cards;
}

bool LooksLikeVCard(const std::string& text)
{
    for (const std::string& line : UnfoldedLines(text)) {
        TContentLine content;
        if (SplitContentLine(line, content) && content.Name == "BEGIN" && Upper(content.Value) == "VCARD")
            return true;
    }
    return false;
}

} // namespace bm

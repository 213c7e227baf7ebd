#pragma once
// The few things the address book reader needs from vCard text (RFC 6350,
// and the older RFC 2426 and 2.1 forms other programs still write): each
// card's formatted name and its e-mail addresses in the order written.
//
// Folded lines are unfolded first (a line break followed by one blank or TAB
// continues the line before). Property names are matched without regard to
// letter case, with or without a group prefix ("item1.EMAIL"); parameters
// ("EMAIL;TYPE=INTERNET,HOME:", quoted values with ":" or ";" inside) are
// skipped. Line ends may be CR LF or LF.
//
// Threads: any; no state.

#include <string>
#include <vector>

namespace bm {

struct TVCard {
    std::string FormattedName;
    std::vector<std::string> Emails;
};

// The cards between BEGIN:VCARD and END:VCARD; a last card that the text
// ends in without END:VCARD still counts, so that a cut-off file loses
// nothing it holds. Text outside cards is ignored.
std::vector<TVCard> ParseVCards(const std::string& text);

// True when the text holds a BEGIN:VCARD line.
bool LooksLikeVCard(const std::string& text);

} // namespace bm

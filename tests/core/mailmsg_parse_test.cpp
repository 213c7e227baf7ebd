// Parsing tricky messages into the fields of TMailMessage, each fed whole and
// a byte at a time; every message read and saved again gives back its bytes.

#include "core/mailmsgU.h"
#include "core/msghelpersU.h"

#include "mailmsg_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace bm {
namespace {

using test::CrLf;
using test::TFeed;

// One row of the parameterised parse test: a name used for test names and traces, the stored text,
// a callback asserting on the parsed fields, and whether saving the unchanged message must give
// the stored text back byte for byte.
struct TParseCase {
    const char* name;
    std::string stored;
    // Runs on the message as loaded with the feed under test; an ASSERT inside it returns only
    // from the lambda, so the later checks of that case are skipped while the test body goes on.
    std::function<void(const TMailMessage&)> check;
    bool roundTripsExactly = true; // SaveToString gives the input back
};

// gtest finds this overload by argument-dependent lookup and prints only the case name when
// reporting a parameter, instead of the message bytes.
void PrintTo(const TParseCase& c, std::ostream* os) { *os << c.name; }

// Builds the list afresh on each call; the parameterised suite and the header-only test both call
// it, so they walk the same cases in the same order.
std::vector<TParseCase> ParseCases() {
    std::vector<TParseCase> cases;
    cases.push_back({"SimpleMessage",
                     CrLf("Received: from a by b", "Received: from c", "\tby d", "From: Ann Example <ann@example.org>",
                          "To: bob@example.net, \"Doe, Carl\" <carl@example.net>", "Cc: dan@example.com",
                          "Subject: Hello there", "Date: Thu, 10 Dec 2026 10:51:13 +0000", "", "Line one",
                          "..leading dot", "", "last", "."),
                     [](const TMailMessage& m) {
                         // The ASSERT guards the indexing on the next lines.
                         ASSERT_EQ(m.FromList.Count(), 1u);
                         EXPECT_EQ(m.FromList[0].Name, "Ann Example");
                         EXPECT_EQ(m.FromList[0].Address, "ann@example.org");
                         ASSERT_EQ(m.Recipients.Count(), 2u);
                         // The quoted display name keeps its comma, so the To value splits into
                         // two recipients, not three.
                         EXPECT_EQ(m.Recipients[1].Name, "Doe, Carl");
                         EXPECT_EQ(m.CCList[0].Address, "dan@example.com");
                         EXPECT_EQ(m.Subject, "Hello there");
                         // The expected value is built with UnixToDateTime, so it is written as
                         // Unix seconds rather than in the internal date format.
                         EXPECT_EQ(m.Date, UnixToDateTime(1796899873));
                         // The stuffed "..leading dot" loses one dot, the empty line stays, and
                         // the terminating "." is not part of the body.
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"Line one", ".leading dot", "", "last"}));
                         EXPECT_TRUE(m.Parts.empty());
                         // Lookup ignores case ("received" finds "Received"), repeated fields keep
                         // their order, and the folded second Received is joined by dropping only
                         // the CRLF, so its tab stays.
                         EXPECT_EQ(m.Headers.Values("received"),
                                   (std::vector<std::string>{"from a by b", "from c\tby d"}));
                         // Seven fields: two Received plus From, To, Cc, Subject and Date.
                         EXPECT_EQ(m.Headers.Count(), 7u);
                     }});
    cases.push_back({"NestedMultipart",
                     CrLf("From: a@example.org", "Subject: nested", "MIME-Version: 1.0",
                          "Content-Type: multipart/mixed; boundary=\"outer\"", "", "This is the preamble.", "--outer",
                          "Content-Type: multipart/alternative; boundary=inner", "", "--inner",
                          "Content-Type: text/plain; charset=us-ascii", "", "plain text", "--inner",
                          "Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
                          "<p>caf=C3=A9</p>", "--inner--", "--outer",
                          "Content-Type: application/pdf", "Content-Transfer-Encoding: base64",
                          "Content-Disposition: attachment; filename=\"doc.pdf\"", "", "JVBERi0xLjQK", "--outer--",
                          "."),
                     [](const TMailMessage& m) {
                         // Only the preamble before the first outer boundary lands in Body.
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"This is the preamble."}));
                         // The nested parts are flattened into leaves: the two alternatives and
                         // the PDF, with no entry for the inner multipart container.
                         ASSERT_EQ(m.Parts.size(), 3u);
                         EXPECT_EQ(m.Parts[0].Kind, TPartKind::Text);
                         // ContentType holds the bare media type; the charset parameter is not
                         // part of it.
                         EXPECT_EQ(m.Parts[0].ContentType, "text/plain");
                         EXPECT_EQ(m.Parts[0].Lines, (std::vector<std::string>{"plain text"}));
                         EXPECT_EQ(m.Parts[1].ContentType, "text/html");
                         // The quoted-printable line is decoded into Lines.
                         EXPECT_EQ(m.Parts[1].Lines, (std::vector<std::string>{"<p>caf\xC3\xA9</p>"}));
                         EXPECT_EQ(m.Parts[2].Kind, TPartKind::Attachment);
                         EXPECT_EQ(m.Parts[2].FileName, "doc.pdf");
                         // The base64 line is decoded into Content, not Lines.
                         EXPECT_EQ(m.Parts[2].Content, "%PDF-1.4\n");
                         // With both alternatives present, GetMessageText returns the text/html
                         // lines, not the text/plain ones.
                         EXPECT_EQ(GetMessageText(m), (std::vector<std::string>{"<p>caf\xC3\xA9</p>"}));
                     }});
    cases.push_back({"EncodedWordsInSeveralCharsets",
                     CrLf("From: =?windows-1252?B?R3L832U=?= <g@example.org>",
                          "To: =?utf-8?B?SsO2cmcgTcO8bGxlcg==?= <j@example.org>",
                          "Subject: =?koi8-r?B?8NLJ18XU?= =?iso-8859-1?Q?J=F6rg?= and =?shift_jis?B?k/qWe4zq?=",
                          "", "x", "."),
                     [](const TMailMessage& m) {
                         // The literal is split so the escape \x9F does not take the following "e"
                         // as one more hex digit.
                         EXPECT_EQ(m.FromList[0].Name, "Gr\xC3\xBC\xC3\x9F" "e");
                         EXPECT_EQ(m.Recipients[0].Name, "J\xC3\xB6rg M\xC3\xBCller");
                         // Adjacent encoded words separated only by a blank are joined with the
                         // blank dropped, while the plain text " and " between words is kept.
                         EXPECT_EQ(m.Subject, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82J\xC3\xB6rg and "
                                              "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
                     }});
    // Raw eight-bit bytes in header values, some of them not valid UTF-8.
    cases.push_back({"EightBitHeaders",
                     CrLf("From: Ren\xE9 <rene@example.org>", "Subject: Caf\xE9 \x80 5", "X-Utf8: d\xC3\xA9j\xC3\xA0",
                          "", "body", "."),
                     [](const TMailMessage& m) {
                         // Bytes that are not valid UTF-8 are converted into UTF-8 on reading.
                         EXPECT_EQ(m.FromList[0].Name, "Ren\xC3\xA9");
                         EXPECT_EQ(m.Subject, "Caf\xC3\xA9 \xE2\x82\xAC 5");
                         // A value that is already valid UTF-8 comes back unchanged.
                         EXPECT_EQ(m.Headers.Value("x-utf8"), "d\xC3\xA9j\xC3\xA0");
                     }});
    // The first line has no colon and no blank line follows, so every line is body.
    cases.push_back({"NoHeadersAtAll",
                     CrLf("Hello there", "second line", "."),
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Headers.Count(), 0u);
                         EXPECT_TRUE(m.FromList.Empty());
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"Hello there", "second line"}));
                         // With no Date header, Date stays zero.
                         EXPECT_EQ(m.Date, 0);
                     }});
    // A leading empty line closes an empty header block at once.
    cases.push_back({"EmptyHeaderBlock",
                     CrLf("", "only body", "."),
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Headers.Count(), 0u);
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"only body"}));
                     }});
    // The stored ".." is a stuffed single dot, not the end mark.
    cases.push_back({"SingleDotBodyLine",
                     CrLf("Subject: dot", "", "..", "."),
                     [](const TMailMessage& m) { EXPECT_EQ(m.Body, (std::vector<std::string>{"."})); }});
    // No Content-Disposition, so the file name must come from the name parameter of Content-Type.
    cases.push_back({"AttachmentNamedOnlyInContentType",
                     CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "",
                          "hello", "--b", "Content-Type: image/png; name=\"pic.png\"",
                          "Content-Transfer-Encoding: base64", "", "iVBORw==", "--b--", "."),
                     [](const TMailMessage& m) {
                         ASSERT_EQ(m.Parts.size(), 2u);
                         EXPECT_EQ(m.Parts[0].Kind, TPartKind::Text);
                         EXPECT_EQ(m.Parts[1].Kind, TPartKind::Attachment);
                         EXPECT_EQ(m.Parts[1].FileName, "pic.png");
                         EXPECT_EQ(m.Parts[1].Content, "\x89PNG");
                         // GetAttachmentNames lists only attachment parts; the text part adds
                         // nothing.
                         EXPECT_EQ(GetAttachmentNames(m), (std::vector<std::string>{"pic.png"}));
                     }});
    // The lines from "begin" through "end" are taken out of the plain body and become a part of
    // their own.
    cases.push_back({"UuencodedAttachmentInPlainBody",
                     CrLf("Subject: uu", "", "See the file.", "begin 644 hello.txt",
                          "82&5L;&\\L('5U96YC;V1E9\"!W;W)L9\"$*", "`", "end", "Bye.", "."),
                     [](const TMailMessage& m) {
                         // Only the lines around the block stay in Body.
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"See the file.", "Bye."}));
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].FileName, "hello.txt");
                         EXPECT_EQ(m.Parts[0].Content, "Hello, uuencoded world!\n");
                         // With no text parts, GetMessageText falls back to Body.
                         EXPECT_EQ(GetMessageText(m), m.Body);
                     }});
    // Each uuencoded block splits the text part that holds it: the text before it, then each
    // block, then the next MIME part, so two MIME parts give four.
    cases.push_back({"UuencodedBlocksInsideTextParts",
                     CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "",
                          "first", "begin 644 a.txt", "#86)C", "`", "end", "begin 644 b.txt", "#86)C", "`", "end",
                          "--b", "Content-Type: text/plain", "", "second", "--b--", "."),
                     [](const TMailMessage& m) {
                         // The first MIME part holds no text after its second block, and no empty
                         // text part appears for it.
                         ASSERT_EQ(m.Parts.size(), 4u);
                         EXPECT_EQ(m.Parts[0].Lines, (std::vector<std::string>{"first"}));
                         EXPECT_EQ(m.Parts[1].FileName, "a.txt");
                         EXPECT_EQ(m.Parts[1].Content, "abc");
                         EXPECT_EQ(m.Parts[2].FileName, "b.txt");
                         EXPECT_EQ(m.Parts[3].Lines, (std::vector<std::string>{"second"}));
                     }});
    // An xxencoded block, which also uses begin and end lines, is the whole body.
    cases.push_back({"XxencodedAttachmentInPlainBody",
                     CrLf("Subject: xx", "", "begin 600 data.bin", "HS5UUNKtXPqFZN0-WSLFZQk1z6E++", "+", "end", "."),
                     [](const TMailMessage& m) {
                         EXPECT_TRUE(m.Body.empty());
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].FileName, "data.bin");
                         // The explicit length 19 keeps the embedded NUL and the bytes after it; a
                         // std::string built from a plain char pointer would stop at the NUL.
                         EXPECT_EQ(m.Parts[0].Content, std::string("xx encoded bytes\0\xFF!", 19));
                     }});
    // The file name is split into numbered continuation parameters over folded lines: the first is
    // percent-encoded behind a charset prefix, the second quoted; they are joined in number order.
    cases.push_back({"Rfc2231FileNameAndLatin1Text",
                     CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b",
                          "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable",
                          "", "Gr=FC=DFe", "--b", "Content-Type: application/octet-stream",
                          "Content-Disposition: attachment;", " filename*0*=utf-8''R%C3%A9sum;", " filename*1=\"e.txt\"",
                          "", "raw", "--b--", "."),
                     [](const TMailMessage& m) {
                         ASSERT_EQ(m.Parts.size(), 2u);
                         // The quoted-printable text in the part's Latin-1 charset comes back as
                         // UTF-8; the literal is split for the same hex-escape reason as above.
                         EXPECT_EQ(m.Parts[0].Lines, (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e"}));
                         EXPECT_EQ(m.Parts[1].FileName, "R\xC3\xA9sume.txt");
                         EXPECT_EQ(m.Parts[1].Content, "raw");
                     }});
    // A text/plain part marked as an attachment, with no file name.
    cases.push_back({"NamelessTextAttachmentIsReadableText",
                     CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain",
                          "Content-Disposition: attachment", "", "as attachment", "--b--", "."),
                     [](const TMailMessage& m) {
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].Kind, TPartKind::Attachment);
                         EXPECT_EQ(m.Parts[0].FileName, "");
                         // Its lines are still returned by GetMessageText.
                         EXPECT_EQ(GetMessageText(m), (std::vector<std::string>{"as attachment"}));
                     }});
    // A single non-multipart body of an unknown type becomes one attachment part and leaves Body
    // empty.
    cases.push_back({"SinglePartOfUnknownType",
                     CrLf("Content-Type: application/x-weird", "Content-Transfer-Encoding: base64", "", "AAEC", "."),
                     [](const TMailMessage& m) {
                         EXPECT_TRUE(m.Body.empty());
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].Kind, TPartKind::Attachment);
                         EXPECT_EQ(m.Parts[0].ContentType, "application/x-weird");
                         // The length 3 keeps the leading NUL.
                         EXPECT_EQ(m.Parts[0].Content, std::string("\0\1\2", 3));
                     }});
    // A message/rfc822 part is kept as raw text in Content rather than parsed into the outer
    // message's fields.
    cases.push_back({"ForwardedMessageIsAnAttachment",
                     CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: message/rfc822",
                          "Content-Disposition: attachment; filename=fwd.eml", "", "From: x@example.org",
                          "Subject: inner", "", "inner body", "--b--", "."),
                     [](const TMailMessage& m) {
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].Kind, TPartKind::Attachment);
                         EXPECT_EQ(m.Parts[0].ContentType, "message/rfc822");
                         EXPECT_EQ(m.Parts[0].FileName, "fwd.eml");
                         TMailMessage inner;
                         // LoadFromRaw parses that text on its own, with no terminating "." line
                         // needed.
                         inner.LoadFromRaw(m.Parts[0].Content);
                         EXPECT_EQ(inner.Subject, "inner");
                         EXPECT_EQ(inner.Body, (std::vector<std::string>{"inner body"}));
                     }});
    cases.push_back({"HeaderLineWithoutColonIsSkipped",
                     CrLf("Subject: kept", "this is no header", "X-Folded: one", "  two", "", "b", "."),
                     [](const TMailMessage& m) {
                         // The line without a colon is dropped, leaving Subject and X-Folded.
                         ASSERT_EQ(m.Headers.Count(), 2u);
                         // The continuation's leading blanks are kept: "one" and "  two" join to
                         // "one  two", with only the CRLF removed.
                         EXPECT_EQ(m.Headers.Value("X-Folded"), "one  two");
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"b"}));
                     }});
    cases.push_back({"SenderReplyToAndGroup",
                     CrLf("From: a@example.org", "Sender: \"The List\" <list@example.org>",
                          "Reply-To: A <A@EXAMPLE.ORG>; other@example.org", "To: undisclosed-recipients:;", "", "."),
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Sender.Name, "The List");
                         EXPECT_EQ(m.Sender.Address, "list@example.org");
                         // Reply-To is split at the semicolon as well as at commas, giving two
                         // entries.
                         EXPECT_EQ(m.ReplyTo.Count(), 2u);
                         // A group with an empty member list adds no recipients.
                         EXPECT_TRUE(m.Recipients.Empty());
                         EXPECT_EQ(GetSenderAddresses(m),
                                   (std::vector<std::string>{"a@example.org", "list@example.org", "other@example.org"}));
                         // The key is the same addresses, each followed by one blank, the last one
                         // too.
                         EXPECT_EQ(GetSenderKey(m), "a@example.org list@example.org other@example.org ");
                     }});
    cases.push_back({"BadDateAndNulBytes",
                     std::string("Date: yesterday-ish\r\nSubject: a\0b\r\n\r\nnul\0here\r\n.\r\n", 50),
                     [](const TMailMessage& m) {
                         // A Date value that cannot be parsed leaves zero.
                         EXPECT_EQ(m.Date, 0);
                         // The NUL does not split the body line.
                         EXPECT_EQ(m.Body.size(), 1u);
                     }});
    // Not in the stored form: these come back normalised.
    cases.push_back({"MissingTerminatingLine", "Subject: cut\r\n\r\nno end",
                     [](const TMailMessage& m) {
                         // Input that ends without a CRLF or terminating line still yields its
                         // last line.
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"no end"}));
                         // Saving adds the missing CRLF and the terminating line, so the output
                         // differs from the input.
                         EXPECT_EQ(m.SaveToString(), CrLf("Subject: cut", "", "no end", "."));
                     },
                     false});
    cases.push_back({"LoneLineEnds", "Subject: lf\n\nline1\rline2\n..dot\n.\n",
                     [](const TMailMessage& m) {
                         // A lone CR and a lone LF each end a line, and "..dot" is unstuffed as
                         // usual.
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"line1", "line2", ".dot"}));
                         // The saved form uses CRLF throughout and stuffs the dot again.
                         EXPECT_EQ(m.SaveToString(), CrLf("Subject: lf", "", "line1", "line2", "..dot", "."));
                     },
                     false});
    cases.push_back({"BccHeaderIsReadAndKeptInTheText",
                     CrLf("From: a@example.org", "Bcc: secret@example.org,", " other@example.org", "Subject: s", "",
                          "b", "."),
                     [](const TMailMessage& m) {
                         // The folded Bcc value gives two entries.
                         EXPECT_EQ(m.BccList.Count(), 2u);
                         // Saving the unchanged message keeps the Bcc line and its folding exactly
                         // as read.
                         EXPECT_EQ(m.SaveToString(), CrLf("From: a@example.org", "Bcc: secret@example.org,",
                                                          " other@example.org", "Subject: s", "", "b", "."));
                     },
                     false});
    return cases;
}

// Each parameter pairs a case with a feed mode, so every case runs whole and a byte at a time.
class MailMessageParse : public ::testing::TestWithParam<std::tuple<TParseCase, TFeed>> {};

TEST_P(MailMessageParse, GivesTheFieldsAndKeepsTheText) {
    const auto& [c, feed] = GetParam();
    const TMailMessage msg = test::LoadMessage(c.stored, feed);
    c.check(msg);
    // Loading alone must not count as a change; a changed message is written from its fields
    // rather than from the text it was read from.
    EXPECT_FALSE(msg.IsChanged());
    // Cases marked false are normalised on saving; their callback checks the saved form instead.
    if (c.roundTripsExactly) {
        EXPECT_EQ(msg.SaveToString(), c.stored);
    }
    // Fed a byte at a time the parser sees the same message.
    test::ExpectSameFields(msg, test::LoadMessage(c.stored, TFeed::Whole));
}

// The relay reads the header alone: it must see every header field as the
// whole parse does.
TEST(MailMessageHeaderOnly, GivesTheHeaderFieldsOfTheWholeParse) {
    // Each case is loaded whole, saved with SaveToRaw and read back header-only.
    for (const TParseCase& c : ParseCases()) {
        TMailMessage whole = test::LoadMessage(c.stored, TFeed::Whole);
        TMailMessage header;
        // SaveToRaw gives the text without dot-stuffing or the terminating line, the form
        // LoadHeaderFromRaw takes.
        header.LoadHeaderFromRaw(whole.SaveToRaw());
        // The trace names the failing case, since this loop runs inside one test.
        SCOPED_TRACE(c.name);
        // A header-only read leaves Body and Parts empty, so they are cleared in the whole parse;
        // every other field must match.
        whole.Body.clear();
        whole.Parts.clear();
        test::ExpectSameFields(header, whole);
    }
}

// Combine forms the cross product: every case with each of the two feeds.
INSTANTIATE_TEST_SUITE_P(Cases, MailMessageParse,
                         ::testing::Combine(::testing::ValuesIn(ParseCases()),
                                            ::testing::Values(TFeed::Whole, TFeed::ByteAtATime)),
                         [](const auto& info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // so the case name and feed name are joined with "_".
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    test::FeedName(std::get<1>(info.param));
                         });

} // namespace
} // namespace bm

namespace bm {
namespace {

// A Subject value as stored and the text it must decode to.
struct TWordCase {
    const char* name;
    std::string raw;     // Subject value as written
    std::string decoded; // Subject read
};

void PrintTo(const TWordCase& c, std::ostream* os) { *os << c.name; }

const TWordCase kWordCases[] = {
    {"PaddedAdjacentBase64Words", "=?utf-8?B?SsO2cmc=?= =?utf-8?B?IE3DvGxsZXI=?=", "J\xC3\xB6rg M\xC3\xBCller"},
    {"CharacterSplitOverTwoWords", "=?utf-8?Q?=C3?=  =?utf-8?Q?=A9t=C3=A9?=", "\xC3\xA9t\xC3\xA9"},
    {"TextBetweenWordsKept", "=?utf-8?q?a?= b =?utf-8?q?c?=", "a b c"},
    {"UnderscoreIsBlankInQ", "=?ISO-8859-1?Q?a_b=3F?=", "a b?"},
    {"WordsOfTwoCharsets", "=?iso-8859-1?q?=E9?= =?koi8-r?B?8A==?=", "\xC3\xA9\xD0\x9F"},
    {"LanguageSuffixIgnored", "=?utf-8*en?q?hi?=", "hi"},
    {"EmptyWordBetweenBlanks", "x =?utf-8?B?" "?= y", "x  y"},
    {"MalformedWordsStayText", "=?utf-8?x?abc?= =?broken", "=?utf-8?x?abc?= =?broken"},
    {"UnknownCharsetFallsBack", "=?x-unknown?q?caf=E9?=", "caf\xC3\xA9"},
    {"InvalidBase64Skipped", "=?utf-8?B?S!!!sO2cmc=?=", "J\xC3\xB6rg"},
};

class MailMessageEncodedWords : public ::testing::TestWithParam<TWordCase> {};

TEST_P(MailMessageEncodedWords, DecodeInTheSubject) {
    const TWordCase& c = GetParam();
    // Each value goes into a minimal message of the Subject line, an empty line and the
    // terminating line, loaded whole only.
    const TMailMessage msg = test::LoadMessage(test::CrLf("Subject: " + c.raw, "", "."), test::TFeed::Whole);
    EXPECT_EQ(msg.Subject, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailMessageEncodedWords, ::testing::ValuesIn(kWordCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bm

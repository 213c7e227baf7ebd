// Hostile and broken input: the parser stays within its limits, never fails
// on malformed text and reads nothing past its message.

#include "core/mailmsgU.h"
#include "core/mailmsgimpl.h"
#include "core/msghelpersU.h"

#include "mailmsg_support.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace bm {
namespace {

using test::CrLf;
using test::TFeed;

// A multipart body of count parts, each with one line "x", then the closing delimiter and the
// terminating "." line; for example, count 2 gives two "--p" sections.
std::string ManyParts(int count) {
    std::string text = CrLf("Content-Type: multipart/mixed; boundary=p", "");
    for (int i = 0; i < count; ++i) text += CrLf("--p", "Content-Type: application/octet-stream", "", "x");
    return text + CrLf("--p--", ".");
}

// Each level's body opens a part with its own boundary b<i> and never closes it, so the text/plain
// leaf ends up depth levels down.
std::string DeepNesting(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
                "\r\n";
    return text + CrLf("Content-Type: text/plain", "", "deep leaf", ".");
}

// One hostile input: stored is the stored form fed to the parser, check the per-case assertions on
// the result.
struct THostileCase {
    const char* name;
    std::string stored;
    std::function<void(const TMailMessage&)> check;
};

void PrintTo(const THostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<THostileCase> HostileCases() {
    std::vector<THostileCase> cases;
    // Ten thousand parts must stop at exactly MaxParts, not one part more or less.
    cases.push_back({"TenThousandPartsCappedAtTheLimit", ManyParts(10000),
                     [](const TMailMessage& m) { EXPECT_EQ(m.Parts.size(), TMessageLimits{}.MaxParts); }});
    // At 3000 levels the parser must stop splitting instead of recursing on, leaving at most one
    // part.
    cases.push_back({"DeepNestingStopsSplitting", DeepNesting(3000), [](const TMailMessage& m) {
                         EXPECT_LE(m.Parts.size(), 1u);
                     }});
    // A 3 MiB (3 << 20 bytes) Subject line is cut to MaxHeaderLineBytes. The header that follows
    // is lost because the block limit is already used up, yet the body after the blank line is
    // still read.
    cases.push_back({"EndlessHeaderLineIsCut", "Subject: " + std::string(3 << 20, 'a') + "\r\nX-After: no\r\n\r\nbody\r\n",
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Subject.size(), TMessageLimits{}.MaxHeaderLineBytes);
                         EXPECT_EQ(m.Headers.Value("X-After"), ""); // beyond the header block limit
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"body"}));
                     }});
    // 60000 short headers: the cap lies strictly between 1000 and 60000, and the body beyond the
    // capped block is still found.
    cases.push_back({"HugeHeaderBlockIsCapped",
                     [] {
                         std::string text;
                         for (int i = 0; i < 60000; ++i) text += "X-Spam-" + std::to_string(i) + ": filler filler\r\n";
                         return text + CrLf("", "body", ".");
                     }(),
                     [](const TMailMessage& m) {
                         EXPECT_GT(m.Headers.Count(), 1000u);
                         EXPECT_LT(m.Headers.Count(), 60000u);
                         EXPECT_EQ(m.Body, (std::vector<std::string>{"body"}));
                     }});
    // Input ends mid-line with no blank line and no terminator: the partial Subject is kept whole
    // and the body stays empty.
    cases.push_back({"TruncatedHeaders", "From: a@example.org\r\nSubject: cut off in the mid",
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Subject, "cut off in the mid");
                         EXPECT_TRUE(m.Body.empty());
                     }});
    // Undecodable base64, with bytes 0x80 and 0xFF, must still yield one part rather than an
    // error.
    cases.push_back({"InvalidBase64",
                     CrLf("Content-Type: application/zip", "Content-Transfer-Encoding: base64", "", "!!!*==@@@=QQ==Q",
                          "\x80\xFF", "."),
                     [](const TMailMessage& m) { ASSERT_EQ(m.Parts.size(), 1u); }});
    // The check is empty: not throwing and the round trip in ParsesWithinLimits are all this case
    // asserts.
    cases.push_back({"EmptyAndMissingBoundaries",
                     CrLf("Content-Type: multipart/mixed; boundary=\"\"", "", "--", "Content-Type: text/plain", "", "a",
                          "----", "."),
                     [](const TMailMessage&) {}});
    // Boundary "a" is a prefix of the nested "ab"; only that parsing yields at least one part is
    // required.
    cases.push_back({"BoundaryPrefixOfNestedBoundary",
                     CrLf("Content-Type: multipart/mixed; boundary=a", "", "--a",
                          "Content-Type: multipart/mixed; boundary=ab", "", "--ab", "Content-Type: text/plain", "",
                          "inner", "--a", "Content-Type: text/plain", "", "outer", "--a--", "."),
                     [](const TMailMessage& m) { EXPECT_GE(m.Parts.size(), 1u); }});
    // With no closing delimiter and no terminator, the open part still keeps its one line.
    cases.push_back({"UnclosedMultipart",
                     CrLf("Content-Type: multipart/mixed; boundary=q", "", "--q", "Content-Type: text/plain", "",
                          "never closed"),
                     [](const TMailMessage& m) {
                         ASSERT_EQ(m.Parts.size(), 1u);
                         EXPECT_EQ(m.Parts[0].Lines, (std::vector<std::string>{"never closed"}));
                     }});
    cases.push_back({"NulBytesEverywhere", [] {
                         // sizeof counts the literal's own trailing NUL, so subtracting one keeps
                         // every embedded NUL and drops only that one.
                         static const char bytes[] = "Fr\0m: a\0@b\r\n\0\r\n\0\0\0\r\n";
                         return std::string(bytes, sizeof bytes - 1);
                     }(),
                     [](const TMailMessage&) {}});
    // 50000 "begin 644 f" lines with no end line must each stay a plain body line and create no
    // parts.
    cases.push_back({"ManyBeginLinesWithoutEnd",
                     [] {
                         std::string text = "\r\n";
                         for (int i = 0; i < 50000; ++i) text += "begin 644 f\r\n";
                         return text;
                     }(),
                     [](const TMailMessage& m) {
                         EXPECT_EQ(m.Body.size(), 50000u);
                         EXPECT_TRUE(m.Parts.empty());
                     }});
    // A year past the representable clock range yields Date 0 instead of an error.
    cases.push_back({"DateBeyondTheClock", CrLf("Date: Thu, 10 Dec 9039 10:51:13 +0000", "", "."),
                     [](const TMailMessage& m) { EXPECT_EQ(m.Date, 0); }});
    // A lone terminating line gives an empty message whose saved form is that same line again.
    cases.push_back({"OnlyTheTerminatingLine", ".\r\n", [](const TMailMessage& m) {
                         EXPECT_TRUE(m.Body.empty());
                         EXPECT_EQ(m.Headers.Count(), 0u);
                         EXPECT_EQ(m.SaveToString(), ".\r\n");
                     }});
    cases.push_back({"EmptyInput", "", [](const TMailMessage& m) { EXPECT_EQ(m.SaveToString(), ".\r\n"); }});
    return cases;
}

class MailMessageHostile : public ::testing::TestWithParam<std::tuple<THostileCase, TFeed>> {};

// Each case runs with the input whole and byte by byte; after the case's check, GetMessageText
// must cope with the result and the saved form must load again.
TEST_P(MailMessageHostile, ParsesWithinLimits) {
    const auto& [c, feed] = GetParam();
    const TMailMessage msg = test::LoadMessage(c.stored, feed);
    c.check(msg);
    GetMessageText(msg);
    // Whatever was read can be written and read again.
    test::LoadMessage(msg.SaveToString(), TFeed::Whole);
}

// Case and feed are crossed, with test names such as EmptyInput_ plus the feed's name.
INSTANTIATE_TEST_SUITE_P(Cases, MailMessageHostile,
                         ::testing::Combine(::testing::ValuesIn(HostileCases()),
                                            ::testing::Values(TFeed::Whole, TFeed::ByteAtATime)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    test::FeedName(std::get<1>(info.param));
                         });

// 200 bytes against a 100-byte limit must throw the exact message; Subject is checked afterwards
// to show the old contents were cleared even though loading failed.
TEST(MailMessageLimits, OverlongMessageIsAnError) {
    TMessageLimits limits;
    limits.MaxMessageBytes = 100;
    TMailMessage msg;
    msg.Subject = "stale";
    try {
        msg.LoadFromString(std::string(200, 'x'), limits);
        FAIL() << "no error";
    } catch (const TMailMessageError& e) {
        EXPECT_STREQ(e.what(), "Message is larger than 100 bytes");
    }
    EXPECT_EQ(msg.Subject, "");
}

// A stored form in memory is read line by line, a stream byte by byte: both
// must end each line, un-stuff, stop and count the bound alike.
TEST(MailMessageStoredForm, MemoryAndStreamReadersAgree) {
    // Inputs cover bare CR, bare LF, dot-stuffed and unterminated lines. "12345\r\n.\r\n" is 10
    // bytes and "1234\r\n.\r\n" 9, so bounds 4 to 10 fall around each line end and the terminator;
    // the readers must agree on both result and throwing.
    const std::vector<std::string> inputs = {
        "", "a", ".", "a\r\n.\r\nb\r\n", "a\rb\nc\r\n\r\n.\r\n", "..dot\r\n.x\r\n.\n", "a\r\r\nb",
        "x\r", "x\n", "\r\n\r\n", "12345\r\n.\r\n", "1234\r\n.\r\n", "123456789\r\nend"};
    for (const std::string& in : inputs) {
        for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{6},
                                  std::size_t{7}, std::size_t{9}, std::size_t{10}, std::size_t{1000}}) {
            SCOPED_TRACE(testing::PrintToString(in) + " within " + std::to_string(bound));
            std::string fromStream, fromMemory;
            bool streamThrew = false, memoryThrew = false;
            test::TOneByteBuf buf(in);
            try {
                // The stream reader fed through buf, which must produce the same text and the same
                // throw decision as the string_view reader below.
                fromStream = mailimpl::ReadStoredForm(&buf, bound);
            } catch (const TMailMessageError&) {
                streamThrew = true;
            }
            try {
                fromMemory = mailimpl::ReadStoredForm(std::string_view(in), bound);
            } catch (const TMailMessageError&) {
                memoryThrew = true;
            }
            EXPECT_EQ(memoryThrew, streamThrew);
            EXPECT_EQ(fromMemory, fromStream);
        }
    }
}

TEST(MailMessageStream, ReadsNothingPastTheTerminatingLine) {
    const std::string first = CrLf("Subject: one", "", "1", ".");
    const std::string second = CrLf("Subject: two", "", "2", ".");
    const std::string both = first + second;
    // Two stored messages back to back in one stream; buf counts how many bytes have been taken.
    test::TOneByteBuf buf(both);
    std::istream in(&buf);
    TMailMessage msg;
    msg.LoadFromStream(in);
    EXPECT_EQ(msg.Subject, "one");
    // The reader must stop right after the first terminating line, so the next load starts exactly
    // at the second message.
    EXPECT_EQ(buf.Consumed(), first.size());
    msg.LoadFromStream(in);
    EXPECT_EQ(msg.Subject, "two");
    EXPECT_EQ(msg.Body, (std::vector<std::string>{"2"}));
}

TEST(MailMessageThreads, SeveralThreadsParseAtOnce) {
    // Encoded-word headers, a text part in iso-8859-1 and a base64 image part; each parse is
    // compared with one reference parse, including an exact SaveToString round trip.
    const std::string text = CrLf("From: =?iso-8859-1?q?J=F6rg?= <j@example.org>", "Subject: =?koi8-r?B?8NLJ18XU?=",
                                  "Content-Type: multipart/mixed; boundary=b", "", "--b",
                                  "Content-Type: text/plain; charset=iso-8859-1", "", "Gr\xFC\xDF" "e", "--b",
                                  "Content-Type: image/png; name=p.png", "Content-Transfer-Encoding: base64", "",
                                  "iVBORw==", "--b--", ".");
    const TMailMessage expected = test::LoadMessage(text, TFeed::Whole);
    std::vector<std::thread> threads;
    // One counter per thread, so no thread writes another's element and no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                TMailMessage msg;
                msg.LoadFromString(text);
                if (msg.Subject != expected.Subject || msg.Parts != expected.Parts ||
                    msg.FromList != expected.FromList || msg.SaveToString() != text)
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

// The error text must name the path that could not be read.
TEST(MailMessageFile, MissingFileIsAnError) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "none.msg";
    TMailMessage msg;
    try {
        msg.LoadFromFile(file);
        FAIL() << "no error";
    } catch (const TMailMessageError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot load message from file " + file.string());
    }
}

TEST(MailMessageFile, LoadsAFileAndSavesAnAttachment) {
    test::TempDir dir;
    const std::string text = CrLf("Content-Type: multipart/mixed; boundary=b", "", "--b",
                                  "Content-Type: application/octet-stream; name=a.bin",
                                  "Content-Transfer-Encoding: base64", "", "AAECAw==", "--b--", ".");
    // Written to disk so that LoadFromFile, not LoadFromString, is exercised.
    test::WriteFileBytes(dir.path() / "in.msg", text);
    TMailMessage msg;
    msg.LoadFromFile(dir.path() / "in.msg");
    ASSERT_EQ(msg.Parts.size(), 1u);
    // SaveContentToFile writes the decoded content, which must equal the four bytes expected
    // below.
    msg.Parts[0].SaveContentToFile(dir.path() / "a.bin");
    EXPECT_EQ(test::ReadFileBytes(dir.path() / "a.bin"), std::string("\0\1\2\3", 4));
    // The parent folder does not exist, so the save must throw with the path in its message.
    const std::filesystem::path bad = dir.path() / "missing" / "a.bin";
    try {
        msg.Parts[0].SaveContentToFile(bad);
        FAIL() << "no error";
    } catch (const TMailMessageError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot save attachment to file " + bad.string());
    }
}

} // namespace
} // namespace bm

// The lists of known-message records found by id and by address, and the
// bounded text preview a record keeps.
#include "store/knownmsgU.h"
#include "store/msgsU.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace bm {
namespace {

std::unique_ptr<TKnownMessage> Record(const std::string& account, const std::string& id)
{
    auto r = std::make_unique<TKnownMessage>();
    r->SetAccount(account);
    r->SetId(id);
    return r;
}

std::vector<std::string> IdsInOrder(const TMessageList& list)
{
    std::vector<std::string> ids;
    list.ForEach([&ids](const TKnownMessage& r) { ids.push_back(r.Account() + "/" + r.Id()); });
    return ids;
}

// --- The list's index ---------------------------------------------------------

TEST(MessageListIndex, RemovalsKeepTheOrderAndTheLookupsOfTheRest)
{
    TMessageList list;
    std::vector<TKnownMessage*> added;
    for (int i = 0; i < 10; ++i)
        added.push_back(list.Add(Record("Home", std::to_string(i))));
    // Every other record leaves: enough gaps to close them on the way.
    for (int i = 0; i < 10; i += 2)
        ASSERT_TRUE(list.Remove(added[static_cast<std::size_t>(i)]));
    EXPECT_FALSE(list.Remove(added[0])) << "gone already";
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(IdsInOrder(list), (std::vector<std::string>{"Home/1", "Home/3", "Home/5", "Home/7", "Home/9"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.Item(i), added[static_cast<std::size_t>(2 * i + 1)]) << i;
    EXPECT_EQ(list.Item(5), nullptr);
    EXPECT_EQ(list.Find("Home", "4"), nullptr);
    EXPECT_EQ(list.Find("Home", "7"), added[7]);

    // Moved to another list and back: found there, at the end.
    auto moved = list.Extract(added[3]);
    ASSERT_TRUE(moved);
    TMessageList other;
    other.Add(std::move(moved));
    EXPECT_EQ(list.Find("3"), nullptr);
    EXPECT_EQ(other.Find("Home", "3"), added[3]);
    list.Add(other.Extract(added[3]));
    EXPECT_EQ(IdsInOrder(list), (std::vector<std::string>{"Home/1", "Home/5", "Home/7", "Home/9", "Home/3"}));
    EXPECT_EQ(list.Find("Home", "3"), added[3]);
}

TEST(MessageListIndex, SameIdOfSeveralAccountsFindsTheFirstInListOrder)
{
    TMessageList list;
    TKnownMessage* work = list.Add(Record("Work", "1"));
    TKnownMessage* home = list.Add(Record("Home", "1"));
    TKnownMessage* home2 = list.Add(Record("Home", "1")); // a second record of one message
    EXPECT_EQ(list.Find("1"), work);
    EXPECT_EQ(list.Find("Home", "1"), home);
    list.Remove(work);
    EXPECT_EQ(list.Find("1"), home);
    list.Remove(home);
    EXPECT_EQ(list.Find("Home", "1"), home2);
    EXPECT_EQ(list.Find("Work", "1"), nullptr);
}

TEST(MessageListIndex, RenamedAccountIsFoundUnderItsNewName)
{
    TMessageList list;
    TKnownMessage* r = list.Add(Record("Old", "m1"));
    r->SetAccount("New"); // the account dialog renames records in place
    EXPECT_EQ(list.Find("New", "m1"), r);
    EXPECT_EQ(list.Find("Old", "m1"), nullptr);
}

TEST(MessageListIndex, AssignReplacesTheIndexAndClearEmptiesIt)
{
    TMessageList list;
    TKnownMessage* stale = list.Add(Record("Home", "stale"));
    std::vector<std::unique_ptr<TKnownMessage>> records;
    records.push_back(Record("Home", "a"));
    records.push_back(Record("Home", "b"));
    TKnownMessage* b = records.back().get();
    list.Assign(std::move(records));
    EXPECT_EQ(list.Find("stale"), nullptr);
    EXPECT_FALSE(list.Remove(stale));
    EXPECT_EQ(list.Find("Home", "b"), b);
    EXPECT_EQ(list.Item(1), b);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("b"), nullptr);
}

// --- The preview ------------------------------------------------------------------

std::size_t Bytes(const std::vector<std::string>& lines)
{
    std::size_t n = 0;
    for (const auto& l : lines)
        n += l.size() + 2;
    return n;
}

// The lines are held as the file's block: what the record gives back is
// what a restart would read back, empty lines and line ends included.
struct TextLinesCase {
    const char* name;
    std::vector<std::string> given;
    std::string block;
    std::vector<std::string> lines;
};

class TextLinesTest : public testing::TestWithParam<TextLinesCase> {};

TEST_P(TextLinesTest, HeldAsTheFileBlockAndGivenBackAsTheFileReadsThem)
{
    const TextLinesCase& c = GetParam();
    TKnownMessage r;
    r.TextLines = c.given;
    EXPECT_EQ(r.TextLines.Block(), c.block);
    EXPECT_EQ(r.TextLines.Lines(), c.lines);
    EXPECT_EQ(TTextLines::FromBlock(c.block), r.TextLines);

    TMessageList list;
    auto stored = Record("Home", "id");
    stored->TextLines = c.given;
    list.Add(std::move(stored));
    auto back = ReadKnownMessages(WriteKnownMessages(list), nullptr);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->TextLines.Lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TextLinesTest,
    testing::Values(TextLinesCase{"None", {}, "", {}},
                    TextLinesCase{"OneEmptyLine", {""}, "\r\n", {""}},
                    TextLinesCase{"EmptyLinesKept", {"a", "", "b", ""}, "a\r\n\r\nb\r\n\r\n", {"a", "", "b", ""}},
                    TextLinesCase{"LineWithBreaksSplitsAsTheFileWould",
                                  {"one\ntwo\rthree"},
                                  "one\r\ntwo\r\nthree\r\n",
                                  {"one", "two", "three"}}),
    [](const testing::TestParamInfo<TextLinesCase>& info) { return std::string(info.param.name); });

TEST(Preview, BlockOfAnOtherWriterIsReadWithCrLfEnds)
{
    // Another writer's block: lone LF ends, no end on the last line.
    EXPECT_EQ(TTextLines::FromBlock("a\nb\r\n\nc").Block(), "a\r\nb\r\n\r\nc\r\n");
}

TEST(Preview, ShortTextIsKeptWhole)
{
    const std::vector<std::string> lines = {"Hello,", "", "a short text."};
    EXPECT_EQ(PreviewLines(lines), lines);
    TKnownMessage r;
    r.TextLines = PreviewLines(lines);
    EXPECT_FALSE(PreviewMayBeCut(r));
}

struct PreviewCase {
    const char* name;
    std::vector<std::string> lines;
    std::size_t wholeLinesKept; // lines kept unchanged before the cut one
    std::size_t cutLineBytes;   // what is left of the line that did not fit
};

class PreviewCutTest : public testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewCutTest, FillsTheBoundAndIsKnownAsCut)
{
    const PreviewCase& c = GetParam();
    const auto kept = PreviewLines(c.lines);
    ASSERT_GE(kept.size(), c.wholeLinesKept);
    for (std::size_t i = 0; i < c.wholeLinesKept; ++i)
        EXPECT_EQ(kept[i], c.lines[i]) << i;
    EXPECT_LE(Bytes(kept), kPreviewBytes);
    EXPECT_GE(Bytes(kept) + 5, kPreviewBytes);
    ASSERT_EQ(kept.size(), c.wholeLinesKept + 1);
    EXPECT_EQ(kept.back(), c.lines[c.wholeLinesKept].substr(0, c.cutLineBytes)) << "cut between characters";
    TKnownMessage r;
    r.TextLines = kept;
    EXPECT_TRUE(PreviewMayBeCut(r));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewCutTest,
    testing::Values(
        // 227 lines of 72 bytes fill 16,344; 38 bytes of the next one fit.
        PreviewCase{"ManyLines", std::vector<std::string>(2000, std::string(70, 'x')), 227, 38},
        PreviewCase{"OneHugeLine", {std::string(100000, 'y')}, 0, kPreviewBytes - 2},
        // 16,375 bytes fit after "start": the bound falls inside the euro sign.
        PreviewCase{"EuroSignAcrossTheBound", {"start", std::string(16374, 'a') + "\xE2\x82\xAC" + "tail"}, 1,
                    16374},
        PreviewCase{"TwoByteCharactersAcrossTheBound",
                    {[] {
                        std::string s = "a";
                        for (int i = 0; i < 9000; ++i)
                            s += "\xC3\xA9";
                        return s;
                    }()},
                    0, 16381}),
    [](const testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

TEST(Preview, AFileOfAnEarlierReleaseIsReadBounded)
{
    // An earlier release kept the whole text in the file: it is read as the
    // preview it would be now, the rest of the record unchanged.
    TMessageList list;
    auto r = Record("Home", "long");
    r->TextLines = std::vector<std::string>(1000, std::string(60, 'z'));
    r->AttachmentNames = {"a.pdf"};
    list.Add(std::move(r));
    const std::string image = WriteKnownMessages(list);
    auto back = ReadKnownMessages(image, nullptr);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->TextLines, PreviewLines(std::vector<std::string>(1000, std::string(60, 'z'))));
    EXPECT_EQ(back[0]->AttachmentNames, std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(back[0]->Id(), "long");
}

// --- Packed lines ---------------------------------------------------------

// Packing must change nothing anyone reads: the lines, their size, the
// preview's cut mark, a search's block and the file written at exit.
TEST(PackedTextLines, ReadAndWriteAsBeforeInSlices)
{
    std::vector<std::string> text;
    for (int i = 0; i < 400; ++i)
        text.push_back("line " + std::to_string(i) + " of a message that repeats its words \xC3\xA9");
    TMessageList list;
    for (int i = 0; i < 5; ++i) {
        auto r = Record("Home", "id" + std::to_string(i));
        r->TextLines = PreviewLines(i == 2 ? std::vector<std::string>{"short", ""} : text);
        list.Add(std::move(r));
    }
    const std::string before = WriteKnownMessages(list);
    const TTextLines plain = PreviewLines(text);

    EXPECT_TRUE(list.PackTextLines(2));
    EXPECT_TRUE(list.Item(0)->TextLines.Packed());
    EXPECT_FALSE(list.Item(2)->TextLines.Packed());
    EXPECT_TRUE(list.PackTextLines(2));
    EXPECT_FALSE(list.PackTextLines(2)); // the fifth was the last
    EXPECT_FALSE(list.PackTextLines(2));

    EXPECT_EQ(WriteKnownMessages(list), before);
    const TKnownMessage& packed = *list.Item(4);
    EXPECT_EQ(packed.TextLines, plain);
    EXPECT_EQ(packed.TextLines.Block(), plain.Block());
    EXPECT_EQ(packed.TextLines.Lines(), plain.Lines());
    EXPECT_EQ(packed.TextLines.Size(), plain.Size());
    EXPECT_TRUE(PreviewMayBeCut(packed));
    EXPECT_EQ(list.Item(2)->TextLines.Lines(), (std::vector<std::string>{"short", ""}));
}

} // namespace
} // namespace bm

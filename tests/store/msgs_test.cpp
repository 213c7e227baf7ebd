// Message ids and files, the known-message record and knownmessages.dat.
#include "store/knownmsgU.h"
#include "store/msgfilesU.h"
#include "store/msgsU.h"

#include "core/commonsU.h"
#include "core/mailmsgU.h"
#include "core/streamU.h"
#include "tests/support/testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace bm {
namespace {

// Points the data folder at a fresh temporary folder for one test.
class DataFolderTest : public testing::Test {
protected:
    // GetDataFolder lies under XDG_DATA_HOME, so pointing that variable at a temporary folder
    // keeps each test's files apart; TearDown restores the previous value.
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        oldXdg_ = old ? old : "";
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override { setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1); }

    test::TempDir dir_;
    std::string oldXdg_;
};

// --- Ids and files ------------------------------------------------------------

struct IdCase {
    const char* name;
    std::string uidl;
    std::string id;
};

class MessageIdTest : public testing::TestWithParam<IdCase> {};

// MakeMessageId replaces unsafe characters with '_', trims surrounding whitespace and cuts the
// result to 80 bytes without splitting UTF-8. For example, 79 'a' followed by the two-byte é is 81
// bytes; a cut at 80 would split é, so the id stops at 79.
TEST_P(MessageIdTest, Makes)
{
    EXPECT_EQ(MakeMessageId(GetParam().uidl), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Store, MessageIdTest,
    testing::Values(IdCase{"Plain", "1234abc", "1234abc"},
                    IdCase{"CutTo80", std::string(80, 'a') + "bcdef", std::string(80, 'a')},
                    IdCase{"SlashAndColon", "a/b:c", "a_b_c"},
                    IdCase{"AllUnsafe", "\\/:*?\"<>|", "_________"},
                    IdCase{"Trimmed", "  id 1\t ", "id 1"},
                    IdCase{"CutNotInsideUtf8", std::string(79, 'a') + "\xC3\xA9", std::string(79, 'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// The ids of one listing: unique, and each the same whatever else is listed.
struct MailboxIdsCase {
    const char* name;
    std::vector<std::string> uidls;
    std::vector<std::string> ids;
};

class MailboxIdsTest : public testing::TestWithParam<MailboxIdsCase> {};

TEST_P(MailboxIdsTest, Assigns)
{
    EXPECT_EQ(MakeMailboxIds(GetParam().uidls), GetParam().ids);
}

const std::string kLong85 = std::string(85, 'L');

// MakeMailboxIds gives empty, blank and repeated uidls an empty id, so only the unique "y" keeps
// its own. When uidls collide after making them safe ("a/b", "a:b" and "a_b" all become "a_b"),
// all three get hashed ids, not just the later ones. An 85-byte uidl that would be cut also gets a
// hashed id, while "short" keeps its plain one.
INSTANTIATE_TEST_SUITE_P(
    Store, MailboxIdsTest,
    testing::Values(
        MailboxIdsCase{"Ordinary", {"1", "2", "a/b"}, {"1", "2", "a_b"}},
        MailboxIdsCase{"EmptyAndRepeatedByContent", {"", " ", "x", "x", "y"}, {"", "", "", "", "y"}},
        MailboxIdsCase{"CollidingOnceSafe", {"a/b", "a:b", "a_b"},
                       {MakeHashedMessageId("a/b"), MakeHashedMessageId("a:b"), MakeHashedMessageId("a_b")}},
        MailboxIdsCase{"LongerThan80", {kLong85 + "1", "short"}, {MakeHashedMessageId(kLong85 + "1"), "short"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailboxIds, HashedAndContentIdsAreDistinctBoundedAndStable)
{
    const std::string a = MakeHashedMessageId(kLong85 + "a");
    const std::string b = MakeHashedMessageId(kLong85 + "b");
    EXPECT_NE(a, b);
    // A hashed id is always kMessageIdLength long. For the long uidl it is 63 bytes of the
    // trimmed, made-safe text, a dash and hex digits; for a short uidl it is the whole safe text,
    // a dash and the first 16 hex digits of MD5 of the raw uidl.
    EXPECT_EQ(a.size(), kMessageIdLength);
    // The uidl is trimmed before hashing, so surrounding blanks give the same id.
    EXPECT_EQ(a, MakeHashedMessageId("  " + kLong85 + "a ")) << "trimmed like MakeMessageId";
    EXPECT_EQ(a.substr(0, 64), std::string(63, 'L') + "-");
    EXPECT_EQ(MakeHashedMessageId("a/b"), "a_b-" + MD5Hex("a/b").substr(0, 16));
    // Content ids depend on both arguments and are stable for equal input.
    EXPECT_NE(MakeContentMessageId("", "one"), MakeContentMessageId("", "two"));
    EXPECT_EQ(MakeContentMessageId("x", "one"), MakeContentMessageId("x", "one"));
    EXPECT_NE(MakeContentMessageId("x", "one"), MakeContentMessageId("y", "one"));
}

TEST(KnownRecord, FindByAccountTellsAlikeIdsOfTwoAccountsApart)
{
    TMessageList list;
    auto first = std::make_unique<TKnownMessage>();
    first->SetAccount("Home");
    first->SetId("1");
    auto second = std::make_unique<TKnownMessage>();
    // The record keeps only 80 bytes of the account, yet the lookup by the full 90-character name
    // still finds it, so FindKnownMessage must cut the name in the same way.
    second->SetAccount(std::string(90, 'W')); // cut to 80 in the record
    second->SetId("1");
    TKnownMessage* home = list.Add(std::move(first));
    TKnownMessage* work = list.Add(std::move(second));
    EXPECT_EQ(FindKnownMessage(list, "Home", "1"), home);
    EXPECT_EQ(FindKnownMessage(list, std::string(90, 'W'), "1"), work);
    EXPECT_EQ(FindKnownMessage(list, "Other", "1"), nullptr);
    EXPECT_EQ(FindKnownMessage(list, "Home", "2"), nullptr);
}

// A file counts as whole only if it ends in the lone-dot line. A file cut before that line, or a
// missing file, is not whole, while a file holding nothing but the dot line is.
TEST_F(DataFolderTest, WholeMessageFileEndsInTheDotLine)
{
    TMailMessage m;
    m.Subject = "s";
    m.Body = {"text"};
    SaveMessageFile("Work", "whole", false, m);
    EXPECT_TRUE(IsWholeMessageFile(MessageFilePath("Work", "whole", false)));
    const auto cut = MessageFilePath("Work", "cut", false);
    test::WriteFileBytes(cut, "Subject: s\r\n\r\ntext\r\n");
    EXPECT_FALSE(IsWholeMessageFile(cut));
    EXPECT_FALSE(IsWholeMessageFile(MessageFilePath("Work", "missing", false)));
    test::WriteFileBytes(MessageFilePath("Work", "empty", false), ".\r\n");
    EXPECT_TRUE(IsWholeMessageFile(MessageFilePath("Work", "empty", false)));
}

TEST_F(DataFolderTest, PathsOfInboxAndQuarantine)
{
    auto inbox = MessageFilePath("Work", "id1", false);
    auto bad = MessageFilePath("Work", "id1", true);
    EXPECT_EQ(inbox, GetDataFolder() / "Work" / "id1.msg");
    EXPECT_EQ(bad, GetDataFolder() / "Work" / "Bad" / "id1.msg");
    // Building a quarantine path also creates its Bad folder.
    EXPECT_TRUE(std::filesystem::is_directory(bad.parent_path()));
}

TEST_F(DataFolderTest, AccountNamesThatLeaveTheDataFolderAreRefused)
{
    // The refused names are empty, ".", "..", a name containing a slash, and a name with an
    // embedded NUL; that last string is built with an explicit length so the NUL stays in it.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
        try {
            MessageFilePath(name, "id", false);
            ADD_FAILURE() << "accepted " << name;
        } catch (const std::runtime_error& e) {
            // The message is exactly "Invalid account name: " followed by the name.
            EXPECT_STREQ(e.what(), ("Invalid account name: " + name).c_str());
        }
    }
}

TMailMessage BuiltMessage()
{
    TMailMessage m;
    m.GetFrom().SetText("Ann <ann@example.org>");
    m.Recipients.SetFromText("bob@example.org");
    m.Subject = "Dots";
    // A body line that is only "." and one that starts with a dot must both be doubled in the file
    // and restored on loading.
    m.Body = {"first", ".", ".leading", "last"};
    return m;
}

TEST_F(DataFolderTest, SavedMessageIsStuffedAndReadsBack)
{
    SaveMessageFile("Work", "m1", true, BuiltMessage());
    auto file = MessageFilePath("Work", "m1", true);
    std::string stored = test::ReadFileBytes(file);
    // Each line that begins with a dot gets one more dot, so no body line can be read as the
    // terminator.
    EXPECT_NE(stored.find("\r\n..\r\n"), std::string::npos);
    EXPECT_NE(stored.find("\r\n..leading\r\n"), std::string::npos);
    ASSERT_GE(stored.size(), 5u);
    EXPECT_EQ(stored.substr(stored.size() - 5), "\r\n.\r\n");
    TMailMessage back;
    back.LoadFromFile(file);
    EXPECT_EQ(back.Body, (std::vector<std::string>{"first", ".", ".leading", "last"}));
    EXPECT_EQ(back.Subject, "Dots");
    // Nothing but the message itself is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        ++entries;
    // The only entry left is the message itself; the save leaves no temporary behind.
    EXPECT_EQ(entries, 1);
}

TEST_F(DataFolderTest, FailedSaveThrowsNamingTheFileAndLeavesNoTemporary)
{
    auto target = MessageFilePath("Work", "taken", false);
    // A folder standing at the target path makes the save fail.
    std::filesystem::create_directories(target); // a folder where the file should go
    try {
        SaveMessageText("Work", "taken", false, "Subject: x\r\n\r\n.\r\n");
        FAIL() << "the save reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1); // only the folder that was in the way
}

TEST_F(DataFolderTest, ReleaseMovesTheFileAndIgnoresAMissingOne)
{
    SaveMessageText("Work", "m2", true, "Subject: x\r\n\r\nbody\r\n.\r\n");
    // Release moves the quarantined file to the inbox path with its bytes unchanged. It throws
    // nothing for a missing file, nor for the account name ".." that MessageFilePath refuses.
    ReleaseMessageFile("Work", "m2");
    EXPECT_FALSE(std::filesystem::exists(MessageFilePath("Work", "m2", true)));
    EXPECT_EQ(test::ReadFileBytes(MessageFilePath("Work", "m2", false)), "Subject: x\r\n\r\nbody\r\n.\r\n");
    EXPECT_NO_THROW(ReleaseMessageFile("Work", "missing"));
    EXPECT_NO_THROW(ReleaseMessageFile("..", "m2"));
}

// --- The record ---------------------------------------------------------------

void PutText(std::string& bytes, std::size_t at, const std::string& text)
{
    // The text goes in as a length byte followed by the bytes, so it must be shorter than 256. For
    // example, PutText(b, 45, "Work") sets b[45] = 4 and bytes 46 to 49 to "Work".
    bytes[at] = static_cast<char>(text.size());
    bytes.replace(at + 1, text.size(), text);
}

std::unique_ptr<TKnownMessage> SampleRecord(const std::string& id)
{
    auto r = std::make_unique<TKnownMessage>();
    // Every field gets a non-default value so that each one shows up in the record bytes.
    r->SetLegacyFilterFlag(true);
    r->SetDeleteVerdict(true);
    r->SetSizeText("1.21kb");
    r->SetDateText("01/12/2026 08:30:00");
    r->SetAccount("Work");
    r->SetStatus("Blacklisted");
    r->SetFrom("Ann <ann@example.org>");
    r->SetSubject("Hello");
    // The four bytes of this value are all different, so the byte order they take in the record
    // can be checked.
    r->SetSize(0x01020304);
    r->SetDate(46357.5);
    r->SetSeen(true);
    r->SetId(id);
    r->SetBlacklisted(true);
    r->SetWhitelisted(false);
    r->SetToBeDeleted(true);
    r->SetKnownBefore(true);
    r->SetQuarantined(true);
    r->TextLines = {"line one", "", "line three"};
    r->AttachmentNames = {"a.pdf"};
    return r;
}

// The 833 bytes of SampleRecord("id-1"), written out by hand at their offsets.
std::string ExpectedSampleBytes()
{
    // The record is 833 bytes and starts zero-filled. The text fields are a length byte followed
    // by room for the text: Account, from 45 to 126, has 80 bytes, and Id, from 732 to 813, has 80
    // as well.
    std::string b(833, '\0');
    b[1] = 1;
    b[2] = 1;
    PutText(b, 3, "1.21kb");
    PutText(b, 24, "01/12/2026 08:30:00");
    PutText(b, 45, "Work");
    PutText(b, 126, "Blacklisted");
    PutText(b, 207, "Ann <ann@example.org>");
    PutText(b, 463, "Hello");
    // Size is stored least-significant byte first.
    b.replace(719, 4, "\x04\x03\x02\x01");
    double date = 46357.5;
    unsigned char le[8];
    std::memcpy(le, &date, 8); // the machine is little-endian, as the file is
    b.replace(723, 8, reinterpret_cast<const char*>(le), 8);
    b[731] = 1;
    PutText(b, 732, "id-1");
    b[820] = 1;
    b[830] = 1;
    b[831] = 1;
    b[832] = 1;
    return b;
}

std::string BytesOf(const TKnownMessage& r)
{
    // The raw record is copied into a string so that records can be compared and printed as bytes.
    return std::string(reinterpret_cast<const char*>(r.Bytes().data()), kKnownRecordSize);
}

TEST(KnownRecord, FieldsSitAtTheirOffsets)
{
    EXPECT_EQ(BytesOf(*SampleRecord("id-1")), ExpectedSampleBytes());
    auto r = SampleRecord("id-1");
    EXPECT_EQ(r->Size(), 0x01020304);
    EXPECT_EQ(r->Date(), 46357.5);
    EXPECT_EQ(r->Status(), "Blacklisted");
}

TEST(KnownRecord, TextFieldsKeepToCapacityAndUtf8)
{
    TKnownMessage r;
    r.SetStatus("Blacklisted-too-long");
    // Status keeps only 11 bytes, and the excess is dropped.
    EXPECT_EQ(r.Status(), "Blacklisted");
    r.SetAccount(std::string(79, 'a') + "\xE2\x82\xAC"); // a euro sign across the edge
    EXPECT_EQ(r.Account(), std::string(79, 'a'));
    // The length byte reads 79 because the three-byte euro sign would have needed bytes 80 to 82,
    // so it is dropped whole.
    EXPECT_EQ(r.Bytes()[45], 79);
    EXPECT_EQ(r.Bytes()[45 + 80], 0); // the cut sequence left nothing behind
    r.SetSubject("x");
    EXPECT_EQ(r.Subject(), "x");
    EXPECT_EQ(r.Bytes()[463 + 2], 0);
}

TEST(KnownRecord, FileImageLayout)
{
    TMessageList list;
    auto r = SampleRecord("id-1");
    r->FilterName = "F1";
    list.Add(std::move(r));
    std::string image = WriteKnownMessages(list);
    // The image is laid out as an 11-byte version marker with its NUL, a 4-byte little-endian
    // record count, and then, for each record, the 833 fixed bytes, a length-prefixed lines block,
    // a length-prefixed attachments block and a NUL-ended filter name. The lines block is 10 + 2 +
    // 12 = 24 bytes.
    std::string expected("S_V_S_1.01\0", 11);
    expected += std::string("\x01\0\0\0", 4);
    expected += ExpectedSampleBytes();
    std::string lines = "line one\r\n\r\nline three\r\n";
    expected += std::string("\x18\0\0\0", 4) + lines;
    expected += std::string("\x07\0\0\0", 4) + "a.pdf\r\n";
    expected += std::string("F1\0", 3);
    EXPECT_EQ(image, expected);
}

TEST(KnownRecord, RoundTripKeepsBytesLinesAndExistingFilter)
{
    TMessageList list;
    auto withKept = SampleRecord("id-1");
    withKept->FilterName = "Kept";
    auto withGone = SampleRecord("id-2");
    withGone->FilterName = "Gone";
    withGone->AttachmentNames.clear();
    list.Add(std::move(withKept));
    list.Add(std::move(withGone));
    // Only filter names the lookup accepts are kept, so "Gone" comes back empty while the fixed
    // bytes stay the same.
    auto back = ReadKnownMessages(WriteKnownMessages(list), [](const std::string& n) { return n == "Kept"; });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(BytesOf(*back[0]), ExpectedSampleBytes());
    EXPECT_EQ(BytesOf(*back[1]), BytesOf(*list.Item(1)));
    EXPECT_EQ(back[0]->TextLines, list.Item(0)->TextLines);
    EXPECT_EQ(back[0]->AttachmentNames, std::vector<std::string>{"a.pdf"});
    EXPECT_TRUE(back[1]->AttachmentNames.empty());
    EXPECT_EQ(back[0]->FilterName, "Kept");
    EXPECT_EQ(back[1]->FilterName, ""); // its filter was deleted meanwhile
}

TEST(KnownRecord, ReferenceFieldsAreNeverTakenFromTheFile)
{
    TMessageList list;
    list.Add(SampleRecord("id-1"));
    std::string image = WriteKnownMessages(list);
    // The first record starts at 15, after the 11-byte marker and the 4-byte count. The three
    // 4-byte fields at record offsets 813, 822 and 826 are overwritten, yet the record still reads
    // back as the sample, so these fields are never taken from the file.
    const std::size_t recordAt = 15;
    for (std::size_t at : {813u, 822u, 826u})
        image.replace(recordAt + at, 4, "\xEF\xBE\xAD\xDE");
    auto back = ReadKnownMessages(image, {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(BytesOf(*back[0]), ExpectedSampleBytes());
}

struct ImageCase {
    const char* name;
    std::string image;
};

class IgnoredImageTest : public testing::TestWithParam<ImageCase> {};

TEST_P(IgnoredImageTest, GivesNoRecords)
{
    EXPECT_TRUE(ReadKnownMessages(GetParam().image, {}).empty());
}

// No records come back for a missing marker, another version, a zero or negative count, a count
// field cut short, or a count far above the records present.
INSTANTIATE_TEST_SUITE_P(
    Store, IgnoredImageTest,
    testing::Values(ImageCase{"Empty", ""},
                    ImageCase{"Version10NoMarker", std::string("\x01\0\0\0", 4) + std::string(900, 'x')},
                    ImageCase{"OtherVersion", std::string("S_V_S_1.02\0\x01\0\0\0", 15) + std::string(900, '\0')},
                    ImageCase{"CountZero", std::string("S_V_S_1.01\0\0\0\0\0", 15) + std::string(900, '\0')},
                    ImageCase{"CountNegative", std::string("S_V_S_1.01\0\xFF\xFF\xFF\xFF", 15) + std::string(900, '\0')},
                    ImageCase{"CountCutOff", std::string("S_V_S_1.01\0\x01\0", 13)},
                    ImageCase{"HugeCountNoRecords", std::string("S_V_S_1.01\0\xFF\xFF\xFF\x7F", 15)}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut at every possible length reads up to its end and never past it:
// a record whose 833 bytes are whole is kept, a torn one is dropped.
TEST(KnownRecord, TruncatedFileReadsUpToItsEnd)
{
    TMessageList list;
    auto first = SampleRecord("id-1");
    first->FilterName = "F";
    list.Add(std::move(first));
    list.Add(SampleRecord("id-2"));
    std::string image = WriteKnownMessages(list);
    // The second record starts after the first one's lines block (4 + 24), attachments block (4 +
    // 7) and the filter "F" with its NUL (2): 848 + 41 = 889.
    const std::size_t firstRecordEnd = 15 + 833;
    const std::size_t secondRecordAt = firstRecordEnd + 4 + 24 + 4 + 7 + 2;
    for (std::size_t cut = 0; cut <= image.size(); ++cut) {
        std::string torn = image.substr(0, cut); // its own buffer: a read past it is caught by ASan
        auto back = ReadKnownMessages(torn, [](const std::string&) { return true; });
        // A record is kept once its 833 fixed bytes are in, even if its blocks are missing. A cut
        // anywhere from 848 up to, but not including, 889 + 833 = 1722 gives one record.
        std::size_t expected = cut < firstRecordEnd ? 0 : cut < secondRecordAt + 833 ? 1 : 2;
        ASSERT_EQ(back.size(), expected) << "cut at " << cut;
        if (cut >= firstRecordEnd) {
            EXPECT_EQ(BytesOf(*back[0]), ExpectedSampleBytes());
        }
        if (cut == image.size()) {
            EXPECT_EQ(back[0]->FilterName, "F");
        }
    }
}

TEST(KnownRecord, FindComparesOnlyTheIdExactly)
{
    TMessageList list;
    auto other = SampleRecord("Same-Id");
    other->SetAccount("Home");
    auto* added = list.Add(std::move(other));
    EXPECT_EQ(FindKnownMessage(list, "Same-Id"), added);
    // The comparison is case-sensitive, and the one-argument lookup ignores the account.
    EXPECT_EQ(FindKnownMessage(list, "same-id"), nullptr);
    // The clone has its own copy of the lines: replacing them leaves the original with three.
    auto clone = CloneKnownMessage(*added);
    EXPECT_EQ(BytesOf(*clone), BytesOf(*added));
    EXPECT_EQ(clone->TextLines, added->TextLines);
    clone->TextLines = {"line one", "", "line three", "more"};
    EXPECT_EQ(added->TextLines.Lines().size(), 3u);
}

TEST(KnownRecord, ListIsSafeFromTwoThreads)
{
    TMessageList list;
    // One thread adds 500 records while the main thread removes the first item whenever there is
    // one and runs lookups in between. A final count of zero shows that no add or remove was lost.
    std::thread checker([&] {
        for (int i = 0; i < 500; ++i)
            list.Add(SampleRecord("c" + std::to_string(i)));
    });
    int removed = 0;
    while (removed < 500) {
        if (auto* r = list.Item(0); r && list.Remove(r))
            ++removed;
        list.Find("nothing");
    }
    checker.join();
    EXPECT_EQ(list.Count(), 0);
}

// --- knownmessages.dat through the lists ---------------------------------------

TEST_F(DataFolderTest, SaveAndLoadThroughTheLists)
{
    TMessageList inbox;
    TMessageList known;
    // The caller's filter list, as the lookup the load is given.
    std::set<std::string> filters = {"StoreTestFilter"};
    // The lookup reads the set by reference, so clearing the set changes what the second load
    // keeps.
    const TFilterExists filterExists = [&filters](const std::string& name) { return filters.count(name) > 0; };

    auto r = SampleRecord("id-1");
    r->FilterName = "StoreTestFilter";
    inbox.Add(std::move(r));
    SaveKnownMessages(inbox);
    EXPECT_TRUE(std::filesystem::exists(GetDataFolder() / "knownmessages.dat"));
    LoadKnownMessages(known, filterExists);
    ASSERT_EQ(known.Count(), 1);
    EXPECT_EQ(BytesOf(*known.Item(0)), ExpectedSampleBytes());
    EXPECT_EQ(known.Item(0)->FilterName, "StoreTestFilter");

    filters.clear();
    // A second load into the same list still gives one record, so loading replaces the list's
    // content rather than adding to it.
    LoadKnownMessages(known, filterExists);
    ASSERT_EQ(known.Count(), 1);
    EXPECT_EQ(known.Item(0)->FilterName, "");
}

TEST_F(DataFolderTest, RunWithoutFinishedCheckLeavesTheFileAlone)
{
    TMessageList inbox;
    TMessageList known;
    auto file = GetDataFolder() / "knownmessages.dat";
    test::WriteFileBytes(file, "previous content");
    inbox.Add(SampleRecord("id-1"));
    // With the changed flag false, FinishKnownMessages leaves the file untouched but still empties
    // the inbox.
    SetKnownMessagesChanged(false);
    FinishKnownMessages(inbox, known);
    EXPECT_EQ(test::ReadFileBytes(file), "previous content");
    EXPECT_EQ(inbox.Count(), 0);

    inbox.Add(SampleRecord("id-1"));
    SetKnownMessagesChanged(true);
    FinishKnownMessages(inbox, known);
    // The flag is global, so it is set back to false once the file has been written.
    SetKnownMessagesChanged(false);
    LoadKnownMessages(known, nullptr);
    EXPECT_EQ(known.Count(), 1);
}

// The file is read a window at a time: records across the windows' edges, a
// record larger than a window (an earlier release kept whole texts) and a
// file cut off anywhere read as the whole image would.
TEST_F(DataFolderTest, LoadReadsAsTheWholeImageDoes)
{
    TMessageList list;
    for (int i = 0; i < 80; ++i) {
        auto r = SampleRecord("id-" + std::to_string(i));
        // Line counts and widths vary per record, and every seventh record has 400 lines, so
        // record sizes differ and fall across window edges at different points.
        r->TextLines = std::vector<std::string>(i % 7 == 0 ? 400 : 3 + i, std::string(50 + i, 'a' + i % 26));
        r->FilterName = i % 2 ? "Kept" : "";
        list.Add(std::move(r));
    }
    const std::string whole = WriteKnownMessages(list);
    // An earlier release's record with a 1 MB text, in the middle.
    TByteWriter old;
    // This record is built by hand with a 1 MiB text block, which the current writer would never
    // produce.
    old.WriteRaw(std::string(reinterpret_cast<const char*>(SampleRecord("huge")->Bytes().data()), kKnownRecordSize));
    WriteBlock(old, std::string(1024 * 1024, 'h') + "\r\n");
    WriteBlock(old, "a.pdf\r\n");
    WriteZString(old, "Kept");
    const std::size_t middle = whole.size() / 2;
    std::string image = whole;
    // The id text starts one length byte after offset 732, so the first record's fixed part begins
    // 733 bytes before "id-0".
    const std::size_t firstRecord = image.find("id-0") - 732 - 1;
    // Count one more record, placed where a record begins.
    std::size_t at = firstRecord;
    // The loop walks 40 records by reading each one's fixed bytes, two blocks and filter name, and
    // ends where the hand-built record will be inserted.
    for (int i = 0; i < 40; ++i) {
        TByteReader r(std::string_view(image).substr(at));
        r.ReadRaw(kKnownRecordSize);
        ReadBlock(r);
        ReadBlock(r);
        ReadZString(r);
        at += r.Position();
    }
    ASSERT_GT(at, middle / 2);
    image.insert(at, old.Bytes());
    TByteWriter count;
    WriteInt32(count, list.Count() + 1);
    // The count field is the 4 bytes just before the first record, and it is raised by one for the
    // inserted record.
    image.replace(firstRecord - 4, 4, count.Bytes());

    const TFilterExists kept = [](const std::string& name) { return name == "Kept"; };
    const auto file = GetDataFolder() / "knownmessages.dat";
    // The file is cut at its whole length, one byte short, inside the huge text, inside the huge
    // record's fixed bytes, at 256 KiB and 3 bytes past it, and inside the first record.
    for (std::size_t cut : {image.size(), image.size() - 1, at + kKnownRecordSize + 300 * 1024, at + 100,
                            std::size_t{256 * 1024}, std::size_t{256 * 1024 + 3}, firstRecord + 10}) {
        const std::string bytes = image.substr(0, cut);
        test::WriteFileBytes(file, bytes);
        // Reading the same bytes as one image gives the result the windowed load must match.
        const auto expected = ReadKnownMessages(bytes, kept);
        TMessageList known;
        LoadKnownMessages(known, kept);
        ASSERT_EQ(known.Count(), static_cast<int>(expected.size())) << cut;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const TKnownMessage& got = *known.Item(static_cast<int>(i));
            EXPECT_EQ(BytesOf(got), BytesOf(*expected[i])) << cut << " " << i;
            EXPECT_EQ(got.TextLines, expected[i]->TextLines) << cut << " " << i;
            EXPECT_EQ(got.AttachmentNames, expected[i]->AttachmentNames) << cut << " " << i;
            EXPECT_EQ(got.FilterName, expected[i]->FilterName) << cut << " " << i;
        }
        if (cut == image.size()) {
            // The count is 80 plus the inserted record, which sits at 40. Its 1 MiB text came back
            // as a preview, so it may have been cut.
            ASSERT_EQ(known.Count(), 81);
            EXPECT_EQ(known.Item(40)->Id(), "huge");
            EXPECT_TRUE(PreviewMayBeCut(*known.Item(40)));
            EXPECT_EQ(known.Item(80)->Id(), "id-79");
        }
    }
}

// The lines of records read at start stay in the file they came from: the
// program's own save renames a new file over it and they still read the
// same, while a file another program cut short in place is an error.
TEST_F(DataFolderTest, LinesLeftInTheFileSurviveTheSaveOverIt)
{
    TMessageList list;
    for (int i = 0; i < 3; ++i) {
        auto r = SampleRecord("id-" + std::to_string(i));
        r->TextLines = std::vector<std::string>(20 + i, "line of record " + std::to_string(i));
        list.Add(std::move(r));
    }
    const std::string image = WriteKnownMessages(list);
    SaveKnownMessages(list);
    TMessageList known;
    LoadKnownMessages(known, nullptr);
    ASSERT_EQ(known.Count(), 3);
    // Records loaded from the file hold their lines packed, referring back into the file.
    EXPECT_TRUE(known.Item(1)->TextLines.Packed()) << "nothing of it is held to pack";

    SaveKnownMessages(known);
    // Saving over the file the lines are still read from gives a byte-identical file, both times.
    EXPECT_EQ(test::ReadFileBytes(GetDataFolder() / "knownmessages.dat"), image);
    SaveKnownMessages(known);
    EXPECT_EQ(WriteKnownMessages(known), image);
    EXPECT_EQ(known.Item(2)->TextLines.Lines(), std::vector<std::string>(22, "line of record 2"));

    // Cut short in place, as another program might: an error, not a preview
    // that silently lost its text.
    TMessageList again;
    LoadKnownMessages(again, nullptr);
    // The file is shortened in place to 10 bytes, so the loaded records' lines that point into it
    // can no longer be read.
    std::filesystem::resize_file(GetDataFolder() / "knownmessages.dat", 10);
    EXPECT_THROW(again.Item(2)->TextLines.Lines(), std::runtime_error);
    EXPECT_THROW(SaveKnownMessages(again), std::runtime_error);
}

TEST_F(DataFolderTest, AnotherWritersLineEndsReadAsTheFileWouldFromTheFile)
{
    TByteWriter w;
    // The file is built by hand with a lines block that uses a lone LF and a lone CR, as another
    // writer might.
    WriteVersion(w, kKnownMessagesVersion);
    WriteInt32(w, 1);
    w.WriteRaw(std::string(reinterpret_cast<const char*>(SampleRecord("lf")->Bytes().data()), kKnownRecordSize));
    WriteBlock(w, "one\ntwo\rthree\r\n");
    WriteBlock(w, "");
    WriteZString(w, "");
    test::WriteFileBytes(GetDataFolder() / "knownmessages.dat", w.TakeBytes());
    TMessageList known;
    LoadKnownMessages(known, nullptr);
    ASSERT_EQ(known.Count(), 1);
    // Each kind of line end splits a line, and the block is given back with CRLF ends.
    EXPECT_EQ(known.Item(0)->TextLines.Lines(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(known.Item(0)->TextLines.Block(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(DataFolderTest, UnreadableFileIsAnError)
{
    // A folder at the file's path cannot be read as a file, so loading throws instead of giving an
    // empty list.
    std::filesystem::create_directories(GetDataFolder() / "knownmessages.dat");
    TMessageList known;
    EXPECT_THROW(LoadKnownMessages(known, nullptr), std::runtime_error);
}

TEST_F(DataFolderTest, NoFileGivesAnEmptyList)
{
    TMessageList known;
    known.Add(SampleRecord("stale"));
    // When there is no file, the records already in the list are removed as well.
    LoadKnownMessages(known, nullptr);
    EXPECT_EQ(known.Count(), 0);
}

} // namespace
} // namespace bm

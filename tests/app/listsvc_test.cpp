// The side-bar list commands and when each writes its list.
#include "tests/app/services_support.h"

#include "config/filtersU.h"

namespace bm::test {
namespace {

class ListSvc : public ServiceTest {
protected:
    // The friends list's file inside the fixture's folder. It exists only once the list has been
    // written.
    std::filesystem::path FriendsFile() { return dir.path() / "whitelist.txt"; }
    std::filesystem::path BlacklistFile() { return dir.path() / "blacklist.txt"; }
    // An absent file reads as empty, so "never written" and "written empty" look the same to the
    // tests.
    std::string Read(const std::filesystem::path& f) { return std::filesystem::exists(f) ? ReadFileBytes(f) : ""; }
};

// AddAddress stores the address in lower case, and a second add that differs only in case returns
// false without another signal. The list is written at once, so Modified is false afterwards.
TEST_F(ListSvc, AddWritesTheListOnceForANewAddressInLowerCase)
{
    std::vector<std::string> told;
    QObject::connect(core.get(), &TAppCore::AddressWhitelisted, [&](const std::string& a) { told.push_back(a); });
    EXPECT_TRUE(core->Lists().AddAddress(TSideBarList::Friends, "Ann@Example.COM"));
    EXPECT_FALSE(core->Lists().AddAddress(TSideBarList::Friends, "ann@example.com"));
    EXPECT_EQ(told, std::vector<std::string>{"ann@example.com"});
    EXPECT_NE(Read(FriendsFile()).find("ann@example.com"), std::string::npos);
    EXPECT_FALSE(friends.Modified());
}

// ImportFriend lowercases and drops duplicates like AddAddress and still emits AddressWhitelisted,
// but it does not write. The list stays modified until SaveList writes every entry as a "+" line
// ending in CRLF.
TEST_F(ListSvc, ImportedFriendsAreToldAndWaitForOneWrite)
{
    std::vector<std::string> told;
    QObject::connect(core.get(), &TAppCore::AddressWhitelisted, [&](const std::string& a) { told.push_back(a); });
    EXPECT_TRUE(core->Lists().ImportFriend("Ann@Example.COM"));
    EXPECT_FALSE(core->Lists().ImportFriend("ANN@example.com"));
    EXPECT_TRUE(core->Lists().ImportFriend("bob@example.com"));
    EXPECT_EQ(told, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(Read(FriendsFile()), "");
    EXPECT_TRUE(friends.Modified());
    core->Lists().SaveList(TSideBarList::Friends);
    EXPECT_EQ(Read(FriendsFile()), "+ann@example.com\r\n+bob@example.com\r\n");
}

// DeleteAddresses matches regardless of case and ignores unknown addresses. It emits
// AddressRemoved only for entries it removed, marks the list modified and leaves the file as it
// was.
TEST_F(ListSvc, DeleteOnlyMarksTheListChanged)
{
    core->Lists().AddAddress(TSideBarList::Blacklist, "spam@example.net");
    const std::string written = Read(BlacklistFile());
    std::vector<std::string> gone;
    QObject::connect(core.get(), &TAppCore::AddressRemoved,
                     [&](TSideBarList, const std::string& t) { gone.push_back(t); });
    core->Lists().DeleteAddresses(TSideBarList::Blacklist, {"SPAM@example.net", "nobody@example.net"});
    EXPECT_EQ(gone, std::vector<std::string>{"spam@example.net"});
    EXPECT_EQ(blacklist.Count(), 0);
    EXPECT_TRUE(blacklist.Modified());
    EXPECT_EQ(Read(BlacklistFile()), written);
}

// An edit fails when the old address is missing or the new one, in any case, belongs to another
// entry. A successful edit lowercases the new address, keeps the entry's disabled state and writes
// the list.
TEST_F(ListSvc, EditKeepsTheEnabledStateAndRefusesAnotherEntrysAddress)
{
    friends.Add("old@example.com", false);
    friends.AddAddress("taken@example.com");
    EXPECT_FALSE(core->Lists().EditAddress(TSideBarList::Friends, "old@example.com", "Taken@example.com"));
    EXPECT_FALSE(core->Lists().EditAddress(TSideBarList::Friends, "missing@example.com", "x@example.com"));
    EXPECT_TRUE(core->Lists().EditAddress(TSideBarList::Friends, "old@example.com", "New@Example.com"));
    const int index = friends.IndexOf("new@example.com");
    ASSERT_GE(index, 0);
    EXPECT_EQ(friends.Text(index), "new@example.com");
    EXPECT_FALSE(friends.Active(index));
    EXPECT_EQ(friends.IndexOf("old@example.com"), -1);
    EXPECT_NE(Read(FriendsFile()).find("new@example.com"), std::string::npos);
}

// MoveAddresses empties the source list. Bob, already on the blacklist, is neither signalled again
// nor added twice, and both files are written. Passing the Filters list throws invalid_argument.
TEST_F(ListSvc, MoveAddsToTheOtherListAndWritesBoth)
{
    friends.AddAddress("ann@example.com");
    friends.AddAddress("bob@example.com");
    blacklist.AddAddress("bob@example.com");
    std::vector<std::string> blacklisted;
    QObject::connect(core.get(), &TAppCore::SenderBlacklisted,
                     [&](const std::string& a) { blacklisted.push_back(a); });
    core->Lists().MoveAddresses(TSideBarList::Friends, {"ann@example.com", "bob@example.com"});
    EXPECT_EQ(blacklisted, std::vector<std::string>{"ann@example.com"}) << "bob was blacklisted already";
    EXPECT_EQ(friends.Count(), 0);
    EXPECT_EQ(blacklist.Count(), 2);
    EXPECT_TRUE(std::filesystem::exists(FriendsFile()));
    EXPECT_NE(Read(BlacklistFile()).find("ann@example.com"), std::string::npos);
    EXPECT_THROW(core->Lists().MoveAddresses(TSideBarList::Filters, {}), std::invalid_argument);
}

// Setting a check box writes the list at once, so it is not left modified. An address not on the
// list returns false.
TEST_F(ListSvc, CheckBoxesSetTheEntryAndWrite)
{
    friends.AddAddress("ann@example.com");
    EXPECT_TRUE(core->Lists().SetAddressEnabled(TSideBarList::Friends, "ann@example.com", false));
    EXPECT_FALSE(friends.Active(0));
    EXPECT_FALSE(friends.Modified());
    EXPECT_FALSE(core->Lists().SetAddressEnabled(TSideBarList::Friends, "gone@example.com", false));
}

// AddFilter returns the new index and writes filters.xml, and FilterEdited signals and writes too.
// SetFilterEnabled updates the side-bar row without emitting FilterChanged, which is why the event
// list holds no second change. Deleting a missing index returns false.
TEST_F(ListSvc, FilterEditsTellTheRowAndWriteTheFilters)
{
    std::vector<std::string> events;
    // The label points to a string literal and is captured by value, so each connected lambda
    // keeps its own label for as long as it is connected.
    auto tell = [&](const char* what) {
        return [&events, what](int i, const TSideBarRow& r) {
            events.push_back(std::string(what) + " " + std::to_string(i) + " " + r.Text);
        };
    };
    QObject::connect(core.get(), &TAppCore::FilterAdded, tell("add"));
    QObject::connect(core.get(), &TAppCore::FilterChanged, tell("change"));
    QObject::connect(core.get(), &TAppCore::FilterRemoved,
                     [&](int i) { events.push_back("remove " + std::to_string(i)); });
    auto filter = std::make_unique<TFilter>();
    filter->SetName("Ads");
    EXPECT_EQ(core->Lists().AddFilter(std::move(filter)), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "filters.xml"));
    filters.Item(0)->SetName("Adverts");
    EXPECT_TRUE(core->Lists().FilterEdited(0));
    EXPECT_FALSE(filters.Modified());
    EXPECT_TRUE(core->Lists().SetFilterEnabled(0, false));
    EXPECT_FALSE(core->SideBar().Filters[0].Enabled);
    EXPECT_TRUE(core->Lists().DeleteFilter(0));
    EXPECT_FALSE(core->Lists().DeleteFilter(0));
    EXPECT_EQ(events, (std::vector<std::string>{"add 0 Ads", "change 0 Adverts", "remove 0"}));
    EXPECT_EQ(filters.Count(), 0);
}

// FilterCopy gives a copy with no owner, whose edits touch neither the original nor the list's
// modified flag and emit nothing. EditFilter copies the values back into the same object except
// Enabled, writes the filters, and emits FilterChanged once. An index out of range gives null or
// false.
TEST_F(ListSvc, AFilterIsEditedOnADetachedCopyAndTakesItsValuesBackWhole)
{
    TFilter* original = filters.Add(std::make_unique<TFilter>());
    original->SetName("Ads");
    original->SetEnabled(false);
    original->SetDelete(true);
    original->SetBlacklistSender(true);
    original->Rules().Add(TRuleField::Subject, TRuleOperation::Contains, "offer");
    // Clearing the flag here means a later Modified check reflects only what EditFilter does.
    filters.SetModified(false);
    std::vector<std::string> changed;
    QObject::connect(core.get(), &TAppCore::FilterChanged,
                     [&](int i, const TSideBarRow& r) { changed.push_back(std::to_string(i) + " " + r.Text); });

    std::unique_ptr<TFilter> copy = core->Lists().FilterCopy(0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Owner(), nullptr);
    EXPECT_TRUE(copy->Delete());
    EXPECT_TRUE(copy->BlacklistSender()) << "Legitimate is copied first and clears nothing";
    copy->SetName("Adverts");
    copy->SetEnabled(true);
    copy->Rules().Item(0)->SetText("deal");
    copy->Rules().Add(TRuleField::Body, TRuleOperation::ContainsRegExpr, "unsubscribe");
    EXPECT_EQ(original->Name(), "Ads") << "the copy is not the list's";
    EXPECT_FALSE(filters.Modified());
    EXPECT_TRUE(changed.empty());

    EXPECT_TRUE(core->Lists().EditFilter(0, *copy));
    EXPECT_EQ(filters.Item(0), original);
    EXPECT_EQ(original->Name(), "Adverts");
    EXPECT_FALSE(original->Enabled()) << "the side-bar box keeps its own state";
    ASSERT_EQ(original->Rules().Count(), 2);
    EXPECT_EQ(original->Rules().Item(0)->Text(), "deal");
    EXPECT_EQ(original->Rules().Item(1)->Operation(), TRuleOperation::ContainsRegExpr);
    EXPECT_EQ(changed, std::vector<std::string>{"0 Adverts"});
    EXPECT_FALSE(filters.Modified()) << "written";

    EXPECT_FALSE(core->Lists().FilterCopy(1));
    EXPECT_FALSE(core->Lists().EditFilter(1, *copy));
}

} // namespace
} // namespace bm::test

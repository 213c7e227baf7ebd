// The window over the program's own checker and local POP3 server: a
// message released from the quarantine reaches the inbox list by the same
// road as in the program (the files moved, the inbox rebuilt by the local
// pass over the local server).
#include "tests/ui/mainfrm_support.h"

#include "store/msgsU.h"

#include <QTabWidget>
#include <gtest/gtest.h>

namespace bm::test {
namespace {

class MainFormE2E : public MainFormTest {
protected:
    void SetUp() override
    {
        options.SetCheckOnStartup(false);
        // The local pass logs in to the local server with the account's own
        // saved password.
        TAccountPtr a = AddAccount(account, "pop.example.com", "smtp.example.com", "joe");
        TAccountValues v = a->Snapshot();
        v.Incoming.Password = "secret";
        a->SetValues(v);
    }
    TAppCoreSettings CoreSettings() override
    {
        TAppCoreSettings s = Settings();
        s.StartServers = true;
        s.StartChecker = DefaultCheckerStarter(s);
        return s;
    }
};

TEST_F(MainFormE2E, ReleasedMessagesLeaveTheQuarantineAndArriveInTheInboxList)
{
    Open();
    ASSERT_FALSE(core->Checking());
    const int key = Key("K1");
    Quarantine("q1", key, RawMessage("eve@example.org", "First", "one"));
    Quarantine("q2", key, RawMessage("eve@example.org", "Second", "two"));
    Child<QTabWidget>("PageControl").setCurrentIndex(1);
    auto& quarantine = View("QuarantineLV");
    SelectRowsWith(quarantine, {"First", "Second"});
    form->Enabler();
    form->Action(TCommand::SendToInbox)->trigger();

    EXPECT_EQ(quarantine.model()->rowCount(), 0);
    auto& inbox = View("InboxLV");
    ASSERT_TRUE(Settle([&] { return inbox.model()->rowCount() == 2 && !core->Checking(); }, 30000))
        << inbox.model()->rowCount() << " inbox rows";
    QStringList subjects;
    for (int r = 0; r < 2; ++r)
        subjects << inbox.model()->index(r, 1).data().toString();
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"First", "Second"}));
    EXPECT_TRUE(std::filesystem::exists(MessageFilePath(account, "q1", false)));
}

} // namespace
} // namespace bm::test

// The Friends list's Import command with its dialog, driven as a user drives
// it: the address books of the test's private home, the dialog's rows and
// buttons, the answers to its message boxes; then what the Friends list, its
// file and its view hold, and how often the file was written.
#include "tests/ui/mainfrm_support.h"

#include "platform/shellU.h"
#include "tests/ui/ui_support.h"
#include "ui/importaddrlistfrm.h"

#include <QAction>
#include <QListView>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace bm::test {
namespace {

using C = TCommand;

// Counts the times a file of a folder is replaced or written.
class WriteCounter {
public:
    // A non-blocking inotify instance that watches the folder for files moved into it or closed
    // after writing. Both a rename-over and a direct write are counted. Only events after
    // construction count, which is why tests build it after Open().
    WriteCounter(const std::filesystem::path& folder, std::string name) : name_(std::move(name))
    {
        fd_ = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { close(fd_); }
    // Drains every queued event without blocking and counts those that name the file. The count is
    // a running total, so repeated calls keep adding to it.
    int Count()
    {
        // The buffer is aligned for inotify_event so the cast below is valid. Each event is a
        // header followed by len bytes of name, so p advances by both.
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                // An event with len 0 concerns the watched folder itself and carries no name.
                if (e->len && name_ == e->name)
                    ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        return count_;
    }

private:
    int fd_;
    std::string name_;
    int count_ = 0;
};

// Address books come from the XDG data home's contacts folder. SetUp and TearDown delete that
// folder so each test sees only the book it writes.
class ImportFriendsTest : public MainFormTest {
protected:
    std::filesystem::path Contacts() const { return GetXdgDataHome() / "contacts"; }

    void SetUp() override
    {
        MainFormTest::SetUp();
        std::filesystem::remove_all(Contacts());
    }
    void TearDown() override
    {
        std::filesystem::remove_all(Contacts());
        MainFormTest::TearDown();
    }

    // Writes people.vcf over any previous book.
    void Book(const std::string& cards) { WriteFileBytes(Contacts() / "people.vcf", cards); }

    // Triggers the command with the dialog's part played by act (which must
    // close it).
    void RunWithDialog(std::function<void(QDialog&)> act)
    {
        // Enabler refreshes the actions' enabled state before it is checked. The handler is
        // registered before the trigger, and shown records whether the dialog appeared.
        form->Enabler();
        ASSERT_TRUE(form->Action(C::ImportFriends)->isEnabled());
        bool shown = false;
        WhenModalShown("ImportAddrListForm", [&](QDialog* d) {
            shown = true;
            act(*d);
        });
        form->Action(C::ImportFriends)->trigger();
        EXPECT_TRUE(shown);
    }
    QStringList FriendsView()
    {
        auto& v = Child<QListView>("FriendsLV");
        QStringList texts;
        for (int r = 0; r < v.model()->rowCount(); ++r)
            texts << v.model()->index(r, 0).data().toString();
        return texts;
    }
    // Both helpers dereference findChild without a check, so the named widgets must exist.
    static QTreeWidget& Rows(QDialog& d) { return *d.findChild<QTreeWidget*>("AddressesLV"); }
    static void Click(QDialog& d, const char* button) { d.findChild<QPushButton*>(button)->click(); }
};

// Two cards with three addresses. Ann has two, the first in mixed case, and Bob has one.
const char* const kThreePeople = "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:Ann@Example.ORG\r\nEMAIL:ann@home.example\r\n"
                                 "END:VCARD\r\nBEGIN:VCARD\r\nFN:Bob\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n";

// The rows keep the book's case and expect the Source column empty on row 0 but filled on row 1.
// After Import All, the list holds the addresses lower-cased, merged with the existing "zed" in
// sorted order, and written in a single file write.
TEST_F(ImportFriendsTest, ImportAllAddsEveryAddressInLowerCaseAndWritesTheListOnce)
{
    Book(kThreePeople);
    friends.Add("zed@example.org");
    Open();
    WriteCounter writes(dir.path(), "whitelist.txt");
    RunWithDialog([](QDialog& d) {
        QTreeWidget& rows = Rows(d);
        EXPECT_EQ(d.windowTitle(), "Import address books");
        EXPECT_EQ(rows.headerItem()->text(0), "Email address");
        EXPECT_EQ(rows.headerItem()->text(1), "Source");
        ASSERT_EQ(rows.topLevelItemCount(), 3);
        EXPECT_EQ(rows.topLevelItem(0)->text(0), "Ann@Example.ORG");
        EXPECT_EQ(rows.topLevelItem(0)->text(1), "");
        EXPECT_EQ(rows.topLevelItem(1)->text(0), "ann@home.example");
        EXPECT_EQ(rows.topLevelItem(1)->text(1), "Windows Address Book");
        Click(d, "ImportAllBtn");
    });
    EXPECT_EQ(friends.Entries(), (std::vector<TAddressEntry>{{"ann@example.org", true},
                                                            {"ann@home.example", true},
                                                            {"bob@example.org", true},
                                                            {"zed@example.org", true}}));
    EXPECT_EQ(FriendsView(),
              (QStringList{"ann@example.org", "ann@home.example", "bob@example.org", "zed@example.org"}));
    EXPECT_EQ(writes.Count(), 1);
    TWhiteList written;
    written.LoadFromFile(dir.path() / "whitelist.txt");
    EXPECT_EQ(written.Entries(), friends.Entries());
}

// With no row selected, Import shows an error and leaves the dialog visible with nothing added.
// Selecting row 2 (Bob's address) and importing then closes it, as RunWithDialog requires.
TEST_F(ImportFriendsTest, ImportWithNoRowSelectedRefusesAndKeepsTheDialogOpen)
{
    Book(kThreePeople);
    Open();
    RunWithDialog([this](QDialog& d) {
        Rows(d).clearSelection();
        Click(d, "ImportBtn");
        ASSERT_EQ(boxes.Asked.size(), 1u);
        EXPECT_EQ(boxes.Asked[0].Lines, (std::vector<std::string>{"You haven't selected any addresses to import!"}));
        EXPECT_EQ(boxes.Asked[0].Title, "Error");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(friends.Count(), 0);
        Rows(d).topLevelItem(2)->setSelected(true);
        Click(d, "ImportBtn");
    });
    EXPECT_EQ(friends.Entries(), (std::vector<TAddressEntry>{{"bob@example.org", true}}));
    EXPECT_EQ(FriendsView(), (QStringList{"bob@example.org"}));
}

// Cancel must neither add an entry nor write the list file.
TEST_F(ImportFriendsTest, CancelChangesNothing)
{
    Book(kThreePeople);
    Open();
    WriteCounter writes(dir.path(), "whitelist.txt");
    RunWithDialog([](QDialog& d) { Click(d, "CancelBtn"); });
    EXPECT_EQ(friends.Count(), 0);
    EXPECT_EQ(writes.Count(), 0);
}

// Each case must give exactly one Error box and leave no modal dialog open. A book without
// addresses gives an exclamation icon. A file that is not a vCard gives an error icon with a
// message containing the book's path.
TEST_F(ImportFriendsTest, NoAddressesOrAnUnreadableBookIsSaidWithoutTheDialog)
{
    struct Case {
        const char* name;
        std::string book;
        std::string said;
        TMsgIcon icon;
    };
    for (const Case& c : {Case{"no addresses", "BEGIN:VCARD\r\nFN:Nobody\r\nEND:VCARD\r\n",
                               "No email addresses were found!", TMsgIcon::Exclamation},
                          Case{"not a vCard", "name,email\r\n", (Contacts() / "people.vcf").string(), TMsgIcon::Error}}) {
        Book(c.book);
        // The window is opened once, on the first case; boxes are cleared so each case checks only
        // its own box.
        if (!form)
            Open();
        boxes.Asked.clear();
        form->Enabler();
        form->Action(C::ImportFriends)->trigger();
        ASSERT_EQ(boxes.Asked.size(), 1u) << c.name;
        EXPECT_NE(boxes.Asked[0].Lines.front().find(c.said), std::string::npos) << c.name;
        EXPECT_EQ(boxes.Asked[0].Title, "Error") << c.name;
        EXPECT_EQ(boxes.Asked[0].Icon, c.icon) << c.name;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.name;
    }
}

} // namespace
} // namespace bm::test

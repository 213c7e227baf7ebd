// The message lists' sort styles and the stored column state applied to a
// real view.
#include "ui/liststateU.h"
#include "ui/msglistmodelU.h"
#include "ui/sortproxyU.h"

#include "core/datetimeU.h"

#include <QHeaderView>
#include <QTreeView>
#include <gtest/gtest.h>

namespace bm {
namespace {

// One row of the size-text table: the case's name, the text as the list shows it, and the byte
// count SizeTextBytes must return for it. The last three rows have no readable number and expect
// 0.
struct SizeCase {
    const char* name;
    const char* text;
    double bytes;
};

class SizeText : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, ReadsBack)
{
    // Uses EXPECT_DOUBLE_EQ because a fractional size is not a whole number of bytes, e.g.
    // "0.14kb" is 0.14 * 1024 = 143.36.
    EXPECT_DOUBLE_EQ(SizeTextBytes(QString::fromLatin1(GetParam().text)), GetParam().bytes);
}

// The last argument names each instance after its case, so a failure reads as
// Lists/SizeText.ReadsBack/Kilobytes.
INSTANTIATE_TEST_SUITE_P(Lists, SizeText,
                         testing::Values(SizeCase{"Kilobytes", "900.00kb", 900.0 * 1024},
                                         SizeCase{"Megabytes", "2.00Mb", 2.0 * 1048576},
                                         SizeCase{"Small", "0.14kb", 0.14 * 1024},
                                         SizeCase{"Empty", "", 0},
                                         SizeCase{"UnitOnly", "b", 0},
                                         SizeCase{"NotANumber", "n/akb", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a quarantine row whose Received equals Sent and whose UIDL is made from the id, e.g. id 3
// gives "u3". Only ID, From, Size and Sent differ between the tests' rows.
TTrashRow Row(int id, const char* from, int size, TDateTime sent)
{
    TTrashRow row;
    row.ID = id;
    row.From = from;
    row.Subject = "s";
    row.Size = size;
    row.Sent = sent;
    row.Received = sent;
    row.Account = "Work";
    row.UIDL = "u" + std::to_string(id);
    return row;
}

// The quarantine list over its sort proxy, as the window builds it.
class QuarantineSort : public testing::Test {
protected:
    // The model's lambda makes each row's delete time Received + 14. The proxy gets the quarantine
    // sort styles and sits between the model and the view, as in the window.
    QuarantineSort()
        : model_([](const TTrashRow& row) { return row.Received + 14; }), proxy_(QuarantineSortStyles())
    {
        proxy_.setSourceModel(&model_);
        view_.setModel(&proxy_);
        view_.setSortingEnabled(true);
    }

    // Reads the rows in display order: maps each proxy row's column 0 back to its source row and
    // takes that row's ID.
    std::vector<int> IdsShown() const
    {
        std::vector<int> ids;
        for (int row = 0; row < proxy_.rowCount(); ++row)
            ids.push_back(model_.Row(proxy_.mapToSource(proxy_.index(row, 0)).row()).ID);
        return ids;
    }

    // Emits the header's sectionClicked signal directly, as a user's click on that column does.
    void ClickHeader(int column) { view_.header()->sectionClicked(column); }

    // The model is declared first, so it is built before, and destroyed after, the proxy and view
    // that point to it.
    TQuarantineModel model_;
    TListSortProxy proxy_;
    QTreeView view_;
};

TEST_F(QuarantineSort, SizeHeaderSortsByBytesBothWaysAndLaterRowsTakeTheirPlace)
{
    const TDateTime day = EncodeDate(2026, 12, 1);
    // 2.00Mb, 900.00kb and 15.00kb: as texts "900.00kb" would sort last.
    model_.AddRows({Row(1, "a@x", 2 * 1048576, day), Row(2, "b@x", 900 * 1024, day), Row(3, "c@x", 15 * 1024, day)});
    // Ascending by bytes gives 15.00kb, 900.00kb, 2.00Mb, so ids 3, 2, 1.
    view_.sortByColumn(QuarantineSize, Qt::AscendingOrder);
    EXPECT_EQ(IdsShown(), (std::vector<int>{3, 2, 1}));

    view_.sortByColumn(QuarantineSize, Qt::DescendingOrder);
    EXPECT_EQ(IdsShown(), (std::vector<int>{1, 2, 3}));

    // 1000.00kb falls between 2.00Mb and 900.00kb while the descending sort is in force. The proxy
    // places rows added after a sort without a new sortByColumn, giving 1, 4, 2, 3.
    model_.AddRows({Row(4, "d@x", 1000 * 1024, day)});
    EXPECT_EQ(IdsShown(), (std::vector<int>{1, 4, 2, 3}));
}

TEST_F(QuarantineSort, TextIgnoresLetterCase)
{
    // Ignoring case gives "alice", "bob", "Carl". In plain code-point order "Carl@x" would come
    // first, because uppercase letters precede lowercase ones.
    model_.AddRows({Row(1, "bob@x", 1, 0), Row(2, "Carl@x", 1, 0), Row(3, "alice@x", 1, 0)});
    view_.sortByColumn(QuarantineFrom, Qt::AscendingOrder);
    EXPECT_EQ(IdsShown(), (std::vector<int>{3, 1, 2}));
}

// The inbox's date texts come from the messages: one may not be a date.
TEST(InboxSort, DatesCompareAsDatesAndAnUnreadableOneComesFirst)
{
    // This test has no view: it sorts through proxy.sort directly.
    TInboxModel model;
    TListSortProxy proxy(InboxSortStyles());
    proxy.setSourceModel(&model);
    // Builds an inbox row whose DateText is the formatted date unless a text is passed. That lets
    // "yesterday" serve as a date text that cannot be read.
    auto add = [&](const char* id, TDateTime date, const char* text = nullptr) {
        TInboxRow row;
        row.Id = id;
        row.Account = "Work";
        row.DateText = text ? text : DateTimeText(date);
        model.AddRow(row);
    };
    // 09/12 sorts before 10/11 as text; as dates November comes first.
    add("december", EncodeDate(2026, 12, 9));
    add("november", EncodeDate(2026, 11, 10));
    add("unreadable", 0, "yesterday");
    // Same mapping as IdsShown in the quarantine fixture, returning the string ids.
    auto shown = [&] {
        std::vector<std::string> ids;
        for (int row = 0; row < proxy.rowCount(); ++row)
            ids.push_back(model.Row(proxy.mapToSource(proxy.index(row, 0)).row()).Id);
        return ids;
    };
    // Ascending: the unreadable text first, then 10 November, then 9 December.
    proxy.sort(InboxSent, Qt::AscendingOrder);
    EXPECT_EQ(shown(), (std::vector<std::string>{"unreadable", "november", "december"}));
    // Descending reverses the whole order, so the unreadable date moves to the end.
    proxy.sort(InboxSent, Qt::DescendingOrder);
    EXPECT_EQ(shown(), (std::vector<std::string>{"december", "november", "unreadable"}));
}

// A stored layout applied to the inbox list's five columns.
struct LayoutCase {
    const char* name;
    // Aggregate-initialised in the order Widths, SortColumn, Ascending, as the cases below show,
    // e.g. {{110}, 9, true}.
    TListLayout stored;
    // The sort section, order and first column width the header must show after ApplyListLayout.
    int sortColumn;
    Qt::SortOrder order;
    int firstWidth;
};

class StoredLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(StoredLayout, IsFittedToTheColumns)
{
    TInboxModel model;
    TListSortProxy proxy(InboxSortStyles());
    proxy.setSourceModel(&model);
    QTreeView view;
    view.setModel(&proxy);
    view.setSortingEnabled(true);
    // Turned off so the header does not resize the last section to fill the view, which keeps the
    // stored widths as they are.
    view.header()->setStretchLastSection(false);
    ApplyListLayout(view, GetParam().stored);
    EXPECT_EQ(view.header()->sortIndicatorSection(), GetParam().sortColumn);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), GetParam().order);
    EXPECT_EQ(view.header()->sectionSize(0), GetParam().firstWidth);

    // Reading the layout back must give one width per inbox column (InboxColumnCount), whether one
    // or eight widths were stored.
    const TListLayout captured = CaptureListLayout(view);
    EXPECT_EQ(captured.SortColumn, GetParam().sortColumn);
    EXPECT_EQ(captured.Ascending, GetParam().order == Qt::AscendingOrder);
    EXPECT_EQ(captured.Widths.size(), static_cast<std::size_t>(InboxColumnCount));
}

// "AsStored" keeps column 1 descending. A stored sort column of 9 falls back to InboxAccount. Of
// eight widths, only the first, 130, is checked.
INSTANTIATE_TEST_SUITE_P(
    Lists, StoredLayout,
    testing::Values(LayoutCase{"AsStored", {{120, 200, 60, 90, 80}, 1, false}, 1, Qt::DescendingOrder, 120},
                    // A sort column past the last one sorts by "Account".
                    LayoutCase{"SortColumnBeyondTheLast", {{110}, 9, true}, InboxAccount, Qt::AscendingOrder, 110},
                    // Widths for columns the list does not have are skipped.
                    LayoutCase{"MoreWidthsThanColumns", {{130, 1, 1, 1, 1, 1, 1, 1}, 0, true}, 0, Qt::AscendingOrder,
                               130}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bm

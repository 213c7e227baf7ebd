// The errors window: rows per message line, wrapping to the Message column,
// appending while open, the single instance and its freeing on close.
#include "ui/showerrorsfrm.h"

#include "core/datetimeU.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace bm {
namespace {

// One unit per byte: wrapping at a column of N characters.
int Chars(std::string_view text)
{
    return static_cast<int>(text.size());
}

struct WrapCase {
    const char* Name;
    std::string Line;
    int Width;
    std::vector<std::string> Pieces;
};

class ErrorsWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(ErrorsWrap, Pieces)
{
    EXPECT_EQ(WrapToWidth(GetParam().Line, GetParam().Width, Chars), GetParam().Pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ErrorsWrap,
    testing::Values(
        WrapCase{"Empty", "", 10, {""}},
        WrapCase{"Fits", "short line", 10, {"short line"}},
        WrapCase{"AtTheLastSpace", "one two three four", 10, {"one two", "three four"}},
        WrapCase{"AfterAComma", "alpha,beta gamma", 7, {"alpha,", "beta", "gamma"}},
        WrapCase{"AfterAFullStop", "Refused.Try later", 9, {"Refused.", "Try later"}},
        WrapCase{"AfterAColon", "Error:connection lost", 12, {"Error:", "connection", "lost"}},
        WrapCase{"NoBreakCutsAtTheWidth", "abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        WrapCase{"LongWordAfterShortOne", "ab cdefghijkl", 5, {"ab", "cdefg", "hijkl"}},
        WrapCase{"BlanksAroundTheCutTrimmed", "aaaa    bbbb", 6, {"aaaa", "bbbb"}},
        WrapCase{"TrailingBlanksAddNoRow", "aaaa bbbb      ", 9, {"aaaa bbbb"}},
        WrapCase{"UnicodeNeverSplit", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},
        WrapCase{"ZeroWidthStillProgresses", "abc", 0, {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TError MakeError(std::string message, std::string account, TDateTime time = EncodeDateTime(TDateTimeParts{2026, 12, 11, 9, 5, 7, 0}))
{
    return TError{std::move(message), time, std::move(account)};
}

TEST(ErrorsRows, ThreeLinesGiveThreeRowsWithTimeAndAccountOnTheFirst)
{
    const std::vector<TErrorRow> rows =
        ErrorRowsOf({MakeError("first\r\nsecond\r\nthird", "Home")}, 1000, Chars);
    const std::vector<TErrorRow> expected = {
        {"11/12/2026 09:05:07", "Home", "first"}, {"", "", "second"}, {"", "", "third"}};
    EXPECT_EQ(rows, expected);
}

TEST(ErrorsRows, WrappedPiecesContinueOnRowsWithoutTimeOrAccount)
{
    const std::vector<TErrorRow> rows = ErrorRowsOf(
        {MakeError("one two three\r\nfour", "A"), MakeError("five", "General")}, 8, Chars);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Message, "one two");
    EXPECT_EQ(rows[0].Account, "A");
    EXPECT_EQ(rows[1], (TErrorRow{"", "", "three"}));
    EXPECT_EQ(rows[2], (TErrorRow{"", "", "four"}));
    EXPECT_EQ(rows[3].Account, "General");
    EXPECT_FALSE(rows[3].Time.empty());
}

class ErrorsForm : public testing::Test {
protected:
    TErrorList list_;
};

TEST_F(ErrorsForm, TitleTextColumnsAndNames)
{
    TShowErrorsForm form;
    EXPECT_EQ(form.windowTitle(), QString("Brixmoor - Errors"));
    EXPECT_FALSE(form.isModal());
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form.testAttribute(Qt::WA_DeleteOnClose));
    auto* caption = form.findChild<QLabel*>("CaptionLbl");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QString("The following error(s) has occured:"));
    auto* view = form.findChild<QTreeView*>("ErrorsLV");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->accessibleName().isEmpty());
    const QAbstractItemModel* model = view->model();
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QString("Time"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString("Account"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QString("Message"));
    auto* ok = form.findChild<QPushButton*>("OKBtn");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QString("OK"));
    form.setAttribute(Qt::WA_DeleteOnClose, false); // on the stack here
}

TEST_F(ErrorsForm, TwoErrorsAddedWhileOpenAreAppendedAndTheListEmptied)
{
    QPointer<TShowErrorsForm> holder;
    list_.Add(MakeError("first error", "A"));
    TShowErrorsForm* form = ShowErrors(holder, nullptr, list_);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(list_.Count(), 0u);
    ASSERT_EQ(form->Model().rowCount(), 1);

    list_.Add(MakeError("second error", "B"));
    list_.Add(MakeError("third\r\nerror", "C"));
    EXPECT_EQ(ShowErrors(holder, nullptr, list_), form) << "at most one window";
    EXPECT_EQ(list_.Count(), 0u);
    const std::vector<TErrorRow>& rows = form->Model().Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Message, "first error");
    EXPECT_EQ(rows[1].Account, "B");
    EXPECT_EQ(rows[2].Account, "C");
    EXPECT_EQ(rows[3], (TErrorRow{"", "", "error"}));

    form->findChild<QPushButton*>("OKBtn")->click();
    EXPECT_FALSE(form->isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(holder.isNull()) << "closing frees the window";
}

TEST_F(ErrorsForm, ALongLineWrapsToTheMessageColumn)
{
    std::string longLine;
    for (int i = 0; i < 60; ++i)
        longLine += "word" + std::to_string(i) + " ";
    list_.Add(MakeError(longLine, "A"));
    TShowErrorsForm form;
    form.setAttribute(Qt::WA_DeleteOnClose, false); // on the stack here
    const int width = form.MessageWrapWidth();
    EXPECT_GT(width, form.TextWidth("word10 word11 word12"));
    form.AddWaitingErrors(list_);
    const std::vector<TErrorRow>& rows = form.Model().Rows();
    ASSERT_GT(rows.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LE(form.TextWidth(rows[i].Message), width) << rows[i].Message;
        if (i > 0) {
            EXPECT_TRUE(rows[i].Time.empty() && rows[i].Account.empty());
        }
        joined += (i ? " " : "") + rows[i].Message;
    }
    EXPECT_EQ(joined + " ", longLine) << "nothing lost at the cuts";
}

} // namespace
} // namespace bm

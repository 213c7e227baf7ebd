// The message box: the suppress setting, the exit confirmation's check box,
// the buttons and their defaults, the answerer hook and the open-box count.
#include "ui/MsgBoxFr.h"

#include "tests/ui/ui_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace bm {
namespace {

// The exit question is passed as three ready lines, so no splitting happens. The tests compare
// both the labels shown and the request's Lines with these entries.
const std::vector<std::string> kExitLines = {
    "Are you sure that you want to close Brixmoor? If you",
    "do so, you won't be able to send or retrieve mail with",
    "your mail client until you restart it!",
};

// Passing the setting gives the box its Don't show check box. No default answer is passed here.
TMsgAnswer ConfirmExit(TBooleanSetting& showCloseMsg)
{
    return ShowMessageLines(nullptr, kExitLines, "Confirm", &showCloseMsg, TMsgIcon::Question, TMsgButtons::YesNo);
}

// findChild gives null when the box lacks that button. The shown-box test below uses this to list
// only the buttons present.
QPushButton* Button(QDialog* box, const char* name)
{
    return box->findChild<QPushButton*>(name);
}

// --- Suppressed boxes ---------------------------------------------------------

struct SuppressedCase {
    const char* Name;
    TMsgButtons Buttons;
    TMsgAnswer Expected;
};

class MsgBoxSuppressed : public testing::TestWithParam<SuppressedCase> {};

// With the setting true, the box is neither shown nor handed to the answerer. The result is the
// button set's suppressed answer, Ok or Yes, and the setting stays true.
TEST_P(MsgBoxSuppressed, ATrueSettingAnswersWithoutShowing)
{
    test::TestSettings reg;
    TBooleanSetting setting(reg.Settings(), "State", "ShowCloseMsg");
    setting.Set(true);
    int asked = 0;
    // Answers Cancel, which no case expects, and counts calls, so any call to the answerer would
    // show up twice.
    TScopedMsgBoxAnswerer answerer([&](const TMsgBoxRequest&) {
        ++asked;
        return TMsgAnswer::Cancel;
    });
    EXPECT_EQ(ShowMessageLines(nullptr, {"line"}, "Title", &setting, TMsgIcon::Question, GetParam().Buttons),
              GetParam().Expected);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(setting.Get());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MsgBoxSuppressed,
                         testing::Values(SuppressedCase{"OkCancel", TMsgButtons::OkCancel, TMsgAnswer::Ok},
                                         SuppressedCase{"YesNo", TMsgButtons::YesNo, TMsgAnswer::Yes},
                                         SuppressedCase{"YesNoCancel", TMsgButtons::YesNoCancel, TMsgAnswer::Yes},
                                         SuppressedCase{"Ok", TMsgButtons::Ok, TMsgAnswer::Ok}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- The exit confirmation ----------------------------------------------------

TEST(MsgBoxExit, ShownBoxTickedAndAnsweredNoWritesTheSetting)
{
    test::TestSettings reg;
    TBooleanSetting showCloseMsg(reg.Settings(), "State", "ShowCloseMsg");
    {
        // An empty answerer lets the real dialog be shown, and the WhenModalShown callback
        // inspects and answers it while it is modal.
        TScopedMsgBoxAnswerer shown({}); // the real box this time
        bool seenUnchecked = false;
        QStringList lines;
        int openWhileShown = 0;
        // While the box is modal the callback checks that the box starts unticked, and reads its
        // line labels, title, stay-on-top flag and Yes as the default. It then ticks the box and
        // clicks No.
        test::WhenModalShown("MsgBox", [&](QDialog* box) {
            // This is counted while the box is open: the box counts itself among the open boxes,
            // and the count returns to 0 once it closes.
            openWhileShown = OpenMessageBoxes();
            auto* check = box->findChild<QCheckBox*>("DontShowCB");
            ASSERT_NE(check, nullptr);
            seenUnchecked = !check->isChecked();
            EXPECT_EQ(check->text(), QString(" Don't show this message again"));
            for (auto* label : box->findChildren<QLabel*>())
                if (label->objectName().startsWith("Line"))
                    lines << label->text();
            EXPECT_EQ(box->windowTitle(), QString("Confirm"));
            EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(Button(box, "YesBtn")->isDefault());
            check->setChecked(true);
            Button(box, "NoBtn")->click();
        });
        EXPECT_EQ(ConfirmExit(showCloseMsg), TMsgAnswer::No);
        EXPECT_TRUE(seenUnchecked);
        EXPECT_EQ(lines, QStringList({QString::fromStdString(kExitLines[0]), QString::fromStdString(kExitLines[1]),
                                      QString::fromStdString(kExitLines[2])}));
        EXPECT_EQ(openWhileShown, 1);
        EXPECT_EQ(OpenMessageBoxes(), 0);
    }
    // A ticked box stores true even though the answer was No, so skipping the question later does
    // not depend on the answer given.
    EXPECT_TRUE(showCloseMsg.Get());
    EXPECT_TRUE(reg.StoredBool("State", "ShowCloseMsg")) << "written through at once";
    // The next exit closes at once: Yes without a box (the test main's
    // answerer fails any box that is shown).
    EXPECT_EQ(ConfirmExit(showCloseMsg), TMsgAnswer::Yes);
}

// Tick is what the answerer reports as the check box state. StoredAfter equals Tick in every row
// of the table below, whatever the Answer.
struct HookCase {
    const char* Name;
    bool Tick;
    TMsgAnswer Answer;
    bool StoredAfter;
};

class MsgBoxExitHook : public testing::TestWithParam<HookCase> {};

TEST_P(MsgBoxExitHook, TheBoxStateReachesTheSetting)
{
    test::TestSettings reg;
    TBooleanSetting showCloseMsg(reg.Settings(), "State", "ShowCloseMsg");
    TMsgBoxRequest seen;
    int open = 0;
    // The answerer records the request before changing it, so seen shows the unticked box the
    // request starts with. Writing SuppressChecked back is how an answerer reports a tick.
    TScopedMsgBoxAnswerer answerer([&](TMsgBoxRequest& request) {
        seen = request;
        open = OpenMessageBoxes();
        request.SuppressChecked = GetParam().Tick;
        return GetParam().Answer;
    });
    EXPECT_EQ(ConfirmExit(showCloseMsg), GetParam().Answer);
    EXPECT_EQ(seen.Lines, kExitLines);
    EXPECT_EQ(seen.Title, "Confirm");
    EXPECT_EQ(seen.Icon, TMsgIcon::Question);
    EXPECT_EQ(seen.Buttons, TMsgButtons::YesNo);
    // ConfirmExit passes no default, so Yes, the first button of YesNo, becomes the default.
    EXPECT_EQ(seen.DefaultAnswer, TMsgAnswer::Yes);
    EXPECT_TRUE(seen.HasSuppressBox);
    EXPECT_FALSE(seen.SuppressChecked);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(OpenMessageBoxes(), 0);
    EXPECT_EQ(showCloseMsg.Get(), GetParam().StoredAfter);
    EXPECT_EQ(reg.StoredBool("State", "ShowCloseMsg"), GetParam().StoredAfter);
}

// All four pairs of tick and answer are covered: the stored value follows the tick alone.
INSTANTIATE_TEST_SUITE_P(Answers, MsgBoxExitHook,
                         testing::Values(HookCase{"TickedNo", true, TMsgAnswer::No, true},
                                         HookCase{"TickedYes", true, TMsgAnswer::Yes, true},
                                         HookCase{"UntickedNo", false, TMsgAnswer::No, false},
                                         HookCase{"UntickedYes", false, TMsgAnswer::Yes, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- Plain boxes --------------------------------------------------------------

TEST(MsgBox, ShowMessageSplitsLinesAndHonoursTheDefault)
{
    TMsgBoxRequest seen;
    TScopedMsgBoxAnswerer answerer([&](const TMsgBoxRequest& request) {
        seen = request;
        return TMsgAnswer::No;
    });
    // The text is split at \r\n into two lines. The default of No is kept because No is one of the
    // buttons, and there is no suppress check box because no setting is passed.
    EXPECT_EQ(ShowMessage(nullptr, "Brixmoor is currently checking your mailbox,\r\nand can't be terminated.",
                          "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No),
              TMsgAnswer::No);
    EXPECT_EQ(seen.Lines,
              (std::vector<std::string>{"Brixmoor is currently checking your mailbox,", "and can't be terminated."}));
    EXPECT_EQ(seen.DefaultAnswer, TMsgAnswer::No);
    EXPECT_FALSE(seen.HasSuppressBox);
    // A default that is not among the buttons leaves the first one.
    ShowMessage(nullptr, "x", "Error", TMsgIcon::Exclamation, TMsgButtons::Ok, TMsgAnswer::No);
    EXPECT_EQ(seen.DefaultAnswer, TMsgAnswer::Ok);
    EXPECT_EQ(seen.Icon, TMsgIcon::Exclamation);
}

TEST(MsgBox, AShownBoxHasItsButtonsInOrderAndEscapeCancels)
{
    // The real box is shown with a default of No. Its buttons are looked up by object name in the
    // order Yes, No, Cancel, OK, so only the ones present are listed.
    TScopedMsgBoxAnswerer shown({});
    QStringList names, captions, accessible;
    bool noCheckBox = false;
    test::WhenModalShown("MsgBox", [&](QDialog* box) {
        for (const char* name : {"YesBtn", "NoBtn", "CancelBtn", "OKBtn"})
            if (auto* b = Button(box, name)) {
                names << name;
                captions << b->text();
                accessible << b->accessibleName();
            }
        noCheckBox = box->findChild<QCheckBox*>("DontShowCB") == nullptr;
        EXPECT_TRUE(Button(box, "NoBtn")->isDefault());
        EXPECT_FALSE(box->accessibleName().isEmpty());
        // reject is what Escape and the title bar's close button do, and it must give Cancel.
        box->reject(); // Escape, the close button
    });
    EXPECT_EQ(ShowMessage(nullptr, "Save?", "Confirm", TMsgIcon::Question, TMsgButtons::YesNoCancel, TMsgAnswer::No),
              TMsgAnswer::Cancel);
    EXPECT_EQ(names, QStringList({"YesBtn", "NoBtn", "CancelBtn"}));
    // Captions carry & for the keyboard mnemonic, while accessible names are the plain words.
    EXPECT_EQ(captions, QStringList({"&Yes", "&No", "&Cancel"}));
    EXPECT_EQ(accessible, QStringList({"Yes", "No", "Cancel"}));
    // With no setting passed, the box has no Don't show check box.
    EXPECT_TRUE(noCheckBox);
}

struct ButtonsCase {
    const char* Name;
    TMsgButtons Buttons;
    std::vector<TMsgAnswer> Shown;
    TMsgAnswer Suppressed;
};

class MsgBoxButtons : public testing::TestWithParam<ButtonsCase> {};

TEST_P(MsgBoxButtons, OrderAndSuppressedAnswer)
{
    // ButtonsOf lists a set's answers in display order, and SuppressedAnswer is its first entry in
    // every row below: Ok, Yes, Yes, Ok.
    EXPECT_EQ(ButtonsOf(GetParam().Buttons), GetParam().Shown);
    EXPECT_EQ(SuppressedAnswer(GetParam().Buttons), GetParam().Suppressed);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MsgBoxButtons,
    testing::Values(ButtonsCase{"OkCancel", TMsgButtons::OkCancel, {TMsgAnswer::Ok, TMsgAnswer::Cancel}, TMsgAnswer::Ok},
                    ButtonsCase{"YesNo", TMsgButtons::YesNo, {TMsgAnswer::Yes, TMsgAnswer::No}, TMsgAnswer::Yes},
                    ButtonsCase{"YesNoCancel", TMsgButtons::YesNoCancel,
                                {TMsgAnswer::Yes, TMsgAnswer::No, TMsgAnswer::Cancel}, TMsgAnswer::Yes},
                    ButtonsCase{"Ok", TMsgButtons::Ok, {TMsgAnswer::Ok}, TMsgAnswer::Ok}),
    [](const auto& info) { return std::string(info.param.Name); });

struct SplitCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Lines;
};

class MsgBoxSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(MsgBoxSplit, Lines)
{
    EXPECT_EQ(SplitMessageLines(GetParam().Text), GetParam().Lines);
}

// An empty text still gives one empty line and a trailing \r\n gives a trailing empty line. An
// empty middle line is kept, and a bare \n splits like \r\n.
INSTANTIATE_TEST_SUITE_P(Texts, MsgBoxSplit,
                         testing::Values(SplitCase{"Empty", "", {""}}, SplitCase{"One", "one", {"one"}},
                                         SplitCase{"CrLf", "a\r\nb", {"a", "b"}},
                                         SplitCase{"BareLf", "a\nb", {"a", "b"}},
                                         SplitCase{"TrailingCrLf", "a\r\n", {"a", ""}},
                                         SplitCase{"EmptyMiddle", "a\r\n\r\nb", {"a", "", "b"}}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace bm

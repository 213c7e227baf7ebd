// The window's setup commands in the Tools menu: the removal closes the
// window only after its question, and not during a Mail check.

#include "tests/ui/mainfrm_support.h"

#include <QMenu>
#include <QMenuBar>

namespace bm {
namespace {

using C = TCommand;
using test::MainFormTest;

// The menu's actions are read in menu order with separators skipped, so the expected list fixes
// both which commands the Tools menu holds and their order. Both captions end in the single
// ellipsis character, not three dots.
TEST_F(MainFormTest, TheToolsMenuOffersTheSetupAndTheRemoval)
{
    Open();
    auto& tools = Child<QMenu>("ToolsMenu");
    std::vector<std::string> names;
    for (QAction* action : tools.actions())
        if (!action->isSeparator())
            names.push_back(action->objectName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string> {"EditAccountsAction", "OptionsAction", "SetupMailProgramsAction",
                                                "RemoveBrixmoorAction"}));
    EXPECT_EQ(form->Action(C::SetupMailPrograms)->text(), "Set up mail programs\u2026");
    EXPECT_EQ(form->Action(C::RemoveBrixmoor)->text(), "Restore mail programs and remove Brixmoor's data\u2026");
}

TEST_F(MainFormTest, TheRemovalClosesTheWindowOnlyAfterItsQuestion)
{
    Open();
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::Closed, [&] { closed = true; });
    // Only the first box is queued as No. Once the queue is empty BoxAnswers answers Yes, so the
    // second trigger below goes through without another Then.
    boxes.Then(TMsgAnswer::No);
    form->Enabler();
    ASSERT_TRUE(form->Action(C::RemoveBrixmoor)->isEnabled()) << core->Checking() << core->Cleaning();
    form->Action(C::RemoveBrixmoor)->trigger();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].DefaultAnswer, TMsgAnswer::No);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(form->UninstallRequested());

    form->Action(C::RemoveBrixmoor)->trigger();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(form->UninstallRequested());
}

TEST_F(MainFormTest, TheRemovalIsRefusedWhileACheckRuns)
{
    Open();
    core->Checks().CheckMail(true);
    ASSERT_TRUE(core->Checking());
    form->Enabler();
    EXPECT_FALSE(form->Action(C::RemoveBrixmoor)->isEnabled());
    EXPECT_FALSE(form->Action(C::SetupMailPrograms)->isEnabled());
    // This is called directly because triggering a disabled QAction does nothing. The command
    // itself must still refuse, with a Warning box instead of the removal question.
    form->RemoveBrixmoorCommand();
    ASSERT_EQ(boxes.Asked.size(), 1u);
    EXPECT_EQ(boxes.Asked[0].Title, "Warning");
    EXPECT_FALSE(form->UninstallRequested());
    // Finishing the fake checker's run ends the check started above before the fixture is torn
    // down.
    checker.Last().Finish();
}

} // namespace
} // namespace bm

/*
 * Tests the program's entry. SelectRun chooses the run from the first argument only, and only an
 * exact match counts. The module start-up and shutdown steps run in a fixed order, and a guarded
 * run of steps goes on after a failure. BrixmoorMain's exit code, and which hook it calls, depend
 * on the run, on whether a window hook is given, on the display and on the instance lock.
 * ScopedDisplay sets or clears DISPLAY for one test, removes WAYLAND_DISPLAY, and puts both back
 * afterwards.
 */
#include "app/brixmoor.h"

#include "app/securitymdl.h"
#include "core/commonsU.h"
#include "platform/instancelock.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace bm {
namespace {

// One command line with its expected run. The name is both the test name and what a failure
// prints.
struct RunCase {
    const char* name;
    std::vector<std::string> args;
    TRunKind expected;
};

// Makes a failing case print its name instead of gtest's byte dump.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(SelectRunTest, FirstArgumentChoosesTheRun)
{
    EXPECT_EQ(SelectRun(GetParam().args), GetParam().expected);
}

// Only "/INSTALL" and "/UNINSTALL" written exactly as here, and the three double-dash options,
// choose a run. Other case, an extra letter, a trailing blank, an empty argument, "-v", or an
// option that is not first all end the program.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SelectRunTest,
    testing::Values(
        RunCase {"none", {}, TRunKind::Normal},
        RunCase {"install", {"/INSTALL"}, TRunKind::Install},
        RunCase {"install_with_mode", {"/INSTALL", "EXPRESS"}, TRunKind::Install},
        RunCase {"uninstall", {"/UNINSTALL"}, TRunKind::Uninstall},
        RunCase {"install_lower_case_ends", {"/install"}, TRunKind::End},
        RunCase {"uninstall_mixed_case_ends", {"/Uninstall"}, TRunKind::End},
        RunCase {"install_prefix_ends", {"/INSTALLX"}, TRunKind::End},
        RunCase {"install_with_blank_ends", {"/INSTALL "}, TRunKind::End},
        RunCase {"empty_argument_ends", {""}, TRunKind::End},
        RunCase {"only_first_counts", {"other", "/INSTALL"}, TRunKind::End},
        RunCase {"headless", {"--headless"}, TRunKind::Headless},
        RunCase {"help", {"--help"}, TRunKind::Help},
        RunCase {"version", {"--version"}, TRunKind::Version},
        RunCase {"dash_v_ends", {"-v"}, TRunKind::End},
        RunCase {"headless_second_ignored", {"--headless", "--help"}, TRunKind::Headless}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(LifeSteps, ModuleStartUpAndShutdownOrder)
{
    std::vector<std::string> init, shutdown;
    for (const auto& s : ModuleInitSteps())
        init.push_back(s.Name);
    for (const auto& s : ModuleShutdownSteps())
        shutdown.push_back(s.Name);
    // Both lists are compared in full, order included. Shutdown runs fewer steps than start-up.
    EXPECT_EQ(init, (std::vector<std::string>{"filters", "known messages", "reply templates", "options",
                                              "accounts", "trace log", "error list",
                                              "friends list and blacklist"}));
    EXPECT_EQ(shutdown,
              (std::vector<std::string>{"known messages", "friends list and blacklist", "filters", "trace log"}));
}

TEST(LifeSteps, GuardedStepsGoOnAfterAFailure)
{
    std::vector<std::string> ran;
    std::vector<TLifeStep> steps = {
        {"one", [&] { ran.push_back("one"); }},
        {"fails", [&] { throw std::runtime_error("disk full"); }},
        {"placeholder", {}},
        {"three", [&] { ran.push_back("three"); }},
    };
    // Guarded: the throwing step and the step without a function both leave the run going, so
    // "three" still runs.
    RunLifeSteps(steps, true);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "three"}));
    ran.clear();
    // Unguarded: the failure of the second step propagates, so nothing after "one" runs.
    EXPECT_THROW(RunLifeSteps(steps, false), std::runtime_error);
    EXPECT_EQ(ran, std::vector<std::string>{"one"});
}

TEST(BrixmoorMain, EndRunsDoNothingAndExitZero)
{
    // Each of these ends with exit code 0 under the default settings, without reaching a window.
    for (std::string arg : {"/install", "--version", "--help", "anything"}) {
        std::string prog = "brixmoor";
        char* argv[] = {prog.data(), arg.data(), nullptr};
        EXPECT_EQ(BrixmoorMain(2, argv), 0) << arg;
    }
}

} // namespace
} // namespace bm

namespace bm {
namespace {

using namespace std::chrono_literals;

class ScopedDisplay {
public:
    explicit ScopedDisplay(const char* value)
    {
        if (const char* old = std::getenv("DISPLAY"))
            old_ = old;
        // A null value removes the variable, which stands for having no display at all.
        value ? setenv("DISPLAY", value, 1) : unsetenv("DISPLAY");
        if (const char* w = std::getenv("WAYLAND_DISPLAY"))
            wayland_ = w;
        // Without WAYLAND_DISPLAY, only DISPLAY decides whether a display exists.
        unsetenv("WAYLAND_DISPLAY");
    }
    ~ScopedDisplay()
    {
        // An empty old value counts as unset, so a DISPLAY that was empty at first comes back
        // unset.
        old_.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", old_.c_str(), 1);
        if (!wayland_.empty())
            setenv("WAYLAND_DISPLAY", wayland_.c_str(), 1);
    }

private:
    std::string old_, wayland_;
};

int RunWith(const char* arg, const TRunSettings& settings)
{
    std::string prog = "brixmoor", a = arg ? arg : "";
    char* argv[] = {prog.data(), a.data(), nullptr};
    // A null argument gives argc 1, a command line with no argument, which is the normal run.
    return BrixmoorMain(arg ? 2 : 1, argv, settings);
}

TEST(BrixmoorMain, WindowRunHoldsTheLockWhenADisplayExists)
{
    ScopedDisplay display(":0");
    bool ran = false, locked = false;
    TRunSettings settings;
    settings.ShutdownDrain = 0ms;
    settings.RunMainWindow = [&](TSecurity&, std::function<void()>&) {
        ran = true;
        // Inside the window hook, the lock of this run is held, so another copy's check sees it as
        // taken.
        locked = TInstanceLock("BrixmoorMutex").IsAnotherRunning(0ms);
    };
    EXPECT_EQ(RunWith(nullptr, settings), 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(locked);
    EXPECT_FALSE(TInstanceLock("BrixmoorMutex").IsAnotherRunning(0ms)); // released at the end
}

TEST(BrixmoorMain, WithoutADisplayTheNormalRunIsHeadless)
{
    for (const char* arg : {static_cast<const char*>(nullptr), "--headless"}) {
        ScopedDisplay display(arg ? ":0" : nullptr);
        bool ran = false;
        TRunSettings settings;
        settings.ShutdownDrain = 0ms;
        settings.RunMainWindow = [&](TSecurity&, std::function<void()>&) { ran = true; };
        // Ends the headless event loop as a close request would.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        EXPECT_EQ(RunWith(arg, settings), 0);
        EXPECT_FALSE(ran) << (arg ? arg : "(none)");
    }
}

// The window run (and with it the window's application object) only for
// the normal run with a window given and a display to show it on.
TEST(BrixmoorMain, WindowRunNeedsTheNormalRunAWindowAndADisplay)
{
    struct Case {
        TRunKind kind;
        bool window;
        const char* display;
        bool expected;
    };
    const Case cases[] = {
        {TRunKind::Normal, true, ":0", true},
        {TRunKind::Normal, true, nullptr, false},
        {TRunKind::Normal, false, ":0", false},
        {TRunKind::Headless, true, ":0", false},
        {TRunKind::Install, true, ":0", false},
        {TRunKind::Uninstall, true, ":0", false},
    };
    for (const Case& c : cases) {
        ScopedDisplay display(c.display);
        TRunSettings settings;
        if (c.window)
            settings.RunMainWindow = [](TSecurity&, std::function<void()>&) {};
        EXPECT_EQ(IsWindowRun(c.kind, settings), c.expected)
            << static_cast<int>(c.kind) << " window " << c.window << " display " << (c.display ? c.display : "-");
    }
}

// The install run shows the wizard for its request and nothing else; the
// uninstall run hands over to its steps, with windows only on a display.
TEST(BrixmoorMain, SetupRunsGoToTheirHooks)
{
    ScopedDisplay display(":0");
    std::vector<std::string> calls;
    TRunSettings settings;
    settings.CloseWait = 0ms;
    settings.CloseSettle = 0ms;
    settings.RunMainWindow = [&](TSecurity&, std::function<void()>&) { calls.push_back("window"); };
    settings.RunSetupWizard = [&](const std::string& request) {
        calls.push_back("wizard " + request);
        return true;
    };
    settings.RunUninstallSteps = [&](bool withWindows) { calls.push_back(withWindows ? "uninstall windows" : "uninstall"); };
    std::string prog = "brixmoor", install = "/INSTALL", mode = "ACCOUNTS";
    char* withMode[] = {prog.data(), install.data(), mode.data(), nullptr};
    // "/INSTALL ACCOUNTS" passes its mode on to the wizard. "/INSTALL" alone passes "NONE".
    EXPECT_EQ(BrixmoorMain(3, withMode, settings), 0);
    EXPECT_EQ(RunWith("/INSTALL", settings), 0);
    EXPECT_EQ(RunWith("/UNINSTALL", settings), 0);
    {
        ScopedDisplay none(nullptr);
        EXPECT_EQ(RunWith("/UNINSTALL", settings), 0);
        // With no display, the install run fails with 1 without calling the wizard, while
        // uninstall still runs its steps without windows. The window hook is never called in any
        // setup run.
        EXPECT_EQ(RunWith("/INSTALL", settings), 1) << "a wizard that cannot be shown is not a finished setup";
    }
    EXPECT_EQ(calls, (std::vector<std::string> {"wizard ACCOUNTS", "wizard NONE", "uninstall windows", "uninstall"}));
}

// What the window's removal command leaves for the end goes after the
// module shutdown, which writes the trace log into the data folder last.
TEST(BrixmoorMain, PathsToRemoveGoAfterTheLastWrite)
{
    ScopedDisplay display(":0");
    const std::filesystem::path doomed = GetDataFolder() / "doomed";
    std::filesystem::create_directories(doomed / "inner");
    TRunSettings settings;
    settings.ShutdownDrain = 0ms;
    // Registered during the window run; the folder and its contents are gone once BrixmoorMain has
    // returned.
    settings.RunMainWindow = [&](TSecurity&, std::function<void()>&) { RemoveAtExit({doomed}); };
    EXPECT_EQ(RunWith(nullptr, settings), 0);
    EXPECT_FALSE(std::filesystem::exists(doomed));
}

TEST(BrixmoorMain, SecondCopyEndsAtOnceWithZero)
{
    TInstanceLock first("BrixmoorMutex");
    ASSERT_TRUE(first.TryAcquire(0ms));
    bool ran = false;
    TRunSettings settings;
    // A zero lock wait makes the second copy give up at once instead of waiting for the lock.
    settings.LockWait = 0ms;
    settings.RunMainWindow = [&](TSecurity&, std::function<void()>&) { ran = true; };
    ScopedDisplay display(":0");
    EXPECT_EQ(RunWith(nullptr, settings), 0);
    EXPECT_FALSE(ran);
    // The copy that gave way signalled Show to the lock holder before returning 0.
    EXPECT_EQ(first.Wait(), TInstanceSignal::Show);
}

} // namespace
} // namespace bm

#include "app/brixmoor.h"

#include "app/appcoreU.h"
#include "app/checksvc.h"
#include "app/securitymdl.h"
#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/badmailreplyU.h"
#include "config/filtersU.h"
#include "config/optionsU.h"
#include "core/commonsU.h"
#include "core/errorsU.h"
#include "core/loggerU.h"
#include "dialup/rasmdl.h"
#include "platform/privatefiles.h"
#include "platform/registry.h"
#include "store/msgsU.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <utility>
#include <unistd.h>

namespace bm {

namespace {

// A Mail check allocates and frees the text of every message. By default
// the allocator hands the free top of its heap back to the system as soon
// as it passes 128 KB, and the next message faults the same pages in again,
// zeroed: a check with tens of thousands of records in memory spent about a
// quarter of its thread doing that. The freed memory is kept during the work
// instead and given back when a check has ended (malloc_trim there).
void KeepFreedMemoryDuringWork()
{
#ifdef __GLIBC__
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
#endif
}

// --- Command line ---------------------------------------------------------------

struct TRunArgument {
    const char* Argument;
    TRunKind Kind;
};

const TRunArgument kRunArguments[] = {
    {"/INSTALL", TRunKind::Install},
    {"/UNINSTALL", TRunKind::Uninstall},
    {"--headless", TRunKind::Headless},
    {"--check-mail", TRunKind::CheckMail},
    {"--help", TRunKind::Help},
    {"--version", TRunKind::Version},
};

// --- Termination signals -------------------------------------------------------

// Turns SIGTERM and SIGINT into a call of onSignal on the main thread: the
// handler only writes a byte to a pipe (async-signal-safe); the event loop
// reads it through a socket notifier and does the work there.
class TTerminationWatcher {
public:
    explicit TTerminationWatcher(std::function<void()> onSignal)
    {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("Cannot create the signal pipe");
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, onSignal] {
            char buf[64];
            while (::read(pipe_[0], buf, sizeof buf) > 0) {
            }
            if (onSignal)
                onSignal();
        });
        struct sigaction sa {};
        sa.sa_handler = &TTerminationWatcher::Handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, &oldTerm_);
        sigaction(SIGINT, &sa, &oldInt_);
    }
    ~TTerminationWatcher()
    {
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGINT, &oldInt_, nullptr);
        notifier_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
    }
    TTerminationWatcher(const TTerminationWatcher&) = delete;
    TTerminationWatcher& operator=(const TTerminationWatcher&) = delete;

private:
    static inline int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldTerm_ {};
    struct sigaction oldInt_ {};

    static void Handler(int)
    {
        int saved = errno;
        const char byte = 1;
        if (pipe_[1] >= 0)
            [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
        errno = saved;
    }
};

void Trace(std::string_view text)
{
    WriteTrace({text}, kTraceEvent);
}

// Both lists, each when changed; a failure of the first does not keep the
// second from being written (the first failure is passed on after).
void SaveAddressLists()
{
    std::exception_ptr failure;
    for (TAddressList* list : {static_cast<TAddressList*>(&WhiteList()), static_cast<TAddressList*>(&BlackList())}) {
        try {
            list->SaveIfModified();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// --- The normal run ---------------------------------------------------------------

void PrintLine(const std::string& text)
{
    std::fprintf(stderr, "brixmoor: %s\n", text.c_str());
    std::fflush(stderr);
}

void PrintError(const std::string& account, const std::string& message)
{
    PrintLine("error: " + (account.empty() ? std::string() : account + ": ") + message);
}

// The window-less normal run: the application core alone, from its creation
// to its shutdown, with the events a window would show going to standard
// error (and, through the core, to the trace).
class THeadlessRun {
public:
    THeadlessRun(TSecurity& security, const TRunSettings& settings, std::function<void()>& onTerminate)
        : security_(security)
        , settings_(settings)
        , onTerminate_(onTerminate)
    {
    }

    void Run()
    {
        TAppCore core(ProgramCoreSettings(security_, settings_.ShutdownDrain));
        Connect(core);
        core.Create();
        QCoreApplication::exec();
        core.Shutdown();
        Disconnect();
    }

private:
    TSecurity& security_;
    const TRunSettings& settings_;
    std::function<void()>& onTerminate_;

    void Connect(TAppCore& core)
    {
        QObject::connect(&core, &TAppCore::ServerStarted, [](const std::string& text) { PrintLine(text); });
        QObject::connect(&core, &TAppCore::StartupError,
                         [](const std::string& text) { PrintLine("error: " + text); });
        QObject::connect(&core, &TAppCore::ShowRequested, [] {
            // No window to restore from the tray: the request is traced.
            Trace("Show request");
            PrintLine("show request");
        });
        QObject::connect(&core, &TAppCore::CheckFinished, [](bool localStandIn) {
            PrintLine(localStandIn ? "Finished LocalOnly mail check" : "Finished mail check");
        });
        QObject::connect(&core, &TAppCore::CheckSkipped,
                         [](const std::string& reason) { PrintLine("Mail check skipped: " + reason); });
        QObject::connect(&core, &TAppCore::CloseNow, [] { QCoreApplication::quit(); });
        // ReportError has traced the error already. No errors window takes
        // the list, so it is emptied here: a long run would let it grow.
        OnErrorReported = [](const std::string& account, const std::string& message) {
            PrintError(account, message);
            ErrorList().Clear();
        };
        // Nobody can be asked for another password here: a refused login
        // ends the account's check, and says so, instead of passing silently
        // as a cancelled prompt would.
        core.OnGetCredentials = [](TCredentialsRequest& request) {
            ReportError(request.Reason + " (a run without a window cannot ask for the password)", request.Account);
            return false;
        };
        // Errors of the start-up (an unreadable stored password) came before
        // there was anyone to show them.
        for (const TError& e : ErrorList().TakeAll())
            PrintError(e.Account, e.Message);
        security_.OnceOnly.OnShowRequest = [&core] { core.ShowRequest(); };
        security_.OnceOnly.OnCloseRequest = [&core] { core.CloseRequest(); };
        security_.OnceOnly.OnCheckRequest = [&core] { core.CheckRequest(); };
        QObject::connect(&core, &TAppCore::CheckRequested, [&core] {
            Trace("Check request");
            // The window would ask the user to set the accounts up; here the
            // reason is said instead.
            std::string question;
            switch (core.Checks().CheckCommandProblem(true, question)) {
            case TCheckProblem::None:
                if (!core.Checks().CheckMail(true))
                    PrintLine("Mail check skipped: a check or a cleaning runs");
                return;
            case TCheckProblem::NoAccounts: PrintLine("Mail check skipped: there are no accounts"); return;
            case TCheckProblem::NoDefaultAccounts:
                PrintLine(std::string("Mail check skipped: ") + TCheckService::kNoDefaultAccounts);
                return;
            case TCheckProblem::InvalidAccounts: PrintLine("Mail check skipped: " + question); return;
            }
        });
        onTerminate_ = [&core] {
            Trace("Termination signal");
            core.TerminateRequest();
        };
    }

    void Disconnect()
    {
        onTerminate_ = [] { QCoreApplication::quit(); };
        security_.OnceOnly.OnShowRequest = nullptr;
        security_.OnceOnly.OnCloseRequest = nullptr;
        security_.OnceOnly.OnCheckRequest = nullptr;
        OnErrorReported = nullptr;
    }
};

// checkMail: the desktop menu's "Check mail": the running copy is asked for
// a check, or this copy starts and checks once it is up.
int RunNormal(const TRunSettings& settings, bool checkMail = false)
{
    // Before the lock is taken: from the moment another process can see this
    // copy running, a termination signal must end it in order, never by the
    // default action in the middle of the start-up.
    std::function<void()> onTerminate = [] { QCoreApplication::quit(); };
    TTerminationWatcher watcher([&onTerminate] { onTerminate(); });
    TSecurity security;
    if (!security.OnceOnly.IsFirstInstance(settings.LockWait)) {
        // Another copy runs: wake it and end, without any message.
        if (checkMail)
            security.OnceOnly.SignalCheck();
        else
            security.OnceOnly.SignalShow();
        return 0;
    }
    // The request waits in this copy's own signal socket; the wait thread
    // hands it over once the main thread runs events, when the run has set
    // its handlers (the core holds it until its start-up has ended).
    if (checkMail)
        security.OnceOnly.SignalCheck();
    // Files of an older run (or written under a lax umask) may be readable
    // by others: the quarantine, the trace, the mail and the settings are not.
    if (const int skipped = TightenPrivateTree(GetDataFolder()); skipped > 0)
        Trace("Data folder: " + std::to_string(skipped) + " entries could not be made private");
    if (IsWindowRun(TRunKind::Normal, settings)) {
        settings.RunMainWindow(security, onTerminate);
        return 0;
    }
    THeadlessRun run(security, settings, onTerminate);
    run.Run();
    return 0;
}

// The install run shows only the setup wizard: without a display it says
// so instead of passing for done.
constexpr const char* kNeedsDisplay = "the setup wizard needs a display";

int RunInstall(const std::vector<std::string>& args, const TRunSettings& settings)
{
    const std::string mode = args.size() > 1 ? args[1] : "NONE";
    if (TRASManager().HasEntries()) {
        Options().SetConnect(2);
        Options().SaveToFile();
    }
    Trace("Install run, mode " + mode);
    if (!NeedsWindowApplication(TRunKind::Install, settings)) {
        PrintLine(std::string("error: ") + kNeedsDisplay);
        return 1;
    }
    const bool finished = settings.RunSetupWizard(mode);
    Trace(finished ? "Setup wizard finished" : "Setup wizard cancelled");
    return 0;
}

int RunUninstall(const TRunSettings& settings)
{
    {
        TSecurity security;
        CloseRunningCopy(security.OnceOnly, settings.CloseWait, settings.CloseSettle);
    }
    Trace("Uninstall run");
    if (!settings.RunUninstallSteps)
        return 0;
    const bool withWindows = NeedsWindowApplication(TRunKind::Uninstall, settings);
    if (!withWindows)
        PrintLine("no display: the held mail stays in " + GetDataFolder().string()
                  + "; run /UNINSTALL on the desktop to fetch it with the mail program");
    settings.RunUninstallSteps(withWindows);
    return 0;
}

std::vector<std::filesystem::path>& PathsToRemoveAtExit()
{
    static std::vector<std::filesystem::path> paths;
    return paths;
}

void RemovePathsAtExit()
{
    for (const std::filesystem::path& path : std::exchange(PathsToRemoveAtExit(), {})) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec)
            PrintLine("error: " + path.string() + ": " + ec.message());
    }
}

int PerformRun(TRunKind kind, const std::vector<std::string>& args, const TRunSettings& settings)
{
    switch (kind) {
    case TRunKind::Normal: return RunNormal(settings);
    case TRunKind::CheckMail: return RunNormal(settings, true);
    case TRunKind::Headless: {
        TRunSettings headless = settings;
        headless.RunMainWindow = nullptr;
        return RunNormal(headless);
    }
    case TRunKind::Install: return RunInstall(args, settings);
    case TRunKind::Uninstall: return RunUninstall(settings);
    default: return 0;
    }
}

} // namespace

TRunKind SelectRun(const std::vector<std::string>& args)
{
    if (args.empty())
        return TRunKind::Normal;
    for (const auto& run : kRunArguments)
        if (args[0] == run.Argument)
            return run.Kind;
    return TRunKind::End;
}

std::vector<TLifeStep> ModuleInitSteps()
{
    return {
        {"filters", [] { FilterList().LoadFromFile(); }},
        // InboxList starts empty; KnownList is read (filter names resolved
        // against the filters loaded just before).
        {"known messages", [] {
             TFilterList& filters = FilterList();
             LoadKnownMessages(KnownList(), [&filters](const std::string& name) {
                 std::lock_guard lock(filters.Mutex());
                 return filters.FindByName(name) != nullptr;
             });
         }},
        {"reply templates", [] { BadMailReplies().LoadFromFile(); }},
        {"options", [] { Options().LoadFromFile(); }},
        {"accounts", [] { Accounts().LoadFromFile(); }},
        {"trace log", [] { OpenTrace(); }},
        // The accounts load before the error list and the trace exist; what
        // they could not read is reported now, for the window or the
        // headless run to show.
        {"error list", [] {
             ErrorList();
             for (const TAccountLoadError& e : Accounts().LoadErrors())
                 ReportError(e.Message, e.Account);
         }},
        {"friends list and blacklist", [] {
             WhiteList().LoadFromFile();
             BlackList().LoadFromFile();
         }},
    };
}

std::vector<TLifeStep> ModuleShutdownSteps()
{
    return {
        // Written only when a Mail check finished in this run: a run that
        // never checked leaves the file as it was.
        {"known messages", [] { FinishKnownMessages(InboxList(), KnownList()); }},
        {"friends list and blacklist", [] { SaveAddressLists(); }},
        {"filters", [] { FilterList().SaveIfModified(); }},
        {"trace log", [] {
             FlushTrace();
             CloseTrace();
         }},
    };
}

void RunLifeSteps(const std::vector<TLifeStep>& steps, bool guarded)
{
    for (const auto& step : steps) {
        if (!step.Run)
            continue;
        if (!guarded) {
            step.Run();
            continue;
        }
        try {
            step.Run();
        } catch (const std::exception& e) {
            WriteTrace({"Shutdown step failed", step.Name, e.what()}, kTraceEvent);
        }
    }
}

TAppCoreSettings ProgramCoreSettings(TSecurity& security, std::chrono::milliseconds shutdownDrain)
{
    TAppCoreSettings cs;
    cs.Options = &Options();
    cs.Accounts = &Accounts();
    cs.Friends = &WhiteList();
    cs.Blacklist = &BlackList();
    cs.Filters = &FilterList();
    cs.Replies = &BadMailReplies();
    cs.Inbox = &InboxList();
    cs.Known = &KnownList();
    cs.CleanerRegistry = &Registry();
    cs.ShutdownDrain = shutdownDrain;
    cs.ReleaseInstance = [&security] { security.OnceOnly.Release(); };
    return cs;
}

bool NeedsWindowApplication(TRunKind kind, const TRunSettings& settings)
{
    switch (kind) {
    case TRunKind::Install: return settings.RunSetupWizard && HasDisplay();
    case TRunKind::Uninstall: return settings.RunUninstallSteps && HasDisplay();
    default: return IsWindowRun(kind, settings);
    }
}

void RemoveAtExit(std::vector<std::filesystem::path> paths)
{
    PathsToRemoveAtExit() = std::move(paths);
}

bool IsWindowRun(TRunKind kind, const TRunSettings& settings)
{
    return (kind == TRunKind::Normal || kind == TRunKind::CheckMail) && settings.RunMainWindow && HasDisplay();
}

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    return false;
}

std::string UsageText()
{
    return "Usage: brixmoor [--headless | --check-mail | /INSTALL [mode] | /UNINSTALL | --help | --version]\n"
           "  (none)       start Brixmoor (without a window when no display exists)\n"
           "  --headless   start Brixmoor without a window\n"
           "  --check-mail check mail now (starts Brixmoor when it is not running)\n"
           "  /INSTALL     set up Brixmoor for the installed mail clients\n"
           "  /UNINSTALL   close a running Brixmoor and restore the mail clients\n"
           "  --help       show this text\n"
           "  --version    show the version\n";
}

int BrixmoorMain(int argc, char** argv, const TRunSettings& settings)
{
    KeepFreedMemoryDuringWork();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TRunKind kind = SelectRun(args);
    switch (kind) {
    case TRunKind::End: return 0;
    case TRunKind::Help: std::fputs(UsageText().c_str(), stdout); return 0;
    case TRunKind::Version:
        std::printf("%s\nFile version %s\n", GetProductTitle().c_str(), GetFileVersion().c_str());
        return 0;
    default: break;
    }
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = NeedsWindowApplication(kind, settings) && settings.MakeWindowApplication
                  ? settings.MakeWindowApplication(argc, argv)
                  : std::make_unique<QCoreApplication>(argc, argv);
    try {
        RunLifeSteps(ModuleInitSteps(), false);
        int code = PerformRun(kind, args, settings);
        RunLifeSteps(ModuleShutdownSteps(), true);
        RemovePathsAtExit();
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brixmoor: %s\n", e.what());
        FlushTrace();
        return 1;
    }
}

} // namespace bm

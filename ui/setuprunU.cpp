/*
 * Connects the setup and uninstall logic to the program's dialogs, lists and folders.
 * DialogUninstallHooks and ProgramUninstallSettings package message boxes and program state for
 * UninstallMessages. RunUninstallSteps then restores the mail programs' settings, retrying while
 * one is still running. UninstallFromWindow runs those steps and, only if they succeed and the
 * user answers Yes, schedules the data folder and autostart files for removal at exit.
 */
#include "ui/setuprunU.h"

#include "app/brixmoor.h"
#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/optionsU.h"
#include "core/commonsU.h"
#include "core/loggerU.h"
#include "setup/importacctU.h"
#include "setup/instU.h"
#include "setup/wabU.h"
#include "ui/MsgBoxFr.h"
#include "ui/desktopU.h"
#include "ui/isswizfrm.h"
#include "ui/uninstmsgsqryfrm.h"
#include "ui/uninstwaitmsgsfrm.h"

#include <cstdio>

namespace bm {

namespace {

void ShowErrorBox(const std::string& text)
{
    ShowMessage(nullptr, text, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
}

std::vector<std::string> BookAddresses()
{
    std::vector<std::string> addresses;
    const TAddressBookList book = CollectAddressBookAddresses();
    for (const TAddressBookAddress& a : book.Items())
        addresses.push_back(a.Address);
    return addresses;
}

} // namespace

TUninstallHooks DialogUninstallHooks()
{
    TUninstallHooks hooks;
    hooks.AskChoice = [](const TMessageCounts& counts, int newFriends) {
        return AskUninstallChoice(counts, newFriends);
    };
    hooks.LaunchMailProgram = [] { RunEmailClient(nullptr); };
    hooks.WaitForFetch = [](const std::function<int()>& remaining) { return WaitForMailClient(remaining); };
    hooks.ShowError = ShowErrorBox;
    return hooks;
}

TUninstallSettings ProgramUninstallSettings()
{
    TUninstallSettings s;
    s.Accounts = &Accounts();
    s.Friends = &WhiteList();
    s.DataFolder = GetDataFolder();
    s.DocumentsFolder = GetDocumentsFolder();
    // The function itself is stored, so the address book is read only if the uninstall calls it.
    s.BookAddresses = BookAddresses;
    s.Server = POP3SettingsFromOptions(Options(), Accounts());
    return s;
}

bool RunInstallWizard(const std::string& request)
{
    return RunSetupWizard(request);
}

bool RunUninstallSteps(bool withWindows)
{
    if (withWindows) {
        try {
            // A failure while moving messages is shown but does not stop the restoring of the mail
            // programs below.
            UninstallMessages(ProgramUninstallSettings(), DialogUninstallHooks());
        } catch (const std::exception& e) {
            // The quarantine database could not be opened: nothing was moved.
            ShowErrorBox(e.what());
        }
    }
    // Loops only while a mail program holding its profile is reported and the user answers OK; any
    // success returns true, any other failure false.
    for (;;) {
        try {
            RestoreMailClients(TMailClientPlaces::ForCurrentUser(), ChangeLogPath());
            WriteTrace({"Uninstall", "Mail programs restored"}, kTraceEvent);
            return true;
        } catch (const std::exception& e) {
            WriteTrace({"Uninstall", "Restoring the mail programs", e.what()}, kTraceEvent);
            if (!withWindows) {
                // Without windows no dialog can be shown, so the error goes to stderr and no retry
                // is offered.
                std::fprintf(stderr, "brixmoor: error: %s\n", e.what());
                return false;
            }
            // Only EMailClientRunning is worth a retry, since closing the mail program can clear
            // it.
            const bool running = dynamic_cast<const EMailClientRunning*>(&e) != nullptr;
            if (!running) {
                ShowErrorBox(e.what());
                return false;
            }
            if (ShowMessage(nullptr, e.what(), "Uninstall", TMsgIcon::Exclamation, TMsgButtons::OkCancel)
                != TMsgAnswer::Ok)
                return false;
        }
    }
}

bool RunFirstStartSetup(TRegistryStore& registry, const TAccountList& accounts,
                        const std::function<bool(const std::string& request)>& wizard)
{
    if (!WantsFirstStartSetup(registry, accounts))
        return false;
    WriteTrace({"First start: setup wizard"}, kTraceEvent);
    // The wizard's result is ignored: true means only that the setup was started.
    wizard("BOTH");
    return true;
}

std::string RemoveDataQuestion(const TMessageCounts& counts, int friends, const std::string& dataFolder)
{
    return "Remove Brixmoor's data now?\r\n"
           "This deletes " + std::to_string(counts.Inbox) + " messages in your inbox, "
           + std::to_string(counts.Quarantine) + " messages in your quarantine and your Friends list of "
           + std::to_string(friends) + " entries, with your accounts and settings, in\r\n" + dataFolder
           + "\r\nand Brixmoor no longer starts with the desktop.";
}

void UninstallFromWindow()
{
    if (!RunUninstallSteps(true)) {
        ShowErrorBox("Your mail programs still have Brixmoor's settings, so Brixmoor's data was kept. Close them and "
                     "choose the command again.");
        return;
    }
    const TMessageCounts counts = CountMessages(Accounts(), GetDataFolder());
    const std::string question = RemoveDataQuestion(counts, WhiteList().Count(), GetDataFolder().string());
    // No is the default answer, so Enter keeps the data.
    if (ShowMessage(nullptr, question, "Confirm", TMsgIcon::Question, TMsgButtons::YesNo, TMsgAnswer::No)
        != TMsgAnswer::Yes) {
        WriteTrace({"Uninstall", "Data kept"}, kTraceEvent);
        return;
    }
    WriteTrace({"Uninstall", "Data removed at exit"}, kTraceEvent);
    // The data folder and both autostart entry files are removed when the program ends, not now.
    RemoveAtExit({GetDataFolder(), TOptions::AutostartEntryFile(), TOptions::OlderAutostartEntryFile()});
}

} // namespace bm

#pragma once
// The setup and removal runs as the user meets them: the install run's
// wizard, the uninstall run's steps, the first start that sets itself up,
// and the window's own removal command, which ends in the question whether
// Brixmoor's data may go.
//
// Threads: main thread.

#include "setup/uninstU.h"

#include <functional>
#include <string>

namespace bm {

class TAccountList;
class TRegistryStore;

// The dialogs as UninstallMessages asks through them.
TUninstallHooks DialogUninstallHooks();
// The program's own lists, folders and local POP3 server settings.
TUninstallSettings ProgramUninstallSettings();

// The install run: the wizard for the request; true when finished.
bool RunInstallWizard(const std::string& request);

// The uninstall run after a running copy was closed: with windows
// UninstallMessages with its dialogs; then the mail programs get their
// former settings back. A program that holds its profile is asked to be
// closed (OK tries again, Cancel leaves the change log for a later run);
// without windows the failure is printed. True when the mail programs were
// given back (or there was nothing to give back).
bool RunUninstallSteps(bool withWindows);

// The first start: when the window run begins with "FirstRun" set and no
// account, runs wizard with "BOTH" and gives true; otherwise nothing.
bool RunFirstStartSetup(TRegistryStore& registry, const TAccountList& accounts,
                        const std::function<bool(const std::string& request)>& wizard);

// The question that ends the window's removal command: it names what would
// be deleted.
std::string RemoveDataQuestion(const TMessageCounts& counts, int friends, const std::string& dataFolder);

// The window's removal command once the window and the core have shut down:
// the uninstall steps, then, when the mail programs are back and the user
// says Yes to RemoveDataQuestion, the data folder and the autostart entry
// are removed at the program's end.
void UninstallFromWindow();

} // namespace bm

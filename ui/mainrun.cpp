#include "ui/mainrun.h"

#include "app/brixmoor.h"
#include "app/securitymdl.h"
#include "config/optionsU.h"
#include "core/commonsU.h"
#include "core/errorsU.h"
#include "platform/registry.h"
#include "config/acctU.h"
#include "ui/isswizfrm.h"
#include "ui/mainfrm.h"
#include "ui/setuprunU.h"

#include <QApplication>
#include <QDialog>
#include <QSessionManager>

namespace bm {

void RunMainWindow(TSecurity& security, std::function<void()>& onTerminate)
{
    // Dialogs closed while the window waits in the tray must not end the
    // program: only the window's own closing does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the core: the wizard chooses the ports its servers listen on.
    // A termination signal meanwhile ends the run without the window.
    bool terminated = false;
    onTerminate = [&terminated] {
        terminated = true;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
    };
    RunFirstStartSetup(Registry(), Accounts(), [](const std::string& request) { return RunSetupWizard(request); });
    onTerminate = [] { QCoreApplication::quit(); };
    if (terminated)
        return;
    TAppCore core(ProgramCoreSettings(security, std::chrono::milliseconds(500)));
    TMainFormSettings fs;
    fs.Registry = &Registry();
    fs.Options = &Options();
    fs.Errors = &ErrorList();
    fs.DataFolder = GetDataFolder();
    TMainForm form(core, std::move(fs));
    QObject::connect(&form, &TMainForm::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The desktop's logout is always granted, without the exit question.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, [&core](QSessionManager&) {
        core.TerminateRequest();
    });
    OnErrorReported = [&form](const std::string& account, const std::string& message) {
        form.ErrorReported(account, message);
    };
    security.OnceOnly.OnShowRequest = [&core] { core.ShowRequest(); };
    security.OnceOnly.OnCloseRequest = [&core] { core.CloseRequest(); };
    security.OnceOnly.OnCheckRequest = [&core] { core.CheckRequest(); };
    onTerminate = [&core] { core.TerminateRequest(); };

    form.Create();
    form.ShowAtStart();
    QApplication::exec();

    onTerminate = [] { QCoreApplication::quit(); };
    security.OnceOnly.OnShowRequest = nullptr;
    security.OnceOnly.OnCloseRequest = nullptr;
    security.OnceOnly.OnCheckRequest = nullptr;
    OnErrorReported = nullptr;
    core.Shutdown();
    // The window's removal command: the servers are down now, so the
    // uninstaller's own POP3 server can take the port.
    if (form.UninstallRequested())
        UninstallFromWindow();
}

} // namespace bm

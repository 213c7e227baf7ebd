// The program file. The entry lives with the window, the one folder that may
// name widgets: it registers the window run and its application object, and
// BrixmoorMain does the rest.
#include "app/brixmoor.h"
#include "ui/mainrun.h"
#include "ui/setuprunU.h"

#include <QApplication>
#include <memory>

int main(int argc, char** argv)
{
    bm::TRunSettings settings;
    settings.MakeWindowApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        auto app = std::make_unique<QApplication>(count, values);
        app->setApplicationName("Brixmoor");
        app->setDesktopFileName("net.veldhaven.Brixmoor");
        return app;
    };
    settings.RunMainWindow = bm::RunMainWindow;
    settings.RunSetupWizard = bm::RunInstallWizard;
    settings.RunUninstallSteps = [](bool withWindows) { bm::RunUninstallSteps(withWindows); };
    return bm::BrixmoorMain(argc, argv, settings);
}

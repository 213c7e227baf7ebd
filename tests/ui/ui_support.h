#pragma once
// Helpers of the window's tests: driving a modal dialog that is really shown
// (without blocking, without sleeps) and a private registry for settings.

#include "config/regsettingsU.h"
#include "platform/registry.h"
#include "tests/support/testenv.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>

namespace bm::test {

// Runs act on the first visible modal dialog named objectName once the event
// loop that shows it runs: a zero-interval timer looks on every pass of the
// loop until the dialog is there. Call it right before the call that shows
// the dialog; act must close it.
inline void WhenModalShown(const char* objectName, std::function<void(QDialog*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, objectName, act = std::move(act)] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible() || modal->objectName() != objectName)
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// The child widget of that class and name; throws when there is none.
template <class W>
W& Find(QWidget* parent, const char* name)
{
    W* w = parent->findChild<W*>(name);
    if (!w)
        throw std::runtime_error(std::string("no widget ") + name);
    return *w;
}

// The product's per-user key in a private registry stand-in.
class TestSettings {
public:
    TestSettings() : store_(dir_.path()), other_(dir_.path()), settings_(&store_)
    {
        UseProductKey(settings_, TRegRoot::CurrentUser);
    }
    RegistrySettings& Settings() { return settings_; }
    // The same files through a second store: what another copy would read.
    bool StoredBool(const std::string& key, const std::string& value)
    {
        RegistrySettings again(&other_);
        UseProductKey(again, TRegRoot::CurrentUser);
        TBooleanSetting item(again, key, value);
        return item.Get();
    }

private:
    TempDir dir_;
    TRegistryStore store_;
    TRegistryStore other_;
    RegistrySettings settings_;
};

} // namespace bm::test

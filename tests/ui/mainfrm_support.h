#pragma once
// A main window over a core of the test's own (tests/app's fixture), with
// the message boxes answered by the test instead of shown.
#include "tests/app/services_support.h"

#include "ui/MsgBoxFr.h"
#include "ui/mainfrm.h"

#include <QApplication>
#include <QTreeView>
#include <deque>

namespace bm::test {

// Answers the message boxes in order (Yes when none is queued) and keeps
// what they asked.
class BoxAnswers {
public:
    void Then(TMsgAnswer answer, bool tickDontShow = false) { Queue.push_back({answer, tickDontShow}); }

    std::vector<TMsgBoxRequest> Asked;
    std::deque<std::pair<TMsgAnswer, bool>> Queue;

private:
    TScopedMsgBoxAnswerer answerer_ {[this](TMsgBoxRequest& request) {
        Asked.push_back(request);
        if (Queue.empty())
            return TMsgAnswer::Yes;
        const auto [answer, tick] = Queue.front();
        Queue.pop_front();
        request.SuppressChecked = tick;
        return answer;
    }};
};

class MainFormTest : public AppCoreTest {
protected:
    std::string account = "Win" + std::to_string(++Serial());
    BoxAnswers boxes;
    std::unique_ptr<TMainForm> form;
    bool trayAvailable = true;

    void SetUp() override
    {
        options.SetCheckOnStartup(false);
        AddAccount(account);
    }
    void TearDown() override
    {
        if (form)
            form->hide();
        form.reset();
    }

    // The core's settings; the fixture's own fake checker by default.
    virtual TAppCoreSettings CoreSettings() { return Settings(); }

    // The window and its core, started as the program starts them; the
    // start-up's local-only pass ended and the quarantine loaded.
    void Open()
    {
        MakeCore(CoreSettings());
        TMainFormSettings fs;
        fs.Registry = &registry;
        fs.Options = &options;
        fs.Errors = &ErrorList();
        fs.DataFolder = dir.path();
        fs.TrayAvailable = trayAvailable;
        form = std::make_unique<TMainForm>(*core, std::move(fs));
        form->Create();
        StopCleanerTimer();
        if (core->Checking() && !checker.Runs.empty())
            checker.Last().Finish();
        Settle([this] { return core->QuarantineLoaded() && !core->Checking(); }, 30000);
        form->show();
        Settle([] { return false; }, 50);
    }

    // Runs the event loop until done() or the time is up (the 100 ms
    // preview timers fire meanwhile).
    template <class F>
    bool Settle(F done, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        return done();
    }
    void Wait(int ms) { Settle([] { return false; }, ms); }

    QTreeView& View(const char* name) { return *form->findChild<QTreeView*>(name); }
    template <class W>
    W& Child(const char* name)
    {
        W* w = form->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
    // Selects the rows of a list whose "Subject" is one of subjects.
    void SelectRowsWith(QTreeView& view, const std::vector<std::string>& subjects)
    {
        QItemSelection selection;
        for (int r = 0; r < view.model()->rowCount(); ++r) {
            const std::string subject = view.model()->index(r, 1).data().toString().toStdString();
            if (std::find(subjects.begin(), subjects.end(), subject) != subjects.end())
                selection.select(view.model()->index(r, 0), view.model()->index(r, view.model()->columnCount() - 1));
        }
        view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    TFFData& Db() { return *TAppCoreTestAccess::Database(*core); }
    int Key(const std::string& code) { return ChallengedKey(*core, account, code); }
    int Quarantine(const std::string& uidl, int key, const std::string& raw)
    {
        return QuarantineMessage(*core, account, uidl, key, raw);
    }
    TInboxRow Deliver(const std::string& id, const std::string& raw, std::vector<std::string> lines = {})
    {
        return DeliverMessage(*core, inbox, account, id, raw, std::move(lines));
    }

private:
    static int& Serial()
    {
        static int n = 0;
        return n;
    }
};

} // namespace bm::test

#include "check/chkthreadU.h"

#include "config/acctU.h"
#include "core/errorsU.h"
#include "core/loggerU.h"
#include "core/synchronize.h"
#include "store/knownmsgU.h"
#include "store/msgsU.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>

namespace bm {

// The status texts of a check on their way to the main thread: a text that
// comes 50 ms or more after the last one delivered is queued at once; a
// quicker one waits as the pending text, which a newer text replaces, and a
// main-thread timer delivers it when its 50 ms are up. So the window always
// ends up with the latest text, in order with the other notices, and a pass
// over thousands of messages wakes it about 20 times a second.
class TCheckerThread::TStatusRelay : public std::enable_shared_from_this<TStatusRelay> {
public:
    explicit TStatusRelay(std::shared_ptr<const TCheckerEvents> handlers) : handlers_(std::move(handlers)) {}

    // Checker thread.
    void Tell(const std::string& text)
    {
        if (!handlers_->OnStatus)
            return;
        if (IsMainThread()) {
            handlers_->OnStatus(text); // no event loop to queue to (a test's check)
            return;
        }
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        const auto now = Clock::now();
        if (now - last_ >= kInterval) {
            last_ = now;
            pending_.reset();
            Post([h = handlers_, text] { h->OnStatus(text); });
            return;
        }
        pending_ = text;
        if (armed_)
            return;
        armed_ = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kInterval - (now - last_));
        Post([self = shared_from_this(), wait] {
            QTimer::singleShot(wait, QCoreApplication::instance(), [self] { self->Flush(); });
        });
    }

    // From now on no text goes out: the check has finished, and a text held
    // back must not overwrite what the window shows after it.
    void Close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.reset();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{50};

    // Main thread.
    void Flush()
    {
        std::optional<std::string> text;
        {
            std::lock_guard lock(mutex_);
            armed_ = false;
            if (closed_ || !pending_)
                return;
            text.swap(pending_);
            last_ = Clock::now();
        }
        handlers_->OnStatus(*text);
    }

    const std::shared_ptr<const TCheckerEvents> handlers_;
    std::mutex mutex_;
    Clock::time_point last_{};
    std::optional<std::string> pending_;
    bool armed_ = false;
    bool closed_ = false;
};

TCheckerThread::TCheckerThread(bool localOnly, bool localAfterRemote, bool defaultOnly, TAccountPtr account,
                               TCheckerEvents events, const TCheckContext& context)
    : LocalOnly(localOnly),
      LocalAfterRemote(localAfterRemote),
      DefaultOnly(defaultOnly),
      Account(std::move(account)),
      handlers_(std::make_shared<const TCheckerEvents>(events)),
      status_(std::make_shared<TStatusRelay>(handlers_)),
      events_(std::move(events)),
      context_(context.Completed()),
      classifier_(std::make_unique<TRemoteCheckerMdl>(context_, &StopSignal())),
      local_(std::make_unique<TMailCheckerMdl>(true, *context_.Pop3, *context_.Accounts, *context_.Friends,
                                               *context_.Blacklist, *context_.Filters))
{
    ConnectClassifier();
    ConnectLocal();
}

TCheckerThread::~TCheckerThread()
{
    JoinThread();
}

void TCheckerThread::OnMain(const std::function<void()>& fn)
{
    Synchronize(fn);
}

void TCheckerThread::Notify(std::function<void(const TCheckerEvents&)> fn)
{
    Post([h = handlers_, fn = std::move(fn)] { fn(*h); });
}

void TCheckerThread::Status(const std::string& text)
{
    status_->Tell(text);
}

// The entry is the checker's: the main thread gets a copy of its own.
void TCheckerThread::NewMessage(const std::string& uidl, const TKnownMessage& entry)
{
    if (!events_.OnNewMessage)
        return;
    std::shared_ptr<const TKnownMessage> copy = CloneKnownMessage(entry);
    Notify([uidl, copy](const TCheckerEvents& h) { h.OnNewMessage(uidl, *copy); });
}

// The classifier's events go to the main thread without waiting for it,
// except the credentials prompt, whose answer the checker needs; the
// quarantine notices wait for the end of the check.
void TCheckerThread::ConnectClassifier()
{
    TRemoteCheckerMdl& c = *classifier_;
    c.OnAddressWhitelisted = [this](const std::string& address) {
        if (events_.OnAddressWhitelisted)
            Notify([address](const TCheckerEvents& h) { h.OnAddressWhitelisted(address); });
    };
    c.OnStatus = [this](const std::string& text) { Status(text); };
    c.OnQuarantineRemoved = [this](int id) {
        if (events_.OnQuarantineRemoved)
            Notify([id](const TCheckerEvents& h) { h.OnQuarantineRemoved(id); });
    };
    c.OnWhitelisted = [this](const std::string& uidl, const TKnownMessage& entry) { NewMessage(uidl, entry); };
    c.OnQuarantined = [this](const TQuarantinedMessage& row) {
        std::lock_guard lock(noticesMutex_);
        notices_.push_back(row);
    };
    c.OnSetState = [this](std::uint8_t state) { SetState(state); };
    c.OnReportCheckError = [this](const std::string& t, const std::string& a) { ReportCheckError(t, a); };
    c.OnSetInterruptible = [this](bool v) { SetInterruptible(v); };
    c.OnGetCredentials = [this](TCredentialsRequest& request) {
        bool ok = false;
        if (events_.OnGetCredentials)
            OnMain([&] { ok = events_.OnGetCredentials(request); });
        return ok;
    };
}

void TCheckerThread::ConnectLocal()
{
    TMailCheckerMdl& l = *local_;
    l.OnStatus = [this](const std::string& text) { Status(text); };
    l.OnNewMessage = [this](const std::string& uidl, TKnownMessage& entry) { NewMessage(uidl, entry); };
    l.OnMessageDeleted = [this](const std::string& uidl, TKnownMessage* entry) {
        if (!events_.OnMessageDeleted)
            return;
        std::shared_ptr<const TKnownMessage> copy = entry ? CloneKnownMessage(*entry) : nullptr;
        Notify([uidl, copy](const TCheckerEvents& h) { h.OnMessageDeleted(uidl, copy.get()); });
    };
    l.IsStopRequested = [this] { return StopRequested(); };
    l.OnSetState = [this](std::uint8_t state) { SetState(state); };
    l.OnReportCheckError = [this](const std::string& t, const std::string& a) { ReportCheckError(t, a); };
}

void TCheckerThread::Stop()
{
    RequestStop();
    try {
        const std::uint8_t state = State();
        if (state == kStateConnectingRemote || state == kStateRetrievingRemote)
            classifier_->AbortConnection();
        else if (state == kStateConnectingLocal || state == kStateRetrievingLocal)
            local_->AbortConnection();
    } catch (...) {
        // A connection that cannot be closed ends by its own time-out.
    }
}

void TCheckerThread::ReportCheckError(const std::string& text, const std::string& account)
{
    ReportError(text, account); // hands itself to the main thread
}

void TCheckerThread::RemotePass()
{
    SetInterruptible(true);
    classifier_->CheckMail(DefaultOnly, Account);
}

void TCheckerThread::LocalPass()
{
    SetInterruptible(true);
    try {
        local_->CheckAllAccounts(*context_.Inbox, *context_.Known);
    } catch (const std::exception& e) {
        WriteTrace({"Local pass", e.what()}, 1);
    }
    SetKnownMessagesChanged(true);
}

void TCheckerThread::Finish()
{
    status_->Close();
    OnMain([this] {
        SetState(kStateFinished);
        SetInterruptible(false);
        if (events_.OnFinished)
            events_.OnFinished();
    });
}

// One main-thread call for all notices, in the order collected.
void TCheckerThread::DeliverNotices()
{
    std::vector<TQuarantinedMessage> notices;
    {
        std::lock_guard lock(noticesMutex_);
        notices.swap(notices_);
    }
    if (notices.empty())
        return;
    OnMain([&] {
        if (events_.OnQuarantineBatchBegin)
            events_.OnQuarantineBatchBegin();
        try {
            if (events_.OnQuarantined)
                for (const TQuarantinedMessage& n : notices)
                    events_.OnQuarantined(n);
        } catch (...) {
            if (events_.OnQuarantineBatchEnd)
                events_.OnQuarantineBatchEnd();
            throw;
        }
        if (events_.OnQuarantineBatchEnd)
            events_.OnQuarantineBatchEnd();
    });
}

void TCheckerThread::Execute()
{
    try {
        if (LocalOnly) {
            LocalPass();
        } else {
            RemotePass();
            if (LocalAfterRemote)
                LocalPass();
        }
        Finish();
    } catch (const std::exception& e) {
        WriteTrace({"Mail check ended early", e.what()}, 2);
    } catch (...) {
        WriteTrace({"Mail check ended early"}, 2);
    }
    SetState(kStateFinished);
    SetInterruptible(false);
    status_->Close();
    try {
        DeliverNotices();
    } catch (const std::exception& e) {
        WriteTrace({"Quarantine notices", e.what()}, 2);
    } catch (...) {
        WriteTrace({"Quarantine notices"}, 2);
    }
    // Whatever was queued to the main thread has run before the check counts
    // as ended (a check that ended early has not waited since).
    try {
        OnMain([] {});
    } catch (...) {
    }
    ClearRunningMailCheck(this);
    WakeMainThread();
    if (events_.OnEnded) {
        try {
            events_.OnEnded();
        } catch (...) {
            WriteTrace({"Mail check end"}, 2);
        }
    }
}

std::shared_ptr<TCheckerThread> StartCheckerThread(bool localOnly, bool localAfterRemote, bool defaultOnly,
                                                   TAccountPtr account, TCheckerEvents events,
                                                   const TCheckContext& context)
{
    if (MailCheckRunning())
        return nullptr;
    auto thread = std::make_shared<TCheckerThread>(localOnly, localAfterRemote, defaultOnly, std::move(account),
                                                   std::move(events), context);
    if (!SetRunningMailCheck(thread))
        return nullptr;
    thread->SetInterruptible(false);
    thread->Start(true);
    return thread;
}

} // namespace bm

#pragma once
// The waiting window of the uninstaller: up while the user's mail program
// fetches the held mail from the local POP3 server. Once a second it counts
// what is left and closes itself when nothing is; Cancel (or the close box,
// or Escape) with messages left asks first.
//
// Threads: main thread. The server's connections hand their events to the
// main thread, which this window's event loop serves.

#include <QDialog>
#include <QTimer>
#include <functional>

class QPushButton;

namespace bm {

class TUninstWaitMsgsForm : public QDialog {
    Q_OBJECT
public:
    // The question of Cancel while messages are left (title "Confirm").
    inline static const char* const kCancelQuestion =
        "Are you sure that you want to cancel?\r\nAny messages not downloaded will be lost!";

    // remaining: the messages left to fetch. intervalMs: how often it is asked.
    explicit TUninstWaitMsgsForm(std::function<int()> remaining, int intervalMs = 1000, QWidget* parent = nullptr);

    // True once it closed because nothing was left.
    bool AllFetched() const { return allFetched_; }
    // The check of the timer (public for tests).
    void CheckTimerTimer();
    // Cancel: closes when nothing is left or the user confirms.
    void CancelBtnClick();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<int()> remaining_;
    QTimer timer_;
    bool allFetched_ = false;
    bool closing_ = false;
};

// The window's text, lines joined by CR LF.
const char* UninstallWaitText();

// Shows the window modally until the mail is fetched (true) or the user
// cancelled (false).
bool WaitForMailClient(const std::function<int()>& remaining, int intervalMs = 1000);

} // namespace bm

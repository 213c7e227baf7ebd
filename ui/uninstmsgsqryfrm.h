#pragma once
// The uninstall dialog: what is about to go (the held messages, the friends
// that exist nowhere else) and what the user wants kept. Only its groups
// that have something to say are shown, and the window is as high as they
// need. It answers only through OK: the close box and Escape do nothing,
// since every way out must be a choice the user has seen.
//
// Threads: main thread.

#include "setup/uninstU.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace bm {

class TUninstMsgsQryForm : public QDialog {
    Q_OBJECT
public:
    TUninstMsgsQryForm(const TMessageCounts& counts, int newFriends, QWidget* parent = nullptr);

    // The choice as it stands (what OK gives).
    TUninstallChoice Choice() const;

    QGroupBox* EmailGroup() const { return email_; }
    QGroupBox* FriendsGroup() const { return friends_; }
    // The choice's items in the order shown.
    const std::vector<QRadioButton*>& ActionButtons() const { return actionButtons_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QGroupBox* email_ = nullptr;
    QGroupBox* friends_ = nullptr;
    QCheckBox* launch_ = nullptr;
    QCheckBox* saveFriends_ = nullptr;
    std::vector<QRadioButton*> actionButtons_;
    std::vector<TUninstallAction> actions_;
    bool answered_ = false;
};

// The email group's text for the counts.
std::string UninstallEmailText(const TMessageCounts& counts);
// The friends group's text for the count.
std::string UninstallFriendsText(int newFriends);

// Shows the dialog modally, centred on the desktop, and gives the choice.
TUninstallChoice AskUninstallChoice(const TMessageCounts& counts, int newFriends);

} // namespace bm

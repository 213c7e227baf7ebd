/*
 * Builds the uninstall question. The inbox, quarantine and new-friend counts are put into texts,
 * and each group is shown only when its counts are positive. The dialog leaves only through OK.
 * The radio buttons come from UninstallChoices(counts), and actionButtons_ and actions_ are filled
 * in step, so Choice can map the checked button back to its action. AskUninstallChoice runs the
 * dialog modally and reads Choice after exec returns.
 */
#include "ui/uninstmsgsqryfrm.h"

#include "ui/acctwidgetsU.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace bm {

using namespace acctui;

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again. Example: "%d and %d" with "5" gives "5 and 5".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::string UninstallEmailText(const TMessageCounts& counts)
{
    std::string text = "You have %d messages in your inbox, and %q messages in your quarantine. These messages will "
                       "be deleted during this uninstall process.";
    // %d is replaced first; the digits it inserts cannot form %q.
    text = ReplaceAll(text, "%d", std::to_string(counts.Inbox));
    return ReplaceAll(text, "%q", std::to_string(counts.Quarantine));
}

std::string UninstallFriendsText(int newFriends)
{
    return ReplaceAll("You have %d new friends in your Brixmoor Friends list that aren't in your Windows Address "
                      "Book. These friends will be deleted during this uninstall process.",
                      "%d", std::to_string(newFriends));
}

TUninstMsgsQryForm::TUninstMsgsQryForm(const TMessageCounts& counts, int newFriends, QWidget* parent)
    : QDialog(parent)
{
    Named(this, "UninstMsgsQryForm", "Uninstall");
    setWindowTitle("Uninstall");
    setModal(true);
    // Only a title bar hint is set, with no close-button hint. Together with reject and closeEvent
    // below, this leaves OK as the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* outer = new QVBoxLayout(this);
    // The window is exactly as high as the groups shown need.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading = Text("ImportantLbl", "Important information");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    outer->addWidget(heading);
    outer->addWidget(Text("IntroLbl", "All program data is removed during uninstall. Please review the below choices "
                                      "to make sure that you don't lose anything important."));

    email_ = Named(new QGroupBox("Email"), "EmailGB", "Email");
    auto* emailLayout = new QVBoxLayout(email_);
    emailLayout->addWidget(Text("EmailLbl", Q(UninstallEmailText(counts))));
    emailLayout->addWidget(Text("LastChanceLbl", "This is your last opportunity to retrieve them using your email client."));
    launch_ = Check("LaunchCB", " &Launch my email program if it isn't running");
    launch_->setChecked(true);
    emailLayout->addWidget(launch_);
    emailLayout->addWidget(Text("ActionLbl", "What do you want to do?"));
    auto* group = new QButtonGroup(this);
    for (const TUninstallChoiceItem& item : UninstallChoices(counts)) {
        const QString caption = Q(item.Text);
        const std::string name = "ActionRB" + std::to_string(static_cast<int>(item.Action));
        auto* button = Named(new QRadioButton(caption), name.c_str(), caption);
        group->addButton(button);
        emailLayout->addWidget(button);
        actionButtons_.push_back(button);
        actions_.push_back(item.Action);
    }
    // The first choice starts checked, so Choice finds an action whenever there are choices.
    if (!actionButtons_.empty())
        actionButtons_.front()->setChecked(true);
    // When both counts are zero the whole email group is hidden, but its controls still exist and
    // Choice still reads them.
    email_->setVisible(counts.Inbox > 0 || counts.Quarantine > 0);
    outer->addWidget(email_);

    friends_ = Named(new QGroupBox("Friends list"), "FriendsGB", "Friends list");
    auto* friendsLayout = new QVBoxLayout(friends_);
    friendsLayout->addWidget(Text("FriendsLbl", Q(UninstallFriendsText(newFriends))));
    friendsLayout->addWidget(Text("FileLbl", "The file will be named brixmoor_addresses.txt. You can import this file "
                                             "into your address book."));
    saveFriends_ = Check("SaveFriendsCB", "Save the new friends in a My Documents");
    saveFriends_->setChecked(true);
    friendsLayout->addWidget(saveFriends_);
    friends_->setVisible(newFriends > 0);
    outer->addWidget(friends_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    Named(buttons->button(QDialogButtonBox::Ok), "OKBtn", "OK");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Marks the dialog as answered before accepting; closeEvent lets a close through only
        // after this has been set.
        answered_ = true;
        accept();
    });
    outer->addWidget(buttons);
    const QFontMetrics fm(font());
    // At least 70 average characters wide, so the long label texts get room across the dialog.
    setMinimumWidth(fm.averageCharWidth() * 70);
}

TUninstallChoice TUninstMsgsQryForm::Choice() const
{
    TUninstallChoice choice;
    // Within the QButtonGroup at most one button is checked; if none is, Action keeps the default
    // from TUninstallChoice.
    for (std::size_t i = 0; i < actionButtons_.size(); ++i)
        if (actionButtons_[i]->isChecked())
            choice.Action = actions_[i];
    choice.LaunchMailProgram = launch_->isChecked();
    choice.SaveNewFriends = saveFriends_->isChecked();
    return choice;
}

// Overrides QDialog::reject, which Escape triggers, with an empty body, so the dialog stays open.
void TUninstMsgsQryForm::reject()
{
    // Escape: no answer is not an answer.
}

void TUninstMsgsQryForm::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open until OK has been pressed.
    if (!answered_)
        event->ignore();
}

TUninstallChoice AskUninstallChoice(const TMessageCounts& counts, int newFriends)
{
    // The form lives on the stack; exec returns only after OK, so Choice reads the final state of
    // the controls.
    TUninstMsgsQryForm form(counts, newFriends);
    form.exec();
    return form.Choice();
}

} // namespace bm

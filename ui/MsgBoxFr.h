#pragma once
// The program's own message box: one to five lines, an icon with its sound,
// a fixed set of buttons, and optionally the check box " Don't show this
// message again" bound to a stored boolean setting that, once true, answers
// the box without showing it.
//
// Threads: main thread only (it shows widgets).
//
// Tests never block on a modal box: SetMessageBoxAnswerer installs a function
// that receives what would have been shown and gives the answer instead.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace bm {

class TBooleanSetting;

// The stored numbers of the icons (0..4) and button sets (0..3).
enum class TMsgIcon { Application, Information, Exclamation, Error, Question };
enum class TMsgButtons { OkCancel, YesNo, YesNoCancel, Ok };
enum class TMsgAnswer { Ok, Cancel, Yes, No };

// The check box's caption, leading blank included.
inline constexpr const char* kDontShowAgainText = " Don't show this message again";

// What a box shows, as an answerer sees it.
struct TMsgBoxRequest {
    std::vector<std::string> Lines;
    std::string Title;
    TMsgIcon Icon = TMsgIcon::Information;
    TMsgButtons Buttons = TMsgButtons::Ok;
    TMsgAnswer DefaultAnswer = TMsgAnswer::Ok; // the button that Enter presses
    bool HasSuppressBox = false;               // the check box is shown
    bool SuppressChecked = false;              // its state; an answerer may change it (a tick)
};

// Answers in place of the shown box; it may set SuppressChecked, which is then
// written to the setting as a closing box would write it. A function taking
// `const TMsgBoxRequest&` converts to it as well.
using TMsgBoxAnswerer = std::function<TMsgAnswer(TMsgBoxRequest&)>;

// Installs the answerer for every box from now on (an empty one: boxes are
// shown again) and gives back the one it replaced.
TMsgBoxAnswerer SetMessageBoxAnswerer(TMsgBoxAnswerer answerer);

// Puts an answerer in place for its own lifetime and the old one back after.
class TScopedMsgBoxAnswerer {
public:
    explicit TScopedMsgBoxAnswerer(TMsgBoxAnswerer answerer) : old_(SetMessageBoxAnswerer(std::move(answerer))) {}
    ~TScopedMsgBoxAnswerer() { SetMessageBoxAnswerer(std::move(old_)); }
    TScopedMsgBoxAnswerer(const TScopedMsgBoxAnswerer&) = delete;
    TScopedMsgBoxAnswerer& operator=(const TScopedMsgBoxAnswerer&) = delete;

private:
    TMsgBoxAnswerer old_;
};

// The number of boxes open now (shown, or being answered by the answerer).
// The exit command waits while one is open.
int OpenMessageBoxes();

// The buttons' answers in the order they are shown: the first is the default.
std::vector<TMsgAnswer> ButtonsOf(TMsgButtons buttons);

// What the box answers, without showing, when its suppress setting is true:
// Yes for YesNo and YesNoCancel, else Ok.
TMsgAnswer SuppressedAnswer(TMsgButtons buttons);

// Shows the box modally, stay-on-top and centred on the screen, the first
// button the default. With suppress set and true it shows nothing and gives
// SuppressedAnswer. Otherwise the check box shows the setting's state and its
// final state is written to the setting when the box closes (a setting that
// cannot be written is traced and the answer stands). Closing the box without
// a button (Escape, the close button) answers Cancel when there is a Cancel
// button, else No when there is a No button, else Ok.
TMsgAnswer ShowMessageLines(QWidget* parent, const std::vector<std::string>& lines, const std::string& title,
                            TBooleanSetting* suppress, TMsgIcon icon, TMsgButtons buttons);

// The same box for one text: CR LF (or a bare LF) starts a new line; no
// suppress box. defaultAnswer chooses the default button when it is one of
// the buttons (the window's confirmations default to No).
TMsgAnswer ShowMessage(QWidget* parent, const std::string& text, const std::string& title, TMsgIcon icon,
                       TMsgButtons buttons, std::optional<TMsgAnswer> defaultAnswer = {});

// The lines of a text split at CR LF or LF (an empty text gives one empty line).
std::vector<std::string> SplitMessageLines(const std::string& text);

} // namespace bm

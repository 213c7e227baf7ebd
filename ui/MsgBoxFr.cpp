#include "ui/MsgBoxFr.h"

#include "config/regsettingsU.h"
#include "core/loggerU.h"
#include "ui/iconsU.h"
#include "ui/soundsU.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace bm {

namespace {

TMsgBoxAnswerer& Answerer()
{
    static TMsgBoxAnswerer answerer;
    return answerer;
}

int openBoxes = 0;

// Counts a box as open for its scope, also when the answer throws.
struct TOpenBox {
    TOpenBox() { ++openBoxes; }
    ~TOpenBox() { --openBoxes; }
    TOpenBox(const TOpenBox&) = delete;
    TOpenBox& operator=(const TOpenBox&) = delete;
};

struct TButtonInfo {
    TMsgAnswer Answer;
    const char* Caption;
    const char* Name;
};

const TButtonInfo& ButtonOf(TMsgAnswer answer, TMsgButtons buttons)
{
    // "Cancel" beside "OK" has no accelerator; beside Yes and No it has one.
    static const TButtonInfo ok{TMsgAnswer::Ok, "OK", "OKBtn"};
    static const TButtonInfo cancel{TMsgAnswer::Cancel, "Cancel", "CancelBtn"};
    static const TButtonInfo cancelKey{TMsgAnswer::Cancel, "&Cancel", "CancelBtn"};
    static const TButtonInfo yes{TMsgAnswer::Yes, "&Yes", "YesBtn"};
    static const TButtonInfo no{TMsgAnswer::No, "&No", "NoBtn"};
    switch (answer) {
    case TMsgAnswer::Ok:
        return ok;
    case TMsgAnswer::Cancel:
        return buttons == TMsgButtons::YesNoCancel ? cancelKey : cancel;
    case TMsgAnswer::Yes:
        return yes;
    case TMsgAnswer::No:
        break;
    }
    return no;
}

TMsgAnswer EscapeAnswer(TMsgButtons buttons)
{
    const std::vector<TMsgAnswer> all = ButtonsOf(buttons);
    for (TMsgAnswer a : {TMsgAnswer::Cancel, TMsgAnswer::No})
        if (std::find(all.begin(), all.end(), a) != all.end())
            return a;
    return TMsgAnswer::Ok;
}

QIcon IconOf(TMsgIcon icon, const QStyle* style)
{
    switch (icon) {
    case TMsgIcon::Application:
        return AppIcon();
    case TMsgIcon::Information:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case TMsgIcon::Exclamation:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case TMsgIcon::Error:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case TMsgIcon::Question:
        break;
    }
    return style->standardIcon(QStyle::SP_MessageBoxQuestion);
}

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The shown box. Built from a request; the request's SuppressChecked follows
// the check box when the box closes.
class TMsgBoxForm : public QDialog {
public:
    TMsgBoxForm(QWidget* parent, TMsgBoxRequest& request)
        : QDialog(parent), request_(request), answer_(EscapeAnswer(request.Buttons))
    {
        setObjectName("MsgBox");
        setWindowTitle(Text(request.Title));
        setAccessibleName(Text(request.Title));
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setModal(true);

        auto* outer = new QVBoxLayout(this);
        outer->setSizeConstraint(QLayout::SetFixedSize); // the box shrinks to its lines
        outer->addLayout(BuildText());
        if (request.HasSuppressBox)
            outer->addWidget(BuildCheckBox());
        outer->addLayout(BuildButtons());
    }

    TMsgAnswer Answer() const { return answer_; }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        CentreOnScreen();
        PlayIconSound(request_.Icon);
    }

    void done(int result) override
    {
        if (check_)
            request_.SuppressChecked = check_->isChecked();
        QDialog::done(result);
    }

private:
    QLayout* BuildText()
    {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setObjectName("IconImg");
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(IconOf(request_.Icon, style()).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        icon->setAccessibleName("Icon");
        row->addWidget(icon);
        auto* lines = new QVBoxLayout;
        int n = 0;
        for (const std::string& line : request_.Lines) {
            auto* label = new QLabel(Text(line), this);
            label->setObjectName(QString("Line%1Lbl").arg(++n));
            label->setTextFormat(Qt::PlainText);
            label->setAccessibleName(Text(line));
            lines->addWidget(label);
        }
        lines->addStretch();
        row->addLayout(lines, 1);
        return row;
    }

    QCheckBox* BuildCheckBox()
    {
        check_ = new QCheckBox(kDontShowAgainText, this);
        check_->setObjectName("DontShowCB");
        check_->setAccessibleName(QString(kDontShowAgainText).trimmed());
        check_->setChecked(request_.SuppressChecked);
        return check_;
    }

    QLayout* BuildButtons()
    {
        auto* row = new QHBoxLayout;
        row->addStretch();
        for (TMsgAnswer a : ButtonsOf(request_.Buttons)) {
            const TButtonInfo& info = ButtonOf(a, request_.Buttons);
            auto* button = new QPushButton(info.Caption, this);
            button->setObjectName(info.Name);
            button->setAccessibleName(QString(info.Caption).remove('&'));
            const bool isDefault = a == request_.DefaultAnswer;
            button->setDefault(isDefault);
            button->setAutoDefault(isDefault);
            if (isDefault)
                button->setFocus();
            connect(button, &QPushButton::clicked, this, [this, a] {
                answer_ = a;
                accept();
            });
            row->addWidget(button);
        }
        row->addStretch();
        return row;
    }

    void CentreOnScreen()
    {
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    TMsgBoxRequest& request_;
    TMsgAnswer answer_;
    QCheckBox* check_ = nullptr;
};

TMsgAnswer Ask(QWidget* parent, TMsgBoxRequest& request)
{
    TOpenBox open;
    if (TMsgBoxAnswerer answerer = Answerer())
        return answerer(request);
    TMsgBoxForm box(parent, request);
    box.exec();
    return box.Answer();
}

// The box's last state goes to the setting at once. A registry that cannot
// be written must not take the user's answer away, so it is only traced.
void StoreSuppress(TBooleanSetting& setting, bool checked)
{
    try {
        setting.Set(checked);
    } catch (const std::exception& e) {
        WriteTrace({"Error", "Message box setting", e.what()}, 2);
    }
}

} // namespace

TMsgBoxAnswerer SetMessageBoxAnswerer(TMsgBoxAnswerer answerer)
{
    TMsgBoxAnswerer old = std::move(Answerer());
    Answerer() = std::move(answerer);
    return old;
}

int OpenMessageBoxes()
{
    return openBoxes;
}

std::vector<TMsgAnswer> ButtonsOf(TMsgButtons buttons)
{
    switch (buttons) {
    case TMsgButtons::OkCancel:
        return {TMsgAnswer::Ok, TMsgAnswer::Cancel};
    case TMsgButtons::YesNo:
        return {TMsgAnswer::Yes, TMsgAnswer::No};
    case TMsgButtons::YesNoCancel:
        return {TMsgAnswer::Yes, TMsgAnswer::No, TMsgAnswer::Cancel};
    case TMsgButtons::Ok:
        break;
    }
    return {TMsgAnswer::Ok};
}

TMsgAnswer SuppressedAnswer(TMsgButtons buttons)
{
    const bool yesNo = buttons == TMsgButtons::YesNo || buttons == TMsgButtons::YesNoCancel;
    return yesNo ? TMsgAnswer::Yes : TMsgAnswer::Ok;
}

TMsgAnswer ShowMessageLines(QWidget* parent, const std::vector<std::string>& lines, const std::string& title,
                            TBooleanSetting* suppress, TMsgIcon icon, TMsgButtons buttons)
{
    if (suppress && suppress->Get())
        return SuppressedAnswer(buttons);
    TMsgBoxRequest request;
    request.Lines = lines;
    request.Title = title;
    request.Icon = icon;
    request.Buttons = buttons;
    request.DefaultAnswer = ButtonsOf(buttons).front();
    request.HasSuppressBox = suppress != nullptr;
    request.SuppressChecked = suppress && suppress->Get();
    const TMsgAnswer answer = Ask(parent, request);
    if (suppress)
        StoreSuppress(*suppress, request.SuppressChecked);
    return answer;
}

TMsgAnswer ShowMessage(QWidget* parent, const std::string& text, const std::string& title, TMsgIcon icon,
                       TMsgButtons buttons, std::optional<TMsgAnswer> defaultAnswer)
{
    TMsgBoxRequest request;
    request.Lines = SplitMessageLines(text);
    request.Title = title;
    request.Icon = icon;
    request.Buttons = buttons;
    const std::vector<TMsgAnswer> all = ButtonsOf(buttons);
    const bool given = defaultAnswer && std::find(all.begin(), all.end(), *defaultAnswer) != all.end();
    request.DefaultAnswer = given ? *defaultAnswer : all.front();
    return Ask(parent, request);
}

std::vector<std::string> SplitMessageLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type lf = text.find('\n', start);
        std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            return lines;
        start = lf + 1;
    }
}

} // namespace bm

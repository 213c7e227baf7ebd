#include "ui/aboutfrm.h"

#include "config/optionsU.h"
#include "core/commonsU.h"
#include "ui/desktopU.h"
#include "ui/iconsU.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace bm {

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text.trimmed());
    return label;
}

// A label whose link opens through the desktop, failing with a message box.
QLabel* MakeLink(QWidget* parent, const QString& before, const QString& caption, const char* address,
                 const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setText(before.toHtmlEscaped() + QStringLiteral("<a href=\"%1\">%2</a>")
                                                .arg(QString::fromLatin1(address), caption.toHtmlEscaped()));
    label->setAccessibleName(before + caption);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, parent,
                     [parent](const QString& url) { OpenUrl(parent, url.toStdString()); });
    return label;
}

QString Port(int port)
{
    return QString::number(port);
}

} // namespace

std::string BuildOfFileVersion(const std::string& fileVersion)
{
    const std::string::size_type first = fileVersion.find('.');
    if (first == std::string::npos)
        return {};
    const std::string::size_type second = fileVersion.find('.', first + 1);
    return second == std::string::npos ? std::string() : fileVersion.substr(second + 1);
}

std::string AboutProductLine()
{
    return GetProductTitle() + " (Build " + BuildOfFileVersion(GetFileVersion()) + ")";
}

TAboutForm::TAboutForm(const TOptions& options, QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutForm");
    const QString title = QString::fromStdString("About " + GetProductTitle());
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowIcon(AppIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("ProgramIcon");
    icon->setAccessibleName("Program icon");
    const int size = 2 * style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    icon->setPixmap(AppIcon().pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);

    auto* text = new QVBoxLayout;
    QLabel* product = MakeLabel(this, QString::fromStdString(AboutProductLine()), "ProductName");
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    text->addWidget(product);
    text->addLayout(BuildPorts(options));
    text->addWidget(MakeLink(this, "Credits: Regular expressions by ", "PCRE2", kRegexLibraryAddress, "CreditsLbl"));
    text->addLayout(BuildLinks());
    top->addLayout(text, 1);
    outer->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBtn");
    ok->setAccessibleName("OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    buttons->addStretch();
    outer->addLayout(buttons);
}

// The TLS ports are shown beside the plain ones: both local servers listen
// on both here.
QLayout* TAboutForm::BuildPorts(const TOptions& options)
{
    auto* grid = new QGridLayout;
    grid->addWidget(MakeLabel(this, "Normal", "NormalLbl"), 0, 1);
    grid->addWidget(MakeLabel(this, "     SSL", "SSLLbl"), 0, 2);
    grid->addWidget(MakeLabel(this, "SMTP port(s):", "SMTPPortsLbl"), 1, 0);
    grid->addWidget(MakeLabel(this, Port(options.SMTPPort()), "SMTPPortLbl"), 1, 1);
    grid->addWidget(MakeLabel(this, Port(options.SMTPPortSSL()), "SMTPPortSSLLbl"), 1, 2);
    grid->addWidget(MakeLabel(this, "POP3 port(s):", "POP3PortsLbl"), 2, 0);
    grid->addWidget(MakeLabel(this, Port(options.POP3Port()), "POP3PortLbl"), 2, 1);
    grid->addWidget(MakeLabel(this, Port(options.POP3PortSSL()), "POP3PortSSLLbl"), 2, 2);
    grid->setColumnStretch(3, 1);
    return grid;
}

QLayout* TAboutForm::BuildLinks()
{
    auto* links = new QVBoxLayout;
    links->addWidget(MakeLink(this, "", "Veldhaven", kMakerWebAddress, "MakerWebLbl"));
    links->addWidget(MakeLink(this, "", QString::fromStdString(GetProductName() + " home page"),
                              kProductWebAddress, "ProductWebLbl"));
    links->addWidget(MakeLink(this, "", "Support", kSupportWebAddress, "SupportWebLbl"));
    return links;
}

} // namespace bm

// The about box: the build number, the ports from the options, the credits
// link, and links that fail with a message box.
#include "ui/aboutfrm.h"

#include "config/optionsU.h"
#include "core/commonsU.h"
#include "ui/MsgBoxFr.h"
#include "ui/desktopU.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace bm {
namespace {

// One row of the build table: a file version string, the build text BuildOfFileVersion should give
// for it, and Name, which becomes the test's suffix through the name generator below.
struct BuildCase {
    const char* Name;
    std::string FileVersion;
    std::string Build;
};

class AboutBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(AboutBuild, OfFileVersion)
{
    EXPECT_EQ(BuildOfFileVersion(GetParam().FileVersion), GetParam().Build);
}

INSTANTIATE_TEST_SUITE_P(Versions, AboutBuild,
                         testing::Values(BuildCase{"Four", "2.50.5.310", "5.310"},
                                         BuildCase{"Three", "2.50.7", "7"},
                                         BuildCase{"Two", "2.50", ""},
                                         BuildCase{"None", "2", ""},
                                         BuildCase{"Empty", "", ""},
                                         BuildCase{"TrailingPoint", "2.50.", ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Returns a "<missing name>" marker instead of null, so a label that is not there fails the
// comparison and the failure shows its name.
QString LabelText(const QWidget& form, const char* name)
{
    const auto* label = form.findChild<QLabel*>(name);
    return label ? label->text() : QString("<missing %1>").arg(name);
}

TEST(AboutForm, ShowsTheProductBuildAndPorts)
{
    // Each port gets a distinct value so that each of the four port labels can be told apart from
    // the others.
    TOptions options;
    options.SetSMTPPort(2525);
    options.SetSMTPPortSSL(2526);
    options.SetPOP3Port(11000);
    options.SetPOP3PortSSL(11001);
    TAboutForm form(options);
    EXPECT_EQ(form.windowTitle(), QString::fromStdString("About " + GetProductTitle()));
    EXPECT_TRUE(form.isModal());
    // The product label uses the same derivation the table above checks, applied to the running
    // file version.
    EXPECT_EQ(LabelText(form, "ProductName"),
              QString::fromStdString(GetProductTitle() + " (Build " + BuildOfFileVersion(GetFileVersion()) + ")"));
    EXPECT_EQ(LabelText(form, "SMTPPortsLbl"), QString("SMTP port(s):"));
    EXPECT_EQ(LabelText(form, "POP3PortsLbl"), QString("POP3 port(s):"));
    EXPECT_EQ(LabelText(form, "NormalLbl"), QString("Normal"));
    EXPECT_EQ(LabelText(form, "SSLLbl"), QString("     SSL"));
    EXPECT_EQ(LabelText(form, "SMTPPortLbl"), QString("2525"));
    EXPECT_EQ(LabelText(form, "SMTPPortSSLLbl"), QString("2526"));
    EXPECT_EQ(LabelText(form, "POP3PortLbl"), QString("11000"));
    EXPECT_EQ(LabelText(form, "POP3PortSSLLbl"), QString("11001"));
    const auto* credits = form.findChild<QLabel*>("CreditsLbl");
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(credits->accessibleName().startsWith("Credits: Regular expressions by"));
    EXPECT_TRUE(credits->text().contains(kRegexLibraryAddress));
    ASSERT_NE(form.findChild<QPushButton*>("OKBtn"), nullptr);
}

TEST(AboutForm, ALinkOpensThroughTheDesktopAndAFailureIsSaid)
{
    TDesktopEnv env;
    std::vector<std::string> opened;
    // The fake opener records each URL and returns false, so every link activation takes the
    // failure path.
    env.OpenUrl = [&](const std::string& url) {
        opened.push_back(url);
        return false;
    };
    TScopedDesktop desktop(env);
    std::vector<std::string> said;
    // Answers the message box without showing it, keeping the lines of the last one, so nothing
    // waits on a user.
    TScopedMsgBoxAnswerer boxes([&](const TMsgBoxRequest& request) {
        said = request.Lines;
        return TMsgAnswer::Ok;
    });
    TOptions options;
    TAboutForm form(options);
    auto* link = form.findChild<QLabel*>("SupportWebLbl");
    ASSERT_NE(link, nullptr);
    // Emitting the signal directly runs the same handler that a click on the label's link would
    // run.
    emit link->linkActivated(kSupportWebAddress);
    EXPECT_EQ(opened, (std::vector<std::string>{kSupportWebAddress}));
    // The failure box has two lines: the fixed page-failed text, then the address that could not
    // be opened.
    EXPECT_EQ(said, (std::vector<std::string>{kPageFailedText, kSupportWebAddress}));
}

} // namespace
} // namespace bm

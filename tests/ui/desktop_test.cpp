// The desktop hand-offs against a fake handler folder and a fake runner: the
// mailto handler's Exec line, the programs started, and the message box of
// every hand-off that fails.
#include "ui/desktopU.h"

#include "app/replysvc.h"
#include "tests/support/testenv.h"
#include "ui/MsgBoxFr.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace bm {
namespace {

using Args = std::vector<std::string>;

// Exec is a desktop-entry Exec value and Url the address to pass. Expected is the argument list
// ExecArguments should return.
struct ExecCase {
    const char* Name;
    std::string Exec;
    std::string Url;
    Args Expected;
};

class DesktopExec : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, Arguments)
{
    EXPECT_EQ(ExecArguments(GetParam().Exec, GetParam().Url), GetParam().Expected);
}

// %u and %U become the URL as its own argument, and are dropped when the URL is empty. %c, %i and
// %k are removed. %f and %F also take the URL. A code inside an argument is replaced in place, so
// "--url=%u" with no URL leaves "--url=". %% gives %. Inside quotes, \" and \$ unescape. Runs of
// blanks and tabs split arguments. An empty line gives no arguments.
INSTANTIATE_TEST_SUITE_P(
    Lines, DesktopExec,
    testing::Values(
        ExecCase{"UrlSlot", "thunderbird %u", "mailto:", {"thunderbird", "mailto:"}},
        ExecCase{"UrlSlotDropped", "thunderbird %u", "", {"thunderbird"}},
        ExecCase{"QuotedProgram", "\"/opt/My Mail/mail\" --compose %U", "mailto:",
                 {"/opt/My Mail/mail", "--compose", "mailto:"}},
        ExecCase{"OtherCodesRemoved", "kmail -caption %c %i %k %u", "mailto:", {"kmail", "-caption", "mailto:"}},
        ExecCase{"FileCodes", "mailer %f %F", "x", {"mailer", "x", "x"}},
        ExecCase{"CodeInsideArgument", "app --url=%u", "", {"app", "--url="}},
        ExecCase{"PercentEscaped", "app 100%%", "", {"app", "100%"}},
        ExecCase{"EscapesInQuotes", "sh -c \"echo \\\"hi\\\" \\$HOME\"", "", {"sh", "-c", "echo \"hi\" $HOME"}},
        ExecCase{"BlankRuns", "  a\t b  ", "", {"a", "b"}},
        ExecCase{"Empty", "", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A handler folder of its own and a runner that records what it is asked.
class DesktopHandoff : public testing::Test {
protected:
    // scoped_ is declared last, so every member the fake's lambdas read is already built when
    // Fake() runs in its initializer. It is also destroyed before them.
    DesktopHandoff() : scoped_(Fake()) {}

    TDesktopEnv Fake()
    {
        TDesktopEnv env;
        // Records each query as one command line and answers with handler_. A nullopt handler_
        // acts as a failed query.
        env.RunCapture = [this](const std::string& program, const Args& args) -> std::optional<std::string> {
            queries_.push_back(program + " " + JoinCommandLine(args));
            return handler_;
        };
        // The program and its arguments are appended to one flat list, so one comparison checks
        // both.
        env.StartDetached = [this](const std::string& program, const Args& args) {
            started_.push_back(program);
            started_.insert(started_.end(), args.begin(), args.end());
            return startWorks_;
        };
        env.OpenUrl = [this](const std::string& url) {
            opened_.push_back(url);
            return openWorks_;
        };
        // Two application folders. The handler file is looked for in the first before the second.
        env.ApplicationDirs = {first_.path() / "applications", second_.path() / "applications"};
        return env;
    }

    void Entry(const test::TempDir& dir, const std::string& relative, const std::string& text)
    {
        // Writes a desktop entry at dir/applications/relative, creating any subfolder the relative
        // path names.
        test::WriteFileBytes(dir.path() / "applications" / relative, text);
    }

    // Answers every box, keeping what it showed.
    TScopedMsgBoxAnswerer Boxes()
    {
        // The answerer stays installed only while the returned object lives, so callers keep it in
        // a local.
        return TScopedMsgBoxAnswerer([this](const TMsgBoxRequest& request) {
            boxes_.push_back(request);
            return TMsgAnswer::Ok;
        });
    }

    test::TempDir first_, second_;
    // The trailing newline matches a command's output, so the handler id must be trimmed before
    // use.
    std::optional<std::string> handler_ = std::string("mail.desktop\n");
    bool startWorks_ = true;
    bool openWorks_ = true;
    std::vector<std::string> queries_;
    Args started_;
    std::vector<std::string> opened_;
    std::vector<TMsgBoxRequest> boxes_;
    TScopedDesktop scoped_;
};

// The program path is quoted because it holds a blank. The Exec in the action group must not be
// taken for the entry's own.
const char* const kQuotedEntry = "[Desktop Entry]\n"
                                 "Name=Mail\n"
                                 "Exec=\"/opt/My Mail/mail\" -compose %u\n"
                                 "[Desktop Action compose]\n"
                                 "Exec=other %u\n";

TEST_F(DesktopHandoff, FindMailProgramReadsTheHandlersExecLine)
{
    Entry(first_, "mail.desktop", kQuotedEntry);
    // Without a URL the %u is removed and the quotes are kept. With true, mailto: takes its place.
    EXPECT_EQ(FindMailProgram(false), "\"/opt/My Mail/mail\" -compose");
    EXPECT_EQ(FindMailProgram(true), "\"/opt/My Mail/mail\" -compose mailto:");
    ASSERT_FALSE(queries_.empty());
    EXPECT_EQ(queries_.front(), kMailtoQueryCommand);
    // What RunEmailClient would start reads back into the same arguments.
    EXPECT_EQ(QProcess::splitCommand(QString::fromStdString(FindMailProgram(false))),
              QStringList({"/opt/My Mail/mail", "-compose"}));
}

TEST_F(DesktopHandoff, FindMailProgramSearchesTheFoldersInOrderAndSubfolders)
{
    // With no file named vendor-mail.desktop, the id's dash leads to vendor/mail.desktop in the
    // second folder.
    handler_ = "vendor-mail.desktop";
    Entry(second_, "vendor/mail.desktop", "[Desktop Entry]\nExec=second %U\n");
    EXPECT_EQ(FindMailProgram(false), "second");
    // \s is a blank of the value, which then parts the arguments.
    Entry(first_, "vendor-mail.desktop", "[Desktop Entry]\nExec=first\\s--new %U\n");
    // Once the first folder has the file under the plain id, that file wins over the second
    // folder.
    EXPECT_EQ(FindMailProgram(false), "first --new");
}

struct MissingCase {
    const char* Name;
    std::optional<std::string> Handler;
    const char* File; // written into the first folder, "" for none
};

class DesktopMissing : public DesktopHandoff, public testing::WithParamInterface<MissingCase> {};

TEST_P(DesktopMissing, GivesAnEmptyCommand)
{
    handler_ = GetParam().Handler;
    if (*GetParam().File)
        Entry(first_, "mail.desktop", GetParam().File);
    EXPECT_EQ(FindMailProgram(false), "");
    EXPECT_EQ(FindMailProgram(true), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopMissing,
    testing::Values(MissingCase{"QueryFails", std::nullopt, kQuotedEntry},
                    MissingCase{"NoHandlerSet", std::string("\n"), kQuotedEntry},
                    MissingCase{"MissingFile", std::string("gone.desktop"), kQuotedEntry},
                    MissingCase{"IdNamingAPath", std::string("../applications/mail.desktop"), kQuotedEntry},
                    MissingCase{"NoExecLine", std::string("mail.desktop"), "[Desktop Entry]\nName=Mail\n"},
                    MissingCase{"ExecOutsideTheEntry", std::string("mail.desktop"),
                                "[Desktop Action compose]\nExec=other %u\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DesktopHandoff, AMissingHandlerShowsAMessageBox)
{
    handler_ = std::string("gone.desktop");
    auto boxes = Boxes();
    // Both hand-offs fail and each shows a box, so two are kept and the first is checked.
    EXPECT_FALSE(RunEmailClient(nullptr));
    EXPECT_FALSE(StartNewMail(nullptr));
    EXPECT_TRUE(started_.empty());
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].Title, "Error");
    EXPECT_EQ(boxes_[0].Icon, TMsgIcon::Exclamation);
    EXPECT_EQ(boxes_[0].Buttons, TMsgButtons::Ok);
    EXPECT_EQ(boxes_[0].Lines, (std::vector<std::string>{kNoMailProgramText,
                                                         std::string("Tried: ") + kMailtoQueryCommand}));
}

TEST_F(DesktopHandoff, TheMailProgramStartsDetachedWithOrWithoutANewMessage)
{
    Entry(first_, "mail.desktop", kQuotedEntry);
    EXPECT_TRUE(RunEmailClient(nullptr));
    // The program is started with its quotes removed, and with mailto: added for a new message.
    EXPECT_EQ(started_, (Args{"/opt/My Mail/mail", "-compose"}));
    started_.clear();
    EXPECT_TRUE(StartNewMail(nullptr));
    EXPECT_EQ(started_, (Args{"/opt/My Mail/mail", "-compose", "mailto:"}));
}

TEST_F(DesktopHandoff, AProgramThatCannotStartIsSaid)
{
    Entry(first_, "mail.desktop", kQuotedEntry);
    startWorks_ = false;
    auto boxes = Boxes();
    EXPECT_FALSE(RunEmailClient(nullptr));
    ASSERT_EQ(boxes_.size(), 1u);
    // The second line is the command that would not start, as FindMailProgram gives it.
    EXPECT_EQ(boxes_[0].Lines, (std::vector<std::string>{kMailProgramFailedText, "\"/opt/My Mail/mail\" -compose"}));
}

// The fields are the sender, the recipient, the subject, and the body text the caller passes.
TQuickReplyMail Reply(std::string text)
{
    return TQuickReplyMail{"me@example.org", "ann@example.net", "Re: hello", std::move(text)};
}

TEST_F(DesktopHandoff, QuickReplyGoesThroughXdgEmail)
{
    Entry(first_, "mail.desktop", kQuotedEntry);
    EXPECT_TRUE(SendQuickReply(nullptr, Reply("ann wrote:\r\n\r\n > hi\r\n")));
    // xdg-email gets the subject and body as separate arguments, with the recipient last.
    EXPECT_EQ(started_,
              (Args{"xdg-email", "--subject", "Re: hello", "--body", "ann wrote:\r\n\r\n > hi\r\n", "ann@example.net"}));
}

TEST_F(DesktopHandoff, QuickReplyTooLargeForTheCommandLineSaysTooMuchText)
{
    Entry(first_, "mail.desktop", kQuotedEntry);
    auto boxes = Boxes();
    // A body of exactly kMaxMailtoLength characters makes the link longer than that limit once the
    // address and subject are added, so nothing is started.
    EXPECT_FALSE(SendQuickReply(nullptr, Reply(std::string(kMaxMailtoLength, 'x'))));
    EXPECT_TRUE(started_.empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Title, "Error");
    EXPECT_EQ(boxes_[0].Icon, TMsgIcon::Exclamation);
    EXPECT_EQ(boxes_[0].Lines, (std::vector<std::string>{"Unable to send message!", "Too much text!"}));
}

TEST_F(DesktopHandoff, QuickReplyWithoutAMailProgramSaysSo)
{
    handler_ = std::nullopt;
    auto boxes = Boxes();
    EXPECT_FALSE(SendQuickReply(nullptr, Reply("text")));
    EXPECT_TRUE(started_.empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Lines.front(), kNoMailProgramText);
}

// --- Thunderbird as the desktop's mail program -----------------------------------

class ThunderbirdHandoff : public DesktopHandoff {
protected:
    // Makes the handler a Thunderbird entry with a plain Exec line, so quick replies take the
    // compose-file path.
    ThunderbirdHandoff()
    {
        handler_ = "thunderbird.desktop\n";
        Entry(first_, "thunderbird.desktop", "[Desktop Entry]\nExec=/usr/bin/thunderbird %u\n");
    }
    // The message file named by the -compose argument started last.
    std::filesystem::path MessageFile() const
    {
        // ",message='" is 10 characters, so at+10 is the path's first character, and size-at-11
        // leaves out the closing quote. For ",message='/run/r.txt'" this gives "/run/r.txt".
        // started_ must not be empty.
        const std::string arg = started_.back();
        const auto at = arg.find(",message='");
        return at == std::string::npos ? std::filesystem::path() : std::filesystem::path(arg.substr(at + 10, arg.size() - at - 11));
    }
    std::vector<std::filesystem::path> ReplyFiles() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // The error_code form makes a missing reply folder give an empty list instead of throwing.
        for (auto it = std::filesystem::directory_iterator(ReplyFolder(), ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            files.push_back(it->path());
        return files;
    }
};

TEST_F(ThunderbirdHandoff, TheReplyGoesToThunderbirdsComposerWithItsTextIntactInAPrivateFile)
{
    // Quotes, commas and line ends that a -compose value could not carry,
    // and more than a command line may.
    const std::string text = "ann wrote, \"hi\",\r\n\r\n > it's', here',\r\n" + std::string(kMaxMailtoLength, 'x');
    EXPECT_TRUE(SendQuickReply(nullptr, TQuickReplyMail{"me@example.org", "\"Smith, Ann\" <ann@example.net>",
                                                        "Re: hello, again", text}));
    // Thunderbird is started with exactly the program, -compose, and one value argument.
    ASSERT_EQ(started_.size(), 3u);
    EXPECT_EQ(started_[0], "/usr/bin/thunderbird");
    EXPECT_EQ(started_[1], "-compose");
    const std::filesystem::path file = MessageFile();
    EXPECT_EQ(started_[2], "to='\"Smith, Ann\" <ann@example.net>',subject='Re: hello, again',message='" +
                               file.string() + "'");
    EXPECT_EQ(file.parent_path(), ReplyFolder());
    EXPECT_EQ(test::ReadFileBytes(file), text);
    // The message file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ThunderbirdHandoff, ASubjectThatThunderbirdCannotReadBackGoesThroughXdgEmail)
{
    const auto before = ReplyFiles();
    // This subject holds both kinds of quote and cannot be quoted, so the reply goes through
    // xdg-email and no new file appears.
    EXPECT_TRUE(SendQuickReply(nullptr, TQuickReplyMail{"me@x", "ann@example.net", "Re: 'a', \"b\",", "text"}));
    EXPECT_EQ(started_, (Args{"xdg-email", "--subject", "Re: 'a', \"b\",", "--body", "text", "ann@example.net"}));
    EXPECT_EQ(ReplyFiles(), before);
}

TEST_F(ThunderbirdHandoff, AThunderbirdThatCannotStartIsSaidAndItsFileRemoved)
{
    startWorks_ = false;
    auto boxes = Boxes();
    EXPECT_FALSE(SendQuickReply(nullptr, Reply("text")));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Lines.front(), kMailProgramFailedText);
    // After the failed start, the file named in the last attempt no longer exists.
    EXPECT_FALSE(std::filesystem::exists(MessageFile()));
}

TEST(ThunderbirdCompose, EachValueIsQuotedSoThatItReadsBackWhole)
{
    struct Case {
        std::string subject;
        std::optional<std::string> argument;
    };
    const std::string tail = ",message='/run/r.txt'";
    // A value is normally wrapped in single quotes, even when it holds one inside, as in "Re:
    // it's". A value with a single quote before a comma, or one ending in a single quote, is
    // wrapped in double quotes. A value holding both kinds of quote gives nullopt.
    for (const Case& c : {Case{"Re: a, b", "to='t',subject='Re: a, b'" + tail},
                          Case{"Re: it's", "to='t',subject='Re: it's'" + tail},
                          Case{"Re: 'x', y", "to='t',subject=\"Re: 'x', y\"" + tail},
                          Case{"Re: 'x'", "to='t',subject=\"Re: 'x'\"" + tail},
                          Case{"", "to='t',subject=''" + tail},
                          Case{"'a', \"b\",", std::nullopt},
                          Case{"'a', \"b\"", std::nullopt}})
        EXPECT_EQ(ThunderbirdComposeArgument("t", c.subject, "/run/r.txt"), c.argument) << c.subject;
}

TEST(ThunderbirdCompose, OnlyThunderbirdItselfIsHandedTheFile)
{
    // Both the desktop id and the program are checked. A flatpak launcher, another handler's id,
    // and empty arguments are all refused.
    EXPECT_TRUE(IsThunderbird("thunderbird.desktop", {"thunderbird"}));
    EXPECT_TRUE(IsThunderbird("net.thunderbird.Thunderbird.desktop", {"/usr/lib/thunderbird/thunderbird-bin"}));
    EXPECT_FALSE(IsThunderbird("org.mozilla.Thunderbird.desktop", {"/usr/bin/flatpak", "run", "org.mozilla.Thunderbird"}));
    EXPECT_FALSE(IsThunderbird("evolution.desktop", {"thunderbird"}));
    EXPECT_FALSE(IsThunderbird("thunderbird.desktop", {}));
}

TEST(DesktopMailto, TheLinkIsPercentEncoded)
{
    // ':' becomes %3A, a blank %20, '&' %26, and CR LF %0D%0A. Each byte above ASCII is written as
    // %XX.
    EXPECT_EQ(MailtoLink(TQuickReplyMail{"me@x", "ann@example.net", "Re: a&b", "l1\r\nl2 \xC3\xA9"}),
              "mailto:ann@example.net?subject=Re%3A%20a%26b&body=l1%0D%0Al2%20%C3%A9");
}

TEST_F(DesktopHandoff, OpenUrlSaysWhichPageFailed)
{
    // A working opener returns true and receives the URL unchanged.
    EXPECT_TRUE(OpenUrl(nullptr, "https://veldhaven.example/"));
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://veldhaven.example/"}));
    openWorks_ = false;
    auto boxes = Boxes();
    EXPECT_FALSE(OpenUrl(nullptr, "https://veldhaven.example/x"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Lines, (std::vector<std::string>{kPageFailedText, "https://veldhaven.example/x"}));
}

// --- Help ---------------------------------------------------------------------

// The help pages the build puts beside the program, as a package installs them.
TEST(DesktopHelp, EveryTopicTheDialogsOpenHasItsPage)
{
    // Each topic's page is named after the topic with .html added.
    for (const char* topic : {"accounts", "edit_account", "advanced_smtp", "multi_email", "message_editor",
                              "customizing_options", "howto_add_filter", "howto_use_wildcards", "import_accounts",
                              "firewall", "challenge", "quarantine", "ports", "removing"})
        EXPECT_EQ(HelpPage(topic).filename(), std::string(topic) + ".html") << topic;
}

TEST(DesktopHelp, AnUnknownOrForeignTopicOpensTheContents)
{
    // An empty, unknown, relative or absolute topic opens index.html instead.
    for (const char* topic : {"", "no_such_topic", "../help/index", "/etc/passwd", ".."})
        EXPECT_EQ(HelpPage(topic).filename(), "index.html") << topic;
}

// A page that links to a missing page leaves the user at a browser error.
TEST(DesktopHelp, EveryLinkBetweenThePagesLeadsToAPage)
{
    // The capture stops at the first '#', so a link to an anchor checks its page's file. href="#x"
    // captures nothing and is skipped.
    const QRegularExpression link(R"(href="([^"#:]+))");
    int links = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HelpFolder())) {
        if (entry.path().extension() != ".html")
            continue;
        const QString text = QString::fromStdString(test::ReadFileBytes(entry.path()));
        // links counts every match across all pages.
        for (auto match = link.globalMatch(text); match.hasNext(); ++links) {
            const std::string target = match.next().captured(1).toStdString();
            EXPECT_TRUE(std::filesystem::exists(HelpFolder() / target)) << entry.path().filename() << " -> " << target;
        }
    }
    // More than 20 links ensures the loop ran over real pages rather than passing on an empty
    // folder.
    EXPECT_GT(links, 20);
}

TEST_F(DesktopHandoff, HelpOpensTheTopicsPageInTheBrowser)
{
    EXPECT_TRUE(OpenHelp(nullptr, "howto_add_filter"));
    ASSERT_EQ(opened_.size(), 1u);
    // The page is opened as a file URL under the installed help folder.
    EXPECT_TRUE(opened_[0].starts_with("file:///")) << opened_[0];
    EXPECT_TRUE(opened_[0].ends_with("/share/doc/brixmoor/help/howto_add_filter.html")) << opened_[0];
}

struct JoinCase {
    const char* Name;
    Args Arguments;
    std::string Line;
};

class DesktopJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(DesktopJoin, ReadsBackThroughSplitCommand)
{
    EXPECT_EQ(JoinCommandLine(GetParam().Arguments), GetParam().Line);
    QStringList expected;
    for (const std::string& a : GetParam().Arguments)
        expected << QString::fromStdString(a);
    // Each joined line must split back into the same arguments. An argument with a blank is
    // quoted, and a quote inside one is tripled, so say "hi" becomes "say """hi"""".
    EXPECT_EQ(QProcess::splitCommand(QString::fromStdString(GetParam().Line)), expected);
}

INSTANTIATE_TEST_SUITE_P(Args, DesktopJoin,
                         testing::Values(JoinCase{"Plain", {"a", "b"}, "a b"},
                                         JoinCase{"Blank", {"my prog", "x"}, "\"my prog\" x"},
                                         JoinCase{"Quote", {"say \"hi\""}, "\"say \"\"\"hi\"\"\"\""}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace bm

/*
 * Connects the program to the Linux desktop: finding the mail program through the mailto handler's
 * desktop entry, starting it, sending a quick reply, and opening web and help pages. Every outside
 * effect goes through the TDesktopEnv that Desktop() returns, so a test can replace the whole
 * environment. Finding the handler runs in order: MailtoHandlerId asks xdg-mime for an id,
 * FindDesktopFile finds its entry, ReadDesktopExec reads the Exec line, and ExecArguments turns
 * that line into an argument list. TQuickMailer::Send tries Thunderbird with a message file first
 * and otherwise falls back to xdg-email. Each failure ends in a message box through Fail.
 */
#include "ui/desktopU.h"

#include "app/replysvc.h"
#include "core/errorsU.h"
#include "config/textcaseU.h"
#include "platform/privatefiles.h"
#include "platform/shellU.h"
#include "ui/MsgBoxFr.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace bm {

namespace {

QStringList ToQt(const std::vector<std::string>& args)
{
    QStringList out;
    for (const std::string& a : args)
        out << QString::fromStdString(a);
    return out;
}

std::optional<std::string> RunAndCapture(const std::string& program, const std::vector<std::string>& args)
{
    QProcess process;
    process.start(QString::fromStdString(program), ToQt(args));
    // A handler query answers at once; a program that hangs must not freeze
    // the window for longer than a few seconds.
    if (!process.waitForStarted(3000))
        return std::nullopt;
    // After 5 s the program is killed and given one more second to end, so it is reaped before
    // process goes out of scope.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

std::vector<std::filesystem::path> SplitDirs(const char* value, const char* fallback)
{
    // A variable that is unset or empty falls back to the default list. For example, "a::b" gives
    // a and b, because empty pieces are skipped.
    const std::string dirs = value && *value ? value : fallback;
    std::vector<std::filesystem::path> out;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type colon = dirs.find(':', start);
        const std::string one = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!one.empty())
            out.emplace_back(one);
        if (colon == std::string::npos)
            return out;
        start = colon + 1;
    }
}

// $XDG_DATA_HOME (~/.local/share), then each of $XDG_DATA_DIRS, as the
// XDG base directory rules order them.
std::vector<std::filesystem::path> DefaultApplicationDirs()
{
    std::vector<std::filesystem::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        dirs.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        dirs.push_back(std::filesystem::path(user) / ".local" / "share");
    // "applications" is appended to every folder after the list is built, so the home folder and
    // the system folders are treated the same way.
    for (std::filesystem::path& d : SplitDirs(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        dirs.push_back(std::move(d));
    for (std::filesystem::path& d : dirs)
        d /= "applications";
    return dirs;
}

// The string-type escapes of a desktop entry value: \s \n \t \r \\.
std::string UnescapeValue(const std::string& value)
{
    std::string out;
    for (std::string::size_type i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is. An unknown escape keeps both characters,
        // so "\x" stays "\x".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        switch (c) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += c; break;
        }
    }
    return out;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The Exec line's arguments with their quoting undone: inside double quotes
// a backslash escapes ", `, $ and itself.
std::vector<std::string> SplitExec(const std::string& exec)
{
    std::vector<std::string> args;
    std::string::size_type i = 0;
    // Unquoted text is copied as it is, with no backslash handling. For example, a"b c"d becomes
    // the single argument ab cd, and a quote left open runs to the end of the line.
    while (i < exec.size()) {
        while (i < exec.size() && IsBlank(exec[i]))
            ++i;
        if (i == exec.size())
            break;
        std::string arg;
        while (i < exec.size() && !IsBlank(exec[i])) {
            if (exec[i] != '"') {
                arg += exec[i++];
                continue;
            }
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                // Inside quotes, a backslash before any other character stays in the argument.
                const bool escape = exec[i] == '\\' && i + 1 < exec.size() &&
                                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos;
                if (escape)
                    ++i;
                arg += exec[i];
            }
            if (i < exec.size())
                ++i; // the closing quote
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::string ExpandFieldCodes(const std::string& arg, const std::string& url)
{
    std::string out;
    for (std::string::size_type i = 0; i < arg.size(); ++i) {
        // A lone '%' at the end of the argument is kept. For example, with url "mailto:", "--x=%u"
        // becomes "--x=mailto:" and "%i" becomes empty.
        if (arg[i] != '%' || i + 1 == arg.size()) {
            out += arg[i];
            continue;
        }
        const char code = arg[++i];
        if (code == '%')
            out += '%';
        else if (std::string_view("fFuU").find(code) != std::string_view::npos)
            out += url;
        // every other code (%i %c %k, the deprecated ones, unknown ones) goes
    }
    return out;
}

bool IsFieldCodeOnly(const std::string& arg)
{
    return arg.size() == 2 && arg[0] == '%' && arg[1] != '%';
}

std::string TrimLine(const std::string& text)
{
    // Only the first line counts, and xdg-mime ends its answer with a line feed. With no line
    // feed, npos keeps the whole text.
    const std::string::size_type lf = text.find('\n');
    return TrimText(text.substr(0, lf));
}

std::string PercentEncode(const std::string& text, std::string_view keep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                std::string_view("-._~").find(ch) != std::string_view::npos ||
                                keep.find(ch) != std::string_view::npos;
        if (unreserved) {
            out += ch;
            continue;
        }
        out += '%';
        // The high and low halves of the byte index the digit table. For example, a space (0x20)
        // becomes "%20", and each non-ASCII UTF-8 byte grows to three characters.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

void Fail(QWidget* parent, const std::string& what, const std::string& detail)
{
    // The detail goes on a second line, after CRLF, only when it is non-empty.
    ShowMessage(parent, detail.empty() ? what : what + "\r\n" + detail, "Error", TMsgIcon::Exclamation,
                TMsgButtons::Ok);
}

// Starts the program of args, or says why not.
bool StartOrSay(QWidget* parent, const std::vector<std::string>& args)
{
    // An empty list means no handler was found, so the message names the query that was tried.
    if (args.empty()) {
        Fail(parent, kNoMailProgramText, std::string("Tried: ") + kMailtoQueryCommand);
        return false;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // A StartDetached that a test left unset counts as a failed start.
    if (Desktop().StartDetached && Desktop().StartDetached(args.front(), rest))
        return true;
    Fail(parent, kMailProgramFailedText, JoinCommandLine(args));
    return false;
}

} // namespace

TDesktopEnv RealDesktop()
{
    TDesktopEnv env;
    env.RunCapture = RunAndCapture;
    env.StartDetached = [](const std::string& program, const std::vector<std::string>& args) {
        return QProcess::startDetached(QString::fromStdString(program), ToQt(args));
    };
    env.OpenUrl = [](const std::string& url) {
        // An invalid link never reaches QDesktopServices and is reported as a failure.
        const QUrl link(QString::fromStdString(url));
        return link.isValid() && QDesktopServices::openUrl(link);
    };
    return env;
}

TDesktopEnv& Desktop()
{
    // Built on the first call, and from then on replaced in place by TScopedDesktop.
    static TDesktopEnv env = RealDesktop();
    return env;
}

std::vector<std::string> ExecArguments(const std::string& exec, const std::string& url)
{
    std::vector<std::string> out;
    for (const std::string& arg : SplitExec(exec)) {
        std::string expanded = ExpandFieldCodes(arg, url);
        // A field code standing alone that expands to nothing is dropped. For example, "%u" with
        // an empty url is dropped, but "%%" stays as "%" and a quoted "" stays as an empty
        // argument.
        if (expanded.empty() && IsFieldCodeOnly(arg))
            continue;
        out.push_back(std::move(expanded));
    }
    return out;
}

std::optional<std::string> ReadDesktopExec(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    bool inEntry = false;
    std::string line;
    while (std::getline(in, line)) {
        // Removes the CR of CRLF line ends, so keys and group names still compare equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Every group header resets inEntry, so an Exec line in another group, such as a
            // desktop action, is skipped.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const std::string::size_type eq = line.find('=');
        // The key is trimmed, so "Exec = x" matches, but a localized key like "Exec[de]" does not.
        // The first match wins.
        if (!inEntry || eq == std::string::npos || TrimText(line.substr(0, eq)) != "Exec")
            continue;
        return UnescapeValue(TrimText(line.substr(eq + 1)));
    }
    return std::nullopt;
}

std::filesystem::path FindDesktopFile(const std::string& id, const std::vector<std::filesystem::path>& dirs)
{
    // The id comes from another program's answer: never let it name a path.
    if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..")
        return {};
    std::error_code ec;
    for (const std::filesystem::path& dir : dirs) {
        // A file directly in the folder wins over any subfolder match.
        if (std::filesystem::is_regular_file(dir / id, ec))
            return dir / id;
        std::filesystem::recursive_directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Entries deeper than depth 3 are skipped, and recursion below them is switched off.
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            // For example, "kde4/foo.desktop" under the folder becomes the id "kde4-foo.desktop".
            std::string relative = it->path().lexically_relative(dir).generic_string();
            for (char& c : relative)
                if (c == '/')
                    c = '-';
            if (relative == id && it->is_regular_file(ec))
                return it->path();
        }
        // An error ends the walk of one folder only; clearing ec lets the next folder be searched.
        ec.clear();
    }
    return {};
}

std::string MailtoHandlerId()
{
    const TDesktopEnv& env = Desktop();
    // A test environment without RunCapture simply has no handler.
    if (!env.RunCapture)
        return {};
    const std::optional<std::string> answer = env.RunCapture("xdg-mime", {"query", "default", "x-scheme-handler/mailto"});
    return answer ? TrimLine(*answer) : std::string();
}

std::vector<std::string> MailProgramArgs(bool withArgument)
{
    return HandlerArgs(MailtoHandlerId(), withArgument);
}

std::vector<std::string> HandlerArgs(const std::string& id, bool withArgument)
{
    const TDesktopEnv& env = Desktop();
    if (id.empty())
        return {};
    const std::vector<std::filesystem::path> dirs =
        env.ApplicationDirs.empty() ? DefaultApplicationDirs() : env.ApplicationDirs;
    const std::filesystem::path file = FindDesktopFile(id, dirs);
    if (file.empty())
        return {};
    const std::optional<std::string> exec = ReadDesktopExec(file);
    if (!exec)
        return {};
    // Without an argument, each %u/%f slot expands to an empty string and is dropped, which leaves
    // the program alone.
    return ExecArguments(*exec, withArgument ? "mailto:" : "");
}

std::string FindMailProgram(bool withArgument)
{
    return JoinCommandLine(MailProgramArgs(withArgument));
}

std::string JoinCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty())
            line += ' ';
        // Empty arguments and those with blanks or quotes are quoted. Each quote inside becomes
        // three quotes, so a"b is written as "a"""b".
        if (!arg.empty() && arg.find_first_of(" \t\n\r\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        for (const char c : arg)
            line += c == '"' ? std::string("\"\"\"") : std::string(1, c);
        line += '"';
    }
    return line;
}

bool RunEmailClient(QWidget* parent)
{
    return StartOrSay(parent, MailProgramArgs(false));
}

bool StartNewMail(QWidget* parent)
{
    return StartOrSay(parent, MailProgramArgs(true));
}

std::string MailtoLink(const TQuickReplyMail& mail)
{
    // '@' stays readable only in the address. For example, To "a b@x" becomes "a%20b@x", while
    // spaces and line ends in the subject and body are encoded.
    return "mailto:" + PercentEncode(mail.ToEmail, "@") + "?subject=" + PercentEncode(mail.Subject, "") +
           "&body=" + PercentEncode(mail.TextToSend, "");
}

std::filesystem::path ReplyFolder()
{
    try {
        // GetRuntimeFolder may throw; the empty path that results makes WriteMessageFile give up.
        return GetRuntimeFolder() / "brixmoor-replies";
    } catch (const std::exception&) {
        return {};
    }
}

bool IsThunderbird(const std::string& handlerId, const std::vector<std::string>& programArgs)
{
    // A sandbox launcher (flatpak run ...) may not see the message file: only
    // a program that is Thunderbird itself gets it.
    return !programArgs.empty() && LowerText(handlerId).find("thunderbird") != std::string::npos &&
           LowerText(std::filesystem::path(programArgs.front()).filename().string()).find("thunderbird") !=
               std::string::npos;
}

std::optional<std::string> ThunderbirdComposeArgument(const std::string& to, const std::string& subject,
                                                      const std::filesystem::path& messageFile)
{
    const auto quoted = [](const std::string& value) -> std::optional<std::string> {
        for (const char q : {'\'', '"'}) {
            // The value fails when it ends with q or holds q followed by a comma. For example,
            // O'Brien fits '...', but "it's, ok" must use '"'. An empty value gives ''.
            bool fits = value.empty() || value.back() != q;
            for (std::string::size_type i = 0; fits && i + 1 < value.size(); ++i)
                fits = !(value[i] == q && value[i + 1] == ',');
            if (fits)
                return q + value + q;
        }
        return std::nullopt;
    };
    const auto t = quoted(to), s = quoted(subject), m = quoted(messageFile.string());
    if (!t || !s || !m)
        return std::nullopt;
    return "to=" + *t + ",subject=" + *s + ",message=" + *m;
}

namespace {

// A new file of the reply folder holding text, readable by the user alone;
// empty when it cannot be written.
std::filesystem::path WriteMessageFile(const std::string& text)
{
    const std::filesystem::path folder = ReplyFolder();
    std::error_code ec;
    if (folder.empty() || !CreatePrivateFolders(folder, ec))
        return {};
    // Files older than 24 hours by last write time are removed first, so files left for earlier
    // replies do not pile up.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && it->last_write_time(ec) < old)
            std::filesystem::remove(it->path(), ec);
    // QTemporaryFile fills in XXXXXX with a unique name and creates the file, so an existing reply
    // file is never reused.
    QTemporaryFile file(QString::fromStdString((folder / "reply-XXXXXX.txt").string()));
    // The file must outlive this object, because Thunderbird reads it after it starts.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const std::filesystem::path path = file.fileName().toStdString();
    // The write succeeds only when every byte is written and the flush succeeds; a partial file is
    // removed below.
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                             static_cast<qint64>(text.size()) &&
                         file.flush();
    file.close();
    if (!written) {
        std::filesystem::remove(path, ec);
        return {};
    }
    return path;
}

} // namespace

bool TQuickMailer::Send(QWidget* parent) const
{
    // The handler id is queried once and used both to build the program and for the Thunderbird
    // test.
    const std::string id = MailtoHandlerId();
    const std::vector<std::string> program = HandlerArgs(id, false);
    if (program.empty()) {
        // When no handler is found, xdg-email is not tried.
        Fail(parent, kNoMailProgramText, std::string("Tried: ") + kMailtoQueryCommand);
        return false;
    }
    bool sent = false;
    // A false return means Thunderbird could not be used, so the reply falls through to xdg-email.
    // A true return ends here whether or not the start worked.
    if (IsThunderbird(id, program) && SendThroughThunderbird(parent, program, sent))
        return sent;
    return SendThroughXdgEmail(parent);
}

// False (nothing done) when the reply cannot go this way; otherwise true,
// with sent telling whether Thunderbird started.
bool TQuickMailer::SendThroughThunderbird(QWidget* parent, const std::vector<std::string>& program, bool& sent) const
{
    const std::filesystem::path file = WriteMessageFile(TextToSend);
    if (file.empty())
        return false;
    std::error_code ec;
    const std::optional<std::string> compose = ThunderbirdComposeArgument(ToEmail, Subject, file);
    if (!compose) {
        // The message file is removed whenever Thunderbird will not get it; after a successful
        // start it stays until a later hand-off clears it.
        std::filesystem::remove(file, ec);
        return false;
    }
    std::vector<std::string> args = program;
    args.push_back("-compose");
    args.push_back(*compose);
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    sent = Desktop().StartDetached && Desktop().StartDetached(args.front(), rest);
    if (!sent) {
        std::filesystem::remove(file, ec);
        Fail(parent, kMailProgramFailedText, JoinCommandLine(args));
    }
    return true;
}

bool TQuickMailer::SendThroughXdgEmail(QWidget* parent) const
{
    // The limit applies to the encoded link, not the raw text. For example, 40001 non-ASCII bytes
    // already encode to 120003 characters, which is over the limit.
    if (MailtoLink(TQuickReplyMail{FromEmail, ToEmail, Subject, TextToSend}).size() > kMaxMailtoLength) {
        ShowMessage(parent, TReplyService::kTextTooLarge, "Error", TMsgIcon::Exclamation, TMsgButtons::Ok);
        return false;
    }
    std::vector<std::string> args = {"xdg-email", "--subject", Subject, "--body", TextToSend};
    // With no recipient, xdg-email gets only the subject and body options.
    if (!ToEmail.empty())
        args.push_back(ToEmail);
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (Desktop().StartDetached && Desktop().StartDetached(args.front(), rest))
        return true;
    Fail(parent, kMailProgramFailedText, "xdg-email");
    return false;
}

bool SendQuickReply(QWidget* parent, const TQuickReplyMail& mail)
{
    // Copies the four fields in the same order as TQuickReplyMail.
    return TQuickMailer{mail.FromEmail, mail.ToEmail, mail.Subject, mail.TextToSend}.Send(parent);
}

bool OpenUrl(QWidget* parent, const std::string& url)
{
    if (Desktop().OpenUrl && Desktop().OpenUrl(url))
        return true;
    Fail(parent, kPageFailedText, url);
    return false;
}

std::filesystem::path HelpFolder()
{
    return GetProgramFolder().parent_path() / "share" / "doc" / "brixmoor" / "help";
}

std::filesystem::path HelpPage(const std::string& topic)
{
    const std::filesystem::path folder = HelpFolder();
    std::error_code ec;
    // A topic names a page of the folder, never a path out of it.
    if (!topic.empty() && topic.find_first_of("/\\") == std::string::npos && topic != "." && topic != "..")
        if (const auto page = folder / (topic + ".html"); std::filesystem::is_regular_file(page, ec))
            return page;
    if (const auto contents = folder / "index.html"; std::filesystem::is_regular_file(contents, ec))
        return contents;
    return {};
}

bool OpenHelp(QWidget* parent, const std::string& topic)
{
    const std::filesystem::path page = HelpPage(topic);
    if (page.empty()) {
        Fail(parent, kHelpMissingText, "Looked in " + HelpFolder().string());
        return false;
    }
    // QUrl::fromLocalFile makes a file URL from the path, encoding characters such as spaces.
    return OpenUrl(parent, QUrl::fromLocalFile(QString::fromStdString(page.string())).toString().toStdString());
}

void ConnectHelpButton(QAbstractButton* button, const std::string& topic)
{
    // The button is the connection's context, so the connection ends with it. The topic is copied,
    // and the dialog is looked up at click time.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, topic] { OpenHelp(button->window(), topic); });
}

} // namespace bm

#pragma once
// The hand-offs to the desktop: the user's mail program (started alone, with
// a new message, or with a quick reply to compose), and web pages in the
// browser. Each one that fails says so in a message box.
//
// The desktop is reached through TDesktopEnv, whose parts a test replaces
// (TScopedDesktop), so that no test depends on the machine's handlers or
// starts a real program.
//
// Threads: main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QWidget;

namespace bm {

struct TQuickReplyMail;

struct TDesktopEnv {
    // Runs a program to its end and gives its standard output; nullopt when
    // it cannot be started or does not end with exit code 0.
    std::function<std::optional<std::string>(const std::string& program, const std::vector<std::string>& args)>
        RunCapture;
    // Starts a program detached; false when it cannot be started.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> StartDetached;
    // Opens a link in the desktop's handler for it; false on failure.
    std::function<bool(const std::string& url)> OpenUrl;
    // The folders that hold desktop entries, searched in order; empty: the
    // freedesktop ones ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS, each
    // with "applications").
    std::vector<std::filesystem::path> ApplicationDirs;
};

// The desktop as the program reaches it: QProcess and QDesktopServices.
TDesktopEnv RealDesktop();
// The one in use (RealDesktop() until a test replaces it).
TDesktopEnv& Desktop();

class TScopedDesktop {
public:
    explicit TScopedDesktop(TDesktopEnv env) : old_(Desktop()) { Desktop() = std::move(env); }
    ~TScopedDesktop() { Desktop() = std::move(old_); }
    TScopedDesktop(const TScopedDesktop&) = delete;
    TScopedDesktop& operator=(const TScopedDesktop&) = delete;

private:
    TDesktopEnv old_;
};

// The command that asks for the desktop's mailto handler.
inline constexpr const char* kMailtoQueryCommand = "xdg-mime query default x-scheme-handler/mailto";

// The messages of the hand-offs that fail (title "Error", a warning icon).
inline constexpr const char* kNoMailProgramText = "No mail program is set up on this desktop.";
inline constexpr const char* kMailProgramFailedText = "The mail program could not be started.";
inline constexpr const char* kPageFailedText = "The page could not be opened.";

// The default mail program's command line from the desktop's mailto handler
// (its desktop entry's Exec line): withArgument false gives the program
// alone (to start it); true gives the whole line with its URL slot holding
// "mailto:" (a new message) and every other field code removed. Empty when
// no handler is set, its entry is missing, or it has no Exec line.
std::string FindMailProgram(bool withArgument);

// The same as program and arguments.
std::vector<std::string> MailProgramArgs(bool withArgument);
// The desktop file id of the mailto handler ("thunderbird.desktop"); empty
// when none is set.
std::string MailtoHandlerId();
// MailProgramArgs for the handler of that desktop file id.
std::vector<std::string> HandlerArgs(const std::string& id, bool withArgument);

// The arguments of a desktop entry's Exec value (quoting and escapes of the
// freedesktop desktop entry format undone), with each URL or file field code (%u
// %U %f %F) replaced by url, "%%" as "%", and every other field code
// removed; an argument that was a field code alone and is empty then is
// dropped.
std::vector<std::string> ExecArguments(const std::string& exec, const std::string& url);

// The unescaped Exec value of the [Desktop Entry] group of a desktop entry
// file; nullopt when the file cannot be read or has none.
std::optional<std::string> ReadDesktopExec(const std::filesystem::path& file);

// The file of a desktop file id in the folders (also in subfolders, whose
// "/" the id spells as "-"); empty when none holds it.
std::filesystem::path FindDesktopFile(const std::string& id, const std::vector<std::filesystem::path>& dirs);

// Arguments joined into one command line that QProcess::splitCommand reads
// back (arguments with blanks or quotes are quoted).
std::string JoinCommandLine(const std::vector<std::string>& args);

// Starts the mail program. False (after a message box) when there is none or
// it cannot be started.
bool RunEmailClient(QWidget* parent);
// Starts a new message in the mail program, as RunEmailClient fails.
bool StartNewMail(QWidget* parent);

// The longest mailto link that the quick reply hands on: one argument of a
// program may be at most 128 KiB on Linux, and xdg-email passes the whole
// link as one.
inline constexpr std::size_t kMaxMailtoLength = 120000;

// The mailto link that carries a reply (RFC 6068: To, subject, body; the
// sender cannot be given).
std::string MailtoLink(const TQuickReplyMail& mail);

// The quick mailer: opens the mail program's compose window with a reply.
// Neither way below can name the sender: the mail program's own account
// sends the reply, whose address FromEmail normally is.
//
// Where Thunderbird is the desktop's mail program (its desktop file id and
// its program both name it) the reply goes to "thunderbird -compose" with
// the recipient and the subject quoted in the argument and the text in a
// message file of the user's own (in ReplyFolder(), readable by the user
// alone), so that quotes, commas and line ends in the text reach the
// composer unchanged and no length limit of the command line applies. A
// recipient or subject that Thunderbird's argument syntax cannot carry, or a
// message file that cannot be written, sends the reply through xdg-email
// instead.
//
// Otherwise: "xdg-email --subject S --body B recipient"; a reply too long for
// the command line then shows TReplyService::kTextTooLarge (title "Error", a
// warning icon).
//
// A mail program that is missing or cannot be started is said in a message
// box; Send is then false.
class TQuickMailer {
public:
    std::string FromEmail;
    std::string ToEmail;
    std::string Subject;
    std::string TextToSend;

    bool Send(QWidget* parent) const;

private:
    bool SendThroughThunderbird(QWidget* parent, const std::vector<std::string>& program, bool& sent) const;
    bool SendThroughXdgEmail(QWidget* parent) const;
};

// The folder of the message files handed to Thunderbird: "brixmoor-replies"
// in the runtime folder (GetRuntimeFolder), created private. Files older than
// a day are removed at each hand-off; Thunderbird reads a file only after it
// has started, so the newest stay.
std::filesystem::path ReplyFolder();

// Thunderbird's -compose argument: to='...',subject='...',message='...'.
// Thunderbird ends a quoted value at the first quote followed by a comma or
// by the end of the argument, and has no escape; so each value is quoted
// with a quote character ("'" first, else '"') that it does not hold in that
// position. nullopt when a value fits neither.
std::optional<std::string> ThunderbirdComposeArgument(const std::string& to, const std::string& subject,
                                                      const std::filesystem::path& messageFile);

// True when the handler (its desktop file id) and its program are Thunderbird.
bool IsThunderbird(const std::string& handlerId, const std::vector<std::string>& programArgs);

// TQuickMailer with the reply's fields.
bool SendQuickReply(QWidget* parent, const TQuickReplyMail& mail);

// Opens the page in the browser; false after a message box naming it.
bool OpenUrl(QWidget* parent, const std::string& url);

inline constexpr const char* kHelpMissingText = "The help pages are not installed.";

// The help pages: "share/doc/brixmoor/help" beside the program's folder
// (/usr/bin/brixmoor: /usr/share/doc/brixmoor/help; a built program finds
// the copy the build puts in build/share).
std::filesystem::path HelpFolder();
// The page of a help topic (the topic and ".html"; an empty topic or one
// without a page: the contents, "index.html"); empty when neither exists.
std::filesystem::path HelpPage(const std::string& topic);
// Opens the topic's page in the browser; false after a message box.
bool OpenHelp(QWidget* parent, const std::string& topic = {});
// A dialog's "Help" button opens topic.
void ConnectHelpButton(QAbstractButton* button, const std::string& topic);

} // namespace bm

// The whole program against fetchmail: the built brixmoor --headless starts
// in a home of its own whose one account is a mailbox of 2,000 messages of
// about 20 KB in the private Dovecot, and runs its start-up Mail check. Timed
// from the start of the process until the mailbox is empty (the check's QUIT
// expunged it), beside fetchmail --bsmtp emptying a mailbox of the same
// messages in the same run (runs alternated):
//  - friends: every sender is on the Friends list, every message goes to
//    the inbox;
//  - strangers: no sender is known, every message is quarantined and its
//    sender challenged through a local SMTP sink (as many as the account's
//    hourly cap lets; they are sent before the check finishes);
//  - grow: the friends' check in a home that already holds 20,000 stored
//    messages (their files and their known-message records) over the same
//    check in an empty home.
// Prints each time, its ratio, and the program's resident memory a second
// after the check finished (and its peak). The program's start-up waits a fixed second
// before its first check; the ratios are printed with and without it.
// Environment: WHOLE_BENCH_RUNS (runs per case, median taken; default 1),
// WHOLE_BENCH_GROW (stored messages of the grow case; default 20000, 0
// leaves the case out), WHOLE_BENCH_GROW_ONLY (1: only the grow case and
// its empty home), WHOLE_BENCH_WRAP (a command the program is started
// under, as "perf record -g -o /tmp/p.data"; the memory printed is then the
// tool's). Needs root (Dovecot), /usr/bin/fetchmail and a built
// ui/brixmoor; measure a release build.
#include "bench/mailbox_bench.h"
#include "config/acctU.h"
#include "config/addrlistU.h"
#include "config/badmailreplyU.h"
#include "config/optionsU.h"
#include "core/mailmsgU.h"
#include "core/msghelpersU.h"
#include "store/knownmsgU.h"
#include "store/msgfilesU.h"
#include "store/msgsU.h"
#include "tests/support/smtpsink.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bm::bench::Clock;
using bm::bench::SecondsSince;

const fs::path kProgram = fs::path(BRIXMOOR_BINARY_DIR) / "ui" / "brixmoor";
constexpr int kMessages = 2000;
constexpr double kStartupTimer = 1.0; // the start-up check's fixed wait
constexpr const char* kAccount = "Home";

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A home with the program's data folder and one account on the Dovecot user.
class Home {
public:
    Home(bm::test::DovecotServer& dovecot, const std::string& user, bool friends, std::uint16_t smtpPort)
        : data_(dir_.path() / "data" / "Veldhaven" / "Brixmoor 2.0")
    {
        fs::create_directories(data_);
        bm::TOptions options;
        options.SaveToFile(data_ / "options.ini");
        bm::TBadMailReplies replies;
        auto reply = std::make_unique<bm::TBadMailReply>();
        reply->Name = "Bench";
        reply->SetSubject("Please confirm");
        reply->Body = {"I only read mail from people I know. Please reply to this message."};
        const std::string replyId = reply->ID;
        replies.Add(std::move(reply));
        replies.SaveToFile(data_ / "badmailreplies.xml");
        bm::TAccountList accounts(options);
        auto a = std::make_shared<bm::TAccount>(options);
        bm::TAccountValues v;
        v.Name = kAccount;
        v.Incoming.Server = "127.0.0.1";
        v.Incoming.Port = dovecot.Pop3Port();
        v.Incoming.UserName = user;
        v.Incoming.Password = "pw";
        v.Outgoing.Server = "127.0.0.1";
        v.Outgoing.Port = smtpPort;
        v.Outgoing.EMailAddresses = {"me@example.com"};
        v.Outgoing.DefaultEMailAddress = "me@example.com";
        v.Outgoing.BadMailReply = replyId;
        a->SetValues(v);
        accounts.Add(a);
        accounts.SaveToFile(data_ / "accounts.ini");
        bm::TWhiteList whitelist;
        if (friends)
            whitelist.AddAddress("*@example.net");
        whitelist.SaveToFile(data_ / "whitelist.txt");
    }

    const fs::path& Root() const { return dir_.path(); }

    // count messages stored by earlier checks: their inbox files and their
    // records in knownmessages.dat, as a program that checked them left them.
    void StoreEarlier(int count)
    {
        bm::TMailMessage message;
        message.LoadFromRaw(bm::bench::MakeBenchMessage(0));
        const std::string text = message.SaveToString();
        bm::TKnownMessage model;
        // What this program keeps of a text (an earlier release kept it all,
        // and its file is read as the same previews).
        model.TextLines = bm::PreviewLines(bm::GetMessageText(message));
        bm::TMessageList list;
        fs::create_directories(data_ / kAccount);
        for (int i = 0; i < count; ++i) {
            const std::string id = "earlier-" + std::to_string(i);
            std::ofstream(data_ / kAccount / (id + ".msg"), std::ios::binary) << text;
            auto record = bm::CloneKnownMessage(model);
            record->SetId(id);
            record->SetAccount(kAccount);
            record->SetFrom("Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.net>");
            record->SetSubject("bench " + std::to_string(i));
            record->SetSize(static_cast<std::int32_t>(text.size()));
            record->SetSeen(true);
            list.Add(std::move(record));
        }
        bm::SaveKnownMessages(list, data_ / "knownmessages.dat");
    }

private:
    bm::test::TempDir dir_;
    fs::path data_;
};

struct TRunResult {
    double empty = -1;      // start until the mailbox is empty
    double finished = -1;   // start until the check (with its local pass) finished
    int challenges = 0;     // challenges that arrived
    long rssKb = 0;         // resident after the check
    long peakKb = 0;
};

long ProcStatusKb(qint64 pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

std::optional<TRunResult> RunProgram(const Home& home, bm::test::DovecotServer& dovecot, const std::string& user,
                                     bm::test::SmtpSink* sink)
{
    const std::size_t sentBefore = sink ? sink->Messages().size() : 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const QString r = QString::fromStdString(home.Root().string());
    fs::create_directories(home.Root() / "runtime");
    fs::permissions(home.Root() / "runtime", fs::perms::owner_all);
    env.insert("HOME", r);
    env.insert("XDG_DATA_HOME", r + "/data");
    env.insert("XDG_CONFIG_HOME", r + "/config");
    env.insert("XDG_RUNTIME_DIR", r + "/runtime");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setReadChannel(QProcess::StandardError);
    TRunResult result;
    QByteArray err;
    const auto start = Clock::now();
    if (const char* wrap = std::getenv("WHOLE_BENCH_WRAP"); wrap && *wrap) {
        QStringList args = QString::fromUtf8(wrap).split(' ', Qt::SkipEmptyParts);
        const QString tool = args.takeFirst();
        p.start(tool, args << QString::fromStdString(kProgram.string()) << "--headless");
    } else {
        p.start(QString::fromStdString(kProgram.string()), {"--headless"});
    }
    if (!p.waitForStarted())
        return std::nullopt;
    while (result.finished < 0 && SecondsSince(start) < 600) {
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(2);
        err += p.readAllStandardError();
        if (result.empty < 0 && dovecot.CountMessages(user) == 0)
            result.empty = SecondsSince(start);
        if (err.contains("Finished mail check"))
            result.finished = SecondsSince(start);
    }
    if (result.finished >= 0) {
        // What the idle program keeps once the check's thread has gone.
        QThread::msleep(1000);
        result.rssKb = ProcStatusKb(p.processId(), "VmRSS:");
        result.peakKb = ProcStatusKb(p.processId(), "VmHWM:");
    }
    // The challenges go out before the check finishes (each account's queue
    // is sent after its pass), as many as the hourly cap of the account lets.
    if (sink)
        result.challenges = static_cast<int>(sink->Messages().size() - sentBefore);
    // A wrapping tool writes its summary when interrupted, not when ended.
    if (const char* wrap = std::getenv("WHOLE_BENCH_WRAP"); wrap && *wrap)
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    else
        p.terminate();
    if (!p.waitForFinished(120000))
        p.kill();
    if (result.empty < 0 || result.finished < 0) {
        std::fprintf(stderr, "the program did not finish its check:\n%s\n", err.toStdString().c_str());
        return std::nullopt;
    }
    return result;
}

struct TCase {
    std::vector<double> empty, finished, challenges, rss, peak;
    void Add(const TRunResult& r)
    {
        empty.push_back(r.empty);
        finished.push_back(r.finished);
        challenges.push_back(r.challenges);
        rss.push_back(r.rssKb / 1024.0);
        peak.push_back(r.peakKb / 1024.0);
    }
};

int g_user = 0;

// One run of the program over a newly filled mailbox.
bool RunCase(TCase& c, bm::test::DovecotServer& dovecot, bool friends, bm::test::SmtpSink* sink, int stored)
{
    const std::string user = "u" + std::to_string(g_user++);
    dovecot.AddUser(user, "pw");
    bm::bench::FillMailbox(dovecot, user, kMessages);
    Home home(dovecot, user, friends, sink ? sink->Port() : 9);
    if (stored > 0)
        home.StoreEarlier(stored);
    ::sync();
    const auto r = RunProgram(home, dovecot, user, sink);
    if (!r)
        return false;
    c.Add(*r);
    return true;
}

bool RunFetchmailCase(std::vector<double>& times, bm::test::DovecotServer& dovecot, const fs::path& dir)
{
    const std::string user = "f" + std::to_string(g_user++);
    dovecot.AddUser(user, "pw");
    bm::bench::FillMailbox(dovecot, user, kMessages);
    ::sync();
    const double secs = bm::bench::RunFetchmail(dovecot, user, dir);
    if (secs < 0)
        return false;
    times.push_back(secs);
    return true;
}

void PrintCase(const char* name, const TCase& c, double fetchmail)
{
    const double empty = Median(c.empty);
    std::printf("  %-28s mailbox empty %.2f s (ratio %.2f; without the start-up second %.2f), "
                "check finished %.2f s, resident %.0f MB (peak %.0f MB)\n",
                name, empty, empty / fetchmail, (empty - kStartupTimer) / fetchmail, Median(c.finished),
                Median(c.rss), Median(c.peak));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0 || !fs::exists("/usr/bin/fetchmail") || !fs::exists(kProgram)) {
        std::fprintf(stderr, "whole_check: needs root (Dovecot), /usr/bin/fetchmail and %s\n", kProgram.c_str());
        return 1;
    }
    const int runs = std::max(1, EnvInt("WHOLE_BENCH_RUNS", 1));
    const int grow = EnvInt("WHOLE_BENCH_GROW", 20000);
    const bool growOnly = grow > 0 && EnvInt("WHOLE_BENCH_GROW_ONLY", 0) != 0;
    bm::test::PrivateHome ownHome;
    bm::test::TempDir work;
    bm::test::DovecotServer dovecot;
    bm::test::SmtpSinkOptions sinkOptions;
    sinkOptions.startTls = false;
    bm::test::SmtpSink sink(sinkOptions);

    std::vector<double> fetchmail;
    TCase friends, strangers, emptyHome, grown;
    for (int run = 0; run < runs; ++run) {
        if (!RunFetchmailCase(fetchmail, dovecot, work.path()))
            return 1;
        if (!growOnly && (!RunCase(friends, dovecot, true, nullptr, 0) || !RunCase(strangers, dovecot, false, &sink, 0)))
            return 1;
        if (grow > 0 && (!RunCase(emptyHome, dovecot, true, nullptr, 0) ||
                         !RunCase(grown, dovecot, true, nullptr, grow)))
            return 1;
    }
    const double theirs = Median(fetchmail);
    std::printf("whole_check: %d messages of about 20 KB from Dovecot, median of %d run(s)\n", kMessages, runs);
    std::printf("  fetchmail --bsmtp, deleting: %.2f s\n", theirs);
    if (!growOnly) {
        PrintCase("friends", friends, theirs);
        PrintCase("strangers", strangers, theirs);
        std::printf("  %-28s %.0f challenges sent (the account's hourly cap) before the check finished\n",
                    "strangers", Median(strangers.challenges));
    }
    if (grow > 0) {
        PrintCase("empty home", emptyHome, theirs);
        const std::string name = std::to_string(grow) + " stored before";
        PrintCase(name.c_str(), grown, theirs);
        std::printf("  grow: %d new with %d stored over the same in an empty home: ratio %.2f (without the "
                    "start-up second %.2f)\n",
                    kMessages, grow, Median(grown.empty) / Median(emptyHome.empty),
                    (Median(grown.empty) - kStartupTimer) / (Median(emptyHome.empty) - kStartupTimer));
    }
    return 0;
}

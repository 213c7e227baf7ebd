// The POP3 client connection: commands, replies and the login.

#include "proto/pop3clientU.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "net/tlsU.h"

namespace bm {

namespace {

// Four kinds of reply line: "+OK", "-ERR", a "+" continuation of a SASL exchange, or anything
// else, which the callers treat as a protocol error.
enum class TReplyKind { Ok, Err, Continue, Invalid };

// A status word counts only when a blank or the end of the line follows it. So "+OK 2 320" is Ok,
// "+" alone or "+ abc" is Continue, and "+OKAY" is Invalid, because after "+" comes "O" and not a
// blank.
TReplyKind KindOf(const std::string& line)
{
    auto startsWord = [&](std::string_view word) {
        return line.compare(0, word.size(), word) == 0 &&
               (line.size() == word.size() || line[word.size()] == ' ');
    };
    if (startsWord("+OK"))
        return TReplyKind::Ok;
    if (startsWord("-ERR"))
        return TReplyKind::Err;
    if (startsWord("+"))
        return TReplyKind::Continue;
    return TReplyKind::Invalid;
}

// The text after the status word and its blank.
std::string ReplyText(const std::string& line, std::size_t wordLength)
{
    // With wordLength 3, "+OK 2 320" gives "2 320", while "+OK" and "+OK " both give "".
    return line.size() > wordLength + 1 ? line.substr(wordLength + 1) : std::string();
}

// Falls back to the status word itself, so an EPop3Error never carries an empty text.
std::string ErrText(const std::string& line)
{
    std::string text = ReplyText(line, 4);
    return text.empty() ? std::string("-ERR") : text;
}

// A short quotation of a reply for an error text.
std::string Quote(const std::string& line)
{
    // At most 80 bytes are quoted, and every control byte becomes a blank, so a quoted reply
    // cannot break the error text across lines.
    std::string q = line.substr(0, 80);
    for (char& c : q)
        if (static_cast<unsigned char>(c) < ' ')
            c = ' ';
    return q;
}

// ASCII upper-casing; the cast to unsigned char keeps bytes above 127 valid for std::toupper.
std::string UpperWord(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Each CR LF ends a line, and text after the last CR LF is kept as a line of its own. "a\r\n\r\nb"
// gives "a", "" and "b"; an empty block gives no lines.
std::vector<std::string> SplitLines(const std::string& block)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string::npos)
            end = block.size();
        lines.push_back(block.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Only leading digits count: "12 abc" gives 12. Text starting with a blank or a letter, or a
// number too big for 64 bits, leaves value at 0, since from_chars does not store on failure.
std::int64_t LeadingNumber(std::string_view text)
{
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

// "[SYS/TEMP] busy" gives code "SYS/TEMP" and "[in-use]" gives "IN-USE". "[]" or a text without a
// bracket leaves the code as it was default-constructed.
EPop3Error::EPop3Error(const std::string& text, bool loginRefused)
    : std::runtime_error(text), loginRefused_(loginRefused)
{
    // "[SYS/TEMP] ..." names the code, "[AUTH]" or "[IN-USE]" alone too.
    const std::size_t close = text.find(']');
    if (text.starts_with('[') && close != std::string::npos && close > 1)
        code_ = UpperWord(std::string_view(text).substr(1, close - 1));
}

// Any value outside 0 to 2, negative ones included, asks for TLS that must be had.
TPop3Tls Pop3TlsFromSSLValue(int ssl)
{
    switch (ssl) {
    case 0: return TPop3Tls::None;
    case 1: return TPop3Tls::Explicit;
    case 2: return TPop3Tls::Implicit;
    default: return TPop3Tls::Required;
    }
}

TPop3Client::TPop3Client(const TPop3ClientSettings& settings) : settings_(settings) {}

// Closes without QUIT, so the server gets no orderly end of the session.
TPop3Client::~TPop3Client()
{
    CloseSocket();
}

// Runs one exchange; any failure but a "-ERR" reply or an oversized message
// leaves the session unusable and closes it without QUIT.
template <class Fn>
auto TPop3Client::Guarded(Fn&& fn) -> decltype(fn())
{
    // The catch clauses work in order. A "-ERR" reply or an oversized message leaves the session
    // usable, so both are rethrown untouched; every other failure (time-out, closed connection,
    // protocol error) closes the socket first.
    try {
        return fn();
    } catch (const EPop3Error&) {
        throw;
    } catch (const EPop3MessageTooLarge&) {
        throw;
    } catch (...) {
        CloseSocket();
        throw;
    }
}

// The connection is moved out under the lock, so an Abort() from another thread never touches one
// that is being closed. Outstanding answers are dropped because they belonged to that connection.
void TPop3Client::CloseSocket()
{
    usable_ = false;
    outstanding_ = 0;
    std::unique_ptr<TcpConnection> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(conn_);
    }
    if (old)
        old->Close();
}

// The flag is set under the same lock that OpenTransport takes, so an Abort() that comes before a
// connection exists still ends the next one.
void TPop3Client::Abort()
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (conn_)
        conn_->Abort();
}

bool TPop3Client::Aborted() const
{
    std::lock_guard lock(mutex_);
    return aborted_;
}

bool TPop3Client::Connected() const
{
    return usable_ && conn_ != nullptr;
}

void TPop3Client::Send(const std::string& line)
{
    conn_->WriteLine(line, settings_.WriteTimeoutMs);
}

std::string TPop3Client::ReadReplyLine()
{
    std::string line;
    // NeedMore means no whole line came within ReadTimeoutMs, so it is reported as a time-out.
    switch (conn_->ReadLine(line, settings_.MaxReplyLine, settings_.ReadTimeoutMs)) {
    case ReadStatus::Line: return line;
    case ReadStatus::NeedMore: throw ESocketTimeout();
    case ReadStatus::TooLong: throw EPop3ProtocolError("Invalid POP3 response: " + Quote(line));
    case ReadStatus::Closed: throw EConnectionClosed();
    case ReadStatus::Error: break;
    }
    throw ESocketError(conn_->LastError());
}

// Sends a command and reads its status line: the text after "+OK", or
// EPop3Error for "-ERR".
std::string TPop3Client::Command(const std::string& line, bool loginRefused)
{
    // While pipelined answers are still unread, the next line would belong to an earlier request
    // and be taken for this command's reply.
    if (outstanding_ > 0)
        throw EPop3ProtocolError("POP3 command sent with answers outstanding.");
    Send(line);
    return ReadStatusLine(loginRefused);
}

// One status line: the text after "+OK", or EPop3Error for "-ERR".
std::string TPop3Client::ReadStatusLine(bool loginRefused)
{
    const std::string reply = ReadReplyLine();
    switch (KindOf(reply)) {
    case TReplyKind::Ok: return ReplyText(reply, 3);
    case TReplyKind::Err: throw EPop3Error(ErrText(reply), loginRefused);
    default: throw EPop3ProtocolError("Invalid POP3 response: " + Quote(reply));
    }
}

// The lines of a multi-line reply after its "+OK" status line.
std::string TPop3Client::ReadListing(std::size_t limit)
{
    std::string block;
    switch (conn_->ReadDotBlock(block, false, limit, settings_.ReadTimeoutMs)) {
    case ReadStatus::Line: return block;
    case ReadStatus::NeedMore: throw ESocketTimeout();
    case ReadStatus::TooLong: throw EPop3ProtocolError("Invalid POP3 response: listing too long.");
    case ReadStatus::Closed: throw EConnectionClosed();
    case ReadStatus::Error: break;
    }
    throw ESocketError(conn_->LastError());
}

void TPop3Client::OpenTransport(const TPop3ConnectParams& params)
{
    // The connection is published before it connects, so Abort() can end a connect in progress.
    // One aborted already is aborted again here before it is used. usable_ is set before the
    // connect; a failing connect is closed again by Guarded in Connect.
    auto conn = std::make_unique<TcpConnection>();
    {
        // Published before the connect, so Abort() can end a connect in progress.
        std::lock_guard lock(mutex_);
        if (aborted_)
            conn->Abort();
        conn_ = std::move(conn);
    }
    usable_ = true;
    OpenConnection(*conn_, params.Host, params.Port, params.Proxy, {settings_.ConnectTimeoutMs});
    // Implicit TLS begins before the greeting; explicit TLS waits for STLS in UpgradeToTls.
    if (params.Tls == TPop3Tls::Implicit)
        conn_->StartTls(*params.Context, settings_.ReadTimeoutMs, params.Host);
}

void TPop3Client::ReadGreeting()
{
    const std::string reply = ReadReplyLine();
    const TReplyKind kind = KindOf(reply);
    if (kind == TReplyKind::Err)
        throw EPop3Error(ErrText(reply), false);
    if (kind != TReplyKind::Ok)
        throw EPop3ProtocolError("Invalid POP3 response: " + Quote(reply));
}

// RFC 2449: a server without CAPA answers "-ERR"; it then has no capabilities.
void TPop3Client::ReadCapabilities()
{
    // Cleared first, so a server that refuses CAPA is left with no capabilities. Only the first
    // word of a line is upper-cased: "sasl PLAIN LOGIN" becomes "SASL PLAIN LOGIN".
    capabilities_.clear();
    try {
        Command("CAPA");
    } catch (const EPop3Error&) {
        return;
    }
    for (std::string& line : SplitLines(ReadListing(64 * 1024))) {
        const std::size_t blank = line.find(' ');
        capabilities_.push_back(UpperWord(line.substr(0, blank)) +
                                (blank == std::string::npos ? std::string() : line.substr(blank)));
    }
}

void TPop3Client::UpgradeToTls(const TPop3ConnectParams& params)
{
    // Matching is exact: a capability line "STLS" with words after it is not counted. Without STLS
    // in the list, only Explicit gives up early, so Required still sends STLS and fails on the
    // refusal.
    const bool offered = std::find(capabilities_.begin(), capabilities_.end(), "STLS") != capabilities_.end();
    if (!offered && params.Tls == TPop3Tls::Explicit) {
        if (params.TlsOfferedBefore)
            throw ETlsError(kTlsDowngradePop3);
        return;
    }
    try {
        Command("STLS");
    } catch (const EPop3Error&) {
        if (params.Tls == TPop3Tls::Required)
            throw;
        if (params.TlsOfferedBefore)
            throw ETlsError(kTlsDowngradePop3);
        return; // explicit only: the server refused, the session goes on in plain text
    }
    // The list read over plain text is replaced by one read over TLS.
    conn_->StartTls(*params.Context, settings_.ReadTimeoutMs, params.Host);
    ReadCapabilities();
}

void TPop3Client::Connect(const TPop3ConnectParams& params)
{
    // Capabilities and the login mechanism of an earlier session are cleared before anything can
    // fail, so a failed connect shows none of them.
    CloseSocket();
    loginMechanism_.clear();
    capabilities_.clear();
    Guarded([&] {
        OpenTransport(params);
        ReadGreeting();
        // CAPA comes before the login only when STLS or SASL needs the list.
        const bool asked = params.Tls == TPop3Tls::Explicit || params.Tls == TPop3Tls::Required ||
                           params.Login == TPop3Login::Sasl;
        if (asked)
            ReadCapabilities();
        if (params.Tls == TPop3Tls::Explicit || params.Tls == TPop3Tls::Required)
            UpgradeToTls(params);
        if (params.Login == TPop3Login::Sasl)
            LoginSasl(params);
        else
            LoginUserPass(params.UserName, params.Password);
        // A plain or implicit-TLS session has not asked yet: without the
        // list it would not know that the server pipelines, and would wait
        // for every message before asking for the next.
        if (!asked)
            ReadCapabilities();
    });
}

void TPop3Client::LoginUserPass(const std::string& user, const std::string& password)
{
    // loginRefused marks a "-ERR" to USER or PASS as a refused login.
    Command("USER " + user, true);
    Command("PASS " + password, true);
}

void TPop3Client::LoginSasl(const TPop3ConnectParams& params)
{
    // Each "SASL" line lists mechanisms after its word: "SASL PLAIN CRAM-MD5" gives "PLAIN" and
    // "CRAM-MD5". Doubled blanks add nothing because of end > pos.
    std::vector<std::string> announced;
    for (const std::string& cap : capabilities_)
        if (cap.starts_with("SASL ")) {
            std::size_t pos = 5;
            while (pos < cap.size()) {
                std::size_t end = cap.find(' ', pos);
                if (end == std::string::npos)
                    end = cap.size();
                if (end > pos)
                    announced.push_back(cap.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    std::string failure;
    // Mechanisms are tried in SaslAttemptOrder's order, and those not configured or not doable are
    // skipped. The first success ends the login, and failure keeps the text of the last one
    // refused.
    for (TSaslMechanism m : SaslAttemptOrder(announced)) {
        const bool configured = std::find(params.Mechanisms.begin(), params.Mechanisms.end(), m) !=
                                params.Mechanisms.end();
        if (configured && SaslMechanismDoable(m) && TrySasl(m, params.UserName, params.Password, failure))
            return;
    }
    // A refusal after an exchange began counts as a refused login; with nothing tried, no
    // mechanism fits.
    if (!failure.empty())
        throw EPop3Error(failure, true);
    throw EPop3ProtocolError("The server offers no usable SASL mechanism.");
}

// One AUTH exchange. True when logged in; false when the exchange ended
// without success (failure holds the server's text). A refusal of the AUTH
// command itself throws EPop3Error: the login fails.
bool TPop3Client::TrySasl(TSaslMechanism mechanism, const std::string& user, const std::string& password,
                          std::string& failure)
{
    // When the exchange has no answer to a challenge, "*" is sent, which cancels the AUTH
    // exchange. The server's "-ERR" that follows then ends this mechanism.
    TSaslExchange exchange(mechanism, user, password);
    Send(std::string("AUTH ") + SaslMechanismName(mechanism));
    for (bool first = true;; first = false) {
        const std::string reply = ReadReplyLine();
        switch (KindOf(reply)) {
        case TReplyKind::Ok:
            loginMechanism_ = SaslMechanismName(mechanism);
            return true;
        case TReplyKind::Err:
            // A "-ERR" as the first reply refuses the AUTH command itself and ends the login. A
            // later one returns false, so the next mechanism is tried.
            if (first)
                throw EPop3Error(ErrText(reply), true);
            failure = ErrText(reply);
            return false;
        case TReplyKind::Continue: {
            const auto response = exchange.Respond(ReplyText(reply, 1));
            Send(response ? *response : std::string("*"));
            break;
        }
        case TReplyKind::Invalid:
            throw EPop3ProtocolError("Invalid POP3 response: " + Quote(reply));
        }
    }
}

// Guarded, on a session that must be usable.
template <class Fn>
auto TPop3Client::Exchange(Fn&& fn) -> decltype(fn())
{
    return Guarded([&] {
        // After Abort() the text says so, which tells a stop apart from a lost session.
        if (!usable_ || !conn_)
            throw ESocketError(Aborted() ? kConnectionAborted : "Not connected.");
        return fn();
    });
}

int TPop3Client::Stat()
{
    // "+OK 3 1200" gives the text "3 1200", and so 3 messages.
    return Exchange([&] { return static_cast<int>(LeadingNumber(Command("STAT"))); });
}

std::vector<TUidlLine> TPop3Client::Uidl()
{
    return Exchange([&] {
        Command("UIDL");
        std::vector<TUidlLine> items;
        // "1 abc" gives number "1" and id "abc"; a line without a blank keeps an empty id.
        for (std::string& line : SplitLines(ReadListing(settings_.MaxListing))) {
            const std::size_t blank = line.find(' ');
            if (blank == std::string::npos)
                items.push_back({line, {}});
            else
                items.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
        return items;
    });
}

std::int64_t TPop3Client::List(int number)
{
    return Exchange([&] {
        // "+OK 2 345" gives 345; a reply without a size gives 0.
        const std::string text = Command("LIST " + std::to_string(number));
        const std::size_t blank = text.find(' ');
        return blank == std::string::npos ? std::int64_t{0} : LeadingNumber(text.substr(blank + 1));
    });
}

std::string TPop3Client::Retr(int number, std::size_t sizeHint)
{
    return Exchange([&] {
        Command("RETR " + std::to_string(number));
        return ReadMessageBlock(sizeHint);
    });
}

// The message after a RETR's "+OK".
std::string TPop3Client::ReadMessageBlock(std::size_t sizeHint)
{
    std::string text;
    // The LIST size counts octets on the wire closely enough to spare the
    // regrowth of a large message.
    text.reserve(std::min(sizeHint + sizeHint / 16 + 64, settings_.MaxMessageBytes));
    switch (conn_->ReadDotBlock(text, true, settings_.MaxMessageBytes, settings_.ReadTimeoutMs)) {
    case ReadStatus::Line: return text;
    case ReadStatus::NeedMore: throw ESocketTimeout();
    // EPop3MessageTooLarge passes through Guarded without closing the session.
    case ReadStatus::TooLong: throw EPop3MessageTooLarge(kMessageTooLarge);
    case ReadStatus::Closed: throw EConnectionClosed();
    case ReadStatus::Error: break;
    }
    throw ESocketError(conn_->LastError());
}

bool TPop3Client::CanPipeline() const
{
    return std::find(capabilities_.begin(), capabilities_.end(), "PIPELINING") != capabilities_.end();
}

void TPop3Client::RequestRetrieval(int number)
{
    Exchange([&] {
        const std::string n = std::to_string(number);
        // Both commands leave in one write and count as one outstanding answer. Each
        // RequestRetrieval needs one ReadRetrieval, in the same order.
        conn_->Write("LIST " + n + "\r\nRETR " + n + "\r\n", settings_.WriteTimeoutMs);
        ++outstanding_;
    });
}

std::pair<std::int64_t, std::string> TPop3Client::ReadRetrieval(std::size_t sizeHint)
{
    return Exchange([&] {
        if (outstanding_ <= 0)
            throw EPop3ProtocolError("No POP3 answer outstanding.");
        --outstanding_;
        std::int64_t size = 0;
        std::optional<EPop3Error> listError;
        // A LIST "-ERR" is held back so that RETR's status line and message are still read and the
        // next answer lines up. It is thrown only after that.
        try {
            const std::string text = ReadStatusLine();
            const std::size_t blank = text.find(' ');
            size = blank == std::string::npos ? 0 : LeadingNumber(text.substr(blank + 1));
        } catch (const EPop3Error& e) {
            listError = e;
        }
        ReadStatusLine(); // RETR's; its -ERR is thrown as is
        // A sizeHint of 0 falls back to LIST's size, and a negative size counts as 0.
        std::string message = ReadMessageBlock(sizeHint ? sizeHint : static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
        if (listError)
            throw *listError;
        return std::make_pair(size, std::move(message));
    });
}

void TPop3Client::RequestDele(int number)
{
    Exchange([&] {
        // As with retrieval, each RequestDele needs one ReadDele, in order.
        conn_->WriteLine("DELE " + std::to_string(number), settings_.WriteTimeoutMs);
        ++outstanding_;
    });
}

bool TPop3Client::ReadDele()
{
    return Exchange([&] {
        if (outstanding_ <= 0)
            throw EPop3ProtocolError("No POP3 answer outstanding.");
        --outstanding_;
        // A refused DELE returns false and keeps the session; other failures close it through
        // Guarded.
        try {
            ReadStatusLine();
            return true;
        } catch (const EPop3Error&) {
            return false;
        }
    });
}

void TPop3Client::Dele(int number)
{
    Exchange([&] { Command("DELE " + std::to_string(number)); });
}

void TPop3Client::Quit()
{
    // QUIT with answers outstanding would read an earlier request's reply as its own, so the
    // socket is only closed.
    if (!Connected() || outstanding_ > 0) {
        CloseSocket();
        return;
    }
    try {
        Exchange([&] { Command("QUIT"); });
    } catch (...) {
        CloseSocket();
        throw;
    }
    CloseSocket();
}

void TPop3Client::Disconnect()
{
    // Ends the session without QUIT, so the server never enters its update state and messages
    // marked with DELE are not removed (RFC 1939).
    CloseSocket();
}

} // namespace bm

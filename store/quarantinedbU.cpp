/*
 * Row-level access to the quarantine tables over one TDatabase connection. Each method prepares
 * one SQL statement with named parameters, binds values, then runs or steps it. It reads columns
 * by position into the plain row structs, so a SELECT's column order and its row mapper must
 * change together. On the way in, strings are cut by FitToField to their field capacity and
 * date-times become text through StoredDateTime; on the way out, DateTimeFromStored turns NULL or
 * unparseable text into 0. Writes report their outcome through db_'s change count or last insert
 * id, read right after the statement runs, and RenameAccount alone wraps its statements in a
 * transaction.
 */
#include "store/quarantinedbU.h"

#include "core/commonsU.h"
#include "core/errorsU.h"

namespace bm {

namespace {

// Fixed-width fields from year down to milliseconds, so comparing two stored texts as strings
// orders them as date-times; the "Time">=:Cutoff tests below depend on this.
constexpr std::string_view kStoredFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// MessageFromRow reads these nine columns by index 0 to 8, so reordering or extending this list
// means changing it too; From is quoted as in every statement here.
constexpr const char* kMessageColumns =
    "SELECT ID, KeyID, Received, Account, UIDL, \"From\", Subject, Size, Sent FROM QuarantinedMessages";
// KeyFromRow reads these six columns by index 0 to 5; keep both in step.
constexpr const char* kKeyColumns = "SELECT ID, \"Key\", FromList, FromMD5, LastMail, MessageSent FROM Quarantine";

// Expects q already stepped onto a row of kMessageColumns; Received and Sent go through OptText so
// a NULL column becomes 0 rather than a text to parse.
TQuarantinedMessage MessageFromRow(const TStatement& q)
{
    TQuarantinedMessage row;
    row.ID = q.Int(0);
    row.KeyID = q.Int(1);
    row.Received = DateTimeFromStored(q.OptText(2));
    row.Account = q.Text(3);
    row.UIDL = q.Text(4);
    row.From = q.Text(5);
    row.Subject = q.Text(6);
    row.Size = q.Int(7);
    row.Sent = DateTimeFromStored(q.OptText(8));
    return row;
}

TQuarantineKey KeyFromRow(const TStatement& q)
{
    TQuarantineKey row;
    row.ID = q.Int(0);
    row.Key = q.Text(1);
    row.FromList = q.Text(2);
    row.FromMD5 = q.Text(3);
    row.LastMail = DateTimeFromStored(q.OptText(4));
    // Any nonzero value counts as true, matching the 1 or 0 that AppendKey and MarkChallengeSent
    // write.
    row.MessageSent = q.Int64(5) != 0;
    return row;
}

// Steps once and maps only that row; no row gives nullopt, and any further rows are not read.
std::optional<TQuarantineKey> FirstKey(TStatement& q)
{
    if (!q.Step())
        return std::nullopt;
    return KeyFromRow(q);
}

// Length of the UTF-8 sequence that starts with lead, or 1 for a byte that
// cannot start one.
std::size_t SequenceLength(unsigned char lead)
{
    // Leads 0xF0 to 0xF4 start four-byte sequences; 0xF5 to 0xFF fall through to the next test and
    // come back as 1, e.g. 0xF8 gives 1 while 0xE2 gives 3.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    // 0xC2 to 0xDF start two-byte sequences; 0xC0, 0xC1 and continuation bytes 0x80 to 0xBF reach
    // the final return of 1.
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

std::filesystem::path QuarantineDbPath()
{
    return GetDataFolder() / std::string(kQuarantineDbFileName);
}

// Walks the text one sequence at a time and keeps each only while it ends within maxBytes.
// Example: "a\xC3\xA9" with maxBytes 2: 'a' brings end to 1; the two-byte sequence would reach 3 >
// 2, so the loop stops and "a" is returned. Empty text or maxBytes 0 give "".
std::string FitToField(std::string_view text, std::size_t maxBytes)
{
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t len = SequenceLength(static_cast<unsigned char>(text[end]));
        // Whole only when all the sequence's bytes exist and each follower has the 10xxxxxx
        // pattern; a trailing "\xE2\x82" needs 3 bytes but has 2, so the lead is kept alone and
        // 0x82 follows as its own one-byte step.
        bool whole = end + len <= text.size();
        for (std::size_t i = 1; whole && i < len; ++i)
            whole = (static_cast<unsigned char>(text[end + i]) & 0xC0) == 0x80;
        if (!whole)
            len = 1; // a torn or malformed sequence: its lead byte stands alone
        // Stops at the first sequence that would overflow instead of skipping it, so the result
        // stays a prefix of text.
        if (end + len > maxBytes)
            break;
        end += len;
    }
    return std::string(text.substr(0, end));
}

std::string StoredDateTime(TDateTime value)
{
    return FormatDateTimeText(kStoredFormat, value);
}

// NULL and any text ParseSqlDateTime rejects both give 0, which a caller cannot tell from a stored
// day-0 value.
TDateTime DateTimeFromStored(const std::optional<std::string>& text)
{
    if (!text)
        return 0;
    return ParseSqlDateTime(*text).value_or(0);
}

// --- Connection ------------------------------------------------------------

TQuarantineConnection::TQuarantineConnection(const std::filesystem::path& file) : db_(file) {}

TQuarantineConnection::~TQuarantineConnection() = default;

// COUNT(*) yields one row even for an unknown key, so a single Step suffices; the column is found
// by its alias Num.
int TQuarantineConnection::CountMessagesOfKey(int keyId)
{
    auto q = db_.Prepare("SELECT COUNT(*) AS Num FROM QuarantinedMessages WHERE KeyID=:KeyID");
    q.Bind(":KeyID", keyId);
    q.Step();
    return q.Int(q.ColumnIndex("Num"));
}

std::vector<TMessageOfKey> TQuarantineConnection::MessagesWithKey(int keyId)
{
    auto q = db_.Prepare("SELECT ID, Account, UIDL FROM QuarantinedMessages WHERE KeyID=:KeyID ORDER BY ID");
    q.Bind(":KeyID", keyId);
    std::vector<TMessageOfKey> rows;
    while (q.Step())
        rows.push_back({q.Int(0), q.Text(1), q.Text(2)});
    return rows;
}

std::vector<TQueuedMessage> TQuarantineConnection::AcctQueue(std::string_view account)
{
    auto q = db_.Prepare("SELECT ID, KeyID, Message, Account FROM QuarantineQueue WHERE Account=:Acct ORDER BY ID");
    q.Bind(":Acct", account);
    std::vector<TQueuedMessage> rows;
    while (q.Step())
        rows.push_back({q.Int(0), q.Int(1), q.Text(3), q.Text(2)});
    return rows;
}

// Only key is cut; senderText is stored and hashed whole, so FindKeyBySenders matches only the
// same full text. The new ID is read from LastInsertId right after Run and narrowed to int.
int TQuarantineConnection::AppendKey(std::string_view key, std::string_view senderText, bool messageSent)
{
    auto q = db_.Prepare("INSERT INTO Quarantine (\"Key\", FromList, FromMD5, LastMail, MessageSent) "
                         "VALUES (:Key, :FromList, :FromMD5, :LastMail, :MessageSent)");
    q.Bind(":Key", FitToField(key, kKeyFieldSize));
    q.Bind(":FromList", senderText);
    q.Bind(":FromMD5", MD5Hex(senderText));
    q.Bind(":LastMail", StoredDateTime(Now()));
    q.Bind(":MessageSent", messageSent ? 1 : 0);
    q.Run();
    return static_cast<int>(db_.LastInsertId());
}

bool TQuarantineConnection::TouchKey(int keyId)
{
    auto q = db_.Prepare("UPDATE Quarantine SET LastMail=:LastMail WHERE ID=:ID");
    q.Bind(":LastMail", StoredDateTime(Now())).Bind(":ID", keyId);
    q.Run();
    return db_.Changes() > 0;
}

std::optional<TQuarantineKey> TQuarantineConnection::FindKeyByCode(std::string_view key)
{
    // The code is bound as given, not cut to kKeyFieldSize, so a code longer than that cannot
    // equal a key AppendKey stored cut.
    auto q = db_.Prepare(std::string(kKeyColumns) + " WHERE \"Key\"=:Key");
    q.Bind(":Key", key);
    return FirstKey(q);
}

std::optional<TQuarantineKey> TQuarantineConnection::FindKeyById(int keyId)
{
    auto q = db_.Prepare(std::string(kKeyColumns) + " WHERE ID=:ID");
    q.Bind(":ID", keyId);
    return FirstKey(q);
}

int TQuarantineConnection::FindKeyBySenders(std::string_view senderText)
{
    // FromIx holds equal digests in ID order, so its first match is the lowest ID.
    auto q = db_.Prepare("SELECT ID FROM Quarantine WHERE FromMD5=:MD5 ORDER BY FromMD5, ID LIMIT 1");
    // Hashes the whole text, as AppendKey does; no matching row gives -1.
    q.Bind(":MD5", MD5Hex(senderText));
    return q.Step() ? q.Int(0) : -1;
}

bool TQuarantineConnection::MarkChallengeSent(int keyId)
{
    auto q = db_.Prepare("UPDATE Quarantine SET MessageSent=1 WHERE ID=:ID");
    q.Bind(":ID", keyId);
    q.Run();
    return db_.Changes() > 0;
}

// Removes only the Quarantine row; QuarantinedMessages and QuarantineQueue rows carrying this
// KeyID are left as they are.
bool TQuarantineConnection::DeleteKey(int keyId)
{
    auto q = db_.Prepare("DELETE FROM Quarantine WHERE ID=:ID");
    q.Bind(":ID", keyId);
    q.Run();
    return db_.Changes() > 0;
}

std::vector<TQuarantineKey> TQuarantineConnection::AllKeys()
{
    auto q = db_.Prepare(std::string(kKeyColumns) + " ORDER BY ID");
    std::vector<TQuarantineKey> rows;
    while (q.Step())
        rows.push_back(KeyFromRow(q));
    return rows;
}

// row.ID and row.Received are not read; Received becomes now, KeyID, Size and Sent are stored as
// given and the four strings are cut to their capacities.
int TQuarantineConnection::AppendQuarantinedMessage(const TQuarantinedMessage& row)
{
    auto q = db_.Prepare("INSERT INTO QuarantinedMessages (KeyID, Received, Account, UIDL, \"From\", Subject, Size, Sent) "
                         "VALUES (:KeyID, :Received, :Account, :UIDL, :From, :Subject, :Size, :Sent)");
    q.Bind(":KeyID", row.KeyID);
    q.Bind(":Received", StoredDateTime(Now()));
    q.Bind(":Account", FitToField(row.Account, kAccountFieldSize));
    q.Bind(":UIDL", FitToField(row.UIDL, kUidlFieldSize));
    q.Bind(":From", FitToField(row.From, kFromFieldSize));
    q.Bind(":Subject", FitToField(row.Subject, kSubjectFieldSize));
    q.Bind(":Size", row.Size);
    q.Bind(":Sent", StoredDateTime(row.Sent));
    q.Run();
    return static_cast<int>(db_.LastInsertId());
}

std::optional<TQuarantinedMessage> TQuarantineConnection::FindQuarantinedMessage(int id)
{
    auto q = db_.Prepare(std::string(kMessageColumns) + " WHERE ID=:ID");
    q.Bind(":ID", id);
    if (!q.Step())
        return std::nullopt;
    return MessageFromRow(q);
}

bool TQuarantineConnection::DeleteQuarantinedMessage(int id)
{
    auto q = db_.Prepare("DELETE FROM QuarantinedMessages WHERE ID=:ID");
    q.Bind(":ID", id);
    q.Run();
    return db_.Changes() > 0;
}

// Each row is mapped and handed to fn while the statement is still stepping; fn's reference is to
// a temporary that ends with the call, so fn must copy what it keeps.
void TQuarantineConnection::ForEachQuarantinedMessage(const std::function<void(const TQuarantinedMessage&)>& fn)
{
    auto q = db_.Prepare(std::string(kMessageColumns) + " ORDER BY ID");
    while (q.Step())
        fn(MessageFromRow(q));
}

int TQuarantineConnection::QuarantinedMessageCount()
{
    auto q = db_.Prepare("SELECT COUNT(*) FROM QuarantinedMessages");
    q.Step();
    return q.Int(0);
}

// Both names are cut to kAccountFieldSize so they compare with Account values that were cut on
// write. Changes add up over the three tables, e.g. 2 held messages, 1 queue row and 3 sent rows
// give 6; Commit is reached only after all three updates have run.
int TQuarantineConnection::RenameAccount(std::string_view from, std::string_view to)
{
    TTransaction tx(db_);
    int changed = 0;
    for (const char* table : {"QuarantinedMessages", "QuarantineQueue", "SentMessages"}) {
        // The column compares without case; the rename must not.
        auto q = db_.Prepare(std::string("UPDATE ") + table +
                             " SET Account = :To WHERE Account = :From COLLATE BINARY");
        q.Bind(":To", FitToField(to, kAccountFieldSize));
        q.Bind(":From", FitToField(from, kAccountFieldSize));
        q.Run();
        changed += db_.Changes();
    }
    tx.Commit();
    return changed;
}

// keyId -1 marks a row with no key; only the account is cut, the message text is stored in full.
int TQuarantineConnection::AppendQueueRow(std::string_view account, int keyId, std::string_view messageText)
{
    auto q = db_.Prepare("INSERT INTO QuarantineQueue (KeyID, Account, Message) VALUES (:KeyID, :Account, :Message)");
    q.Bind(":KeyID", keyId);
    q.Bind(":Account", FitToField(account, kAccountFieldSize));
    // A blob keeps the message's bytes exactly, whatever their encoding.
    q.BindBlob(":Message", messageText);
    q.Run();
    return static_cast<int>(db_.LastInsertId());
}

bool TQuarantineConnection::DeleteQueueRow(int id)
{
    auto q = db_.Prepare("DELETE FROM QuarantineQueue WHERE ID=:ID");
    q.Bind(":ID", id);
    q.Run();
    return db_.Changes() > 0;
}

// Within one KeyID the order is by ID, so the row given is the key's lowest-ID queue row.
std::optional<TQueuedMessage> TQuarantineConnection::FirstQueueRowOfKey(int keyId)
{
    auto q = db_.Prepare("SELECT ID, KeyID, Message, Account FROM QuarantineQueue WHERE KeyID=:KeyID "
                         "ORDER BY KeyID, ID LIMIT 1");
    q.Bind(":KeyID", keyId);
    if (!q.Step())
        return std::nullopt;
    return TQueuedMessage{q.Int(0), q.Int(1), q.Text(3), q.Text(2)};
}

// Takes the digest, not sender text as AppendAnsweredRequest does, so callers pass MD5Hex of the
// sender text; any row means the pair was answered.
bool TQuarantineConnection::FindAnsweredRequest(std::string_view key, std::string_view fromMD5)
{
    auto q = db_.Prepare("SELECT 1 FROM AnsweredRequests WHERE \"Key\"=:Key AND FromMD5=:FromMD5");
    q.Bind(":Key", key).Bind(":FromMD5", fromMD5);
    return q.Step();
}

void TQuarantineConnection::AppendAnsweredRequest(std::string_view key, std::string_view senderText)
{
    auto q = db_.Prepare("INSERT INTO AnsweredRequests (\"Key\", \"From\", FromMD5, \"Time\") "
                         "VALUES (:Key, :From, :FromMD5, :Time)");
    q.Bind(":Key", FitToField(key, kKeyFieldSize));
    q.Bind(":From", senderText);
    q.Bind(":FromMD5", MD5Hex(senderText));
    q.Bind(":Time", StoredDateTime(Now()));
    q.Run();
}

int TQuarantineConnection::AnsweredRequestCount()
{
    auto q = db_.Prepare("SELECT COUNT(*) FROM AnsweredRequests");
    q.Step();
    return q.Int(0);
}

// Each '<' pairs with the first '>' after it, the text between is trimmed, empty ids are dropped
// and an unmatched '<' ends the scan; "<a<b> x < c@d >" gives "a<b" and "c@d". Ids get the same
// cut AppendSentMessage and AnySentMessage apply, so stored and sought ids compare alike.
std::vector<std::string> MessageIdsIn(std::string_view fieldValue)
{
    std::vector<std::string> ids;
    std::size_t at = 0;
    while ((at = fieldValue.find('<', at)) != std::string_view::npos) {
        const std::size_t end = fieldValue.find('>', at + 1);
        if (end == std::string_view::npos)
            break;
        std::string id = TrimText(fieldValue.substr(at + 1, end - at - 1));
        if (!id.empty())
            ids.push_back(FitToField(id, kMessageIdFieldSize));
        at = end + 1;
    }
    return ids;
}

void TQuarantineConnection::AppendSentMessage(std::string_view messageId, TSentKind kind, std::string_view account,
                                              std::string_view address)
{
    auto q = db_.Prepare("INSERT INTO SentMessages (MessageID, Kind, Account, Address, \"Time\") "
                         "VALUES (:MessageID, :Kind, :Account, :Address, :Time)");
    q.Bind(":MessageID", FitToField(messageId, kMessageIdFieldSize));
    // The kind is stored as its enum value, 0, 1 or 2, which AnySentMessage compares against.
    q.Bind(":Kind", static_cast<std::int64_t>(kind));
    q.Bind(":Account", FitToField(account, kAccountFieldSize));
    q.Bind(":Address", FitToField(address, kFromFieldSize));
    q.Bind(":Time", StoredDateTime(Now()));
    q.Run();
}

// One prepared statement is rebound for each id; the first row whose Kind equals any of kinds
// returns true, and no ids or no kinds give false.
bool TQuarantineConnection::AnySentMessage(const std::vector<std::string>& messageIds,
                                           std::initializer_list<TSentKind> kinds)
{
    auto q = db_.Prepare("SELECT Kind FROM SentMessages WHERE MessageID=:MessageID");
    for (const std::string& id : messageIds) {
        q.Bind(":MessageID", FitToField(id, kMessageIdFieldSize));
        while (q.Step()) {
            for (const TSentKind kind : kinds)
                if (q.Int(0) == static_cast<int>(kind))
                    return true;
        }
    }
    return false;
}

// DISTINCT because a challenge has one row per recipient: one challenge to three addresses counts
// 1 here but 1 for each of those addresses in ChallengesToAddressSince.
int TQuarantineConnection::ChallengesOfAccountSince(std::string_view account, TDateTime cutOff)
{
    auto q = db_.Prepare("SELECT COUNT(DISTINCT MessageID) FROM SentMessages"
                         " WHERE Kind=:Kind AND Account=:Account AND \"Time\">=:Cutoff");
    q.Bind(":Kind", static_cast<std::int64_t>(TSentKind::Challenge));
    q.Bind(":Account", FitToField(account, kAccountFieldSize));
    q.Bind(":Cutoff", StoredDateTime(cutOff));
    q.Step();
    return q.Int(0);
}

int TQuarantineConnection::ChallengesToAddressSince(std::string_view address, TDateTime cutOff)
{
    auto q = db_.Prepare("SELECT COUNT(*) FROM SentMessages"
                         " WHERE Kind=:Kind AND Address=:Address AND \"Time\">=:Cutoff");
    q.Bind(":Kind", static_cast<std::int64_t>(TSentKind::Challenge));
    q.Bind(":Address", FitToField(address, kFromFieldSize));
    q.Bind(":Cutoff", StoredDateTime(cutOff));
    q.Step();
    return q.Int(0);
}

} // namespace bm

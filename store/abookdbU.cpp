#include "store/abookdbU.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <map>
#include <system_error>

namespace bm {

namespace {

// An RFC 3986 file URI for sqlite3_open_v2: every byte outside the unreserved
// set and "/" is percent-encoded, so "?", "#" and "%" in a folder name cannot
// turn into query parameters.
std::string FileUri(const std::filesystem::path& file, const char* query)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : std::filesystem::absolute(file).string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?" + query;
}

std::string Failure(const std::filesystem::path& file, const std::string& reason)
{
    return "The address book \"" + file.string() + "\" could not be read: " + reason;
}

class TConnection {
public:
    TConnection(const std::filesystem::path& shown, const std::string& uri, int flags) : shown_(shown)
    {
        int rc = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK)
            Fail();
    }
    ~TConnection() { sqlite3_close_v2(db_); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    [[noreturn]] void Fail() const
    {
        throw EAbookError(Failure(shown_, db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }

    std::vector<TAbookCard> Cards()
    {
        // Grouped by card in the order of each card's first row, which is
        // the order Thunderbird stored the contacts in.
        static const char* const kSql =
            "SELECT card, name, value FROM properties"
            " WHERE name IN ('DisplayName', 'PrimaryEmail', 'SecondEmail', '_vCard')"
            " ORDER BY rowid";
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, kSql, -1, &stmt, nullptr) != SQLITE_OK)
            Fail();
        std::vector<TAbookCard> cards;
        std::map<std::string, std::size_t> index;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string card = Column(stmt, 0), name = Column(stmt, 1), value = Column(stmt, 2);
            auto [it, added] = index.emplace(card, cards.size());
            if (added)
                cards.push_back(TAbookCard{card, {}, {}, {}, {}});
            TAbookCard& c = cards[it->second];
            if (name == "DisplayName")
                c.DisplayName = value;
            else if (name == "PrimaryEmail")
                c.PrimaryEmail = value;
            else if (name == "SecondEmail")
                c.SecondEmail = value;
            else
                c.VCard = value;
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            Fail();
        return cards;
    }

private:
    static std::string Column(sqlite3_stmt* stmt, int column)
    {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                    : std::string();
    }

    std::filesystem::path shown_;
    sqlite3* db_ = nullptr;
};

bool HasPendingLog(const std::filesystem::path& file)
{
    std::error_code ec;
    auto wal = file;
    wal += "-wal";
    auto size = std::filesystem::file_size(wal, ec);
    return !ec && size > 0;
}

// Copies the book and its write-ahead log into a private folder and reads
// the copy, which SQLite may recover and change as it likes.
std::vector<TAbookCard> ReadCopy(const std::filesystem::path& file)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw EAbookError(Failure(file, "no temporary folder for a copy"));
    std::filesystem::path copy = std::filesystem::path(dir.path().toStdString()) / "abook.sqlite";
    std::error_code ec;
    std::filesystem::copy_file(file, copy, ec);
    auto wal = file, walCopy = copy;
    wal += "-wal";
    walCopy += "-wal";
    if (!ec)
        std::filesystem::copy_file(wal, walCopy, ec);
    if (ec)
        throw EAbookError(Failure(file, ec.message()));
    TConnection db(file, FileUri(copy, "mode=rw"), SQLITE_OPEN_READWRITE);
    return db.Cards();
}

} // namespace

std::vector<TAbookCard> ReadAbookCards(const std::filesystem::path& file)
{
    if (HasPendingLog(file)) {
        // A copy taken while Thunderbird checkpoints may be torn; the book
        // as it stands on disk is then the next best reading.
        try {
            return ReadCopy(file);
        } catch (const EAbookError&) {
        }
    }
    TConnection db(file, FileUri(file, "immutable=1"), SQLITE_OPEN_READONLY);
    return db.Cards();
}

} // namespace bm

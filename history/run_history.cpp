#include "history/run_history.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *Schema = R"(
CREATE TABLE IF NOT EXISTS statements(
  server TEXT NOT NULL, db TEXT NOT NULL, tbl TEXT NOT NULL, command TEXT NOT NULL, statement TEXT NOT NULL,
  run REAL NOT NULL, started REAL NOT NULL, seconds REAL NOT NULL, verdict TEXT NOT NULL,
  rows_lost INTEGER NOT NULL, size_bytes INTEGER, free_bytes INTEGER, table_rows INTEGER);
CREATE INDEX IF NOT EXISTS statements_started ON statements(started);
CREATE TABLE IF NOT EXISTS latest(
  server TEXT NOT NULL, db TEXT NOT NULL, tbl TEXT NOT NULL, command TEXT NOT NULL,
  run REAL NOT NULL, started REAL NOT NULL, verdict TEXT NOT NULL, table_rows INTEGER, last_ok REAL,
  PRIMARY KEY(server, db, tbl, command)) WITHOUT ROWID;
)";

// The folders of `path` that are missing, made for their user alone.
void makeFolders(const std::string &path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            throw HistoryError("cannot make the folder " + path.substr(0, slash) + ": " + std::strerror(errno));
}

} // namespace

// A prepared statement, finalized as it goes.
class RunHistory::Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt *get() const { return statement_; }
    void bind(int at, const std::string &text) { sqlite3_bind_text(statement_, at, text.data(), int(text.size()), SQLITE_TRANSIENT); }
    void bind(int at, double value) { sqlite3_bind_double(statement_, at, value); }
    void bind(int at, long long value) { sqlite3_bind_int64(statement_, at, value); }
    template <typename T>
    void bind(int at, const std::optional<T> &value)
    {
        if (value)
            bind(at, *value);
        else
            sqlite3_bind_null(statement_, at);
    }
    int step() { return sqlite3_step(statement_); }
    void reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::string text(int column) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
        return text ? std::string(text, std::size_t(sqlite3_column_bytes(statement_, column))) : std::string();
    }
    template <typename T>
    std::optional<T> optional(int column) const
    {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL)
            return std::nullopt;
        if constexpr (std::is_same_v<T, double>)
            return sqlite3_column_double(statement_, column);
        else
            return sqlite3_column_int64(statement_, column);
    }

private:
    sqlite3_stmt *statement_ = nullptr;
};

bool isOkVerdict(const std::string &verdict)
{
    return verdict == "ok" || verdict == "note";
}

RunHistory::RunHistory(std::string path) : path_(std::move(path))
{
    makeFolders(path_);
    // Made for its user alone: it names every database and table (SQLite
    // gives its journal files the same mode).
    if (const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
        ::close(fd);
    else
        throw HistoryError("cannot open " + path_ + ": " + std::strerror(errno));
    try {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            fail("cannot open");
        sqlite3_busy_timeout(db_, 5000);
        // Where two runs make the file at once, SQLite may give up at once
        // rather than wait (a wait that could deadlock): tried again.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
            try {
                execute("PRAGMA journal_mode = WAL");
                execute("BEGIN IMMEDIATE");
                execute(Schema);
                execute("COMMIT");
                break;
            } catch (const HistoryError &) {
                const bool busy = (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY;
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (!busy || std::chrono::steady_clock::now() > until)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        execute("PRAGMA synchronous = NORMAL");
    } catch (...) {
        sqlite3_close_v2(db_);
        throw;
    }
}

RunHistory::~RunHistory()
{
    try {
        flush();
    } catch (const HistoryError &) {
        // Said where the writes before failed; the run is over.
    }
    insert_.reset();
    latest_.reset();
    sqlite3_close_v2(db_);
}

void RunHistory::fail(const std::string &what) const
{
    throw HistoryError(path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

void RunHistory::execute(const char *sql) const
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return;
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw HistoryError(path_ + ": " + text);
}

void RunHistory::record(const StatementRecord &record)
{
    pending_.push_back(record);
    if (std::chrono::steady_clock::now() - lastWrite_ >= std::chrono::milliseconds(500))
        flush();
}

void RunHistory::flush()
{
    if (pending_.empty())
        return;
    // Gone whether written or not: a failure is said once, and never
    // repeated with the same rows.
    const std::vector<StatementRecord> records = std::move(pending_);
    pending_.clear();
    lastWrite_ = std::chrono::steady_clock::now();
    execute("BEGIN IMMEDIATE");
    try {
        // Prepared once, for the run's thousands of statements.
        if (!insert_)
            insert_ = std::make_unique<Statement>(
                db_, "INSERT INTO statements VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        if (!latest_)
            latest_ = std::make_unique<Statement>(
                db_, "INSERT INTO latest VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                     "ON CONFLICT (server, db, tbl, command) DO UPDATE SET run = excluded.run, "
                     "started = excluded.started, verdict = excluded.verdict, "
                     "table_rows = excluded.table_rows, last_ok = coalesce(excluded.last_ok, last_ok) "
                     "WHERE excluded.started >= latest.started");
        Statement &insert = *insert_, &latest = *latest_;
        if (!insert || !latest)
            fail("cannot write");
        for (const StatementRecord &record : records) {
            insert.reset();
            latest.reset();
            for (Statement *statement : {&insert, &latest}) {
                statement->bind(1, record.server);
                statement->bind(2, record.database);
                statement->bind(3, record.table);
                statement->bind(4, record.command);
            }
            insert.bind(5, record.statement);
            insert.bind(6, record.runStart);
            insert.bind(7, record.started);
            insert.bind(8, record.seconds);
            insert.bind(9, record.verdict);
            insert.bind(10, record.rowsLost);
            insert.bind(11, record.sizeBytes);
            insert.bind(12, record.freeBytes);
            insert.bind(13, record.rows);
            latest.bind(5, record.runStart);
            latest.bind(6, record.started);
            latest.bind(7, record.verdict);
            latest.bind(8, record.rows);
            latest.bind(9, isOkVerdict(record.verdict) ? std::optional(record.started) : std::nullopt);
            if (insert.step() != SQLITE_DONE || latest.step() != SQLITE_DONE)
                fail("cannot write");
        }
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

ServerHistory RunHistory::lastDone(const std::string &server)
{
    flush();
    Statement select(db_, "SELECT db, tbl, command, run, started, verdict, table_rows, last_ok FROM latest "
                          "WHERE server = ?1");
    if (!select)
        fail("cannot read");
    select.bind(1, server);
    ServerHistory history;
    int step;
    while ((step = select.step()) == SQLITE_ROW) {
        LastDone &last = history[{select.text(0), select.text(1)}][select.text(2)];
        last.runStart = select.optional<double>(3).value_or(0);
        last.started = select.optional<double>(4).value_or(0);
        last.verdict = select.text(5);
        last.rows = select.optional<long long>(6);
        last.lastOk = select.optional<double>(7);
    }
    if (step != SQLITE_DONE)
        fail("cannot read");
    return history;
}

void RunHistory::prune(double now)
{
    flush();
    Statement statements(db_, "DELETE FROM statements WHERE started < ?1");
    Statement latest(db_, "DELETE FROM latest WHERE started < ?1");
    if (!statements || !latest)
        fail("cannot prune");
    statements.bind(1, now - KeptSeconds);
    latest.bind(1, now - LatestKeptSeconds);
    if (statements.step() != SQLITE_DONE || latest.step() != SQLITE_DONE)
        fail("cannot prune");
}

std::string RunHistory::defaultPath()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/check-database/history.sqlite";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/check-database/history.sqlite";
}

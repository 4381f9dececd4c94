#include "history/run_history.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IF NOT EXISTS lets this run at each opening for writing, over a file that already has the
// tables. The primary key of `latest` is the conflict target that flush() names in its upsert, so
// the two must change together. Columns without NOT NULL hold what may be unknown and are read
// back as empty optionals.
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
    // Starting at 1 skips the root's slash, and what follows the last slash is the file, not a
    // folder. For /a/b/h.sqlite this makes /a, then /a/b. A folder that exists counts as made and
    // keeps its mode.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            throw HistoryError("cannot make the folder " + path.substr(0, slash) + ": " + std::strerror(errno));
}

} // namespace

// A prepared statement, finalized as it goes. Every failure, from its
// preparation to its last step, is a HistoryError with SQLite's message.
class RunHistory::Statement {
public:
    Statement(const RunHistory &history, const char *sql) : history_(history)
    {
        // On an error SQLite leaves statement_ null, so nothing leaks although the destructor does
        // not run after a throw from here.
        if (sqlite3_prepare_v2(history_.db_, sql, -1, &statement_, nullptr) != SQLITE_OK)
            history_.fail("cannot prepare");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(int at, const std::string &text)
    {
        bound(sqlite3_bind_text(statement_, at, text.data(), int(text.size()), SQLITE_TRANSIENT));
    }
    void bind(int at, double value) { bound(sqlite3_bind_double(statement_, at, value)); }
    void bind(int at, long long value) { bound(sqlite3_bind_int64(statement_, at, value)); }
    template <typename T>
    void bind(int at, const std::optional<T> &value)
    {
        if (value)
            bind(at, *value);
        else
            bound(sqlite3_bind_null(statement_, at));
    }
    // Binds ?1, ?2, ... in order, text where it lies: it must stay there
    // until the statement has run (a copy of each cost a write a tenth of
    // its instructions).
    template <typename... Values>
    void bindAll(const Values &...values)
    {
        int at = 0;
        (bindInPlace(++at, values), ...);
    }
    // The next row: false when there is none.
    bool next()
    {
        const int step = sqlite3_step(statement_);
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            history_.fail("cannot run " + std::string(sqlite3_sql(statement_)));
        return step == SQLITE_ROW;
    }
    // Runs it once more, each parameter bound again.
    void reset() { sqlite3_reset(statement_); }
    std::string_view view(int column) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
        return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(statement_, column))) : std::string_view();
    }
    std::string text(int column) const { return std::string(view(column)); }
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
    template <typename T>
    void bindInPlace(int at, const T &value)
    {
        bind(at, value);
    }
    void bindInPlace(int at, const std::string &text)
    {
        bound(sqlite3_bind_text(statement_, at, text.data(), int(text.size()), SQLITE_STATIC));
    }
    void bound(int result) const
    {
        if (result != SQLITE_OK)
            history_.fail("cannot bind");
    }

    // Used to report failures, so the RunHistory must outlive its statements.
    const RunHistory &history_;
    sqlite3_stmt *statement_ = nullptr;
};

// A write transaction, rolled back unless committed. IMMEDIATE: it takes
// the file's write lock at once (waiting for another run's as the busy
// timeout allows), so that it cannot fail halfway for a lock.
class RunHistory::Transaction {
public:
    // If BEGIN fails, the object never comes to exist, so no ROLLBACK is sent for a transaction
    // that did not start.
    explicit Transaction(const RunHistory &history) : history_(history) { history_.execute("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // Calls SQLite directly because execute() throws, and a throw out of a destructor would
        // end the program.
        if (!committed_)
            sqlite3_exec(history_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        history_.execute("COMMIT");
        // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
        committed_ = true;
    }

private:
    const RunHistory &history_;
    bool committed_ = false;
};

// Decides whether flush() stores a record's start as the last success. A "note" counts as one;
// "busy" or "error" does not.
bool isOkVerdict(const std::string &verdict)
{
    return verdict == "ok" || verdict == "note";
}

RunHistory::RunHistory(std::string path, Access access) : path_(std::move(path))
{
    if (access == Access::Read) {
        struct stat status {};
        if (::stat(path_.c_str(), &status) != 0)
            throw HistoryError("cannot open " + path_ + ": " + std::strerror(errno));
        try {
            if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
                fail("cannot open");
            sqlite3_busy_timeout(db_, 5000);
            if (version() > Version)
                fail("made by a later version of check-database (layout " + std::to_string(version()) + ")");
        } catch (...) {
            sqlite3_close_v2(db_);
            throw;
        }
        return;
    }
    makeFolders(path_);
    // Made for its user alone: it names every database and table (SQLite
    // gives its journal files the same mode). One made readable by others
    // before is made private.
    if (const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
        struct stat status {};
        const bool shared = ::fstat(fd, &status) == 0 && (status.st_mode & 077) != 0;
        const bool privateNow = !shared || ::fchmod(fd, status.st_mode & 0700) == 0;
        const int error = errno;
        ::close(fd);
        if (!privateNow)
            throw HistoryError("cannot make " + path_ + " readable by its user alone: " + std::strerror(error));
    } else {
        throw HistoryError("cannot open " + path_ + ": " + std::strerror(errno));
    }
    try {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("cannot open");
        sqlite3_busy_timeout(db_, 5000);
        // A commit waits for no disk: the WAL is synced at each checkpoint,
        // so that a machine that fails may lose the commits since, and a
        // run killed loses nothing written. Neither leaves the file corrupt.
        execute("PRAGMA synchronous = NORMAL");
        // Where two runs make the file at once, SQLite may give up at once
        // rather than wait (a wait that could deadlock): tried again.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
            try {
                execute("PRAGMA journal_mode = WAL");
                // A file of this version is only read: a write as each run
                // opens it would sync a new WAL before the run's start.
                if (version() == Version)
                    break;
                Transaction transaction(*this);
                if (version() > Version)
                    fail("made by a later version of check-database (layout " + std::to_string(version()) + ")");
                // Version 0 had these tables: nothing to change but the
                // version.
                execute(Schema);
                execute(("PRAGMA user_version = " + std::to_string(Version)).c_str());
                transaction.commit();
                break;
            } catch (const HistoryError &) {
                const bool busy = (sqlite3_errcode(db_) & 0xff) == SQLITE_BUSY;
                if (!busy || std::chrono::steady_clock::now() > until)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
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
    // Members are destroyed only after this body, so the two are finalized here, while the
    // connection is still open.
    insert_.reset();
    latest_.reset();
    sqlite3_close_v2(db_);
}

// Always throws. The message is that of the latest call on db_, so nothing else may use the
// connection between the failure and this call.
void RunHistory::fail(const std::string &what) const
{
    throw HistoryError(path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

// A new file gives 0, SQLite's default for user_version.
int RunHistory::version() const
{
    Statement pragma(*this, "PRAGMA user_version");
    if (!pragma.next())
        fail("cannot read its version");
    return int(pragma.optional<long long>(0).value_or(0));
}

// For SQL without parameters whose rows do not matter. It runs several statements from one string,
// which Schema needs.
void RunHistory::execute(const char *sql) const
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return;
    // Copied before sqlite3_free releases the message.
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw HistoryError(path_ + ": " + text);
}

// Groups records so that a fast run does not commit for each statement. There is no timer: a
// record that comes 100 ms after a write stays in memory until a later call flushes or the object
// is destroyed. A failed write throws from here.
void RunHistory::record(const StatementRecord &record)
{
    pending_.push_back(record);
    if (std::chrono::steady_clock::now() - lastWrite_ >= std::chrono::milliseconds(500))
        flush();
}

// Writes at once, however recent the last write, with the records still waiting placed first, so
// the order of recording is kept.
void RunHistory::write(std::vector<StatementRecord> records)
{
    pending_.insert(pending_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    flush();
}

// One transaction holds the whole batch, so after a failure neither table has any of its rows and
// the two still agree.
void RunHistory::flush()
{
    if (pending_.empty())
        return;
    // Gone whether written or not: a failure is said once, and never
    // repeated with the same rows.
    const std::vector<StatementRecord> records = std::move(pending_);
    pending_.clear();
    // Set before the attempt, so that after a failure, too, record() waits 500 ms before it tries
    // again.
    lastWrite_ = std::chrono::steady_clock::now();
    Transaction transaction(*this);
    // Prepared once, for the run's thousands of statements.
    if (!insert_)
        insert_ = std::make_unique<Statement>(
            *this, "INSERT INTO statements(server, db, tbl, command, statement, run, started, seconds, verdict, "
                   "rows_lost, size_bytes, free_bytes, table_rows) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    // The later statement wins, and so does any over a row dated in the
    // future (after ?10, the present by the server's clock), whose last
    // success goes with it.
    if (!latest_)
        latest_ = std::make_unique<Statement>(
            *this, "INSERT INTO latest(server, db, tbl, command, run, started, verdict, table_rows, last_ok) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                   "ON CONFLICT (server, db, tbl, command) DO UPDATE SET run = excluded.run, "
                   "started = excluded.started, verdict = excluded.verdict, "
                   "table_rows = excluded.table_rows, last_ok = CASE WHEN excluded.last_ok IS NOT NULL "
                   "THEN excluded.last_ok WHEN latest.last_ok > ?10 THEN NULL ELSE latest.last_ok END "
                   "WHERE excluded.started >= latest.started OR latest.started > ?10");
    Statement &insert = *insert_, &latest = *latest_;
    // Seconds since 1970 by the wall clock, to compare with `started`; the steady clock above only
    // measures intervals.
    const double present = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const StatementRecord &record : records) {
        // SQLite refuses to bind to a statement that has been stepped and not reset. As both are
        // kept between calls, this also readies them after an earlier flush.
        insert.reset();
        latest.reset();
        insert.bindAll(record.server, record.database, record.table, record.command, record.statement,
                       record.runStart, record.started, record.seconds, record.verdict, record.rowsLost,
                       record.sizeBytes, record.freeBytes, record.rows);
        // The ninth value is the start of a success, else NULL, which keeps the former one. An ok
        // at 1000 and an error at 2000 leave started 2000 and last_ok 1000; a record of 1500 that
        // comes later changes nothing. The tenth moves the present to the server's clock and adds
        // some slack, so that a small difference between clocks does not count as the future.
        latest.bindAll(record.server, record.database, record.table, record.command, record.runStart,
                       record.started, record.verdict, record.rows,
                       isOkVerdict(record.verdict) ? std::optional(record.started) : std::nullopt,
                       present + record.clockOffset + FutureSlackSeconds);
        insert.next();
        latest.next();
    }
    transaction.commit();
}

ServerHistory RunHistory::lastDone(const std::string &server, double now, const std::string &formerName,
                                   const std::string &command)
{
    flush();
    ServerHistory history;
    // The former name's rows first: the server's own replace them.
    if (!formerName.empty() && formerName != server)
        readLatest(history, formerName, command, now);
    readLatest(history, server, command, now);
    return history;
}

void RunHistory::readLatest(ServerHistory &history, const std::string &server, const std::string &command, double now)
{
    // In the order of the table's key: each row goes at the end of the map
    // (where nothing was read before), and a table's rows come together.
    Statement select(*this, "SELECT db, tbl, command, run, started, verdict, table_rows, last_ok FROM latest "
                            "WHERE server = ?1 AND (?2 IS NULL OR command = ?2) ORDER BY db, tbl, command");
    select.bind(1, server);
    select.bind(2, command.empty() ? std::nullopt : std::optional(command));
    auto table = history.end();
    while (select.next()) {
        if (table == history.end() || table->first.first != select.view(0) || table->first.second != select.view(1))
            table = history.try_emplace(history.end(), std::pair(select.text(0), select.text(1)));
        LastDone &last = table->second.try_emplace(table->second.end(), select.text(2))->second;
        last.runStart = select.optional<double>(3).value_or(0);
        last.started = select.optional<double>(4).value_or(0);
        last.verdict = select.text(5);
        last.rows = select.optional<long long>(6);
        last.lastOk = select.optional<double>(7);
        // From the future: when it was is not known.
        if (last.started > now + FutureSlackSeconds || last.runStart > now + FutureSlackSeconds)
            last.started = last.runStart = 0;
        if (last.lastOk && *last.lastOk > now + FutureSlackSeconds)
            last.lastOk.reset();
    }
}

ServerDurations RunHistory::durations(const std::string &server, const std::string &formerName)
{
    flush();
    // The newest first, by the index on the start: each statement's first
    // DurationsKept are its last ones, and nothing is sorted (a window
    // function over them took a second for a file of 4,000 tables a night
    // for 100 days).
    Statement select(*this, "SELECT db, tbl, statement, seconds, size_bytes FROM statements "
                            "WHERE (server = ?1 OR server = ?2) AND verdict NOT IN ('busy', 'error') "
                            "ORDER BY started DESC");
    select.bind(1, server);
    select.bind(2, formerName.empty() || formerName == server ? std::nullopt : std::optional(formerName));
    ServerDurations durations;
    while (select.next()) {
        std::vector<PastDuration> &last = durations[{select.text(0), select.text(1)}][select.text(2)];
        if (last.size() < DurationsKept)
            last.push_back({select.optional<double>(3).value_or(0), select.optional<long long>(4)});
    }
    return durations;
}

// An empty name means no filter: it is bound as NULL, which makes its condition true for each row.
// A database with an empty table name gives all that database's tables, on every server. Unlike
// lastDone(), it hands out the times as stored, those from the future too.
std::vector<ShownRow> RunHistory::shown(const std::string &database, const std::string &table)
{
    flush();
    Statement select(*this, "SELECT server, db, tbl, command, run, started, verdict, table_rows, last_ok FROM latest "
                            "WHERE (?1 IS NULL OR db = ?1) AND (?2 IS NULL OR tbl = ?2) "
                            "ORDER BY server, db, tbl, command");
    select.bind(1, database.empty() ? std::nullopt : std::optional(database));
    select.bind(2, table.empty() ? std::nullopt : std::optional(table));
    std::vector<ShownRow> rows;
    while (select.next()) {
        ShownRow &row = rows.emplace_back();
        row.server = select.text(0);
        row.database = select.text(1);
        row.table = select.text(2);
        row.command = select.text(3);
        row.last.runStart = select.optional<double>(4).value_or(0);
        row.last.started = select.optional<double>(5).value_or(0);
        row.last.verdict = select.text(6);
        row.last.rows = select.optional<long long>(7);
        row.last.lastOk = select.optional<double>(8);
    }
    return rows;
}

void RunHistory::prune(double now)
{
    flush();
    // Declared before the two statements, so that on a failure they are finalized before the
    // rollback.
    Transaction transaction(*this);
    Statement statements(*this, "DELETE FROM statements WHERE started < ?1");
    Statement latest(*this, "DELETE FROM latest WHERE started < ?1");
    // Each table has its own age limit, and a row exactly at the limit stays.
    statements.bind(1, now - KeptSeconds);
    latest.bind(1, now - LatestKeptSeconds);
    statements.next();
    latest.next();
    transaction.commit();
}

// The first variable that holds an absolute path wins; an empty or relative value is passed over.
// With only HOME=/srv/app set, the result is /srv/app/.local/state/check-database/history.sqlite.
std::string RunHistory::defaultPath()
{
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/check-database/history.sqlite";
    if (const char *home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/check-database/history.sqlite";
    // A system unit without User= has no home; systemd gives StateDirectory=
    // as a list separated by colons.
    if (const char *units = std::getenv("STATE_DIRECTORY"); units && units[0] == '/') {
        // strcspn gives the length up to the first colon, or the whole length without one:
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a".
        const std::string first(units, std::strcspn(units, ":"));
        return first + "/history.sqlite";
    }
    throw HistoryError("has no place: neither XDG_STATE_HOME, HOME nor STATE_DIRECTORY is set (give the file "
                       "with --history, or --no-history)");
}

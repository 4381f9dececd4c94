#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// One maintenance statement as sent, and what it came to.
struct StatementRecord {
    std::string server; // as the history names the server (historyServer())
    std::string database, table;
    std::string command;   // "analyze", "check", "optimize" or "repair" (MaintenanceCommand's name)
    std::string statement; // as sent, with its variant
    // The run's start and the statement's, seconds since the epoch by the
    // server's clock.
    double runStart = 0;
    double started = 0, seconds = 0;
    std::string verdict; // "ok", "note", "warning", "error", "rows_lost" or "busy"
    long long rowsLost = 0;
    // The table at the time, where the server said.
    std::optional<long long> sizeBytes = {}, freeBytes = {}, rows = {};
    double clockOffset = 0; // the server's clock less this machine's, seconds
};

// Whether a verdict is a statement's success: "ok" or "note".
bool isOkVerdict(const std::string &verdict);

// The last of one statement on one table.
struct LastDone {
    double runStart = 0, started = 0;
    std::string verdict;
    std::optional<long long> rows; // the table's then
    std::optional<double> lastOk;  // when it last came to "ok" or "note"

    bool operator==(const LastDone &) const = default;
};
// Each command's last on a table.
using TableHistory = std::map<std::string, LastDone>;
// Each table's (database, table) of one server.
using ServerHistory = std::map<std::pair<std::string, std::string>, TableHistory>;

// How long one statement took on a table, and the table's size then
// (where the run knew it).
struct PastDuration {
    double seconds = 0;
    std::optional<long long> sizeBytes;

    bool operator==(const PastDuration &) const = default;
};
// Each table's (database, table) of one server: for each statement as sent
// (with its variant), its last durations, the newest first.
using ServerDurations = std::map<std::pair<std::string, std::string>, std::map<std::string, std::vector<PastDuration>>>;

// What the history file could not do: open, read or write (read-only, a
// full disk, not a database, locked by another run for too long).
struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One row of the history as `check-database --history-show` lists it: the
// last of one statement on one table.
struct ShownRow {
    std::string server, database, table, command;
    LastDone last;
};

// The history of runs, kept in an SQLite file in WAL mode: any number of
// runs may use one file at once (each write waits up to 5 s for another's).
// Each statement is written as it is recorded, so that a run killed halfway
// leaves what it did. Every method throws HistoryError. One thread at a time
// uses a RunHistory: its connection takes no lock of its own (a lock around
// each call into SQLite was a quarter of a read's instructions).
//
// The file carries its layout's version (PRAGMA user_version): a file of an
// earlier version is brought up to this one as it is opened for writing
// (version 0, the first, had the same tables); one of a later version is
// refused rather than misread.
class RunHistory {
public:
    static constexpr int Version = 1;
    // A row dated more than this after the present (by the server's clock:
    // one that jumped ahead, or this machine's in an earlier version) is
    // taken for one from the future: it never hides a later row, and its
    // time is not trusted.
    static constexpr double FutureSlackSeconds = 60;

    // Statements are kept this long; each table's last of each statement as
    // long as the table has had one within a year.
    static constexpr double KeptSeconds = 100 * 86400.0;
    static constexpr double LatestKeptSeconds = 366 * 86400.0;

    enum class Access {
        Write, // made with its folders where missing, for its user alone
        Read,  // only read (a dry run, --history-show): must exist; nothing written
    };
    // Opens the file.
    explicit RunHistory(std::string path, Access access = Access::Write);
    ~RunHistory();
    RunHistory(const RunHistory &) = delete;
    RunHistory &operator=(const RunHistory &) = delete;

    // Keeps `record`: written with those before it not written yet, in one
    // transaction, once half a second has passed since the last write (a
    // transaction a statement would cost a run over many small tables a
    // tenth of its time). flush() writes the rest, as the destructor does.
    void record(const StatementRecord &record);
    void flush();
    // Writes `records` now, in one transaction with any kept before them
    // (a writer that does its own batching: HistoryWriter).
    void write(std::vector<StatementRecord> records);
    // These write what is recorded first.
    // Each table's last of each statement on `server`, and where the server
    // has none of its own, under `formerName` (the name an earlier version
    // gave it; none: "" or a name that two servers may have shared). A row
    // dated after `now` (the server's clock) is taken as done at the epoch,
    // and its last success as unknown. Only `command`'s rows where given
    // (as StatementRecord names it).
    ServerHistory lastDone(const std::string &server, double now, const std::string &formerName = {},
                           const std::string &command = {});
    // The last DurationsKept durations of each statement on each table of
    // `server` and of `formerName` (as lastDone()) that ended: not busy, not
    // an error (a corrupt table's CHECK may stop early).
    static constexpr int DurationsKept = 10;
    ServerDurations durations(const std::string &server, const std::string &formerName = {});
    // The history's rows of every server, in order of server, database,
    // table and statement; only of `database` (and `table`) where given.
    std::vector<ShownRow> shown(const std::string &database = {}, const std::string &table = {});
    // Drops what is older than the bounds above, as of `now`.
    void prune(double now);

    // $XDG_STATE_HOME/check-database/history.sqlite, or under
    // ~/.local/state where XDG_STATE_HOME is not set, or in
    // $STATE_DIRECTORY (the one systemd gives a unit, the first where it
    // names several) where neither XDG_STATE_HOME nor HOME is set. Throws
    // HistoryError where none of them is (its text follows "the run
    // history", as every HistoryError's).
    static std::string defaultPath();

private:
    void execute(const char *sql) const;
    int version() const;
    [[noreturn]] void fail(const std::string &what) const;
    // lastDone()'s rows of one name of the server, over those read before.
    void readLatest(ServerHistory &history, const std::string &server, const std::string &command, double now);

    class Statement;
    class Transaction;

    std::string path_;
    sqlite3 *db_ = nullptr;
    std::unique_ptr<Statement> insert_, latest_; // flush()'s
    std::vector<StatementRecord> pending_;       // recorded, not written yet
    std::chrono::steady_clock::time_point lastWrite_{};
};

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
    std::string server; // as the server names itself (@@hostname:@@port)
    std::string database, table;
    std::string command;   // "ANALYZE", "CHECK", "OPTIMIZE" or "REPAIR"
    std::string statement; // as sent, with its variant
    double runStart = 0;   // the run's start, seconds since the epoch
    double started = 0, seconds = 0;
    std::string verdict; // "ok", "note", "warning", "error", "rows_lost" or "busy"
    long long rowsLost = 0;
    // The table at the time, where the server said.
    std::optional<long long> sizeBytes = {}, freeBytes = {}, rows = {};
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

// What the history file could not do: open, read or write (read-only, a
// full disk, not a database, locked by another run for too long).
struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The history of runs, kept in an SQLite file in WAL mode: any number of
// runs may use one file at once (each write waits up to 5 s for another's).
// Each statement is written as it is recorded, so that a run killed halfway
// leaves what it did. Every method throws HistoryError.
class RunHistory {
public:
    // Statements are kept this long; each table's last of each statement as
    // long as the table has had one within a year.
    static constexpr double KeptSeconds = 100 * 86400.0;
    static constexpr double LatestKeptSeconds = 366 * 86400.0;

    // Opens the file, made with its folders (for its user alone) where
    // missing.
    explicit RunHistory(std::string path);
    ~RunHistory();
    RunHistory(const RunHistory &) = delete;
    RunHistory &operator=(const RunHistory &) = delete;

    // Keeps `record`: written with those before it not written yet, in one
    // transaction, once half a second has passed since the last write (a
    // transaction a statement would cost a run over many small tables a
    // tenth of its time). flush() writes the rest, as the destructor does.
    void record(const StatementRecord &record);
    void flush();
    // These two write what is recorded first.
    ServerHistory lastDone(const std::string &server);
    // Drops what is older than the bounds above, as of `now`.
    void prune(double now);

    // $XDG_STATE_HOME/check-database/history.sqlite, or under
    // ~/.local/state where XDG_STATE_HOME is not set.
    static std::string defaultPath();

private:
    void execute(const char *sql) const;
    [[noreturn]] void fail(const std::string &what) const;

    class Statement;

    std::string path_;
    sqlite3 *db_ = nullptr;
    std::unique_ptr<Statement> insert_, latest_; // flush()'s
    std::vector<StatementRecord> pending_;       // recorded, not written yet
    std::chrono::steady_clock::time_point lastWrite_{};
};

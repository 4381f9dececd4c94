#pragma once

#include "db/db_error.h"
#include "db/query.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What sets the four maintenance runs apart; the table loop is the same.
struct MaintenanceCommand {
    enum Answer { Bracketed, MessageText, Dropped };
    const char *name;      // as the server's Op column, the options and the metrics name it
    const char *progress;  // logged before the table's statement, then the name
    const char *statement; // sent with the quoted table name after it
    Answer answer;         // what is logged of the server's answer
    bool replicated;       // written to the binary log unless NO_WRITE_TO_BINLOG
    // Sent instead for a view, where the command has one of its own ("CHECK
    // VIEW" checks and "REPAIR VIEW" upgrades the view's definition); null:
    // a view gets the table statement too.
    const char *viewStatement;

    static const MaintenanceCommand Analyze;
    static const MaintenanceCommand Check;
    static const MaintenanceCommand Optimize;
    static const MaintenanceCommand Repair;
};

// How a run from the command line varies the statements; the window's runs
// take the defaults.
struct StatementOptions {
    std::string variant = {};     // after the table name: "QUICK", "EXTENDED", "FOR UPGRADE", ...
    std::string viewVariant = {}; // the part of it that a view's own statement takes
    bool noWriteToBinlog = false; // ... NO_WRITE_TO_BINLOG TABLE ..., for the replicated commands
    // A statement the server refuses for one table (a privilege missing, a
    // lock waited for too long) becomes that table's error row, and the run
    // goes on; otherwise it ends the run. A lost connection always does.
    bool force = false;
};

// One row of a maintenance statement's answer.
struct AnswerRow {
    std::string op;
    std::string msgType; // "status", "note", "info", "warning" or "error"
    std::string msgText;
};

// A line of a run's log: the program's own text around a part that comes
// from the server (a table name, a message), kept apart so that a printer can
// make that part safe for a terminal.
struct LogLine {
    std::string before;
    std::string fromServer;
    std::string after;

    std::string text() const { return before + fromServer + after; }
};

// What the server answered for one table.
struct TableOutcome {
    std::string table;
    std::string statement;
    std::vector<AnswerRow> rows;
    double seconds = 0;
};

// The table loop of a maintenance run: sends the command's statement for each
// table, one at a time. Every log line goes to `log` the moment it is due. A
// failure (the server refuses, the connection is lost) throws db::Error and
// leaves the tables after it undone.
class MaintenanceRun {
public:
    using Log = std::function<void(const LogLine &line)>;
    using Outcome = std::function<void(const TableOutcome &outcome)>;
    // Before each table: how many were done, of how many, and its name.
    using Started = std::function<void(std::size_t done, std::size_t total, const std::string &table)>;

    MaintenanceRun(db::Connection &connection, const MaintenanceCommand &command, StatementOptions options = {});

    // Every table of the connection's current database, in the order "show
    // tables" lists them; `started` and `outcome` as far as given.
    void run(const Log &log, const Started &started = {}, const Outcome &outcome = {});
    // The command for one table (`view`: a view, which gets the command's
    // view statement where it has one). `outcome`, when given, gets every row
    // of the answer; OPTIMIZE's answer is then read rather than dropped. A
    // name the server cannot take as a table's, and with `force` any
    // statement it refuses, answers as that table's error.
    void runOn(const std::string &table, const Log &log, const Outcome &outcome = {}, bool view = false);
    // The table's line, and `refusal` as its answer: for a statement the
    // server refused before the table's own (the USE of its database).
    void answerRefused(const std::string &table, const db::Error &refusal, const Log &log,
                       const Outcome &outcome) const;

private:
    // The statement sent for `table`.
    std::string statementFor(const std::string &table, bool view) const;
    // Logs what the command shows of an answer.
    void logAnswer(const std::string &message, const Log &log) const;

    db::Query tables_;    // the table list
    db::Query statement_; // the statement for one table
    const MaintenanceCommand &command_;
    StatementOptions options_;
};

#pragma once

#include "app/command_line.h"
#include "app/maintenance_run.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A maintenance run from the command line, for cron and scripts: no window,
// no display. Writes the lines the window would log (or JSON) to standard
// output, errors and a summary to standard error, and answers with an exit
// code: 0 every table fine, 2 no connection or a statement refused, 3 a table
// answered with an error, 4 the output could not be written, 130 interrupted.
// Every write is checked: one that fails stops the run after the statement in
// progress.
class UnattendedRun {
public:
    enum ExitCode { Fine = 0, Usage = 1, Refused = 2, TableErrors = 3, OutputFailed = 4, Interrupted = 130 };

    // `password` is what the terminal gave for -p; empty otherwise.
    UnattendedRun(const CommandLine &line, std::string password);

    int exec();

    // For SIGINT and SIGTERM: the first stops the run after the statement in
    // progress, the second ends the program at once. Async-signal-safe.
    static void interrupt();

private:
    void runDatabase(db::Connection &connection, const std::string &database);
    void repairFailedTables(db::Connection &connection, const std::string &database);
    void record(const std::string &database, const TableOutcome &outcome, bool final);
    void writeLine(const LogLine &line);
    void writeJson(const QJsonObject &object);
    void showProgress(std::size_t done, std::size_t total, const std::string &table);
    void eraseProgress();
    void error(const std::string &message);
    void summarize(int exitCode, const std::string &failure);
    // Writes `text` to `stream` and flushes it. A failure stops the run and
    // is reported on standard error while that still works; a stream that
    // failed is written no more.
    void write(std::FILE *stream, const std::string &text);
    // Whether the run is to end after the statement in progress.
    bool stopping() const;

    const CommandLine &line_;
    std::string password_;
    bool progressShown_ = false;
    bool stdoutFailed_ = false;
    bool stderrFailed_ = false;
    bool terminal_ = false;
    QElapsedTimer clock_;

    // How bad an answer is; a table counts as its worst row.
    enum Severity { Clean, Note, Warning, Failed };
    static Severity severity(const AnswerRow &row);
    // The tables of `database` whose answer counts as Failed.
    std::vector<std::string> failedTables(const std::string &database) const;

    // Per database and table, its worst answer; a check after a repair
    // replaces the first.
    std::map<std::pair<std::string, std::string>, Severity> worstByTable_;
};

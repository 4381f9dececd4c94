/*
 * Drives one command-line run from connecting to the exit code. exec() opens one connection, takes
 * the databases one after the other, and for each lets a MaintenanceRun send the statements and
 * report back through callbacks for log lines, outcomes and progress. record() turns every final
 * outcome into one severity per table in worstByTable_, from which the repair pass, the exit code
 * and the summary are derived. Stopping is cooperative: a signal or a failed write leaves a mark
 * that stopping() reads between statements, and also tells the run in currentRun to stop.
 */
#include "app/unattended_run.h"

#include "db/db_error.h"
#include "db/identifier.h"
#include "app/visible_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Signals received so far, never reset. It is file-wide because interrupt() is static and has no
// object to reach.
std::atomic<int> interrupts{0};
// Points at a local of runDatabase() and is null outside its run, so also while connecting and
// during repairs; there only stopping() notices an interrupt.
std::atomic<MaintenanceRun *> currentRun{nullptr};

// Databases that hold no tables of the user's to look after.
const std::vector<std::string> SystemDatabases{"information_schema", "performance_schema", "sys"};

std::string lowercase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for non-ASCII bytes where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool endsWith(const std::string &text, const std::string &end)
{
    // The size test comes first: with a text shorter than the ending, the unsigned subtraction
    // would wrap around.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string plural(std::size_t count, const std::string &word)
{
    return std::to_string(count) + ' ' + word + (count == 1 ? "" : "s");
}

// "m:ss.cc"
std::string minutesAndSeconds(qint64 ms)
{
    char text[32];
    // Hundredths are cut off, not rounded: 83456 ms gives 1:23.45.
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", ms / 60000, (ms / 1000) % 60, (ms % 1000) / 10);
    return text;
}

} // namespace

// Only a reference to the command line is kept, so it must outlive this object. Progress needs
// standard error to be a terminal; in a log file its control sequences would be clutter.
UnattendedRun::UnattendedRun(const CommandLine &line, std::string password)
    : line_(line), password_(std::move(password)), terminal_(isatty(STDERR_FILENO) && !line.quiet)
{
}

// The server writes "Error" for some rows and "error" for others. ANALYZE,
// OPTIMIZE and REPAIR of a view answer that it is no base table: nothing is
// wrong with it, so that counts as a note.
UnattendedRun::Severity UnattendedRun::severity(const AnswerRow &row)
{
    const std::string type = lowercase(row.msgType);
    if (type == "error")
        return endsWith(row.msgText, "is not of type 'BASE TABLE'") ? Note : Failed;
    if (type == "warning")
        return Warning;
    if (type == "note")
        return Note;
    // Any other type, such as a status row, says nothing bad about the table.
    return Clean;
}

// Returns copies of the names, so the caller can change worstByTable_ while it walks through them.
std::vector<std::string> UnattendedRun::failedTables(const std::string &database) const
{
    std::vector<std::string> failed;
    for (const auto &[where, worst] : worstByTable_)
        if (worst == Failed && where.first == database)
            failed.push_back(where.second);
    return failed;
}

void UnattendedRun::interrupt()
{
    // fetch_add returns the count before this signal: 0 for the first, which goes on to the gentle
    // stop, and 1 or more afterwards.
    if (interrupts.fetch_add(1) > 0) {
        // The second: at once. The server finishes the statement on its own.
        static const char erase[] = "\r\033[K";
        if (isatty(STDERR_FILENO))
            (void)!::write(STDERR_FILENO, erase, sizeof erase - 1);
        // Unlike exit(), this runs no destructors or exit handlers and flushes no stdio buffers,
        // so no summary appears.
        _exit(Interrupted);
    }
    if (MaintenanceRun *run = currentRun.load())
        run->stop();
}

int UnattendedRun::exec()
{
    clock_.start();
    db::Connection connection;
    line_.applyTo(connection);
    // Without -p, whatever password applyTo() has set up stays in force.
    if (line_.askPassword)
        connection.Password = password_;
    try {
        connection.connect();
    } catch (const std::exception &failure) {
        const std::string message = std::string("cannot connect: ") + failure.what();
        error(message);
        summarize(Refused, message);
        return stdoutFailed_ || stderrFailed_ ? OutputFailed : Refused;
    }

    int exitCode = Fine;
    std::string failure;
    // An exception from one database also ends the loop over those after it. Tables recorded up to
    // then still count in the summary.
    try {
        std::vector<std::string> databases;
        if (line_.allDatabases) {
            db::Query list(connection);
            list.setSql("SHOW DATABASES");
            for (list.open(); !list.atEnd(); list.next())
                if (std::find(SystemDatabases.begin(), SystemDatabases.end(), list.text(0)) == SystemDatabases.end())
                    databases.push_back(list.text(0));
        } else {
            for (const QString &database : line_.databases)
                databases.push_back(database.toStdString());
        }
        for (const std::string &database : databases) {
            if (stopping())
                break;
            if (databases.size() > 1 || line_.allDatabases)
                writeLine({"Use ", database, {}});
            runDatabase(connection, database);
        }
    } catch (const std::exception &error) {
        failure = error.what();
        this->error(failure);
        exitCode = Refused;
    }
    // The order is the precedence: an interrupt hides an output failure, which hides a refused
    // statement. Table errors decide the code only if nothing else went wrong, so a run with one
    // failed table that is then interrupted answers 130, not 3.
    if (interrupts)
        exitCode = Interrupted;
    else if (stdoutFailed_ || stderrFailed_)
        exitCode = OutputFailed;
    else if (exitCode == Fine && std::any_of(worstByTable_.begin(), worstByTable_.end(),
                                             [](const auto &table) { return table.second == Failed; }))
        exitCode = TableErrors;
    summarize(exitCode, failure);
    // The summary itself may be what could not be written.
    return exitCode != Interrupted && (stdoutFailed_ || stderrFailed_) ? OutputFailed : exitCode;
}

bool UnattendedRun::stopping() const
{
    return interrupts || stdoutFailed_ || stderrFailed_;
}

void UnattendedRun::runDatabase(db::Connection &connection, const std::string &database)
{
    // Makes this the session's default database; the runs below are not given its name.
    db::Query use(connection);
    use.setSql("USE " + db::quoteIdentifier(database));
    use.execute();

    db::Query tables(connection), statement(connection);
    MaintenanceRun run(tables, statement, *line_.command);
    // Published before stopping() is asked. A signal before this line is seen by the check below,
    // and one after it reaches the run through the pointer; the other way round, a signal between
    // the two steps would not reach the run.
    currentRun = &run;
    if (stopping())
        run.stop(); // interrupted between two databases
    try {
        run.run([this](const LogLine &text) { writeLine(text); },
                [this, &database](const TableOutcome &outcome) { record(database, outcome, true); },
                [this](std::size_t done, std::size_t total, const std::string &table) {
                    showProgress(done, total, table);
                });
    } catch (...) {
        // Cleared before the exception leaves, since unwinding destroys the run and a later signal
        // would follow a dangling pointer.
        currentRun = nullptr;
        throw;
    }
    currentRun = nullptr;
    eraseProgress();
    // Waits until the whole database is done, because the repairs are chosen from the severities
    // recorded by then.
    if (line_.autoRepair && !stopping())
        repairFailedTables(connection, database);
}

// Sends REPAIR and then CHECK for each failed table. These runs are not published in currentRun,
// so stopping() is asked before each statement instead.
void UnattendedRun::repairFailedTables(db::Connection &connection, const std::string &database)
{
    db::Query tables(connection), statement(connection);
    MaintenanceRun repair(tables, statement, MaintenanceCommand::Repair);
    MaintenanceRun check(tables, statement, MaintenanceCommand::Check);
    for (const std::string &table : failedTables(database)) {
        if (stopping())
            return;
        bool unrepairable = false;
        repair.runOn(table, [this](const LogLine &text) { writeLine(text); },
                     [&](const TableOutcome &outcome) {
                         // Not final: the outcome appears in the JSON output, but the table keeps
                         // its earlier severity until the check.
                         record(database, outcome, false);
                         for (const AnswerRow &row : outcome.rows)
                             unrepairable = unrepairable || row.msgText.find("doesn't support repair") != std::string::npos;
                     });
        if (stopping())
            return; // no further statement after the one in progress
        // The check after the repair is what counts for the table.
        check.runOn(table, [this](const LogLine &text) { writeLine(text); },
                    [&](const TableOutcome &outcome) { record(database, outcome, true); });
        // The lookup adds no entry, since failedTables() took the table from this same map.
        if (unrepairable && worstByTable_[{database, table}] == Failed)
            error(database + "." + table + ": its storage engine cannot repair it; restore it from a backup, "
                  "or rebuild it with ALTER TABLE " + db::quoteIdentifier(table) + " FORCE");
    }
}

void UnattendedRun::record(const std::string &database, const TableOutcome &outcome, bool final)
{
    if (line_.json) {
        QJsonArray rows;
        for (const AnswerRow &row : outcome.rows)
            rows.append(QJsonObject{{"Op", QString::fromStdString(row.op)},
                                    {"Msg_type", QString::fromStdString(row.msgType)},
                                    {"Msg_text", QString::fromStdString(row.msgText)}});
        writeJson(QJsonObject{{"database", QString::fromStdString(database)},
                              {"table", QString::fromStdString(outcome.table)},
                              {"statement", QString::fromStdString(outcome.statement)},
                              {"rows", rows},
                              {"seconds", outcome.seconds}});
    }
    // Outcomes that are not final end here, so their error rows are neither counted nor reported
    // on standard error.
    if (!final)
        return;
    Severity worst = Clean;
    for (const AnswerRow &row : outcome.rows) {
        // Relies on the enum running from Clean up to Failed. A note and an error make Failed; an
        // outcome without rows stays Clean.
        worst = std::max(worst, severity(row));
        if (severity(row) == Failed)
            error(database + "." + outcome.table + ": " + row.msgText);
    }
    // Overwrites instead of keeping the maximum, so a table that failed and checks clean after its
    // repair no longer leads to exit code 3.
    worstByTable_[{database, outcome.table}] = worst;
}

void UnattendedRun::writeLine(const LogLine &line)
{
    if (line_.json || line_.quiet)
        return;
    // Progress has no line end, so on a shared terminal this line would otherwise be appended to
    // it.
    eraseProgress();
    write(stdout, line.before + visibleText(line.fromServer) + line.after + '\n');
}

void UnattendedRun::writeJson(const QJsonObject &object)
{
    write(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n');
}

void UnattendedRun::showProgress(std::size_t done, std::size_t total, const std::string &table)
{
    if (!terminal_)
        return;
    const std::string statement = line_.command->statement;
    // Returns to the line's start and clears it, so each call replaces the last. Only the
    // statement's first word is shown: "CHECK TABLE" gives, say, "CHECK 3/120 0:07.45 orders".
    write(stderr, "\r\033[K" + statement.substr(0, statement.find(' ')) + " " + std::to_string(done) + "/"
                      + std::to_string(total) + " " + minutesAndSeconds(clock_.elapsed()) + " " + visibleText(table));
    progressShown_ = true;
}

void UnattendedRun::eraseProgress()
{
    if (!progressShown_)
        return;
    progressShown_ = false;
    write(stderr, "\r\033[K");
}

void UnattendedRun::error(const std::string &message)
{
    eraseProgress();
    write(stderr, "check-database: " + visibleText(message) + "\n");
}

void UnattendedRun::write(std::FILE *stream, const std::string &text)
{
    // A reference, so that setting it below marks the right stream.
    bool &failed = stream == stdout ? stdoutFailed_ : stderrFailed_;
    if (failed)
        return;
    // A line at a time, also into a pipe, so that a reader that has gone is
    // noticed at once.
    if (std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0)
        return;
    // Saved first, because the calls that follow may change errno.
    const int reason = errno;
    failed = true;
    std::clearerr(stream);
    if (MaintenanceRun *run = currentRun.load())
        run->stop();
    // A failure of standard error has nowhere to be reported. This also bounds the recursion:
    // error() writes to standard error, and a failure there ends without another call.
    if (stream == stdout)
        error(std::string("cannot write to standard output: ") + std::strerror(reason) + "; the run stops");
}

void UnattendedRun::summarize(int exitCode, const std::string &failure)
{
    std::size_t errors = 0, warnings = 0, notes = 0;
    for (const auto &[table, worst] : worstByTable_) {
        errors += worst == Failed;
        warnings += worst == Warning;
        notes += worst == Note;
    }
    const std::size_t tables = worstByTable_.size();
    // Each table has exactly one severity, so the subtraction cannot go below zero: 10 tables with
    // 1 error and 2 notes leave 7 OK.
    const std::size_t ok = tables - errors - warnings - notes;
    if (line_.json) {
        QJsonObject summary{{"tables", qint64(tables)},
                            {"ok", qint64(ok)},
                            {"errors", qint64(errors)},
                            {"warnings", qint64(warnings)},
                            {"notes", qint64(notes)},
                            {"seconds", clock_.elapsed() / 1000.0},
                            {"exit_code", exitCode}};
        if (!failure.empty())
            summary.insert("error", QString::fromStdString(failure));
        writeJson(QJsonObject{{"summary", summary}});
    }
    // JSON mode gets the readable line as well, on standard error, unless the run is quiet.
    if (line_.quiet)
        return;
    // Warnings are named only if there are some, for example "10 tables: 7 OK, 1 error, 2 notes,
    // 0:12.34".
    std::string summary = plural(tables, "table") + ": " + std::to_string(ok) + " OK, " + plural(errors, "error");
    if (warnings)
        summary += ", " + plural(warnings, "warning");
    summary += ", " + plural(notes, "note") + ", " + minutesAndSeconds(clock_.elapsed());
    if (exitCode == Interrupted)
        summary += " (interrupted)";
    write(stderr, summary + "\n");
}

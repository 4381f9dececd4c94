/*
 * Runs one maintenance command over tables on a single connection and reports through callbacks.
 * run reads the table list, then hands each name to runOn, which logs the progress line, sends the
 * statement and turns the answer, or a refusal it may absorb, into one TableOutcome. answerRefused
 * reports in the same form for a table whose own statement was not sent. An error that runOn
 * throws on ends the loop in run.
 */
#include "core/maintenance_run.h"

#include "db/db_error.h"
#include "db/identifier.h"

#include <chrono>
#include <utility>

// The progress text ends in a space because the table name is logged directly after it.
const MaintenanceCommand MaintenanceCommand::Analyze{"analyze", "Sedang Menganalisa Table ", "ANALYZE TABLE",
                                                     MaintenanceCommand::Bracketed, true, nullptr};
const MaintenanceCommand MaintenanceCommand::Check{"check", "Melakukan Cek Table ", "CHECK TABLE",
                                                   MaintenanceCommand::MessageText, false, "CHECK VIEW"};
const MaintenanceCommand MaintenanceCommand::Optimize{"optimize", "Optimalkan Table ", "OPTIMIZE TABLE",
                                                      MaintenanceCommand::Dropped, true, nullptr};
const MaintenanceCommand MaintenanceCommand::Repair{"repair", "Memperbaiki Table ", "REPAIR TABLE",
                                                    MaintenanceCommand::MessageText, true, "REPAIR VIEW"};

namespace {

// The answer rows of the maintenance statements: Table, Op, Msg_type, Msg_text.
constexpr unsigned int OpColumn = 1;
constexpr unsigned int MessageTypeColumn = 2;
constexpr unsigned int MessageTextColumn = 3;

} // namespace

// `command` is kept by reference, so it must outlive the run.
MaintenanceRun::MaintenanceRun(db::Connection &connection, const MaintenanceCommand &command,
                               StatementOptions options)
    : tables_(connection), statement_(connection), command_(command), options_(std::move(options))
{
}

void MaintenanceRun::run(const Log &log, const Started &started, const Outcome &outcome)
{
    tables_.close();
    tables_.setSql("show tables");
    std::vector<std::string> tables;
    // The whole list is read before the first statement, so `started` can be given the total, and
    // a table created meanwhile is not visited.
    for (tables_.open(); !tables_.atEnd(); tables_.next())
        tables.push_back(tables_.text(0));
    tables_.close();
    for (std::size_t done = 0; done < tables.size(); ++done) {
        if (started)
            started(done, tables.size(), tables[done]);
        runOn(tables[done], log, outcome);
    }
}

std::string MaintenanceRun::statementFor(const std::string &table, bool view) const
{
    const bool viewStatement = view && command_.viewStatement;
    std::string statement = viewStatement ? command_.viewStatement : command_.statement; // "REPAIR TABLE"
    // CHECK is not replicated, so the option leaves its statement as it is; ANALYZE becomes
    // "ANALYZE NO_WRITE_TO_BINLOG TABLE".
    if (options_.noWriteToBinlog && command_.replicated)
        statement.insert(statement.find(' '), " NO_WRITE_TO_BINLOG");
    statement += ' ' + db::quoteIdentifier(table);
    const std::string &variant = viewStatement ? options_.viewVariant : options_.variant;
    if (!variant.empty())
        statement += ' ' + variant;
    return statement;
}

void MaintenanceRun::runOn(const std::string &table, const Log &log, const Outcome &outcome, bool view)
{
    using Clock = std::chrono::steady_clock;

    log({command_.progress, table, {}});
    statement_.close();
    statement_.setSql(statementFor(table, view));
    // The time covers sending the statement and reading its rows, or the wait until it was
    // refused.
    const auto started = Clock::now();
    TableOutcome answered{table, statement_.sql(), {}, 0};
    try {
        // Without `outcome` no one takes OPTIMIZE's rows, and logAnswer shows nothing of them, so
        // they are not read here.
        if (command_.answer == MaintenanceCommand::Dropped && !outcome) {
            statement_.execute();
        } else {
            statement_.open();
            // Only the first row's message is logged; the loop below goes back to that row and
            // gathers them all.
            logAnswer(statement_.text(MessageTextColumn), log);
            for (statement_.first(); !statement_.atEnd(); statement_.next())
                answered.rows.push_back({statement_.text(OpColumn), statement_.text(MessageTypeColumn),
                                         statement_.text(MessageTextColumn)});
        }
    } catch (const db::Error &refused) {
        // A refusal of the name becomes an answer even without force, another refusal by the
        // server only with it. Anything else is thrown on, and `outcome` is then not called.
        if (!refused.refusedTheName() && (!options_.force || !refused.refusedByServer()))
            throw;
        // The table's answer is the server's refusal, as a row of its own.
        logAnswer(refused.serverMessage(), log);
        // Replaces rows read before the error, so the refusal stands alone.
        answered.rows = {{command_.name, "Error", refused.serverMessage()}};
    }
    answered.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (outcome)
        outcome(answered);
}

void MaintenanceRun::answerRefused(const std::string &table, const db::Error &refusal, const Log &log,
                                   const Outcome &outcome) const
{
    log({command_.progress, table, {}});
    logAnswer(refusal.serverMessage(), log);
    // The statement text is empty and the time 0, as nothing was sent for the table itself.
    if (outcome)
        outcome({table, {}, {{command_.name, "Error", refusal.serverMessage()}}, 0});
}

void MaintenanceRun::logAnswer(const std::string &message, const Log &log) const
{
    // Dropped matches neither branch, so OPTIMIZE logs its progress line alone, even when it is
    // refused.
    if (command_.answer == MaintenanceCommand::Bracketed)
        log({"Result : [", message, "]\r"});
    else if (command_.answer == MaintenanceCommand::MessageText)
        log({{}, message, {}});
}

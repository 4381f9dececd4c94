#include "core/maintenance_run.h"

#include "db/identifier.h"

#include <chrono>

const MaintenanceCommand MaintenanceCommand::Analyze{"Sedang Menganalisa Table ", "ANALYZE TABLE",
                                                     MaintenanceCommand::Bracketed};
const MaintenanceCommand MaintenanceCommand::Check{"Melakukan Cek Table ", "CHECK TABLE",
                                                   MaintenanceCommand::MessageText};
const MaintenanceCommand MaintenanceCommand::Optimize{"Optimalkan Table ", "OPTIMIZE TABLE",
                                                      MaintenanceCommand::Dropped};
const MaintenanceCommand MaintenanceCommand::Repair{"Memperbaiki Table ", "REPAIR TABLE",
                                                    MaintenanceCommand::MessageText};

namespace {

// The answer rows of the maintenance statements: Table, Op, Msg_type, Msg_text.
constexpr unsigned int OpColumn = 1;
constexpr unsigned int MessageTypeColumn = 2;
constexpr unsigned int MessageTextColumn = 3;

} // namespace

MaintenanceRun::MaintenanceRun(db::Connection &connection, const MaintenanceCommand &command)
    : tables_(connection), statement_(connection), command_(command)
{
}

void MaintenanceRun::run(const Log &log, const Outcome &outcome, const Progress &progress)
{
    tables_.close();
    tables_.setSql("show tables");
    tables_.open();
    tables_.first();
    const std::size_t total = tables_.rowCount();
    for (std::size_t done = 0; !tables_.atEnd() && !stopRequested_; ++done) {
        const std::string table = tables_.text(0);
        if (progress)
            progress(done, total, table);
        runOn(table, log, outcome);
        tables_.next();
    }
}

void MaintenanceRun::runOn(const std::string &table, const Log &log, const Outcome &outcome)
{
    using Clock = std::chrono::steady_clock;

    log({command_.progress, table, {}});
    statement_.close();
    statement_.setSql(std::string(command_.statement) + ' ' + db::quoteIdentifier(table));
    const auto started = Clock::now();
    if (command_.answer == MaintenanceCommand::Dropped && !outcome) {
        statement_.execute();
    } else {
        statement_.open();
        const std::string message = statement_.text(MessageTextColumn);
        if (command_.answer == MaintenanceCommand::Bracketed)
            log({"Result : [", message, "]\r"});
        else if (command_.answer == MaintenanceCommand::MessageText)
            log({{}, message, {}});
    }
    if (!outcome)
        return;
    TableOutcome answered{table, statement_.sql(), {}, std::chrono::duration<double>(Clock::now() - started).count()};
    for (statement_.first(); !statement_.atEnd(); statement_.next())
        answered.rows.push_back(
            {statement_.text(OpColumn), statement_.text(MessageTypeColumn), statement_.text(MessageTextColumn)});
    outcome(answered);
}

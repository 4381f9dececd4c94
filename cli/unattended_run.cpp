#include "cli/unattended_run.h"

#include "core/exit_status.h"
#include "core/table_selection.h"
#include "db/connection.h"
#include "db/identifier.h"
#include "db/query.h"

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace {

std::atomic<int> interrupts{0};
std::atomic<MaintenanceRun *> currentRun{nullptr};

// Databases that hold no tables of the user's to look after.
const std::vector<std::string> SystemDatabases{"information_schema", "performance_schema", "sys"};

// The run in progress, as the one a signal or a failed write stops.
class CurrentRun {
public:
    explicit CurrentRun(MaintenanceRun &run) { currentRun = &run; }
    ~CurrentRun() { currentRun = nullptr; }
    CurrentRun(const CurrentRun &) = delete;
    CurrentRun &operator=(const CurrentRun &) = delete;
};

void stopCurrentRun()
{
    if (MaintenanceRun *run = currentRun.load())
        run->stop();
}

} // namespace

UnattendedRun::UnattendedRun(const CommandLine &line, std::string password)
    : line_(line), password_(std::move(password)), lines_(isatty(STDERR_FILENO) && !line.quiet)
{
    if (line.json)
        printer_ = std::make_unique<JsonPrinter>(lines_, *line.command, line.quiet);
    else
        printer_ = std::make_unique<TextPrinter>(lines_, *line.command, line.quiet);
    lines_.onFailure = stopCurrentRun;
}

void UnattendedRun::interrupt()
{
    if (interrupts.fetch_add(1) > 0) {
        // The second: at once. The server finishes the statement on its own.
        static const char erase[] = "\r\033[K";
        if (isatty(STDERR_FILENO))
            (void)!::write(STDERR_FILENO, erase, sizeof erase - 1);
        _exit(ExitInterrupted);
    }
    stopCurrentRun();
}

int UnattendedRun::exec()
{
    db::ConnectionSettings settings = line_.connectionSettings();
    if (line_.askPassword)
        settings.password = password_;
    db::Connection connection;
    std::string failure;
    try {
        connection.connect(settings);
    } catch (const std::exception &error) {
        failure = std::string("cannot connect: ") + error.what();
    }
    if (failure.empty()) {
        try {
            if (line_.lockWaitTimeout) {
                db::Query timeout(connection);
                timeout.setSql("SET SESSION lock_wait_timeout = " + std::to_string(*line_.lockWaitTimeout));
                timeout.execute();
            }
            const std::vector<std::string> names = databases(connection);
            for (const std::string &database : names) {
                if (stopping())
                    break;
                if (names.size() > 1 || line_.allDatabases)
                    printer_->databaseStarted(database);
                runDatabase(connection, database);
            }
        } catch (const std::exception &error) {
            failure = error.what();
        }
    }
    if (!failure.empty())
        printer_->error(failure);

    RunSummary summary{{}, exitStatus(!failure.empty()), failure};
    for (const auto &[table, worst] : worstByTable_)
        summary.tally.add(worst);
    for (const auto &[table, lost] : rowsLostByTable_)
        summary.tally.add(lost);
    printer_->finished(summary);
    // The summary itself may be what could not be written.
    return exitStatus(!failure.empty());
}

int UnattendedRun::exitStatus(bool refused) const
{
    if (interrupts)
        return ExitInterrupted;
    if (lines_.failed())
        return ExitOutputFailed;
    if (refused)
        return ExitRefused;
    const bool tableErrors = !rowsLostByTable_.empty()
                             || std::any_of(worstByTable_.begin(), worstByTable_.end(),
                                            [](const auto &table) { return table.second == Severity::Failed; });
    return tableErrors ? ExitTableErrors : ExitSuccess;
}

bool UnattendedRun::stopping() const
{
    return interrupts || lines_.failed();
}

std::vector<std::string> UnattendedRun::databases(db::Connection &connection)
{
    std::vector<std::string> names;
    if (line_.allDatabases) {
        db::Query list(connection);
        list.setSql("SHOW DATABASES");
        for (list.open(); !list.atEnd(); list.next())
            if (std::find(SystemDatabases.begin(), SystemDatabases.end(), list.text(0)) == SystemDatabases.end())
                names.push_back(list.text(0));
    } else {
        for (const QString &database : line_.databases)
            names.push_back(database.toStdString());
    }
    std::erase_if(names, [this](const std::string &name) { return line_.skippedDatabases.count(name) > 0; });
    return names;
}

void UnattendedRun::runDatabase(db::Connection &connection, const std::string &database)
{
    db::Query use(connection);
    use.setSql("USE " + db::quoteIdentifier(database));
    use.execute();

    const std::vector<std::string> tables = selectTables(connection, database, line_.tables);
    MaintenanceRun run(connection, *line_.command, line_.statementOptions(*line_.command));
    {
        const CurrentRun current(run);
        if (stopping())
            run.stop(); // interrupted between two databases
        run.run(tables, [this](const LogLine &line) { printer_->logLine(line); },
                [this, &database](const TableOutcome &outcome) {
                    printer_->tableAnswered(database, outcome);
                    judge(database, outcome);
                    if (line_.command == &MaintenanceCommand::Repair)
                        judgeRepair(database, outcome);
                },
                [this](std::size_t done, std::size_t total, const std::string &table) {
                    printer_->tableStarted(done, total, table);
                });
    }
    if (line_.autoRepair && !stopping())
        repairFailedTables(connection, database);
}

void UnattendedRun::repairFailedTables(db::Connection &connection, const std::string &database)
{
    std::vector<std::string> failed;
    for (const auto &[where, worst] : worstByTable_)
        if (worst == Severity::Failed && where.first == database)
            failed.push_back(where.second);

    MaintenanceRun repair(connection, MaintenanceCommand::Repair, line_.statementOptions(MaintenanceCommand::Repair));
    MaintenanceRun check(connection, MaintenanceCommand::Check, line_.statementOptions(MaintenanceCommand::Check));
    auto log = [this](const LogLine &line) { printer_->logLine(line); };
    for (const std::string &table : failed) {
        if (stopping())
            return;
        bool unrepairable = false;
        repair.runOn(table, log, [&](const TableOutcome &outcome) {
            printer_->tableAnswered(database, outcome);
            judgeRepair(database, outcome);
            for (const AnswerRow &row : outcome.rows)
                unrepairable = unrepairable || row.msgText.find("doesn't support repair") != std::string::npos;
        });
        if (stopping())
            return; // no further statement after the one in progress
        // The check after the repair is what counts for the table.
        check.runOn(table, log, [&](const TableOutcome &outcome) {
            printer_->tableAnswered(database, outcome);
            judge(database, outcome);
        });
        if (unrepairable && worstByTable_[{database, table}] == Severity::Failed)
            printer_->error(database + "." + table + ": its storage engine cannot repair it; restore it from a "
                            "backup, or rebuild it with ALTER TABLE " + db::quoteIdentifier(table) + " FORCE");
    }
}

void UnattendedRun::judge(const std::string &database, const TableOutcome &outcome)
{
    for (const AnswerRow &row : outcome.rows)
        if (severity(row) == Severity::Failed)
            printer_->error(database + "." + outcome.table + ": " + row.msgText);
    worstByTable_[{database, outcome.table}] = worstOf(outcome);
}

void UnattendedRun::judgeRepair(const std::string &database, const TableOutcome &outcome)
{
    const std::optional<RowsLost> lost = rowsLost(outcome);
    if (!lost)
        return;
    rowsLostByTable_[{database, outcome.table}] = *lost;
    printer_->error(database + "." + outcome.table + ": its repair lost " + std::to_string(lost->count())
                    + " rows (" + std::to_string(lost->before) + " before, " + std::to_string(lost->after)
                    + " after); restore them from a backup");
}

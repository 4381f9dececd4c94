#include "cli/unattended_run.h"

#include "cli/metrics_file.h"
#include "cli/utf8.h"
#include "core/exit_status.h"
#include "core/table_selection.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "db/identifier.h"
#include "db/query.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unistd.h>

namespace {

std::atomic<int> interrupts{0};
std::atomic<ParallelRun *> currentRun{nullptr};
// The run's connections, for a second interrupt to give up their waits.
std::atomic<db::Connection *> openConnections[64];

// Databases that hold no tables of the user's to look after: -A leaves them
// out.
const std::vector<std::string> SystemDatabases{"information_schema", "performance_schema", "sys"};
// The server's views of itself, which take no maintenance statement: left out
// even when named.
const std::vector<std::string> ServersOwnViews{"information_schema", "performance_schema"};

bool among(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The run in progress, as the one a signal or a failed write stops.
class CurrentRun {
public:
    explicit CurrentRun(ParallelRun &run) { currentRun = &run; }
    ~CurrentRun() { currentRun = nullptr; }
    CurrentRun(const CurrentRun &) = delete;
    CurrentRun &operator=(const CurrentRun &) = delete;
};

void stopCurrentRun()
{
    if (ParallelRun *run = currentRun.load())
        run->stop();
}

} // namespace

UnattendedRun::UnattendedRun(const CommandLine &line, std::string password)
    : line_(line), password_(std::move(password)), lines_(isatty(STDERR_FILENO) && !line.quiet, stopCurrentRun)
{
    if (line.json)
        printer_ = std::make_unique<JsonPrinter>(lines_, *line.command, line.quiet);
    else
        printer_ = std::make_unique<TextPrinter>(lines_, *line.command, line.quiet);
}

UnattendedRun::~UnattendedRun()
{
    // Before connections_ goes: a signal must find no connection that is gone.
    for (std::atomic<db::Connection *> &connection : openConnections)
        connection = nullptr;
}

void UnattendedRun::interrupt()
{
    const int earlier = interrupts.fetch_add(1);
    if (earlier == 0) {
        stopCurrentRun();
        return;
    }
    if (earlier == 1) {
        // The second: the waits for the statements in progress are given up
        // (the server finishes them on its own), and the run ends with its
        // summary.
        stopCurrentRun();
        for (std::atomic<db::Connection *> &connection : openConnections)
            if (db::Connection *open = connection.load())
                open->abandon();
        return;
    }
    // A third: at once, where even that does not end it.
    static const char erase[] = "\r\033[K";
    if (isatty(STDERR_FILENO))
        (void)!::write(STDERR_FILENO, erase, sizeof erase - 1);
    _exit(ExitInterrupted);
}

int UnattendedRun::exec()
{
    using namespace std::chrono;
    startedAt_ = duration<double>(system_clock::now().time_since_epoch()).count();
    const auto started = steady_clock::now();
    std::string failure;
    try {
        connect();
        failure = runTables();
    } catch (const std::exception &error) {
        failure = interrupts ? "interrupted" : error.what();
    }
    if (!failure.empty())
        printer_->error(failure);

    RunSummary summary{{}, exitStatus(!failure.empty()), failure, duration<double>(steady_clock::now() - started).count()};
    for (const auto &[table, worst] : worstByTable_)
        summary.tally.add(worst);
    for (const auto &[table, lost] : rowsLostByTable_)
        summary.tally.add(lost);
    printer_->finished(summary);
    if (line_.metricsFile)
        writeMetrics(summary);
    // The summary or the metrics may be what could not be written.
    return exitStatus(!failure.empty());
}

void UnattendedRun::connect()
{
    db::ConnectionSettings settings = line_.connectionSettings();
    if (line_.askPassword)
        settings.password = password_;
    // The answers are judged by their words too (a view's "is not BASE
    // TABLE"): in English, whatever language the server speaks.
    std::string session = "SET SESSION lc_messages = 'en_US'";
    if (line_.lockWaitTimeout)
        session += ", lock_wait_timeout = " + std::to_string(*line_.lockWaitTimeout);
    for (int i = 0; i < line_.parallel && !interrupts; ++i) {
        db::Connection &connection = *connections_.emplace_back(std::make_unique<db::Connection>());
        openConnections[i] = &connection;
        try {
            connection.connect(settings);
        } catch (const std::exception &error) {
            throw std::runtime_error(std::string("cannot connect: ") + error.what());
        }
        db::Query set(connection);
        set.setSql(session);
        set.execute();
    }
}

std::vector<std::string> UnattendedRun::databases(db::Connection &connection)
{
    std::vector<std::string> names;
    if (line_.allDatabases) {
        db::Query list(connection);
        list.setSql("SHOW DATABASES");
        for (list.open(); !list.atEnd(); list.next())
            if (!among(SystemDatabases, list.text(0)))
                names.push_back(list.text(0));
    } else {
        for (const QString &database : line_.databases) {
            const std::string name = argumentBytes(database);
            if (among(ServersOwnViews, name))
                printer_->error(name + " is left out: it holds the server's views of itself, which take no "
                                "maintenance statement");
            else
                names.push_back(name);
        }
    }
    for (const std::string &skipped : line_.skippedDatabases)
        if (!among(names, skipped))
            printer_->error("--skip-database=" + skipped + " matched no database of the run");
    std::erase_if(names, [this](const std::string &name) { return line_.skippedDatabases.count(name) > 0; });
    return names;
}

std::string UnattendedRun::runTables()
{
    // Views get CHECK VIEW and REPAIR VIEW: the only statements that check
    // and upgrade a view's definition.
    const bool tellViews = line_.command->viewStatement || line_.autoRepair;
    ParallelRun::Databases databases;
    std::vector<ParallelRun::Table> tables;
    std::set<std::pair<std::string, std::string>> ignoredFound;
    if (connections_.empty())
        return {}; // interrupted before the first
    for (const std::string &database : this->databases(*connections_.front())) {
        SelectedTables selected;
        try {
            selected = selectTables(*connections_.front(), database, line_.tables, tellViews);
        } catch (const db::Error &refused) {
            // With --force, a database that cannot be listed (dropped, not
            // allowed) is that database's error, and the run goes on.
            if (!line_.force || !refused.refusedByServer())
                throw;
            printer_->error(database + ": " + refused.serverMessage());
            ++databaseErrors_;
            continue;
        }
        for (const std::string &table : selected.logTablesNamed)
            printer_->error(database + "." + table + " is left out: a statement on the server's log table would "
                            "stall or break the logging");
        ignoredFound.insert(selected.ignoredFound.begin(), selected.ignoredFound.end());
        databases.emplace_back(database, selected.tables.size());
        tables.insert(tables.end(), selected.tables.begin(), selected.tables.end());
    }
    for (const auto &[database, table] : line_.tables.ignored)
        if (!ignoredFound.count({database, table}))
            printer_->error("--ignore-table=" + database + "." + table + " matched no table of the run");
    if (interrupts || lines_.failed())
        return {};

    std::vector<db::Connection *> sessions;
    for (const auto &connection : connections_)
        sessions.push_back(connection.get());
    const bool several = databases.size() > 1 || line_.allDatabases;
    WorkSink sink;
    if (several)
        sink.databaseStarted = [this](const std::string &database) { printer_->databaseStarted(database); };
    sink.tableStarted = [this](std::size_t done, std::size_t total, const std::string &table) {
        printer_->tableStarted(done, total, table);
    };
    sink.event = [this](const std::string &database, const WorkEvent &event) { handle(database, event); };
    sink.repaired = [this](const std::string &database, const std::string &table) { repaired(database, table); };
    sink.statementProgress = [this](const std::string &table, const db::StatementProgress &progress) {
        printer_->statementProgress(table, progress);
    };

    const StatementOptions options = line_.statementOptions(*line_.command);
    // The one variant a view's check takes is FOR UPGRADE; REPAIR VIEW is
    // what upgrades it.
    const bool repairViews = line_.autoRepair && !options.viewVariant.empty();
    ParallelRun run(sessions, std::move(databases), std::move(tables),
                    {line_.command, options, line_.autoRepair, repairViews,
                     line_.statementOptions(MaintenanceCommand::Repair),
                     line_.statementOptions(MaintenanceCommand::Check)},
                    std::move(sink));
    const CurrentRun current(run);
    if (interrupts || lines_.failed())
        run.stop(); // before the run was there to be stopped
    if (run.workers() < sessions.size() && run.workers() > 0)
        printer_->error("only " + std::to_string(run.workers()) + " of " + std::to_string(sessions.size())
                        + " connections could be given a thread (a process or memory limit); the run goes on "
                          "with those");
    const std::optional<ParallelRun::Failure> failure = run.wait();
    if (!failure)
        return {};
    if (interrupts)
        return "interrupted";
    if (!failure->refusedAt)
        return failure->message;
    // The table whose statement the server refused counts as an error.
    const ParallelRun::Table &table = *failure->refusedAt;
    worstByTable_[{table.database, table.name}] = Severity::Failed;
    return table.database + "." + table.name + ": " + failure->message
           + "; the run stopped at this table (--force goes on past a statement the server refuses)";
}

void UnattendedRun::handle(const std::string &database, const WorkEvent &event)
{
    if (event.line)
        printer_->logLine(*event.line);
    if (!event.answer)
        return;
    const TableOutcome &answer = *event.answer;
    printer_->tableAnswered(database, answer);
    if (event.command == &MaintenanceCommand::Repair) {
        judgeRepair(database, answer);
        for (const AnswerRow &row : answer.rows)
            if (row.msgText.find("doesn't support repair") != std::string::npos)
                unrepairable_.insert({database, answer.table});
    }
    // Each answer replaces the table's one before: a repair's the check's, and
    // the check after a repair the repair's.
    judge(database, answer);
}

void UnattendedRun::repaired(const std::string &database, const std::string &table)
{
    if (unrepairable_.count({database, table}) && worstByTable_[{database, table}] == Severity::Failed)
        printer_->error(database + "." + table + ": its storage engine cannot repair it; restore it from a backup, "
                        "or rebuild it with ALTER TABLE " + db::quoteIdentifier(table) + " FORCE");
}

int UnattendedRun::exitStatus(bool refused) const
{
    if (interrupts)
        return ExitInterrupted;
    if (lines_.failed() || metricsFailed_)
        return ExitOutputFailed;
    if (refused)
        return ExitRefused;
    const bool tableErrors = !rowsLostByTable_.empty() || databaseErrors_ > 0
                             || std::any_of(worstByTable_.begin(), worstByTable_.end(),
                                            [](const auto &table) { return table.second == Severity::Failed; });
    return tableErrors ? ExitTableErrors : ExitSuccess;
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

void UnattendedRun::writeMetrics(const RunSummary &summary)
{
    RunMetrics metrics;
    metrics.operation = line_.command->name;
    metrics.exitStatus = summary.exitStatus;
    metrics.startTime = startedAt_;
    metrics.seconds = summary.seconds;
    metrics.tally = summary.tally;
    for (const auto &[table, worst] : worstByTable_)
        if (worst == Severity::Failed)
            metrics.failedTables.push_back(table);
    try {
        writeMetricsFile(*line_.metricsFile, metrics);
    } catch (const std::exception &error) {
        printer_->error(error.what());
        metricsFailed_ = true; // the run's result did not reach its reader
    }
}

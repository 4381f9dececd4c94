#include "cli/unattended_run.h"

#include "cli/metrics_file.h"
#include "core/exit_status.h"
#include "core/history_recorder.h"
#include "core/server_address.h"
#include "core/server_session.h"
#include "db/connection.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <unistd.h>

namespace {

std::atomic<int> interrupts{0};
// The walk in progress, as the one a signal or a failed write stops.
std::atomic<ServerWalk *> currentWalk{nullptr};
// The run's connections, for a second interrupt to give up their waits.
OpenConnections openConnections;

void stopCurrentRun()
{
    if (ServerWalk *walk = currentWalk.load())
        walk->stop();
}

// `settings` for another server, node or replica: its HOST[:PORT] over TCP
// (without a port, the one given), the same user, password and TLS. An
// address a server listed (SHOW SLAVE HOSTS, wsrep) is checked here.
db::ConnectionSettings settingsAt(const std::string &text, db::ConnectionSettings settings)
{
    ServerAddress address;
    try {
        address = ServerAddress::parse(text);
    } catch (const std::invalid_argument &problem) {
        throw std::runtime_error("the address '" + text + "' is " + problem.what());
    }
    settings.host = address.host;
    if (address.port)
        settings.port = address.port;
    settings.protocol = db::ConnectionSettings::Protocol::Tcp;
    return settings;
}

// A replica's session, known to a second interrupt while it lives.
class RegisteredSession : public ServerSession {
public:
    RegisteredSession(std::unique_ptr<db::Connection> connection, OpenConnections::Entry entry)
        : ServerSession(std::move(connection)), entry_(std::move(entry))
    {
    }

private:
    OpenConnections::Entry entry_; // goes before the connection does
};

} // namespace

UnattendedRun::UnattendedRun(const CommandLine &line, std::string password)
    : line_(line), settings_(line.connectionSettings()), lines_(isatty(STDERR_FILENO) && !line.quiet, stopCurrentRun)
{
    if (line.askPassword)
        settings_.password = std::move(password);
    if (line.json)
        printer_ = std::make_unique<JsonPrinter>(lines_, *line.command, line.quiet);
    else
        printer_ = std::make_unique<TextPrinter>(lines_, *line.command, line.quiet);

    if (!line.noHistory) {
        try {
            const std::string path = line.historyFile.value_or(RunHistory::defaultPath());
            // A dry run keeps nothing: it reads the history where there is
            // one, and makes none.
            if (!line.dryRun)
                history_ = std::make_unique<RunHistory>(path);
            else if (::access(path.c_str(), F_OK) == 0)
                history_ = std::make_unique<RunHistory>(path, RunHistory::Access::Read);
        } catch (const HistoryError &error) {
            printer_->error(historyFailureText(error));
            history_.reset();
        }
    }
    WalkRequest request{line.runRequest(history_.get()), line.servers, line.cluster, line.metricsFile.has_value()};
    SessionOpener &opener = *this;
    walk_ = std::make_unique<ServerWalk>(std::move(request), opener, *printer_);
}

UnattendedRun::~UnattendedRun()
{
    close();
}

void UnattendedRun::interrupt()
{
    const int earlier = interrupts.fetch_add(1);
    if (ServerWalk *walk = currentWalk.load(); walk && earlier < 2)
        walk->interrupt();
    if (earlier == 0)
        return;
    if (earlier == 1) {
        // The second: the waits for the statements in progress are given up
        // (the server finishes them on its own), and the run ends with its
        // summary.
        openConnections.abandonAll();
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
    const auto started = steady_clock::now();
    std::string failure;
    currentWalk = walk_.get();
    // What came before the walk was there to be stopped.
    if (interrupts)
        walk_->interrupt();
    else if (lines_.failed())
        walk_->stop();
    try {
        failure = walk_->run();
    } catch (const std::exception &error) {
        failure = interrupts ? "interrupted" : error.what();
    }
    currentWalk = nullptr;
    if (!failure.empty())
        printer_->error(failure);

    const RunSummary summary{walk_->tally(), exitStatus(), failure,
                             duration<double>(steady_clock::now() - started).count(), line_.dryRun};
    printer_->finished(summary);
    // A dry run did nothing to report: the metrics of the last run stand.
    if (line_.metricsFile && !line_.dryRun)
        writeMetrics();
    // The summary or the metrics may be what could not be written.
    return exitStatus();
}

std::vector<Session *> UnattendedRun::open(const std::string &address, int count)
{
    close();
    const db::ConnectionSettings settings = address.empty() ? settings_ : settingsAt(address, settings_);
    opened_ = address;
    std::vector<Session *> opened;
    sessions_.reserve(std::size_t(count));
    for (int i = 0; i < count && !interrupts; ++i) {
        db::Connection &connection = *connections_.emplace_back(std::make_unique<db::Connection>());
        registered_.push_back(openConnections.add(connection));
        try {
            connection.connect(settings);
        } catch (const std::exception &error) {
            throw std::runtime_error(std::string("cannot connect: ") + error.what());
        }
        ServerSession &session = sessions_.emplace_back(connection);
        prepareSession(session, walk_->request());
        opened.push_back(&session);
    }
    return opened;
}

void UnattendedRun::close()
{
    // Before connections_ go: a signal must find no connection that is gone.
    registered_.clear();
    sessions_.clear();
    connections_.clear();
}

std::unique_ptr<Session> UnattendedRun::openReplica(const std::string &address, int seconds)
{
    auto connection = std::make_unique<db::Connection>();
    db::ConnectionSettings settings = settingsAt(address, settings_);
    settings.readTimeoutSeconds = unsigned(seconds);
    connection->connect(settings);
    OpenConnections::Entry entry = openConnections.add(*connection);
    return std::make_unique<RegisteredSession>(std::move(connection), std::move(entry));
}

std::unique_ptr<Session> UnattendedRun::openWatcher()
{
    auto connection = std::make_unique<db::Connection>();
    connection->connect(opened_.empty() ? settings_ : settingsAt(opened_, settings_));
    OpenConnections::Entry entry = openConnections.add(*connection);
    auto session = std::make_unique<RegisteredSession>(std::move(connection), std::move(entry));
    session->execute(sessionSettings(0));
    return session;
}

int UnattendedRun::exitStatus() const
{
    if (interrupts > 0)
        return ExitInterrupted;
    if (lines_.failed() || metricsFailed_)
        return ExitOutputFailed;
    return walk_->exitStatus();
}

void UnattendedRun::writeMetrics()
{
    RunMetrics metrics;
    metrics.operation = line_.command->name;
    for (const ServerWalk::Target &target : walk_->targets())
        metrics.servers.push_back({target.address,
                                   target.result.exitStatus(interrupts > 0, lines_.failed(), target.failed),
                                   target.startTime, target.seconds, target.result.tally(),
                                   target.result.failedTables(), target.oldestCheckAge});
    try {
        writeMetricsFile(*line_.metricsFile, metrics);
    } catch (const std::exception &error) {
        printer_->error(error.what());
        metricsFailed_ = true; // the run's result did not reach its reader
    }
}

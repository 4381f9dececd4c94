#include "core/lock_watcher.h"

#include "core/maintenance_command.h"
#include "core/session.h"
#include "db/db_error.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

bool sameWord(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// Whether `text` names `name`, in any case (a query's text; the server
// tells no waiter's table).
bool names(std::string_view text, std::string_view name)
{
    return !name.empty()
           && std::search(text.begin(), text.end(), name.begin(), name.end(), [](char x, char y) {
                  return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
              }) != text.end();
}

std::uint64_t number(const std::string &text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

bool mayBeEnded(const MaintenanceCommand &command, std::string_view engine, bool begun)
{
    if (&command != &MaintenanceCommand::Repair && &command != &MaintenanceCommand::Optimize)
        return true; // CHECK and ANALYZE only read, or only count
    // InnoDB's OPTIMIZE builds a copy, thrown away when ended; its REPAIR
    // does nothing. Every other engine's rewrites the table in place.
    return !begun || sameWord(engine, "InnoDB");
}

bool waitsForTableLock(std::string_view state)
{
    return state.starts_with("Waiting for table");
}

double longestQueued(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                     const std::vector<std::uint64_t> &own)
{
    double longest = -1;
    for (const ProcessRow &row : rows)
        if (row.id != ours.connectionId && std::find(own.begin(), own.end(), row.id) == own.end()
            && waitsForTableLock(row.state) && names(row.info, ours.table.name))
            longest = std::max(longest, row.waitedMs);
    return longest;
}

namespace {

// Our row in `rows`, where ours may be ended now; null otherwise.
const ProcessRow *endableRow(const WatchedStatement &ours, const std::vector<ProcessRow> &rows)
{
    if (ours.command && !mayBeEnded(*ours.command, ours.engine, true))
        return nullptr;
    const auto mine = std::find_if(rows.begin(), rows.end(), [&](const ProcessRow &row) {
        return row.id == ours.connectionId && row.info == ours.statement;
    });
    if (mine == rows.end())
        return nullptr;
    // An InnoDB rebuild holds a lock others wait for only for its last
    // moments: ended then, a whole rebuild would be thrown away to spare a
    // wait about as short. It is ended while it waits for its lock.
    if (ours.command == &MaintenanceCommand::Optimize && !waitsForTableLock(mine->state))
        return nullptr;
    return &*mine;
}

} // namespace

std::uint64_t statementToEnd(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                             const std::vector<std::uint64_t> &own, double maxQueueMs, double reactionMs)
{
    const ProcessRow *mine = endableRow(ours, rows);
    if (!mine)
        return 0;
    // Ended now where the next look would come too late.
    const double queued = longestQueued(ours, rows, own);
    return queued >= 0 && queued + SoonestLookMs + reactionMs > maxQueueMs ? mine->queryId : 0;
}

double nextLookMs(const WatchedStatement &ours, const std::vector<ProcessRow> &rows,
                  const std::vector<std::uint64_t> &own, double maxQueueMs, double reactionMs)
{
    const double queued = longestQueued(ours, rows, own);
    if (queued < 0 || !endableRow(ours, rows))
        return LookMs;
    return std::clamp(maxQueueMs - reactionMs - queued - SoonestLookMs, SoonestLookMs, LookMs);
}

bool seesEverySession(Session &session)
{
    try {
        return !session.rows("SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE PRIVILEGE_TYPE = 'PROCESS'")
                    .empty();
    } catch (const db::Error &) {
        return false;
    }
}

std::uint64_t waitingToEnd(const WatchedStatement &ours, const std::vector<ProcessRow> &rows)
{
    if (ours.command && !mayBeEnded(*ours.command, ours.engine, true))
        return 0;
    const auto mine = std::find_if(rows.begin(), rows.end(), [&](const ProcessRow &row) {
        return row.id == ours.connectionId && row.info == ours.statement;
    });
    return mine != rows.end() && waitsForTableLock(mine->state) ? mine->queryId : 0;
}

LockWatcher::LockWatcher(std::unique_ptr<Session> session, double maxQueueSeconds)
    : session_(std::move(session)), maxQueueMs_(maxQueueSeconds * 1000), thread_([this] { loop(); })
{
}

LockWatcher::~LockWatcher()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LockWatcher::ownSession(std::uint64_t connectionId)
{
    const std::lock_guard lock(mutex_);
    own_.push_back(connectionId);
}

int LockWatcher::watch(WatchedStatement statement)
{
    int ticket;
    {
        const std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        watched_.emplace(ticket, std::move(statement));
    }
    changed_.notify_all();
    return ticket;
}

bool LockWatcher::unwatch(int ticket)
{
    // Under the lock: a KILL being sent is sent before the statement's
    // session goes on.
    const std::lock_guard lock(mutex_);
    watched_.erase(ticket);
    const auto ended = ended_.find(ticket);
    if (ended == ended_.end())
        return false;
    ended_.erase(ended);
    return true;
}

void LockWatcher::loop()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stop_ || !watched_.empty(); });
        if (stop_)
            return;
        const std::map<int, WatchedStatement> watched = watched_;
        std::string ids;
        for (const auto &[ticket, statement] : watched)
            ids += (ids.empty() ? "" : ", ") + std::to_string(statement.connectionId);
        lock.unlock();
        std::vector<ProcessRow> rows;
        const auto asked = std::chrono::steady_clock::now();
        try {
            for (const Session::Row &row :
                 session_->rows("SELECT ID, QUERY_ID, STATE, TIME_MS, INFO FROM information_schema.PROCESSLIST "
                               "WHERE STATE LIKE 'Waiting for table%' OR ID IN (" + ids + ")"))
                if (row.size() == 5)
                    rows.push_back({number(row[0]), number(row[1]), row[2], row[4], std::strtod(row[3].c_str(), nullptr)});
        } catch (const db::Error &) {
            // Not answered now: asked again at the next turn.
        }
        // A KILL sent now takes about as long as this look to act.
        const double reactionMs =
            2 * std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        double nextMs = LookMs;
        const bool ending = endWaits_ || asked.time_since_epoch().count() >= endWaitsAt_;
        lock.lock();
        for (const auto &[ticket, statement] : watched) {
            std::uint64_t queryId = statementToEnd(statement, rows, own_, maxQueueMs_, reactionMs);
            if (queryId == 0 && ending)
                queryId = waitingToEnd(statement, rows);
            if (queryId == 0) {
                nextMs = std::min(nextMs, nextLookMs(statement, rows, own_, maxQueueMs_, reactionMs));
                continue;
            }
            if (!watched_.contains(ticket))
                continue;
            try {
                // Its own statement's id: a statement that ended meanwhile
                // is not there to be ended, and no later one is touched.
                session_->execute("KILL QUERY ID " + std::to_string(queryId));
                ended_[ticket] = true;
            } catch (const db::Error &) {
                // Ended meanwhile.
            }
        }
        changed_.wait_for(lock, std::chrono::duration<double, std::milli>(nextMs), [this] { return stop_; });
    }
}

#pragma once

#include "core/history_recorder.h"
#include "core/maintenance_command.h"
#include "core/run_plan.h"
#include "core/table_facts.h"
#include "history/run_history.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class Session;

// When a table needs its statement (--if-needed); the command line's
// options set them.
struct NeedRules {
    // OPTIMIZE: where the free space is at least this share of the table
    // and at least this large.
    double freeShare = 0.20;
    long long freeBytes = 16LL << 20;
    // ANALYZE: where the rows changed by at least this share since the last
    // ANALYZE.
    double rowsChanged = 0.10;
    // CHECK: where the last check that found no damage is older than this
    // (seconds), or the table changed since it.
    double checkInterval = 7 * 86400.0;
};

// Whether a table needs its statement, and why.
struct Need {
    bool needed = true;
    // Why it is not needed, as the summary counts it: "compact",
    // "shared_tablespace", "view", "statistics_fresh", "checked_recently",
    // "not_damaged"; empty where needed.
    std::string notNeeded = {};
    // The facts it was judged by, in words ("35.0 MiB free, 78 % of
    // 45.0 MiB"; "never analyzed here").
    std::string reason = {};
};

// Whether `command` is needed on a table with these `facts` (none: the
// server did not list it, and its statement will say why) and this
// `history` (none: never done here), as of `now` (seconds since the epoch).
Need needOf(const MaintenanceCommand &command, const TableFacts *facts, const TableHistory *history,
            const NeedRules &rules, double now);

// What the rules judge a plan's tables by: their facts (table_facts.h), and
// what the history holds of the server, which it names `server` (asked only
// with a history: else this machine's clock).
struct TablesKnown {
    TableFactsMap facts;
    ServerIdentity server;
    ServerHistory past;
};
// Which of the history's rows recallTables() reads: each table's last of
// every command (the rules judge by them), of one command alone (the tables
// are only ordered by it), or none (the history only keeps the run).
enum class PastRows { Every, OfCommand, None };
// Asks the server (tableFacts(), with `innodb`) and the history (none: no
// history; one that cannot be read is told to `failed`, and none is read).
// `estimatedFrom`: OPTIMIZE's --free-size (tableFacts()). `server`: how the
// history names the server, where asked before; none: asked here.
// `command`: PastRows::OfCommand's.
TablesKnown recallTables(Session &session, const RunPlan &plan, RunHistory *history, bool innodb,
                         const std::function<void(const HistoryError &)> &failed,
                         long long estimatedFrom = NeedRules{}.freeBytes, const ServerIdentity *server = nullptr,
                         PastRows rows = PastRows::Every, const MaintenanceCommand *command = nullptr);

// needOf() for each of the plan's tables, in order.
std::vector<Need> needsOf(const RunPlan &plan, const MaintenanceCommand &command, const TableFactsMap &facts,
                          const ServerHistory &history, const NeedRules &rules, double now);

// The plan's tables the least recently done by `command` first (in the
// run before), those never done before them, and otherwise as they were,
// across databases: a database's tables may come in several stretches
// (RunPlan::databases names it once for each). As it was where no table
// has a history.
void orderByLastDone(RunPlan &plan, const MaintenanceCommand &command, const ServerHistory &history);

// Keeps the plan's tables for which `keep` is true (in order), each
// database with the tables it keeps; a database left without tables is
// left out.
void keepTables(RunPlan &plan, const std::vector<bool> &keep);
// Keeps those that need their statement (`needs`: each table's, in order);
// returns why each other one was left out (Need::notNeeded).
std::vector<std::string> keepNeeded(RunPlan &plan, const std::vector<Need> &needs);

// A span of time for the user: "45 s", "12 min", "3 h", "8 days".
std::string spanText(double seconds);
// A size for the user: "512 B", "35.0 MiB".
std::string sizeText(long long bytes);

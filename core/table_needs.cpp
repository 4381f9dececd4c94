#include "core/table_needs.h"

#include "core/history_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A verdict as the history keeps it (a refused or timed-out check is
// "failed", not "error": historyVerdict()) that says the table is damaged.
bool keptAsDamage(const std::string &verdict)
{
    return verdict == "error" || verdict == "rows_lost";
}

const LastDone *lastOf(const TableHistory *history, const MaintenanceCommand &command)
{
    if (!history)
        return nullptr;
    const auto last = history->find(command.name);
    return last == history->end() ? nullptr : &last->second;
}

// Cut short, as sizeText(): a figure just under a threshold never shows as
// reaching it.
std::string percent(double share)
{
    return std::to_string(static_cast<long long>(std::floor(share * 100 + 1e-9))) + " %";
}

Need optimizeNeed(const TableFacts &facts, const NeedRules &rules)
{
    if (facts.sharedTablespace)
        return {false, "shared_tablespace", "in InnoDB's system tablespace, whose free space is not the table's"};
    const std::optional<long long> size = facts.sizeBytes();
    const std::optional<long long> reclaimable = facts.reclaimable();
    if (!size || !reclaimable)
        return {true, {}, "its free space is not known"};
    const double share = *size > 0 ? double(*reclaimable) / double(*size) : 0;
    std::string words = sizeText(*reclaimable) + " free, " + percent(share) + " of " + sizeText(*size);
    if (facts.freeInPages && *facts.freeInPages > facts.freeBytes.value_or(0))
        words += " (inside its pages: its rows take about " + sizeText(*facts.rowBytes) + " rebuilt)";
    if (share >= rules.freeShare && *reclaimable >= rules.freeBytes)
        return {true, {}, words};
    return {false, "compact",
            words + " (under " + percent(rules.freeShare) + " or " + sizeText(rules.freeBytes) + ")"};
}

Need analyzeNeed(const TableFacts &facts, const LastDone *last, const NeedRules &rules, double now)
{
    if (!last)
        return {true, {}, "never analyzed here"};
    const std::string when = spanText(now - last->started) + " ago";
    if (!isOkVerdict(last->verdict))
        return {true, {}, "the last ANALYZE, " + when + ", was not OK (" + last->verdict + ")"};
    // MyISAM and Aria tell when a table last changed (Aria once it writes
    // its state, at a checkpoint or as the table closes): a change since,
    // rows updated in place too, which no count shows. UPDATE_TIME is in
    // whole seconds: a change in the second the ANALYZE started counts.
    const bool keepsChangeTime = facts.exactChangeTime() || facts.engine == "Aria";
    if (keepsChangeTime && facts.updated && *facts.updated >= std::floor(last->started))
        return {true, {}, "changed since the last ANALYZE, " + when
                              + (last->rows && facts.rows ? " (rows " + std::to_string(*last->rows) + " -> "
                                                                + std::to_string(*facts.rows) + ")"
                                                          : std::string())};
    if (facts.exactChangeTime() && facts.updated)
        return {false, "statistics_fresh", "unchanged since the last ANALYZE, " + when};
    // Aria's earlier time says nothing of a table it keeps open (checkNeed()),
    // and a count misses the rows updated in place.
    if (facts.engine == "Aria")
        return {true, {}, "the changes since the last ANALYZE, " + when
                              + ", are not known (Aria tells when a table changed only as it closes it)"};
    // InnoDB's counter alone covers the time since the last ANALYZE only
    // where the server has run since before it.
    const bool counted = facts.rowsModified && facts.rowsModifiedSince && *facts.rowsModifiedSince <= last->started;
    if (!facts.rows || (!last->rows && !counted))
        return {true, {}, "the rows since the last ANALYZE, " + when + ", are not known"
                              + (facts.rowsModified && !counted ? " (the server restarted since)" : "")};
    // Rows added or deleted show in the count; InnoDB's own counter adds
    // those updated, and those its statistics do not show yet. Where the
    // history has no count (a run that judged nothing), InnoDB's counter
    // alone: what it recalculated on its own since is fresh.
    const long long then = last->rows.value_or(*facts.rows);
    const long long count = std::max(std::llabs(*facts.rows - then), facts.rowsModified.value_or(0));
    const double changed = double(count) / double(std::max(then, 1LL));
    const std::string words =
        (last->rows ? "rows " + std::to_string(then) + " -> " + std::to_string(*facts.rows) : "rows " + std::to_string(then))
        + (count > std::llabs(*facts.rows - then) ? ", " + std::to_string(count) + " changed" : std::string()) + " ("
        + percent(changed) + ") since the last ANALYZE, " + when;
    if (changed >= rules.rowsChanged)
        return {true, {}, words};
    return {false, "statistics_fresh", words};
}

Need checkNeed(const TableFacts *facts, const LastDone *last, const NeedRules &rules, double now)
{
    if (facts && facts->crashed)
        return {true, {}, "marked as crashed"};
    if (!last)
        return {true, {}, "never checked here"};
    if (keptAsDamage(last->verdict))
        return {true, {}, "the last check, " + spanText(now - last->started) + " ago, found damage"};
    // A warning, or busy (not done at all).
    if (!isOkVerdict(last->verdict) || !last->lastOk)
        return {true, {}, "the last check, " + spanText(now - last->started) + " ago, was not OK (" + last->verdict + ")"};
    const std::string when = spanText(now - *last->lastOk) + " ago";
    if (now - *last->lastOk >= rules.checkInterval)
        return {true, {}, "last checked OK " + when};
    if (!facts)
        return {true, {}, "not known whether it changed since its last check OK, " + when};
    if (facts->view)
        return {false, "checked_recently", "checked OK " + when};
    // UPDATE_TIME and CREATE_TIME are in whole seconds: a change in the
    // second the check started counts. A table created again since its
    // check is another table; one whose change time is not known may have
    // changed.
    if (facts->created && *facts->created >= std::floor(*last->lastOk))
        return {true, {}, "created " + spanText(now - *facts->created) + " ago, after its last check OK, " + when};
    if (!facts->updated)
        return {true, {}, "when it last changed is not known (InnoDB forgets it on a restart), last checked OK " + when};
    // Aria writes UPDATE_TIME only as it closes the table: one the server
    // keeps open (its table cache, a checked table among them) may have
    // changed since, whatever UPDATE_TIME says.
    if (facts->engine == "Aria")
        return {true, {}, "when it last changed is not known (Aria tells it only as it closes the table), last "
                          "checked OK " + when};
    if (*facts->updated >= std::floor(*last->lastOk))
        return {true, {}, "changed since its last check OK, " + when};
    return {false, "checked_recently", "checked OK " + when + ", unchanged since"};
}

Need repairNeed(const TableFacts *facts, const TableHistory *history, double now)
{
    if (facts && facts->crashed)
        return {true, {}, "marked as crashed"};
    const LastDone *check = lastOf(history, MaintenanceCommand::Check);
    if (!check)
        return {false, "not_damaged", "never checked here, not marked as crashed"};
    const std::string when = spanText(now - check->started) + " ago";
    if (!keptAsDamage(check->verdict))
        return {false, "not_damaged", "the last check, " + when + ", found no damage"};
    if (const LastDone *repair = lastOf(history, MaintenanceCommand::Repair);
        repair && repair->started > check->started && isOkVerdict(repair->verdict))
        return {false, "not_damaged", "repaired " + spanText(now - repair->started) + " ago, after the check that found damage"};
    return {true, {}, "the last check, " + when + ", found damage"};
}

} // namespace

Need needOf(const MaintenanceCommand &command, const TableFacts *facts, const TableHistory *history,
            const NeedRules &rules, double now)
{
    if (&command == &MaintenanceCommand::Check)
        return checkNeed(facts, lastOf(history, command), rules, now);
    if (&command == &MaintenanceCommand::Repair)
        return repairNeed(facts, history, now);
    if (!facts)
        return {true, {}, "not listed by the server"};
    if (facts->view)
        return {false, "view", "a view, which holds no data of its own"};
    if (&command == &MaintenanceCommand::Optimize)
        return optimizeNeed(*facts, rules);
    return analyzeNeed(*facts, lastOf(history, command), rules, now);
}

TablesKnown recallTables(Session &session, const RunPlan &plan, RunHistory *history, bool innodb,
                         const std::function<void(const HistoryError &)> &failed, long long estimatedFrom,
                         const ServerIdentity *server, PastRows rows, const MaintenanceCommand *command)
{
    TablesKnown known{tableFacts(session, plan, innodb, estimatedFrom), {}, {}};
    if (!history)
        return known;
    known.server = server ? *server : historyServer(session);
    if (rows == PastRows::None)
        return known;
    try {
        known.past = history->lastDone(known.server.name, known.server.now(), known.server.formerName,
                                       rows == PastRows::OfCommand ? command->name : std::string());
    } catch (const HistoryError &error) {
        failed(error);
    }
    return known;
}

std::vector<Need> needsOf(const RunPlan &plan, const MaintenanceCommand &command, const TableFactsMap &facts,
                          const ServerHistory &history, const NeedRules &rules, double now)
{
    std::vector<Need> needs;
    needs.reserve(plan.tables.size());
    for (const SelectedTable &table : plan.tables) {
        const auto tableFacts = facts.find({table.database, table.name});
        const auto past = history.find({table.database, table.name});
        needs.push_back(needOf(command, tableFacts == facts.end() ? nullptr : &tableFacts->second,
                               past == history.end() ? nullptr : &past->second, rules, now));
    }
    return needs;
}

void orderByLastDone(RunPlan &plan, const MaintenanceCommand &command, const ServerHistory &history)
{
    // Each table's run that last did it; never done: before every run.
    std::vector<double> lastRun;
    lastRun.reserve(plan.tables.size());
    bool any = false;
    for (const SelectedTable &table : plan.tables) {
        const auto found = history.find({table.database, table.name});
        const LastDone *last = found == history.end() ? nullptr : lastOf(&found->second, command);
        lastRun.push_back(last ? last->runStart : -std::numeric_limits<double>::infinity());
        any = any || last;
    }
    if (!any)
        return;
    // Across databases: a database whose tables were done lately waits
    // behind another's that were not, however its other tables stand. Its
    // tables then come in several stretches, each announced as its database.
    std::vector<std::size_t> order(plan.tables.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lastRun[a] < lastRun[b]; });
    RunPlan ordered;
    ordered.notes = std::move(plan.notes);
    ordered.databasesNotListed = plan.databasesNotListed;
    // A database without tables first: it takes no statement.
    for (const auto &[database, count] : plan.databases)
        if (count == 0)
            ordered.databases.emplace_back(database, 0);
    for (std::size_t index : order) {
        SelectedTable &table = plan.tables[index];
        if (ordered.tables.empty() || ordered.tables.back().database != table.database)
            ordered.databases.emplace_back(table.database, 0);
        ++ordered.databases.back().second;
        ordered.tables.push_back(std::move(table));
    }
    plan = std::move(ordered);
}

void keepTables(RunPlan &plan, const std::vector<bool> &keep)
{
    std::vector<std::pair<std::string, std::size_t>> databases;
    std::vector<SelectedTable> tables;
    std::size_t at = 0;
    for (auto &[database, count] : plan.databases) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i, ++at)
            if (keep.at(at)) {
                tables.push_back(std::move(plan.tables[at]));
                ++kept;
            }
        if (kept > 0)
            databases.emplace_back(std::move(database), kept);
    }
    plan.databases = std::move(databases);
    plan.tables = std::move(tables);
}

std::vector<std::string> keepNeeded(RunPlan &plan, const std::vector<Need> &needs)
{
    std::vector<bool> keep;
    std::vector<std::string> skipped;
    for (const Need &need : needs) {
        keep.push_back(need.needed);
        if (!need.needed)
            skipped.push_back(need.notNeeded);
    }
    keepTables(plan, keep);
    return skipped;
}

std::string spanText(double seconds)
{
    const double abs = std::max(seconds, 0.0);
    if (abs < 120)
        return std::to_string(std::lround(abs)) + " s";
    if (abs < 7200)
        return std::to_string(std::lround(abs / 60)) + " min";
    if (abs < 2 * 86400)
        return std::to_string(std::lround(abs / 3600)) + " h";
    return std::to_string(std::lround(abs / 86400)) + " days";
}

std::string sizeText(long long bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const char *units[]{"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    std::size_t unit = 0;
    for (; value >= 1024 && unit + 1 < std::size(units); ++unit)
        value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10 + 1e-9) / 10, units[unit]);
    return text;
}

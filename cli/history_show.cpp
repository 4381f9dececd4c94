/*
 * Prints the history's rows as text, one heading for each run of rows with the same server and one
 * line below it for each row. showHistory reads all rows first, so a history that cannot be read
 * leaves standard output empty. It then words each row's times through whenText, which joins an
 * age from spanText with a clock time from localTime.
 */
#include "cli/history_show.h"

#include "core/exit_status.h"
#include "core/table_answer.h"
#include "core/table_needs.h"
#include "core/visible_text.h"
#include "history/run_history.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

// A moment in this machine's local time, to the second.
std::string localTime(double seconds)
{
    const std::time_t when = std::time_t(seconds);
    std::tm parts{};
    char text[32];
    // The format gives 19 characters, which fit the 32 with their end. A moment that localtime_r
    // cannot convert becomes "?" instead of failing the whole listing.
    if (!localtime_r(&when, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return "?";
    return text;
}

// "3 h ago (2026-12-18 02:00:05)"; the history keeps the server's clock,
// which this machine's may differ from.
std::string whenText(double seconds, double now)
{
    if (seconds <= 0)
        return "at an unknown time";
    // A start later than `now` is worded "in ..." so that spanText gets no negative span.
    return (seconds > now ? "in " + spanText(seconds - now) : spanText(now - seconds) + " ago") + " ("
           + localTime(seconds) + ")";
}

} // namespace

int showHistory(const std::string &path, const std::string &database, const std::string &table)
{
    std::vector<ShownRow> rows;
    try {
        rows = RunHistory(path, RunHistory::Access::Read).shown(database, table);
    } catch (const HistoryError &error) {
        std::fprintf(stderr, "check-database: the run history %s\n", visibleText(error.what()).c_str());
        return ExitRefused;
    }
    // Taken once, so that the ages on all lines are measured from the same moment.
    const double now = secondsSinceEpoch();
    std::string server;
    for (const ShownRow &row : rows) {
        // Only a change from the row before prints a heading, so rows of one server must come next
        // to each other to share one.
        if (row.server != server) {
            server = row.server;
            std::printf("server %s\n", visibleText(server).c_str());
        }
        std::string command = row.command;
        for (char &letter : command)
            letter = char(std::toupper(static_cast<unsigned char>(letter)));
        std::string line = "  " + row.database + "." + row.table + ": " + command + " "
                           + whenText(row.last.started, now) + ": " + row.last.verdict;
        if (!isOkVerdict(row.last.verdict))
            line += row.last.lastOk ? "; last OK " + whenText(*row.last.lastOk, now) : "; never OK here";
        if (row.last.rows)
            line += "; " + std::to_string(*row.last.rows) + " rows then";
        std::printf("%s\n", visibleText(line).c_str());
    }
    // An empty result is told on standard error but still ends in success; for database shop and
    // table orders it says "of shop.orders".
    if (rows.empty())
        std::fprintf(stderr, "check-database: the run history %s holds nothing%s\n", visibleText(path).c_str(),
                     database.empty() ? "" : (" of " + visibleText(database + (table.empty() ? "" : "." + table))).c_str());
    // ferror finds a printf that failed earlier, fflush one that fails only as the buffer is
    // emptied.
    return std::ferror(stdout) || std::fflush(stdout) != 0 ? ExitOutputFailed : ExitSuccess;
}

/*
 * Turns the events of a run into output through one LinePrinter: log lines or JSON objects on
 * standard output, and errors, notes, progress and the closing summary on standard error. The base
 * builds messages and hands them to error(); the JSON printer extends the text one, writing
 * objects while reusing its messages. Later events rely on what earlier ones left: the server, the
 * table under way with its position, and the names of targets not done. So a server or table must
 * be announced before what concerns it, and finished() comes last.
 */
#include "cli/run_printer.h"

#include "core/visible_text.h"
#include "core/answer_json.h"
#include "core/exit_status.h"
#include "core/run_text.h"
#include "db/connection.h"
#include "db/identifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A word of the JSON's (Need::notNeeded) as text: "shared tablespace".
std::string spaced(std::string word)
{
    std::replace(word.begin(), word.end(), '_', ' ');
    return word;
}

// Only adds an "s", so `word` must form its plural that way; zero takes the plural too: "0
// errors", "1 error".
std::string plural(std::size_t count, const std::string &word)
{
    return std::to_string(count) + ' ' + word + (count == 1 ? "" : "s");
}

} // namespace

void RunPrinter::tableFailed(const std::string &database, const std::string &table, const std::string &message)
{
    error(database + "." + table + ": " + message);
}

void RunPrinter::repairLostRows(const std::string &database, const std::string &table, const RowsLost &lost)
{
    // count() is asked for only where the rows were counted before the repair; otherwise the
    // message gives just the number left.
    const std::string how = lost.before ? std::to_string(lost.count()) + " rows (" + std::to_string(*lost.before)
                                              + " before, " + std::to_string(lost.after) + " after)"
                                        : "rows, how many its engine does not say (" + std::to_string(lost.after)
                                              + " left)";
    error(database + "." + table + ": its repair lost " + how + "; restore them from a backup");
}

void RunPrinter::cannotRepair(const std::string &database, const std::string &table)
{
    // The table name is quoted because it stands inside a statement to be copied: a space or a
    // reserved word in it must still parse.
    error(database + "." + table + ": its storage engine cannot repair it; restore it from a backup, or rebuild it "
          "with ALTER TABLE " + db::quoteIdentifier(table) + " FORCE");
}

TextPrinter::TextPrinter(LinePrinter &lines, const MaintenanceCommand &command, bool quiet)
    : lines_(lines), command_(command), quiet_(quiet)
{
}

void TextPrinter::databaseStarted(const std::string &database)
{
    if (announceDatabases_)
        logLine(useLine(database));
}

void TextPrinter::statementStarted(const std::string &, const MaintenanceCommand &command, const std::string &table)
{
    logLine(startedLine(command, table));
}

void TextPrinter::statementAnswered(const std::string &, const MaintenanceCommand &command,
                                    const TableOutcome &answer, Severity)
{
    // Some answers yield no line. One that does may stay buffered: the next start line, error or
    // progress line pushes it out.
    if (const std::optional<LogLine> line = answerLine(command, answer))
        logLine(*line, LinePrinter::Visible::WithNext);
}

void TextPrinter::tableBusy(const std::string &database, const MaintenanceCommand &command,
                            const TableOutcome *refused, const BusyReport &report)
{
    if (refused && report.stage != BusyReport::Stopped) // a stopped one's was said as it came
        if (const std::optional<LogLine> line = answerLine(command, *refused))
            logLine(*line);
    if (const std::optional<LogLine> line = busyLine(report))
        logLine(*line);
    // Said even when quiet or when neither line above was written; sayBusy() decides by the stage
    // what reaches standard error.
    sayBusy(database, refused, report);
}

// Builds the message shared by the text and JSON forms. GaveUp and Stopped are errors and so shown
// even when quiet; DoneAtLast is only a note, and other stages say nothing.
void TextPrinter::sayBusy(const std::string &database, const TableOutcome *refused, const BusyReport &report)
{
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f s", report.seconds);
    std::string tries = (report.tries == 1 ? std::string("1 try") : std::to_string(report.tries) + " tries")
                        + " over " + seconds;
    // Under half a second is not worth a mention. With 3 tries, 12.34 s in all and 4 s refused,
    // the text becomes "3 tries over 12.3 s, 4.0 s of them in statements refused at their end".
    // The buffer can be reused, as `tries` already holds its own copy of the first figure.
    if (report.refusedSeconds >= 0.5) {
        // Work the server threw away: an OPTIMIZE's rebuild whose last lock was held.
        std::snprintf(seconds, sizeof seconds, "%.1f s", report.refusedSeconds);
        tries += std::string(", ") + seconds + " of them in statements refused at their end";
    }
    // Without a refused answer the name is that of the table last given to tableStarted().
    const std::string name = database + "." + (refused ? refused->table : table_);
    if (report.stage == BusyReport::GaveUp)
        error(name + ": busy (held by another session) after " + tries + ", not done; held by " + report.holders);
    else if (report.stage == BusyReport::Stopped)
        error(name + ": busy (held by another session) after " + tries
              + ", not done: the run stopped before its next try; left for the next run");
    else if (report.stage == BusyReport::DoneAtLast)
        note(name + ": done at last, busy before (" + tries + ")");
}

void TextPrinter::logLine(const LogLine &line, LinePrinter::Visible visible)
{
    if (quiet_)
        return;
    lines_.out(line.shown() + '\n', visible);
}

// `done` counts the tables before this one. The position is kept because statementProgress()
// redraws the line without being given it.
void TextPrinter::tableStarted(std::size_t done, std::size_t total, const std::string &table)
{
    done_ = done;
    total_ = total;
    table_ = table;
    showProgress(table_, {});
}

void TextPrinter::statementProgress(const std::string &table, const db::StatementProgress &progress)
{
    char percent[32];
    std::snprintf(percent, sizeof percent, " %.1f %%", progress.percent);
    // The stage text is made visible here because showProgress() puts `statement` into the line as
    // it stands.
    showProgress(table, visibleText(progress.stageText()) + percent);
}

void TextPrinter::showProgress(const std::string &table, const std::string &statement)
{
    if (quiet_ || !lines_.showsProgress())
        return;
    // "CHECK table 3 of 20": the table under way, counted from 1, as the
    // window's status area counts.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    lines_.progress(command_.verb() + " table "
                    + std::to_string(done_ + 1) + " of " + std::to_string(total_) + " " + clockText(elapsed, true)
                    + " " + visibleText(table) + (statement.empty() ? "" : " ") + statement);
}

// Rounded to the nearest second, halves upwards: 12.5 s is shown as 13.
void TextPrinter::waiting(const std::string &reason, double seconds)
{
    note("waiting before the next table, " + std::to_string(std::lround(seconds)) + " s so far: " + reason);
}

// Does not look at quiet_: errors are shown in every mode. Names and server messages arrive here
// raw, so the whole message is made visible at this one place, and the line's own newline is added
// after that.
void TextPrinter::error(const std::string &message)
{
    lines_.err("check-database: " + visibleText(message) + '\n');
}

void TextPrinter::note(const std::string &message)
{
    if (!quiet_)
        error(server_.empty() ? message : server_ + ": " + message);
}

// The name is kept until the next server starts: notes are prefixed with it, JSON objects carry
// it, and notDone() falls back on it.
void TextPrinter::serverStarted(const std::string &server)
{
    server_ = server;
    logLine(serverLine(server));
}

void TextPrinter::nodeStarted(const std::string &node)
{
    logLine(nodeLine(node));
}

// An empty `statement` means the table does not need one; only then is need.notNeeded used,
// "shared_tablespace" reading as "not needed (shared tablespace)". Otherwise the verb stands for
// the statement.
void TextPrinter::planned(const std::string &database, const std::string &table, const std::string &statement,
                          const Need &need)
{
    if (quiet_)
        return;
    lines_.out(visibleText(database + "." + table) + ": "
               + (statement.empty() ? "not needed (" + spaced(need.notNeeded) + ")" : command_.verb()) + ": "
               + need.reason + '\n');
}

void TextPrinter::finished(const RunSummary &summary)
{
    if (quiet_)
        return;
    const Tally &tally = summary.tally;
    std::size_t skipped = 0;
    std::string why;
    for (const auto &[reason, count] : tally.notNeeded) {
        skipped += count;
        why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + spaced(reason);
    }
    // With no table skipped this would read "0 not needed ()", so it is used below only where
    // `skipped` is not zero.
    const std::string notNeeded = std::to_string(skipped) + " not needed (" + why + ")";
    if (summary.dryRun) {
        // The total is the sum of both groups: 7 planned and 5 skipped give "12 tables, 7 would
        // get", then the verb and "5 not needed".
        lines_.err("dry run: " + plural(tally.planned + skipped, "table") + ", " + std::to_string(tally.planned)
                   + " would get " + command_.verb() + (skipped ? ", " + notNeeded : "") + ", "
                   + clockText(summary.seconds, true) + '\n');
        return;
    }
    // The OK, error and note counts appear even at zero; the others only when there is something
    // to count.
    std::string text = plural(tally.tables(), "table") + ": " + std::to_string(tally.ok) + " OK, "
                       + plural(tally.errors, "error");
    if (tally.warnings)
        text += ", " + plural(tally.warnings, "warning");
    text += ", " + plural(tally.notes, "note");
    if (tally.repaired)
        text += ", " + std::to_string(tally.repaired) + " repaired";
    if (tally.notChecked)
        text += ", " + std::to_string(tally.notChecked) + " repaired, not checked";
    if (tally.busy)
        text += ", " + std::to_string(tally.busy) + " busy";
    // A server, node or database not reached or listed, a table whose
    // statement was refused: each also has its error line.
    if (tally.notDone) {
        // notDone_ holds the first few names while the tally counts all targets: 5 not done with 3
        // names kept ends in ", ...)", 3 with 3 does not.
        std::string named;
        for (const std::string &name : notDone_)
            named += (named.empty() ? "" : ", ") + name;
        text += ", " + std::to_string(tally.notDone) + " not done (" + named
                + (tally.notDone > notDone_.size() ? ", ...)" : ")");
    }
    if (skipped)
        text += ", " + notNeeded;
    if (tally.left)
        text += ", " + std::to_string(tally.left) + " left for the next run";
    text += ", " + clockText(summary.seconds, true);
    // Where some loss could not be counted, the sum is only a lower bound, hence "rows or more".
    if (tally.tablesThatLostRows)
        text += "; " + plural(tally.tablesThatLostRows, "table") + " lost " + std::to_string(tally.rowsLost)
                + (tally.lossesUncounted ? " rows or more" : " rows") + " in "
                + (tally.tablesThatLostRows == 1 ? "its repair" : "their repairs");
    if (summary.exitStatus == ExitInterrupted)
        text += " (interrupted)";
    lines_.err(text + '\n');
}

void JsonPrinter::statementAnswered(const std::string &database, const MaintenanceCommand &,
                                    const TableOutcome &outcome, Severity)
{
    lines_.out(answerJson(database, outcome, server_, node_) + '\n');
}

void JsonPrinter::tableBusy(const std::string &database, const MaintenanceCommand &, const TableOutcome *refused,
                            const BusyReport &report)
{
    // An object is written only for the two stages that end with the table not done, with the
    // report attached to the refused answer. Other stages leave just the message on standard
    // error.
    if (refused && (report.stage == BusyReport::GaveUp || report.stage == BusyReport::Stopped))
        lines_.out(answerJson(database, *refused, server_, node_, &report) + '\n');
    sayBusy(database, refused, report);
}

void JsonPrinter::planned(const std::string &database, const std::string &table, const std::string &statement,
                          const Need &need)
{
    lines_.out(plannedJson(database, table, statement, need.reason, need.notNeeded, server_, node_) + '\n');
}

// Keeps the first names for finished(); later targets are dropped here. The most specific part
// given wins: database "shop" with table "orders" becomes "table shop.orders", the database alone
// "database shop".
void TextPrinter::notDone(NotDone target)
{
    constexpr std::size_t Named = 3; // the summary stays one line
    if (notDone_.size() == Named)
        return;
    // A server's own target carries no name: it is the one started last.
    std::string name = !target.table.empty()      ? "table " + target.database + "." + target.table
                       : !target.database.empty() ? "database " + target.database
                       : !target.node.empty()     ? "node " + target.node
                       : !server_.empty()         ? "server " + server_
                                                  : "the server";
    notDone_.push_back(visibleText(name));
}

void JsonPrinter::notDone(NotDone target)
{
    // This must come before the move below, which gives the target away.
    TextPrinter::notDone(target); // named in the summary on standard error
    writeNotDone(std::move(target));
}

void JsonPrinter::writeNotDone(NotDone target)
{
    target.server = server_;
    // A target that names its own node keeps it; any other gets the node being visited.
    if (target.node.empty())
        target.node = node_;
    lines_.out(notDoneJson(target) + '\n');
}

// Not added to notDone_: the summary counts tables left for the next run separately. As a note it
// is hidden when quiet, though the JSON form still writes its object.
void TextPrinter::left(NotDone table)
{
    note(table.database + "." + table.table + " left for the next run: " + table.error);
}

void JsonPrinter::left(NotDone table)
{
    TextPrinter::left(table);
    writeNotDone(std::move(table));
}

void JsonPrinter::finished(const RunSummary &summary)
{
    // Written before the text summary and whether quiet or not, so a reader of the objects gets
    // the totals and exit status in every mode.
    lines_.out(summaryJson(summary.tally, summary.exitStatus, summary.failure, summary.seconds) + '\n');
    TextPrinter::finished(summary);
}

#include "cli/run_printer.h"

#include "cli/visible_text.h"
#include "core/exit_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string plural(std::size_t count, const std::string &word)
{
    return std::to_string(count) + ' ' + word + (count == 1 ? "" : "s");
}

// "m:ss.cc"
std::string minutesAndSeconds(double seconds)
{
    const long long ms = static_cast<long long>(seconds * 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", ms / 60000, (ms / 1000) % 60, (ms % 1000) / 10);
    return text;
}

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

} // namespace

TextPrinter::TextPrinter(LinePrinter &lines, const MaintenanceCommand &command, bool quiet)
    : lines_(lines), command_(command), quiet_(quiet)
{
}

void TextPrinter::databaseStarted(const std::string &database)
{
    logLine({"Use ", database, {}});
}

void TextPrinter::logLine(const LogLine &line)
{
    if (!quiet_)
        lines_.out(line.before + visibleText(line.fromServer) + line.after + '\n');
}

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
    showProgress(table, visibleText(progress.stageText()) + percent);
}

void TextPrinter::showProgress(const std::string &table, const std::string &statement)
{
    if (quiet_)
        return;
    // "CHECK table 3 of 20": the table under way, counted from 1, as the
    // window's status area counts.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::string verb = command_.name;
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    lines_.progress(verb + " table "
                    + std::to_string(done_ + 1) + " of " + std::to_string(total_) + " " + minutesAndSeconds(elapsed)
                    + " " + visibleText(table) + (statement.empty() ? "" : " ") + statement);
}

void TextPrinter::error(const std::string &message)
{
    lines_.err("check-database: " + visibleText(message) + '\n');
}

void TextPrinter::finished(const RunSummary &summary)
{
    if (quiet_)
        return;
    const Tally &tally = summary.tally;
    std::string text = plural(tally.tables(), "table") + ": " + std::to_string(tally.ok) + " OK, "
                       + plural(tally.errors, "error");
    if (tally.warnings)
        text += ", " + plural(tally.warnings, "warning");
    text += ", " + plural(tally.notes, "note") + ", " + minutesAndSeconds(summary.seconds);
    if (tally.tablesThatLostRows)
        text += "; " + plural(tally.tablesThatLostRows, "table") + " lost " + std::to_string(tally.rowsLost)
                + " rows in " + (tally.tablesThatLostRows == 1 ? "its repair" : "their repairs");
    if (summary.exitStatus == ExitInterrupted)
        text += " (interrupted)";
    lines_.err(text + '\n');
}

void JsonPrinter::tableAnswered(const std::string &database, const TableOutcome &outcome)
{
    QJsonArray rows;
    for (const AnswerRow &row : outcome.rows)
        rows.append(QJsonObject{{"Op", qs(row.op)}, {"Msg_type", qs(row.msgType)}, {"Msg_text", qs(row.msgText)}});
    QJsonObject object{{"database", qs(database)},
                       {"table", qs(outcome.table)},
                       {"statement", qs(outcome.statement)},
                       {"rows", rows},
                       {"seconds", outcome.seconds}};
    if (const std::optional<RowsLost> lost = rowsLost(outcome))
        object.insert("rows_lost", qint64(lost->count()));
    lines_.out(jsonLine(object));
}

void JsonPrinter::finished(const RunSummary &summary)
{
    const Tally &tally = summary.tally;
    QJsonObject object{{"tables", qint64(tally.tables())},
                       {"ok", qint64(tally.ok)},
                       {"errors", qint64(tally.errors)},
                       {"warnings", qint64(tally.warnings)},
                       {"notes", qint64(tally.notes)},
                       {"tables_that_lost_rows", qint64(tally.tablesThatLostRows)},
                       {"rows_lost", qint64(tally.rowsLost)},
                       {"seconds", summary.seconds},
                       {"exit_code", summary.exitStatus}};
    if (!summary.failure.empty())
        object.insert("error", qs(summary.failure));
    lines_.out(jsonLine({{"summary", object}}));
    TextPrinter::finished(summary);
}

/*
 * Builds the lines and times a run shows. Each line builder returns a LogLine with the server's
 * part still raw, and shown() joins the parts, escaping only that one. An empty optional means
 * there is nothing to print.
 */
#include "core/run_text.h"

#include "core/visible_text.h"

#include <cstdio>

std::string LogLine::shown() const
{
    std::string text;
    text.reserve(before.size() + fromServer.size() + after.size() + 1);
    text += before;
    appendVisible(text, fromServer);
    text += after;
    return text;
}

// The line only views command.progress, so that text must outlive it.
LogLine startedLine(const MaintenanceCommand &command, const std::string &table)
{
    return {command.progress, table, {}};
}

// An answer without rows still gives a line, with an empty message: "Result : []" and a carriage
// return when bracketed.
std::optional<LogLine> answerLine(const MaintenanceCommand &command, const TableOutcome &answer)
{
    std::string message = answer.rows.empty() ? std::string() : answer.rows.front().msgText;
    switch (command.answer) {
    case MaintenanceCommand::Bracketed:
        return LogLine{"Result : [", std::move(message), "]\r"};
    case MaintenanceCommand::MessageText:
        return LogLine{{}, std::move(message), {}};
    case MaintenanceCommand::Dropped:
        break;
    }
    return std::nullopt;
}

std::optional<LogLine> busyLine(const BusyReport &report)
{
    switch (report.stage) {
    case BusyReport::TriedAgainLater:
        return LogLine{"busy, tried again later", {}, {}};
    case BusyReport::GaveUp:
        return LogLine{"busy, not done: held by ", report.holders, {}};
    case BusyReport::Stopped:
        return LogLine{"busy, not done: the run stopped before its next try", {}, {}};
    case BusyReport::DoneAtLast:
        break;
    }
    return std::nullopt;
}

LogLine useLine(const std::string &database)
{
    return {"Use ", database, {}};
}

LogLine nodeLine(const std::string &node)
{
    return {"Node ", node, {}};
}

LogLine serverLine(const std::string &server)
{
    return {"Server ", server, {}};
}

// Negative times and NaN become 0, and fractions are cut, not rounded: 59.9375 gives 59937 ms and
// "0:59.93", 3725.5 gives "1:02:05.50".
std::string clockText(double seconds, bool hundredths)
{
    const long long ms = seconds > 0 ? static_cast<long long>(seconds * 1000) : 0;
    const long long whole = ms / 1000;
    char text[48];
    int length = whole < 3600
                     ? std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60)
                     : std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    // Starts at length, overwriting the terminating null of the first part.
    if (hundredths)
        std::snprintf(text + length, sizeof text - length, ".%02lld", ms % 1000 / 10);
    return text;
}

#pragma once

#include "core/busy_table.h"
#include "core/maintenance_command.h"
#include "core/table_answer.h"

#include <optional>
#include <string>
#include <string_view>

// The texts of a run that the window's log and the command line's output
// share: made here once, so that both say exactly the same.

// A line of a run's log: the program's own text around a part that comes
// from the server (a table name, a message), kept apart so that a printer can
// make that part safe for a terminal.
// The program's own parts are literals, copied nowhere.
struct LogLine {
    std::string_view before;
    std::string fromServer;
    std::string_view after;

    // The line as it is shown: what came from the server with its control
    // and bidirectional characters escaped (visibleText), so that a name can
    // neither break the line nor reorder the words after it.
    std::string shown() const;
};

// Before a table's statement: "Melakukan Cek Table orders".
LogLine startedLine(const MaintenanceCommand &command, const std::string &table);
// After it, what the command shows of the answer (the first row's message);
// none for a command that shows nothing (OPTIMIZE).
std::optional<LogLine> answerLine(const MaintenanceCommand &command, const TableOutcome &answer);
// After a busy table's answer (BusyReport): "busy, tried again later", or
// where it was given up, who held it; none where it was done at last.
std::optional<LogLine> busyLine(const BusyReport &report);
// Where the tables after it are: "Use shop".
LogLine useLine(const std::string &database);
// Which node of a cluster the tables after it are on: "Node 10.0.0.2:3306".
LogLine nodeLine(const std::string &node);
// Which server of several the tables after it are on: "Server db2:3306".
LogLine serverLine(const std::string &server);

// A run's time on the clock: "m:ss", "h:mm:ss" from an hour on; with
// `hundredths`, ".cc" after it.
std::string clockText(double seconds, bool hundredths);

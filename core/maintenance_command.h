#pragma once

#include <string>
#include <vector>

// What sets the four maintenance runs apart; everything else about a run is
// the same.
struct MaintenanceCommand {
    enum Answer { Bracketed, MessageText, Dropped };
    const char *name;      // as the server's Op column, the options and the metrics name it
    const char *progress;  // logged before the table's statement, then the name
    const char *statement; // sent with the quoted table name after it
    Answer answer;         // what is logged of the server's answer
    bool replicated;       // written to the binary log unless NO_WRITE_TO_BINLOG
    // Sent instead for a view, where the command has one of its own ("CHECK
    // VIEW" checks and "REPAIR VIEW" upgrades the view's definition); null:
    // a view gets the table statement too.
    const char *viewStatement;

    // The name in capitals, as the user reads the operation ("CHECK").
    std::string verb() const;

    static const MaintenanceCommand Analyze;
    static const MaintenanceCommand Check;
    static const MaintenanceCommand Optimize;
    static const MaintenanceCommand Repair;
};

struct StatementVariant;

// How a run varies the statements; the window's runs take the defaults
// unless options were picked for them.
struct StatementOptions {
    std::string variant = {};     // after the table name: "QUICK", "EXTENDED", "FOR UPGRADE", ...
    std::string viewVariant = {}; // the part of it that a view's own statement takes
    bool noWriteToBinlog = false; // ... NO_WRITE_TO_BINLOG TABLE ..., for the replicated commands
    // A statement the server refuses for one table (a privilege missing, a
    // lock waited for too long) becomes that table's error row, and the run
    // goes on; otherwise it ends the run. A lost connection always does.
    bool force = false;

    // Adds `variant`'s words (variants are added in the table's order, the
    // server's grammar's).
    void addVariant(const StatementVariant &variant);
};

// The statement variants: which word adds what to which command's statement,
// in the order of the server's grammar. The command line's options are
// named by the words.
struct StatementVariant {
    const char *word; // "quick", "check-upgrade", ...
    const MaintenanceCommand *command;
    const char *sql;
    bool views;  // the command's view statement takes it too
    bool skimps; // reads less than the plain statement: no check after a repair takes it

    static const StatementVariant All[10];
};

// What `command`'s statements add of `chosen` (variants of any command; in
// the table's order): those of `command`, and for the check after a repair
// (`afterRepair`) none that skimps. The window and the command line alike.
StatementOptions optionsWith(const MaintenanceCommand &command, const std::vector<const StatementVariant *> &chosen,
                             bool afterRepair = false);

// The statement sent for `table` (`view`: a view, which gets the command's
// view statement where it has one).
std::string statementFor(const MaintenanceCommand &command, const StatementOptions &options, const std::string &table,
                         bool view);

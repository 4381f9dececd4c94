/*
 * Builds the SQL text of the maintenance statements from constant tables. optionsWith picks, from
 * the chosen variants, those that belong to one command and joins their words into a
 * StatementOptions; statementFor then puts together the command's statement, the quoted name and
 * those words. A variant is matched to its command by address, so a copy of one of the constants
 * here would match no variant.
 */
#include "core/maintenance_command.h"

#include "db/identifier.h"

#include <algorithm>
#include <cctype>

const MaintenanceCommand MaintenanceCommand::Analyze{"analyze", "Sedang Menganalisa Table ", "ANALYZE TABLE",
                                                     MaintenanceCommand::Bracketed, true, nullptr};
const MaintenanceCommand MaintenanceCommand::Check{"check", "Melakukan Cek Table ", "CHECK TABLE",
                                                   MaintenanceCommand::MessageText, false, "CHECK VIEW"};
const MaintenanceCommand MaintenanceCommand::Optimize{"optimize", "Optimalkan Table ", "OPTIMIZE TABLE",
                                                      MaintenanceCommand::Dropped, true, nullptr};
const MaintenanceCommand MaintenanceCommand::Repair{"repair", "Memperbaiki Table ", "REPAIR TABLE",
                                                    MaintenanceCommand::MessageText, true, "REPAIR VIEW"};

const StatementVariant StatementVariant::All[10]{
    {"check-upgrade", &MaintenanceCommand::Check, "FOR UPGRADE", true, false},
    {"quick", &MaintenanceCommand::Check, "QUICK", false, true},
    {"fast", &MaintenanceCommand::Check, "FAST", false, true},
    {"medium-check", &MaintenanceCommand::Check, "MEDIUM", false, false},
    {"extended", &MaintenanceCommand::Check, "EXTENDED", false, false},
    {"check-only-changed", &MaintenanceCommand::Check, "CHANGED", false, true},
    {"quick", &MaintenanceCommand::Repair, "QUICK", false, false},
    {"extended", &MaintenanceCommand::Repair, "EXTENDED", false, false},
    {"use-frm", &MaintenanceCommand::Repair, "USE_FRM", false, false},
    {"persistent", &MaintenanceCommand::Analyze, "PERSISTENT FOR ALL", false, false},
};

void StatementOptions::addVariant(const StatementVariant &added)
{
    // Joins with single spaces and none in front: FOR UPGRADE, then CHECK's QUICK, gives "FOR
    // UPGRADE QUICK", while viewVariant stays "FOR UPGRADE" because QUICK has `views` false.
    auto add = [](std::string &to, const char *sql) { to += (to.empty() ? "" : " ") + std::string(sql); };
    add(variant, added.sql);
    if (added.views)
        add(viewVariant, added.sql);
}

StatementOptions optionsWith(const MaintenanceCommand &command, const std::vector<const StatementVariant *> &chosen,
                             bool afterRepair)
{
    StatementOptions options;
    for (const StatementVariant *variant : chosen)
        if (variant->command == &command && !(afterRepair && variant->skimps))
            options.addVariant(*variant);
    // noWriteToBinlog and force still have their defaults here; a caller that wants them sets them
    // on the result.
    return options;
}

std::string MaintenanceCommand::verb() const
{
    std::string verb = name;
    // std::toupper is undefined for a negative char, hence the unsigned char.
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    return verb;
}

std::string statementFor(const MaintenanceCommand &command, const StatementOptions &options, const std::string &table,
                         bool view)
{
    const bool viewStatement = view && command.viewStatement;
    std::string statement = viewStatement ? command.viewStatement : command.statement; // "REPAIR TABLE"
    // The words go in before the first space, so "REPAIR VIEW" becomes "REPAIR NO_WRITE_TO_BINLOG
    // VIEW". A statement without a space would make insert throw.
    if (options.noWriteToBinlog && command.replicated)
        statement.insert(statement.find(' '), " NO_WRITE_TO_BINLOG");
    statement += ' ' + db::quoteIdentifier(table);
    const std::string &variant = viewStatement ? options.viewVariant : options.variant;
    if (!variant.empty())
        statement += ' ' + variant;
    return statement;
}

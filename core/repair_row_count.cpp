#include "core/repair_row_count.h"

#include "core/answer_judging.h"
#include "core/session.h"
#include "db/db_error.h"
#include "db/identifier.h"

#include <algorithm>
#include <string_view>

#include <mysqld_error.h>

namespace {

// The engines whose REPAIR may drop rows without a word.
constexpr std::string_view SilentEngines[]{"CSV", "ARCHIVE"};

// `text` as a literal whatever the connection's character set and SQL mode
// (no quote or backslash to escape).
std::string literal(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string written = "_utf8mb4 X'";
    for (const unsigned char c : text) {
        written += Hex[c >> 4];
        written += Hex[c & 15];
    }
    return written + "'";
}

// The rows `count` counts; none where the table is marked crashed: a CSV
// table then refuses the count, or (once a check marked it) counts the rows
// up to its first bad one and says so only in an error of the count's
// diagnostics.
std::optional<long long> counted(Session &session, const std::string &count)
{
    try {
        const Session::Rows rows = session.rows(count);
        const Session::Rows errors = session.rows("SELECT @@error_count");
        const bool whole = errors.empty() || errors.front().empty() || errors.front().front() == "0";
        if (whole && !rows.empty() && !rows.front().empty())
            return std::stoll(rows.front().front());
    } catch (const db::Error &refused) {
        // Anything but a table marked crashed (the connection) is the run's
        // to handle.
        if (refused.code() != ER_CRASHED_ON_USAGE && refused.code() != ER_NOT_KEYFILE)
            throw;
    }
    return std::nullopt;
}

} // namespace

std::optional<RepairRowCount> RepairRowCount::before(Session &session, const SelectedTable &table)
{
    if (table.view)
        return std::nullopt;
    const Session::Rows engine = session.rows("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                                              + literal(table.database) + " AND TABLE_NAME = " + literal(table.name));
    if (engine.empty() || engine.front().empty()
        || std::find(std::begin(SilentEngines), std::end(SilentEngines), engine.front().front())
               == std::end(SilentEngines))
        return std::nullopt;
    RepairRowCount count;
    count.count_ = "SELECT COUNT(*) FROM " + db::quoteIdentifier(table.database) + "."
                   + db::quoteIdentifier(table.name);
    count.rows_ = counted(session, count.count_);
    return count;
}

void RepairRowCount::after(Session &session, TableOutcome &repair) const
{
    if (rowsLost(repair))
        return; // said already
    const std::optional<long long> left = counted(session, count_);
    if (!left || (rows_ && *left >= *rows_))
        return;
    repair.rows.push_back(rowsLostRow({rows_, *left}));
}

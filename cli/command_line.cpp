/*
 * Turns the program's arguments, and the option files they lead to, into one CommandLine, and that
 * into connection settings, statement options and a run request. A static table of rows holds the
 * options' names and help and, for most of them, a closure that reads the value; the parser, the
 * help text and the checks work from that table and identify an option by its address in it.
 * CommandLine::parse sets the order: it parses the arguments, reads the option files they name,
 * parses again with the files' options in front, and then runs readRows, readRun and checkWindow
 * or checkRun. Each of these steps returns the first problem as text or nothing, and relies on
 * what the steps before it stored. A problem ends the parse as a command line in UsageError mode.
 */
#include "cli/command_line.h"

#include "cli/argument_parser.h"
#include "cli/metrics_file.h"
#include "cli/server_list.h"
#include "core/server_address.h"
#include "core/str_to_int.h"
#include "db/identifier.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <type_traits>

#include <unistd.h>

namespace {

// Each step of reading the arguments says what is wrong, if anything.
using Problem = std::optional<std::string>;

// A number with one of `units` after it (a letter and what it multiplies;
// none: the first's), from 0 up; none when it is not that.
std::optional<double> withUnit(const std::string &text, std::initializer_list<std::pair<char, double>> units)
{
    std::string digits = text;
    // Text without a letter counts in the first unit of the list, so the order of `units` matters
    // to callers: a bare size is in bytes because 'b' stands first, and "20" and "20%" are both
    // 0.2 because '%' is the only unit.
    double factor = units.begin()->second;
    // At most one letter comes off the end. "16km" loses its m and is then refused below, because
    // the k that is left is not a digit.
    for (const auto &[letter, multiplies] : units)
        if (!digits.empty() && std::tolower(static_cast<unsigned char>(digits.back())) == letter) {
            digits.pop_back();
            factor = multiplies;
            break;
        }
    double value = 0;
    // The number must reach exactly this far. "1.2.3" consists of allowed characters only, but
    // from_chars stops at the second point, short of the end, and the text is refused; a lone "."
    // fails in the same way.
    const char *end = digits.data() + digits.size();
    // Digits and a point only: no sign, exponent, infinity or NaN.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos
        || std::from_chars(digits.data(), end, value, std::chars_format::fixed).ptr != end)
        return std::nullopt;
    // The limit below applies to the product, not to the digits as written: "931g" comes to about
    // 0.9997e12 and is taken, "932g" to about 1.0007e12 and is refused. The bound also keeps the
    // value well inside the range of the long long that size() converts it to.
    value *= factor;
    return value <= 1e12 ? std::optional(value) : std::nullopt;
}

// A span of time: seconds, or numbers each with a unit, largest first:
// "90", "90s", "30m", "1h30m", "7d". Up to a year.
std::optional<double> duration(const std::string &text)
{
    // A letter's position here is the index of its length in `seconds`, so the two must be changed
    // together. The order, largest first, is also what enforces the order of units in the text.
    constexpr std::string_view units = "dhms";
    constexpr double seconds[]{86400, 3600, 60, 1};
    double total = 0;
    // `nextUnit` is the first unit that may still come. It moves past each unit used, which
    // refuses both a repeated unit ("1h1h") and a larger one after a smaller ("30m1h").
    std::size_t at = 0, nextUnit = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_not_of("0123456789.", at);
        if (end == std::string::npos)
            end = text.size();
        // At the end of the text there is no letter to read, so 's' stands in for it. That makes
        // "90" ninety seconds, while the test below keeps it from also accepting "1h30".
        const char letter = end < text.size() ? char(std::tolower(static_cast<unsigned char>(text[end]))) : 's';
        // The search starts at `nextUnit`, not at 0. For "1h30m" it finds h at 1, then m at 2; for
        // "30m1h" it finds m at 2, looks for h from 3 on and gets npos. A letter with no number
        // before it, as in "h", has `end == at` and is refused too.
        const std::size_t unit = units.find(letter, nextUnit);
        // Bare seconds only alone: "90", not "1h30".
        if (end == at || unit == std::string_view::npos || (end == text.size() && at > 0))
            return std::nullopt;
        // The piece holds only digits and points, so withUnit finds no letter and multiplies by 1.
        // It is called for its checks: a piece such as "1.2.3" gives none, and so the whole text
        // does.
        const std::optional<double> value = withUnit(text.substr(at, end - at), {{'s', 1}});
        if (!value)
            return std::nullopt;
        // "1h30m" adds 1 * 3600 and 30 * 60, which is 5400; a fraction is allowed as well, so
        // "1.5h" comes to the same.
        total += *value * seconds[unit];
        nextUnit = unit + 1;
        // Steps over the letter where there was one. After bare seconds there is none, and `at`
        // lands on the end of the text, which ends the loop.
        at = end < text.size() ? end + 1 : end;
    }
    // Empty text never enters the loop and would pass as 0 seconds, hence the test here. The limit
    // is on the sum, 31622400 seconds, so several parts that are each within it can still be
    // refused together.
    return !text.empty() && total <= 366 * 86400.0 ? std::optional(total) : std::nullopt;
}

// A share, as "20" or "20%", from 0 to 1.
std::optional<double> share(const std::string &text)
{
    const std::optional<double> percent = withUnit(text, {{'%', 0.01}});
    // The factor 0.01 has already been applied, so the comparison is with 1 and not 100: "100%"
    // gives 1 and is taken, "150" gives 1.5 and is refused. A minus sign was refused by withUnit,
    // which leaves no lower bound to test.
    return percent && *percent <= 1 ? percent : std::nullopt;
}

// A port as the window's Port field takes it (3306, $CEA, 0xCEA), so that
// what works there can be handed to it.
std::optional<int> portNumber(const std::string &text)
{
    try {
        // strToInt reports text it cannot read by throwing, and a number outside the port range
        // simply fails this test. Both end at the same empty result, so that valueOf has one way
        // of seeing a bad value.
        if (const int port = strToInt(text); port >= 0 && port <= 65535)
            return port;
    } catch (const ConversionError &) {
    }
    return std::nullopt;
}

// A character set the client library knows, or none ("": the option files').
std::optional<std::string> characterSetName(const std::string &text)
{
    // Empty text is a value here and not a failure: it comes back as a filled optional holding "".
    // Returning nullopt for it would make valueOf report `--default-character-set=` as a usage
    // error.
    return text.empty() || db::knownCharacterSet(text) ? std::optional(text) : std::nullopt;
}

// How a row's option comes into the command line: read from the parser
// into `line`, or what is wrong with its value. Empty: read by hand (parse,
// readRun, checkRun).
using Read = std::function<Problem(const ArgumentParser &, const Option &, CommandLine &)>;

// Puts `value` where a row says: into a member of the command line, or
// through a setter where it lives deeper or needs converting.
template <typename Fill, typename Value>
void put(const Fill &fill, CommandLine &line, Value value)
{
    // The choice has to be made at compile time, as each branch is valid for one kind of `fill`
    // only: `.*` does not accept a lambda, and a member pointer cannot be called with these
    // arguments. The branch not taken is never instantiated.
    if constexpr (std::is_member_object_pointer_v<Fill>)
        line.*fill = std::move(value);
    else
        fill(line, std::move(value));
}

// The kinds of option, each read the same way wherever it stands; `fill`
// is where the value goes (put).

// On/off: whether it is on.
Read flag(auto fill)
{
    // The closure lives in the static table long after this call has returned, so `fill` is
    // captured by copy; a reference would dangle. The same holds for the other makers of a Read
    // below.
    return [fill](const ArgumentParser &parser, const Option &option, CommandLine &line) {
        // This runs whether or not the option was given, and an option not given stores false. The
        // other readers leave the member at its default in that case.
        put(fill, line, parser.isSet(option));
        return Problem();
    };
}

// On unless --skip-NAME turns it off: whether it did.
Read turnedOff(auto fill)
{
    return [fill](const ArgumentParser &parser, const Option &option, CommandLine &line) {
        // isSet would be false both for an option not given and for one turned off. The parser's
        // value tells them apart: it is "" when nothing was given and "0" after --skip-NAME, and
        // only the latter counts.
        put(fill, line, parser.value(option) == "0");
        return Problem();
    };
}

// Where given, the value `reader` makes of the text; none from `reader`:
// the text is not `expected`.
Read valueOf(std::string expected, auto reader, auto fill)
{
    return [expected, reader, fill](const ArgumentParser &parser, const Option &option, CommandLine &line) -> Problem {
        // Leaves the member as the CommandLine initialized it, so the default of an option with a
        // value is set there and not in the table.
        if (!parser.isSet(option))
            return std::nullopt;
        const std::string text = parser.value(option);
        auto value = reader(text);
        // The message begins with the long form and a colon, and located() searches for exactly
        // that to put the option file's line in front. A message worded differently would lose the
        // place where the value stands.
        if (!value)
            return option.longForm() + ": '" + text + "' is not " + expected;
        put(fill, line, *std::move(value));
        return std::nullopt;
    };
}

// A whole number from `low` to `high` of `unit`.
Read wholeNumber(int low, int high, std::string_view unit, auto fill)
{
    // The same two bounds go into the message and into the reader, so what the user is told and
    // what is accepted cannot drift apart. Both ends are included.
    return valueOf("a number of " + std::string(unit) + " (" + std::to_string(low) + " to " + std::to_string(high)
                       + ")",
                   [low, high](const std::string &text) { return decimalNumber(text, low, high); }, fill);
}

// A whole number of seconds from 0 to `high`, also with units as a time
// span takes them.
Read wholeSeconds(int high, std::string_view examples, auto fill)
{
    return valueOf("a whole number of seconds (0 to " + std::to_string(high) + ", or with d, h, m, s: "
                       + std::string(examples) + ")",
                   [high](const std::string &text) -> std::optional<int> {
                       const std::optional<double> seconds = duration(text);
                       // duration takes fractions, and only the total has to be whole: "1.5m" is
                       // 90 and passes, "1.5" is refused. `high` can be lower than duration's own
                       // limit of 366 days, so it is tested separately.
                       if (!seconds || *seconds > high || *seconds != std::floor(*seconds))
                           return std::nullopt;
                       // The cast loses nothing: the number is whole, not negative, and at most
                       // `high`, which is an int itself.
                       return int(*seconds);
                   },
                   fill);
}

// A time span (duration), in seconds.
Read timeSpan(std::string_view examples, auto fill)
{
    // `duration` serves as the reader directly, so the 366 days in this message repeat the limit
    // inside that function and must be changed along with it.
    return valueOf("a time up to 366 days (seconds, or with d, h, m, s: " + std::string(examples) + ")", duration,
                   fill);
}

// A share, `example` its default in percent.
Read percentage(std::string_view example, auto fill)
{
    const std::string percent(example);
    return valueOf("a percentage (0 to 100, as " + percent + " or " + percent + "%)", share, fill);
}

// A size in bytes, also with K, M or G.
Read size(auto fill)
{
    // The reader works in double and the wrapped `fill` converts to long long, so the setter
    // receives whole bytes: "1.5K" arrives as 1536.
    return valueOf("a size (bytes, or with K, M or G: 16M)",
                   [](const std::string &text) {
                       // 'b' comes first to make bytes the unit of a bare number. The letters are
                       // written in lower case because withUnit lowercases what it compares with
                       // them; "16M" gives 16 * 1048576 = 16777216.
                       return withUnit(text, {{'b', 1}, {'k', 1024}, {'m', 1 << 20}, {'g', 1 << 30}});
                   },
                   [fill](CommandLine &line, double bytes) { put(fill, line, (long long)bytes); });
}

// Limits of the server's status variables (parseLoadLimits).
Read loadLimits(auto fill)
{
    // parseLoadLimits judges the whole text, commas included. valueOf asks no more of a reader
    // than a result that tests false when the text is no good and can be dereferenced otherwise.
    return valueOf("VARIABLE=N (a status variable's name, a whole number from 1; a comma between several)",
                   parseLoadLimits, fill);
}

// Where given, the text as it is.
Read text(auto fill)
{
    return [fill](const ArgumentParser &parser, const Option &option, CommandLine &line) {
        // Empty text counts as given here, unlike in path(): `--user=` stores an empty name. An
        // option that was not given leaves the member without a value, and connectionSettings then
        // supplies the empty default.
        if (parser.isSet(option))
            put(fill, line, parser.value(option));
        return Problem();
    };
}

// Where given, a path: text that is not empty (`note` says what is used
// without it).
Read path(auto fill, std::string_view note = {})
{
    return [fill, note](const ArgumentParser &parser, const Option &option, CommandLine &line) -> Problem {
        if (!parser.isSet(option))
            return std::nullopt;
        // `--history=` counts as given with the value "". It is refused here, as an empty path
        // would otherwise be taken for a choice of the user's and reach the code that opens the
        // file.
        if (parser.value(option).empty())
            return option.longForm() + " needs a path" + std::string(note);
        put(fill, line, parser.value(option));
        return std::nullopt;
    };
}

// Repeatable: each name given, once.
Read names(std::set<std::string> CommandLine::*names)
{
    return [names](const ArgumentParser &parser, const Option &option, CommandLine &line) {
        // An option not given has no values, so the loop does nothing and no isSet test is needed.
        // Option files and the command line add to each other here instead of the last one
        // winning, and the set folds a name given twice into one.
        for (const std::string &name : parser.values(option))
            (line.*names).insert(name);
        return Problem();
    };
}

// For the client library as it is, as an option file's line ("compress",
// "plugin-dir=/usr/lib/..."), in an option group of its own.
Read forLibrary()
{
    return [](const ArgumentParser &parser, const Option &option, CommandLine &line) -> Problem {
        if (!parser.isSet(option))
            return std::nullopt;
        const std::string value = parser.value(option);
        // connectionSettings writes each entry as one line of option file text. A line break
        // inside the value would end that line early and make the rest of the value a line of its
        // own, so the value is refused before it is stored.
        if (value.find_first_of("\n\r") != std::string::npos)
            return option.longForm() + ": a line break in its value";
        // The last of the names is the long one, without its dashes, which is the form an option
        // file uses. An on/off option such as --compress becomes the bare word; one that takes a
        // value becomes NAME=VALUE, even where the value is empty.
        line.libraryOptions.push_back(std::string(option.names.back())
                                      + (option.valueName.empty() ? "" : "=" + value));
        return std::nullopt;
    };
}

// Of two options that exclude each other, the other one: given on the
// command line, it replaces this one from an option file, which is then
// not read.
struct ReplacedBy {
    // Any name of the other row's option, as optionNamed looks it up; a name that no row has would
    // throw there. Empty means that nothing replaces this row.
    std::string_view name;
};

// One option: what the parser and --help know of it, whether only a run
// takes it, and how it is read.
struct Row {
    // ArgumentParser records what was given under the address of this object, so a copy of a Row's
    // option is unknown to it. Queries must use the one in the table, which optionNamed returns.
    Option option;
    // Given on the command line without a run option, a usage error: the
    // window has no field for it. An option file's is for runs, and the
    // window opens as ever.
    bool runOnly = false;
    // Called by readRows after parsing, with this row's own `option`. Where it is empty, the value
    // reaches the CommandLine only if one of the later steps, or parse itself, asks the parser for
    // it by name.
    Read read = {};
    ReplacedBy replacedBy = {};
};
// These give the second field of a Row a readable word in the table. `Anywhere` rows are accepted
// with and without a run option, as the connection options are.
constexpr bool RunOnly = true, Anywhere = false;

// Every option, one row each, in the order --help lists them. Letters and
// names as the MariaDB clients (mariadb-check) have them.
const std::vector<Row> &rows()
{
    // Built once, at the first call, and constant from then on, which is what makes the addresses
    // of its options usable as keys. No address may be taken while the inner vector still grows,
    // since adding a row can move the ones before it.
    static const std::vector<Row> rows = [] {
        // The fields are given by position: names, description, valueName, commandLineOnly,
        // refused and valueOptional inside the inner braces, then runOnly, read and replacedBy.
        // Setting valueName is what makes an option take a value, so leaving it out turns the row
        // into an on/off option. The order matters beyond --help, as readRows reports the problem
        // of the earliest row first.
        std::vector<Row> rows{
            // What to run is never decided by an option file: without a run
            // option the window opens.
            {{{"c", "check"}, "Checks every table (CHECK TABLE).", {}, true}},
            {{{"a", "analyze"}, "Analyzes every table (ANALYZE TABLE).", {}, true}},
            {{{"o", "optimize"}, "Optimizes every table (OPTIMIZE TABLE).", {}, true}},
            {{{"r", "repair"}, "Repairs every table (REPAIR TABLE).", {}, true}},

            {{{"B", "databases"}, "Every argument is a database, not a table."}, RunOnly},
            {{{"A", "all-databases"}, "Every database but information_schema, performance_schema and sys."},
             RunOnly, flag(&CommandLine::allDatabases)},
            {{{"skip-database"}, "Leaves this database out (repeatable).", "name"},
             RunOnly, names(&CommandLine::skippedDatabases)},
            {{{"ignore-table"}, "Leaves this table out (repeatable; `db`.`table` where a name holds a dot).",
              "db.table"},
             RunOnly},
            {{{"skip-views"}, "Leaves views out."},
             RunOnly, flag([](CommandLine &line, bool on) { line.tables.skipViews = on; })},
            {{{"tables"}, "The arguments after the first are tables of it, whatever --databases says."}, RunOnly},
            {{{"process-views"}, "YES (the default here): views get CHECK VIEW and REPAIR VIEW; NO: as --skip-views.",
              "YES|NO", false, {}, true},
             RunOnly},
            {{{"process-tables"}, "On, always: --skip-process-tables (views alone) is refused."}, RunOnly},

            // The statement variants, each named by its word
            // (StatementVariant::All).
            {{{"q", "quick"}, "CHECK: QUICK, scans rows without checking links. REPAIR: QUICK, repairs the index "
                              "only."},
             RunOnly},
            {{{"F", "fast"}, "CHECK: FAST, only tables not closed properly."}, RunOnly},
            {{{"m", "medium-check"}, "CHECK: MEDIUM (the server's default)."}, RunOnly},
            {{{"e", "extended"}, "CHECK: EXTENDED, a full key lookup for every row. REPAIR: EXTENDED, the index "
                                 "rebuilt row by row."},
             RunOnly},
            {{{"C", "check-only-changed"}, "CHECK: CHANGED, only tables changed since their last check or not "
                                           "closed properly."},
             RunOnly},
            {{{"g", "check-upgrade"}, "CHECK: FOR UPGRADE, whether the tables suit this server version."}, RunOnly},
            {{{"use-frm"}, "REPAIR: USE_FRM, the index rebuilt from the table definition (MyISAM)."}, RunOnly},
            {{{"Z", "persistent"}, "ANALYZE: PERSISTENT FOR ALL, the engine-independent statistics too."}, RunOnly},

            {{{"write-binlog"}, "On by default. --skip-write-binlog: ANALYZE, OPTIMIZE, REPAIR (and --auto-repair's "
                                "repairs) NO_WRITE_TO_BINLOG, not replicated (on Galera: not sent to the other "
                                "nodes)."},
             RunOnly, turnedOff(&CommandLine::noWriteToBinlog)},
            {{{"cluster-wide"}, "On a Galera node: ANALYZE, OPTIMIZE and REPAIR go to every node at once (total "
                                "order isolation), and no node of the cluster takes a write until each one ends. "
                                "Without it they are kept to the node (NO_WRITE_TO_BINLOG)."},
             RunOnly, flag(&CommandLine::clusterWide)},
            {{{"cluster"}, "On a Galera node: runs on every node of its cluster, one node at a time, the node given "
                           "last; a node that is not synced is skipped (an error). Each node's statements are kept "
                           "to it."},
             RunOnly, flag(&CommandLine::cluster)},
            {{{"auto-repair"}, "With --check: repairs each table whose check found an error, then checks it again."},
             RunOnly, flag(&CommandLine::autoRepair)},
            {{{"f", "force"}, "A statement the server refuses for one table (a privilege missing, a lock waited for "
                              "too long) counts as that table's error, and the run goes on."},
             RunOnly, flag(&CommandLine::force)},
            {{{"lock-wait-timeout"}, "Waits at most this long for a table another session holds locked, every "
                                     "later query on the table queued behind the statement (0 to 31536000); "
                                     "instead of --busy-timeout.",
              "seconds"},
             RunOnly, wholeNumber(0, 31536000, "seconds", &CommandLine::lockWaitTimeout), ReplacedBy{"busy-timeout"}},
            {{{"busy-timeout"}, "A table another session holds (a transaction, a long query) is busy: no statement "
                                "waits for it, the tables after it go on, and it is tried again at the end, after a "
                                "pause that grows from 0.1 s to 1 s, until this long after its first try (0 to "
                                "31536000 seconds, or with d, h, m, s: 5m; 0: one try; default 300). Still busy "
                                "then: reported with who holds it, exit 3.",
              "seconds"},
             RunOnly, wholeSeconds(31536000, "5s, 10m", &CommandLine::busyTimeout)},
            {{{"max-queue"}, "A busy table's later try waits for its lock (a MyISAM or Aria REPAIR or OPTIMIZE in a "
                             "LOCK TABLES first); before another session has queued behind it this long, the run "
                             "ends its own statement (KILL QUERY ID; never a MyISAM or Aria REPAIR or OPTIMIZE that "
                             "has its lock) and tries the table again later (0 to 600000 ms, default 100). Needs "
                             "the PROCESS privilege; without it, no statement waits for a lock.",
              "ms"},
             RunOnly,
             wholeNumber(0, 600000, "milliseconds", [](CommandLine &line, int ms) { line.maxQueue = ms / 1000.0; })},
            {{{"max-load"}, "Before a table (at most once a second), waits while a status variable of the server "
                            "is over its limit, at most --max-wait (default Threads_running=25; several: a comma "
                            "between them; empty: none). Threads_running and Threads_connected leave out the run's "
                            "own connections; a variable the server lacks, or that is no number, is a usage error.",
              "variable=n"},
             RunOnly, loadLimits(&CommandLine::maxLoad)},
            {{{"critical-load"}, "Stops the run (exit 2; the tables not begun are counted as left) once a status "
                                 "variable of the server is over this limit (default Threads_running=50; empty: "
                                 "none; counted as --max-load's).",
              "variable=n"},
             RunOnly, loadLimits(&CommandLine::criticalLoad)},
            {{{"max-replica-lag"}, "On a primary: before each table, waits while a replica is more than this far "
                                   "behind or has stopped applying (0 to 31536000). The replicas are those the "
                                   "server lists (SHOW SLAVE HOSTS), or those given with --replica.",
              "seconds"},
             RunOnly, wholeNumber(0, 31536000, "seconds", &CommandLine::maxReplicaLag)},
            {{{"replica"}, "With --max-replica-lag: a replica to watch, reached with the same user, password and "
                           "TLS (repeatable; instead of those the server lists).",
              "host[:port]"},
             RunOnly},
            {{{"server"}, "Runs on this server, then on the next one given (repeatable), each over TCP with the "
                          "same user, password, TLS and options; one that cannot be reached is an error (exit 2) "
                          "and the run goes on.",
              "host[:port]"},
             RunOnly},
            {{{"servers-file"}, "Runs on the servers this file lists, one HOST[:PORT] a line (# comments), as "
                                "--server does; may be given more than once. A file that other users may write is "
                                "refused.",
              "path"},
             RunOnly},
            {{{"max-wait"}, "Waits at most this long before a table while a Galera cluster is in flow control, a "
                            "replica lags (--max-replica-lag) or the server's load is over --max-load, then stops "
                            "the run (exit 2; 1 to 31536000; default 600).",
              "seconds"},
             RunOnly, wholeNumber(1, 31536000, "seconds", &CommandLine::maxWait)},

            {{{"history"}, "Keeps the run history in this SQLite file (default "
                           "$XDG_STATE_HOME/check-database/history.sqlite, or under $HOME/.local/state, or "
                           "$STATE_DIRECTORY/history.sqlite): every statement and what it came to, by the server's "
                           "clock. With it, the tables least recently done go first, across databases.",
              "path"},
             RunOnly, path(&CommandLine::historyFile), ReplacedBy{"no-history"}},
            {{{"no-history"}, "Keeps no run history and reads none: the tables in the server's order."},
             RunOnly, flag(&CommandLine::noHistory), ReplacedBy{"history"}},
            {{{"history-show"}, "Shows what the run history holds of each table (of DATABASE, or of its TABLE, "
                                "where given), connecting to no server: its last statement of each kind, when, and "
                                "what it came to; and ends."}},
            {{{"if-needed"}, "Only the tables that need the statement, by the history and the server's figures: "
                             "OPTIMIZE where the free space (DATA_FREE, or inside the pages, estimated) passes "
                             "--free-share and --free-size; ANALYZE where never analyzed here, a MyISAM table "
                             "changed since, any Aria table, or the rows changed by --rows-changed since; CHECK "
                             "where not checked OK within --check-interval, changed or created since, when it "
                             "changed not known (InnoDB after a restart, Aria always), or found damaged; REPAIR "
                             "where the last check found damage or the table is marked as crashed. The others are "
                             "counted as not needed."},
             RunOnly, flag(&CommandLine::ifNeeded)},
            {{{"free-share"}, "--if-needed --optimize: the share of the table that must be free (default 20%).",
              "percent"},
             RunOnly, percentage("20", [](CommandLine &line, double share) { line.rules.freeShare = share; })},
            {{{"free-size"}, "--if-needed --optimize: the free space a table must have (default 16M; K, M, G).",
              "size"},
             RunOnly, size([](CommandLine &line, long long bytes) { line.rules.freeBytes = bytes; })},
            {{{"rows-changed"}, "--if-needed --analyze: the share of its rows that must have changed since the last "
                                "ANALYZE (default 10%).",
              "percent"},
             RunOnly, percentage("10", [](CommandLine &line, double share) { line.rules.rowsChanged = share; })},
            {{{"check-interval"}, "--if-needed --check: how long a check that found nothing holds (default 7d; "
                                  "seconds, or with d, h, m, s: 12h, 1d12h; up to 366d).",
              "duration"},
             RunOnly,
             timeSpan("7d, 1h30m", [](CommandLine &line, double seconds) { line.rules.checkInterval = seconds; })},
            {{{"time-limit"}, "Starts no statement after this long (one in progress finishes), nor one the history "
                              "predicts to end after it; the tables left are counted, no error, and go first in "
                              "the next run. Seconds, or with d, h, m, s: 90s, 30m, 1h30m (up to 366d).",
              "duration"},
             RunOnly, timeSpan("90s, 30m, 1h30m", &CommandLine::timeLimit)},
            {{{"max-lock"}, "Starts no MyISAM or Aria statement (it holds its table against every writer until it "
                            "ends, and cannot be ended safely) that the history predicts to take longer than this: "
                            "the table is not done, exit 3. Seconds, or with d, h, m, s: 30s, 2m (up to 366d; "
                            "default: no limit).",
              "duration"},
             RunOnly, timeSpan("30s, 2m", &CommandLine::maxLock)},
            {{{"dry-run"}, "Sends no maintenance statement: shows each table's plan, the statement it would get or "
                           "why not. Keeps nothing: reads the history where there is one, makes none, and leaves "
                           "--metrics-file as it is."},
             RunOnly, flag(&CommandLine::dryRun)},

            {{{"j", "parallel"}, "Sends the statements over this many connections at once (1 to 64; default 1). "
                                 "Output as with one.",
              "connections"},
             RunOnly, wholeNumber(1, 64, "connections", &CommandLine::parallel)},
            {{{"metrics-file"}, "At the end, writes the run's result in the Prometheus text format to this file "
                                "(for the node exporter). Only a regular file there is replaced, keeping its owner "
                                "and mode.",
              "path"},
             RunOnly, path(&CommandLine::metricsFile)},
            {{{"json"}, "One JSON object a line on standard output: one per statement and one per server, node, "
                        "database or table not done, then a summary."},
             RunOnly, flag(&CommandLine::json), ReplacedBy{"silent"}},
            {{{"s", "silent", "quiet"}, "Writes nothing but errors (not with --json)."},
             RunOnly, flag(&CommandLine::quiet), ReplacedBy{"json"}},
            {{{"v", "verbose"}, "Every table and its answer: the output without --silent (repeatable)."}, RunOnly},

            {{{"h", "host"}, "The server's host name.", "host"}, Anywhere, text(&CommandLine::host)},
            {{{"u", "user"}, "The user name to log in with.", "user"}, Anywhere, text(&CommandLine::user)},
            {{{"p", "password"}, "Asks for the password on the terminal. It is never taken from the command line."},
             Anywhere, flag(&CommandLine::askPassword)},
            {{{"P", "port"}, "The TCP port (0: the default), also in hexadecimal as the window takes it ($CEA, "
                             "0xCEA).",
              "port"},
             Anywhere, valueOf("a port number (0 to 65535)", portNumber, &CommandLine::port)},
            {{{"S", "socket"}, "The local socket, for host localhost.", "path"},
             Anywhere, path(&CommandLine::socket, " (without it, the option files' socket is used)")},
            {{{"protocol"}, "TCP or SOCKET.", "protocol"},
             Anywhere, valueOf("one this program speaks (TCP or SOCKET)", db::protocolNamed, &CommandLine::protocol)},
            {{{"default-character-set"}, "The connection's character set (default utf8mb4, which carries every "
                                         "name).",
              "charset"},
             Anywhere,
             valueOf("a character set the client library knows", characterSetName, &CommandLine::characterSet)},
            {{{"defaults-file"}, "Reads this option file only.", "file", true}},
            {{{"defaults-extra-file"}, "Reads this option file after the usual ones.", "file", true}},
            {{{"defaults-group-suffix"}, "Also reads the option groups with this suffix ([clientSUFFIX], "
                                         "[check-databaseSUFFIX], ...).",
              "suffix", true}},
            {{{"no-defaults"}, "Reads no option file.", {}, true}},
            {{{"print-defaults"}, "Shows the options the option files give, and ends.", {}, true}},
            {{{"compress"}, "Compresses the protocol (the client library's option)."}, Anywhere, forLibrary()},
            {{{"character-sets-dir"}, "The client library's folder of character set files.", "path"},
             Anywhere, forLibrary()},
            {{{"default-auth"}, "The client library's login plugin to try first.", "plugin"}, Anywhere, forLibrary()},
            {{{"plugin-dir"}, "The client library's folder of login plugins.", "path"}, Anywhere, forLibrary()},
            {{{"ssl"}, "Encrypts the connection (TLS), or fails."},
             Anywhere, flag([](CommandLine &line, bool on) { line.tls.enabled = on; })},
        };
        // One a TlsTexts entry, in its order.
        for (const db::TlsText &tls : db::TlsTexts)
            rows.push_back({{{tls.option}, tls.help, tls.valueName}, Anywhere,
                            text([member = tls.member](CommandLine &line, std::string value) {
                                // A pointer to a member of CommandLine cannot reach into
                                // `line.tls`, so a setter does the second step. `member` is copied
                                // into the lambda for each entry, which lets one loop body make a
                                // different setter each time.
                                line.tls.*member = std::move(value);
                            })});
        // Added after the loop so that --help shows the TLS texts between --ssl and
        // --ssl-verify-server-cert. The refused rows at the end have an empty description and
        // carry their reason in the fifth field. They need no reader, as giving one of them
        // already makes the parser fail.
        rows.insert(rows.end(), {
            {{{"ssl-verify-server-cert"}, "Verifies the server's certificate and host name."},
             Anywhere, flag([](CommandLine &line, bool on) { line.tls.verifyServerCert = on; })},
            {{{"?", "help"}, "Shows this help.", {}, true}},
            {{{"V", "version"}, "Shows the version.", {}, true}},

            // mariadb-check's options that are not taken, each saying why.
            {{{"1", "all-in-1"}, {}, {}, false,
              "each table gets a statement of its own here, so that a busy or damaged table is reported, retried "
              "and repaired alone; leave --all-in-1 out"}},
            {{{"flush"}, {}, {}, false,
              "FLUSH TABLES after each table would wait for every session that has the table open (a long query, "
              "a transaction) and hold the application's next queries behind it; leave --flush out (the table "
              "cache keeps what the server uses most)"}},
            {{{"fix-db-names"}, {}, {}, false,
              "renaming MySQL 5.0's #mysql50# database names is a step of an upgrade: run mariadb-upgrade"}},
            {{{"fix-table-names"}, {}, {}, false,
              "renaming MySQL 5.0's #mysql50# table names is a step of an upgrade: run mariadb-upgrade"}},
            {{{"#", "debug"}, {}, {}, false,
              "this program has no debug trace: --dry-run shows each table's statement, and the server's general "
              "log shows what was sent"}},
            {{{"debug-check"}, {}, {}, false, "this program has no memory and file report: leave --debug-check out"}},
            {{{"debug-info"}, {}, {}, false,
              "this program has no report of its resources: the summary gives each run's time"}},
        });
        return rows;
    }();
    return rows;
}

// The option with `name` among its names, for the steps that read it by
// hand.
const Option &optionNamed(std::string_view name)
{
    // Only whole names match; prefixes are the business of the parser's own lookup. The reference
    // points into the static table, so it stays valid and is the very key that the parser uses.
    for (const Row &row : rows())
        if (std::find(row.option.names.begin(), row.option.names.end(), name) != row.option.names.end())
            return row.option;
    // No input of the user's leads here: the names asked for are literals in this code, or the
    // words of MaintenanceCommand and StatementVariant. A new command or variant therefore needs a
    // row with its word, or reading the arguments throws.
    throw std::logic_error("no option is named " + std::string(name));
}

// The parser's view of the table.
std::vector<const Option *> allOptions()
{
    // The pointers lead into the static table and outlive any parser made from them. Parsers built
    // by separate calls, as in helpText and parse, thus share the same options.
    std::vector<const Option *> all;
    for (const Row &row : rows())
        all.push_back(&row.option);
    return all;
}

// mariadb-check's long names: where a prefix could name several options
// here, the one that is mariadb-check's is taken (--qu: --quick, not --quiet).
const std::vector<std::string_view> PeerNames{
    "all-databases", "all-in-1", "analyze", "auto-repair", "character-sets-dir", "check", "check-only-changed",
    "check-upgrade", "compress", "databases", "debug", "debug-check", "debug-info", "default-auth",
    "default-character-set", "extended", "fast", "fix-db-names", "fix-table-names", "flush", "force", "help", "host",
    "medium-check", "optimize", "password", "persistent", "plugin-dir", "port", "process-tables", "process-views",
    "protocol", "quick", "repair", "silent", "skip-database", "socket", "ssl", "ssl-ca", "ssl-capath", "ssl-cert",
    "ssl-cipher", "ssl-crl", "ssl-crlpath", "ssl-key", "ssl-verify-server-cert", "tables", "tls-version", "use-frm",
    "user", "verbose", "version", "write-binlog"};

// The run option that names `command`, for messages.
std::string runOption(const MaintenanceCommand *command)
{
    // Works because a command's name is also the long name of its run option, the same link by
    // which parse finds the option for each command.
    return "--" + std::string(command->name);
}

// This text is wrapped by hand and appended as it stands, whereas the option descriptions are
// wrapped when the help is built. A change here has to keep the line breaks and the indent itself.
constexpr std::string_view ExitCodes =
    "\nExit codes of a run:\n"
    "  0    every table answered without an error (tables --if-needed left out, or --time-limit left\n"
    "       for the next run, are none)\n"
    "  1    a usage error (also a --max-load or --critical-load variable the server lacks)\n"
    "  2    could not connect, or the server refused a statement (the run stops there; with --force only\n"
    "       a lost connection does); of several servers or a cluster's nodes, one not reached or lost\n"
    "       (the others are done); the server's load over --critical-load, or a wait over --max-wait\n"
    "       (the run stops)\n"
    "  3    at least one table answered with an error (a corrupt table, a broken view), or lost rows in\n"
    "       its repair, or was still busy (held by another session) when --busy-timeout was over, or was\n"
    "       not started as --max-lock predicted it too long; with --force, a table whose statement the\n"
    "       server refused or a database that could not be listed; a cluster's node skipped (not\n"
    "       Synced, not a member). A table --auto-repair mended is no error (counted as repaired)\n"
    "  4    the output could not be written (a closed pipe, a full disk; the run stopped), or the\n"
    "       metrics file\n"
    "  130  interrupted (Ctrl+C, SIGTERM or SIGHUP): the first stops after the statement in progress, a\n"
    "       second gives up the wait for it at once (the server finishes it on its own), both write the\n"
    "       summary; a third exits at once without it\n"
    "\nWithout a run option the window opens, its fields filled from the options given.\n"
    "Options may also come from the option files' groups [client], [client-server],\n"
    "[client-mariadb], mariadb-check's [mysqlcheck] and [mariadb-check], and [check-database];\n"
    "the command line comes first, then the option files, then the environment\n"
    "(MYSQL_UNIX_PORT). [check-database] takes the program's own options too (quick,\n"
    "parallel=2, ...; in the client groups they are passed over with a warning), and wins over\n"
    "mariadb-check's groups; the command line's replace them, also one of two that exclude each\n"
    "other (--busy-timeout and --lock-wait-timeout, --json and --silent, --history and\n"
    "--no-history). As for every MariaDB client, a unique prefix names an option (one that could\n"
    "name several here but names one of mariadb-check's is that one: --qu is --quick),\n"
    "--loose-NAME is a warning where NAME is unknown, an on/off option is turned off by\n"
    "--skip-NAME, --disable-NAME or --NAME=0, on by --enable-NAME or --NAME=1, and an option with\n"
    "a value has its default again after --skip-NAME. mariadb-check's -1/--all-in-1, --flush,\n"
    "--fix-db-names, --fix-table-names, -#/--debug, --debug-check and --debug-info are refused,\n"
    "saying why.\n";

CommandLine usageError(const std::string &message)
{
    // Starts from a fresh CommandLine, so nothing a failed step had half filled in gets out.
    // Warnings gathered up to then are dropped with it; only `mode` and `error` are set.
    CommandLine line;
    line.mode = CommandLine::UsageError;
    line.error = message;
    return line;
}

// DATABASE.TABLE, each part as it is up to the first dot, or in backquotes
// (a backquote doubled inside): `we.ird`.`a`. None when it is not that.
std::optional<std::pair<std::string, std::string>> qualifiedName(const std::string &text)
{
    // Shared by both calls of `part`: each starts where the one before stopped and leaves `at` on
    // the first character it did not use.
    std::size_t at = 0;
    // `last` matters only for a name without backquotes: the database ends at the first dot, while
    // the table takes all that is left. "db.a.b" is thus the table "a.b" in "db".
    auto part = [&text, &at](bool last) -> std::optional<std::string> {
        std::string name;
        if (at < text.size() && text[at] == '`') {
            for (++at; at < text.size(); ++at) {
                if (text[at] != '`') {
                    name += text[at];
                } else if (at + 1 < text.size() && text[at + 1] == '`') {
                    // A doubled backquote stands for one in the name, so `a``b` is read as a, a
                    // backquote and b. The extra step below skips the second of the pair, which
                    // would otherwise be taken for the closing one.
                    name += '`';
                    ++at;
                } else {
                    // Moves past the closing backquote, so that the caller finds the dot, or the
                    // end of the text, at `at`. Two backquotes with nothing between them are an
                    // empty name and refused.
                    ++at;
                    return name.empty() ? std::nullopt : std::optional(name);
                }
            }
            return std::nullopt; // no closing backquote
        }
        const std::size_t end = last ? text.size() : text.find('.', at);
        // Covers a text without a dot ("db"), one that starts with a dot (".t") and one that stops
        // after it ("db."), where the table would be empty.
        if (end == std::string::npos || end == at)
            return std::nullopt;
        name = text.substr(at, end - at);
        at = end;
        return name;
    };
    const std::optional<std::string> database = part(false);
    // After a name in backquotes any character can follow, so the dot has to be checked: "`a`b.c"
    // is refused here. For "`we.ird`.`a`" the first part ends with `at` at 8, on the dot between
    // the two.
    if (!database || at >= text.size() || text[at] != '.')
        return std::nullopt;
    ++at;
    const std::optional<std::string> table = part(true);
    // A table without backquotes runs to the end of the text; one with them may leave something
    // over, as in "db.`t`x", which is no valid name.
    if (!table || at != text.size())
        return std::nullopt;
    return std::pair{*database, *table};
}

// Each name once, where first given.
void addOnce(std::vector<std::string> &names, const std::string &name)
{
    // A linear search instead of a set, since the order in which the names were given has to
    // survive. The comparison is exact, so names that differ in case are both kept.
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

// A password given on the command line can be read by every user of the
// machine (ps, /proc/PID/cmdline): it is refused, not used. Given as -pX, or
// as --password=X under any prefix of the name that mariadb-check takes for
// it (--pa=X), loose or not.
bool givesPassword(std::string_view argument)
{
    // -p alone is two characters long and passes: it asks for the password and gives none away.
    if (argument.substr(0, 2) == "-p" && argument.size() > 2)
        return true;
    // Without an equals sign the argument carries no password: --password alone means to ask for
    // it.
    if (argument.substr(0, 2) != "--" || argument.find('=') == std::string_view::npos)
        return false;
    std::string_view name = argument.substr(2, argument.find('=') - 2);
    if (name.substr(0, 6) == "loose-")
        name.remove_prefix(6);
    // A name is a match when it equals the beginning of "password" of the same length. "pa" and
    // "pass" match, "par" does not, so --par=4 can still mean --parallel; one longer than
    // "password" never matches. A single p is left out because it begins the names of many
    // options.
    return name.size() >= 2 && std::string_view("password").substr(0, name.size()) == name;
}

} // namespace

std::string CommandLine::helpText()
{
    // This parser never reads an argument; it is made only to have optionsHelp lay out the table.
    // The options listed are therefore the very ones that parse accepts, minus those the parser
    // leaves out as refused.
    return "Usage: check-database [options] [DATABASE [TABLE...]]\n"
           "       check-database [options] --databases DATABASE...\n"
           "       check-database [options] --all-databases\n"
           "       check-database [--history=PATH] --history-show [DATABASE [TABLE]]\n"
           "Runs ANALYZE, CHECK, OPTIMIZE or REPAIR TABLE on every table of a MySQL or MariaDB database:\n"
           "in its window, or from the command line with a run option.\n"
           "\nOptions:\n"
           + ArgumentParser(allOptions()).optionsHelp()
           + "\nArguments:\n" + helpEntry("database", "The database (the window: the one to connect to).")
           + helpEntry("tables", "Its tables; without them, every one.") + std::string(ExitCodes);
}

std::vector<std::string> CommandLine::runOnlyOptions()
{
    std::vector<std::string> options;
    // The run options themselves (--check and the like) are not marked runOnly, and neither is
    // --history-show, so they do not appear here.
    for (const Row &row : rows())
        if (row.runOnly)
            options.push_back(row.option.longForm());
    return options;
}

namespace {

// Drops the addresses that name a server named before (a host without a
// port is on `port`), so that each is run once, in the order first named.
void onceEach(std::vector<std::string> &addresses, int port)
{
    std::set<std::pair<std::string, int>> seen;
    // The predicate has a side effect: it records each address as it goes. The first to insert its
    // key stays and a later one with the same key is erased, which keeps the order of first
    // mention.
    std::erase_if(addresses, [&](const std::string &text) {
        const ServerAddress address = ServerAddress::parse(text);
        // The host is compared in lower case and a missing port filled in, so with `port` 3306
        // "DB1" and "db1:3306" are the same key. emplace reports false in `second` when the key
        // was already there, and that is what marks the address for removal.
        return !seen.emplace(db::asciiLowercase(address.host), address.port ? address.port : port).second;
    });
}

// The program reads its own options from [check-database] alone: one found
// in [client] or another client group is said, with where it belongs; so is
// a loose- option there that neither the library nor the program knows, as
// MariaDB's clients say it.
void warnOfOptionsNotTaken(const db::OptionFiles &files, ArgumentParser &parser,
                           std::vector<std::string> &warnings)
{
    for (const auto &[argument, where] : files.unknownToLibrary) {
        // The arguments come in the form "--name", so the first two characters are dashes. The
        // name is then compared without any "loose-" in front, while the warning about an unknown
        // option shows the argument in full.
        const std::string written = argument.substr(2);
        const bool loose = written.rfind("loose-", 0) == 0;
        const std::string name = loose ? written.substr(6) : written;
        // Names of one letter are left out, as the table lists letters beside long names and a
        // letter is not how an option file names an option. Options for the command line only are
        // skipped too: telling the user to move them to [check-database] would be wrong, since
        // they are refused there as well.
        if (name.size() > 1 && std::any_of(rows().begin(), rows().end(), [&name](const Row &row) {
                return !row.option.commandLineOnly
                       && std::find(row.option.names.begin(), row.option.names.end(), name) != row.option.names.end();
            }))
            warnings.push_back(where + ": " + name + " is passed over: this program reads its own "
                               "options from its group [check-database] only");
        else if (loose && !parser.knows(name))
            warnings.push_back(where + ": unknown option '" + argument + "' passed over");
    }
}

// Of two options that exclude each other, one on the command line replaces
// one from an option file: true where `option` is the file's, so replaced.
bool replaced(const ArgumentParser &parser, const Option &option, const Option &by)
{
    // False when both options come from the same place, be it two in a file or two on the command
    // line. Such a pair is then left for the later checks to report as a contradiction instead of
    // one silently giving way.
    return parser.isSet(option) && !parser.givenOnCommandLine(option) && parser.givenOnCommandLine(by);
}

// The option files the options name (none with --no-defaults), read and
// judged.
Problem readOptionFiles(const ArgumentParser &parser, CommandLine &line)
{
    const Option &noDefaults = optionNamed("no-defaults"), &defaultsFile = optionNamed("defaults-file");
    // The two bools add up to a count, so this is true only when both were given.
    if (parser.isSet(noDefaults) + parser.isSet(defaultsFile) > 1)
        return "--no-defaults and --defaults-file exclude each other";
    const std::string extraOptionFile = parser.value(optionNamed("defaults-extra-file"));
    if (!extraOptionFile.empty() && (parser.isSet(noDefaults) || parser.isSet(defaultsFile)))
        return "--defaults-extra-file goes with the usual option files only";
    // Leaves `line.options` without a value. parse and connectionSettings test for that and skip
    // whatever concerns option files.
    if (parser.isSet(noDefaults))
        return std::nullopt;
    // The list is the order of reading: --defaults-file replaces it entirely,
    // --defaults-extra-file goes on at its end. The two cannot meet here, as that pair was refused
    // above.
    std::vector<std::string> files = db::standardOptionFiles();
    if (parser.isSet(defaultsFile))
        files = {parser.value(defaultsFile)};
    else if (!extraOptionFile.empty())
        files.push_back(extraOptionFile);
    // The library would pass over a file it cannot read without a word: a
    // file named on the command line must be there.
    for (const std::string &file : {parser.value(defaultsFile), extraOptionFile})
        if (!file.empty() && ::access(file.c_str(), R_OK) != 0)
            return "cannot read the option file '" + file + "'";
    try {
        // Filling `line.options` also tells the later code that option files were read. A failure
        // arrives as an exception and is turned into text, to be reported like the problems of the
        // other steps.
        line.options = db::readOptionFiles(files, parser.value(optionNamed("defaults-group-suffix")));
    } catch (const db::OptionFileError &error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Every row that reads itself, in the table's order: the first problem.
Problem readRows(const ArgumentParser &parser, CommandLine &line)
{
    for (const Row &row : rows()) {
        // A replaced row is not read at all, so the file's value never enters `line`. With a
        // history path in a file and --no-history on the command line, `historyFile` stays unset,
        // and readRun can test the two members for a contradiction without asking where they came
        // from.
        if (!row.read
            || (!row.replacedBy.name.empty() && replaced(parser, row.option, optionNamed(row.replacedBy.name))))
            continue;
        // Stops at the first problem and leaves the later rows unread. The half-filled `line` does
        // no harm, because parse answers with a new one made by usageError.
        if (const Problem problem = row.read(parser, row.option, line))
            return problem;
    }
    return std::nullopt;
}

// What the rows do not read: the views, the ignored tables, the statement
// variants, the servers and replicas, and the options that exclude each
// other.
Problem readRun(const ArgumentParser &parser, CommandLine &line)
{
    const Option &processViews = optionNamed("process-views");
    if (parser.isSet(processViews)) {
        const std::string views = db::asciiLowercase(parser.value(processViews));
        // These are values that mariadb-check's scripts may pass. They get an answer of their own,
        // with the way to reach the same end here, before the general test below would call them
        // neither YES nor NO.
        if (views == "upgrade" || views == "upgrade_from_mysql")
            return "--process-views=" + parser.value(processViews)
                   + ": a view's upgrade is a step of mariadb-upgrade; here --check --check-upgrade --auto-repair "
                     "sends REPAIR VIEW to a view an older server made";
        // The value is optional, so --process-views alone gives "" and means YES. The comparison
        // is made in lower case, but the message repeats the value as the user wrote it.
        if (views != "" && views != "yes" && views != "no")
            return "--process-views: '" + parser.value(processViews) + "' is not YES or NO";
        // `skipViews` was set by readRows from --skip-views, so that step must have run.
        // --skip-views together with --process-views=NO says the same thing twice and is allowed.
        if (line.tables.skipViews && views != "no")
            return "--skip-views and --process-views exclude each other";
        // This cannot undo --skip-views: had it been given with any other value, the test above
        // would have returned already.
        line.tables.skipViews = views == "no";
    }
    // Only an explicit off has the value "0"; an option not given has "", and one given plainly or
    // with =1 changes nothing.
    if (parser.value(optionNamed("process-tables")) == "0")
        return "--skip-process-tables: views alone are not a run of their own here; name the views, or leave "
               "the tables out with --ignore-table";
    if (parser.isSet(optionNamed("verbose")) && parser.isSet(optionNamed("silent")))
        return "--verbose and --silent exclude each other";
    for (const std::string &name : parser.values(optionNamed("ignore-table"))) {
        const std::optional<std::pair<std::string, std::string>> table = qualifiedName(name);
        if (!table)
            return "--ignore-table: '" + name
                   + "' is not DATABASE.TABLE (`DATABASE`.`TABLE` where a name holds a dot)";
        line.tables.ignored.insert(*table);
    }
    // Walks the variants rather than the options, because several variants can share a word, as
    // QUICK exists for CHECK and for REPAIR; the one option then adds each of them. Whether a
    // variant suits the run's command is left to checkRun, since this step also runs for the
    // window.
    for (const StatementVariant &variant : StatementVariant::All)
        if (parser.isSet(optionNamed(variant.word)))
            line.variants.push_back(&variant);
    // Both, where neither is an option file's that the other, on the
    // command line, replaces.
    const Option &lockWait = optionNamed("lock-wait-timeout"), &busy = optionNamed("busy-timeout");
    // With busy-timeout in an option file and --lock-wait-timeout on the command line, the second
    // `replaced` is true and nothing is reported. Given both in the same place, neither is
    // replaced and the contradiction stands.
    if (parser.isSet(lockWait) && !replaced(parser, lockWait, busy) && parser.isSet(busy)
        && !replaced(parser, busy, lockWait))
        return "--lock-wait-timeout waits for a held table, --busy-timeout tries it again later: give one of them";
    for (const auto &[option, addresses] : {std::pair{&optionNamed("replica"), &line.replicas},
                                            std::pair{&optionNamed("server"), &line.servers}})
        for (const std::string &address : parser.values(*option)) {
            try {
                // What is stored is the address as ServerAddress writes it and not the user's
                // spelling, so one that cannot be parsed is reported now and not in the middle of
                // a run.
                addresses->push_back(ServerAddress::parse(address).text());
            } catch (const std::invalid_argument &problem) {
                // Starts with the option's long form and a colon, as valueOf's messages do, so
                // that located() can add the option file's line.
                return option->longForm() + ": " + problem.what();
            }
        }
    for (const std::string &file : parser.values(optionNamed("servers-file"))) {
        try {
            // Servers from files come after all those given with --server, wherever the options
            // stood among the arguments. The strings are moved out of the temporary list, hence
            // the loop variable that is not const.
            for (std::string &address : readServersFile(file))
                line.servers.push_back(std::move(address));
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
    }
    // Done once both sources have been added, so a server named by --server and again in a file is
    // run once. It needs the port that readRows stored; unset or 0 means 3306, and with
    // --port=3307 "db1" and "db1:3306" are two different servers.
    for (std::vector<std::string> *addresses : {&line.servers, &line.replicas})
        onceEach(*addresses, line.port && *line.port ? *line.port : 3306);
    // Both members are set only when the two options came from the same place, as readRows has
    // already dropped the one that gave way to the command line.
    if (line.historyFile && line.noHistory)
        return "--history and --no-history exclude each other";
    if (line.metricsFile) {
        try {
            // The path is checked before the run, so one that cannot be used is a usage error at
            // the start and does not show up only when the result is to be written.
            checkMetricsPath(*line.metricsFile);
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
    }
    return std::nullopt;
}

// The window takes no run's options, and one database at most.
Problem checkWindow(const ArgumentParser &parser, CommandLine &line)
{
    // The option files' run options are for runs: the window opens as ever.
    for (const Row &row : rows())
        if (row.runOnly && parser.givenOnCommandLine(row.option))
            return row.option.longForm() + " needs a run option (--check, --analyze, --optimize or --repair)";
    const std::vector<std::string> &positional = parser.positionalArguments();
    // In the window the first argument is a database and a second would be a table, which has no
    // place there. None at all is fine and leaves `databases` empty.
    if (positional.size() > 1)
        return "the window connects to one database; a run option takes tables";
    line.databases = positional;
    return std::nullopt;
}

// The run's options together: none that would be taken and do nothing, and
// the databases and tables to run on.
Problem checkRun(const ArgumentParser &parser, CommandLine &line)
{
    // Commands are compared by address: `line.command` points at one of MaintenanceCommand's own
    // objects, set by parse. This step runs only when it is not null.
    if (line.autoRepair && line.command != &MaintenanceCommand::Check)
        return "--auto-repair goes with --check only";
    // CHECK alone sends nothing that could be logged or replicated, so the option would be taken
    // and have no effect. --auto-repair is the exception in this test and in the similar ones
    // below, because its REPAIR statements are subject to the option.
    if (line.noWriteToBinlog && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return "--skip-write-binlog does nothing for --check without --auto-repair: CHECK TABLE is "
                              "never written to the binary log";
    if (line.clusterWide && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return "--cluster-wide does nothing for --check without --auto-repair: CHECK TABLE is never "
                              "sent to the other nodes";
    if (line.clusterWide && line.cluster)
        return "--cluster and --cluster-wide exclude each other: --cluster keeps each node's "
                              "statements to it";
    // The two ask for opposite things: one sends each statement to every node, the other keeps it
    // where it runs.
    if (line.clusterWide && line.noWriteToBinlog)
        return "--cluster-wide and --skip-write-binlog exclude each other";
    if (line.maxReplicaLag && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return "--max-replica-lag does nothing for --check without --auto-repair: CHECK TABLE is "
                              "never replicated";
    // The message names the option that was given. At most one of them can be set at this point,
    // since the pair was refused above. The first piece is a std::string so that the others can be
    // joined to it.
    if (line.maxReplicaLag && (line.clusterWide || line.cluster))
        return std::string("--max-replica-lag does nothing with ") + (line.clusterWide ? "--cluster-wide" : "--cluster")
               + ": a Galera cluster's nodes are waited for by flow control";
    if (line.maxReplicaLag && line.noWriteToBinlog)
        return "--max-replica-lag and --skip-write-binlog exclude each other: the statements are "
                              "not replicated";
    // `servers` already holds the addresses of both --server and --servers-file, so one test
    // covers the two options. onceEach has removed repeats but never empties a list, so the test
    // is still true when either option named a server.
    if (!line.servers.empty() && parser.isSet(optionNamed("host")))
        return "--server and --servers-file name the servers: not with --host";
    if (!line.replicas.empty() && !line.maxReplicaLag)
        return "--replica goes with --max-replica-lag";
    // As with the history options, both are true only if neither replaced the other in readRows.
    if (line.quiet && line.json)
        return "--silent and --json exclude each other: --json writes every table";
    // --if-needed's rules, each for its own command.
    for (const auto &[option, command] : {std::pair{&optionNamed("free-share"), &MaintenanceCommand::Optimize},
                                          std::pair{&optionNamed("free-size"), &MaintenanceCommand::Optimize},
                                          std::pair{&optionNamed("rows-changed"), &MaintenanceCommand::Analyze},
                                          std::pair{&optionNamed("check-interval"), &MaintenanceCommand::Check}})
        if (parser.isSet(*option) && (!line.ifNeeded || line.command != command))
            return option->longForm() + " goes with --if-needed " + runOption(command) + " only";
    // A variant option fits the run's statement, or the repair of --auto-repair.
    for (const Row &row : rows()) {
        // For one option, collects the commands its variants belong to, for the message, and notes
        // whether one of them fits this run. Going by rows reports each option once, even where it
        // stands for several variants.
        std::string fits;
        bool given = false, fitting = false;
        for (const StatementVariant *variant : line.variants) {
            // A variant's word is compared with the last of the option's names, so a variant must
            // use the long name that stands last in its row. A word matching an earlier name would
            // pass unchecked here.
            if (variant->word != row.option.names.back())
                continue;
            given = true;
            fits += (fits.empty() ? "" : " or ") + runOption(variant->command);
            // One fitting variant is enough. With --check --quick, the CHECK variant fits and the
            // REPAIR one stays in the list; statementOptions hands the whole list to optionsWith
            // together with the command. With --auto-repair a variant of REPAIR alone, such as
            // --use-frm, is accepted beside --check.
            fitting = fitting || variant->command == line.command
                      || (line.autoRepair && variant->command == &MaintenanceCommand::Repair);
        }
        if (given && !fitting)
            return row.option.longForm() + " goes with " + fits + " only";
    }

    const std::vector<std::string> &positional = parser.positionalArguments();
    // --tables overrides --databases, as in mariadb-check.
    const bool databases = parser.isSet(optionNamed("databases")) && !parser.isSet(optionNamed("tables"));
    if (databases && line.allDatabases)
        return "--databases and --all-databases exclude each other";
    // The order of these branches matters: --all-databases is the one case in which having no
    // arguments is right, so it must come before the test for an empty list.
    if (line.allDatabases) {
        if (!positional.empty())
            return "--all-databases and database names exclude each other";
    } else if (positional.empty()) {
        return "name the database to run on, or give --databases or --all-databases";
    } else if (databases) {
        // With --databases each argument is a database. A repeated one is dropped, so that its
        // tables are not run over twice.
        for (const std::string &database : positional)
            addOnce(line.databases, database);
    } else {
        // Otherwise the first argument is the database and the rest are its tables. With no
        // further argument `tables.named` stays empty, which the help defines as every table.
        line.databases = {positional.front()};
        for (auto table = positional.begin() + 1; table != positional.end(); ++table)
            addOnce(line.tables.named, *table);
    }
    // `databases` is false when --tables overrode it, so --skip-database is refused there as well:
    // with a single database named there is nothing to leave out.
    if (!line.skippedDatabases.empty() && !line.allDatabases && !databases)
        return "--skip-database goes with --databases or --all-databases";
    return std::nullopt;
}

// A problem with a value that an option file gave names the file and line.
std::string located(const std::string &problem, const ArgumentParser &parser)
{
    // The option is recognized by the text of the message. The colon belongs to the comparison, so
    // that "--server:" does not match a message about --servers-file. whereGiven is empty for a
    // value from the command line, and such a message is returned unchanged, as is one that starts
    // in another way.
    for (const Row &row : rows())
        if (problem.rfind(row.option.longForm() + ":", 0) == 0 && !parser.whereGiven(row.option).empty())
            return parser.whereGiven(row.option) + ": " + problem;
    return problem;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string> &arguments)
{
    // Looks at the raw arguments before any parser does, so that a password given there is not
    // stored and does not appear in an error message. What follows "--" is no option and is not
    // examined.
    for (const std::string &argument : arguments) {
        if (argument == "--")
            break;
        if (givesPassword(argument))
            return usageError(
                "a password on the command line is refused: every user of this machine can read a program's "
                "arguments. Give -p alone to be asked for it, or put it in an option file (password=... in the "
                "[client] or [check-database] group of ~/.my.cnf, readable by you alone).");
    }

    ArgumentParser parser(allOptions(), PeerNames);
    // The first pass takes the command line alone, because the options that decide which option
    // files to read can come from nowhere else.
    if (!parser.parse(arguments))
        return usageError(parser.error());

    CommandLine line;
    // Answered before the option files are read, as is --version, so that a file that is missing
    // or cannot be read does not keep the user from the help.
    if (parser.isSet(optionNamed("help"))) {
        line.mode = Help;
        return line;
    }
    if (parser.isSet(optionNamed("version"))) {
        line.mode = Version;
        return line;
    }
    if (const Problem problem = readOptionFiles(parser, line))
        return usageError(*problem);
    // The program's own options in its option group come before the
    // arguments, which win over them.
    if (line.options && !line.options->programOptions.empty()) {
        // The second pass starts over with the files' options in front of the same arguments. From
        // here on `parser` answers for both, and whereGiven and givenOnCommandLine can tell them
        // apart. It is left out when the files hold no options of the program's own.
        std::vector<ArgumentParser::FileOption> fromFiles;
        for (const auto &[argument, where] : line.options->programOptions)
            fromFiles.push_back({argument, where});
        if (!parser.parse(fromFiles, arguments))
            return usageError(parser.error());
    }
    if (line.options) {
        // The warnings are put in order: those from reading the files, then options found in the
        // wrong group, then the parser's own. The parser's are taken after the second pass, so
        // that they cover the files' options too.
        line.warnings = line.options->warnings;
        warnOfOptionsNotTaken(*line.options, parser, line.warnings);
    }
    line.warnings.insert(line.warnings.end(), parser.warnings().begin(), parser.warnings().end());
    // Comes after the warnings have been gathered, so they are there to be shown along with the
    // options.
    if (parser.isSet(optionNamed("print-defaults"))) {
        line.mode = PrintDefaults;
        return line;
    }
    // Returns before the run options are looked at and before readRows, so this mode reads the few
    // options it needs by hand. A run option given beside it is neither used nor refused.
    if (parser.isSet(optionNamed("history-show"))) {
        line.mode = ShowHistory;
        const std::vector<std::string> &positional = parser.positionalArguments();
        if (positional.size() > 2)
            return usageError("--history-show takes at most a database and a table");
        line.shownDatabase = positional.empty() ? std::string() : positional[0];
        line.shownTable = positional.size() < 2 ? std::string() : positional[1];
        // An unset `historyFile` means the default place. An empty path is refused just below, as
        // path() would have refused it had its row been read.
        if (parser.isSet(optionNamed("history")))
            line.historyFile = parser.value(optionNamed("history"));
        if (parser.isSet(optionNamed("no-history")) || (line.historyFile && line.historyFile->empty()))
            return usageError("--history-show needs a history: --history=PATH, or none for the default");
        return line;
    }

    // Each run option is named for its command.
    for (const MaintenanceCommand *command : {&MaintenanceCommand::Check, &MaintenanceCommand::Analyze,
                                              &MaintenanceCommand::Optimize, &MaintenanceCommand::Repair}) {
        if (!parser.isSet(optionNamed(command->name)))
            continue;
        // A command already stored means this is the second run option found. The loop goes
        // through the commands in a fixed order, so the message names all four rather than the two
        // that were given.
        if (line.command)
            return usageError("only one of --check, --analyze, --optimize and --repair at a time");
        line.command = command;
    }
    line.mode = line.command ? Run : Window;

    // The order is needed: readRun uses the port, the view setting and the history members that
    // readRows filled in, and checkRun judges the variants, servers and replicas that readRun
    // collected. The functions share one signature, which lets them stand in one list and the last
    // be chosen by the mode.
    for (const auto step : {readRows, readRun, line.mode == Window ? checkWindow : checkRun})
        if (const Problem problem = step(parser, line))
            return usageError(located(*problem, parser));
    return line;
}

db::ConnectionSettings CommandLine::connectionSettings() const
{
    db::ConnectionSettings settings;
    // Here an option not given and one given empty become the same: an empty string, or 0 for the
    // port. The option files fill in the settings afterwards, following the precedence the help
    // describes.
    settings.host = host.value_or(std::string());
    settings.user = user.value_or(std::string());
    settings.port = port.value_or(0);
    settings.socket = socket.value_or(std::string());
    settings.protocol = protocol;
    settings.characterSet = characterSet;
    settings.tls = tls;
    if (options)
        options->fillIn(settings);
    // After the option files' text, so that they win over it.
    if (!libraryOptions.empty()) {
        // Keeps the option files' text and adds a group of the program's own behind it, with one
        // line for each option, such as "compress" or "plugin-dir=PATH". This has to follow
        // fillIn, so that the files' text is already in place; without option files the text
        // starts out empty.
        std::string text = settings.optionText.value_or(std::string()) + "[" + db::OwnOptionGroup + "]\n";
        for (const std::string &option : libraryOptions)
            text += option + "\n";
        settings.optionText = text;
    }
    return settings;
}

StatementOptions CommandLine::statementOptions(const MaintenanceCommand &run, bool afterRepair) const
{
    // `run` need not be the command line's own command: runRequest also asks for REPAIR and CHECK.
    // All the variants are handed over each time, so choosing those that belong to `run` is up to
    // optionsWith.
    StatementOptions statement = optionsWith(run, variants, afterRepair);
    statement.noWriteToBinlog = noWriteToBinlog;
    statement.force = force;
    return statement;
}

RunRequest CommandLine::runRequest(RunHistory *history) const
{
    RunRequest request;
    request.command = command;
    // Dereferences `command`, so this method may be called only on a command line in Run mode,
    // where parse has set it.
    request.options = statementOptions(*command);
    request.autoRepair = autoRepair;
    // Filled in whether or not --auto-repair was given; `autoRepair` tells the run whether to use
    // these two. The check options are asked for with `afterRepair` true, as they are for the
    // second look at a table that has been repaired.
    request.repairOptions = statementOptions(MaintenanceCommand::Repair);
    request.checkOptions = statementOptions(MaintenanceCommand::Check, true);
    // Names its fields, which C++ requires in the order of their declaration, so reordering the
    // scope's members means reordering them here. `force` goes both into the scope and into each
    // set of statement options.
    request.scope = {.databases = databases,
                     .allDatabases = allDatabases,
                     .skippedDatabases = skippedDatabases,
                     .tables = tables,
                     .force = force};
    request.parallel = parallel;
    request.lockWaitTimeout = lockWaitTimeout;
    request.busyTimeout = busyTimeout;
    request.maxQueue = maxQueue;
    request.maxWait = maxWait;
    request.maxLoad = maxLoad;
    request.criticalLoad = criticalLoad;
    request.timeLimit = timeLimit;
    request.maxLock = maxLock;
    request.clusterWide = clusterWide;
    request.noWriteToBinlog = noWriteToBinlog;
    request.maxReplicaLag = maxReplicaLag;
    request.replicas = replicas;
    // Only the pointer is handed on, so the history must outlive the request. `servers` and
    // `cluster` are not copied into the request; a caller that acts on them reads them from the
    // CommandLine.
    request.history = history;
    request.ifNeeded = ifNeeded;
    request.rules = rules;
    request.dryRun = dryRun;
    return request;
}

#include "cli/command_line.h"

#include <QCommandLineParser>
#include "cli/metrics_file.h"
#include "cli/server_list.h"
#include "cli/utf8.h"
#include "core/str_to_int.h"

#include <unistd.h>

namespace {

// Every option, in the order --help lists them. Letters and names as the
// MariaDB clients (mariadb-check) have them.
struct Options {
    QCommandLineOption check{"check", "Checks every table (CHECK TABLE)."};
    QCommandLineOption analyze{"analyze", "Analyzes every table (ANALYZE TABLE)."};
    QCommandLineOption optimize{"optimize", "Optimizes every table (OPTIMIZE TABLE)."};
    QCommandLineOption repair{"repair", "Repairs every table (REPAIR TABLE)."};

    QCommandLineOption databases{{"B", "databases"}, "Every argument is a database, not a table."};
    QCommandLineOption allDatabases{{"A", "all-databases"},
                                    "Every database but information_schema, performance_schema and sys."};
    QCommandLineOption skipDatabase{"skip-database", "Leaves this database out (repeatable).", "name"};
    QCommandLineOption ignoreTable{"ignore-table", "Leaves this table out (repeatable; `db`.`table` where a name "
                                                   "holds a dot).", "db.table"};
    QCommandLineOption skipViews{"skip-views", "Leaves views out."};

    QCommandLineOption quick{{"q", "quick"}, "CHECK: QUICK, scans rows without checking links. REPAIR: QUICK, "
                                             "repairs the index only."};
    QCommandLineOption fast{{"F", "fast"}, "CHECK: FAST, only tables not closed properly."};
    QCommandLineOption medium{{"m", "medium-check"}, "CHECK: MEDIUM (the server's default)."};
    QCommandLineOption extended{{"e", "extended"}, "CHECK: EXTENDED, a full key lookup for every row. REPAIR: "
                                                   "EXTENDED, the index rebuilt row by row."};
    QCommandLineOption changed{{"C", "check-only-changed"}, "CHECK: CHANGED, only tables changed since their last "
                                                            "check or not closed properly."};
    QCommandLineOption upgrade{{"g", "check-upgrade"}, "CHECK: FOR UPGRADE, whether the tables suit this server "
                                                       "version."};
    QCommandLineOption useFrm{"use-frm", "REPAIR: USE_FRM, the index rebuilt from the table definition (MyISAM)."};
    QCommandLineOption persistent{{"Z", "persistent"}, "ANALYZE: PERSISTENT FOR ALL, the engine-independent "
                                                       "statistics too."};
    QCommandLineOption skipWriteBinlog{"skip-write-binlog", "ANALYZE, OPTIMIZE, REPAIR (and --auto-repair's "
                                                            "repairs): NO_WRITE_TO_BINLOG, not replicated (on "
                                                            "Galera: not sent to the other nodes)."};
    QCommandLineOption clusterWide{"cluster-wide", "On a Galera node: ANALYZE, OPTIMIZE and REPAIR go to every node "
                                                   "at once (total order isolation), and no node of the cluster "
                                                   "takes a write until each one ends. Without it they are kept to "
                                                   "the node (NO_WRITE_TO_BINLOG)."};
    QCommandLineOption cluster{"cluster", "On a Galera node: runs on every node of its cluster, one node at a "
                                          "time, the node given last; a node that is not synced is skipped (an "
                                          "error). Each node's statements are kept to it."};
    QCommandLineOption autoRepair{"auto-repair",
                                  "With --check: repairs each table whose check found an error, then checks it again."};
    QCommandLineOption force{{"f", "force"}, "A statement the server refuses for one table (a privilege missing, a "
                                             "lock waited for too long) counts as that table's error, and the run "
                                             "goes on."};
    QCommandLineOption lockWaitTimeout{"lock-wait-timeout", "Waits at most this long for a table another session "
                                                            "holds locked (0 to 31536000; the server's default "
                                                            "is a day).",
                                       "seconds"};
    QCommandLineOption maxReplicaLag{"max-replica-lag", "On a primary: before each table, waits while a replica "
                                                        "is more than this far behind or has stopped applying "
                                                        "(0 to 31536000). The replicas are those the server "
                                                        "lists (SHOW SLAVE HOSTS), or those given with "
                                                        "--replica.",
                                     "seconds"};
    QCommandLineOption replica{"replica", "With --max-replica-lag: a replica to watch, reached with the same user, "
                                          "password and TLS (repeatable; instead of those the server lists).",
                               "host[:port]"};
    QCommandLineOption server{"server", "Runs on this server, then on the next one given (repeatable), each over "
                                        "TCP with the same user, password, TLS and options; one that cannot be "
                                        "reached is an error (exit 2) and the run goes on.",
                              "host[:port]"};
    QCommandLineOption serversFile{"servers-file", "Runs on the servers this file lists, one HOST[:PORT] a line "
                                                   "(# comments), as --server does. A file that other users may "
                                                   "write is refused.",
                                   "path"};
    QCommandLineOption maxWait{"max-wait", "Waits at most this long before a table while a Galera cluster is in "
                                           "flow control or a replica lags (--max-replica-lag), then stops the "
                                           "run (exit 2; 1 to 31536000; default 600).",
                               "seconds"};

    QCommandLineOption parallel{{"j", "parallel"}, "Sends the statements over this many connections at once "
                                                   "(1 to 64; default 1). Output as with one.",
                                "connections"};
    QCommandLineOption metricsFile{"metrics-file", "At the end, writes the run's result in the Prometheus text "
                                                   "format to this file (for the node exporter). Only a regular "
                                                   "file there is replaced, keeping its owner and mode.",
                                   "path"};
    QCommandLineOption json{"json", "One JSON object a line on standard output: one per table, then a summary."};
    QCommandLineOption quiet{{"s", "silent", "quiet"}, "Writes nothing but errors (not with --json)."};

    QCommandLineOption host{{"h", "host"}, "The server's host name.", "host"};
    QCommandLineOption user{{"u", "user"}, "The user name to log in with.", "user"};
    QCommandLineOption password{{"p", "password"},
                                "Asks for the password on the terminal. It is never taken from the command line."};
    QCommandLineOption port{{"P", "port"}, "The TCP port (0: the default).", "port"};
    QCommandLineOption socket{{"S", "socket"}, "The local socket, for host localhost.", "path"};
    QCommandLineOption protocol{"protocol", "TCP or SOCKET.", "protocol"};
    QCommandLineOption defaultsFile{"defaults-file", "Reads this option file only.", "file"};
    QCommandLineOption defaultsExtraFile{"defaults-extra-file", "Reads this option file after the usual ones.",
                                         "file"};
    QCommandLineOption groupSuffix{"defaults-group-suffix", "Also reads the option groups with this suffix "
                                                            "([clientSUFFIX], [check-databaseSUFFIX], ...).",
                                   "suffix"};
    QCommandLineOption noDefaults{"no-defaults", "Reads no option file."};
    QCommandLineOption ssl{"ssl", "Encrypts the connection (TLS), or fails."};
    QCommandLineOption sslCa{"ssl-ca", "The certificate authority file for TLS.", "file"};
    QCommandLineOption sslCapath{"ssl-capath", "A folder of certificate authority files for TLS.", "folder"};
    QCommandLineOption sslCert{"ssl-cert", "The client certificate for TLS.", "file"};
    QCommandLineOption sslKey{"ssl-key", "The client key for TLS.", "file"};
    QCommandLineOption sslCrl{"ssl-crl", "A certificate revocation list for TLS.", "file"};
    QCommandLineOption sslCrlpath{"ssl-crlpath", "A folder of certificate revocation lists for TLS.", "folder"};
    QCommandLineOption sslCipher{"ssl-cipher", "The TLS ciphers allowed.", "list"};
    QCommandLineOption tlsVersion{"tls-version", "The TLS versions allowed (TLSv1.2,TLSv1.3).", "list"};
    QCommandLineOption sslVerify{"ssl-verify-server-cert", "Verifies the server's certificate and host name."};
    QCommandLineOption help{{"?", "help"}, "Shows this help."};
    QCommandLineOption version{{"V", "version"}, "Shows the version."};

    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({check, analyze, optimize, repair, databases, allDatabases, skipDatabase, ignoreTable,
                           skipViews, quick, fast, medium, extended, changed, upgrade, useFrm, persistent,
                           skipWriteBinlog, clusterWide, cluster, autoRepair, force, lockWaitTimeout, maxReplicaLag,
                           replica, server, serversFile, maxWait, parallel, metricsFile, json, quiet, host, user,
                           password, port, socket, protocol, defaultsFile, defaultsExtraFile, groupSuffix, noDefaults,
                           ssl, sslCa, sslCapath, sslCert, sslKey, sslCrl, sslCrlpath, sslCipher, tlsVersion,
                           sslVerify, help, version});
        parser.addPositionalArgument("database", "The database (the window: the one to connect to).", "[DATABASE");
        parser.addPositionalArgument("tables", "Its tables; without them, every one.", "[TABLE...]]");
    }
};

// The run option that names `command`, for messages.
QString runOption(const MaintenanceCommand *command)
{
    return "--" + QString::fromLatin1(command->name);
}

const QString ExitCodes = QStringLiteral(
    "\nExit codes of a run:\n"
    "  0    every table answered without an error\n"
    "  1    a usage error\n"
    "  2    could not connect, or the server refused a statement (the run stops there; with --force only\n"
    "       a lost connection does, and a database that cannot be listed is that database's error)\n"
    "  3    at least one table answered with an error (a corrupt table, a broken view), or lost rows in\n"
    "       its repair\n"
    "  4    the output could not be written (a closed pipe, a full disk; the run stopped), or the\n"
    "       metrics file\n"
    "  130  interrupted (Ctrl+C, SIGTERM or SIGHUP: the first stops after the statement in progress,\n"
    "       a second at once; both write the summary)\n"
    "\nWithout a run option the window opens, its fields filled from the options given.\n"
    "Options may also come from the option files' groups [client], [client-server],\n"
    "[client-mariadb] and [check-database]; the command line comes first, then the option files,\n"
    "then the environment (MYSQL_UNIX_PORT).\n");

CommandLine usageError(const QString &message)
{
    CommandLine line;
    line.mode = CommandLine::UsageError;
    line.error = message;
    return line;
}

// `text` as a whole number from `low` to `high`; none when it is not one.
std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    return decimalNumber(argumentBytes(text), low, high);
}

// DATABASE.TABLE, each part as it is up to the first dot, or in backquotes
// (a backquote doubled inside): `we.ird`.`a`. None when it is not that.
std::optional<std::pair<std::string, std::string>> qualifiedName(const std::string &text)
{
    std::size_t at = 0;
    auto part = [&text, &at](bool last) -> std::optional<std::string> {
        std::string name;
        if (at < text.size() && text[at] == '`') {
            for (++at; at < text.size(); ++at) {
                if (text[at] != '`') {
                    name += text[at];
                } else if (at + 1 < text.size() && text[at + 1] == '`') {
                    name += '`';
                    ++at;
                } else {
                    ++at;
                    return name.empty() ? std::nullopt : std::optional(name);
                }
            }
            return std::nullopt; // no closing backquote
        }
        const std::size_t end = last ? text.size() : text.find('.', at);
        if (end == std::string::npos || end == at)
            return std::nullopt;
        name = text.substr(at, end - at);
        at = end;
        return name;
    };
    const std::optional<std::string> database = part(false);
    if (!database || at >= text.size() || text[at] != '.')
        return std::nullopt;
    ++at;
    const std::optional<std::string> table = part(true);
    if (!table || at != text.size())
        return std::nullopt;
    return std::pair{*database, *table};
}

// A password given on the command line can be read by every user of the
// machine (ps, /proc/PID/cmdline): it is refused, not used.
bool givesPassword(const QString &argument)
{
    return argument.startsWith(QLatin1String("--password="))
           || (argument.startsWith(QLatin1String("-p")) && argument.size() > 2);
}

} // namespace

QString CommandLine::helpText()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs ANALYZE, CHECK, OPTIMIZE or REPAIR TABLE on every table of a MySQL or MariaDB database:\n"
        "in its window, or from the command line with a run option."));
    Options().addTo(parser);
    QString text = parser.helpText();
    // The program's name, not the path it was started by.
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: check-database [options] [DATABASE [TABLE...]]\n"
                                "       check-database [options] --databases DATABASE...\n"
                                "       check-database [options] --all-databases"));
    return text + ExitCodes;
}

namespace {

// Each step of reading the arguments says what is wrong, if anything.
using Problem = std::optional<QString>;

// An option that takes a whole number, from `low` to `high`, into `value`.
struct NumberOption {
    const QCommandLineOption &option;
    int low, high;
    const char *unit; // what it counts
    std::optional<int> &value;
};

// The connection: where, as whom, and how (the transport, TLS).
Problem readConnection(const QCommandLineParser &parser, const Options &options, CommandLine &line)
{
    auto value = [&parser](const QCommandLineOption &option) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        return parser.value(option);
    };
    line.host = value(options.host);
    line.user = value(options.user);
    line.socket = value(options.socket);
    line.askPassword = parser.isSet(options.password);
    if (parser.isSet(options.port)) {
        line.port = wholeNumber(parser.value(options.port), 0, 65535);
        if (!line.port)
            return QStringLiteral("--port: '%1' is not a port number (0 to 65535)").arg(parser.value(options.port));
    }
    if (parser.isSet(options.protocol)) {
        const std::optional<db::ConnectionSettings::Protocol> protocol =
            db::protocolNamed(argumentBytes(parser.value(options.protocol)));
        if (!protocol)
            return QStringLiteral("--protocol: '%1' is not one this program speaks (TCP or SOCKET)")
                .arg(parser.value(options.protocol));
        line.protocol = *protocol;
    }
    line.tls.enabled = parser.isSet(options.ssl);
    line.tls.verifyServerCert = parser.isSet(options.sslVerify);
    const std::pair<const QCommandLineOption *, std::string *> tlsSettings[]{
        {&options.sslCa, &line.tls.ca},           {&options.sslCapath, &line.tls.capath},
        {&options.sslCert, &line.tls.cert},       {&options.sslKey, &line.tls.key},
        {&options.sslCrl, &line.tls.crl},         {&options.sslCrlpath, &line.tls.crlpath},
        {&options.sslCipher, &line.tls.cipher},   {&options.tlsVersion, &line.tls.version}};
    for (const auto &[option, setting] : tlsSettings)
        *setting = argumentBytes(parser.value(*option));
    return std::nullopt;
}

// The option files the options name (none with --no-defaults), read and
// judged.
Problem readOptionFiles(const QCommandLineParser &parser, const Options &options, CommandLine &line)
{
    if (parser.isSet(options.noDefaults) + parser.isSet(options.defaultsFile) > 1)
        return QStringLiteral("--no-defaults and --defaults-file exclude each other");
    const QString extraOptionFile = parser.value(options.defaultsExtraFile);
    if (!extraOptionFile.isEmpty() && (parser.isSet(options.noDefaults) || parser.isSet(options.defaultsFile)))
        return QStringLiteral("--defaults-extra-file goes with the usual option files only");
    if (parser.isSet(options.noDefaults))
        return std::nullopt;
    std::vector<std::string> files = db::standardOptionFiles();
    if (parser.isSet(options.defaultsFile))
        files = {argumentBytes(parser.value(options.defaultsFile))};
    else if (!extraOptionFile.isEmpty())
        files.push_back(argumentBytes(extraOptionFile));
    // The library would pass over a file it cannot read without a word: a
    // file named on the command line must be there.
    for (const QString &file : {parser.value(options.defaultsFile), extraOptionFile})
        if (!file.isEmpty() && ::access(argumentBytes(file).c_str(), R_OK) != 0)
            return QStringLiteral("cannot read the option file '%1'").arg(file);
    try {
        line.options = db::readOptionFiles(files, argumentBytes(parser.value(options.groupSuffix)));
    } catch (const db::OptionFileError &error) {
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

// What a run covers and how it runs, each value checked on its own.
Problem readRun(const QCommandLineParser &parser, const Options &options, CommandLine &line)
{
    line.allDatabases = parser.isSet(options.allDatabases);
    line.autoRepair = parser.isSet(options.autoRepair);
    line.json = parser.isSet(options.json);
    line.quiet = parser.isSet(options.quiet);
    line.force = parser.isSet(options.force);
    line.noWriteToBinlog = parser.isSet(options.skipWriteBinlog);
    line.clusterWide = parser.isSet(options.clusterWide);
    line.cluster = parser.isSet(options.cluster);
    line.tables.skipViews = parser.isSet(options.skipViews);
    for (const QString &name : parser.values(options.skipDatabase))
        line.skippedDatabases.insert(argumentBytes(name));
    for (const QString &name : parser.values(options.ignoreTable)) {
        const std::optional<std::pair<std::string, std::string>> table = qualifiedName(argumentBytes(name));
        if (!table)
            return QStringLiteral("--ignore-table: '%1' is not DATABASE.TABLE (`DATABASE`.`TABLE` where a name "
                                  "holds a dot)").arg(name);
        line.tables.ignored.insert(*table);
    }
    // The variant options are named by the variants' words.
    for (const StatementVariant &variant : StatementVariant::All)
        if (parser.isSet(variant.word))
            line.variants.insert(QString::fromLatin1(variant.word));
    std::optional<int> maxWait = line.maxWait, parallel = line.parallel;
    for (const auto &[option, low, high, unit, value] :
         {NumberOption{options.lockWaitTimeout, 0, 31536000, "seconds", line.lockWaitTimeout},
          NumberOption{options.maxReplicaLag, 0, 31536000, "seconds", line.maxReplicaLag},
          NumberOption{options.maxWait, 1, 31536000, "seconds", maxWait},
          NumberOption{options.parallel, 1, 64, "connections", parallel}}) {
        if (!parser.isSet(option))
            continue;
        value = wholeNumber(parser.value(option), low, high);
        if (!value)
            return QStringLiteral("--%1: '%2' is not a number of %3 (%4 to %5)")
                .arg(option.names().last(), parser.value(option), QLatin1String(unit))
                .arg(low)
                .arg(high);
    }
    line.maxWait = *maxWait;
    line.parallel = *parallel;
    for (const auto &[option, addresses] : {std::pair{&options.replica, &line.replicas},
                                            std::pair{&options.server, &line.servers}})
        for (const QString &address : parser.values(*option)) {
            if (const std::optional<std::string> problem = serverAddressProblem(argumentBytes(address)))
                return "--" + option->names().last() + ": " + QString::fromStdString(*problem);
            addresses->push_back(argumentBytes(address));
        }
    if (parser.isSet(options.serversFile)) {
        try {
            for (std::string &address : readServersFile(argumentBytes(parser.value(options.serversFile))))
                line.servers.push_back(std::move(address));
        } catch (const std::exception &error) {
            return QString::fromStdString(error.what());
        }
    }
    if (parser.isSet(options.metricsFile)) {
        if (parser.value(options.metricsFile).isEmpty())
            return QStringLiteral("--metrics-file needs a path");
        line.metricsFile = argumentBytes(parser.value(options.metricsFile));
        try {
            checkMetricsPath(*line.metricsFile);
        } catch (const std::exception &error) {
            return QString::fromStdString(error.what());
        }
    }
    return std::nullopt;
}

// The window takes no run's options, and one database at most.
Problem checkWindow(const QCommandLineParser &parser, const Options &options, CommandLine &line)
{
    const QCommandLineOption *runOnly[]{&options.databases, &options.allDatabases, &options.skipDatabase,
                                        &options.ignoreTable, &options.skipViews, &options.quick,
                                        &options.fast, &options.medium, &options.extended, &options.changed,
                                        &options.upgrade, &options.useFrm, &options.persistent,
                                        &options.skipWriteBinlog, &options.clusterWide, &options.cluster,
                                        &options.autoRepair,
                                        &options.force,
                                        &options.lockWaitTimeout, &options.maxReplicaLag, &options.replica,
                                        &options.server, &options.serversFile,
                                        &options.maxWait, &options.parallel, &options.metricsFile,
                                        &options.json, &options.quiet};
    for (const QCommandLineOption *option : runOnly)
        if (parser.isSet(*option))
            return QStringLiteral("--%1 needs a run option (--check, --analyze, --optimize or --repair)")
                .arg(option->names().last());
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return QStringLiteral("the window connects to one database; a run option takes tables");
    line.databases = positional;
    return std::nullopt;
}

// The run's options together: none that would be taken and do nothing, and
// the databases and tables to run on.
Problem checkRun(const QCommandLineParser &parser, const Options &options, CommandLine &line)
{
    if (line.autoRepair && line.command != &MaintenanceCommand::Check)
        return QStringLiteral("--auto-repair goes with --check only");
    if (line.noWriteToBinlog && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return QStringLiteral("--skip-write-binlog does nothing for --check without --auto-repair: CHECK TABLE is "
                              "never written to the binary log");
    if (line.clusterWide && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return QStringLiteral("--cluster-wide does nothing for --check without --auto-repair: CHECK TABLE is never "
                              "sent to the other nodes");
    if (line.clusterWide && line.cluster)
        return QStringLiteral("--cluster and --cluster-wide exclude each other: --cluster keeps each node's "
                              "statements to it");
    if (line.clusterWide && line.noWriteToBinlog)
        return QStringLiteral("--cluster-wide and --skip-write-binlog exclude each other");
    if (line.maxReplicaLag && line.command == &MaintenanceCommand::Check && !line.autoRepair)
        return QStringLiteral("--max-replica-lag does nothing for --check without --auto-repair: CHECK TABLE is "
                              "never replicated");
    if (line.maxReplicaLag && line.noWriteToBinlog)
        return QStringLiteral("--max-replica-lag and --skip-write-binlog exclude each other: the statements are "
                              "not replicated");
    if (!line.servers.empty() && parser.isSet(options.host))
        return QStringLiteral("--server and --servers-file name the servers: not with --host");
    if (!line.replicas.empty() && !line.maxReplicaLag)
        return QStringLiteral("--replica goes with --max-replica-lag");
    if (line.quiet && line.json)
        return QStringLiteral("--silent and --json exclude each other: --json writes every table");
    // A variant fits the run's statement, or the repair of --auto-repair.
    for (const QString &given : line.variants) {
        QStringList fits;
        bool fitting = false;
        for (const StatementVariant &variant : StatementVariant::All) {
            if (given != QLatin1String(variant.word))
                continue;
            fits << runOption(variant.command);
            fitting = fitting || variant.command == line.command
                      || (line.autoRepair && variant.command == &MaintenanceCommand::Repair);
        }
        if (!fitting)
            return QStringLiteral("--%1 goes with %2 only").arg(given, fits.join(QStringLiteral(" or ")));
    }

    const QStringList positional = parser.positionalArguments();
    const bool databases = parser.isSet(options.databases);
    if (databases && line.allDatabases)
        return QStringLiteral("--databases and --all-databases exclude each other");
    if (line.allDatabases) {
        if (!positional.isEmpty())
            return QStringLiteral("--all-databases and database names exclude each other");
    } else if (positional.isEmpty()) {
        return QStringLiteral("name the database to run on, or give --databases or --all-databases");
    } else if (databases) {
        line.databases = positional;
        line.databases.removeDuplicates(); // each once, where first named
    } else {
        line.databases = positional.mid(0, 1);
        for (const QString &table : positional.mid(1)) {
            const std::string name = argumentBytes(table);
            if (std::find(line.tables.named.begin(), line.tables.named.end(), name) == line.tables.named.end())
                line.tables.named.push_back(name);
        }
    }
    if (!line.skippedDatabases.empty() && !line.allDatabases && !databases)
        return QStringLiteral("--skip-database goes with --databases or --all-databases");
    return std::nullopt;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (givesPassword(argument))
            return usageError(QStringLiteral(
                "a password on the command line is refused: every user of this machine can read a program's "
                "arguments. Give -p alone to be asked for it, or put it in an option file (password=... in the "
                "[client] or [check-database] group of ~/.my.cnf, readable by you alone)."));
    }

    QCommandLineParser parser;
    const Options options;
    options.addTo(parser);
    if (!parser.parse(QStringList{QStringLiteral("check-database")} + arguments))
        return usageError(parser.errorText());

    CommandLine line;
    if (parser.isSet(options.help)) {
        line.mode = Help;
        return line;
    }
    if (parser.isSet(options.version)) {
        line.mode = Version;
        return line;
    }

    const std::pair<const QCommandLineOption *, const MaintenanceCommand *> runs[]{
        {&options.check, &MaintenanceCommand::Check},
        {&options.analyze, &MaintenanceCommand::Analyze},
        {&options.optimize, &MaintenanceCommand::Optimize},
        {&options.repair, &MaintenanceCommand::Repair}};
    for (const auto &[option, command] : runs) {
        if (!parser.isSet(*option))
            continue;
        if (line.command)
            return usageError(QStringLiteral("only one of --check, --analyze, --optimize and --repair at a time"));
        line.command = command;
    }
    line.mode = line.command ? Run : Window;

    for (const auto step : {readConnection, readOptionFiles, readRun, line.mode == Window ? checkWindow : checkRun})
        if (const Problem problem = step(parser, options, line))
            return usageError(*problem);
    return line;
}

db::ConnectionSettings CommandLine::connectionSettings() const
{
    db::ConnectionSettings settings;
    settings.host = argumentBytes(host.value_or(QString()));
    settings.user = argumentBytes(user.value_or(QString()));
    settings.port = port.value_or(0);
    settings.socket = argumentBytes(socket.value_or(QString()));
    settings.protocol = protocol;
    settings.tls = tls;
    if (options)
        options->fillIn(settings);
    return settings;
}

StatementOptions CommandLine::statementOptions(const MaintenanceCommand &run) const
{
    StatementOptions statement;
    for (const StatementVariant &variant : StatementVariant::All)
        if (variant.command == &run && variants.count(QString::fromLatin1(variant.word)))
            statement.addVariant(variant);
    statement.noWriteToBinlog = noWriteToBinlog;
    statement.force = force;
    return statement;
}

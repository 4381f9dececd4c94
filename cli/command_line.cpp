#include "cli/command_line.h"

#include "core/maintenance_run.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// Every option, in the order --help lists them.
struct Options {
    QCommandLineOption check{"check", "Checks every table (CHECK TABLE)."};
    QCommandLineOption analyze{"analyze", "Analyzes every table (ANALYZE TABLE)."};
    QCommandLineOption optimize{"optimize", "Optimizes every table (OPTIMIZE TABLE)."};
    QCommandLineOption repair{"repair", "Repairs every table (REPAIR TABLE)."};
    QCommandLineOption allDatabases{{"A", "all-databases"},
                                    "Every database but information_schema, performance_schema and sys."};
    QCommandLineOption autoRepair{"auto-repair",
                                  "With --check: repairs each table whose check found an error, then checks it again."};
    QCommandLineOption json{"json", "One JSON object a line on standard output: one per table, then a summary."};
    QCommandLineOption quiet{"quiet", "Writes nothing but errors."};
    QCommandLineOption host{{"h", "host"}, "The server's host name.", "host"};
    QCommandLineOption user{{"u", "user"}, "The user name to log in with.", "user"};
    QCommandLineOption password{{"p", "password"},
                                "Asks for the password on the terminal. It is never taken from the command line."};
    QCommandLineOption port{{"P", "port"}, "The TCP port (0: the default).", "port"};
    QCommandLineOption socket{{"S", "socket"}, "The local socket, for host localhost.", "path"};
    QCommandLineOption defaultsFile{"defaults-file", "Reads this option file only.", "file"};
    QCommandLineOption defaultsExtraFile{"defaults-extra-file", "Reads this option file after the usual ones.",
                                         "file"};
    QCommandLineOption noDefaults{"no-defaults", "Reads no option file."};
    QCommandLineOption ssl{"ssl", "Encrypts the connection (TLS), or fails."};
    QCommandLineOption sslCa{"ssl-ca", "The certificate authority file for TLS.", "file"};
    QCommandLineOption sslCert{"ssl-cert", "The client certificate for TLS.", "file"};
    QCommandLineOption sslKey{"ssl-key", "The client key for TLS.", "file"};
    QCommandLineOption sslVerify{"ssl-verify-server-cert", "Verifies the server's certificate and host name."};
    QCommandLineOption help{{"?", "help"}, "Shows this help."};
    QCommandLineOption version{{"V", "version"}, "Shows the version."};

    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({check, analyze, optimize, repair, allDatabases, autoRepair, json, quiet, host, user,
                           password, port, socket, defaultsFile, defaultsExtraFile, noDefaults, ssl, sslCa, sslCert,
                           sslKey, sslVerify, help, version});
        parser.addPositionalArgument("databases", "The database (the window: the one to connect to).",
                                     "[DATABASE...]");
    }
};

const QString ExitCodes = QStringLiteral(
    "\nExit codes of a run:\n"
    "  0    every table answered without an error\n"
    "  1    a usage error\n"
    "  2    could not connect, or the server refused a statement (the run stops there)\n"
    "  3    at least one table answered with an error (a corrupt table, a broken view)\n"
    "  4    the output could not be written (a closed pipe, a full disk); the run stopped\n"
    "  130  interrupted (Ctrl+C or SIGTERM)\n"
    "\nWithout a run option the window opens, its fields filled from the options given.\n"
    "Options may also come from the option files' groups [client], [client-server],\n"
    "[client-mariadb] and [check-database].\n");

CommandLine usageError(const QString &message)
{
    CommandLine line;
    line.mode = CommandLine::UsageError;
    line.error = message;
    return line;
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
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: check-database [options] [DATABASE...]"));
    return text + ExitCodes;
}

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

    const QList<std::pair<const QCommandLineOption *, const MaintenanceCommand *>> runs{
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

    auto value = [&parser](const QCommandLineOption &option) -> std::optional<QString> {
        if (!parser.isSet(option))
            return std::nullopt;
        return parser.value(option);
    };
    line.host = value(options.host);
    line.user = value(options.user);
    line.port = value(options.port);
    line.socket = value(options.socket);
    line.askPassword = parser.isSet(options.password);
    if (line.port) {
        bool number = false;
        const int port = line.port->toInt(&number);
        if (!number || port < 0 || port > 65535)
            return usageError(QStringLiteral("--port: '%1' is not a port number (0 to 65535)").arg(*line.port));
    }

    if (parser.isSet(options.noDefaults) + parser.isSet(options.defaultsFile) > 1)
        return usageError(QStringLiteral("--no-defaults and --defaults-file exclude each other"));
    const QString extraOptionFile = parser.value(options.defaultsExtraFile);
    if (!extraOptionFile.isEmpty() && (parser.isSet(options.noDefaults) || parser.isSet(options.defaultsFile)))
        return usageError(QStringLiteral("--defaults-extra-file goes with the usual option files only"));
    if (!parser.isSet(options.noDefaults)) {
        std::vector<std::string> files = db::standardOptionFiles();
        if (parser.isSet(options.defaultsFile))
            files = {parser.value(options.defaultsFile).toStdString()};
        else if (!extraOptionFile.isEmpty())
            files.push_back(extraOptionFile.toStdString());
        // The library would pass over a file it cannot read without a word:
        // a file named on the command line must be there.
        for (const QString &file : {parser.value(options.defaultsFile), extraOptionFile})
            if (!file.isEmpty() && !QFileInfo(file).isReadable())
                return usageError(QStringLiteral("cannot read the option file '%1'").arg(file));
        try {
            line.options = db::readOptionFiles(files);
        } catch (const db::OptionFileError &error) {
            return usageError(QString::fromStdString(error.what()));
        }
    }

    line.tls.enabled = parser.isSet(options.ssl);
    line.tls.ca = parser.value(options.sslCa).toStdString();
    line.tls.cert = parser.value(options.sslCert).toStdString();
    line.tls.key = parser.value(options.sslKey).toStdString();
    line.tls.verifyServerCert = parser.isSet(options.sslVerify);

    line.databases = parser.positionalArguments();
    line.allDatabases = parser.isSet(options.allDatabases);
    line.autoRepair = parser.isSet(options.autoRepair);
    line.json = parser.isSet(options.json);
    line.quiet = parser.isSet(options.quiet);

    if (line.mode == Window) {
        for (const QCommandLineOption *runOnly : {&options.allDatabases, &options.autoRepair, &options.json,
                                                  &options.quiet})
            if (parser.isSet(*runOnly))
                return usageError(QStringLiteral("--%1 needs a run option (--check, --analyze, --optimize or --repair)")
                                      .arg(runOnly->names().last()));
        if (line.databases.size() > 1)
            return usageError(QStringLiteral("the window connects to one database; a run option takes several"));
        return line;
    }
    if (line.autoRepair && line.command != &MaintenanceCommand::Check)
        return usageError(QStringLiteral("--auto-repair goes with --check only"));
    if (line.allDatabases && !line.databases.isEmpty())
        return usageError(QStringLiteral("--all-databases and database names exclude each other"));
    if (!line.allDatabases && line.databases.isEmpty())
        return usageError(QStringLiteral("name the database to run on, or give --all-databases"));
    return line;
}

db::ConnectionSettings CommandLine::connectionSettings() const
{
    db::ConnectionSettings settings;
    settings.host = host.value_or(QString()).toStdString();
    settings.user = user.value_or(QString()).toStdString();
    settings.port = port ? port->toInt() : 0;
    settings.socket = socket.value_or(QString()).toStdString();
    if (options)
        settings.optionText = options->text;
    settings.tls = tls;
    return settings;
}

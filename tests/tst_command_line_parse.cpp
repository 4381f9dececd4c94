// The command line's parser alone, without a server or a process: what the
// options become, and the usage errors, as tables of cases.
#include "cli/command_line.h"
#include "support/program.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Turns a case's texts into the UTF-8 arguments parse takes. Callers have to name --no-defaults or
// --defaults-file themselves, or this machine's option files would change the result.
CommandLine parsed(const QStringList &arguments)
{
    return CommandLine::parse(utf8Arguments(arguments));
}

// Takes a range of std::string, so databases, table names and the list of default options can
// share it. An empty range gives an empty text. The overload below is the better match for
// variants, which are pointers and have no text of their own.
QString joined(const auto &names)
{
    QStringList texts;
    for (const std::string &name : names)
        texts << QString::fromStdString(name);
    return texts.join(' ');
}

// The words of the variant options the variants came from, each once, sorted.
QString joined(const std::vector<const StatementVariant *> &variants)
{
    QStringList words;
    for (const StatementVariant *variant : variants)
        if (!words.contains(variant->word))
            words << variant->word;
    // Sorting makes the expected texts independent of the order given: -FqB and -qFB would both
    // come out as "fast quick".
    words.sort();
    return words.join(' ');
}

// What the arguments came to, in short: "error: ...", "help", "window", or the
// run's databases, then its variants, connections, --auto-repair and
// character set where given.
QString outcomeOf(const CommandLine &line)
{
    // There is no default branch, so a compiler that warns about switches will point here when a
    // mode is added. Every mode but Run returns from inside the switch, so the code below may take
    // for granted that the settings are those of a valid run.
    switch (line.mode) {
    case CommandLine::UsageError:
        return "error: " + QString::fromStdString(line.error);
    case CommandLine::Help:
        return "help";
    case CommandLine::Window:
        return "window";
    case CommandLine::Version:
    case CommandLine::PrintDefaults:
    case CommandLine::ShowHistory:
        return "other";
    case CommandLine::Run:
        break;
    }
    // The bar is written even if nothing follows it, so the plainest run reads "db |". What is
    // added after it appears when it differs from the default: one connection is left out, four
    // are "-j4". A case that expects "db |" therefore also states that none of the settings below
    // was changed.
    QString outcome = (line.allDatabases ? "(all)" : joined(line.databases)) + " |";
    if (!line.variants.empty())
        outcome += " " + joined(line.variants);
    if (line.parallel != 1)
        outcome += QString(" -j%1").arg(line.parallel);
    if (line.autoRepair)
        outcome += " auto-repair";
    // Asked of the connection settings and not of a field of the line, so the text shows what a
    // connection would really use, whether it came from the command line or from an option file.
    if (const std::string characterSet = line.connectionSettings().characterSet; !characterSet.empty())
        outcome += " (" + QString::fromStdString(characterSet) + ")";
    if (!line.tables.named.empty())
        outcome += " tables " + joined(line.tables.named);
    if (line.noWriteToBinlog)
        outcome += " no-binlog";
    if (line.tables.skipViews)
        outcome += " no-views";
    // Kept in the order given and without their dashes, for example "[compress]", since these are
    // for the client library and not for the program.
    for (const std::string &option : line.libraryOptions)
        outcome += " [" + QString::fromStdString(option) + "]";
    return outcome;
}

// `text` as the option file my.cnf in `folder`: its path, or "" where it
// could not be written.
QString optionFile(const QTemporaryDir &folder, const QByteArray &text)
{
    const QString path = folder.filePath("my.cnf");
    QFile file(path);
    // A short write counts as failure, so a case never goes on with half a file. An empty text is
    // fine: 0 bytes written equals its size, and the result is an empty option file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    // The QFile is closed as it goes out of scope here, which puts the text on disk before the
    // caller has the path parsed.
    return path;
}

} // namespace

// The cases call the parser in this process and look at the CommandLine it returns; nothing is
// connected. Each of them passes --no-defaults or an option file it has written or named itself,
// so the result does not depend on the machine. Longer lists of cases stand in the _data slots,
// and the slot of the same name runs once for each row.
class TestCommandLineParse : public QObject {
    Q_OBJECT
private slots:
    void argumentsAsTheMariadbClientsTakeThem_data();
    void argumentsAsTheMariadbClientsTakeThem();
    void historyOptions_data();
    void historyOptions();
    void maxLockTakesUnits();
    void busyTimeoutTakesUnits();
    void usageErrors_data();
    void usageErrors();
    void ignoredTables_data();
    void ignoredTables();
    void namesOnceInTheOrderFirstGiven();
    void lockWaitTimeoutTakesZero();
    void loadLimits();
    void servers_data();
    void servers();
    void statementLetters_data();
    void statementLetters();
    void theCheckAfterARepairFindsWhatAPlainCheckFinds_data();
    void theCheckAfterARepairFindsWhatAPlainCheckFinds();
    void optionConventions_data();
    void optionConventions();
    void programGroup_data();
    void programGroup();
    void printDefaultsHidesThePassword();
    void theCommandLineReplacesTheFilesOption_data();
    void theCommandLineReplacesTheFilesOption();
    void theWindowRefusesEachRunOnlyOption();
    void wholeNumbersTakeTheirRangeAndNoMore_data();
    void wholeNumbersTakeTheirRangeAndNoMore();
};

// The arguments as mariadb-check takes them: long options with their values
// after = or apart, letters run together and their values attached or apart,
// options anywhere, and `--` ending them.
void TestCommandLineParse::argumentsAsTheMariadbClientsTakeThem_data()
{
    // The marks "(none)" and -1 keep "not given" apart from a value that was given. One row needs
    // this for an empty user name, which is a value.
    QTest::addColumn<QStringList>("arguments"); // --no-defaults is added
    QTest::addColumn<QString>("user");          // "(none)" where not given
    QTest::addColumn<int>("port");              // -1 where not given
    QTest::addColumn<int>("parallel");
    QTest::addColumn<QString>("databases");
    QTest::addColumn<QString>("tables");
    QTest::addColumn<QString>("variants");
    QTest::newRow("long, = and apart") << QStringList{"--user=root", "--port", "3307", "--check", "--quick", "db"}
                                       << "root" << 3307 << 1 << "db" << "" << "quick";
    // The letters take their values without a space or a sign between: -P3307 is port 3307 and -j2
    // two connections.
    QTest::newRow("letters, values attached") << QStringList{"-uroot", "-P3307", "-j2", "--check", "db"} << "root"
                                              << 3307 << 2 << "db" << "" << "";
    QTest::newRow("letters, values apart") << QStringList{"-u", "root", "-j", "2", "--check", "db"} << "root" << -1
                                           << 2 << "db" << "" << "";
    // Three letters in one argument: fast, quick and the one for several databases. That last one
    // is why both a and b are databases; without it b would be a table of a.
    QTest::newRow("letters run together") << QStringList{"-FqB", "--check", "a", "b"} << "(none)" << -1 << 1 << "a b"
                                          << "" << "fast quick";
    // A letter that takes a value ends the group. As nothing is left in "-qu" after the u, the
    // next argument is the user.
    QTest::newRow("letters, the last taking a value") << QStringList{"-qu", "root", "--check", "db"} << "root" << -1
                                                      << 1 << "db" << "" << "quick";
    // Names are sorted out by position, not by where options stand between them: the first is the
    // database, later ones are its tables.
    QTest::newRow("options after the names") << QStringList{"--check", "db", "t1", "-u", "root", "t2"} << "root"
                                             << -1 << 1 << "db" << "t1 t2" << "";
    // After the two dashes "-u" and "--quick" are table names, so neither a user nor the quick
    // variant may be set.
    QTest::newRow("-- ends the options") << QStringList{"--check", "db", "--", "-u", "--quick"} << "(none)" << -1
                                         << 1 << "db" << "-u --quick" << "";
    // An option that needs a value takes the next argument whatever it starts with, so "-x" is the
    // user here and not an unknown letter.
    QTest::newRow("a value with a dash") << QStringList{"--user", "-x", "--check", "db"} << "-x" << -1 << 1 << "db"
                                         << "" << "";
    // An empty user is given and must stay distinct from none at all, which is why the expected
    // text is "" and not "(none)".
    QTest::newRow("an empty value") << QStringList{"--user=", "--check", "db"} << "" << -1 << 1 << "db" << "" << "";
    // As the window's Port field takes it.
    QTest::newRow("a port in hexadecimal") << QStringList{"-P", "0xE7F", "--check", "db"} << "(none)" << 3711 << 1
                                           << "db" << "" << "";
    // The dollar sign marks hexadecimal as 0x does: CEA is 12*256 + 14*16 + 10 = 3306.
    QTest::newRow("a port in hexadecimal after $") << QStringList{"--port=$CEA", "--check", "db"} << "(none)" << 3306
                                                   << 1 << "db" << "" << "";
    QTest::newRow("a lone dash is a name") << QStringList{"--check", "db", "-"} << "(none)" << -1 << 1 << "db" << "-"
                                           << "";
}

void TestCommandLineParse::argumentsAsTheMariadbClientsTakeThem()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(int, parallel);
    const CommandLine line = parsed(QStringList{"--no-defaults"} + arguments);
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    // The user is optional, and only a missing one becomes "(none)". Using an empty text for both
    // would hide the difference that the row with --user= is there to test.
    QCOMPARE(line.user ? QString::fromStdString(*line.user) : QString("(none)"), user);
    QCOMPARE(line.port.value_or(-1), port);
    QCOMPARE(line.parallel, parallel);
    QTEST(joined(line.databases), "databases");
    QTEST(joined(line.tables.named), "tables");
    QTEST(joined(line.variants), "variants");
}

// The last column is a different setting from row to row: a share of free space, a size in bytes,
// a share of changed rows or a number of seconds. historyOptions picks the one to compare. The
// --time-limit rows run --check, so they show its default interval of 7 days beside the limit.
void TestCommandLineParse::historyOptions_data()
{
    QTest::addColumn<QStringList>("arguments"); // --no-defaults and db are added
    QTest::addColumn<double>("timeLimit");     // -1: none
    QTest::addColumn<double>("rule");          // the one the options set, of the run's command
    QTest::newRow("defaults") << QStringList{"--optimize", "--if-needed"} << -1.0 << 0.2;
    // A percentage is stored as a fraction: 35% becomes 0.35, and in the next row 7.5 without the
    // sign becomes 0.075.
    QTest::newRow("a share with %") << QStringList{"--optimize", "--if-needed", "--free-share=35%"} << -1.0 << 0.35;
    QTest::newRow("a share without") << QStringList{"--optimize", "--if-needed", "--free-share=7.5"} << -1.0 << 0.075;
    // M is 1024 * 1024, so 4M is 4194304 bytes. The share of 0 is given as well, which shows that
    // both settings can stand side by side.
    QTest::newRow("a size in M") << QStringList{"--optimize", "--if-needed", "--free-size=4M", "--free-share=0"} << -1.0
                                 << 4.0 * 1024 * 1024;
    QTest::newRow("rows changed") << QStringList{"--analyze", "--if-needed", "--rows-changed=25%"} << -1.0 << 0.25;
    QTest::newRow("an interval in days") << QStringList{"--check", "--if-needed", "--check-interval=3d"} << -1.0
                                         << 3.0 * 86400;
    QTest::newRow("seconds") << QStringList{"--check", "--time-limit=90"} << 90.0 << 7.0 * 86400;
    QTest::newRow("90s") << QStringList{"--check", "--time-limit=90s"} << 90.0 << 7.0 * 86400;
    QTest::newRow("30m") << QStringList{"--check", "--time-limit=30m"} << 1800.0 << 7.0 * 86400;
    QTest::newRow("2H") << QStringList{"--check", "--time-limit=2H"} << 7200.0 << 7.0 * 86400;
    // Units add up from the largest to the smallest: 3600 + 1800 = 5400 seconds.
    QTest::newRow("1h30m") << QStringList{"--check", "--time-limit=1h30m"} << 5400.0 << 7.0 * 86400;
    // 366 days are 31622400 seconds and are still taken, so a leap year fits. The 106752 days
    // refused among the usage errors are 9223372800 seconds, which as nanoseconds is just past
    // what a signed 64-bit number holds.
    QTest::newRow("a year") << QStringList{"--check", "--time-limit=366d"} << 366 * 86400.0 << 7.0 * 86400;
    // 86400 + 43200 = 129600 seconds, the same as a day and a half.
    QTest::newRow("1d12h interval") << QStringList{"--check", "--if-needed", "--check-interval=1d12h"} << -1.0
                                    << 1.5 * 86400;
}

void TestCommandLineParse::historyOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, timeLimit);
    QFETCH(double, rule);
    const CommandLine line = CommandLine::parse(utf8Arguments(QStringList{"--no-defaults"} + arguments + QStringList{"db"}));
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    QCOMPARE(line.timeLimit.value_or(-1), timeLimit);
    // Analyze and Check have one rule each here. Optimize has two, and the parsed line does not
    // tell which one the row is about, so the text of the arguments decides. A row for a new rule
    // needs a branch here, or it is compared with freeShare.
    const double set = line.command == &MaintenanceCommand::Analyze ? line.rules.rowsChanged
                       : line.command == &MaintenanceCommand::Check ? line.rules.checkInterval
                       : arguments.join(' ').contains("free-size") ? double(line.rules.freeBytes)
                                                                  : line.rules.freeShare;
    QCOMPARE(set, rule);
}

void TestCommandLineParse::maxLockTakesUnits()
{
    // Fractions are allowed for this option: 1.5s is 1.5 seconds. --busy-timeout refuses the same
    // number, as its setting is a whole number of seconds.
    for (const auto &[given, seconds] : {std::pair{"30", 30.0}, std::pair{"2m", 120.0}, std::pair{"1.5s", 1.5}}) {
        const CommandLine line = CommandLine::parse(
            utf8Arguments(QStringList{"--no-defaults", "--check", QString("--max-lock=") + given, "db"}));
        QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
        // Read from the run's request, not from the line, so the case also covers handing the
        // setting on. The null pointer is enough here because just maxLock is looked at.
        QCOMPARE(line.runRequest(nullptr).maxLock, std::optional(seconds));
    }
    // Without the option the value is absent, which is different from a limit of 0 seconds.
    const CommandLine none = CommandLine::parse(utf8Arguments(QStringList{"--no-defaults", "--check", "db"}));
    QCOMPARE(none.runRequest(nullptr).maxLock, std::optional<double>()); // no limit
}

void TestCommandLineParse::busyTimeoutTakesUnits()
{
    // A bare number and one with s mean the same, and 10m is 600. Zero is accepted as a value and
    // is not replaced by the default, which is 300.
    for (const auto &[given, seconds] : {std::pair{"5", 5}, std::pair{"5s", 5}, std::pair{"10m", 600}, std::pair{"0", 0}}) {
        const CommandLine line = CommandLine::parse(
            utf8Arguments(QStringList{"--no-defaults", "--check", QString("--busy-timeout=") + given, "db"}));
        QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
        QCOMPARE(line.busyTimeout, seconds);
    }
}

// The message column holds a piece of the error text, enough to tell the right refusal from any
// other. Each row should have one fault only: with two, the parser may report the other one and
// the row would fail for a reason that has nothing to do with its name.
void TestCommandLineParse::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments"); // --no-defaults is added where they name no option file
    QTest::addColumn<QString>("message");
    QTest::newRow("two runs") << QStringList{"--check", "--repair", "db"} << "only one of";
    QTest::newRow("a password given") << QStringList{"--check", "--password=x", "db"} << "a password on the command line";
    // Letters take attached values, so "x" would be the password. -p alone is the form that is
    // accepted, and asks for it.
    QTest::newRow("-p with the password") << QStringList{"--check", "-px", "db"} << "a password on the command line";
    // An abbreviated name has to be resolved before the refusal, or a prefix would be a way round
    // it. The value is the text usageErrors looks for in the message, where it must not appear.
    QTest::newRow("a password under a prefix") << QStringList{"--check", "--pass=s3cret", "db"}
                                                << "a password on the command line";
    // --loose- normally turns an unknown option into a warning. It must not soften the refusal of
    // a password.
    QTest::newRow("a loose password") << QStringList{"--check", "--loose-password=s3cret", "db"}
                                      << "a password on the command line";
    QTest::newRow("a port of words") << QStringList{"--check", "-P", "port", "db"} << "is not a port number";
    // 65536 is the first number past the range; wholeNumbersTakeTheirRangeAndNoMore tests 65535 as
    // accepted.
    QTest::newRow("a port too high") << QStringList{"--check", "-P", "65536", "db"} << "is not a port number";
    QTest::newRow("--protocol=pipe") << QStringList{"--check", "--protocol=pipe", "db"} << "not one this program speaks";
    QTest::newRow("--protocol misspelt") << QStringList{"--check", "--protocol=tpc", "db"} << "not one this program speaks";
    QTest::newRow("--auto-repair without --check") << QStringList{"--repair", "--auto-repair", "db"} << "--check only";
    QTest::newRow("a variant of another run") << QStringList{"--check", "--use-frm", "db"} << "--use-frm goes with --repair only";
    QTest::newRow("--skip-write-binlog with --check") << QStringList{"--check", "--skip-write-binlog", "db"}
                                                      << "does nothing for --check";
    QTest::newRow("--silent with --json") << QStringList{"--check", "-s", "--json", "db"} << "exclude each other";
    // Two answers to the same situation, a table that is held: wait for it, or come back later.
    // The error appears only if both come from the command line; between an option file and the
    // command line the latter wins.
    QTest::newRow("a lock wait and a busy timeout") << QStringList{"--check", "--lock-wait-timeout=5", "--busy-timeout=9", "db"}
                                                    << "give one of them";
    QTest::newRow("--busy-timeout of words") << QStringList{"--check", "--busy-timeout=soon", "db"} << "number of seconds";
    QTest::newRow("--max-load without a limit") << QStringList{"--check", "--max-load=Threads_running", "db"}
                                                << "is not VARIABLE=N";
    // A limit has to be at least 1. To have no limit the option is given an empty value, as
    // loadLimits does.
    QTest::newRow("--critical-load with a limit of 0") << QStringList{"--check", "--critical-load=Threads_running=0", "db"}
                                                       << "is not VARIABLE=N";
    QTest::newRow("--max-load naming no variable") << QStringList{"--check", "--max-load=a b=3", "db"} << "is not VARIABLE=N";
    QTest::newRow("--parallel 0") << QStringList{"--check", "-j", "0", "db"} << "number of connections";
    QTest::newRow("--history and --no-history") << QStringList{"--check", "--history=h", "--no-history", "db"}
                                                << "exclude each other";
    QTest::newRow("--history without a path") << QStringList{"--check", "--history=", "db"} << "needs a path";
    // The rule would be read by nobody without --if-needed, so it is refused rather than quietly
    // ignored. The next row does the same for a rule that belongs to another statement.
    QTest::newRow("--free-share without --if-needed") << QStringList{"--optimize", "--free-share=30", "db"}
                                                      << "--free-share goes with --if-needed --optimize only";
    QTest::newRow("--rows-changed for a check") << QStringList{"--check", "--if-needed", "--rows-changed=5", "db"}
                                                << "--rows-changed goes with --if-needed --analyze only";
    QTest::newRow("--free-share over 100 %") << QStringList{"--optimize", "--if-needed", "--free-share=120%", "db"}
                                             << "is not a percentage";
    QTest::newRow("--free-size negative") << QStringList{"--optimize", "--if-needed", "--free-size=-1M", "db"}
                                          << "is not a size";
    QTest::newRow("--time-limit of words") << QStringList{"--check", "--time-limit=soon", "db"} << "is not a time";
    QTest::newRow("--time-limit in weeks") << QStringList{"--check", "--time-limit=2w", "db"} << "is not a time";
    // Once taken, and ran no table: the deadline overflowed.
    QTest::newRow("--time-limit over a year") << QStringList{"--check", "--time-limit=106752d", "db"} << "is not a time";
    // Larger units have to come first, so 1h30m is a time and 30m1h is not.
    QTest::newRow("--time-limit's units out of order") << QStringList{"--check", "--time-limit=30m1h", "db"}
                                                       << "is not a time";
    // A bare number means seconds only when it stands alone. After a unit it could be meant as
    // minutes or seconds, so 1h30 is refused.
    QTest::newRow("--time-limit, bare seconds after a unit") << QStringList{"--check", "--time-limit=1h30", "db"}
                                                             << "is not a time";
    QTest::newRow("--max-lock of words") << QStringList{"--check", "--max-lock=soon", "db"}
                                         << "--max-lock: 'soon' is not a time";
    QTest::newRow("--max-lock negative") << QStringList{"--check", "--max-lock=-5s", "db"} << "is not a time";
    QTest::newRow("--max-lock empty") << QStringList{"--check", "--max-lock=", "db"} << "is not a time";
    QTest::newRow("--busy-timeout with a space") << QStringList{"--check", "--busy-timeout= 5", "db"} << "number of seconds";
    // Unlike --max-lock, this one takes whole seconds, so a fraction is refused and not rounded.
    QTest::newRow("--busy-timeout in parts of seconds") << QStringList{"--check", "--busy-timeout=1.5", "db"}
                                                        << "number of seconds";
    QTest::newRow("--check-interval infinite") << QStringList{"--check", "--if-needed", "--check-interval=inf", "db"}
                                               << "is not a time";
    // One past the highest number of connections, which is 64.
    QTest::newRow("--parallel 65") << QStringList{"--check", "-j", "65", "db"} << "number of connections";
    QTest::newRow("an --ignore-table without a dot") << QStringList{"--check", "--ignore-table=t", "db"}
                                                     << "is not DATABASE.TABLE";
    // The quotation opens and is not closed, so the dot lies inside it and there is no place to
    // divide the name.
    QTest::newRow("an --ignore-table quoted halfway") << QStringList{"--check", "--ignore-table=`db.t", "db"}
                                                      << "is not DATABASE.TABLE";
    // /tmp is there on the systems this runs on and is a folder, so the path exists and still
    // cannot be replaced by a file of metrics.
    QTest::newRow("a metrics file that is a folder") << QStringList{"--check", "--metrics-file=/tmp", "db"}
                                                     << "is not a regular file";
    QTest::newRow("no database") << QStringList{"--check"} << "name the database";
    // With no run option the program would open its window, where this option has no meaning. It
    // is refused here; the same option in an option file is passed over, see programGroup.
    QTest::newRow("a run option's option in the window") << QStringList{"--json"} << "needs a run option";
    QTest::newRow("--cluster-wide with --check") << QStringList{"--check", "--cluster-wide", "db"}
                                                 << "--cluster-wide does nothing for --check";
    QTest::newRow("--cluster-wide with --skip-write-binlog")
        << QStringList{"--optimize", "--cluster-wide", "--skip-write-binlog", "db"} << "exclude each other";
    QTest::newRow("--cluster with --cluster-wide") << QStringList{"--optimize", "--cluster", "--cluster-wide", "db"}
                                                   << "exclude each other";
    QTest::newRow("--cluster in the window") << QStringList{"--cluster"} << "needs a run option";
    QTest::newRow("--cluster-wide in the window") << QStringList{"--cluster-wide"} << "needs a run option";
    QTest::newRow("--max-replica-lag with --check")
        << QStringList{"--check", "--max-replica-lag", "5", "db"} << "--max-replica-lag does nothing for --check";
    QTest::newRow("--max-replica-lag with --skip-write-binlog")
        << QStringList{"--analyze", "--max-replica-lag", "5", "--skip-write-binlog", "db"} << "exclude each other";
    QTest::newRow("--max-replica-lag with --cluster-wide")
        << QStringList{"--optimize", "--max-replica-lag", "5", "--cluster-wide", "db"}
        << "--max-replica-lag does nothing with --cluster-wide: a Galera cluster's nodes are waited for by flow control";
    // Plain digits only: the 5s that --busy-timeout takes is refused for this option.
    QTest::newRow("--max-replica-lag not a number")
        << QStringList{"--analyze", "--max-replica-lag", "5s", "db"} << "'5s' is not a number of seconds";
    QTest::newRow("--replica alone") << QStringList{"--analyze", "--replica", "h:3306", "db"}
                                     << "--replica goes with --max-replica-lag";
    // Both say where to connect. Accepting the pair would leave open whether b is one more server
    // or replaces a.
    QTest::newRow("--server with --host") << QStringList{"--check", "--server", "a:3306", "-h", "b", "db"}
                                          << "--server and --servers-file name the servers: not with --host";
    QTest::newRow("--server with a port out of range") << QStringList{"--check", "--server", "a:70000", "db"}
                                                       << "--server: the port is not a number from 1 to 65535";
    QTest::newRow("--replica with a space") << QStringList{"--analyze", "--max-replica-lag", "5", "--replica", "a b", "db"}
                                            << "--replica: not HOST or HOST:PORT";
    QTest::newRow("--server with no host") << QStringList{"--check", "--server", ":3306", "db"}
                                           << "--server: not HOST or HOST:PORT";
    // The system's own reason ends the message, so a wrong path can be told from missing rights.
    QTest::newRow("--servers-file missing") << QStringList{"--check", "--servers-file", "/nonexistent/servers", "db"}
                                            << "cannot read the servers file '/nonexistent/servers': No such file";
    QTest::newRow("--max-wait of 0") << QStringList{"--analyze", "--max-wait", "0", "db"}
                                     << "--max-wait: '0' is not a number of seconds (1 to 31536000)";
    QTest::newRow("an unknown option") << QStringList{"--check", "--frobnicate", "db"} << "frobnicate";
    // F is a known letter and x is not. The message has to name the letter at fault, not the whole
    // group.
    QTest::newRow("an unknown letter among others") << QStringList{"--check", "-Fx", "db"} << "unknown option '-x'";
    QTest::newRow("a value missing") << QStringList{"--check", "db", "--user"} << "--user needs a value";
    QTest::newRow("a letter's value missing") << QStringList{"--check", "db", "-u"} << "-u needs a value";
    // On/off options take words such as ON or the digits 0 and 1, as optionConventions_data shows;
    // yes is not among them.
    QTest::newRow("an on/off option given a word") << QStringList{"--check=yes", "db"} << "--check is on or off";
    // 0x10000 is 65536, so the range is applied to the number and not to how it is written.
    QTest::newRow("a port in hexadecimal beyond the range") << QStringList{"--check", "-P", "0x10000", "db"}
                                                            << "is not a port number";
    QTest::newRow("an empty --socket") << QStringList{"--check", "--socket=", "db"} << "--socket needs a path";
    // This row and the next name an option file, so usageErrors leaves their arguments as they
    // are. Adding --no-defaults would give this one a second fault.
    QTest::newRow("an option file that is not there")
        << QStringList{"--check", "--defaults-file=/nonexistent.cnf", "db"} << "cannot read the option file";
    QTest::newRow("--no-defaults with --defaults-file")
        << QStringList{"--check", "--no-defaults", "--defaults-file=/etc/hostname", "db"} << "exclude each other";
}

void TestCommandLineParse::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The first test looks for a piece of the joined text, because the option comes with a path
    // attached. "--no-defaults" does not contain "--defaults", so it needs the second test.
    if (!arguments.join(' ').contains("--defaults") && !arguments.contains("--no-defaults"))
        arguments.prepend("--no-defaults");
    const CommandLine line = parsed(arguments);
    QCOMPARE(line.mode, CommandLine::UsageError);
    QVERIFY2(QString::fromStdString(line.error).contains(message), line.error.c_str());
    // Checked for each row, although just the rows with that value could fail it. A new row about
    // passwords is covered by using the same text.
    QVERIFY2(!QString::fromStdString(line.error).contains("s3cret"), line.error.c_str());
}

void TestCommandLineParse::ignoredTables_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::newRow("plain") << "shop.orders" << "shop" << "orders";
    // The first dot outside quotes divides the name, and the rest belongs to the table. A database
    // with a dot in its name has to be quoted, as in the next row.
    QTest::newRow("a dot in the table, unquoted") << "shop.old.orders" << "shop" << "old.orders";
    QTest::newRow("a dot in the database, quoted") << "`we.ird`.a" << "we.ird" << "a";
    // Within backquotes two of them stand for one, as in SQL, so a``b is the table a`b.
    QTest::newRow("both quoted, a backquote doubled") << "`db`.`a``b`" << "db" << "a`b";
}

void TestCommandLineParse::ignoredTables()
{
    QFETCH(QString, given);
    QFETCH(QString, database);
    QFETCH(QString, table);
    const CommandLine line = parsed({"--no-defaults", "--check", "--ignore-table=" + given, "db"});
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    QCOMPARE(line.tables.ignored.size(), std::size_t(1));
    // Each ignored table is a pair of database and table; begin() is enough since the size was
    // checked to be 1.
    QCOMPARE(QString::fromStdString(line.tables.ignored.begin()->first), database);
    QCOMPARE(QString::fromStdString(line.tables.ignored.begin()->second), table);
}

void TestCommandLineParse::namesOnceInTheOrderFirstGiven()
{
    // c is given twice and stays at its first place, so the result is c, a and not a, c. A table
    // named twice would otherwise be worked on twice. The second half shows the same for
    // databases.
    const CommandLine tables = parsed({"--no-defaults", "--check", "db", "c", "a", "c"});
    QCOMPARE(tables.tables.named, (std::vector<std::string>{"c", "a"}));
    const CommandLine databases = parsed({"--no-defaults", "--check", "-B", "b", "a", "b"});
    QCOMPARE(databases.databases, (std::vector<std::string>{"b", "a"}));
}

void TestCommandLineParse::lockWaitTimeoutTakesZero()
{
    const CommandLine line = parsed({"--no-defaults", "--check", "--lock-wait-timeout=0", "db"});
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    // Zero has to arrive as a value: not waiting at all differs from not having said anything,
    // which leaves the optional empty.
    QCOMPARE(line.lockWaitTimeout, std::optional<int>(0));
}

void TestCommandLineParse::loadLimits()
{
    const CommandLine defaults = parsed({"--no-defaults", "--check", "db"});
    QCOMPARE(defaults.maxLoad.size(), std::size_t(1));
    // at() throws if the default limit is gone, where the square brackets would read past the end.
    QCOMPARE(defaults.criticalLoad.at(0).limit, 50);
    // An empty value for --max-load takes its default away, while --critical-load replaces its
    // default with the two limits given, in their order.
    const CommandLine given = parsed({"--no-defaults", "--check", "--max-load=", "--critical-load=Threads_running=80,Threads_connected=900", "db"});
    QVERIFY2(given.mode == CommandLine::Run, given.error.c_str());
    QVERIFY(given.maxLoad.empty()); // none
    QCOMPARE(given.criticalLoad.size(), std::size_t(2));
    QCOMPARE(given.criticalLoad[1].variable, std::string("Threads_connected"));
    QCOMPARE(given.criticalLoad[1].limit, 900);
}

// The servers of a run: --server and servers files, each server once, in the
// order first named; a line that is no address refused without being shown
// (it may hold a password).
void TestCommandLineParse::servers_data()
{
    // A path is known only once the test has made its folder, so the rows write FILE1 and FILE2
    // for the files made from the second column. A row has either a list of servers or an error;
    // an empty error means that the run is accepted.
    QTest::addColumn<QStringList>("arguments"); // FILE1, FILE2: the files below
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QStringList>("servers"); // or, when the run is refused:
    QTest::addColumn<QString>("error");
    const QStringList one{"--servers-file", "FILE1"};
    // The comment and the space before it are cut off, leaving the address alone.
    QTest::newRow("a comment after an address") << one << QByteArrayList{"db1:3632 # the shop\n"}
                                                << QStringList{"db1:3632"} << "";
    // Host names are compared without regard to case, and a missing port counts as 3306, so A:3306
    // and the file's a:3306 are both the server a. The spelling first given is the one kept.
    QTest::newRow("a server named twice, with and without its port")
        << QStringList{"--server", "a", "--server", "b", "--server", "A:3306"} + one
        << QByteArrayList{"a:3306\nc\n"} << QStringList{"a", "b", "c"} << "";
    // With -P 3400 a bare a means a:3400, so the second name is a repetition. a:3306 is now a
    // different server, where without -P it would be the same one.
    QTest::newRow("-P is the port of a server without one")
        << QStringList{"-P", "3400", "--server", "a", "--server", "a:3400", "--server", "a:3306"} << QByteArrayList{}
        << QStringList{"a", "a:3306"} << "";
    // Both files count and their servers are joined: b stands in each and appears once, giving a,
    // b, c.
    QTest::newRow("two servers files") << QStringList{"--servers-file", "FILE1", "--servers-file", "FILE2"}
                                       << QByteArrayList{"a\nb\n", "b\nc\n"} << QStringList{"a", "b", "c"} << "";
    QTest::newRow("a line with a password") << one << QByteArrayList{"a\nadmin:secret@127.0.0.1:3631\n"}
                                            << QStringList{}
                                            << ":2: the port is not a number from 1 to 65535; the line is not "
                                               "shown, as it may hold a password";
    // The length is passed because the constructor would otherwise stop at the NUL and the file
    // would hold just "ab", a valid host name.
    QTest::newRow("a NUL") << one << QByteArrayList{QByteArray("ab\0cd\n", 6)} << QStringList{}
                           << ":1: not HOST or HOST:PORT";
    QTest::newRow("a line that is not UTF-8") << one << QByteArrayList{"h\xff\n"} << QStringList{}
                                              << ":1: not HOST or HOST:PORT";
    // A file whose reads end short of its size (as a failing device's do):
    // refused, not taken as shorter.
    QTest::newRow("a read that ends short") << QStringList{"--servers-file", "/sys/devices/system/cpu/online"}
                                            << QByteArrayList{} << QStringList{}
                                            << "it ended before its size while being read";
}

void TestCommandLineParse::servers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArrayList, files);
    QFETCH(QStringList, servers);
    QFETCH(QString, error);
    QTemporaryDir folder;
    // The files are numbered from 1 to match the placeholders. Each is closed before the arguments
    // are parsed, so that its text is on disk by then.
    for (int i = 0; i < files.size(); ++i) {
        const QString path = folder.filePath(QString("servers%1").arg(i + 1));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(files[i]);
        file.close();
        // Replaces inside the argument list itself, turning the placeholder into the path just
        // written.
        arguments.replaceInStrings(QString("FILE%1").arg(i + 1), path);
    }
    const CommandLine line = parsed(QStringList{"--no-defaults", "--check"} + arguments + QStringList{"db"});
    if (!error.isEmpty()) {
        QCOMPARE(line.mode, CommandLine::UsageError);
        QVERIFY2(QString::fromStdString(line.error).contains(error), line.error.c_str());
        // The message may name the file and the line, but not what the line holds. The row with a
        // password uses this word so that a leak would show.
        QVERIFY2(!QString::fromStdString(line.error).contains("secret"), line.error.c_str());
        return;
    }
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    QStringList got;
    // Compared as a list, so a server in the wrong place fails the case as much as a missing one.
    for (const std::string &server : line.servers)
        got << QString::fromStdString(server);
    QCOMPARE(got, servers);
}

void TestCommandLineParse::theCheckAfterARepairFindsWhatAPlainCheckFinds_data()
{
    // --auto-repair checks a repaired table again, and that check must not be weaker than a plain
    // one. QUICK leaves out part of the work, while FAST and CHANGED can skip a table that looks
    // in order, as one just repaired does. These are dropped; MEDIUM, EXTENDED and FOR UPGRADE ask
    // for as much or more and stay.
    QTest::addColumn<QStringList>("variants");
    QTest::addColumn<QString>("check");      // the run's own CHECK
    QTest::addColumn<QString>("afterRepair"); // --auto-repair's check after a repair
    QTest::newRow("quick") << QStringList{"-q"} << "QUICK" << "";
    QTest::newRow("fast, changed") << QStringList{"-F", "-C"} << "FAST CHANGED" << "";
    // Shows that the words are dropped one by one: QUICK goes and MEDIUM stays.
    QTest::newRow("quick, medium") << QStringList{"-q", "-m"} << "QUICK MEDIUM" << "MEDIUM";
    QTest::newRow("for upgrade, extended") << QStringList{"-g", "-e"} << "FOR UPGRADE EXTENDED"
                                           << "FOR UPGRADE EXTENDED";
}

void TestCommandLineParse::theCheckAfterARepairFindsWhatAPlainCheckFinds()
{
    QFETCH(QStringList, variants);
    QFETCH(QString, check);
    QFETCH(QString, afterRepair);
    const CommandLine line = parsed(QStringList{"--no-defaults", "--check", "--auto-repair"} + variants
                                    + QStringList{"db"});
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    QCOMPARE(QString::fromStdString(line.statementOptions(MaintenanceCommand::Check).variant), check);
    // The second argument asks for the options of the check after a repair; left out, as in the
    // line above, it is the run's own check.
    QCOMPARE(QString::fromStdString(line.statementOptions(MaintenanceCommand::Check, true).variant), afterRepair);
}

// mariadb-check's letters for the four statements, in many crontabs.
void TestCommandLineParse::statementLetters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("variants");
    // With -A no database is named, and the run is still complete.
    QTest::newRow("-o -A") << QStringList{"-o", "-A"} << "optimize" << "";
    QTest::newRow("-a") << QStringList{"-a", "db"} << "analyze" << "";
    // The statement's letter can share an argument with a variant, as in a crontab's "-cq".
    QTest::newRow("-cq") << QStringList{"-cq", "db"} << "check" << "quick";
    // The order within the group does not matter: B first and the statement's letter after it.
    QTest::newRow("-Bc") << QStringList{"-Bc", "a", "b"} << "check" << "";
    QTest::newRow("-r --use-frm") << QStringList{"-r", "--use-frm", "db"} << "repair" << "use-frm";
}

void TestCommandLineParse::statementLetters()
{
    QFETCH(QStringList, arguments);
    const CommandLine line = parsed(QStringList{"--no-defaults"} + arguments);
    QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
    QTEST(QString(line.command->name), "command");
    QTEST(joined(line.variants), "variants");
}

// The conventions every MariaDB client shares (my_getopt's), as
// mariadb-check takes them: unique prefixes, --loose-, turning an on/off
// option on and off, --help beside anything.
void TestCommandLineParse::optionConventions_data()
{
    QTest::addColumn<QStringList>("arguments"); // --no-defaults is added
    QTest::addColumn<QString>("outcome");       // the databases and variants, "help", or the error
    QTest::addColumn<QString>("warning");
    // --datab fits --databases and nothing else. That both names end up as databases proves which
    // option it was taken for.
    QTest::newRow("a unique prefix") << QStringList{"--check", "--datab", "a", "b"} << "a b |" << "";
    // Each candidate is listed, so the user can pick one without looking at the help.
    QTest::newRow("an ambiguous prefix") << QStringList{"--che", "-A"}
                                         << "error: ambiguous option '--che' (check, check-only-changed, "
                                            "check-upgrade, check-interval)" << "";
    // --servers-file begins with the same letters, but a name written in full is not a prefix of
    // something longer.
    QTest::newRow("an exact name among longer ones") << QStringList{"--check", "--server=h", "db"} << "db |" << "";
    QTest::newRow("--all-d") << QStringList{"--optimize", "--all-d"} << "(all) |" << "";
    QTest::newRow("--loose- of a known option") << QStringList{"--check", "--loose-quick", "db"} << "db | quick" << "";
    // The unknown option costs a warning and the run goes on; without --loose- the same name is an
    // error among the usage errors.
    QTest::newRow("--loose- of an unknown option") << QStringList{"--check", "--loose-frobnicate=3", "db"} << "db |"
                                                   << "unknown option '--loose-frobnicate' passed over";
    // Options are applied in order and the later one wins, so quick is on and then off again.
    QTest::newRow("--skip- after the option") << QStringList{"--check", "-q", "--skip-quick", "db"} << "db |" << "";
    // --disable- means the same as --skip-, and --enable- the same as the plain name.
    QTest::newRow("--disable- and --enable-") << QStringList{"--check", "--disable-quick", "--enable-fast", "db"}
                                              << "db | fast" << "";
    QTest::newRow("=0 and =1") << QStringList{"--check", "--quick=1", "--fast=0", "--extended=ON", "db"}
                               << "db | extended quick" << "";
    QTest::newRow("--skip- of a prefix") << QStringList{"--check", "-e", "--skip-exte", "db"} << "db |" << "";
    // The message names the option without its --skip-, in the form in which it was looked up.
    QTest::newRow("--skip- of an ambiguous prefix") << QStringList{"--check", "--skip-chec", "db"}
                                                    << "error: ambiguous option '--chec' (check, check-only-changed, "
                                                       "check-upgrade, check-interval)" << "";
    // A prefix that names one of mariadb-check's options is that one, as
    // there; a note says what it was taken as.
    const QString peers = "' is taken as --%1, as mariadb-check takes it (here it could be %2): write the name in full";
    // The two names are filled in by one call of arg(), so the text of the first cannot be
    // mistaken for a place for the second. The warning shows the prefix without --skip-, and the
    // option is turned off as asked.
    QTest::newRow("--skip- of a prefix mariadb-check settles")
        << QStringList{"--check", "-q", "--skip-qui", "db"} << "db |" << "'--qui" + peers.arg("quick", "quick, quiet");
    QTest::newRow("--qu") << QStringList{"--check", "--qu", "db"} << "db | quick"
                          << "'--qu" + peers.arg("quick", "quick, quiet");
    QTest::newRow("--me") << QStringList{"--check", "--me", "db"} << "db | medium-check"
                          << "'--me" + peers.arg("medium-check", "medium-check, metrics-file");
    // Here the prefix stands for the run option itself: taken as repair, it makes this a run.
    // Taken as replica, it would have needed a value and an accompanying option.
    QTest::newRow("--re") << QStringList{"--re", "db"} << "db |" << "'--re" + peers.arg("repair", "repair, replica");
    QTest::newRow("--rep") << QStringList{"--rep", "--use-frm", "db"} << "db | use-frm"
                           << "'--rep" + peers.arg("repair", "repair, replica");
    // Resolving the prefix must not lead round the rule about passwords, and the outcome is an
    // error, not a note about the name.
    QTest::newRow("--pa=X is a password, refused")
        << QStringList{"--check", "--pa=s3cret", "db"} << "error: a password on the command line is refused" << "";
    // The expected text stops before the list of candidates; optionConventions compares the
    // beginning of an error only.
    QTest::newRow("--pr: several of mariadb-check's") << QStringList{"--check", "--pr", "db"}
                                                      << "error: ambiguous option '--pr'" << "";
    QTest::newRow("--ve: ambiguous there too") << QStringList{"--check", "--ve", "db"}
                                              << "error: ambiguous option '--ve' (verbose, version)" << "";
    // mariadb-check's on/off --write-binlog in every form.
    QTest::newRow("--write-binlog") << QStringList{"--optimize", "--write-binlog", "db"} << "db |" << "";
    QTest::newRow("--write-binlog=1") << QStringList{"--optimize", "--write-binlog=1", "db"} << "db |" << "";
    QTest::newRow("--enable-write-binlog") << QStringList{"--optimize", "--enable-write-binlog", "db"} << "db |" << "";
    // --disable- and --skip- both lead to the setting that keeps a statement out of the binary
    // log. The forms that turn it on leave the default and so show nothing after the bar.
    QTest::newRow("--disable-write-binlog") << QStringList{"--optimize", "--disable-write-binlog", "db"}
                                            << "db | no-binlog" << "";
    QTest::newRow("--skip-write-binlog") << QStringList{"--optimize", "--skip-write-binlog", "db"}
                                         << "db | no-binlog" << "";
    // Last one wins here too: off by =0, then on again by the bare name.
    QTest::newRow("--write-binlog=0, then on") << QStringList{"--optimize", "--write-binlog=0", "--write-binlog", "db"}
                                               << "db |" << "";
    // mariadb-check's other options: done, or refused saying why.
    QTest::newRow("--tables overrides --databases") << QStringList{"--check", "-B", "--tables", "db", "a", "b"}
                                                    << "db | tables a b" << "";
    // Accepted in each form and without effect on the outcome, so that scripts written for
    // mariadb-check go on working.
    QTest::newRow("-v, -vvv") << QStringList{"--check", "-v", "-vvv", "--verbose", "db"} << "db |" << "";
    QTest::newRow("-v with -s") << QStringList{"--check", "-v", "-s", "db"}
                                << "error: --verbose and --silent exclude each other" << "";
    // These are passed on to the client library as given. A value may follow after a space, as for
    // --plugin-dir, and is still stored with an equals sign.
    QTest::newRow("the client library's options")
        << QStringList{"--check", "--compress", "--character-sets-dir=/usr/share/mariadb/charsets",
                       "--default-auth=mysql_native_password", "--plugin-dir", "/usr/lib/plugins", "db"}
        << "db | [compress] [character-sets-dir=/usr/share/mariadb/charsets] [default-auth=mysql_native_password] "
           "[plugin-dir=/usr/lib/plugins]"
        << "";
    QTest::newRow("--skip-compress") << QStringList{"--check", "--compress", "--skip-compress", "db"} << "db |" << "";
    QTest::newRow("--process-views") << QStringList{"--check", "--process-views", "db"} << "db |" << "";
    QTest::newRow("--process-views=YES") << QStringList{"--check", "--process-views=YES", "db"} << "db |" << "";
    // The one accepted value with an effect: views are left out. YES is what happens anyway, so
    // the row above shows nothing after the bar.
    QTest::newRow("--process-views=no") << QStringList{"--check", "--process-views=no", "db"} << "db | no-views" << "";
    QTest::newRow("--process-views=UPGRADE_FROM_MYSQL")
        << QStringList{"--repair", "--process-views=UPGRADE_FROM_MYSQL", "db"}
        << "error: --process-views=UPGRADE_FROM_MYSQL: a view's upgrade is a step of mariadb-upgrade" << "";
    QTest::newRow("--process-views=maybe") << QStringList{"--check", "--process-views=maybe", "db"}
                                           << "error: --process-views: 'maybe' is not YES or NO" << "";
    QTest::newRow("--process-tables") << QStringList{"--check", "--process-tables", "db"} << "db |" << "";
    QTest::newRow("--skip-process-tables") << QStringList{"--check", "--skip-process-tables", "db"}
                                           << "error: --skip-process-tables: views alone" << "";
    QTest::newRow("--all-in-1") << QStringList{"--check", "--all-in-1", "db"}
                                << "error: --all-in-1: each table gets a statement of its own here" << "";
    // The refused letter is found inside a group as well, and the message speaks of -1 and not of
    // -c1.
    QTest::newRow("-1") << QStringList{"-c1", "db"} << "error: -1: each table gets a statement of its own here" << "";
    QTest::newRow("--flush") << QStringList{"--check", "--flush", "db"}
                             << "error: --flush: FLUSH TABLES after each table would wait" << "";
    QTest::newRow("--fix-db-names") << QStringList{"--fix-db-names", "-A"}
                                    << "error: --fix-db-names: renaming MySQL 5.0's #mysql50# database names" << "";
    QTest::newRow("--fix-table-names") << QStringList{"--fix-table-names", "-A"}
                                       << "error: --fix-table-names: renaming MySQL 5.0's #mysql50# table names" << "";
    // What follows -# is its value, so it must be skipped as a whole and not be read as the
    // letters d, t and o.
    QTest::newRow("-#") << QStringList{"--check", "-#d:t:o,/tmp/trace", "db"}
                        << "error: -#: this program has no debug trace" << "";
    QTest::newRow("--debug=...") << QStringList{"--check", "--debug=d:t", "db"}
                                 << "error: --debug: this program has no debug trace" << "";
    QTest::newRow("--debug-check") << QStringList{"--check", "--debug-check", "db"}
                                   << "error: --debug-check: this program has no memory and file report" << "";
    QTest::newRow("--debug-info") << QStringList{"--check", "--debug-info", "db"}
                                  << "error: --debug-info: this program has no report of its resources" << "";
    // The same option without --loose- is an error two rows up. With it the reason is kept, but as
    // a warning, and the run takes place.
    QTest::newRow("--loose- of a refused option") << QStringList{"--check", "--loose-debug-info", "db"} << "db |"
                                                  << "'--loose-debug-info' passed over: this program has no report "
                                                     "of its resources: the summary gives each run's time";
    // Found while parsing, before a connection is tried, so a misspelt name is a usage error and
    // not a failed login.
    QTest::newRow("--default-character-set=bogus") << QStringList{"--check", "--default-character-set=bogus", "db"}
                                                   << "error: --default-character-set: 'bogus' is not a character "
                                                      "set the client library knows" << "";
    // With --check turned off again there is no run option left, so the line asks for the window.
    QTest::newRow("a run turned off") << QStringList{"--check", "--skip-check", "db"} << "window" << "";
    // As mariadb-check takes --skip-user: the option as if not given.
    QTest::newRow("--skip- of an option with a value") << QStringList{"--check", "-j2", "--skip-parallel", "db"}
                                                       << "db |" << "";
    // Turning on an option that needs a value says nothing about which value, so it is refused,
    // while --skip- has a clear meaning: back to the default.
    QTest::newRow("--enable- of an option with a value") << QStringList{"--check", "--enable-user", "db"}
                                                         << "error: --enable-user: --user takes a value" << "";
    QTest::newRow("--skip-NAME=1") << QStringList{"--check", "--skip-quick=1", "db"}
                                   << "error: --skip-quick takes no value" << "";
    QTest::newRow("=maybe") << QStringList{"--check", "--quick=maybe", "db"} << "error: --quick is on or off" << "";
    QTest::newRow("an unknown --skip-") << QStringList{"--check", "--skip-frobnicate", "db"}
                                        << "error: unknown option '--skip-frobnicate'" << "";
    QTest::newRow("--help beside a run") << QStringList{"-c", "--help", "-B", "a"} << "help" << "";
    // --json and -s exclude each other, but someone asking for help gets it and not the complaint.
    QTest::newRow("--help beside a usage error") << QStringList{"--check", "--json", "-s", "--help"} << "help" << "";
    QTest::newRow("--default-character-set") << QStringList{"--check", "--default-character-set=latin1", "db"}
                                             << "db | (latin1)" << "";
}

void TestCommandLineParse::optionConventions()
{
    QFETCH(QStringList, arguments);
    const CommandLine line = parsed(QStringList{"--no-defaults"} + arguments);
    const QString got = outcomeOf(line);
    QFETCH(QString, outcome);
    // An error is compared by its beginning, so rows may leave out the long explanations at the
    // end. Any other outcome must match exactly, so an unexpected setting fails the row.
    QVERIFY2(outcome.startsWith("error: ") ? got.startsWith(outcome) : got == outcome, qPrintable(got));
    // Only the first warning is looked at; a row whose arguments cause several has to expect the
    // one that comes first.
    QTEST(line.warnings.empty() ? QString() : QString::fromStdString(line.warnings.front()), "warning");
}

// The program's own options in its group of the option files, as each
// MariaDB client takes its own in its group: before the arguments, which win.
void TestCommandLineParse::programGroup_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outcome"); // as in optionConventions; FILE: the file's path
    QTest::addColumn<QString>("warning");
    // Files may be written more loosely than arguments: spaces around the equals sign and
    // underscores for dashes are accepted.
    QTest::newRow("the program's options") << QByteArray("[check-database]\nquick\nparallel = 4\nauto_repair\n")
                                           << QStringList{"--check", "db"} << "db | quick -j4 auto-repair" << "";
    // Both settings of the file are overruled: 4 connections by -j2, and the quick turned off
    // there by -q.
    QTest::newRow("the command line wins") << QByteArray("[check-database]\nparallel=4\nskip-quick\n")
                                           << QStringList{"--check", "-j2", "-q", "db"} << "db | quick -j2" << "";
    // On the command line json without a run option is refused. In a file it is meant for runs in
    // general, so starting the window with the same file must go on working.
    QTest::newRow("a run's options, and the window opens")
        << QByteArray("[check-database]\nquick\njson\nparallel=3\n") << QStringList{} << "window" << "";
    // The [client] group is shared by many programs, so quick there may be meant for another one.
    // It is not applied, but as it is also an option of this program the user is told why it had
    // no effect.
    QTest::newRow("[client] is the library's") << QByteArray("[client]\nquick\n") << QStringList{"--check", "db"}
                                               << "db |"
                                               << "'FILE' line 2 [client]: quick is passed over: this program "
                                                  "reads its own options from its group [check-database] only";
    QTest::newRow("the program's option by another of its names")
        << QByteArray("[client-mariadb]\nsilent\n") << QStringList{"--check", "db"} << "db |"
        << "'FILE' line 2 [client-mariadb]: silent is passed over: this program reads its own options from its "
           "group [check-database] only";
    // auto-rehash is no option of this program, so there is nothing to be mistaken about and no
    // warning.
    QTest::newRow("another client's option in [client]") << QByteArray("[client]\nauto-rehash\n")
                                                         << QStringList{"--check", "db"} << "db |" << "";
    // A file is read at each start, so a run option in it would turn every call into that run.
    // Here it would also contradict the --analyze given.
    QTest::newRow("a run option") << QByteArray("[check-database]\ncheck\n") << QStringList{"--analyze", "db"}
                                  << "error: 'FILE' line 2: --check is for the command line" << "";
    QTest::newRow("a misspelt option") << QByteArray("[check-database]\n# the user\nusr=admin\n")
                                       << QStringList{"--check", "db"}
                                       << "error: 'FILE' line 3: unknown option '--usr'" << "";
    QTest::newRow("a bad value") << QByteArray("[check-database]\nparallel=all\n") << QStringList{"--check", "db"}
                                 << "error: 'FILE' line 2: --parallel: 'all' is not a number" << "";
    // Never repeated, not even as a bad value of -p's name.
    QTest::newRow("a password under a prefix") << QByteArray("[check-database]\npass=s3cret\n")
                                               << QStringList{"--check", "db"}
                                               << "error: 'FILE' line 2: --password is on or off" << "";
    // The file's value is not judged until it is known to be needed; -j3 replaces it, so the run
    // can take place.
    QTest::newRow("a bad value the command line replaces") << QByteArray("[check-database]\nparallel=all\n")
                                                           << QStringList{"--check", "-j3", "db"} << "db | -j3" << "";
    QTest::newRow("an unknown loose option") << QByteArray("[check-database]\nloose-frobnicate=1\n")
                                             << QStringList{"--check", "db"} << "db |"
                                             << "'FILE' line 2: unknown option '--loose-frobnicate' passed over";
    // mariadb-check's groups count as the program's, before it.
    QTest::newRow("[mysqlcheck]") << QByteArray("[mysqlcheck]\nauto-repair\nquick\n") << QStringList{"--check", "db"}
                                  << "db | quick auto-repair" << "";
    // The order of the groups is fixed and does not follow the file. [mariadb-check] is applied
    // first although it stands last, so the 2 of the program's own group replaces its 4.
    QTest::newRow("[check-database] wins over [mariadb-check]")
        << QByteArray("[check-database]\nparallel=2\n[mariadb-check]\nparallel=4\nskip-auto-repair\n")
        << QStringList{"--check", "db"} << "db | -j2" << "";
    // With a suffix the group is read under its plain name and under the longer one: two
    // connections come from the first, auto-repair from the second.
    QTest::newRow("[mysqlcheck] with --defaults-group-suffix")
        << QByteArray("[mysqlcheck]\nparallel=2\n[mysqlcheck_x]\nauto-repair\n")
        << QStringList{"--defaults-group-suffix=_x", "--check", "db"} << "db | -j2 auto-repair" << "";
    // The group was written for mariadb-check, which knows the option, so refusing it would break
    // a file that is correct there. It is treated as if written with --loose- and ends in a
    // warning.
    QTest::newRow("an option of mariadb-check's refused here")
        << QByteArray("[mysqlcheck]\nall-in-1\n") << QStringList{"--check", "db"} << "db |"
        << "'FILE' line 2: '--loose-all-in-1' passed over: each table gets a statement of its own here, so that a "
           "busy or damaged table is reported, retried and repaired alone; leave --all-in-1 out";
    QTest::newRow("an unknown loose option in [client]")
        << QByteArray("[client]\nloose-frobnicate=1\nloose-ssl-ca=/x\n") << QStringList{"--check", "db"} << "db |"
        << "'FILE' line 2 [client]: unknown option '--loose-frobnicate' passed over";
    // The character set is a setting of the connection, so unlike quick it is taken from [client].
    QTest::newRow("the files' character set") << QByteArray("[client]\ndefault-character-set=latin1\n")
                                              << QStringList{"--check", "db"} << "db | (latin1)" << "";
    QTest::newRow("the command line's character set")
        << QByteArray("[client]\ndefault-character-set=latin1\n")
        << QStringList{"--check", "--default-character-set=utf8mb3", "db"} << "db | (utf8mb3)" << "";
}

void TestCommandLineParse::programGroup()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    QTemporaryDir folder;
    const QString path = optionFile(folder, file);
    QVERIFY(!path.isEmpty());
    const CommandLine line = parsed(QStringList{"--defaults-file=" + path} + arguments);
    const QString got = outcomeOf(line);
    // Looked at before the comparison, and for each row, so that a password from a file cannot
    // slip into an error unnoticed.
    QVERIFY2(!got.contains("s3cret"), qPrintable(got));
    // The path is new in each run of the test, so the rows write FILE and it is filled in here and
    // in the warning below.
    outcome.replace("FILE", path);
    QVERIFY2(outcome.startsWith("error: ") ? got.startsWith(outcome) : got == outcome, qPrintable(got));
    QCOMPARE(line.warnings.empty() ? QString() : QString::fromStdString(line.warnings.front()),
             warning.replace("FILE", path));
}

// As the MariaDB clients show it, a password as stars.
void TestCommandLineParse::printDefaultsHidesThePassword()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("my.cnf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The [mysqldump] group belongs to another client, so its quick must be missing from the list.
    // The password is written in quotes, which are part of the file's syntax and not of the value.
    file.write("[client]\nuser=admin\npassword=\"s3cret\"\nport=3307\n[mysqldump]\nquick\n"
               "[check-database]\nparallel=2\nssl\n");
    file.close();
    const CommandLine line = parsed({"--print-defaults", "--defaults-file=" + path});
    QCOMPARE(line.mode, CommandLine::PrintDefaults);
    // The options come out in the order in which they stand in the file. The five stars do not
    // give away the length of the password, which has six letters, and ssl without a value stays
    // without one.
    QCOMPARE(joined(line.options->arguments), "--user=admin --password=***** --port=3307 --parallel=2 --ssl");
}

// Options that exclude each other: the command line's replaces the option
// file's, and --skip-NAME gives an option with a value its default again.
void TestCommandLineParse::theCommandLineReplacesTheFilesOption_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outcome"); // "busy N" or "lock-wait N", then json, silent, no-history, history FILE
    // Twice the default of 300, so the expected number tells whether the file's value, the default
    // or the command line's was used.
    const QByteArray busy600("[check-database]\nbusy-timeout=600\n");
    QTest::newRow("the file's busy timeout") << busy600 << QStringList{} << "busy 600";
    QTest::newRow("a lock wait replaces it") << busy600 << QStringList{"--lock-wait-timeout=5"} << "lock-wait 5";
    QTest::newRow("the command line's busy timeout") << busy600 << QStringList{"--busy-timeout=60"} << "busy 60";
    // The result is the built-in default of 300 and not the file's 600: the option counts as not
    // given at all.
    QTest::newRow("--skip-busy-timeout") << busy600 << QStringList{"--skip-busy-timeout"} << "busy 300";
    // The file is empty here, so --skip- is shown to undo a value from the command line itself.
    QTest::newRow("--skip- after the command line's own")
        << QByteArray() << QStringList{"--busy-timeout=60", "--skip-busy-timeout"} << "busy 300";
    QTest::newRow("the file's lock wait, the command line's busy timeout")
        << QByteArray("[check-database]\nlock-wait-timeout=5\n") << QStringList{"--busy-timeout=60"} << "busy 60";
    // Both on the command line are refused. Here the file holds one of them as a habit, and the
    // command line says what is wanted this time.
    QTest::newRow("--json replaces the file's silent")
        << QByteArray("[check-database]\nsilent\n") << QStringList{"--json"} << "busy 300 json";
    QTest::newRow("--silent replaces the file's json")
        << QByteArray("[check-database]\njson\n") << QStringList{"-s"} << "busy 300 silent";
    QTest::newRow("--history replaces the file's no-history")
        << QByteArray("[check-database]\nno-history\n") << QStringList{"--history=/tmp/h.sqlite"}
        << "busy 300 history /tmp/h.sqlite";
    QTest::newRow("--no-history replaces the file's history")
        << QByteArray("[check-database]\nhistory=/tmp/h.sqlite\n") << QStringList{"--no-history"}
        << "busy 300 no-history";
    // The replacing works between file and command line only. Two options typed together
    // contradict each other, and the file's 600 does not change that.
    QTest::newRow("both on the command line are still an error")
        << busy600 << QStringList{"--lock-wait-timeout=5", "--busy-timeout=60"}
        << "error: --lock-wait-timeout waits for a held table, --busy-timeout tries it again later: give one of them";
}

void TestCommandLineParse::theCommandLineReplacesTheFilesOption()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);
    QTemporaryDir folder;
    const QString path = optionFile(folder, file);
    QVERIFY(!path.isEmpty());
    const CommandLine line = parsed(QStringList{"--defaults-file=" + path, "--check"} + arguments + QStringList{"db"});
    QString got;
    if (line.mode == CommandLine::UsageError) {
        got = "error: " + QString::fromStdString(line.error);
    } else {
        // The busy timeout always has a value, 300 if nothing was said, so a lock wait is looked
        // for first. The same default is why rows about json or history begin with "busy 300".
        got = line.lockWaitTimeout ? QString("lock-wait %1").arg(*line.lockWaitTimeout)
                                   : QString("busy %1").arg(line.busyTimeout);
        if (line.json)
            got += " json";
        if (line.quiet)
            got += " silent";
        if (line.noHistory)
            got += " no-history";
        if (line.historyFile)
            got += " history " + QString::fromStdString(*line.historyFile);
    }
    QCOMPARE(got, outcome);
}

// Each option only a run takes, as the table marks them: on the command line
// without a run option it is refused by its name; from an option file it is
// for runs, and the window opens.
void TestCommandLineParse::theWindowRefusesEachRunOnlyOption()
{
    QTemporaryDir folder;
    const QString servers = folder.filePath("servers");
    QFile serversFile(servers);
    // The 7 is the length of the line including its newline; a shorter write would leave an
    // address that is not the one meant.
    QVERIFY(serversFile.open(QIODevice::WriteOnly) && serversFile.write("a:3306\n") == 7);
    serversFile.close();
    // A value each takes: 1 (on, for an on/off option), or one of its own
    // where 1 is none.
    const QHash<QString, QString> values{{"--ignore-table", "db.t"},
                                         {"--process-views", "YES"},
                                         {"--max-load", "Threads_running=9"},
                                         {"--critical-load", "Threads_running=9"},
                                         {"--servers-file", servers}};
    // The names come from the parser's own table, so a new option marked as run-only is tested
    // without a change here, unless 1 is no value for it; then it needs an entry above.
    const std::vector<std::string> runOnly = CommandLine::runOnlyOptions();
    // An empty list would let the loop pass without testing anything, so one option known to
    // belong in it is looked for first.
    QVERIFY(std::find(runOnly.begin(), runOnly.end(), "--parallel") != runOnly.end());
    for (const std::string &name : runOnly) {
        const QString option = QString::fromStdString(name);
        // "--parallel" becomes "--parallel=1", while "--ignore-table" gets its own "db.t". The
        // value has to be valid, or the error would be about the value and not about the missing
        // run option.
        const QString argument = option + "=" + values.value(option, "1");
        const CommandLine given = parsed({"--no-defaults", argument});
        QCOMPARE(QString::fromStdString(given.error),
                 option + " needs a run option (--check, --analyze, --optimize or --repair)");
        // mid(2) takes off the two dashes, as an option file has the bare name. The same my.cnf is
        // written anew in each round, and opening it for writing empties it first.
        const QString path = optionFile(folder, "[check-database]\n" + argument.mid(2).toUtf8() + "\n");
        QVERIFY(!path.isEmpty());
        const CommandLine fromFile = parsed({"--defaults-file=" + path});
        // The same argument that was refused a few lines above is accepted from the file, and no
        // run comes of it.
        QVERIFY2(fromFile.mode == CommandLine::Window, qPrintable(argument + ": " + QString::fromStdString(fromFile.error)));
    }
}

// Each option that takes a whole number: its bounds taken, into its setting,
// and one past either refused.
void TestCommandLineParse::wholeNumbersTakeTheirRangeAndNoMore_data()
{
    // The bounds stand here as plain numbers and not as the parser's constants, so a change of a
    // range there fails this test. 31536000 is 365 days of 86400 seconds.
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("--parallel") << "--parallel" << 1 << 64;
    QTest::newRow("--max-wait") << "--max-wait" << 1 << 31536000;
    QTest::newRow("--lock-wait-timeout") << "--lock-wait-timeout" << 0 << 31536000;
    QTest::newRow("--busy-timeout") << "--busy-timeout" << 0 << 31536000;
    QTest::newRow("--max-replica-lag") << "--max-replica-lag" << 0 << 31536000;
    QTest::newRow("--max-queue, in ms") << "--max-queue" << 0 << 600000;
    QTest::newRow("--port") << "--port" << 0 << 65535;
}

void TestCommandLineParse::wholeNumbersTakeTheirRangeAndNoMore()
{
    QFETCH(QString, option);
    QFETCH(int, low);
    QFETCH(int, high);
    // --analyze is the statement because --max-replica-lag is refused with --check. The value is a
    // long long so that one past a bound can be passed without thinking about the range of int.
    auto given = [&option](long long value) {
        return parsed({"--no-defaults", "--analyze", QString("%1=%2").arg(option).arg(value), "db"});
    };
    // The setting the option fills, as given.
    auto setting = [&option](const CommandLine &line) -> double {
        if (option == "--parallel")
            return line.parallel;
        if (option == "--max-wait")
            return line.maxWait;
        if (option == "--lock-wait-timeout")
            return line.lockWaitTimeout.value_or(-1);
        if (option == "--busy-timeout")
            return line.busyTimeout;
        if (option == "--max-replica-lag")
            return line.maxReplicaLag.value_or(-1);
        // The option is given in milliseconds and kept in seconds: 600000 is stored as 600 and
        // multiplied back for the comparison. This is why setting returns a double.
        if (option == "--max-queue")
            return line.maxQueue * 1000;
        // What is left is --port. A new option needs its own branch above, or it would be compared
        // with the port.
        return line.port.value_or(-1);
    };
    for (const int bound : {low, high}) {
        const CommandLine line = given(bound);
        QVERIFY2(line.mode == CommandLine::Run, line.error.c_str());
        // Reading the value back shows that it reached its own setting, which an accepted line
        // alone does not prove.
        QCOMPARE(setting(line), double(bound));
    }
    // For --parallel these are 0 and 65, for options starting at 0 they are -1 and one past the
    // top. The negative one must be taken as the option's value and then refused by range, not
    // read as an option letter.
    for (const long long outside : {low - 1LL, high + 1LL}) {
        // The message has to begin with the option and the value as typed, for example
        // "--parallel: '65' is not", so that a refusal for another reason does not pass.
        const QString error = QString::fromStdString(given(outside).error);
        QVERIFY2(error.startsWith(QString("%1: '%2' is not").arg(option).arg(outside)), qPrintable(error));
    }
}

// No application object is created, as the parser needs neither an event loop nor a display. A
// case that used either would have to change this line.
QTEST_APPLESS_MAIN(TestCommandLineParse)
#include "tst_command_line_parse.moc"

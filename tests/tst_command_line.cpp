// The program from the command line: runs without a window or a display,
// their output and exit codes, option files, TLS, and the window filled from
// the command line. The real program is started, against a real server.
#include "app/window_presets.h"
#include "cli/command_line.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/table_lock.h"
#include "support/window_driver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {

// One password serves the accounts checker, pemula and tls alike. Because it is made when the
// process starts, no case can rely on a fixed value, and the checks that it stays out of the
// output look for this run's own text.
const QString Password = QString::fromStdString(SandboxServer::freshPassword());

// Each DROP comes before its CREATE, so the script can be run again over whatever a case left
// behind. v_broken is made while the table gone still exists, and dropping that table afterwards
// is what breaks the view. The cases count on the result: garasi has five tables and two views, so
// 7 objects, and sehat has three tables and one view, so 4. Adding a table here changes the
// totals, name lists and progress counts they expect.
const char *const Fixture = R"sql(
DROP DATABASE IF EXISTS garasi; CREATE DATABASE garasi; USE garasi;
CREATE TABLE t_myisam (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM;
CREATE TABLE t_innodb (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB;
CREATE TABLE t_aria (id INT PRIMARY KEY) ENGINE=Aria;
CREATE TABLE `a``b c` (id INT) ENGINE=MyISAM;
CREATE TABLE `菜单` (id INT) ENGINE=InnoDB;
CREATE TABLE gone (id INT);
CREATE VIEW v_menu AS SELECT id, name FROM t_innodb;
CREATE VIEW v_broken AS SELECT id FROM gone;
DROP TABLE gone;
INSERT INTO t_myisam VALUES (1, 'a'), (2, 'b'); INSERT INTO t_innodb VALUES (1, 'a');
DROP DATABASE IF EXISTS sehat; CREATE DATABASE sehat; USE sehat;
CREATE TABLE a (id INT) ENGINE=MyISAM; CREATE TABLE b (id INT) ENGINE=MyISAM; CREATE TABLE c (id INT) ENGINE=InnoDB;
CREATE VIEW v AS SELECT id FROM a;
)sql";

} // namespace

// QTest calls the private slots in the order declared: initTestCase once, then init before each
// case and each of its data rows. A slot ending in _data fills the rows its namesake fetches. The
// server lives as long as the object, so a case may change its tables but must not count on what
// another case did to them.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void textOutputIsTheWindowsLog_data();
    void textOutputIsTheWindowsLog();
    void exitCodes_data();
    void exitCodes();
    void wrongPasswordExits2AndIsNeverShown();
    void autoRepairMendsACrashedTable();
    void allDatabasesLeavesOutTheSystemOnes();
    void aUsageErrorSendsNothing();
    void jsonHasAnObjectPerTableAndASummary();
    void jsonHasAnObjectForWhatWasNotDone_data();
    void jsonHasAnObjectForWhatWasNotDone();
    void progressOnATerminalOnly();
    void interruptStopsAfterTheStatementInProgress();
    void optionFileGroupIsReadUnlessNoDefaults();
    void protocolChoosesTheWay();
    void tlsVerifiesTheServer();
    void windowStartsWithTheCommandLinesSettings();
    void windowWithoutADisplaySaysSo();
    void aRunLoadsNoQtLibrary();
    void commandAloneRunsAndNamesTheWindowPackage();

private:
    // Runs the program with `arguments`, without a display or a terminal. The
    // arguments must keep it from reading this machine's option files.
    Finished run(const QStringList &arguments, const QProcessEnvironment &environment = {});
    QProcessEnvironment environment() const;
    // Connects as checker over TCP, the password from an option file.
    QStringList asChecker() const;

    // Declared before the server, so it is destroyed after it: members go in reverse order. The
    // certificates and the option files the server and the runs were given therefore outlive the
    // server.
    QTemporaryDir files;
    SandboxServer server;
};

// The order matters here: the certificates must exist before the server is started with their
// paths, and the server must run before accounts can be made. A failed check leaves the function
// at once, and QTest then skips the cases.
void TestCommandLine::initTestCase()
{
    QVERIFY(files.isValid());
    // A certificate authority of this test's own, a server certificate for
    // 127.0.0.1 signed by it, and another authority that signed nothing.
    QProcess openssl;
    // The script names its files without a folder, so this is what puts them where filePath()
    // finds them later.
    openssl.setWorkingDirectory(files.path());
    // openssl writes its complaints to standard error; merged into one channel, they are what the
    // exit code check below prints when it fails.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("bash", {"-ec", R"sh(
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Check Database test CA" -keyout ca-key.pem -out ca.pem
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server-key.pem -out server.csr
        echo "subjectAltName=IP:127.0.0.1" > san.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -extfile san.ext -out server.pem
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another CA" -keyout other-key.pem -out other.pem
    )sh"});
    QVERIFY(openssl.waitForFinished(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());

    // start() reports failure by throwing; the macro turns that into a failed check instead of
    // letting the exception escape from the slot.
    QVERIFY_THROWS_NO_EXCEPTION(server.start({"--ssl-ca=" + files.filePath("ca.pem"),
                                              "--ssl-cert=" + files.filePath("server.pem"),
                                              "--ssl-key=" + files.filePath("server-key.pem")}));
    // init empties the log's table before each case, so that what is found there comes from that
    // case alone.
    server.sql("SET GLOBAL general_log = 1");
    server.addUser("checker", Password.toStdString(), "ALL");
    // May not check sehat.b (a grant on a table outlives the fixture's
    // database, made anew for each case).
    server.sql(Fixture);
    // A grant on a single table needs the table to exist, which is why the fixture is loaded
    // before this and not left to init. The right to sehat.a alone lets a run by this user get one
    // table done and have the next refused.
    server.addUser("pemula", Password.toStdString(), "SELECT", "sehat.a");
    // The server refuses this account any unencrypted session, so a successful login is itself the
    // proof of TLS that tlsVerifiesTheServer relies on.
    server.sql("CREATE USER tls@'%' IDENTIFIED BY '" + Password.toStdString() + "' REQUIRE SSL;"
               "GRANT ALL ON *.* TO tls@'%'");

    writePasswordFile(files.path(), Password.toStdString());
}

// Runs before each data row too, not just once per case. That lets autoRepairMendsACrashedTable,
// the REPAIR row and others alter tables freely.
void TestCommandLine::init()
{
    server.sql(Fixture);
    server.sql("TRUNCATE mysql.general_log");
    // A socket path that leads nowhere, so that a run given neither host nor socket cannot reach a
    // MariaDB server that happens to run on this machine. The second half of
    // optionFileGroupIsReadUnlessNoDefaults needs it to fail to connect, and its first half has to
    // remove the variable.
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
}

QProcessEnvironment TestCommandLine::environment() const
{
    return programEnvironment(files.path()); // no ~/.my.cnf of the user running the tests
}

// An empty environment stands for the default one, so a program with no variables at all cannot be
// asked for here. The parameter hides the method of the same name, hence the this-> in the call.
Finished TestCommandLine::run(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return runProgram(arguments, environment.isEmpty() ? this->environment() : environment);
}

// Callers depend on the order of this list: its first element is the argument naming the option
// file with the password. wrongPasswordExits2AndIsNeverShown replaces that element, and
// windowWithoutADisplaySaysSo drops it with mid(1).
QStringList TestCommandLine::asChecker() const
{
    return loginArguments(files.path(), server.port());
}

// The numbers in the button names do not follow the order of the statements: CHECK is suiButton4
// and REPAIR is suiButton2. Each row ties one run option to the button that must do the same work.
void TestCommandLine::textOutputIsTheWindowsLog_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("button");
    QTest::newRow("ANALYZE") << "--analyze" << "suiButton1";
    QTest::newRow("CHECK") << "--check" << "suiButton4";
    QTest::newRow("OPTIMIZE") << "--optimize" << "suiButton3";
    QTest::newRow("REPAIR") << "--repair" << "suiButton2";
}

void TestCommandLine::textOutputIsTheWindowsLog()
{
    QFETCH(QString, option);
    QFETCH(QString, button);
    // The command line sends views their own statements where there are
    // any (CHECK VIEW, REPAIR VIEW); their lines are compared elsewhere.
    auto withoutViews = [](QStringList lines) {
        // A match removes two lines, the one naming the view and the answer below it, and leaves i
        // where it is, since the next line has moved into its place. Without a match only i moves
        // on. Both arms are cast to void so that the conditional has one type. It relies on a
        // view's answer being a single line.
        for (qsizetype i = 0; i < lines.size();)
            lines[i].contains(QRegularExpression(" v_[a-z]+$")) ? void(lines.remove(i, 2)) : void(++i);
        return lines;
    };
    QStringList windowLines;
    {
        // The driver lives in a block of its own, so the window is gone before the fixture drops
        // and remakes the tables and the program starts.
        WindowDriver driver;
        QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, QString::number(server.port()), "garasi"),
                 QString());
        QCOMPARE(driver.click(qPrintable(button)), QString());
        // The first four lines are about the connection: protocol, attempt, success and "Use
        // garasi", as windowStartsWithTheCommandLinesSettings lists them. A run on one database
        // prints none of these, so they are cut before comparing.
        windowLines = driver.log().mid(4);
    }
    server.sql(Fixture); // the same tables, in the same state
    const Finished finished = run(QStringList{option} + asChecker() + QStringList{"garasi"});
    QVERIFY2(finished.out.endsWith('\n'), qPrintable(finished.err));
    // The last newline is taken off before splitting; otherwise the list would end in an empty
    // element that the window's log does not have.
    QCOMPARE(withoutViews(finished.out.chopped(1).split('\n')), withoutViews(windowLines));
    // Two empty logs would be equal as well. This lower bound makes sure that the comparison above
    // was made on real lines.
    QVERIFY(withoutViews(windowLines).size() >= 5); // every table
}

// The rows separate three results: 0 for a run that found nothing wrong, 3 for one that finished
// and found an error, and 2 for one that was refused something it needed.
void TestCommandLine::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("healthy database") << QStringList{"--check", "sehat"} << 0;
    QTest::newRow("views, not checked") << QStringList{"--analyze", "sehat"} << 0;
    QTest::newRow("broken view") << QStringList{"--check", "garasi"} << 3;
    QTest::newRow("two databases, one broken") << QStringList{"--check", "-B", "sehat", "garasi"} << 3;
    QTest::newRow("unknown database") << QStringList{"--check", "nothere"} << 2;
    // Without --force the refused database decides the code, although sehat is healthy. The same
    // pair of names with --force ends in 3, as jsonHasAnObjectForWhatWasNotDone_data has it.
    QTest::newRow("a database refused") << QStringList{"--check", "-B", "sehat", "nothere"} << 2;
}

void TestCommandLine::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Finished finished = run(arguments + asChecker());
    QVERIFY2(finished.exitCode == exitCode, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QVERIFY(!finished.out.contains(Password) && !finished.err.contains(Password));
    if (exitCode == 3)
        QVERIFY2(finished.err.contains("garasi.v_broken: "), qPrintable(finished.err));
    // More than two arguments means a row with -B, as the others hold just the option and one
    // database. With several databases the output has to say which one the lines belong to; the
    // refused row is left out because its code is 2.
    if (arguments.size() > 2 && exitCode != 2)
        QVERIFY(finished.out.startsWith("Use sehat\n"));
}

void TestCommandLine::wrongPasswordExits2AndIsNeverShown()
{
    // One letter more than the right password makes it wrong for certain, and gives the last check
    // a text of its own to look for.
    const QString wrong = Password + "x";
    QFile options(files.filePath("wrong.cnf"));
    QVERIFY(options.open(QIODevice::WriteOnly));
    options.write("[client]\npassword=" + wrong.toUtf8() + "\n");
    options.close();
    QStringList arguments = asChecker();
    // The first login argument names the option file with the right password; swapping just that
    // one keeps host, port and user, so the password is the single reason for the refusal.
    arguments[0] = "--defaults-file=" + options.fileName();
    const Finished finished = run(QStringList{"--check"} + arguments + QStringList{"sehat"});
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains("Access denied"), qPrintable(finished.err));
    QVERIFY(!finished.out.contains(wrong) && !finished.err.contains(wrong));
}

void TestCommandLine::autoRepairMendsACrashedTable()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.makeCrashedTable());
    // A healthy table beside the damaged one shows that the repair is confined to what the check
    // found. Its name sorts before pesanan, so its two lines come first in the output.
    server.sql("CREATE TABLE rusak.baik (id INT) ENGINE=InnoDB");
    // A run without --auto-repair first: it must report the damage with exit code 3 and leave it
    // there, or the second run would have nothing to mend.
    Finished finished = run(QStringList{"--check"} + asChecker() + QStringList{"rusak"});
    QCOMPARE(finished.exitCode, 3);
    QVERIFY2(finished.err.contains("1 error"), qPrintable(finished.err));

    const QString metrics = files.filePath("repair.prom");
    finished = run(QStringList{"--check", "--auto-repair", "--metrics-file", metrics} + asChecker()
                   + QStringList{"rusak"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // The check, then the repair and the check again of the broken table.
    const QStringList lines = finished.out.split('\n');
    QCOMPARE(lines.mid(0, 3), (QStringList{"Melakukan Cek Table baik", "OK", "Melakukan Cek Table pesanan"}));
    // The damage, as the server words it: the first time, or once a statement
    // before has marked the table.
    QVERIFY2(lines.value(3).startsWith("Size of indexfile is:") || lines.value(3) == "Table is marked as crashed",
             qPrintable(lines.value(3)));
    // After the four lines checked above come the repair and the second check, each with its
    // answer. The empty string at the end is what split leaves after the last newline.
    QCOMPARE(lines.mid(4), (QStringList{"Memperbaiki Table pesanan", "OK", "Melakukan Cek Table pesanan", "OK", ""}));
    // Mended, so exit 0, and counted as repaired.
    QVERIFY2(finished.err.contains("2 tables: 2 OK, 0 errors, 0 notes, 1 repaired"), qPrintable(finished.err));
    QFile written(metrics);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The newline at the front ties the match to the start of a line, so a comment in the file
    // that mentions the metric does not count. The repair is booked under the check it was part
    // of.
    QVERIFY(written.readAll().contains("\ncheck_database_tables_repaired{operation=\"check\"} 1\n"));
    // A repair can end in OK and still have lost rows, so the contents are counted as well.
    QCOMPARE(server.sql("SELECT COUNT(*) FROM rusak.pesanan")[0][0], std::string("1000"));
}

void TestCommandLine::allDatabasesLeavesOutTheSystemOnes()
{
    const Finished finished = run(QStringList{"--check", "--all-databases"} + asChecker());
    QCOMPARE(finished.exitCode, 3); // the broken view of garasi
    // The "Use" lines alone tell which databases the run went into. Of the server's own databases,
    // mysql is among them, as it holds real tables; the three named in the second loop are not.
    const QStringList used = finished.out.split('\n').filter(QRegularExpression("^Use "));
    for (const char *database : {"Use garasi", "Use mysql", "Use sehat"})
        QVERIFY2(used.contains(database), qPrintable(used.join('|')));
    for (const char *database : {"Use information_schema", "Use performance_schema", "Use sys"})
        QVERIFY(!used.contains(database));
}

// The usage errors themselves are the parser's cases (tst_command_line_parse);
// here, one end to end: the program exits 1 before connecting, and a
// password given on the command line is never echoed.
void TestCommandLine::aUsageErrorSendsNothing()
{
    // Host, port and account are those of working runs, so the count of zero logins below can only
    // come from the refused option.
    const Finished finished = run(asChecker() + QStringList{"--check", "--password=Hunter2x", "sehat"});
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.contains("every user"), qPrintable(finished.err));
    QVERIFY(!finished.err.contains("Hunter2x"));
    QCOMPARE(finished.out, QString());
    QCOMPARE(server.loginsOf("checker"), 0);
}

void TestCommandLine::jsonHasAnObjectPerTableAndASummary()
{
    const Finished finished = run(QStringList{"--check", "--json"} + asChecker() + QStringList{"garasi"});
    QCOMPARE(finished.exitCode, 3);
    QStringList tables;
    QJsonObject summary;
    // Each object stands on a line of its own and is parsed alone, so one malformed line is
    // reported by its text. The newline at the end would otherwise give an empty last part, which
    // is no JSON.
    for (const QString &line : finished.out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        if (object.contains("summary")) {
            summary = object["summary"].toObject();
            continue;
        }
        QVERIFY(summary.isEmpty()); // the summary comes last
        QCOMPARE(object["database"].toString(), QString("garasi"));
        // Views get their own statement.
        QVERIFY(object["statement"].toString().startsWith(object["table"].toString().startsWith("v_") ? "CHECK VIEW `"
                                                                                                      : "CHECK TABLE `"));
        QVERIFY(object["seconds"].toDouble() >= 0);
        const QJsonArray rows = object["rows"].toArray();
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue &row : rows)
            QVERIFY(row.toObject().contains("Op") && row.toObject().contains("Msg_type")
                    && row.toObject().contains("Msg_text"));
        tables << object["table"].toString();
    }
    // The order is part of what is tested, tables and views mixed by name. The backquote in the
    // first name appears once here: doubling belongs to the quoted form in SQL, not to the name.
    QCOMPARE(tables, (QStringList{"a`b c", "t_aria", "t_innodb", "t_myisam", "v_broken", "v_menu", "菜单"}));
    QCOMPARE(summary["tables"].toInt(), 7);
    // The one error is v_broken, whose table was dropped in the fixture; it is also what makes the
    // exit code 3.
    QCOMPARE(summary["errors"].toInt(), 1);
    QCOMPARE(summary["exit_code"].toInt(), 3);
}

void TestCommandLine::jsonHasAnObjectForWhatWasNotDone_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("notDone"); // its database.table (".table" absent for a database)
    // --force lets the run go on past the database it cannot list, so it ends in 3. In the next
    // row there is no --force, and the refused table gives 2.
    QTest::newRow("a database that cannot be listed, with --force")
        << "checker" << QStringList{"--force", "-B", "sehat", "nothere"} << 3 << "nothere";
    QTest::newRow("a table whose statement was refused") << "pemula" << QStringList{"sehat", "a", "b"} << 2
                                                         << "sehat.b";
}

// Every database and table the run meant to do has its object, and the
// summary counts them.
void TestCommandLine::jsonHasAnObjectForWhatWasNotDone()
{
    QFETCH(QString, user);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, notDone);
    const Finished finished = run(QStringList{"--check", "--json"} + loginArguments(files.path(), server.port(), user)
                                  + arguments);
    QCOMPARE(finished.exitCode, exitCode);
    int tables = 0;
    QJsonObject missing, summary;
    for (const QString &line : finished.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains("summary"))
            summary = object["summary"].toObject();
        else if (!object.contains("rows")) // a statement's answer has a verdict too
            missing = object;
        // A bool added as 0 or 1: objects naming a table count whether the table was done or not.
        // For sehat and nothere that makes 4, as the missing database's object has no table; for
        // pemula's run it makes 2, sehat.a and the refused sehat.b.
        tables += object.contains("table");
    }
    // Rebuilds the name in the form of the data column: "sehat.b" for a table, plain "nothere" for
    // a database.
    QCOMPARE(missing["database"].toString() + (missing.contains("table") ? "." + missing["table"].toString() : ""),
             notDone);
    QCOMPARE(missing["verdict"].toString(), QString("error"));
    QVERIFY(!missing["error"].toString().isEmpty());
    QCOMPARE(summary["tables"].toInt(), tables);
    QCOMPARE(summary["not_done"].toInt(), 1);
    QCOMPARE(summary["exit_code"].toInt(), exitCode);
    // The summary line says so too, beside the exit code it explains, with
    // --json as without.
    const Finished text = run(QStringList{"--check"} + loginArguments(files.path(), server.port(), user) + arguments);
    QCOMPARE(text.exitCode, exitCode);
    const QString named = notDone.contains('.') ? "table " + notDone : "database " + notDone;
    // Both runs write this line to standard error, so with --json it does not get between the
    // objects. For the second row the text is ", 1 not done (table sehat.b), ".
    for (const QString &err : {text.err, finished.err})
        QVERIFY2(err.contains(", 1 not done (" + named + "), "), qPrintable(err));
}

void TestCommandLine::progressOnATerminalOnly()
{
    const QStringList arguments = QStringList{"--check"} + asChecker() + QStringList{"sehat"};
    // The sequence erases to the end of the line and is what a progress display needs. Here
    // standard error is a pipe, where it would end up in logs.
    QVERIFY(!run(arguments).err.contains("\033[K"));

    // script(1) gives the program a terminal.
    QProcess terminal;
    terminal.setProcessEnvironment(environment());
    // The options keep script quiet, make it return the command's exit code and run one command;
    // the record goes to /dev/null. The command is a single string for a shell, so no argument may
    // contain a space or a character the shell treats specially.
    terminal.start("script", {"-qec", QString(CHECKDB_PROGRAM) + " " + arguments.join(' '), "/dev/null"});
    QVERIFY(terminal.waitForFinished(60000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    QVERIFY2(shown.contains("\r\033[KCHECK table 1 of 4 0:00.") && shown.contains(" a"), qPrintable(shown));
    // The last one is erased again before anything else is written.
    QVERIFY(shown.lastIndexOf("\r\033[K") > shown.lastIndexOf("CHECK table 4 of 4"));
    QVERIFY(shown.lastIndexOf("4 tables: 4 OK") > shown.lastIndexOf("CHECK table 4 of 4"));
}

void TestCommandLine::interruptStopsAfterTheStatementInProgress()
{
    QProcess program;
    program.setProcessEnvironment(environment());
    {
        // The lock keeps the program waiting in its CHECK of sehat.b, so the signal arrives while
        // a statement is in progress. The block ends right after the signal, which lets the table
        // go and the statement finish. The lock wait of 30 seconds is longer than the 20 allowed
        // for reaching this point, so it does not run out first.
        TableLock lock(server, "sehat", "b", 1000);
        program.start(CHECKDB_PROGRAM,
                      QStringList{"--check", "--lock-wait-timeout=30"} + asChecker() + QStringList{"sehat"});
        QTRY_VERIFY_WITH_TIMEOUT(lock.reached, 20000);
        ::kill(pid_t(program.processId()), SIGINT);
    }
    QVERIFY(program.waitForFinished(20000));
    // 128 plus the number of SIGINT, which is 2, as shells report a program ended by Ctrl+C.
    QCOMPARE(program.exitCode(), 130);
    // The answer of the statement in progress is still written.
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
             QString("Melakukan Cek Table a\nOK\nMelakukan Cek Table b\nOK\n"));
    QVERIFY(QString::fromUtf8(program.readAllStandardError()).contains("interrupted"));
    // What the server received confirms the output: there is no CHECK for c or for the view v,
    // which would have come after b.
    QCOMPARE(server.statementsFrom("checker"),
             (QStringList{"SET SESSION lc_messages = 'en_US', lock_wait_timeout = 30 /*M!100101 , max_statement_time = 0*/", "SHOW FULL TABLES FROM `sehat`",
                          GaleraQuestion,
                          "USE `sehat`", "CHECK TABLE `a`", "CHECK TABLE `b`"}));
}

void TestCommandLine::optionFileGroupIsReadUnlessNoDefaults()
{
    // The program's own group names the socket and the user.
    QFile options(files.filePath(".my.cnf"));
    QVERIFY(options.open(QIODevice::WriteOnly));
    // Written to .my.cnf in the folder the runs have as their home, so the same file serves as an
    // explicit option file and as the user's own.
    options.write("[check-database]\nsocket=" + server.socketPath().toUtf8() + "\nuser=root\n");
    options.close();

    QProcessEnvironment withoutSocket = environment();
    withoutSocket.remove("MYSQL_UNIX_PORT"); // it would come before the option file
    Finished finished = run({"--check", "--defaults-file=" + options.fileName(), "sehat"}, withoutSocket);
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY(finished.out.startsWith("Melakukan Cek Table a\nOK\n"));

    // It is ~/.my.cnf too, but --no-defaults reads nothing: no socket, so no server.
    finished = run({"--check", "--no-defaults", "sehat"});
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.startsWith("check-database: cannot connect: "), qPrintable(finished.err));
}

void TestCommandLine::protocolChoosesTheWay()
{
    // A port given means TCP, also to localhost; --protocol=SOCKET takes the
    // socket all the same.
    const QStringList toLocalhost{"--check", "--defaults-file=" + files.filePath("password.cnf"), "-h", "localhost",
                                  "-P", "1", "-u", "checker", "-S", server.socketPath(), "sehat", "a"};
    // Nothing of the test listens on port 1, so the failure shows that TCP was tried although a
    // working socket was given too.
    QCOMPARE(run(toLocalhost).exitCode, 2);
    const Finished finished = run(toLocalhost + QStringList{"--protocol=socket"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
}

void TestCommandLine::tlsVerifiesTheServer()
{
    const QStringList asTlsUser = loginArguments(files.path(), server.port(), "tls") + QStringList{"--ssl-verify-server-cert"};
    // The account is for encrypted sessions only, so a run that works used TLS.
    Finished finished = run(QStringList{"--check", "--ssl-ca=" + files.filePath("ca.pem")} + asTlsUser
                            + QStringList{"sehat"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));

    // This authority did not sign the server's certificate. Account, password and port are
    // unchanged, so the failure must come from verification.
    finished = run(QStringList{"--check", "--ssl-ca=" + files.filePath("other.pem")} + asTlsUser + QStringList{"sehat"});
    QCOMPARE(finished.exitCode, 2);
    QVERIFY(finished.err.startsWith("check-database: cannot connect: "));

    // The same settings through the database layer: the session is
    // encrypted, with the TLS version asked for.
    auto sessionStatus = [this](const QStringList &tlsOptions, const std::string &variable) {
        db::ConnectionSettings settings =
            CommandLine::parse(utf8Arguments(QStringList{"--check", "--no-defaults", "--ssl-ca=" + files.filePath("ca.pem"),
                                                         "-h", "127.0.0.1", "-P", QString::number(server.port()), "-u",
                                                         "tls", "sehat"}
                                             + tlsOptions))
                .connectionSettings();
        // --no-defaults keeps the password file out of the parsed settings, so the password is
        // filled in by hand.
        settings.password = Password.toStdString();
        db::Connection session;
        session.connect(settings);
        db::Query status(session);
        status.setSql("SHOW SESSION STATUS LIKE '" + variable + "'");
        status.open();
        // Columns count from 0, and SHOW STATUS answers with name and value, so 1 is the value. An
        // unencrypted session has an empty Ssl_cipher, which is what the check below rules out.
        return QString::fromStdString(status.text(1));
    };
    QVERIFY(!sessionStatus({"--ssl-verify-server-cert"}, "Ssl_cipher").isEmpty());
    // Asking for one version at a time and comparing exactly shows that the option decides; a
    // session left to itself would settle on the same version both times.
    for (const QString version : {"TLSv1.2", "TLSv1.3"})
        QCOMPARE(sessionStatus({"--tls-version=" + version}, "Ssl_version"), version);
}

void TestCommandLine::windowStartsWithTheCommandLinesSettings()
{
    const CommandLine line = CommandLine::parse(utf8Arguments(
        {"--no-defaults", "-h", "127.0.0.1", "-P", QString::number(server.port()), "-u", "checker", "sehat"}));
    QCOMPARE(line.mode, CommandLine::Window);
    // The password is handed to presetsFrom here as well, so that its absence from the field comes
    // from the missing -p and not from a missing value.
    WindowDriver driver([&](MaintenanceWindow *window) { window->usePresets(presetsFrom(line, Password.toStdString())); });
    // Without -p the password field keeps its empty text: checker is refused.
    QCOMPARE(driver.log().last(), QString("Not Connected"));

    const CommandLine withPassword = CommandLine::parse(utf8Arguments(
        {"--no-defaults", "-h", "127.0.0.1", "-P", QString::number(server.port()), "-u", "checker", "-p", "sehat"}));
    WindowDriver asked([&](MaintenanceWindow *window) { window->usePresets(presetsFrom(withPassword, Password.toStdString())); });
    // These four lines are the ones textOutputIsTheWindowsLog skips with mid(4); a change to one
    // needs the other looked at.
    QCOMPARE(asked.log(), (QStringList{"Protocol : mysql-4.1", "Try Connect To 127.0.0.1", "Connected To 127.0.0.1",
                                       "Use sehat"}));
    QCOMPARE(asked.field("Edit4")->text(), QString::number(server.port()));
}

void TestCommandLine::windowWithoutADisplaySaysSo()
{
    Finished finished = run({});
    QCOMPARE(finished.exitCode, 1);
    // One line and no more: a start without a display must end in this program's message, not in
    // the pages a GUI library prints before aborting.
    QCOMPARE(finished.err.count('\n'), 1);
    QVERIFY(finished.err.startsWith("check-database: no display"));

    finished = run({"--help"});
    QCOMPARE(finished.exitCode, 0);
    QVERIFY(finished.out.contains("--auto-repair") && finished.out.contains("130"));
    finished = run({"--version"});
    QCOMPARE(finished.exitCode, 0);
    QVERIFY(finished.out.startsWith("check-database "));

    // -p with no terminal to ask on (as in cron) says where the password goes.
    finished = run(QStringList{"--check", "-p"} + asChecker().mid(1) + QStringList{"sehat"});
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.contains("option file"), qPrintable(finished.err));
}

void TestCommandLine::aRunLoadsNoQtLibrary()
{
    // The dynamic loader names each library it opens, dlopen()ed ones too.
    QProcessEnvironment loading = environment();
    // The loader writes its trace to standard error, which is why the checks look there and not in
    // the output.
    loading.insert("LD_DEBUG", "files");
    const Finished finished = run(QStringList{"--check"} + asChecker() + QStringList{"sehat"}, loading);
    QCOMPARE(finished.exitCode, 0);
    // The client library has to show up first. Without this check an empty trace would pass the
    // loop below without proving anything.
    QVERIFY2(finished.err.contains("libmariadb.so"), qPrintable(finished.err.left(2000)));
    // No Qt library at all: a run starts as fast as the MariaDB clients do.
    for (const char *window : {"libQt6", "libX11", "libxcb", "libGL", "libEGL"})
        QVERIFY2(!finished.err.contains(window), window);
}

void TestCommandLine::commandAloneRunsAndNamesTheWindowPackage()
{
    // The command alone, as the command-line package installs it without the
    // window's package.
    QTemporaryDir alone;
    const QString command = alone.filePath("check-database");
    // The copy stands in an empty folder, so nothing that is normally installed beside the program
    // can be found there. QFile::copy takes over the permissions, so it can be run.
    QVERIFY(QFile::copy(CHECKDB_PROGRAM, command));
    QProcessEnvironment display = environment();
    // The offscreen platform removes the lack of a display as a reason to stop, so the message
    // tested below is the one about the window's package.
    display.insert("QT_QPA_PLATFORM", "offscreen");
    const auto runAlone = [&](const QStringList &arguments) {
        QProcess program;
        program.setProcessEnvironment(display);
        program.start(command, arguments);
        if (!program.waitForFinished(30000))
            return Finished{};
        return Finished{program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                        QString::fromUtf8(program.readAllStandardError())};
    };

    Finished finished = runAlone(QStringList{"--check"} + asChecker() + QStringList{"sehat"});
    QCOMPARE(finished.exitCode, 0);
    QVERIFY2(finished.out.contains("OK"), qPrintable(finished.out));

    finished = runAlone(QStringList{});
    QCOMPARE(finished.exitCode, 1);
    QCOMPARE(finished.err,
             QString("check-database: the window is not installed (install the check-database-gui package), or "
                     "give a run option such as --check to work without it\n"));
}

// This main creates an application object, which the cases driving a real window need. The moc
// file is included because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"

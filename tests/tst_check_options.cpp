// The command line as users of the MariaDB clients type it: which tables a run
// covers, the statement variants, keeping maintenance out of the binary log,
// carrying on past a refused statement or a held lock, repairs that lose
// rows, option-file group suffixes. The real program, against a real server
// with the binary log on; the general query log shows what was sent.
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/table_lock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drawn once when the test program starts and shared by the accounts made here. clerk is created
// with the same password as checker, so both can log in through the one option file that
// startServerForChecker is given the password for.
const std::string Password = SandboxServer::freshPassword();

// Each database is dropped before it is made, so the text can run on whatever the last case left
// behind. The order inside pandang matters: vb is created while gone exists, and dropping gone
// afterwards turns vb into a view with an invalid reference. toko mixes engines on purpose, since
// OPTIMIZE answers differently for InnoDB than for MyISAM. Databases made by single cases (lama,
// arsip) are not covered; those cases drop them themselves.
const char *const Fixture = R"sql(
DROP DATABASE IF EXISTS toko; CREATE DATABASE toko; USE toko;
CREATE TABLE a (id INT PRIMARY KEY) ENGINE=MyISAM;
CREATE TABLE b (id INT PRIMARY KEY) ENGINE=MyISAM;
CREATE TABLE c (id INT PRIMARY KEY) ENGINE=InnoDB;
CREATE VIEW v AS SELECT id FROM a;
DROP DATABASE IF EXISTS gudang; CREATE DATABASE gudang; USE gudang;
CREATE TABLE x (id INT) ENGINE=MyISAM;
DROP DATABASE IF EXISTS akhir; CREATE DATABASE akhir; USE akhir;
CREATE TABLE z (id INT) ENGINE=MyISAM;
DROP DATABASE IF EXISTS pandang; CREATE DATABASE pandang; USE pandang;
CREATE TABLE t (id INT) ENGINE=MyISAM;
CREATE TABLE gone (id INT); CREATE VIEW vb AS SELECT id FROM gone; DROP TABLE gone;
CREATE VIEW vu AS SELECT id FROM t;
)sql";

} // namespace

// A case starts the program through run(), then compares three things: its exit code, what it
// printed, and through sent() the statements the server logged for that user. The exit codes seen
// here are 0 for a run without errors, 1 for a usage error, 2 for a run that could not start or
// stopped early, and 3 for a run that went through but met errors. All cases share one server, so
// a global variable changed by a case must be set back before its first assertion, because a
// failing QVERIFY leaves the function at once.
class TestCheckOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    // QtTest calls the function ending in _data first to fill a table, then the function of the
    // same name once for each row, with init() before each of them. The column names given to
    // addColumn must match the QFETCH variables in name and type.
    void statementVariants_data();
    void statementVariants();
    void choosingTables_data();
    void choosingTables();
    void skipViewsLeavesOutANamedView_data();
    void skipViewsLeavesOutANamedView();
    void namesTheServerRefusesAnswerForThemselves_data();
    void namesTheServerRefusesAnswerForThemselves();
    void viewsGetTheirOwnStatements_data();
    void viewsGetTheirOwnStatements();
    void answersAreJudgedInEnglish();
    void serversStatementTimeLimitEndsNoStatement();
    void forceCarriesOnPastADatabase();
    void skipWriteBinlogKeepsTheRunOutOfTheBinaryLog();
    void forceCarriesOnPastARefusedStatement();
    void lockWaitTimeoutEndsTheWait();
    void repairThatLosesRowsIsNoSuccess_data();
    void repairThatLosesRowsIsNoSuccess();
    void groupSuffixReadsMoreGroups();
    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();

private:
    // Runs the program as checker over TCP, the password from an option file.
    Finished run(const QStringList &arguments, const QString &user = "checker");
    QStringList sent(const QString &user = "checker") const;

    // Declared before the server, so it is destroyed after it: the directory with the option files
    // is removed only once the server object is gone.
    QTemporaryDir home;
    SandboxServer server;
};

void TestCheckOptions::initTestCase()
{
    QVERIFY(home.isValid());
    // skipWriteBinlogKeepsTheRunOutOfTheBinaryLog reads the first row of SHOW MASTER STATUS, and
    // without --log-bin there would be no such row.
    QVERIFY_THROWS_NO_EXCEPTION(startServerForChecker(server, home.path(), Password, {"--log-bin=binlog", "--server-id=1"}));
}

void TestCheckOptions::init()
{
    server.sql(Fixture);
    // Comes after the fixture, so that the log begins empty for the case. Statements of checker
    // left from an earlier case would otherwise turn up in sent(), where many cases compare
    // complete lists or take the first USE they find.
    server.sql("TRUNCATE mysql.general_log");
}

Finished TestCheckOptions::run(const QStringList &arguments, const QString &user)
{
    // The login options come first and the case's own arguments last, so database and table names
    // end up at the end of the command line, as a user would type them.
    return runProgram(loginArguments(home.path(), server.port(), user) + arguments, programEnvironment(home.path()));
}

// The statements `user` sent, but for the question which tables' engines
// drop rows in a repair without a word, asked before a database's repairs
// (repairThatLosesRowsIsNoSuccess tests what that is for).
QStringList TestCheckOptions::sent(const QString &user) const
{
    QStringList sent = server.statementsFrom(user.toStdString());
    // The match is on a fragment of the query's text. If the program words that query differently,
    // it stays in the list and the exact comparisons of the cases fail.
    sent.removeIf([](const QString &sql) { return sql.contains("AND ENGINE IN ('CSV', 'ARCHIVE')"); });
    return sent;
}

void TestCheckOptions::statementVariants_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("statement"); // for table a

    QTest::newRow("check") << QStringList{"--check"} << "CHECK TABLE `a`";
    QTest::newRow("check -q") << QStringList{"--check", "-q"} << "CHECK TABLE `a` QUICK";
    QTest::newRow("check --fast") << QStringList{"--check", "--fast"} << "CHECK TABLE `a` FAST";
    QTest::newRow("check -m") << QStringList{"--check", "-m"} << "CHECK TABLE `a` MEDIUM";
    QTest::newRow("check -e") << QStringList{"--check", "-e"} << "CHECK TABLE `a` EXTENDED";
    QTest::newRow("check -C") << QStringList{"--check", "-C"} << "CHECK TABLE `a` CHANGED";
    QTest::newRow("check -g") << QStringList{"--check", "-g"} << "CHECK TABLE `a` FOR UPGRADE";
    // The letters are given as -qg, yet FOR UPGRADE must come before QUICK: the order on the
    // command line does not carry over into the statement.
    QTest::newRow("check -g -q, in the grammar's order") << QStringList{"--check", "-qg"} << "CHECK TABLE `a` FOR UPGRADE QUICK";
    QTest::newRow("repair -q") << QStringList{"--repair", "-q"} << "REPAIR TABLE `a` QUICK";
    QTest::newRow("repair -e") << QStringList{"--repair", "--extended"} << "REPAIR TABLE `a` EXTENDED";
    QTest::newRow("repair --use-frm") << QStringList{"--repair", "--use-frm"} << "REPAIR TABLE `a` USE_FRM";
    // NO_WRITE_TO_BINLOG belongs between the verb and TABLE, while a variant such as QUICK follows
    // the table name. This row has both, so it fails if either lands in the other's place.
    QTest::newRow("repair, not replicated") << QStringList{"--repair", "--skip-write-binlog", "-q"}
                                            << "REPAIR NO_WRITE_TO_BINLOG TABLE `a` QUICK";
    QTest::newRow("analyze -Z") << QStringList{"--analyze", "-Z"} << "ANALYZE TABLE `a` PERSISTENT FOR ALL";
    QTest::newRow("analyze, not replicated") << QStringList{"--analyze", "--skip-write-binlog"}
                                             << "ANALYZE NO_WRITE_TO_BINLOG TABLE `a`";
    QTest::newRow("optimize, not replicated") << QStringList{"--optimize", "--skip-write-binlog"}
                                              << "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`";
}

void TestCheckOptions::statementVariants()
{
    QFETCH(QStringList, options);
    QFETCH(QString, statement);
    // One table is named, so one maintenance statement is expected and the JSON output begins with
    // that table's object.
    const Finished finished = run(options + QStringList{"--json", "toko", "a"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QStringList sent = this->sent();
    sent.removeIf([](const QString &sql) { return sql.startsWith("SELECT "); }); // a USE_FRM repair's row counts
    // What comes before USE is session setup and listing, which other cases look at. If no USE was
    // sent, indexOf gives -1, mid then returns the whole list, and the comparison fails as it
    // should.
    QCOMPARE(sent.mid(sent.indexOf("USE `toko`")), (QStringList{"USE `toko`", statement}));
    // The statement sent is the one the JSON names.
    const QJsonObject table = QJsonDocument::fromJson(finished.out.section('\n', 0, 0).toUtf8()).object();
    // Guards against the JSON being put together separately from what is sent: both must agree
    // with the expected text, variants and NO_WRITE_TO_BINLOG included.
    QCOMPARE(table["statement"].toString(), statement);
}

void TestCheckOptions::choosingTables_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("checked"); // database.table, in order
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard error

    // Without table names the order is the one in which the server lists them, by name. With
    // names, as in the next row, it is the order typed.
    QTest::newRow("a database: every table and view") << QStringList{"toko"} << QStringList{"toko.a", "toko.b", "toko.c", "toko.v"} << 0 << "";
    QTest::newRow("tables named, in their order") << QStringList{"toko", "c", "a"} << QStringList{"toko.c", "toko.a"} << 0 << "";
    QTest::newRow("views left out") << QStringList{"--skip-views", "toko"} << QStringList{"toko.a", "toko.b", "toko.c"} << 0 << "";
    QTest::newRow("a table ignored") << QStringList{"--ignore-table=toko.b", "toko"}
                                     << QStringList{"toko.a", "toko.c", "toko.v"} << 0 << "";
    QTest::newRow("--databases") << QStringList{"-B", "gudang", "toko", "--ignore-table=toko.v"}
                                 << QStringList{"gudang.x", "toko.a", "toko.b", "toko.c"} << 0 << "";
    QTest::newRow("--databases, one skipped") << QStringList{"--databases", "gudang", "toko", "--skip-database=toko"}
                                              << QStringList{"gudang.x"} << 0 << "";
    // A name the server rejects as malformed does not stop the run even without --force: gudang
    // before it and toko after it are both done, and the exit code is 3. An unknown but
    // well-formed name ends the run with 2, as forceCarriesOnPastADatabase shows.
    QTest::newRow("a database name no database can have")
        << QStringList{"-B", "gudang", "", "toko", "--ignore-table=toko.v"}
        << QStringList{"gudang.x", "toko.a", "toko.b", "toko.c"} << 3 << "Incorrect database name ''";
    // A missing table still gets its CHECK TABLE, and the server answers with an error row instead
    // of refusing the statement. So toko.nothere appears in the list, c is still checked, and the
    // exit code is 3 rather than 2.
    QTest::newRow("a table that does not exist") << QStringList{"toko", "a", "nothere", "c"}
                                                 << QStringList{"toko.a", "toko.nothere", "toko.c"} << 3
                                                 << "toko.nothere: Table 'toko.nothere' doesn't exist";
    // Naming the log tables does not bring them back in. Leaving them out is reported on standard
    // error but is no error, hence exit code 0 with only mysql.db checked.
    QTest::newRow("the server's log tables never") << QStringList{"mysql", "general_log", "slow_log", "db"}
                                                   << QStringList{"mysql.db"} << 0
                                                   << "mysql.general_log is left out";
    QTest::newRow("a table ignored, quoted") << QStringList{"--ignore-table=`toko`.`b`", "toko"}
                                             << QStringList{"toko.a", "toko.c", "toko.v"} << 0 << "";
    // An option that matched nothing is most likely a typing mistake, so it is mentioned, but the
    // run did what was asked and exits 0. The same holds for --skip-database below.
    QTest::newRow("an ignored table that is not there")
        << QStringList{"--ignore-table=toko.nothere", "toko", "a"} << QStringList{"toko.a"} << 0
        << "--ignore-table=toko.nothere matched no table";
    QTest::newRow("a skipped database that is not there")
        << QStringList{"-B", "gudang", "--skip-database=nothere"} << QStringList{"gudang.x"} << 0
        << "--skip-database=nothere matched no database";
    // The second c is dropped and the first keeps its place: c, a, c becomes c, a.
    QTest::newRow("each table once, as first named") << QStringList{"toko", "c", "a", "c"}
                                                     << QStringList{"toko.c", "toko.a"} << 0 << "";
    QTest::newRow("each database once") << QStringList{"-B", "gudang", "gudang"} << QStringList{"gudang.x"} << 0 << "";
    QTest::newRow("the server's own views left out, even when named")
        << QStringList{"-B", "information_schema", "gudang", "performance_schema"} << QStringList{"gudang.x"} << 0
        << "information_schema is left out";
    // The program must compare these two names without regard to case, and the message repeats the
    // name as it was typed.
    QTest::newRow("the server's own views in capitals too")
        << QStringList{"-B", "INFORMATION_SCHEMA", "gudang", "Performance_Schema"} << QStringList{"gudang.x"} << 0
        << "INFORMATION_SCHEMA is left out";
}

void TestCheckOptions::choosingTables()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, checked);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const Finished finished = run(QStringList{"--check"} + arguments);
    QVERIFY2(finished.exitCode == exitCode, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QString database;
    QStringList sentTo;
    // The server's log has one statement per entry and CHECK names no database, so the last USE
    // seen supplies it. "USE `toko`" gives toko: mid(5) leaves "toko`" and chopped(1) takes off
    // the closing quote. "CHECK TABLE `a`" gives a: the text after the first backtick is "a`",
    // less its last character. This works because these cases give no check variant; a word after
    // the name, such as QUICK, would end up in the result.
    for (const QString &statement : sent()) {
        if (statement.startsWith("USE `"))
            database = statement.mid(5).chopped(1);
        else if (statement.startsWith("CHECK TABLE `") || statement.startsWith("CHECK VIEW `"))
            sentTo << database + "." + statement.section('`', 1).chopped(1);
    }
    // Compares order as well as contents, so a table checked twice or at the wrong time fails too.
    QCOMPARE(sentTo, checked);
    QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
}

void TestCheckOptions::skipViewsLeavesOutANamedView_data()
{
    QTest::addColumn<QString>("option");
    // One row for each kind of run, because each builds its own statement and all of them have to
    // respect --skip-views.
    for (const char *option : {"--analyze", "--optimize", "--check", "--repair"})
        QTest::newRow(option) << option;
}

void TestCheckOptions::skipViewsLeavesOutANamedView()
{
    QFETCH(QString, option);
    const Finished finished = run({option, "--skip-views", "toko", "a", "v"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // The pattern takes both TABLE and VIEW, so a statement for v shows up whichever of the two
    // words the program would use for it. Listing and session statements do not match. For --check
    // the one expected entry is "CHECK TABLE `a`": the dashes are cut off and the rest is put in
    // capitals.
    QCOMPARE(sent().filter(QRegularExpression("^[A-Z]+ (TABLE|VIEW) `")),
             QStringList{option.mid(2).toUpper() + " TABLE `a`"});
}

void TestCheckOptions::namesTheServerRefusesAnswerForThemselves_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    // MariaDB allows no blank at the end of a table name, so the program must pass the name on
    // untrimmed. Trimmed, it would be a, which exists, and the case would see no error.
    QTest::newRow("a trailing blank") << "a ";
    // One more than the 64 characters MariaDB allows in a table name.
    QTest::newRow("65 characters") << QString(65, 'x');
}

void TestCheckOptions::namesTheServerRefusesAnswerForThemselves()
{
    QFETCH(QString, name);
    const Finished finished = run({"--check", "toko", name, "a"});
    // The run is given no --force, yet the refused name costs only its own error. Exit code 3 says
    // the run went through to the end.
    QVERIFY2(finished.exitCode == 3, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    // The refused name is counted as a table, so the total is 2 and not 1, and its error carries
    // the name exactly as given.
    QVERIFY2(finished.err.contains("toko." + name + ": ") && finished.err.contains("2 tables: 1 OK, 1 error"),
             qPrintable(finished.err));
    QCOMPARE(sent().last(), QString("CHECK TABLE `a`")); // and on it went
}

void TestCheckOptions::viewsGetTheirOwnStatements_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("statements"); // for the tables and views, in order
    QTest::addColumn<int>("exitCode");
    // USE_FRM belongs to tables and is left off for v, while the three tables keep it. The repair
    // of a view is followed by a flush of that view.
    QTest::newRow("--repair --use-frm: the view without the table's variant")
        << QStringList{"--repair", "--use-frm", "toko"}
        << QStringList{"REPAIR TABLE `a` USE_FRM", "REPAIR TABLE `b` USE_FRM", "REPAIR TABLE `c` USE_FRM", "REPAIR VIEW `v`",
                       "FLUSH LOCAL TABLES `v`"}
        << 0;
    // Repairing cannot bring back the table that vb refers to, so --auto-repair sends nothing for
    // it and the error stands, with exit code 3.
    QTest::newRow("--check --auto-repair: a broken view is not repaired")
        << QStringList{"--check", "--auto-repair", "pandang", "t", "vb"}
        << QStringList{"CHECK TABLE `t`", "CHECK VIEW `vb`"} << 3;
    // The check asks for an upgrade, the repair does it, and the second check decides the verdict.
    // That is why the exit code is 0 although the first answer was not clean.
    QTest::newRow("--check -g --auto-repair: a view made by an old server is upgraded")
        << QStringList{"--check", "-g", "--auto-repair", "pandang", "vu"}
        << QStringList{"CHECK VIEW `vu` FOR UPGRADE", "REPAIR VIEW `vu`", "FLUSH LOCAL TABLES `vu`",
                       "CHECK VIEW `vu` FOR UPGRADE"}
        << 0;
    QTest::newRow("--repair: so is it here") << QStringList{"--repair", "pandang", "vu"}
                                             << QStringList{"REPAIR VIEW `vu`", "FLUSH LOCAL TABLES `vu`"} << 0;
}

// Before the run, the case takes the version line out of the definition of vu, which the server
// keeps as a text file; afterwards it looks whether the line is back. This is done for each row,
// also for those that leave vu alone, where the line must still be missing at the end.
void TestCheckOptions::viewsGetTheirOwnStatements()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, statements);
    QFETCH(int, exitCode);
    // vu as a server before 10.0 left it: no version line in its definition.
    const QString definition = server.dataDir() + "/pandang/vu.frm";
    QFile file(definition);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // If the server stopped writing this line, removing it would change nothing and the upgrade
    // rows would fail for a reason hard to find. This check fails first and shows the cause.
    QVERIFY(text.contains("\nmariadb-version="));
    text.remove(QRegularExpression("\nmariadb-version=[0-9]+"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0);
    file.close();
    // The file was changed behind the server's back. Flushing makes it read the definition again
    // instead of using one it has already opened.
    server.sql("FLUSH TABLES");
    // init() emptied the log before the definition was prepared; emptying it again keeps the log
    // to the run that follows.
    server.sql("TRUNCATE mysql.general_log");

    const Finished finished = run(arguments);
    QVERIFY2(finished.exitCode == exitCode, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QStringList sent = this->sent();
    // Starts after the first USE, whichever database it names, as the rows work on toko or
    // pandang.
    sent = sent.mid(sent.indexOf(QRegularExpression("USE `.*`")) + 1);
    sent.removeIf([](const QString &statement) { return statement.startsWith("SELECT "); }); // a repair's row counts
    QCOMPARE(sent, statements);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The line must be back exactly in the rows whose expected statements repair vu. The file
    // object was closed after writing, so opening it again reads what is on disk now.
    QCOMPARE(file.readAll().contains("\nmariadb-version="), statements.contains("REPAIR VIEW `vu`"));
    // A broken view's errors are said once.
    QCOMPARE(int(finished.err.count("View 'pandang.vb' references invalid")), exitCode == 3 ? 1 : 0);
    // Upgraded for good: a later check for upgrade finds nothing to do.
    if (statements.contains("REPAIR VIEW `vu`")) {
        // A run of its own, so it finds only what the repair left on disk and in the server. Exit
        // code 0 alone would not do: the words "Upgrade required" must be absent too.
        const Finished later = run({"--check", "-g", "pandang", "vu"});
        QVERIFY2(later.exitCode == 0 && !later.out.contains("Upgrade required"), qPrintable(later.out + later.err));
    }
}

// New sessions take over the global message language. A program that judged answers by their
// wording without setting its own session's language would take the German note for something
// else, and the counts below would be off.
void TestCheckOptions::answersAreJudgedInEnglish()
{
    // OPTIMIZE of a view answers "... is not BASE TABLE", a note, in any
    // language the server speaks.
    server.sql("SET GLOBAL lc_messages = 'de_DE'");
    const Finished finished = run({"--optimize", "toko"});
    // Set back before the assertions, since a failed one would leave the server answering in
    // German for the cases that follow.
    server.sql("SET GLOBAL lc_messages = 'en_US'");
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // The two MyISAM tables a and b are OK. The notes are the view v and the InnoDB table c, for
    // which the server says that it recreates the table instead of optimizing it.
    QVERIFY2(finished.err.contains("4 tables: 2 OK, 0 errors, 2 notes"), qPrintable(finished.err));
}

void TestCheckOptions::serversStatementTimeLimitEndsNoStatement()
{
    // A global max_statement_time far shorter than the statement: the run's
    // sessions set their own to none, so no statement, the repair among
    // them, is ended midway.
    server.sql("CREATE DATABASE lama; USE lama; CREATE TABLE t (a INT, b VARCHAR(40), KEY (b)) ENGINE=MyISAM;"
               "INSERT INTO t SELECT seq, MD5(seq) FROM seq_1_to_100000");
    // The limit is in seconds, so this is one millisecond, while the repair has 100000 rows and an
    // index on b to work through. It is set after the table is filled, or the INSERT itself could
    // be ended.
    server.sql("SET GLOBAL max_statement_time = 0.001");
    const Finished finished = run({"--repair", "lama"});
    // The session limit is lifted first, so that a helper session that took over the one
    // millisecond can finish the DROP. The clean-up comes before the assertions because CREATE
    // DATABASE lama has no IF NOT EXISTS and the fixture does not drop lama.
    server.sql("SET SESSION max_statement_time = 0; SET GLOBAL max_statement_time = 0; DROP DATABASE lama");
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(finished.out.endsWith("OK\n"), qPrintable(finished.out));
}

void TestCheckOptions::forceCarriesOnPastADatabase()
{
    // A database that is not there, and one dropped while the run waits at
    // the table before it: each is its own error, and the run goes on.
    Finished finished;
    {
        // The function passed in drops pandang while the run waits for gudang.x. The run has
        // listed its tables by then, which is why the error below can name pandang.t and not just
        // the database.
        TableLock lock(server, "gudang", "x", 300, [this](const std::string &) { server.sql("DROP DATABASE pandang"); });
        // The order of the databases is the point: gudang, where the run waits, comes before
        // pandang, which vanishes meanwhile, and akhir comes last to show that the run got past
        // both errors. The timeout of 30 seconds is far longer than the lock is held, so gudang.x
        // itself is no error.
        finished = run({"--check", "--force", "--lock-wait-timeout=30", "-B", "nosuch", "gudang", "pandang", "akhir"});
    }
    QVERIFY2(finished.exitCode == 3, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QVERIFY2(finished.err.contains("nosuch: Unknown database 'nosuch'")
                 && finished.err.contains("pandang.t: Unknown database 'pandang'"),
             qPrintable(finished.err));
    QVERIFY2(finished.out.endsWith("Use akhir\nMelakukan Cek Table z\nOK\n"), qPrintable(finished.out));

    // Without --force, the first one ends the run.
    server.sql(Fixture);
    // gudang exists and could be checked, but an unknown database ahead of it stops the run before
    // any table is done: exit code 2 and nothing on standard output.
    finished = run({"--check", "-B", "nosuch", "gudang"});
    QCOMPARE(finished.exitCode, 2);
    QCOMPARE(finished.out, QString());
}

void TestCheckOptions::skipWriteBinlogKeepsTheRunOutOfTheBinaryLog()
{
    // Counts the events in the binary log file now being written. The first column of SHOW MASTER
    // STATUS is the file's name, and the last column of SHOW BINLOG EVENTS holds the statement's
    // text. Each comparison adds 1 or 0.
    auto binlogged = [this] {
        int optimizes = 0;
        for (const auto &row : server.sql("SHOW BINLOG EVENTS IN '" + server.sql("SHOW MASTER STATUS")[0][0] + "'"))
            optimizes += QString::fromStdString(row.back()).contains("OPTIMIZE TABLE `a`");
        return optimizes;
    };
    // Begins a new file, so that only this case's statements are counted.
    // answersAreJudgedInEnglish has optimized toko without the option, and its event for a would
    // be found otherwise.
    server.sql("FLUSH BINARY LOGS");
    QCOMPARE(run({"--optimize", "--skip-write-binlog", "toko", "a"}).exitCode, 0);
    QCOMPARE(binlogged(), 0);
    // The same run without the option, to show that the zero before it came from the option and
    // not from a search that never finds anything.
    QCOMPARE(run({"--optimize", "toko", "a"}).exitCode, 0);
    QCOMPARE(binlogged(), 1); // what the option holds back
}

void TestCheckOptions::forceCarriesOnPastARefusedStatement()
{
    // A user who may work on a and c of toko, not on b.
    server.sql("DROP USER IF EXISTS clerk; CREATE USER clerk IDENTIFIED BY '" + Password + "';"
               "GRANT SELECT, INSERT ON toko.a TO clerk; GRANT SELECT, INSERT ON toko.c TO clerk;");
    // b has to be named: clerk has no right on it, so the server would not list it for this user
    // and the run would never come to it.
    Finished finished = run({"--check", "toko", "a", "b", "c"}, "clerk");
    // Here the server refuses the statement itself, which is more than an error row in its answer.
    // Without --force that stops the run, so c is never sent.
    QCOMPARE(finished.exitCode, 2);
    QStringList sent = this->sent("clerk");
    QCOMPARE(sent.mid(sent.indexOf("USE `toko`")), (QStringList{"USE `toko`", "CHECK TABLE `a`", "CHECK TABLE `b`"}));
    // The refused table is named, counted, and --force is offered.
    QVERIFY2(finished.err.contains("toko.b: ") && finished.err.contains("the run stopped at this table (--force")
                 && finished.err.contains("2 tables: 1 OK, 1 error"),
             qPrintable(finished.err));

    // Without this, the first USE found below would be that of the run before, and the list would
    // hold both runs.
    server.sql("TRUNCATE mysql.general_log");
    finished = run({"--check", "--force", "toko", "a", "b", "c"}, "clerk");
    // With --force the same refusal gives 3 instead of 2, because the run reached its end and c
    // was checked after b.
    QVERIFY2(finished.exitCode == 3, qPrintable(finished.err));
    QVERIFY2(finished.err.contains("toko.b: ") && finished.err.contains("command denied"), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("3 tables: 2 OK, 1 error"), qPrintable(finished.err));
    sent = this->sent("clerk");
    QCOMPARE(sent.mid(sent.indexOf("USE `toko`")),
             (QStringList{"USE `toko`", "CHECK TABLE `a`", "CHECK TABLE `b`", "CHECK TABLE `c`"}));
}

void TestCheckOptions::lockWaitTimeoutEndsTheWait()
{
    // Another session holds b for far longer than the run may wait.
    TableLock lock(server, "toko", "b", 4000);
    // Started after the lock is set up, so only the run is measured.
    QElapsedTimer waited;
    waited.start();
    const Finished finished = run({"--check", "--auto-repair", "--force", "--lock-wait-timeout=1", "toko"});
    // The lock is held for 4000 milliseconds. A run that ends before 3500 cannot have waited for
    // its release, and with a timeout of one second there is still ample time for starting up and
    // for the other tables.
    QVERIFY(waited.elapsed() < 3500);
    QVERIFY2(finished.exitCode == 3, qPrintable(finished.err));
    QVERIFY2(finished.err.contains("toko.b: Lock wait timeout exceeded"), qPrintable(finished.err));
    QVERIFY(finished.out.contains("Melakukan Cek Table c\nOK\n")); // and on it went
    QCOMPARE(sent().first(), QString("SET SESSION lc_messages = 'en_US', lock_wait_timeout = 1 /*M!100101 , max_statement_time = 0*/"));
    QCOMPARE(sent().filter("REPAIR"), QStringList()); // a lock waited for is no damage
}

// MyISAM says what its repair dropped; a CSV table's repair does not, and
// its rows are counted before and after, where the engine lets them be.
void TestCheckOptions::repairThatLosesRowsIsNoSuccess_data()
{
    // The column is called run like the member function, which is why the test has to call
    // this->run().
    QTest::addColumn<QStringList>("run");
    QTest::addColumn<QByteArray>("badLine"); // of a CSV table; empty: a MyISAM table cut short
    QTest::addColumn<bool>("counted");
    QTest::newRow("--repair") << QStringList{"--repair"} << QByteArray() << true;
    QTest::newRow("--check --auto-repair") << QStringList{"--check", "--auto-repair"} << QByteArray() << true;
    // USE_FRM builds the index afresh and says "from 0 to ...": counted.
    QTest::newRow("--repair --use-frm") << QStringList{"--repair", "--use-frm"} << QByteArray() << true;
    // With --check alone --use-frm is a usage error; --auto-repair makes it valid, because then
    // there is a repair for it to apply to.
    QTest::newRow("--check --auto-repair --use-frm")
        << QStringList{"--check", "--auto-repair", "--use-frm"} << QByteArray() << true;
    // The line has the shape of a row, so the count before the repair includes it and the loss can
    // be given as a number.
    QTest::newRow("CSV, a value that does not convert, --repair")
        << QStringList{"--repair"} << QByteArray("\"zz\",\"x\"") << true;
    // The engine cannot read past such a line, so no count from before the repair can be had. The
    // loss is still reported, only without its size.
    QTest::newRow("CSV, a line the check finds, --check --auto-repair")
        << QStringList{"--check", "--auto-repair"} << QByteArray("garbage") << false;
    QTest::newRow("CSV, a line the count stops at, --repair") << QStringList{"--repair"} << QByteArray("garbage")
                                                              << false;
}

void TestCheckOptions::repairThatLosesRowsIsNoSuccess()
{
    QFETCH(QStringList, run);
    QFETCH(QByteArray, badLine);
    QFETCH(bool, counted);
    // The fixture knows nothing of arsip, so the database left by the row before is dropped here.
    server.sql("DROP DATABASE IF EXISTS arsip; CREATE DATABASE arsip");
    // The number of rows before the damage. For the CSV table it must agree with what
    // makeCsvTableWithBadLine puts in, since the expected messages are worked out from it.
    const long long before = badLine.isEmpty() ? 20000 : 100;
    if (badLine.isEmpty())
        QVERIFY_THROWS_NO_EXCEPTION(server.makeTableThatLosesRows("arsip", "catatan", 20000));
    else
        QVERIFY_THROWS_NO_EXCEPTION(server.makeCsvTableWithBadLine("arsip", "catatan", badLine));

    const Finished finished = this->run(run + QStringList{"--json", "arsip"});
    // The repair itself succeeds and the table is usable again, but lost rows must not pass for
    // success in a script, so the exit code is 3.
    QVERIFY2(finished.exitCode == 3, qPrintable(finished.err));
    const long long left = std::stoll(server.sql("SELECT COUNT(*) FROM arsip.catatan")[0][0]);
    // Makes sure the damage was real but not total. With no row lost, the messages looked for
    // below would have no reason to appear.
    QVERIFY(left > 0 && left < before);
    // The summary is the last line. The output ends in a newline, so without trimmed() the last
    // section would be empty.
    const QJsonObject summary =
        QJsonDocument::fromJson(finished.out.trimmed().section('\n', -1).toUtf8()).object()["summary"].toObject();
    QCOMPARE(summary["exit_code"].toInt(), 3);
    QCOMPARE(summary["tables_that_lost_rows"].toInt(), 1);
    // In these rows the program knows how many rows are left but not how many there were. It gives
    // the first number, counts the table under losses_uncounted, and the checks of exact numbers
    // below do not apply.
    if (!counted) {
        QVERIFY2(finished.err.contains("arsip.catatan: its repair lost rows, how many its engine does not say ("
                                       + QString::number(left) + " left)"),
                 qPrintable(finished.err));
        QCOMPARE(summary["losses_uncounted"].toInt(), 1);
        return;
    }
    // If 19990 of the 20000 rows are left, for example, the table's own message must say 10 rows
    // with 20000 before and 19990 after, and the summary line and the JSON must both say 10.
    const QString lost = QString::number(before - left);
    QVERIFY2(finished.err.contains("arsip.catatan: its repair lost " + lost + " rows (" + QString::number(before)
                                   + " before, " + QString::number(left) + " after)"),
             qPrintable(finished.err));
    QVERIFY2(finished.err.contains("1 table lost " + lost + " rows in its repair"), qPrintable(finished.err));
    QCOMPARE(summary["rows_lost"].toInteger(), before - left);
}

void TestCheckOptions::groupSuffixReadsMoreGroups()
{
    // The user name only in a group with a suffix.
    QFile options(home.filePath("suffix.cnf"));
    QVERIFY(options.open(QIODevice::WriteOnly));
    // The file holds the password, so it is closed to other users before anything is written to
    // it.
    options.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // nobody in [client] is a user who cannot log in here. Only if the suffixed group is read, and
    // its value wins over the one in [client], does the program connect as checker.
    options.write("[client]\npassword=" + QByteArray::fromStdString(Password)
                  + "\nuser=nobody\n[check-database_nightly]\nuser=checker\n");
    options.close();
    // Put together by hand instead of through run(): a user given on the command line would hide
    // which group of the option file was read.
    const QStringList arguments{"--check", "--defaults-file=" + options.fileName(), "-h", "127.0.0.1", "-P",
                                QString::number(server.port()), "toko", "a"};
    Finished finished = runProgram(arguments + QStringList{"--defaults-group-suffix=_nightly"},
                                   programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // The same file and arguments without the suffix, to show that the group is not read unless it
    // is asked for.
    finished = runProgram(arguments, programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 2); // as nobody
}

void TestCheckOptions::usageErrorsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Each message is only a part of the full text. Where an option was given by its short letter,
    // as in the next two rows, the message names the long form.
    QTest::newRow("--use-frm with --check") << QStringList{"--check", "--use-frm", "toko"} << "--use-frm goes with --repair only";
    QTest::newRow("-Z with --repair") << QStringList{"--repair", "-Z", "toko"} << "--persistent goes with --analyze only";
    QTest::newRow("-q with --optimize") << QStringList{"--optimize", "-q", "toko"} << "--quick goes with --check or --repair only";
    QTest::newRow("--databases without one") << QStringList{"--check", "-B"} << "name the database";
    QTest::newRow("--databases and --all-databases") << QStringList{"--check", "-B", "-A"} << "exclude each other";
    QTest::newRow("--all-databases and a name") << QStringList{"--check", "-A", "toko"} << "exclude each other";
    QTest::newRow("--ignore-table without a database") << QStringList{"--check", "--ignore-table=b", "toko"} << "DATABASE.TABLE";
    QTest::newRow("--skip-database alone") << QStringList{"--check", "--skip-database=x", "toko"} << "--skip-database goes with";
    QTest::newRow("--protocol of a pipe") << QStringList{"--check", "--protocol=pipe", "toko"} << "not one this program speaks";
    // Refused rather than ignored: CHECK has no NO_WRITE_TO_BINLOG form, and a user who gives the
    // option expects it to have an effect.
    QTest::newRow("--skip-write-binlog with --check")
        << QStringList{"--check", "--skip-write-binlog", "toko"} << "--skip-write-binlog does nothing for --check";
    QTest::newRow("--silent with --json") << QStringList{"--check", "-s", "--json", "toko"} << "exclude each other";
    QTest::newRow("--lock-wait-timeout of words") << QStringList{"--check", "--lock-wait-timeout=soon", "toko"} << "number of seconds";
    // Without a run option the arguments describe the window, and a statement variant has no
    // meaning there. The next row is the same situation with a table name, where the window takes
    // one database.
    QTest::newRow("a variant without a run") << QStringList{"-e", "toko"} << "needs a run option";
    QTest::newRow("tables in the window") << QStringList{"toko", "a"} << "one database";
}

void TestCheckOptions::usageErrorsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Finished finished = run(arguments);
    // Exit code 1 is kept for usage errors, so a script can tell a mistyped command from a server
    // that cannot be reached, which gives 2.
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
    // Stricter than looking for statements: the arguments must be judged before the program
    // connects at all.
    QCOMPARE(server.loginsOf("checker"), 0);
}

// The slots run in the order in which the class declares them. The class is declared in a .cpp, so
// the code that moc generates for Q_OBJECT has to be included below it.
QTEST_MAIN(TestCheckOptions)
#include "tst_check_options.moc"

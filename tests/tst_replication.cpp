// Runs on a real primary and replica (GTID replication, log_slave_updates,
// gtid_strict_mode, the replica not read-only): on the replica, ANALYZE,
// OPTIMIZE and REPAIR stay out of its binary log, from the command line and
// from the window, and replication goes on; on the primary they replicate.
// What a server logged of its own is read from its gtid_binlog_pos. A run on
// the primary with --max-replica-lag waits while the replica has stopped
// applying.
#include "support/program.h"
#include "support/replication_pair.h"
#include "support/table_lock.h"
#include "support/window_driver.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// One primary and its replica serve the whole run, and each case drives the checker program or its
// window against one of them, then compares three things: the program's exit code and messages,
// the statements the server received, and the replica's binary log position before and after.
// initTestCase makes the tables and two accounts once, and init empties the statement logs before
// each data row. Since the servers are shared, a case that stops or restricts the replica has to
// put it back, and rows inserted by one case are still there in the next.
const std::string Password = SandboxServer::freshPassword();

// Gives the position as text, such as 0-1-12 (domain, server id, sequence number), so two readings
// are equal exactly when nothing was logged in between. at() throws if the server answers no row.
std::string loggedOn(const SandboxServer &server)
{
    return server.sql("SELECT @@gtid_binlog_pos").at(0).at(0);
}

} // namespace

// Qt Test runs the slots in the order declared here, and each _data slot supplies the rows for the
// slot of the same name. Both members live as long as the object, so every case works on the same
// server pair and the same password file.
class TestReplication : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each data row too, not just once a function, so rows of one case
    // don't see each other's statements.
    void init();
    void aReplicaLogsNoStatementOfItsOwn_data();
    void aReplicaLogsNoStatementOfItsOwn();
    void thePrimaryReplicatesThem();
    void theWindowOnAReplica();
    void anAccountThatMayNotAskKeepsThemLocalWhereItMayBeAReplica_data();
    void anAccountThatMayNotAskKeepsThemLocalWhereItMayBeAReplica();
    void aReadOnlyReplicaRefusesRepair();
    void aRunWaitsWhileAReplicaHasStopped_data();
    void aRunWaitsWhileAReplicaHasStopped();
    void aReplicaThatStopsAnsweringHoldsTheRunNoLonger_data();
    void aReplicaThatStopsAnsweringHoldsTheRunNoLonger();
    void aConnectionFromAnotherPrimaryDoesNotHoldTheRun();

private:
    ReplicationPair servers;
    QTemporaryDir home;
};

// If a check fails here, Qt Test skips all the cases. The accounts are created on the primary and
// reach the replica by replication, which is why the cases can log in to either server with the
// same password.
void TestReplication::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(servers.start());
    // Made on the primary, replicated.
    servers.primary().sql("CREATE DATABASE toko; USE toko;"
                          "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
                          "CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM;"
                          "INSERT INTO a VALUES (1, 'x'); INSERT INTO b VALUES (1, 'y');"
                          "CREATE USER checker@'%' IDENTIFIED BY '" + Password + "'; GRANT ALL ON *.* TO checker@'%';"
                          // May not ask whether the server is a replica.
                          "CREATE USER clerk@'%' IDENTIFIED BY '" + Password + "';"
                          "GRANT SELECT, INSERT, UPDATE, DELETE ON toko.* TO clerk@'%'");
    // An empty string means the replica has caught up; any other text becomes the failure message.
    // Without this wait the first login on the replica could come before its account exists there.
    QCOMPARE(servers.waitUntilCaughtUp(), std::string());
    writePasswordFile(home.path(), Password);
}

void TestReplication::init()
{
    // Out of the binary logs: a TRUNCATE the replica logged of its own would
    // be the very transaction that stops its replication.
    for (SandboxServer *server : {&servers.primary(), &servers.replica()})
        server->sql("SET SESSION sql_log_bin = 0; SET GLOBAL general_log = 1; TRUNCATE mysql.general_log");
    // Cases read the replica's position as their starting point, so writes of the case before must
    // have arrived first, or they would look like something this case logged.
    QCOMPARE(servers.waitUntilCaughtUp(), std::string());
}

void TestReplication::aReplicaLogsNoStatementOfItsOwn_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("statement");
    QTest::newRow("ANALYZE") << "--analyze" << "ANALYZE NO_WRITE_TO_BINLOG TABLE `a`";
    QTest::newRow("OPTIMIZE") << "--optimize" << "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`";
    QTest::newRow("REPAIR") << "--repair" << "REPAIR NO_WRITE_TO_BINLOG TABLE `a`";
}

// Takes the replica's position, runs one statement kind over the database, and expects the
// position unchanged. It then writes on the primary to see that replication still works.
void TestReplication::aReplicaLogsNoStatementOfItsOwn()
{
    QFETCH(QString, option);
    QFETCH(QString, statement);
    const std::string before = loggedOn(servers.replica());
    const Finished finished = runProgram(loginArguments(home.path(), servers.replica().port())
                                             + QStringList{option, "toko"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(finished.err.contains("the server is a replica: ANALYZE, OPTIMIZE and REPAIR are sent "
                                   "NO_WRITE_TO_BINLOG"),
             qPrintable(finished.err));
    // The run covers both tables, so the list holds b's statement as well; looking for a's is
    // enough to show the form used.
    QVERIFY(servers.replica().statementsFrom("checker").contains(statement));
    // In strict mode a local entry would take the sequence number the primary uses next: had the
    // replica logged its own statement as 11, the primary's transaction 11 would be refused as out
    // of order.
    QCOMPARE(loggedOn(servers.replica()), before);
    // Replication goes on past the next write of the primary.
    static int nextRow = 100;
    // The counter is static so that it survives from one data row to the next: the three rows
    // insert ids 101, 102 and 103, and no primary key is used twice.
    servers.primary().sql("INSERT INTO toko.a VALUES (" + std::to_string(++nextRow) + ", 'z')");
    QCOMPARE(servers.waitUntilCaughtUp(), std::string());
}

// The counterpart on the primary: the statements go out plain, without NO_WRITE_TO_BINLOG, and so
// must turn up in the replica's log.
void TestReplication::thePrimaryReplicatesThem()
{
    const std::string before = loggedOn(servers.replica());
    const Finished finished = runProgram(loginArguments(home.path(), servers.primary().port())
                                             + QStringList{"--analyze", "toko"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY(!finished.err.contains("replica"));
    // The filter drops the program's other statements, leaving one ANALYZE a table, in table
    // order.
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"),
             (QStringList{"ANALYZE TABLE `a`", "ANALYZE TABLE `b`"}));
    // The replica applied both and logged them as the primary's.
    QCOMPARE(servers.waitUntilCaughtUp(), std::string());
    QVERIFY(loggedOn(servers.replica()) != before);
    // An applied transaction keeps the GTID the primary gave it, so the two positions are the same
    // text. A transaction of the replica's own would make them differ.
    QCOMPARE(loggedOn(servers.replica()), loggedOn(servers.primary()));
}

void TestReplication::theWindowOnAReplica()
{
    WindowDriver driver;
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", QString::fromStdString(Password),
                                QString::number(servers.replica().port()), "toko"),
             QString());
    // Connecting has already sent statements as checker. They are cleared here because the list
    // after the click is compared whole, without a filter.
    servers.replica().sql("SET SESSION sql_log_bin = 0; TRUNCATE mysql.general_log");
    const std::string before = loggedOn(servers.replica());
    QCOMPARE(driver.click("suiButton3"), QString()); // OPTIMIZE
    // One listing, then one statement a table: anything more the window sent would fail this
    // comparison.
    QCOMPARE(servers.replica().statementsFrom("checker"),
             (QStringList{"show tables", "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`",
                          "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `b`"}));
    const auto *scope = driver.window()->findChild<QLabel *>("runScope");
    // The pointer is tested first, since findChild gives null when no label has that object name.
    QVERIFY(scope && scope->isVisible());
    QCOMPARE(scope->text(), QString("not in the binary log: the server is a replica"));
    QCOMPARE(loggedOn(servers.replica()), before);
    QCOMPARE(servers.waitUntilCaughtUp(), std::string());
}

// The clerk account has rights on toko's rows but none to ask for the replication status, so the
// program has to judge by what it can still read. The rows differ in how much that is: a running
// replica shows in Slaves_running, a stopped one just in its gtid_slave_pos.
void TestReplication::anAccountThatMayNotAskKeepsThemLocalWhereItMayBeAReplica_data()
{
    QTest::addColumn<bool>("onReplica");
    QTest::addColumn<QString>("before"); // sent to the server first
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("note");    // empty: the statements are sent plain
    QTest::newRow("a replica applying") << true << "" << "--analyze" << "the server is a replica (Slaves_running 1)";
    // The expected text ends in the middle of the position, after domain 0 and server 1, because
    // the sequence number depends on how much was written before.
    QTest::newRow("a replica stopped") << true << "STOP SLAVE" << "--optimize"
                                       << "cannot tell whether the server is a replica (Access denied; you need "
                                          "(at least one of) the SUPER, SLAVE MONITOR privilege(s) for this "
                                          "operation), and it may be one (gtid_slave_pos 0-1-";
    // Not even ANALYZE, which read_only lets by (on MyISAM; on InnoDB it
    // refuses it).
    QTest::newRow("a read-only replica stopped") << true << "STOP SLAVE; SET GLOBAL read_only = 1" << "--analyze"
                                                 << "and it may be one (gtid_slave_pos 0-1-";
    // With no sign of being a replica, the statement must go out plain and replicate, although
    // this account may not ask here either.
    QTest::newRow("the primary") << false << "" << "--analyze" << "";
}

// Runs one statement as clerk on the server the row names, with table b alone, then branches on
// the note: empty means plain and replicated, otherwise kept local and explained.
void TestReplication::anAccountThatMayNotAskKeepsThemLocalWhereItMayBeAReplica()
{
    QFETCH(bool, onReplica);
    QFETCH(QString, before);
    QFETCH(QString, option);
    QFETCH(QString, note);
    SandboxServer &server = onReplica ? servers.replica() : servers.primary();
    if (!before.isEmpty())
        servers.replica().sql(before.toStdString());
    // Read after the row's preparation, so a replica that was stopped for the case is already
    // still.
    const std::string logged = loggedOn(servers.replica());
    const Finished finished = runProgram(loginArguments(home.path(), server.port(), "clerk")
                                             + QStringList{option, "toko", "b"},
                                         programEnvironment(home.path()));
    // Comes before the first check, because a failed check returns from the function and would
    // leave the replica stopped or read-only for the cases after it. On a replica that is already
    // running, START SLAVE gives just a warning.
    servers.replica().sql("SET GLOBAL read_only = 0; START SLAVE");
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // mid(2) drops the two dashes: "--optimize" with a note becomes "OPTIMIZE NO_WRITE_TO_BINLOG
    // TABLE `b`", and "--analyze" without one "ANALYZE TABLE `b`".
    const QString statement = option.mid(2).toUpper() + (note.isEmpty() ? " TABLE `b`" : " NO_WRITE_TO_BINLOG TABLE `b`");
    QCOMPARE(server.statementsFrom("clerk").filter(option.mid(2).toUpper()), QStringList{statement});
    if (note.isEmpty()) {
        QVERIFY2(!finished.err.contains("replica"), qPrintable(finished.err));
        QCOMPARE(servers.waitUntilCaughtUp(), std::string());
        QVERIFY(loggedOn(servers.replica()) != logged); // replicated
    } else {
        QVERIFY2(finished.err.contains(note), qPrintable(finished.err));
        QVERIFY2(finished.err.contains("sent NO_WRITE_TO_BINLOG"), qPrintable(finished.err));
        // The replica has been started again by now, but the primary wrote nothing since init, so
        // the position may not have moved.
        QCOMPARE(loggedOn(servers.replica()), logged);
        // Replication goes on past the next write of the primary.
        static int nextRow = 200;
        // Ids 201 to 203 over the three replica rows, clear of those from 101 on that
        // aReplicaLogsNoStatementOfItsOwn inserts into the same table.
        servers.primary().sql("INSERT INTO toko.a VALUES (" + std::to_string(++nextRow) + ", 'z')");
        QCOMPARE(servers.waitUntilCaughtUp(), std::string());
    }
}

// Logs in as clerk because checker, granted everything, has the privilege that lets an account
// write in spite of read_only.
void TestReplication::aReadOnlyReplicaRefusesRepair()
{
    servers.replica().sql("SET GLOBAL read_only = 1");
    const Finished finished = runProgram(loginArguments(home.path(), servers.replica().port(), "clerk")
                                             + QStringList{"--repair", "toko"},
                                         programEnvironment(home.path()));
    // Lifted before the checks, so that a failed one doesn't leave the replica read-only.
    servers.replica().sql("SET GLOBAL read_only = 0");
    // Refused, as OPTIMIZE is there: the run stops at the table, which is
    // not called damaged.
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains("toko.a: Database error 1290: The MariaDB server is running with the --read-only "
                                   "option so it cannot execute this statement; the run stopped at this table"),
             qPrintable(finished.err));
    // REPAIR can answer its refusal together with a "Corrupt" row, so both output streams are
    // searched for that word.
    QVERIFY2(!(finished.out + finished.err).contains("Corrupt"), qPrintable(finished.out + finished.err));
}

void TestReplication::aRunWaitsWhileAReplicaHasStopped_data()
{
    QTest::addColumn<bool>("given");
    // Without --replica the program has to find the replica through the primary; the expected
    // messages name the same address in both rows.
    QTest::newRow("as the primary lists it") << false;
    QTest::newRow("given with --replica") << true;
}

// Two runs against a replica that has stopped applying: the first has a short longest wait and
// gives up, the second waits until the replica is started again and then does its tables.
void TestReplication::aRunWaitsWhileAReplicaHasStopped()
{
    QFETCH(bool, given);
    const QString replica = QString("127.0.0.1:%1").arg(servers.replica().port());
    QStringList arguments = loginArguments(home.path(), servers.primary().port())
                            + QStringList{"--analyze", "--max-replica-lag", "1"};
    if (given)
        arguments << "--replica" << replica;
    // Stops the applying thread alone. The receiving thread stays connected, so the primary still
    // lists the replica for the row that depends on it.
    servers.replica().sql("STOP SLAVE SQL_THREAD");

    // Past its longest wait, the run stops without having started a table.
    const Finished gaveUp = runProgram(arguments + QStringList{"--max-wait", "2", "toko"},
                                       programEnvironment(home.path()));
    QCOMPARE(gaveUp.exitCode, 2);
    QVERIFY2(gaveUp.err.contains("waiting before the next table, 0 s so far: replica " + replica
                                 + " has stopped applying (Slave_SQL_Running: No)"),
             qPrintable(gaveUp.err));
    QVERIFY2(gaveUp.err.contains("waited 2 s for it, the longest wait allowed; the run stopped"),
             qPrintable(gaveUp.err));
    // Besides the exit code, this shows that the wait comes before the first table, not after it.
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"), QStringList());

    // A run that waits starts its tables once the replica applies again.
    QProcess waits;
    waits.setProcessEnvironment(programEnvironment(home.path()));
    // Started without waiting for it to end, since the replica must be restarted while the program
    // is held. With no --max-wait here, the two seconds of the first run don't apply.
    waits.start(CHECKDB_PROGRAM, arguments + QStringList{"toko"});
    QString err;
    // Each read takes away what it returns, so the pieces are gathered in err: the message may
    // arrive split over two reads, and the text is wanted again if the exit code is wrong.
    QTRY_VERIFY_WITH_TIMEOUT((err += waits.readAllStandardError()).contains("waiting before the next table"), 20000);
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"), QStringList());
    servers.replica().sql("START SLAVE SQL_THREAD");
    QVERIFY(waits.waitForFinished(30000));
    QVERIFY2(waits.exitCode() == 0, qPrintable(err + waits.readAllStandardError()));
    // The first run sent no ANALYZE, so these two can come just from the second.
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"),
             (QStringList{"ANALYZE TABLE `a`", "ANALYZE TABLE `b`"}));
}

// The row names finish the function's name. Exit code 130 is 128 plus 2, the number of SIGINT; the
// 600 s wait of that row is long enough that the interrupt is what ends the run.
void TestReplication::aReplicaThatStopsAnsweringHoldsTheRunNoLonger_data()
{
    QTest::addColumn<int>("maxWait");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("than the longest wait") << 3 << false << 2;
    QTest::newRow("than an interrupt") << 600 << true << 130;
}

// A suspended server keeps its connections open but answers nothing, unlike one that has shut
// down, so the program has to bound its question to the replica itself. Table a is done by then
// and b must not be started.
void TestReplication::aReplicaThatStopsAnsweringHoldsTheRunNoLonger()
{
    QFETCH(int, maxWait);
    QFETCH(bool, interrupt);
    QFETCH(int, exitCode);
    QTemporaryDir out;
    const QString metrics = out.filePath("check.prom");
    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    const qint64 replica = servers.replica().pid();
    // Wakes the replica however the function is left, a failed check included; otherwise the next
    // case would hang on it. SIGCONT does nothing to a process that is already running.
    const auto goOn = qScopeGuard([replica] { ::kill(pid_t(replica), SIGCONT); });
    {
        // The replica stops (SIGSTOP) while the run's first table waits;
        // the run then asks it before the second table, more than a second
        // after it last did.
        TableLock lock(servers.primary(), "toko", "a", 1500,
                       [replica](const std::string &) { ::kill(pid_t(replica), SIGSTOP); });
        // The lock wait timeout of 30 s lets a's ANALYZE outlast the 1500 ms lock, so that a is
        // answered normally and the question before b is the one that meets the suspended replica.
        run.start(CHECKDB_PROGRAM, loginArguments(home.path(), servers.primary().port())
                                       + QStringList{"--analyze", "--lock-wait-timeout=30", "--max-replica-lag", "5", "--max-wait",
                                                     QString::number(maxWait), "--json", "--metrics-file", metrics,
                                                     "toko"});
        QTRY_VERIFY_WITH_TIMEOUT(lock.letGo, 30000);
    }
    // Gathers the JSON lines over several reads; the last of them, the summary, is checked at the
    // end.
    QString out1;
    // a's answer is out: the question to the stopped replica follows.
    QTRY_VERIFY_WITH_TIMEOUT((out1 += run.readAllStandardOutput()).contains("\"table\":\"a\""), 20000);
    // Sent after a's line has appeared, so that the signal doesn't fall into a's own statement.
    if (interrupt)
        ::kill(pid_t(run.processId()), SIGINT);
    // Allows 30 s beyond the longest wait: 33 s for the first row.
    QVERIFY(run.waitForFinished(maxWait * 1000 + 30000));
    const QString err = run.readAllStandardError();
    out1 += run.readAllStandardOutput();
    QVERIFY2(run.exitCode() == exitCode, qPrintable(err));
    // The message naming the replica is asked for just where the wait ran out; an interrupted run
    // need not give it.
    if (!interrupt)
        QVERIFY2(err.contains(QString("replica 127.0.0.1:%1: ").arg(servers.replica().port())), qPrintable(err));
    // The summary and the metrics are written all the same.
    QVERIFY2(out1.trimmed().split('\n').last().contains(QString("\"exit_code\":%1").arg(exitCode)), qPrintable(out1));
    QVERIFY(QFile::exists(metrics));
    // b was held back for good: neither the expired wait nor the interrupt lets it start.
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"), QStringList{"ANALYZE TABLE `a`"});
}

// A replica can have several named connections. This one breaks a connection that doesn't come
// from the server under test and expects the run to finish as if it weren't there.
void TestReplication::aConnectionFromAnotherPrimaryDoesNotHoldTheRun()
{
    // The replica also replicates from another primary, which then goes
    // away: that connection's lag is unknown (NULL), and no statement of the
    // run goes through it.
    SandboxServer other;
    // Server id 3 tells this primary from the one under test, and a GTID domain of its own keeps
    // its sequence numbers apart from those of domain 0, which strict mode checks domain by
    // domain.
    QVERIFY_THROWS_NO_EXCEPTION(other.start({"--log-bin=binlog", "--server-id=3", "--gtid-domain-id=3"}));
    other.sql("CREATE USER repl@'127.0.0.1' IDENTIFIED BY 'otherpw'; GRANT REPLICATION SLAVE ON *.* TO repl@'127.0.0.1'");
    servers.replica().sql("CHANGE MASTER 'other' TO MASTER_HOST = '127.0.0.1', MASTER_PORT = "
                          + std::to_string(other.port()) + ", MASTER_USER = 'repl', MASTER_PASSWORD = 'otherpw', "
                          "MASTER_CONNECT_RETRY = 1; START SLAVE 'other'");
    // Declared after the other server, so it runs before that one is destroyed. RESET SLAVE with
    // ALL also removes the connection's settings, leaving the replica with its first connection
    // alone.
    const auto forget = qScopeGuard([this] {
        servers.replica().sql("STOP SLAVE 'other'; RESET SLAVE 'other' ALL");
    });
    // Connected, so that the replica knows that primary's server id.
    QTRY_VERIFY_WITH_TIMEOUT(!other.sql("SHOW SLAVE HOSTS").empty(), 20000);
    other.stop();
    // The short longest wait makes a wrong hold show quickly: the run would give up after 3 s with
    // an error exit instead of 0.
    const Finished finished = runProgram(loginArguments(home.path(), servers.primary().port())
                                             + QStringList{"--analyze", "--lock-wait-timeout=30", "--max-replica-lag", "5", "--max-wait", "3",
                                                           "toko"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QCOMPARE(servers.primary().statementsFrom("checker").filter("ANALYZE"),
             (QStringList{"ANALYZE TABLE `a`", "ANALYZE TABLE `b`"}));
}

// QTEST_MAIN rather than the variant without a GUI, since theWindowOnAReplica creates widgets and
// these need an application object.
QTEST_MAIN(TestReplication)
#include "tst_replication.moc"

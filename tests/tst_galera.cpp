// Runs on a real three-node Galera cluster: the replicated statements
// (ANALYZE, OPTIMIZE, REPAIR) are kept to the node the program talks to,
// from the command line and from the window, unless --cluster-wide asks for
// every node. Whether anything of a run reached the other nodes is read from
// them: their count of committed write sets (wsrep_last_committed), and for
// OPTIMIZE the creation time of each rebuilt table, and how long a writer on
// another node waited. A run waits before each table while the cluster is in
// flow control.
#include "support/galera_cluster.h"
#include "support/program.h"
#include "support/row_writer.h"
#include "support/table_lock.h"
#include "support/window_driver.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

const std::string Password = SandboxServer::freshPassword();

// Each table's creation time, which a rebuild changes, and the node's
// committed write sets.
struct NodeState {
    SandboxServer::Rows created;
    std::string committed;
    bool operator==(const NodeState &other) const = default;
};

NodeState stateOf(SandboxServer &node)
{
    return {node.sql("SELECT TABLE_NAME, CREATE_TIME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'gudang' "
                     "ORDER BY TABLE_NAME"),
            node.sql("SHOW GLOBAL STATUS LIKE 'wsrep_last_committed'").at(0).at(1)};
}

} // namespace

class TestGalera : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void replicatedStatementsStayOnTheNode_data();
    void replicatedStatementsStayOnTheNode();
    void clusterWideReachesEveryNode();
    void aWriterOnAnotherNodeWaitsOnlyForClusterWide_data();
    void aWriterOnAnotherNodeWaitsOnlyForClusterWide();
    void noTableStartsWhileTheClusterIsInFlowControl();
    void theWindowsRunStaysOnTheNode();
    void clusterVisitsEachNodeInTurnTheGivenLast();
    void aNodeNotSyncedIsSkipped();
    void aNodeLostInTheMiddleIsNamedAndTheOthersAreDone();
    void aNodeThatLeftTheClusterIsNamed();

private:
    // The other nodes' states, once the cluster has settled.
    std::array<NodeState, GaleraCluster::Size> states();
    // Each node's general log emptied and on.
    void clearLogs();
    QString address(int index) { return QString("127.0.0.1:%1").arg(cluster.node(index).port()); }

    GaleraCluster cluster;
    QTemporaryDir home;
};

void TestGalera::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(cluster.start());
    // Made on node 1, replicated to the others.
    cluster.node(0).sql("CREATE DATABASE gudang; USE gudang;"
                        "CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
                        "CREATE TABLE b (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
                        "INSERT INTO a VALUES (1, 'x'), (2, 'y'); INSERT INTO b VALUES (1, 'z');"
                        "CREATE USER checker@'%' IDENTIFIED BY '" + Password + "'; GRANT ALL ON *.* TO checker@'%';"
                        // A table whose rebuild takes a while, and one for writers.
                        "CREATE DATABASE besar; USE besar;"
                        "CREATE TABLE isi (id INT PRIMARY KEY, v VARCHAR(100)) ENGINE=InnoDB;"
                        "INSERT INTO isi SELECT seq, REPEAT('v', 100) FROM seq_1_to_400000;"
                        "CREATE TABLE catatan (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB");
    // Each node has applied all of it before a test reads there.
    for (int index = 1; index < GaleraCluster::Size; ++index)
        cluster.node(index).sql("SET SESSION wsrep_sync_wait = 1; SELECT COUNT(*) FROM besar.catatan");
    writePasswordFile(home.path(), Password);
}

void TestGalera::init()
{
    // Creation times are in whole seconds: a rebuild in the same second as
    // the last one would not show.
    QThread::msleep(1100);
}

std::array<NodeState, GaleraCluster::Size> TestGalera::states()
{
    std::array<NodeState, GaleraCluster::Size> states;
    for (int index = 0; index < GaleraCluster::Size; ++index) {
        cluster.waitUntilSynced(index);
        states[index] = stateOf(cluster.node(index));
    }
    return states;
}

void TestGalera::replicatedStatementsStayOnTheNode_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("rebuilds");
    QTest::newRow("ANALYZE") << "--analyze" << "ANALYZE NO_WRITE_TO_BINLOG TABLE `a`" << false;
    QTest::newRow("OPTIMIZE") << "--optimize" << "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`" << true;
    QTest::newRow("REPAIR") << "--repair" << "REPAIR NO_WRITE_TO_BINLOG TABLE `a`" << false;
    QTest::newRow("CHECK --auto-repair") << "--check --auto-repair" << "CHECK TABLE `a`" << false;
}

void TestGalera::replicatedStatementsStayOnTheNode()
{
    QFETCH(QString, option);
    QFETCH(QString, statement);
    QFETCH(bool, rebuilds);
    cluster.node(0).sql("SET GLOBAL general_log = 1; TRUNCATE mysql.general_log");
    const auto before = states();
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                             + option.split(' ') + QStringList{"--json", "gudang"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    const auto after = states();
    // Nothing reached nodes 2 and 3; node 1 rebuilt its own tables only.
    QCOMPARE(after[1], before[1]);
    QCOMPARE(after[2], before[2]);
    QCOMPARE(after[0].created != before[0].created, rebuilds);
    QVERIFY2(finished.out.contains(QString("\"statement\":\"%1\"").arg(statement)), qPrintable(finished.out));
    QVERIFY2(finished.err.contains("a node of a Galera cluster of 3 nodes: ANALYZE, OPTIMIZE and REPAIR are kept "
                                   "to this node"),
             qPrintable(finished.err));
}

void TestGalera::clusterWideReachesEveryNode()
{
    const auto before = states();
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                             + QStringList{"--optimize", "--cluster-wide", "gudang"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(finished.err.contains("--cluster-wide: ANALYZE, OPTIMIZE and REPAIR run on every node at once"),
             qPrintable(finished.err));
    const auto after = states();
    // Every node rebuilt both tables: the test can see what the guard prevents.
    for (int index = 0; index < GaleraCluster::Size; ++index) {
        QVERIFY2(after[index].committed != before[index].committed, qPrintable(QString::number(index + 1)));
        for (int table = 0; table < 2; ++table)
            QVERIFY2(after[index].created[table][1] != before[index].created[table][1],
                     qPrintable(QString("node %1, table %2").arg(index + 1).arg(table)));
    }
}

void TestGalera::aWriterOnAnotherNodeWaitsOnlyForClusterWide_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("writerWaits");
    QTest::newRow("kept to the node") << QStringList{} << false;
    QTest::newRow("cluster-wide") << QStringList{"--cluster-wide"} << true;
}

void TestGalera::aWriterOnAnotherNodeWaitsOnlyForClusterWide()
{
    QFETCH(QStringList, options);
    QFETCH(bool, writerWaits);
    cluster.waitUntilSynced(1);
    RowWriter writer(cluster.node(1).connectAsRoot(), "INSERT INTO besar.catatan VALUES ()");
    QElapsedTimer runTook;
    runTook.start();
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(0).port()) + QStringList{"--optimize"}
                                             + options + QStringList{"besar", "isi"},
                                         programEnvironment(home.path()));
    const qint64 runMs = runTook.elapsed();
    writer.stop();
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(writer.failure.empty(), writer.failure.c_str());
    QVERIFY(writer.writes > 0);
    // A rebuild in total order isolation holds the writer's commits on its
    // node for as long as the rebuild there takes; kept to node 1, the
    // writer hardly notices.
    const qint64 longestMs = writer.longestNs / 1000000;
    qInfo("OPTIMIZE run: %lld ms; the writer's longest insert: %lld ms", runMs, longestMs);
    QCOMPARE(longestMs > runMs / 2, writerWaits);
}

void TestGalera::noTableStartsWhileTheClusterIsInFlowControl()
{
    // Node 2 holds a table that node 1 writes to: its queue of write sets
    // grows past a limit of one, and it pauses the cluster (in which no
    // TRUNCATE replicates: node 1's log is emptied before).
    clearLogs();
    cluster.node(1).sql("SET GLOBAL wsrep_provider_options = 'gcs.fc_limit=1'");
    const db::MysqlHandle holder = cluster.node(1).connectAsRoot();
    QCOMPARE(mysql_query(holder.get(), "FLUSH TABLES besar.catatan WITH READ LOCK"), 0);
    {
        RowWriter writer(cluster.node(0).connectAsRoot(), "INSERT INTO besar.catatan VALUES ()");
        const auto inFlowControl = [&] {
            return cluster.node(0).sql("SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_active'").at(0).at(1) == "true";
        };
        QTRY_VERIFY_WITH_TIMEOUT(inFlowControl(), 30000);

        // Past its longest wait, a run stops without having started a table.
        const Finished gaveUp = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                               + QStringList{"--check", "--max-wait", "2", "gudang"},
                                           programEnvironment(home.path()));
        QCOMPARE(gaveUp.exitCode, 2);
        QVERIFY2(gaveUp.err.contains("waiting before the next table, 0 s so far: the Galera cluster is in flow "
                                     "control"), qPrintable(gaveUp.err));
        QVERIFY2(gaveUp.err.contains("waited 2 s for it, the longest wait allowed; the run stopped"),
                 qPrintable(gaveUp.err));
        QCOMPARE(gaveUp.out, QString());

        // A run that waits starts its tables once the cluster writes again.
        QProcess waits;
        waits.setProcessEnvironment(programEnvironment(home.path()));
        waits.start(CHECKDB_PROGRAM,
                    loginArguments(home.path(), cluster.node(0).port()) + QStringList{"--analyze", "gudang"});
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT((err += waits.readAllStandardError()).contains("waiting before the next table"),
                                 20000);
        QTest::qWait(500);
        QCOMPARE(cluster.node(0).statementsFrom("checker").filter(QRegularExpression("^(CHECK|ANALYZE)")),
                 QStringList());
        QCOMPARE(mysql_query(holder.get(), "UNLOCK TABLES"), 0);
        QVERIFY(waits.waitForFinished(30000));
        QVERIFY2(waits.exitCode() == 0, qPrintable(err + waits.readAllStandardError()));
        QCOMPARE(cluster.node(0).statementsFrom("checker").filter("ANALYZE"),
                 (QStringList{"ANALYZE NO_WRITE_TO_BINLOG TABLE `a`", "ANALYZE NO_WRITE_TO_BINLOG TABLE `b`"}));
        writer.stop();
        QCOMPARE(writer.failure, std::string());
    }
    cluster.node(1).sql("SET GLOBAL wsrep_provider_options = 'gcs.fc_limit=16'");
}

void TestGalera::theWindowsRunStaysOnTheNode()
{
    WindowDriver driver;
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", QString::fromStdString(Password),
                                QString::number(cluster.node(0).port()), "gudang"),
             QString());
    cluster.node(0).sql("SET GLOBAL general_log = 1; TRUNCATE mysql.general_log");
    const auto before = states();
    QCOMPARE(driver.click("suiButton3"), QString()); // OPTIMIZE
    QCOMPARE(driver.log().mid(driver.log().size() - 2),
             (QStringList{"Optimalkan Table a", "Optimalkan Table b"}));
    // Before the tables, whether the cluster is in flow control (asked at
    // most once a second while it lets them by).
    QStringList sent = cluster.node(0).statementsFrom("checker");
    const QString flowControl = "SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_active'";
    QCOMPARE(sent.value(1), flowControl);
    sent.removeAll(flowControl);
    QCOMPARE(sent, (QStringList{"show tables", "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`",
                                "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `b`"}));
    const auto *scope = driver.window()->findChild<QLabel *>("runScope");
    QVERIFY(scope && scope->isVisible());
    QCOMPARE(scope->text(), QString("this node only, of a Galera cluster of 3"));
    const auto after = states();
    QCOMPARE(after[1], before[1]);
    QCOMPARE(after[2], before[2]);
    QVERIFY(after[0].created != before[0].created);
}

void TestGalera::clearLogs()
{
    for (int index = 0; index < GaleraCluster::Size; ++index)
        cluster.node(index).sql("SET GLOBAL general_log = 1; TRUNCATE mysql.general_log");
}

void TestGalera::clusterVisitsEachNodeInTurnTheGivenLast()
{
    clearLogs();
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(2).port())
                                             + QStringList{"--analyze", "--cluster", "-j", "2", "--json", "gudang"},
                                         programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    // Each node's tables, named by their node, the node given last.
    QStringList answered;
    for (const QString &line : finished.out.split('\n', Qt::SkipEmptyParts))
        if (!line.contains("\"summary\""))
            answered << line.section("\"node\":\"", 1).section('"', 0, 0) + " "
                            + line.section("\"statement\":\"", 1).section('"', 0, 0);
    QCOMPARE(answered.size(), 6);
    QCOMPARE(answered.mid(4), (QStringList{address(2) + " ANALYZE NO_WRITE_TO_BINLOG TABLE `a`",
                                           address(2) + " ANALYZE NO_WRITE_TO_BINLOG TABLE `b`"}));
    QCOMPARE(QSet<QString>(answered.begin(), answered.end()).size(), 6);
    // One node at a time (two connections within each): each node's
    // statements, as its own log has them, end before the next node's begin.
    std::vector<std::pair<std::string, std::string>> spans; // first, last
    for (int index = 0; index < GaleraCluster::Size; ++index) {
        const auto rows = cluster.node(index).sql(
            "SELECT MIN(event_time), MAX(event_time), COUNT(*) FROM mysql.general_log WHERE user_host LIKE 'checker[%' "
            "AND argument LIKE 'ANALYZE %'");
        QCOMPARE(rows.at(0).at(2), std::string("2"));
        spans.push_back({rows[0][0], rows[0][1]});
    }
    std::vector<std::pair<std::string, std::string>> inOrder = spans;
    std::sort(inOrder.begin(), inOrder.end());
    for (std::size_t i = 1; i < inOrder.size(); ++i)
        QVERIFY2(inOrder[i - 1].second < inOrder[i].first, (inOrder[i - 1].second + " " + inOrder[i].first).c_str());
    QCOMPARE(inOrder.back(), spans[2]);
}

void TestGalera::aNodeNotSyncedIsSkipped()
{
    clearLogs();
    cluster.node(1).sql("SET GLOBAL wsrep_desync = ON");
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                             + QStringList{"--check", "--cluster", "--lock-wait-timeout=30", "gudang"},
                                         programEnvironment(home.path()));
    const Finished json = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                         + QStringList{"--check", "--cluster", "--json", "gudang"},
                                     programEnvironment(home.path()));
    cluster.node(1).sql("SET GLOBAL wsrep_desync = OFF");
    QCOMPARE(json.exitCode, 3);
    QVERIFY2(json.out.contains("{\"error\":\"the node is Donor/Desynced, Primary, ready, not Synced in a Primary "
                               "component\",\"node\":\"" + address(1) + "\",\"verdict\":\"skipped\"}\n"),
             qPrintable(json.out));
    QCOMPARE(finished.exitCode, 3);
    QVERIFY2(finished.err.contains(address(1) + ": skipped: the node is Donor/Desynced"), qPrintable(finished.err));
    // The others were done, each under its own line.
    for (int index : {0, 2})
        QVERIFY2(finished.out.contains("Node " + address(index) + "\nMelakukan Cek Table a\nOK\n"),
                 qPrintable(finished.out));
    QVERIFY(!finished.out.contains(address(1)));
    QCOMPARE(cluster.node(1).statementsFrom("checker").filter("CHECK TABLE"), QStringList());
    cluster.waitUntilSynced(1);
}

void TestGalera::aNodeLostInTheMiddleIsNamedAndTheOthersAreDone()
{
    clearLogs();
    // Node 2's session is killed while its statement for a waits.
    SandboxServer &lost = cluster.node(1);
    TableLock lock(lost, "gudang", "a", 0,
                   [&lost](const std::string &session) { lost.sql("KILL CONNECTION " + session); });
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(2).port())
                                             + QStringList{"--check", "--cluster", "--lock-wait-timeout=30", "gudang"},
                                         programEnvironment(home.path()));
    QVERIFY(lock.reached);
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains(address(1) + ": gudang.a: "), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("1 of the cluster's 3 nodes failed"), qPrintable(finished.err));
    for (int index : {0, 2})
        QVERIFY2(finished.out.contains("Node " + address(index) + "\nMelakukan Cek Table a\nOK\n"),
                 qPrintable(finished.out));
}

void TestGalera::aNodeThatLeftTheClusterIsNamed()
{
    SandboxServer &isolated = cluster.node(2);
    const auto rejoin = qScopeGuard([&] {
        isolated.sql("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
        cluster.waitUntilSynced(2);
        cluster.waitUntilSynced(0);
    });
    isolated.sql("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
    cluster.waitUntilSynced(0, 2);
    const Finished finished = runProgram(loginArguments(home.path(), cluster.node(0).port())
                                             + QStringList{"--check", "--cluster", "--lock-wait-timeout=30", "gudang"},
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 3);
    // Named by its address in the cluster's own traffic (wsrep_node_address).
    QVERIFY2(finished.err.contains(QString("127.0.0.1:%1 (in wsrep_cluster_address): skipped: not a member of the "
                                           "cluster")
                                       .arg(isolated.port() - 2)),
             qPrintable(finished.err));
    for (int index : {0, 1})
        QVERIFY2(finished.out.contains("Node " + address(index) + "\nMelakukan Cek Table a\nOK\n"),
                 qPrintable(finished.out));
}

QTEST_MAIN(TestGalera)
#include "tst_galera.moc"

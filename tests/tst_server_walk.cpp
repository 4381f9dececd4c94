// The walk over servers and a Galera cluster's nodes, on fake servers: the
// order, what is skipped or not reached, where the statements take effect,
// a stop between nodes, the exit status, and the age of the oldest check.
// (Real clusters, replicas and servers: tst_galera, tst_replication,
// tst_servers.)
#include "core/server_walk.h"
#include "core/walk_observer.h"
#include "history/run_history.h"
#include "support/fake_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// Everything the walk says, a line each.
class Transcript : public WalkObserver {
public:
    // Keeps the statement and the text of the answer's first row, so a checked table reads "CHECK
    // TABLE `a`: OK". An answer without rows leaves the text after the colon empty. The severity
    // is dropped and has to be tested through the exit status.
    void statementAnswered(const std::string &, const MaintenanceCommand &, const TableOutcome &answer,
                           Severity) override
    {
        add(answer.statement + ": " + (answer.rows.empty() ? "" : answer.rows.front().msgText));
    }
    void error(const std::string &message) override { add("error " + message); }
    // Cuts the note at its first colon, so the tests don't depend on the details after it. Without
    // a colon, find gives npos and the whole message stays.
    void note(const std::string &message) override { add("note " + message.substr(0, message.find(':'))); }
    void serverStarted(const std::string &server) override { add("server " + server); }
    void nodeStarted(const std::string &node) override { add("node " + node); }
    // For a target that is a whole server the node is empty, which leaves two spaces in a row:
    // "not done  failed".
    void notDone(NotDone target) override { add("not done " + target.node + " " + target.verdict); }

    QStringList lines;

private:
    void add(const std::string &line) { lines << QString::fromStdString(line); }
};

// Fake servers by address ("" the one the settings name); an address
// without one cannot be reached.
class FakeOpener : public SessionOpener {
public:
    // A std::map keeps its elements in place, so a reference taken with servers[""] stays good
    // while other servers are added.
    std::map<std::string, FakeServer> servers;
    std::function<void(const std::string &)> opening; // before each open
    // When set, open gives back an empty list instead of throwing, which is how a connection cut
    // short by a stop looks to the walk.
    bool stopped = false;

    std::vector<Session *> open(const std::string &address, int count) override
    {
        // The sessions of the previous open end here, even if this one then throws. Pointers
        // handed out earlier must not be used after the next open.
        close();
        // Runs before the lookup and before the loop reads stopped, so the hook can still stop the
        // very open it is called from.
        if (opening)
            opening(address);
        const auto server = servers.find(address);
        if (server == servers.end())
            throw std::runtime_error("cannot connect: no server at '" + address + "'");
        std::vector<Session *> opened;
        // sessions_ owns the sessions and the caller gets plain pointers. These survive the vector
        // growing, since only the unique_ptrs move.
        for (int i = 0; i < count && !stopped; ++i)
            opened.push_back(sessions_.emplace_back(std::make_unique<FakeSession>(server->second)).get());
        return opened;
    }
    void close() override { sessions_.clear(); }
    std::unique_ptr<Session> openReplica(const std::string &address, int) override
    {
        // The caller owns this session, so close leaves it alone. An unknown address throws
        // std::out_of_range here, and the opening hook is not called.
        return std::make_unique<FakeSession>(servers.at(address));
    }

private:
    std::vector<std::unique_ptr<FakeSession>> sessions_;
};

// This text and the next are keys into a fake's replies, so they have to follow the walk's own
// queries whenever those change.
const std::string GaleraVariables = "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', "
                                    "'wsrep_node_incoming_address', 'wsrep_node_address', 'wsrep_cluster_address')";
const std::string GaleraStatus = "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_cluster_status', "
                                 "'wsrep_local_state_comment', 'wsrep_ready', 'wsrep_cluster_size', "
                                 "'wsrep_incoming_addresses', 'wsrep_gcomm_uuid')";

// A server whose database shop holds the table a.
void holdsShop(FakeServer &server)
{
    server.replies["SHOW TABLES FROM `shop`"] = {{{{"a"}}}};
    server.replies["SHOW FULL TABLES FROM `shop`"] = {{{{"a", "BASE TABLE"}}}};
    server.open();
}

// A node of the cluster n1, n2, n3 (n3 the one given), in `state`.
void galeraNodeAt(FakeServer &server, const std::string &address, const std::string &state,
                  const std::string &component = "Primary")
{
    // The incoming address carries the port and the node address doesn't: "n2:3306" gives "n2".
    server.replies[GaleraVariables] = {{{{"wsrep_on", "ON"},
                                         {"wsrep_node_incoming_address", address},
                                         {"wsrep_node_address", address.substr(0, address.find(':'))},
                                         {"wsrep_cluster_address", "gcomm://n1,n2,n3"}}}};
    // Only the component, the state and the uuid vary by node. Size, readiness and the address
    // list are the same everywhere, so whether a node is skipped hangs on the first two.
    server.replies[GaleraStatus] = {{{{"wsrep_cluster_status", component},
                                      {"wsrep_local_state_comment", state},
                                      {"wsrep_ready", "ON"},
                                      {"wsrep_cluster_size", "3"},
                                      {"wsrep_incoming_addresses", "n1:3306,n2:3306,n3:3306"},
                                      {"wsrep_gcomm_uuid", "uuid-" + address}}}};
    holdsShop(server);
}

WalkRequest request(const MaintenanceCommand &command)
{
    WalkRequest request;
    request.run.scope.databases = {"shop"};
    // Only the address is kept, so the command must outlive the request. The tests pass
    // MaintenanceCommand's own constants, not temporaries.
    request.run.command = &command;
    // The fakes answer no question for the server's load.
    request.run.maxLoad = request.run.criticalLoad = {};
    return request;
}

} // namespace

// Each test sets up fakes, runs one walk in this process and compares the transcript line by line.
// A function ending in _data supplies the rows for the test of the same name.
class TestServerWalk : public QObject {
    Q_OBJECT
private slots:
    void threeServersOneNotReached();
    void clusterNodes_data();
    void clusterNodes();
    void aStopBetweenNodes();
    void aReplicaKeepsThemOutOfItsBinaryLog();
    void oldestCheckAgeWhereAsked_data();
    void oldestCheckAgeWhereAsked();
};

void TestServerWalk::threeServersOneNotReached()
{
    FakeOpener opener;
    // b:3306 gets no entry, which makes its open throw; c:3306 after it shows that the walk goes
    // on.
    holdsShop(opener.servers["a:3306"]);
    holdsShop(opener.servers["c:3306"]);
    Transcript transcript;
    WalkRequest asked = request(MaintenanceCommand::Check);
    asked.servers = {"a:3306", "b:3306", "c:3306"};
    ServerWalk walk(asked, opener, transcript);
    QCOMPARE(QString::fromStdString(walk.run()), QString("1 of 3 servers failed"));
    QCOMPARE(transcript.lines,
             (QStringList{"server a:3306", "CHECK TABLE `a`: OK", "server b:3306",
                          "not done  failed", "error b:3306: cannot connect: no server at 'b:3306'",
                          "server c:3306", "CHECK TABLE `a`: OK"}));
    // The server that could not be reached has a target too.
    QCOMPARE(walk.targets().size(), std::size_t(3));
    // One unreachable server decides the status, although the other two were done without errors.
    QCOMPARE(int(walk.exitStatus()), int(ExitRefused));
    // The tally runs over all servers: one table on a and one on c.
    QCOMPARE(walk.tally().ok, std::size_t(2));
}

// n3 is the node given; n1 and n2 are reached at the addresses the cluster
// gives, each before it.
void TestServerWalk::clusterNodes_data()
{
    QTest::addColumn<QString>("n2State");
    QTest::addColumn<QString>("n2Component");
    QTest::addColumn<QString>("n2Line"); // what the walk says of n2
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("synced") << "Synced" << "Primary" << "node n2:3306" << int(ExitSuccess);
    // Wrong state in a Primary component; the next row has the right state in a wrong component.
    // Either alone is enough to skip the node.
    QTest::newRow("a donor") << "Donor/Desynced" << "Primary"
                             << "error n2:3306: skipped: the node is Donor/Desynced, Primary, ready, not Synced in a "
                                "Primary component"
                             << int(ExitTableErrors);
    QTest::newRow("out of the Primary component") << "Synced" << "non-Primary"
                                                  << "error n2:3306: skipped: the node is Synced, non-Primary, ready, "
                                                     "not Synced in a Primary component"
                                                  << int(ExitTableErrors);
}

void TestServerWalk::clusterNodes()
{
    QFETCH(QString, n2State);
    QFETCH(QString, n2Component);
    QFETCH(QString, n2Line);
    FakeOpener opener;
    // The given server calls itself n3:3306 but is held under "" alone. A walk that opened n3 by
    // its cluster address would fail to connect.
    galeraNodeAt(opener.servers[""], "n3:3306", "Synced");
    galeraNodeAt(opener.servers["n1:3306"], "n1:3306", "Synced");
    galeraNodeAt(opener.servers["n2:3306"], "n2:3306", n2State.toStdString(), n2Component.toStdString());
    Transcript transcript;
    WalkRequest asked = request(MaintenanceCommand::Optimize);
    asked.cluster = true;
    ServerWalk walk(asked, opener, transcript);
    // Empty in the skipped rows as well: a skipped node shows in the exit status, not in this
    // message.
    QCOMPARE(QString::fromStdString(walk.run()), QString());
    QCOMPARE(transcript.lines.value(0), QString("note the server is a node of a Galera cluster of 3 nodes"));
    QCOMPARE(transcript.lines.mid(1, 2),
             (QStringList{"node n1:3306", "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`: OK"}));
    QCOMPARE(transcript.lines.value(3), n2Line);
    // Counted from the end, so the comparison holds however many lines n2 took.
    QCOMPARE(transcript.lines.mid(transcript.lines.size() - 2),
             (QStringList{"node n3:3306", "OPTIMIZE NO_WRITE_TO_BINLOG TABLE `a`: OK"}));
    QTEST(int(walk.exitStatus()), "exitStatus");
}

// A stop (Ctrl+C) while n2 is being connected to: n1 is done, n2 and n3 are
// not begun, and nothing is said to have failed.
void TestServerWalk::aStopBetweenNodes()
{
    FakeOpener opener;
    galeraNodeAt(opener.servers[""], "n3:3306", "Synced");
    galeraNodeAt(opener.servers["n1:3306"], "n1:3306", "Synced");
    galeraNodeAt(opener.servers["n2:3306"], "n2:3306", "Synced");
    Transcript transcript;
    WalkRequest asked = request(MaintenanceCommand::Check);
    asked.cluster = true;
    ServerWalk walk(asked, opener, transcript);
    // Set after the walk is built, because the hook calls interrupt on it. It acts during the open
    // of n2, when n1 is already finished.
    opener.opening = [&](const std::string &address) {
        if (address == "n2:3306") {
            walk.interrupt();
            opener.stopped = true;
        }
    };
    QCOMPARE(QString::fromStdString(walk.run()), QString());
    QVERIFY(walk.interrupted());
    // Takes everything after the cluster note, so any further line, such as an error for n2 or a
    // start of n3, fails the test.
    QCOMPARE(transcript.lines.mid(1), (QStringList{"node n1:3306", "CHECK TABLE `a`: OK"}));
}

// The account may ask, and the server has a replication connection: the
// statements stay out of its binary log, and the run says so.
void TestServerWalk::aReplicaKeepsThemOutOfItsBinaryLog()
{
    FakeOpener opener;
    FakeServer &server = opener.servers[""];
    // One row in this answer is what makes the server a replica to the walk.
    server.replies["SHOW ALL SLAVES STATUS"] = {{{{"", "primary", "Yes"}}}};
    holdsShop(server);
    Transcript transcript;
    ServerWalk walk(request(MaintenanceCommand::Analyze), opener, transcript);
    QCOMPARE(QString::fromStdString(walk.run()), QString());
    QCOMPARE(transcript.lines, (QStringList{"note the server is a replica", "ANALYZE NO_WRITE_TO_BINLOG TABLE `a`: OK"}));
    QCOMPARE(int(walk.exitStatus()), int(ExitSuccess));
}

void TestServerWalk::oldestCheckAgeWhereAsked_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("checked"); // the table checked OK an hour ago
    QTest::addColumn<double>("age");   // -1: none told
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("checked an hour ago") << true << true << 3600.0;
    // Its later repair and this run's ANALYZE are no checks.
    QTest::newRow("never checked") << true << false << infinity;
    QTest::newRow("not asked") << false << true << -1.0;
}

void TestServerWalk::oldestCheckAgeWhereAsked()
{
    QFETCH(bool, asked);
    QFETCH(bool, checked);
    QFETCH(double, age);
    // Whole seconds, because the fake server's clock is given as an integer below and the recorded
    // times are reckoned from the same value.
    const double now = std::floor(secondsSinceEpoch());
    FakeOpener opener;
    FakeServer &server = opener.servers[""];
    // Host name, port and data directory form the key the history files a server under: "db1",
    // "3306" and "/d/" give "db1:3306:/d/", as in the records below.
    server.replies["SELECT @@hostname, @@port, @@datadir, UNIX_TIMESTAMP(), MICROSECOND(NOW(6))"] = {
        {{{"db1", "3306", "/d/", std::to_string(static_cast<long long>(now)), "0"}}}};
    holdsShop(server);
    // Declared before the history, so that the database is closed before its directory is removed.
    QTemporaryDir dir;
    RunHistory history(dir.filePath("history.sqlite").toStdString());
    if (checked)
        history.record({"db1:3306:/d/", "shop", "a", "check", "CHECK TABLE `a`", now - 3600, now - 3600, 1, "ok"});
    // Recorded in every row. Were it taken for a check, the age would come out near 60 instead of
    // 3600 or infinity.
    history.record({"db1:3306:/d/", "shop", "a", "repair", "REPAIR TABLE `a`", now - 60, now - 60, 1, "ok"});
    Transcript transcript;
    // The local variable hides the helper of the same name, hence the leading colons.
    WalkRequest request = ::request(MaintenanceCommand::Analyze);
    request.run.history = &history;
    request.checkAges = asked;
    ServerWalk walk(request, opener, transcript);
    QCOMPARE(QString::fromStdString(walk.run()), QString());
    const std::optional<double> told = walk.targets().front().oldestCheckAge;
    // Infinity needs a comparison of its own: infinity minus infinity is NaN, which is not below
    // 10. The finite age gets ten seconds of leeway for the time the test itself takes.
    if (age < 0)
        QCOMPARE(told, std::optional<double>());
    else if (std::isinf(age))
        QCOMPARE(told, std::optional(age));
    else
        QVERIFY2(told && std::abs(*told - age) < 10, qPrintable(QString::number(told.value_or(-1))));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestServerWalk)
#include "tst_server_walk.moc"

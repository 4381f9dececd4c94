// One server's run (runServer), the one for the window and the command
// line, on a fake server: what each front end's request sends, and the
// settings a request implies. (The walk over servers: tst_server_walk; the
// engine's own rules: tst_run_engine.)
#include "core/run_request.h"
#include "core/run_result.h"
#include "core/server_run.h"
#include "core/walk_observer.h"
#include "history/run_history.h"
#include "support/fake_server.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const std::string IdentityQuestion = "SELECT @@hostname, @@port, @@datadir, UNIX_TIMESTAMP(), MICROSECOND(NOW(6))";

// The window's run of `command`: the connection's database as listed.
RunRequest windowRequest(const MaintenanceCommand &command)
{
    RunRequest request;
    request.command = &command;
    request.listing = RunRequest::Listing::CurrentDatabase;
    request.database = "shop";
    request.countSilentRepairs = false;
    request.orderByHistory = false;
    request.maxLoad = request.criticalLoad = {};
    return request;
}

} // namespace

class TestServerRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void statementsSent_data();
    void statementsSent();
    void historyPrunedByEveryRun();
    void lockWaitOrBusyRetries_data();
    void lockWaitOrBusyRetries();

private:
    std::unique_ptr<QTemporaryDir> folder_; // each test's own
    std::unique_ptr<RunHistory> history_;
};

void TestServerRun::init()
{
    history_.reset();
    folder_ = std::make_unique<QTemporaryDir>();
    history_ = std::make_unique<RunHistory>(folder_->filePath("history.sqlite").toStdString());
}

void TestServerRun::statementsSent_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("identityKnown");
    QTest::addColumn<QStringList>("sent");
    // The window asked the history's questions as it connected: its run
    // sends the listing and the statements alone.
    QTest::newRow("window, identity asked at connect")
        << true << true << QStringList{"show tables", "CHECK TABLE `a`", "CHECK TABLE `b`"};
    // A walk's run asks it of each connection, once, before the tables.
    QTest::newRow("command line")
        << false << false
        << QStringList{"SHOW FULL TABLES FROM `shop`", QString::fromStdString(IdentityQuestion), "USE `shop`",
                       "CHECK TABLE `a`", "CHECK TABLE `b`"};
}

void TestServerRun::statementsSent()
{
    QFETCH(bool, window);
    QFETCH(bool, identityKnown);
    QFETCH(QStringList, sent);
    FakeServer server;
    server.replies["show tables"] = {{{{"a"}, {"b"}}}};
    server.replies["SHOW FULL TABLES FROM `shop`"] = {{{{"a", "BASE TABLE"}, {"b", "BASE TABLE"}}}};
    server.open();
    FakeSession session(server);
    RunRequest request = windowRequest(MaintenanceCommand::Check);
    if (!window) {
        request = {};
        request.command = &MaintenanceCommand::Check;
        request.scope.databases = {"shop"};
        request.maxLoad = request.criticalLoad = {};
    }
    request.history = history_.get();
    RunTarget target{{&session}, ServerRole{}};
    if (identityKnown)
        target.server = ServerIdentity{"db1:3306:/var/lib/mysql/", "db1:3306", 0};
    WalkObserver observer; // hears nothing
    RunResult result;
    RunStop stop;
    const ServerRunEnd end = runServer(request, target, observer, result, stop);
    QVERIFY(!end.failure);
    QStringList got;
    for (const std::string &statement : server.sent())
        got << QString::fromStdString(statement);
    QCOMPARE(got, sent);
    QCOMPARE(result.tally().ok, std::size_t(2));
    // Each statement kept under the server's name.
    QCOMPARE(history_->shown().size(), std::size_t(2));
}

void TestServerRun::historyPrunedByEveryRun()
{
    // A row older than the history keeps anything, as a window left open
    // for more than a year would find it.
    const double longAgo = secondsSinceEpoch() - RunHistory::LatestKeptSeconds - 86400;
    history_->record({"db1:3306:/var/lib/mysql/", "shop", "old", "CHECK", "CHECK TABLE `old`", longAgo, longAgo, 1,
                      "ok"});
    history_->flush();
    QCOMPARE(history_->shown().size(), std::size_t(1));
    FakeServer server;
    server.replies["show tables"] = {{{{"a"}}}};
    server.open();
    FakeSession session(server);
    RunRequest request = windowRequest(MaintenanceCommand::Analyze);
    request.history = history_.get();
    RunTarget target{{&session}, ServerRole{}};
    target.server = ServerIdentity{"db1:3306:/var/lib/mysql/", "db1:3306", 0};
    WalkObserver observer; // hears nothing
    RunResult result;
    RunStop stop;
    runServer(request, target, observer, result, stop);
    const std::vector<ShownRow> rows = history_->shown();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows.front().table, std::string("a"));
}

void TestServerRun::lockWaitOrBusyRetries_data()
{
    QTest::addColumn<std::optional<int>>("lockWait");
    QTest::addColumn<std::optional<double>>("busyTimeout");
    QTest::addColumn<QString>("settings");
    // No lock waited for: a held table is busy, and tried again later.
    QTest::newRow("default") << std::optional<int>() << std::optional<double>(300)
                             << "SET SESSION lc_messages = 'en_US', lock_wait_timeout = 0 /*M!100101 , "
                                "max_statement_time = 0*/";
    // Sessions that wait for locks never find a table busy.
    QTest::newRow("--lock-wait-timeout=5") << std::optional<int>(5) << std::optional<double>()
                                           << "SET SESSION lc_messages = 'en_US', lock_wait_timeout = 5 "
                                              "/*M!100101 , max_statement_time = 0*/";
}

void TestServerRun::lockWaitOrBusyRetries()
{
    QFETCH(std::optional<int>, lockWait);
    QFETCH(std::optional<double>, busyTimeout);
    QFETCH(QString, settings);
    RunRequest request;
    request.command = &MaintenanceCommand::Check;
    request.lockWaitTimeout = lockWait;
    QCOMPARE(request.statements().busyTimeout, busyTimeout);
    QCOMPARE(request.statements().maxWaitSeconds, 600.0);
    FakeServer server;
    server.open();
    FakeSession session(server);
    prepareSession(session, request);
    QCOMPARE(server.sent(), std::vector<std::string>{settings.toStdString()});
}

QTEST_GUILESS_MAIN(TestServerRun)
#include "tst_server_run.moc"

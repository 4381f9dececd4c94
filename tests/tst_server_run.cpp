// One server's run (runServer), the one for the window and the command
// line, on a fake server: what each front end's request sends, and the
// settings a request implies. (The walk over servers: tst_server_walk; the
// engine's own rules: tst_run_engine.)
#include "core/run_request.h"
#include "core/run_result.h"
#include "core/server_run.h"
#include "core/walk_observer.h"
#include "db/identifier.h"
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

// The command line's --check of the database shop, waiting for no load.
RunRequest commandLineRequest()
{
    RunRequest request;
    request.command = &MaintenanceCommand::Check;
    request.scope.databases = {"shop"};
    request.maxLoad = request.criticalLoad = {};
    return request;
}

// What a run says of the tables it does not start.
struct NotStarted : WalkObserver {
    std::vector<NotDone> tables; // left, then not done
    void left(NotDone table) override { tables.push_back(std::move(table)); }
    void notDone(NotDone target) override { tables.push_back(std::move(target)); }
};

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
    void predictedDurations_data();
    void predictedDurations();
    void tablesAfterAFailureAreLeft();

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
    if (!window)
        request = commandLineRequest();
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

// A statement refused without --force ends the run: the tables after it
// are left for the next run, counted as a stop's are.
void TestServerRun::tablesAfterAFailureAreLeft()
{
    FakeServer server;
    server.replies["SHOW FULL TABLES FROM `shop`"] = {{{{"a", "BASE TABLE"}, {"b", "BASE TABLE"}, {"c", "BASE TABLE"}}}};
    server.replies["CHECK TABLE `a`"] = {{.error = 1142, .message = "CHECK TABLE command denied"}};
    server.open();
    FakeSession session(server);
    RunRequest request = commandLineRequest();
    RunTarget target{{&session}, ServerRole{}};
    WalkObserver observer;
    RunResult result;
    RunStop stop;
    const ServerRunEnd end = runServer(request, target, observer, result, stop);
    QVERIFY(end.failure && end.failure->refused);
    QCOMPARE(result.tally().left, std::size_t(2));
}

void TestServerRun::predictedDurations_data()
{
    // Two tables of `engine`, a and b, of 1 MB each unless `bigger`; their
    // CHECK took `pastA` and `pastB` on 1 MB before (none: never done).
    QTest::addColumn<QString>("engine");
    QTest::addColumn<std::optional<double>>("pastA");
    QTest::addColumn<std::optional<double>>("pastB");
    QTest::addColumn<bool>("bigger"); // b of 100 MB
    QTest::addColumn<std::optional<double>>("timeLimit");
    QTest::addColumn<std::optional<double>>("maxLock");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("notStarted"); // "table verdict seconds"
    const std::optional<double> none, second(1.0), minute(60.0), hour(3600.0);
    const QStringList both{"CHECK TABLE `a`", "CHECK TABLE `b`"};
    QTest::newRow("fits") << "InnoDB" << second << none << false << minute << none << both << "";
    // The run goes on with the tables after it, which may fit.
    QTest::newRow("would not fit") << "InnoDB" << hour << second << false << minute << none
                                   << QStringList{"CHECK TABLE `b`"} << "a left 3600";
    // Without a history of its own: its size at the rate measured on
    // the server's other tables of its engine (a: 1 MB a second).
    QTest::newRow("would not fit, from the rate")
        << "InnoDB" << second << none << true << minute << none << QStringList{"CHECK TABLE `a`"} << "b left 100";
    QTest::newRow("no prediction: started") << "InnoDB" << none << none << true << minute << none << both << "";
    QTest::newRow("too long") << "MyISAM" << minute << second << false << none << std::optional(10.0)
                              << QStringList{"CHECK TABLE `b`"} << "a too_long 60";
    QTest::newRow("Aria too long") << "Aria" << minute << second << false << none << std::optional(10.0)
                                   << QStringList{"CHECK TABLE `b`"} << "a too_long 60";
    QTest::newRow("a short lock") << "MyISAM" << second << none << false << none << std::optional(10.0) << both
                                  << "";
    // InnoDB's CHECK lets writers by (and may be ended).
    QTest::newRow("InnoDB is no lock") << "InnoDB" << minute << minute << false << none << std::optional(10.0)
                                       << both << "";
    QTest::newRow("too long, from the rate") << "MyISAM" << second << none << true << none << std::optional(10.0)
                                             << QStringList{"CHECK TABLE `a`"} << "b too_long 100";
}

void TestServerRun::predictedDurations()
{
    QFETCH(QString, engine);
    QFETCH(std::optional<double>, pastA);
    QFETCH(std::optional<double>, pastB);
    QFETCH(bool, bigger);
    QFETCH(std::optional<double>, timeLimit);
    QFETCH(std::optional<double>, maxLock);
    QFETCH(QStringList, sent);
    QFETCH(QString, notStarted);
    const std::string server = "db1:3306:/var/lib/mysql/";
    constexpr long long MB = 1 << 20;
    for (const auto &[table, past] : {std::pair("a", pastA), std::pair("b", pastB)}) {
        if (!past)
            continue;
        const double hourAgo = secondsSinceEpoch() - 3600;
        StatementRecord record{server, "shop", table, "CHECK", "CHECK TABLE `" + std::string(table) + "`", hourAgo,
                               hourAgo, *past, "ok"};
        record.sizeBytes = MB;
        history_->record(record);
    }
    FakeServer fake;
    fake.replies["SHOW FULL TABLES FROM `shop`"] = {{{{"a", "BASE TABLE"}, {"b", "BASE TABLE"}}}};
    const auto row = [&](const std::string &table, long long size) {
        return Session::Row{table, "BASE TABLE", engine.toStdString(), "1000", std::to_string(size), "0", "0", "", "", "",
                            "Dynamic"};
    };
    fake.replies["SELECT TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_ROWS, DATA_LENGTH, INDEX_LENGTH, DATA_FREE, "
                 "UNIX_TIMESTAMP(UPDATE_TIME), TABLE_COMMENT, UNIX_TIMESTAMP(CREATE_TIME), ROW_FORMAT FROM "
                 "information_schema.TABLES WHERE TABLE_SCHEMA = " + db::stringLiteral("shop")] = {{{row("a", MB), row("b", bigger ? 100 * MB : MB)}}};
    fake.open();
    FakeSession session(fake);
    RunRequest request = commandLineRequest();
    request.orderByHistory = false;
    request.history = history_.get();
    request.timeLimit = timeLimit;
    request.maxLock = maxLock;
    RunTarget target{{&session}, ServerRole{}};
    target.server = ServerIdentity{server, "db1:3306", 0};
    target.deadline = request.deadlineFrom(std::chrono::steady_clock::now());
    NotStarted observer;
    RunResult result;
    RunStop stop;
    const ServerRunEnd end = runServer(request, target, observer, result, stop);
    QVERIFY(!end.failure);
    QStringList got;
    for (const std::string &statement : fake.sent())
        if (statement.starts_with("CHECK"))
            got << QString::fromStdString(statement);
    QCOMPARE(got, sent);
    QStringList said;
    for (const NotDone &table : observer.tables)
        said << QString("%1 %2 %3").arg(QString::fromStdString(table.table), QString::fromStdString(table.verdict))
                    .arg(table.predictedSeconds.value_or(-1));
    QCOMPARE(said.join(", "), notStarted);
    const Tally tally = result.tally();
    QCOMPARE(tally.left, std::size_t(notStarted.contains("left")));
    QCOMPARE(tally.notDone, std::size_t(notStarted.contains("too_long")));
    QCOMPARE(result.exitStatus(false, false, false), notStarted.contains("too_long") ? ExitTableErrors : ExitSuccess);
}

QTEST_GUILESS_MAIN(TestServerRun)
#include "tst_server_run.moc"

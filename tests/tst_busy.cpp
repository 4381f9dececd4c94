// Tables another session holds, on a real server: a transaction left open on
// an InnoDB table, a lock held on a MyISAM table, while an application
// queries the table. No statement of a run waits for the holder (the
// application's queries would queue behind it); the table is done once the
// holder goes, in the same run, or reported busy with who holds it. The real
// program, waiting for the server's own state (the general log, the process
// list), never for a guessed time.
#include "support/program.h"
#include "support/row_writer.h"
#include "support/sandbox_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <thread>

#include <signal.h>

namespace {

const std::string Password = SandboxServer::freshPassword();

// How the run asks whether the transactions that held a table are gone.
const QString HolderGone = "FROM information_schema.INNODB_TRX WHERE trx_id IN";

const char *const Fixture = R"sql(
DROP DATABASE IF EXISTS sibuk; CREATE DATABASE sibuk; USE sibuk;
CREATE TABLE i (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB;
INSERT INTO i SELECT seq, MD5(seq) FROM seq_1_to_20000;
CREATE TABLE m (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=MyISAM;
INSERT INTO m SELECT seq, MD5(seq) FROM seq_1_to_20000;
CREATE TABLE z (id INT) ENGINE=InnoDB;
)sql";

// A session that holds a table the way applications do: a transaction that
// read a row of an InnoDB table and was left open, or a lock a long query
// holds on a MyISAM table (LOCK TABLES READ, which lets other readers by as
// such a query does).
class Holder {
public:
    Holder(const SandboxServer &server, const std::string &table, bool innodb)
        : session_(server.connectAsRoot("sibuk"))
    {
        const std::vector<std::string> hold = innodb ? std::vector<std::string>{"BEGIN", "SELECT * FROM " + table + " LIMIT 1"}
                                                     : std::vector<std::string>{"LOCK TABLES " + table + " READ"};
        for (const std::string &sql : hold) {
            if (mysql_query(session_.get(), sql.c_str()) != 0)
                throw std::runtime_error(mysql_error(session_.get()));
            if (MYSQL_RES *rows = mysql_store_result(session_.get()))
                mysql_free_result(rows);
        }
        id = mysql_thread_id(session_.get());
        held.start();
    }
    // Lets the table go; how long it was held, in ms.
    qint64 release()
    {
        mysql_query(session_.get(), "ROLLBACK");
        mysql_query(session_.get(), "UNLOCK TABLES");
        return held.elapsed();
    }

    unsigned long id = 0;
    QElapsedTimer held;

private:
    db::MysqlHandle session_;
};

// A long query on a session of its own, as a report's: running once made,
// until end().
class LongQuery {
public:
    LongQuery(const SandboxServer &server, std::string sql) : server_(server), sql_(std::move(sql))
    {
        thread_ = std::thread([this] {
            try {
                server_.sql("USE sibuk; " + sql_);
            } catch (const std::exception &) {
                // ended
            }
        });
        QElapsedTimer clock;
        clock.start();
        while (!running() && clock.elapsed() < 20000)
            QTest::qWait(5);
    }
    ~LongQuery() { end(); }

    bool running() const { return !id().empty(); }
    void end()
    {
        if (const std::string query = id(); !query.empty())
            server_.sql("KILL QUERY " + query);
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::string id() const
    {
        const SandboxServer::Rows rows =
            server_.sql("SELECT id FROM information_schema.processlist WHERE info = '" + sql_ + "'");
        return rows.empty() ? std::string() : rows[0][0];
    }

    const SandboxServer &server_;
    const std::string sql_;
    std::thread thread_;
};

} // namespace

class TestBusy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void heldTableIsDoneOnceFreeAndNobodyWaits_data();
    void heldTableIsDoneOnceFreeAndNobodyWaits();
    void holderThatOutlastsTheBusyTimeoutIsNamed();
    void rebuildThrownAwayIsTriedAgain();
    void serverLoadHoldsBackOrStopsTheRun();
    void loadLimitOnAVariableTheServerLacksIsRefused_data();
    void loadLimitOnAVariableTheServerLacksIsRefused();
    void signalWhileABusyTableWaitsLeavesIt();
    void autoRepairsHeldRepairIsTriedAgain();
    void hotInnoDbTableIsDoneUnderWritingClients();
    void hotMyIsamTableIsRepairedUnderScanningClients();
    void applicationQueuedBehindOurStatementEndsIt_data();
    void applicationQueuedBehindOurStatementEndsIt();
    void rebuildWaitsForItsHolderToGo();
    void interruptEndsALockWait();
    void endedCheckLeavesTheTableSound_data();
    void endedCheckLeavesTheTableSound();
    void laterTriesEndAtTheBusyTimeoutOrTheTimeLimit_data();
    void laterTriesEndAtTheBusyTimeoutOrTheTimeLimit();

private:
    QStringList arguments(const QStringList &run) const
    {
        return loginArguments(home.path(), server.port()) + run;
    }
    // How many times the checker sent a statement naming `table`.
    int sentFor(const QString &statement) const
    {
        return int(server.statementsFrom("checker").filter(statement).size());
    }

    // Starts the program on `run`, and returns once `tries` (what it sent)
    // counts `times`, or it is over (30 s at most).
    void startAndWaitForTries(QProcess &run, const QStringList &options, const std::function<int()> &tries, int times)
    {
        run.setProcessEnvironment(programEnvironment(home.path()));
        run.start(CHECKDB_PROGRAM, arguments(options));
        QElapsedTimer clock;
        clock.start();
        while (run.state() != QProcess::NotRunning && tries() < times && clock.elapsed() < 30000)
            run.waitForFinished(10);
    }
    // How many tries of `command` on a MyISAM `table` the checker began:
    // a later one begins with its LOCK TABLES.
    std::function<int()> triesOf(const QString &command, const QString &table) const
    {
        return [=, this] {
            return sentFor(command + " TABLE `" + table + "`") + sentFor("LOCK TABLES `" + table + "` WRITE");
        };
    }
    // The program's run under an application, and the first of the
    // application's clients to fail ("": none did).
    struct UnderApplication {
        Finished run;
        std::string clientFailure;
    };
    // Runs the program on `run` while an application client per statement of
    // `application` sends it again and again; says how long the run took,
    // how many `statement`s it sent and the application's worst query.
    UnderApplication runUnderApplication(const std::vector<std::string> &application, const QStringList &run,
                                 const char *what, const QString &statement)
    {
        std::vector<std::unique_ptr<RowWriter>> clients;
        for (const std::string &sql : application)
            clients.push_back(std::make_unique<RowWriter>(server.connectAsRoot("sibuk"), sql));
        QElapsedTimer clock;
        clock.start();
        UnderApplication result{runProgram(arguments(run), programEnvironment(home.path())), {}};
        const qint64 runMs = clock.elapsed();
        qint64 worstMs = 0;
        for (const auto &client : clients) {
            client->stop();
            if (result.clientFailure.empty())
                result.clientFailure = client->failure;
            worstMs = std::max(worstMs, client->longestNs / 1000000);
        }
        qInfo("%s: %lld ms, %d statements, application's worst query %lld ms", what, runMs, sentFor(statement),
              worstMs);
        return result;
    }
    // Waits until the checker's `statement` waits for its table's lock, or
    // the run is over; whether it does.
    bool waitsForLock(const QProcess &run, const QString &statement) const
    {
        const std::string waits = "SELECT id FROM information_schema.processlist WHERE user = 'checker' AND info = '"
                                  + statement.toStdString() + "' AND state = 'Waiting for table metadata lock'";
        QElapsedTimer clock;
        clock.start();
        while (server.sql(waits).empty() && run.state() != QProcess::NotRunning && clock.elapsed() < 30000)
            QTest::qWait(5);
        return !server.sql(waits).empty();
    }

    QTemporaryDir home;
    SandboxServer server;
};

void TestBusy::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(startServerForChecker(server, home.path(), Password));
}

void TestBusy::init()
{
    server.sql(Fixture);
    server.sql("TRUNCATE mysql.general_log");
}

void TestBusy::heldTableIsDoneOnceFreeAndNobodyWaits_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("busy"); // the statement needs a lock the holder's conflicts with
    for (const auto &[table, engine] : {std::pair{"i", "InnoDB"}, std::pair{"m", "MyISAM"}}) {
        QTest::addRow("OPTIMIZE, %s", engine) << "--optimize" << table << true;
        QTest::addRow("REPAIR, %s", engine) << "--repair" << table << true;
        QTest::addRow("ANALYZE, %s", engine) << "--analyze" << table << false;
        QTest::addRow("CHECK, %s", engine) << "--check" << table << false;
    }
}

void TestBusy::heldTableIsDoneOnceFreeAndNobodyWaits()
{
    QFETCH(QString, option);
    QFETCH(QString, table);
    QFETCH(bool, busy);
    const QString statement = option.mid(2).toUpper() + " TABLE `" + table + "`";
    Holder holder(server, table.toStdString(), table == "i");
    RowWriter application(server.connectAsRoot("sibuk"), "SELECT v FROM " + table.toStdString() + " WHERE id = 777");

    // Held until the statement was refused several times (about 1.5 s of
    // tries), or the run is over. A MyISAM REPAIR's or OPTIMIZE's later
    // try is its LOCK TABLES, ended where the application queues; an
    // InnoDB OPTIMIZE's, a look whether its holder is gone.
    const auto tries = [&] {
        return sentFor(statement) + sentFor("LOCK TABLES `" + table + "` WRITE") + sentFor(HolderGone);
    };
    QProcess run;
    startAndWaitForTries(run, {option, "--busy-timeout=60", "sibuk", table, "z"}, tries, 5);
    const qint64 heldMs = holder.release();
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
    application.stop();
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(application.failure, std::string());
    QVERIFY2(run.exitCode() == 0, qPrintable(err));

    // Never behind the statement longer than --max-queue: the
    // application's worst query is far shorter than the hold (the whole
    // hold, were the statement waiting).
    QVERIFY2(application.longestNs / 1000000 < std::max<qint64>(heldMs / 4, 300),
             qPrintable(QString("%1 ms of %2 ms").arg(application.longestNs / 1000000).arg(heldMs)));
    const QStringList sent = server.statementsFrom("checker");
    if (!busy) {
        QCOMPARE(sentFor(statement), 1);
        return;
    }
    // Refused, tried again after z's statement, and done once free.
    QVERIFY(tries() >= 5);
    QVERIFY(sent.lastIndexOf(statement) > sent.indexOf(QRegularExpression("TABLE `z`")));
    QVERIFY2(err.contains("sibuk." + table + ": done at last, busy before"), qPrintable(err));
    QVERIFY2(err.contains(QRegularExpression("2 tables: \\d OK, 0 errors, \\d notes?, ")), qPrintable(err));
}

void TestBusy::holderThatOutlastsTheBusyTimeoutIsNamed()
{
    Holder holder(server, "i", true);
    const Finished finished = runProgram(arguments({"--optimize", "--json", "--busy-timeout=1", "sibuk", "i", "z"}),
                                         programEnvironment(home.path()));
    holder.release();
    QVERIFY2(finished.exitCode == 3, qPrintable(finished.err));
    const QStringList lines = finished.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3); // z's answer, i given up, the summary
    const QJsonObject busy = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    QCOMPARE(busy["table"].toString(), QString("i"));
    QCOMPARE(busy["verdict"].toString(), QString("busy"));
    QVERIFY(busy["tries"].toInt() >= 2);
    const QString holders = busy["holders"].toString();
    QVERIFY2(holders.contains(QString("connection %1 (root@localhost").arg(holder.id)), qPrintable(holders));
    QCOMPARE(QJsonDocument::fromJson(lines[0].toUtf8()).object()["verdict"].toString(), QString("note"));
    const QJsonObject summary = QJsonDocument::fromJson(lines[2].toUtf8()).object()["summary"].toObject();
    QCOMPARE(summary["busy"].toInt(), 1);
    QCOMPARE(summary["exit_code"].toInt(), 3);
    QVERIFY2(finished.err.contains(QString("sibuk.i: busy (held by another session) after ")), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("1 busy"), qPrintable(finished.err));
    // Never repaired for being busy.
    const Finished checked = runProgram(arguments({"--check", "--auto-repair", "--busy-timeout=0", "sibuk", "m"}),
                                        programEnvironment(home.path()));
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.err)); // nothing holds m
}

void TestBusy::rebuildThrownAwayIsTriedAgain()
{
    // Big enough that its rebuild takes a while; the holder comes in the
    // middle of it, after it started, and keeps the rebuild from ending.
    server.sql("USE sibuk; INSERT INTO i SELECT seq, MD5(seq) FROM seq_20001_to_300000");
    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    run.start(CHECKDB_PROGRAM, arguments({"--optimize", "--busy-timeout=60", "sibuk", "i"}));
    const std::string rebuilding = "SELECT id FROM information_schema.processlist WHERE user = 'checker' AND info "
                                   "LIKE 'OPTIMIZE TABLE%' AND state NOT LIKE '%lock%'";
    QElapsedTimer clock;
    clock.start();
    while (server.sql(rebuilding).empty() && clock.elapsed() < 20000)
        QTest::qWait(2);
    Holder holder(server, "i", true);
    while (run.state() != QProcess::NotRunning && sentFor("OPTIMIZE TABLE `i`") < 2 && clock.elapsed() < 60000)
        run.waitForFinished(10);
    holder.release();
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 0, qPrintable(err));
    QVERIFY(sentFor("OPTIMIZE TABLE `i`") >= 2);
    QVERIFY2(err.contains("sibuk.i: done at last, busy before"), qPrintable(err));
    QVERIFY2(QString::fromUtf8(run.readAllStandardOutput()).contains("busy, tried again later"), "");
}

void TestBusy::serverLoadHoldsBackOrStopsTheRun()
{
    // Threads running beside the run's own: long queries.
    std::vector<std::thread> sleepers;
    const auto sleep = [&](int seconds) {
        const std::string query = "SELECT SLEEP(" + std::to_string(seconds) + ")";
        sleepers.emplace_back([this, query] {
            try {
                server.sql(query);
            } catch (const std::exception &) {
                // killed
            }
        });
        QElapsedTimer clock;
        clock.start();
        while (server.sql("SELECT id FROM information_schema.processlist WHERE info = '" + query + "'").empty()
               && clock.elapsed() < 20000)
            QTest::qWait(5);
    };
    const auto kill = [&](int seconds) {
        server.sql("KILL QUERY " + server.sql("SELECT id FROM information_schema.processlist WHERE info = "
                                              "'SELECT SLEEP(" + std::to_string(seconds) + ")'").at(0).at(0));
    };
    sleep(60);
    // One thread running that is not the run's: its own sessions, the one
    // asking among them, are no load.
    const Finished own = runProgram(arguments({"--check", "-j", "4", "--critical-load=Threads_running=1",
                                               "--max-load=Threads_running=1", "sibuk"}),
                                    programEnvironment(home.path()));
    QVERIFY2(own.exitCode == 0, qPrintable(own.err));
    QCOMPARE(sentFor("CHECK TABLE"), 3);

    sleep(61);
    const Finished stopped = runProgram(arguments({"--check", "--json",
                                                   "--critical-load=Threads_connected=900,THREADS_RUNNING=1", "sibuk"}),
                                        programEnvironment(home.path()));
    QVERIFY2(stopped.exitCode == 2, qPrintable(stopped.err));
    QVERIFY2(stopped.err.contains("Threads_running is 2 without this run's own sessions, over 1 (--critical-load); "
                                  "the run stopped"), qPrintable(stopped.err));
    QVERIFY2(stopped.err.contains("0 tables") && stopped.err.contains("3 left for the next run"),
             qPrintable(stopped.err)); // the summary, written, with the tables not begun
    const QJsonObject summary = QJsonDocument::fromJson(stopped.out.split('\n', Qt::SkipEmptyParts).last().toUtf8())
                                    .object()["summary"].toObject();
    QCOMPARE(summary["left"].toInt(), 3);

    // Held back while the server is busier, then on.
    QProcess waits;
    waits.setProcessEnvironment(programEnvironment(home.path()));
    waits.start(CHECKDB_PROGRAM, arguments({"--check", "--max-load=Threads_running=1", "sibuk"}));
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += waits.readAllStandardError()).contains("over 1 (--max-load)"), 20000);
    QCOMPARE(sentFor("CHECK TABLE"), 3); // the first run's
    kill(61);
    QVERIFY(waits.waitForFinished(30000));
    kill(60);
    for (std::thread &sleeper : sleepers)
        sleeper.join();
    QVERIFY2(waits.exitCode() == 0, qPrintable(err + waits.readAllStandardError()));
    QCOMPARE(sentFor("CHECK TABLE"), 6);
}

void TestBusy::loadLimitOnAVariableTheServerLacksIsRefused_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("said");
    QTest::newRow("misspelt") << "--max-load=Threads_runing=1"
                              << "--max-load: the server has no status variable Threads_runing";
    QTest::newRow("misspelt, critical") << "--critical-load=Uptim=1"
                                        << "--critical-load: the server has no status variable Uptim";
    QTest::newRow("no number") << "--max-load=Threads_running=5,Innodb_buffer_pool_load_status=1"
                               << "--max-load: the server's status variable Innodb_buffer_pool_load_status is no "
                                  "number";
}

void TestBusy::loadLimitOnAVariableTheServerLacksIsRefused()
{
    // A limit that would never hold anything back: a usage error, before
    // any table.
    QFETCH(QString, option);
    QFETCH(QString, said);
    const Finished finished = runProgram(arguments({"--check", option, "sibuk"}), programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == 1, qPrintable(finished.err));
    QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
    QCOMPARE(sentFor("CHECK TABLE"), 0);
}

void TestBusy::signalWhileABusyTableWaitsLeavesIt()
{
    // m is held; the signal comes once its repair was refused twice, in
    // its tries or the pause between them: it is said, counted as left.
    Holder holder(server, "m", false);
    QProcess run;
    startAndWaitForTries(run, {"--repair", "--json", "--busy-timeout=60", "sibuk", "m", "z"}, triesOf("REPAIR", "m"), 2);
    run.terminate();
    QVERIFY(run.waitForFinished(30000));
    holder.release();
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 130);
    QVERIFY2(err.contains("sibuk.m: busy (held by another session) after ")
                 && err.contains("not done: the run stopped before its next try"), qPrintable(err));
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3); // z's answer, m stopped, the summary
    const QJsonObject busy = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    QCOMPARE(busy["table"].toString(), QString("m"));
    QCOMPARE(busy["verdict"].toString(), QString("busy"));
    QVERIFY(busy["tries"].toInt() >= 2);
    const QJsonObject summary = QJsonDocument::fromJson(lines[2].toUtf8()).object()["summary"].toObject();
    QCOMPARE(summary["left"].toInt(), 1);
    QCOMPARE(summary["exit_code"].toInt(), 130);
}

void TestBusy::autoRepairsHeldRepairIsTriedAgain()
{
    // The check reads beside the holder's lock; the repair, which writes,
    // is refused, tried again, and done once the holder goes.
    server.makeTableThatLosesRows("sibuk", "l", 3000);
    Holder holder(server, "l", false);
    QProcess run;
    startAndWaitForTries(run, {"--check", "--auto-repair", "--busy-timeout=60", "sibuk", "l", "z"}, triesOf("REPAIR", "l"),
                         2);
    holder.release();
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains("sibuk.l: done at last, busy before"), qPrintable(err));
    QVERIFY(sentFor("REPAIR TABLE `l`") >= 2);
    QVERIFY2(!err.contains("Lock wait timeout"), qPrintable(err)); // never the table's error
    QVERIFY2(run.exitCode() == 3, qPrintable(err)); // the rows the repair lost
    QVERIFY2(err.contains("sibuk.l: its repair lost"), qPrintable(err));
}

void TestBusy::hotInnoDbTableIsDoneUnderWritingClients()
{
    // Every moment some transaction of the application's holds the table:
    // an OPTIMIZE that waits for no lock is refused at its end every time.
    server.sql("USE sibuk; INSERT INTO i SELECT seq, MD5(seq) FROM seq_20001_to_150000");
    const UnderApplication under = runUnderApplication(
        {"REPLACE INTO i VALUES (150001, MD5(RAND()))", "UPDATE i SET v = MD5(RAND()) WHERE id = 777",
         "SELECT v FROM i WHERE id = 4242", "UPDATE i SET v = MD5(RAND()) WHERE id = 90000"},
        {"--optimize", "--busy-timeout=120", "sibuk", "i"}, "OPTIMIZE of 150000 InnoDB rows under 4 writing clients",
        "OPTIMIZE TABLE `i`");
    QCOMPARE(under.clientFailure, std::string());
    const Finished &finished = under.run;
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(!finished.err.contains("busy after"), qPrintable(finished.err));
}

void TestBusy::hotMyIsamTableIsRepairedUnderScanningClients()
{
    // Some scan always reads the table: a REPAIR that waits for no lock is
    // refused every time.
    server.sql("USE sibuk; INSERT INTO m SELECT seq, MD5(seq) FROM seq_20001_to_100000");
    const UnderApplication under = runUnderApplication(
        {"SELECT COUNT(*) FROM m WHERE v LIKE '%ab%'", "SELECT COUNT(*) FROM m WHERE v LIKE '%cd%'",
         "SELECT COUNT(*) FROM m WHERE v LIKE '%ef%'"},
        {"--repair", "--busy-timeout=120", "sibuk", "m"}, "REPAIR of 100000 MyISAM rows under 3 scanning clients",
        "REPAIR TABLE `m`");
    QCOMPARE(under.clientFailure, std::string());
    const Finished &finished = under.run;
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QVERIFY2(!finished.err.contains("busy after"), qPrintable(finished.err));
    // The lock taken first, for the statement after it, and let go.
    const QStringList sent = server.statementsFrom("checker");
    const qsizetype locked = sent.lastIndexOf("LOCK TABLES `m` WRITE"), repaired = sent.lastIndexOf("REPAIR TABLE `m`");
    QVERIFY(locked >= 0);
    QVERIFY(repaired > locked);
    QVERIFY(sent.indexOf("UNLOCK TABLES", repaired) > repaired);
}

void TestBusy::applicationQueuedBehindOurStatementEndsIt_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("waiting"); // what of ours waits for the lock
    // (An InnoDB OPTIMIZE refused for a long query waits for its
    // transaction to end first: rebuildWaitsForItsHolderToGo.)
    QTest::newRow("MyISAM REPAIR") << "--repair" << "m" << "LOCK TABLES `m` WRITE";
    QTest::newRow("MyISAM OPTIMIZE") << "--optimize" << "m" << "LOCK TABLES `m` WRITE";
}

void TestBusy::applicationQueuedBehindOurStatementEndsIt()
{
    // A long query holds the table: the first try is refused at once, the
    // next waits for its lock, and the application's query comes in behind
    // it.
    QFETCH(QString, option);
    QFETCH(QString, table);
    QFETCH(QString, waiting);
    LongQuery holder(server, "SELECT SLEEP(600) FROM " + table.toStdString() + " LIMIT 1");
    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    run.start(CHECKDB_PROGRAM, arguments({option, "--busy-timeout=60", "--max-queue=100", "sibuk", table}));
    QVERIFY(waitsForLock(run, waiting));

    // Queued behind it, until the watcher ends it: then at once.
    db::MysqlHandle application = server.connectAsRoot("sibuk");
    std::atomic<bool> answered{false};
    qint64 waitedMs = 0;
    std::string failure;
    std::thread query([&] {
        QElapsedTimer took;
        took.start();
        const std::string select = "SELECT v FROM " + table.toStdString() + " WHERE id = 7";
        if (mysql_query(application.get(), select.c_str()) != 0)
            failure = mysql_error(application.get());
        else
            mysql_free_result(mysql_store_result(application.get()));
        waitedMs = took.elapsed();
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    query.join();
    QCOMPARE(failure, std::string());
    qInfo("the application's query queued behind %s: %lld ms", qPrintable(waiting), waitedMs);
    QVERIFY2(waitedMs < 2000, qPrintable(QString::number(waitedMs)));
    QCOMPARE(run.state(), QProcess::Running); // still held, tried again later
    QVERIFY(holder.running());                 // never the application's ended

    holder.end(); // the table is free: done
    QVERIFY(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.contains("sibuk." + table + ": done at last, busy before"), qPrintable(err));
}

void TestBusy::rebuildWaitsForItsHolderToGo()
{
    // Refused for a transaction left open: not rebuilt again while it is.
    std::optional<Holder> holder(std::in_place, server, "i", true);
    RowWriter application(server.connectAsRoot("sibuk"), "SELECT v FROM i WHERE id = 777");
    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    run.start(CHECKDB_PROGRAM, arguments({"--optimize", "--busy-timeout=60", "sibuk", "i"}));
    QElapsedTimer clock;
    clock.start();
    while (run.state() != QProcess::NotRunning && sentFor(HolderGone) < 10 && clock.elapsed() < 30000)
        run.waitForFinished(10);
    QCOMPARE(sentFor("OPTIMIZE TABLE `i`"), 1);
    holder.reset();
    QVERIFY(run.waitForFinished(60000));
    application.stop();
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(run.exitCode() == 0, qPrintable(err));
    QCOMPARE(sentFor("OPTIMIZE TABLE `i`"), 2);
    QVERIFY2(err.contains("sibuk.i: done at last, busy before"), qPrintable(err));
    QVERIFY2(application.longestNs / 1000000 < 300, qPrintable(QString::number(application.longestNs / 1000000)));
}

void TestBusy::interruptEndsALockWait()
{
    // A later try waiting for its lock, no one queued: SIGINT ends the wait
    // (and only ours), not the busy timeout.
    LongQuery holder(server, "SELECT SLEEP(600) FROM m LIMIT 1");
    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    run.start(CHECKDB_PROGRAM, arguments({"--repair", "--busy-timeout=300", "sibuk", "m"}));
    QVERIFY(waitsForLock(run, "LOCK TABLES `m` WRITE"));
    ::kill(pid_t(run.processId()), SIGINT);
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitCode(), 130);
    QVERIFY(holder.running());
}

void TestBusy::endedCheckLeavesTheTableSound_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("MyISAM") << "MyISAM";
    QTest::newRow("Aria") << "Aria";
    QTest::newRow("InnoDB") << "InnoDB";
}

void TestBusy::endedCheckLeavesTheTableSound()
{
    // What the watcher does to a CHECK it ends: a KILL QUERY in the middle.
    QFETCH(QString, engine);
    server.sql("USE sibuk; CREATE TABLE c (id INT PRIMARY KEY, v VARCHAR(40), KEY (v)) ENGINE=" + engine.toStdString()
               + "; INSERT INTO c SELECT seq, MD5(seq) FROM seq_1_to_300000");
    db::MysqlHandle checker = server.connectAsRoot("sibuk");
    const unsigned long id = mysql_thread_id(checker.get());
    std::string answer;
    std::thread check([&] {
        if (mysql_query(checker.get(), "CHECK TABLE c EXTENDED") != 0) {
            answer = mysql_error(checker.get());
        } else if (MYSQL_RES *rows = mysql_store_result(checker.get())) {
            while (MYSQL_ROW row = mysql_fetch_row(rows))
                answer += std::string(row[3] ? row[3] : "") + "\n";
            mysql_free_result(rows);
        }
    });
    const std::string running = "SELECT query_id FROM information_schema.processlist WHERE id = "
                                + std::to_string(id) + " AND info LIKE 'CHECK TABLE%' AND state NOT LIKE 'Waiting%'";
    SandboxServer::Rows found;
    QElapsedTimer clock;
    clock.start();
    while ((found = server.sql(running)).empty() && clock.elapsed() < 20000)
        QTest::qWait(1);
    if (!found.empty())
        server.sql("KILL QUERY ID " + found[0][0]);
    check.join();
    qInfo("%s CHECK ended in its middle answered: %s", qPrintable(engine), answer.c_str());
    const SandboxServer::Rows after = server.sql("USE sibuk; CHECK TABLE c");
    QCOMPARE(after.back().at(3), std::string("OK"));
    QCOMPARE(server.sql("SELECT COUNT(*) FROM sibuk.c").at(0).at(0), std::string("300000"));
}

QTEST_GUILESS_MAIN(TestBusy)
void TestBusy::laterTriesEndAtTheBusyTimeoutOrTheTimeLimit_data()
{
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("counted"); // each held table, in the summary (its object says busy either way)
    QTest::newRow("busy timeout") << QStringList{"--busy-timeout=2"} << 3 << "busy";
    QTest::newRow("time limit") << QStringList{"--busy-timeout=60", "--time-limit=2"} << 0 << "left";
}

// Three tables of three engines held all through the run by application
// clients, one connection: each held table's later tries wait for their
// locks one after the other. None is tried after its busy timeout (the
// server's clock in its general log), and the time limit ends the wait of
// the one in progress: the tables are left, where a wait that went on
// would have outlasted the limit and given them up busy.
void TestBusy::laterTriesEndAtTheBusyTimeoutOrTheTimeLimit()
{
    QFETCH(QStringList, limits);
    QFETCH(int, exitCode);
    QFETCH(QString, counted);
    server.sql("USE sibuk; CREATE TABLE a (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=Aria;"
               "INSERT INTO a SELECT seq, MD5(seq) FROM seq_1_to_2000;"
               "CREATE TABLE c (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB ROW_FORMAT=COMPRESSED;"
               "INSERT INTO c SELECT seq, MD5(seq) FROM seq_1_to_2000; TRUNCATE mysql.general_log");
    const QStringList held{"a", "c", "m"};
    std::vector<std::unique_ptr<Holder>> holders;
    for (const QString &table : held)
        holders.push_back(std::make_unique<Holder>(server, table.toStdString(), table == "c"));
    const Finished finished =
        runProgram(arguments(QStringList{"--optimize", "--json", "-j", "1"} + limits + QStringList{"sibuk", "a", "c", "m", "z"}),
                   programEnvironment(home.path()));
    const SandboxServer::Rows sent = server.sql(
        "SELECT UNIX_TIMESTAMP(event_time), argument FROM mysql.general_log WHERE command_type = 'Query' AND "
        "user_host LIKE 'checker[%'");
    for (const auto &holder : holders)
        holder->release();
    QVERIFY2(finished.exitCode == exitCode, qPrintable(finished.err));
    QMap<QString, QString> verdicts;
    QJsonObject summary;
    for (const QString &line : finished.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains("summary"))
            summary = object["summary"].toObject();
        else
            verdicts[object["table"].toString()] = object["verdict"].toString();
    }
    for (const QString &table : held)
        QCOMPARE(verdicts.value(table), QString("busy"));
    QCOMPARE(summary[counted].toInt(), 3);
    QCOMPARE(summary["tables"].toInt() + summary["left"].toInt(), 4); // each once
    if (counted != "busy")
        return;
    for (const QString &table : held) {
        double first = 0, last = 0;
        for (const auto &row : sent) {
            const QString statement = QString::fromStdString(row[1]);
            if (statement != "OPTIMIZE TABLE `" + table + "`" && statement != "LOCK TABLES `" + table + "` WRITE")
                continue;
            last = std::stod(row[0]);
            first = first ? first : last;
        }
        QVERIFY2(first > 0 && last - first < 2.5, qPrintable(QString("%1: tried for %2 s").arg(table).arg(last - first)));
    }
}

#include "tst_busy.moc"

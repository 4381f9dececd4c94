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

#include <thread>

namespace {

const std::string Password = SandboxServer::freshPassword();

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

    QProcess run;
    run.setProcessEnvironment(programEnvironment(home.path()));
    run.start(CHECKDB_PROGRAM, arguments({option, "--busy-timeout=60", "sibuk", table, "z"}));
    // Held until the statement was refused several times (about 1.5 s of
    // tries), or the run is over.
    QElapsedTimer clock;
    clock.start();
    while (run.state() != QProcess::NotRunning && sentFor(statement) < 5 && clock.elapsed() < 30000)
        run.waitForFinished(10);
    const qint64 heldMs = holder.release();
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(30000));
    application.stop();
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QCOMPARE(application.failure, std::string());
    QVERIFY2(run.exitCode() == 0, qPrintable(err));

    // Never behind the statement: the application's worst query is far
    // shorter than the hold (the whole hold, were the statement waiting).
    QVERIFY2(application.longestNs / 1000000 < std::max<qint64>(heldMs / 4, 300),
             qPrintable(QString("%1 ms of %2 ms").arg(application.longestNs / 1000000).arg(heldMs)));
    const QStringList sent = server.statementsFrom("checker");
    if (!busy) {
        QCOMPARE(sentFor(statement), 1);
        return;
    }
    // Refused, tried again after z's statement, and done once free.
    QVERIFY(sentFor(statement) >= 5);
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
    // One more thread running than the run's own status read: a long query.
    std::thread sleeper([this] {
        try {
            server.sql("SELECT SLEEP(60)");
        } catch (const std::exception &) {
            // killed
        }
    });
    QElapsedTimer clock;
    clock.start();
    while (server.sql("SELECT id FROM information_schema.processlist WHERE info = 'SELECT SLEEP(60)'").empty()
           && clock.elapsed() < 20000)
        QTest::qWait(5);
    const Finished stopped = runProgram(arguments({"--check", "--critical-load=Threads_connected=900,THREADS_RUNNING=1",
                                                   "sibuk"}),
                                        programEnvironment(home.path()));
    QVERIFY2(stopped.exitCode == 2, qPrintable(stopped.err));
    QVERIFY2(stopped.err.contains("over 1 (--critical-load); the run stopped"), qPrintable(stopped.err));
    QVERIFY2(stopped.err.contains("0 tables"), qPrintable(stopped.err)); // the summary, written

    // Held back while the server is busier, then on.
    QProcess waits;
    waits.setProcessEnvironment(programEnvironment(home.path()));
    waits.start(CHECKDB_PROGRAM, arguments({"--check", "--max-load=Threads_running=1", "sibuk"}));
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += waits.readAllStandardError()).contains("over 1 (--max-load)"), 20000);
    QCOMPARE(sentFor("CHECK TABLE"), 0);
    server.sql("KILL QUERY " + server.sql("SELECT id FROM information_schema.processlist WHERE info = "
                                          "'SELECT SLEEP(60)'").at(0).at(0));
    sleeper.join();
    QVERIFY(waits.waitForFinished(30000));
    QVERIFY2(waits.exitCode() == 0, qPrintable(err + waits.readAllStandardError()));
    QCOMPARE(sentFor("CHECK TABLE"), 3);
}

QTEST_GUILESS_MAIN(TestBusy)
#include "tst_busy.moc"

// Nightly runs on a real server with a run history: only the tables that
// need the statement get it, the least recently done go first, a time limit
// leaves the rest for the next run, a dry run sends nothing, and a history
// that cannot be written never stops a run. What reached the server is read
// from its general log.
#include "history/run_history.h"
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/table_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

const std::string Password = SandboxServer::freshPassword();

// Fragmented and compact tables of both engines: a fifth of an InnoDB
// table's rows left at its start (whole extents free), a tenth of a MyISAM
// table's (its deleted rows are its free space), and an InnoDB table in the
// system tablespace, whose free space is the tablespace's. The deleted rows
// purged (their extents free) and the statistics fresh, whatever the load.
const char *const Fixture = R"sql(
DROP DATABASE IF EXISTS malam; CREATE DATABASE malam; USE malam;
CREATE TABLE i_frag (id INT PRIMARY KEY, pad VARCHAR(1000)) ENGINE=InnoDB;
INSERT INTO i_frag SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000;
DELETE FROM i_frag WHERE id > 8000;
CREATE TABLE i_compact (id INT PRIMARY KEY, pad VARCHAR(100)) ENGINE=InnoDB;
INSERT INTO i_compact SELECT seq, REPEAT('y', 100) FROM seq_1_to_2000;
CREATE TABLE m_frag (id INT PRIMARY KEY, pad VARCHAR(1000)) ENGINE=MyISAM;
INSERT INTO m_frag SELECT seq, REPEAT('z', 1000) FROM seq_1_to_30000;
DELETE FROM m_frag WHERE id % 10 <> 0;
CREATE TABLE m_compact (id INT PRIMARY KEY, pad VARCHAR(100)) ENGINE=MyISAM;
INSERT INTO m_compact SELECT seq, REPEAT('w', 100) FROM seq_1_to_2000;
SET GLOBAL innodb_file_per_table = 0;
CREATE TABLE i_shared (id INT PRIMARY KEY, pad VARCHAR(1000)) ENGINE=InnoDB;
SET GLOBAL innodb_file_per_table = 1;
INSERT INTO i_shared SELECT seq, REPEAT('s', 1000) FROM seq_1_to_30000;
DELETE FROM i_shared WHERE id > 100;
SET GLOBAL innodb_max_purge_lag_wait = 0;
ANALYZE TABLE i_frag, i_compact, i_shared;
)sql";

// Tables whose free space lies inside their pages, where DATA_FREE does
// not show it: 4 of 5 rows deleted all over an InnoDB table (its extents
// all in use), every other row of an Aria table in its page format (whose
// DATA_FREE is 0). Statistics fresh, the deleted rows purged.
const char *const PagesFixture = R"sql(
USE malam;
CREATE TABLE i_pages (id INT PRIMARY KEY, k INT, pad VARCHAR(1000), KEY(k)) ENGINE=InnoDB;
INSERT INTO i_pages SELECT seq, seq % 1000, REPEAT('p', 1000) FROM seq_1_to_24000;
DELETE FROM i_pages WHERE id % 5 <> 0;
CREATE TABLE a_pages (id INT PRIMARY KEY, k INT, pad VARCHAR(400), KEY(k)) ENGINE=Aria;
INSERT INTO a_pages SELECT seq, seq % 1000, REPEAT('a', 300) FROM seq_1_to_100000;
DELETE FROM a_pages WHERE id % 2 = 0;
SET GLOBAL innodb_max_purge_lag_wait = 0;
ANALYZE TABLE i_pages;
)sql";

// The run history file's rows, as SQLite counts them.
long long historyRows(const QString &path, const char *where = "1")
{
    sqlite3 *db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *select = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM statements WHERE ") + where;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK && sqlite3_step(select) == SQLITE_ROW)
            count = sqlite3_column_int64(select, 0);
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return count;
}

QList<QJsonObject> jsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
        lines << QJsonDocument::fromJson(line.toUtf8()).object();
    return lines;
}

} // namespace

class TestNightly : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void onlyTheFragmentedAreOptimized();
    void dryRunTellsWhyAndSendsNothing();
    void analyzeOnlyWhereTheRowsChanged();
    void checkOnlyWhatChangedOrFoundDamage();
    void checkWhatTheServerCannotVouchFor();
    void optimizeWhereThePagesAreEmpty();
    void analyzeAfterKeysChangedInPlace();
    void analyzeFirstMakesTheEstimateTrue();
    void lockWaitedForIsNoDamage();
    void timeLimitLeavesTheRestForTheNextRun();
    void timeLimitLeavesWhatWouldNotFit();
    void maxLockKeepsLongLocksFromStarting();
    void historyThatFailsNeverStopsTheRun_data();
    void historyThatFailsNeverStopsTheRun();
    void twoRunsAtOnceShareOneHistory();
    void oldRowsArePruned();
    void twoServersWithoutNetworkingKeepTheirOwn();
    void serverClockOffThisMachines_data();
    void serverClockOffThisMachines();

private:
    Finished run(const QStringList &options, const QStringList &tables = {})
    {
        return runProgram(loginArguments(home.path(), server.port()) + QStringList{"--history=" + history} + options
                              + QStringList{"malam"} + tables,
                          programEnvironment(home.path()));
    }
    // The tables the checker sent `statement` for, in order, each once (a
    // table busy a moment, InnoDB's statistics after the fixture, gets it
    // again).
    // A table's size (data, indexes and DATA_FREE), as the server tells it.
    long long sizeOf(const QString &table) const
    {
        return std::stoll(server
                              .sql("SELECT DATA_LENGTH + INDEX_LENGTH + DATA_FREE FROM information_schema.TABLES "
                                   "WHERE TABLE_SCHEMA = 'malam' AND TABLE_NAME = '"
                                   + table.toStdString() + "'")
                              .at(0)
                              .at(0));
    }
    // Each table's line of a --json dry run.
    static QMap<QString, QJsonObject> plannedOf(const Finished &finished)
    {
        QMap<QString, QJsonObject> planned;
        for (const QJsonObject &line : jsonLines(finished.out))
            if (line.contains("table"))
                planned[line["table"].toString()] = line;
        return planned;
    }
    // The history says `command` ("check", "optimize") took `seconds` on
    // `table` a day ago, the table as large as it is now.
    void seed(const std::string &command, const QString &table, double seconds) const
    {
        const std::vector<std::string> identity = server.sql("SELECT @@hostname, @@port, @@datadir").at(0);
        const double dayAgo = double(QDateTime::currentSecsSinceEpoch() - 86400);
        const std::string statement = QString::fromStdString(command).toUpper().toStdString() + " TABLE `"
                                      + table.toStdString() + "`";
        StatementRecord record{identity.at(0) + ":" + identity.at(1) + ":" + identity.at(2), "malam",
                               table.toStdString(), command, statement, dayAgo, dayAgo, seconds, "ok"};
        record.sizeBytes = sizeOf(table);
        RunHistory(history.toStdString()).record(record);
    }
    QStringList sentTo(const QString &statement) const
    {
        QStringList tables;
        static const QRegularExpression name("TABLE `([^`]+)`");
        for (const QString &sent : server.statementsFrom("checker"))
            if (sent.startsWith(statement))
                tables << name.match(sent).captured(1);
        tables.removeDuplicates();
        return tables;
    }

    QTemporaryDir home;
    SandboxServer server;
    QString history;
};

void TestNightly::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(startServerForChecker(server, home.path(), Password));
}

void TestNightly::init()
{
    static int tests = 0;
    history = home.filePath(QString("history-%1.sqlite").arg(++tests));
    server.sql(Fixture);
    server.sql("TRUNCATE mysql.general_log");
}

void TestNightly::onlyTheFragmentedAreOptimized()
{
    const Finished finished = run({"--optimize", "--if-needed", "--json"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QCOMPARE(sentTo("OPTIMIZE"), QStringList({"i_frag", "m_frag"}));
    const QJsonObject summary = jsonLines(finished.out).last()["summary"].toObject();
    QCOMPARE(summary["skipped"].toObject(), (QJsonObject{{"compact", 2}, {"shared_tablespace", 1}}));
    QCOMPARE(summary["tables"].toInt(), 2);
    QVERIFY2(finished.err.contains("3 not needed (2 compact, 1 shared tablespace)"), qPrintable(finished.err));
    // Each kept with the table's figures: the free space it had.
    QCOMPARE(historyRows(history, "command = 'optimize' AND free_bytes >= 16 * 1048576"), 2LL);

    // Rebuilt, they are compact now.
    server.sql("TRUNCATE mysql.general_log");
    const Finished again = run({"--optimize", "--if-needed"});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QCOMPARE(sentTo("OPTIMIZE"), QStringList());
    QVERIFY2(again.err.contains("0 tables: 0 OK, 0 errors, 0 notes, 5 not needed (4 compact, 1 shared tablespace)"),
             qPrintable(again.err));
}

void TestNightly::dryRunTellsWhyAndSendsNothing()
{
    const Finished finished = run({"--optimize", "--if-needed", "--dry-run", "--json", "--free-share=50%"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QCOMPARE(sentTo("OPTIMIZE"), QStringList());
    QMap<QString, QJsonObject> planned;
    for (const QJsonObject &line : jsonLines(finished.out))
        if (line.contains("table"))
            planned[line["table"].toString()] = line;
    QCOMPARE(planned.keys(), QStringList({"i_compact", "i_frag", "i_shared", "m_compact", "m_frag"}));
    QCOMPARE(planned["i_frag"]["statement"].toString(), QString("OPTIMIZE TABLE `i_frag`"));
    QVERIFY2(planned["i_frag"]["reason"].toString().contains(QRegularExpression("^\\d+\\.\\d MiB free, \\d+ % of ")),
             qPrintable(planned["i_frag"]["reason"].toString()));
    QCOMPARE(planned["i_compact"]["skipped"].toString(), QString("compact"));
    QVERIFY(!planned["i_compact"].contains("statement"));
    QCOMPARE(planned["i_shared"]["skipped"].toString(), QString("shared_tablespace"));
    // A dry run keeps nothing: no history made, no metrics file replaced
    // (its alerts stand: nothing was checked).
    QVERIFY(!QFileInfo::exists(history));
    const QString metrics = home.filePath("metrics.prom");
    {
        QFile last(metrics);
        QVERIFY(last.open(QIODevice::WriteOnly));
        last.write("check_database_exit_code{server=\"\"} 3\n");
    }
    const Finished withMetrics = run({"--check", "--dry-run", "--metrics-file=" + metrics});
    QVERIFY2(withMetrics.exitCode == 0, qPrintable(withMetrics.err));
    QFile last(metrics);
    QVERIFY(last.open(QIODevice::ReadOnly));
    QCOMPARE(last.readAll(), QByteArray("check_database_exit_code{server=\"\"} 3\n"));
    QVERIFY(!QFileInfo::exists(history));

    // Without --if-needed every table gets its statement, whatever the rules
    // say: no object both planned and skipped, none counted as skipped.
    const Finished plain = run({"--optimize", "--dry-run", "--json"});
    QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
    int tables = 0;
    for (const QJsonObject &line : jsonLines(plain.out)) {
        if (line.contains("table")) {
            ++tables;
            QVERIFY2(line.contains("statement") && !line.contains("skipped"),
                     QJsonDocument(line).toJson().constData());
        } else if (line.contains("summary")) {
            QCOMPARE(line["summary"]["planned"].toInt(), 5);
            QVERIFY(line["summary"]["skipped"].toObject().isEmpty());
        }
    }
    QCOMPARE(tables, 5);

    // Text: a line a table; without --if-needed every table would get it.
    const Finished text = run({"--analyze", "--dry-run"}, {"i_compact"});
    QVERIFY2(text.exitCode == 0, qPrintable(text.err));
    QCOMPARE(text.out, QString("malam.i_compact: ANALYZE: never analyzed here\n"));
    QVERIFY2(text.err.contains("dry run: 1 table, 1 would get ANALYZE"), qPrintable(text.err));
    QCOMPARE(sentTo("ANALYZE"), QStringList());

    // With a history there, it is read and left as it was.
    QVERIFY2(run({"--analyze"}, {"i_compact"}).exitCode == 0, "ANALYZE");
    const QDateTime written = QFileInfo(history).lastModified();
    const long long rows = historyRows(history);
    const Finished read = run({"--analyze", "--if-needed", "--dry-run"}, {"i_compact"});
    QVERIFY2(read.out.startsWith("malam.i_compact: not needed (statistics fresh)"), qPrintable(read.out + read.err));
    QCOMPARE(historyRows(history), rows);
    QCOMPARE(QFileInfo(history).lastModified(), written);
}

void TestNightly::analyzeOnlyWhereTheRowsChanged()
{
    const QStringList tables{"i_compact", "m_compact"};
    QVERIFY(run({"--analyze", "--if-needed"}, tables).exitCode == 0); // never analyzed: both
    QCOMPARE(sentTo("ANALYZE"), tables);
    // One grows by half, the other by a row.
    server.sql("USE malam; INSERT INTO m_compact SELECT seq, 'n' FROM seq_2001_to_3000;"
               "INSERT INTO i_compact VALUES (2001, 'n')");
    server.sql("TRUNCATE mysql.general_log");
    const Finished finished = run({"--analyze", "--if-needed", "--dry-run"}, tables);
    QVERIFY2(finished.out.contains(QRegularExpression("malam.m_compact: ANALYZE: changed since the last ANALYZE, "
                                                      "\\d+ s ago \\(rows 2000 -> 3000\\)")),
             qPrintable(finished.out));
    QVERIFY2(finished.out.contains("malam.i_compact: not needed (statistics fresh): rows 2000 -> "),
             qPrintable(finished.out));
    QVERIFY(run({"--analyze", "--if-needed"}, tables).exitCode == 0);
    QCOMPARE(sentTo("ANALYZE"), QStringList{"m_compact"});
}

void TestNightly::checkOnlyWhatChangedOrFoundDamage()
{
    const QStringList tables{"i_compact", "m_compact", "m_frag"};
    // A change is known to the second (UPDATE_TIME): one in the second a
    // check started counts as after it. The fixture's are before this one.
    QTest::qWait(1000);
    QVERIFY(run({"--check"}, tables).exitCode == 0);
    server.sql("TRUNCATE mysql.general_log");
    const Finished unchanged = run({"--check", "--if-needed"}, tables);
    QVERIFY2(unchanged.exitCode == 0, qPrintable(unchanged.err));
    QCOMPARE(sentTo("CHECK"), QStringList());
    QVERIFY2(unchanged.err.contains("3 not needed (3 checked recently)"), qPrintable(unchanged.err));

    // A changed table, and one whose last check found damage; 0 s: every
    // check is out of date.
    server.sql("USE malam; UPDATE m_compact SET pad = 'changed' WHERE id = 1");
    QVERIFY(run({"--check", "--if-needed"}, tables).exitCode == 0);
    QCOMPARE(sentTo("CHECK"), QStringList{"m_compact"});
    server.sql("TRUNCATE mysql.general_log");
    QVERIFY(run({"--check", "--if-needed", "--check-interval=0"}, tables).exitCode == 0);
    QCOMPARE(sentTo("CHECK"), QStringList({"i_compact", "m_frag", "m_compact"})); // the one done last, last

    // REPAIR only where a check found damage: none did.
    server.sql("TRUNCATE mysql.general_log");
    const Finished repair = run({"--repair", "--if-needed", "--json"}, tables);
    QVERIFY2(repair.exitCode == 0, qPrintable(repair.err));
    QCOMPARE(sentTo("REPAIR"), QStringList());
    QCOMPARE(jsonLines(repair.out).last()["summary"].toObject()["skipped"].toObject(), (QJsonObject{{"not_damaged", 3}}));
}

void TestNightly::checkWhatTheServerCannotVouchFor()
{
    const QStringList tables{"i_compact", "m_compact", "m_frag", "a_small"};
    server.sql("USE malam; CREATE TABLE a_small (id INT PRIMARY KEY, v INT) ENGINE=Aria; "
               "INSERT INTO a_small SELECT seq, seq FROM seq_1_to_100");
    QTest::qWait(1000); // the fixture's changes a second before the check
    QVERIFY(run({"--check"}, tables).exitCode == 0);
    // An Aria table changed in place while the server keeps it open: its
    // UPDATE_TIME stays as it was until the table is closed.
    server.sql("USE malam; UPDATE a_small SET v = 0 WHERE id = 1");
    const Finished ariaChanged = run({"--check", "--if-needed", "--dry-run", "--json"}, tables);
    QVERIFY2(plannedOf(ariaChanged)["a_small"]["reason"].toString().startsWith("when it last changed is not known"),
             qPrintable(ariaChanged.out));
    // An InnoDB table changed, then the server restarted: InnoDB forgot
    // when it changed. MyISAM keeps it in its files.
    server.sql("USE malam; UPDATE i_compact SET pad = 'changed' WHERE id = 1");
    server.restart();
    server.sql("SET GLOBAL general_log = 1");
    const Finished restarted = run({"--check", "--if-needed", "--dry-run", "--json"}, tables);
    QVERIFY2(restarted.exitCode == 0, qPrintable(restarted.err));
    QMap<QString, QJsonObject> planned = plannedOf(restarted);
    QVERIFY2(planned["i_compact"]["reason"].toString().startsWith("when it last changed is not known"),
             qPrintable(planned["i_compact"]["reason"].toString()));
    QCOMPARE(planned["m_compact"]["skipped"].toString(), QString("checked_recently"));

    // A table dropped and created again under its name since its check.
    server.sql("USE malam; DROP TABLE m_frag; CREATE TABLE m_frag (id INT PRIMARY KEY) ENGINE=InnoDB");
    const Finished recreated = run({"--check", "--if-needed", "--dry-run", "--json"}, tables);
    planned = plannedOf(recreated);
    QVERIFY2(planned["m_frag"]["reason"].toString().contains("after its last check OK"),
             qPrintable(planned["m_frag"]["reason"].toString()));
    QCOMPARE(planned["m_compact"]["skipped"].toString(), QString("checked_recently"));
}

void TestNightly::optimizeWhereThePagesAreEmpty()
{
    server.sql(PagesFixture);
    const QStringList tables{"i_pages", "a_pages", "i_compact", "m_compact"};
    const Finished dryRun = run({"--optimize", "--if-needed", "--dry-run", "--json"}, tables);
    QVERIFY2(dryRun.exitCode == 0, qPrintable(dryRun.err));
    const QMap<QString, QJsonObject> planned = plannedOf(dryRun);
    QCOMPARE(planned["i_compact"]["skipped"].toString(), QString("compact"));
    QCOMPARE(planned["m_compact"]["skipped"].toString(), QString("compact"));
    // Planned, and OPTIMIZE gives back at least the share the rule said.
    static const QRegularExpression said("^[0-9.]+ [KMG]iB free, (\\d+) % of .*inside its pages");
    std::map<QString, long long> before;
    std::map<QString, int> share;
    for (const QString table : {"i_pages", "a_pages"}) {
        const QString reason = planned[table]["reason"].toString();
        const QRegularExpressionMatch match = said.match(reason);
        QVERIFY2(planned[table].contains("statement") && match.hasMatch(), qPrintable(table + ": " + reason));
        share[table] = match.captured(1).toInt();
        before[table] = sizeOf(table);
    }
    QVERIFY(run({"--optimize", "--if-needed"}, tables).exitCode == 0);
    QCOMPARE(sentTo("OPTIMIZE"), QStringList({"i_pages", "a_pages"}));
    for (const auto &[table, size] : before) {
        const double reclaimed = 1 - double(sizeOf(table)) / double(size);
        QVERIFY2(reclaimed * 100 >= share[table],
                 qPrintable(QString("%1: %2 % said, %3 % reclaimed").arg(table).arg(share[table]).arg(reclaimed * 100)));
    }
    server.sql("DROP TABLE malam.i_pages, malam.a_pages");
}

void TestNightly::analyzeAfterKeysChangedInPlace()
{
    server.sql("USE malam; CREATE TABLE m_keys (id INT PRIMARY KEY, k INT, KEY(k)) ENGINE=MyISAM;"
               "INSERT INTO m_keys SELECT seq, seq % 50 FROM seq_1_to_5000");
    QVERIFY(run({"--analyze"}, {"m_keys"}).exitCode == 0);
    // Every key value changed, the same rows: the count shows nothing.
    server.sql("USE malam; UPDATE m_keys SET k = id; TRUNCATE mysql.general_log");
    const Finished finished = run({"--analyze", "--if-needed"}, {"m_keys"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QCOMPARE(sentTo("ANALYZE"), QStringList({"m_keys"}));
    QCOMPARE(server.sql("SELECT CARDINALITY FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = 'malam' "
                        "AND TABLE_NAME = 'm_keys' AND INDEX_NAME = 'k'")
                 .at(0)
                 .at(0),
             std::string("5000"));
    server.sql("DROP TABLE malam.m_keys");
}

void TestNightly::lockWaitedForIsNoDamage()
{
    // The check only waited too long for a lock another session held.
    {
        TableLock lock(server, "malam", "m_compact", 30000);
        const Finished held = run({"--check", "--force", "--lock-wait-timeout=1"}, {"m_compact"});
        lock.release();
        QVERIFY2(held.err.contains("Lock wait timeout exceeded"), qPrintable(held.err));
    }
    QCOMPARE(historyRows(history, "command = 'check' AND verdict = 'failed'"), 1LL);
    server.sql("TRUNCATE mysql.general_log");
    const Finished repair = run({"--repair", "--if-needed", "--json"}, {"m_compact"});
    QVERIFY2(repair.exitCode == 0, qPrintable(repair.err));
    QCOMPARE(sentTo("REPAIR"), QStringList());
    // It is checked again next time, having not been checked at all.
    const Finished check = run({"--check", "--if-needed"}, {"m_compact"});
    QCOMPARE(sentTo("CHECK"), QStringList({"m_compact"}));
}

void TestNightly::timeLimitLeavesTheRestForTheNextRun()
{
    // The first table's check waits 1.5 s for a lock; the limit is 1 s: no
    // check starts after it.
    const QStringList tables{"i_compact", "m_compact", "m_frag", "i_frag"};
    Finished limited;
    {
        TableLock lock(server, "malam", "i_compact", 1500);
        limited = run({"--check", "--json", "--lock-wait-timeout=30", "--time-limit=1s"}, tables);
    }
    QVERIFY2(limited.exitCode == 0, qPrintable(limited.err)); // a planned partial run is no failure
    QCOMPARE(sentTo("CHECK"), QStringList{"i_compact"});
    const QJsonObject summary = jsonLines(limited.out).last()["summary"].toObject();
    QCOMPARE(summary["left"].toInt(), 3);
    QCOMPARE(summary["ok"].toInt(), 1);
    QVERIFY2(limited.err.contains("3 left for the next run"), qPrintable(limited.err));

    // The next run starts with those left, then the one done last time.
    server.sql("TRUNCATE mysql.general_log");
    QVERIFY(run({"--check"}, tables).exitCode == 0);
    QCOMPARE(sentTo("CHECK"), QStringList({"m_compact", "m_frag", "i_frag", "i_compact"}));
    // Without a history: as named.
    server.sql("TRUNCATE mysql.general_log");
    const Finished plain = runProgram(loginArguments(home.path(), server.port())
                                          + QStringList{"--no-history", "--check", "malam"} + tables,
                                      programEnvironment(home.path()));
    QVERIFY(plain.exitCode == 0);
    QCOMPARE(sentTo("CHECK"), tables);
}

void TestNightly::timeLimitLeavesWhatWouldNotFit()
{
    // i_frag's check took an hour last time: it is not started in a run
    // of 30 s, and the run goes on with the tables after it.
    const QStringList tables{"i_frag", "i_compact", "m_compact", "m_frag"};
    seed("check", "i_frag", 3600);
    const Finished limited = run({"--check", "--json", "--time-limit=30s"}, tables);
    QVERIFY2(limited.exitCode == 0, qPrintable(limited.err));
    QCOMPARE(sentTo("CHECK"), QStringList({"i_compact", "m_compact", "m_frag"}));
    const QList<QJsonObject> lines = jsonLines(limited.out);
    const QJsonObject summary = lines.last()["summary"].toObject();
    QCOMPARE(summary["left"].toInt(), 1);
    QCOMPARE(summary["ok"].toInt(), 3);
    QVERIFY(summary["seconds"].toDouble() < 30);
    const auto left = std::find_if(lines.begin(), lines.end(), [](const QJsonObject &line) {
        return line["verdict"].toString() == "left";
    });
    QVERIFY(left != lines.end());
    QCOMPARE((*left)["table"].toString(), QString("i_frag"));
    QCOMPARE((*left)["predicted_seconds"].toDouble(), 3600.0);
    QVERIFY2(limited.err.contains("malam.i_frag left for the next run: would not fit (predicted 60 min)"),
             qPrintable(limited.err));
    QVERIFY2(limited.err.contains("1 left for the next run"), qPrintable(limited.err));

    // The next run starts with it.
    server.sql("TRUNCATE mysql.general_log");
    QVERIFY(run({"--check"}, {"m_frag", "m_compact", "i_compact", "i_frag"}).exitCode == 0);
    QCOMPARE(sentTo("CHECK").value(0), QString("i_frag"));
}

void TestNightly::maxLockKeepsLongLocksFromStarting()
{
    // Ten minutes each last time: the MyISAM table's check would keep its
    // writers out that long; the InnoDB table's lets them by.
    seed("check", "m_frag", 600);
    seed("check", "i_frag", 600);
    const QStringList tables{"i_frag", "m_frag", "m_compact"};
    const Finished dryRun = run({"--check", "--json", "--dry-run", "--max-lock=10s"}, tables);
    QCOMPARE(sentTo("CHECK"), QStringList());
    const Finished kept = run({"--check", "--json", "--max-lock=10s"}, tables);
    QCOMPARE(kept.exitCode, 3);
    QStringList checked = sentTo("CHECK"); // m_compact first: never done
    checked.sort();
    QCOMPARE(checked, QStringList({"i_frag", "m_compact"}));
    for (const Finished *finished : {&dryRun, &kept}) {
        const QList<QJsonObject> lines = jsonLines(finished->out);
        const auto tooLong = std::find_if(lines.begin(), lines.end(), [](const QJsonObject &line) {
            return line["verdict"].toString() == "too_long";
        });
        QVERIFY2(tooLong != lines.end(), qPrintable(finished->out));
        QCOMPARE((*tooLong)["table"].toString(), QString("m_frag"));
        QCOMPARE((*tooLong)["predicted_seconds"].toDouble(), 600.0);
        QVERIFY2(finished->err.contains("malam.m_frag: not started: MyISAM holds the table against every writer "
                                        "for the whole statement, predicted 10 min, longer than --max-lock (10 s)"),
                 qPrintable(finished->err));
    }
    QCOMPARE(jsonLines(kept.out).last()["summary"].toObject()["not_done"].toInt(), 1);

    // A table --if-needed leaves alone is not held by anyone: no error.
    seed("optimize", "m_compact", 600);
    const Finished notNeeded = run({"--optimize", "--if-needed", "--json", "--max-lock=10s"}, {"m_compact"});
    QVERIFY2(notNeeded.exitCode == 0 && !notNeeded.out.contains("too_long"), qPrintable(notNeeded.out));
    QCOMPARE(jsonLines(notNeeded.out).last()["summary"].toObject()["skipped"].toObject()["compact"].toInt(), 1);

    const Finished wrong = run({"--check", "--max-lock=soon"}, tables);
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY2(wrong.err.contains("--max-lock: 'soon' is not a time"), qPrintable(wrong.err));
}

void TestNightly::historyThatFailsNeverStopsTheRun_data()
{
    QTest::addColumn<QString>("file");       // under the home folder; locked.sqlite: held by another writer
    QTest::addColumn<QByteArray>("content"); // written there first, if any
    QTest::addColumn<QString>("said");
    QTest::newRow("its folder a file") << "password.cnf/history.sqlite" << QByteArray() << "Not a directory";
    QTest::newRow("not a database") << "corrupt.sqlite" << QByteArray(8192, 'x') << "file is not a database";
    QTest::newRow("locked by another run") << "locked.sqlite" << QByteArray() << "database is locked";
}

void TestNightly::historyThatFailsNeverStopsTheRun()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    history = home.filePath(file);
    if (!content.isEmpty()) {
        QFile corrupt(history);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(content);
    }
    // Another writer holds the file through the whole run.
    std::unique_ptr<RunHistory> holder;
    if (file == "locked.sqlite") {
        holder = std::make_unique<RunHistory>(history.toStdString());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(history.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const QStringList tables{"i_compact", "m_compact"};
        const Finished finished = run({"--check"}, tables);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
        QCOMPARE(finished.out.count("OK\n"), 2);
        QCOMPARE(finished.err.count("the run history"), 1);
        QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
        return;
    }
    const Finished finished = run({"--check", "--json"}, {"i_compact", "m_compact"});
    QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    QCOMPARE(jsonLines(finished.out).size(), 3); // both tables and the summary
    QCOMPARE(finished.err.count("the run history"), 1);
    QVERIFY2(finished.err.contains(said), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("; the run goes on without it"), qPrintable(finished.err));
    // Left as it was.
    if (!content.isEmpty()) {
        QFile corrupt(history);
        QVERIFY(corrupt.open(QIODevice::ReadOnly));
        QCOMPARE(corrupt.readAll(), content);
    }
}

void TestNightly::twoRunsAtOnceShareOneHistory()
{
    QProcess first, second;
    for (QProcess *process : {&first, &second}) {
        process->setProcessEnvironment(programEnvironment(home.path()));
        process->start(CHECKDB_PROGRAM, loginArguments(home.path(), server.port())
                                            + QStringList{"--history=" + history, "--check", "-j", "2", "malam"});
    }
    for (QProcess *process : {&first, &second}) {
        QVERIFY(process->waitForFinished(60000));
        QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
    }
    QCOMPARE(historyRows(history), 10LL);
    QCOMPARE(QFileInfo(history).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestNightly::oldRowsArePruned()
{
    RunHistory kept(history.toStdString());
    const double now = 1'800'000'000, day = 86400;
    // Statements of 200, 100.5 and 1 day ago on one table; a table last done
    // 400 days ago.
    for (double daysAgo : {200.0, 100.5, 1.0})
        kept.record({"db1:3306", "d", "t", "check", "CHECK TABLE `t`", now - daysAgo * day, now - daysAgo * day, 0.1, "ok"});
    kept.record({"db1:3306", "d", "gone", "check", "CHECK TABLE `gone`", now - 400 * day, now - 400 * day, 0.1, "ok"});
    kept.prune(now);
    QCOMPARE(historyRows(history), 1LL);
    const ServerHistory last = kept.lastDone("db1:3306", now);
    QCOMPARE(last.size(), std::size_t(1));
    QCOMPARE(last.at({"d", "t"}).at("check").started, now - day);
    QVERIFY(kept.lastDone("db2:3306", now).empty());
}

void TestNightly::twoServersWithoutNetworkingKeepTheirOwn()
{
    // Two servers on one machine, reached by their sockets alone: both have
    // port 0 and the one host name.
    SandboxServer servers[2];
    for (SandboxServer &other : servers) {
        QVERIFY_THROWS_NO_EXCEPTION(other.start({"--skip-networking"}));
        other.addUser("checker", Password, "ALL");
        other.sql("CREATE DATABASE malam; CREATE TABLE malam.t (id INT PRIMARY KEY) ENGINE=MyISAM; "
                  "INSERT INTO malam.t VALUES (1)");
    }
    QCOMPARE(servers[0].sql("SELECT @@port").front().front(), std::string("0"));
    const auto checkOn = [&](const SandboxServer &other) {
        return runProgram({"--defaults-file=" + home.filePath("password.cnf"), "--socket=" + other.socketPath(),
                           "-u", "checker", "--history=" + history, "--check", "--if-needed", "--json", "malam"},
                          programEnvironment(home.path()));
    };
    for (const SandboxServer &other : servers) {
        // Each one's table is its own: never checked on the second server,
        // whatever the first had done.
        const Finished finished = checkOn(other);
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
        QVERIFY2(finished.err.contains("1 table: 1 OK"), qPrintable(finished.err));
    }
    // Each under a name of its own.
    for (const SandboxServer &other : servers)
        QCOMPARE(historyRows(history, qPrintable("server LIKE '%:0:" + other.dataDir() + "%'")), 1LL);
}

// InnoDB's statistics count the rows of their last recalculation: a table
// emptied since, whose recalculation did not happen (off for the table here;
// a server stopped in the seconds before it), is estimated as full until
// ANALYZE counts it again. The night runs ANALYZE before OPTIMIZE for that.
void TestNightly::analyzeFirstMakesTheEstimateTrue()
{
    server.sql("USE malam; CREATE TABLE i_stale (id INT PRIMARY KEY, pad VARCHAR(1000)) ENGINE=InnoDB "
               "STATS_AUTO_RECALC=0; INSERT INTO i_stale SELECT seq, REPEAT('q', 1000) FROM seq_1_to_24000");
    const QStringList table{"i_stale"};
    QVERIFY(run({"--analyze"}, table).exitCode == 0);
    server.sql("USE malam; DELETE FROM i_stale WHERE id % 5 <> 0; SET GLOBAL innodb_max_purge_lag_wait = 0");
    const QStringList optimizeDryRun{"--optimize", "--if-needed", "--dry-run", "--json"};
    QCOMPARE(plannedOf(run(optimizeDryRun, table))["i_stale"]["skipped"].toString(), QString("compact"));

    const Finished analyzed = run({"--analyze", "--if-needed"}, table);
    QVERIFY2(analyzed.err.contains("1 table: 1 OK"), qPrintable(analyzed.err));
    const QJsonObject optimize = plannedOf(run(optimizeDryRun, table))["i_stale"];
    QVERIFY2(optimize.contains("statement"), qPrintable(optimize["reason"].toString()));
}

void TestNightly::serverClockOffThisMachines_data()
{
    QTest::addColumn<QString>("offset");
    QTest::addColumn<int>("tablesAgeMs");
    // The server behind: judged on this machine's clock, its change after
    // the check would be dated before it. Its files' times stay the
    // kernel's, so its tables' CREATE_TIME is ahead of its clock: the
    // tables are made older than that before the check.
    QTest::newRow("server 3 s behind") << "-3s" << 5000;
    // The server ahead: the unchanged table would look changed.
    QTest::newRow("server 10 min ahead") << "+10m" << 1000;
}

// The history's times and the server's change times are compared on the
// server's clock, whatever this machine's says.
void TestNightly::serverClockOffThisMachines()
{
    QFETCH(QString, offset);
    QFETCH(int, tablesAgeMs);
    SandboxServer other;
    other.setClockOffset(offset);
    QVERIFY_THROWS_NO_EXCEPTION(other.start({"--skip-networking"}));
    other.addUser("checker", Password, "ALL");
    other.sql("CREATE DATABASE malam; "
              "CREATE TABLE malam.changed (id INT PRIMARY KEY, v INT) ENGINE=InnoDB; "
              "CREATE TABLE malam.unchanged (id INT PRIMARY KEY, v INT) ENGINE=InnoDB; "
              "INSERT INTO malam.changed VALUES (1, 1); INSERT INTO malam.unchanged VALUES (1, 1)");
    const auto checkOn = [&](const QStringList &options) {
        return runProgram(QStringList{"--defaults-file=" + home.filePath("password.cnf"),
                                      "--socket=" + other.socketPath(), "-u", "checker", "--history=" + history,
                                      "--check"}
                              + options + QStringList{"malam"},
                          programEnvironment(home.path()));
    };
    QTest::qWait(tablesAgeMs);
    const Finished checked = checkOn({});
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.err));
    QTest::qWait(1000); // the change a second after the check
    other.sql("UPDATE malam.changed SET v = 2");

    const QMap<QString, QJsonObject> planned = plannedOf(checkOn({"--if-needed", "--dry-run", "--json"}));
    QVERIFY2(planned["changed"]["reason"].toString().startsWith("changed since its last check OK"),
             qPrintable(planned["changed"]["reason"].toString()));
    QCOMPARE(planned["unchanged"]["skipped"].toString(), QString("checked_recently"));
}

QTEST_GUILESS_MAIN(TestNightly)
#include "tst_nightly.moc"

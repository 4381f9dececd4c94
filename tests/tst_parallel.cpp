// Runs over several connections at once (--parallel) and the run's result
// for monitoring (--metrics-file): the same output as with one connection,
// each statement once, stops that stop every connection. The real program,
// against a real server.
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/table_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <signal.h>
#include <thread>

namespace {

const std::string Password = SandboxServer::freshPassword();

// Tables that answer differently: healthy ones of three engines, a broken
// view (with a name a label must escape), and a crashed MyISAM table.
const char *const Fixture =
    "DROP DATABASE IF EXISTS ramai; CREATE DATABASE ramai; USE ramai;"
    "CREATE TABLE a (id INT) ENGINE=MyISAM; CREATE TABLE b (id INT) ENGINE=InnoDB; CREATE TABLE c (id INT) ENGINE=Aria;"
    "CREATE TABLE d (id INT) ENGINE=MyISAM; CREATE TABLE e (id INT) ENGINE=InnoDB; CREATE TABLE f (id INT) ENGINE=MyISAM;"
    "CREATE TABLE gone (id INT); CREATE VIEW `v\"x\\\ny` AS SELECT id FROM gone; DROP TABLE gone;"
    "DROP DATABASE IF EXISTS sepi; CREATE DATABASE sepi;"
    "DROP DATABASE IF EXISTS banyak; CREATE DATABASE banyak; USE banyak;";

// The run's output with what differs from run to run (the seconds) taken out.
QString withoutTimes(QString text)
{
    static const QRegularExpression seconds(R"("seconds":[0-9.e+-]+|\d+:\d\d\.\d\d)");
    return text.replace(seconds, "TIME");
}

} // namespace

class TestParallel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void sameOutputAsOneConnection_data();
    void sameOutputAsOneConnection();
    void eachStatementOnceFromAtMostNSessions();
    void lostConnectionStopsEveryConnection();
    void interruptStopsEveryConnection();
    void metricsFile();
    void metricsFileIsNeverSeenHalfWritten();

private:
    Finished run(const QStringList &arguments);
    QStringList arguments() const;
    int checksSent() const;

    QTemporaryDir home;
    SandboxServer server;
};

void TestParallel::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    server.sql("SET GLOBAL general_log = 1");
    server.addUser("checker", Password, "ALL");
    writePasswordFile(home.path(), Password);
}

void TestParallel::init()
{
    std::string many;
    for (int i = 1; i <= 40; ++i)
        many += "CREATE TABLE t" + std::to_string(100 + i) + " (id INT) ENGINE=MyISAM;";
    server.sql(Fixture + many);
    QVERIFY_THROWS_NO_EXCEPTION(server.makeCrashedTable()); // rusak.pesanan
    server.sql("TRUNCATE mysql.general_log");
}

QStringList TestParallel::arguments() const
{
    return loginArguments(home.path(), server.port());
}

Finished TestParallel::run(const QStringList &options)
{
    return runProgram(arguments() + options, programEnvironment(home.path()));
}

void TestParallel::sameOutputAsOneConnection_data()
{
    QTest::addColumn<QStringList>("options");
    for (const char *connections : {"2", "4"}) {
        for (const char *run : {"--check", "--analyze", "--optimize", "--repair"}) {
            QTest::addRow("%s, %s connections", run, connections) << QStringList{run, "-j", connections};
            QTest::addRow("%s, %s connections, JSON", run, connections) << QStringList{run, "-j", connections, "--json"};
        }
        QTest::addRow("--check --auto-repair, %s connections", connections)
            << QStringList{"--check", "--auto-repair", "-j", connections};
    }
}

void TestParallel::sameOutputAsOneConnection()
{
    QFETCH(QStringList, options);
    const QStringList databases{"-B", "ramai", "rusak", "sepi", "banyak"};
    const QStringList alone = options.mid(0, options.indexOf("-j")) + options.mid(options.indexOf("-j") + 2);
    const Finished one = run(alone + databases);
    init(); // the same tables, crashed table included
    const Finished many = run(options + databases);
    QCOMPARE(many.exitCode, one.exitCode);
    QCOMPARE(withoutTimes(many.out), withoutTimes(one.out));
    QCOMPARE(withoutTimes(many.err), withoutTimes(one.err));
    QVERIFY(one.out.count('\n') > 40);
}

void TestParallel::eachStatementOnceFromAtMostNSessions()
{
    QCOMPARE(run({"--check", "-j", "4", "banyak"}).exitCode, 0);
    const auto sent = server.sql("SELECT argument, thread_id FROM mysql.general_log WHERE command_type = 'Query' "
                                 "AND argument LIKE 'CHECK TABLE%'");
    QSet<QString> tables;
    QSet<QString> sessions;
    for (const auto &row : sent) {
        tables << QString::fromStdString(row[0]);
        sessions << QString::fromStdString(row[1]);
    }
    QCOMPARE(sent.size(), std::size_t(40));
    QCOMPARE(tables.size(), 40);
    QVERIFY2(sessions.size() <= 4 && sessions.size() > 1, qPrintable(QString::number(sessions.size())));
    QCOMPARE(server.loginsOf("checker"), 4);
}

int TestParallel::checksSent() const
{
    return std::stoi(server.sql("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' "
                                "AND argument LIKE 'CHECK TABLE%'")[0][0]);
}

void TestParallel::lostConnectionStopsEveryConnection()
{
    Finished finished;
    {
        // One connection waits at t120 while the other's session, waiting at
        // t105, is killed, as a crashing server would end it.
        TableLock later(server, "banyak", "t120", 2000);
        TableLock lock(server, "banyak", "t105", 300, [this](const std::string &session) {
            server.sql("KILL " + session);
        });
        finished = run({"--check", "-j", "2", "banyak"});
    }
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains("check-database: Database error"), qPrintable(finished.err));
    // The statement in progress was answered and written; no connection
    // started another table.
    QCOMPARE(checksSent(), 20);
    QVERIFY2(finished.out.startsWith("Melakukan Cek Table t101\nOK\n") && finished.out.endsWith("Melakukan Cek Table t120\nOK\n"),
             qPrintable(finished.out));
}

void TestParallel::interruptStopsEveryConnection()
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    {
        TableLock later(server, "banyak", "t120", 3000);
        TableLock lock(server, "banyak", "t103", 1000);
        program.start(CHECKDB_PROGRAM, arguments() + QStringList{"--check", "-j", "2", "banyak"});
        QTRY_VERIFY_WITH_TIMEOUT(lock.reached, 20000);
        ::kill(pid_t(program.processId()), SIGINT);
    }
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 130);
    // Every statement sent was answered and written, in table order.
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.startsWith("Melakukan Cek Table t101\nOK\nMelakukan Cek Table t102\nOK\nMelakukan Cek Table t103\nOK\n"),
             qPrintable(out));
    const int checks = checksSent();
    QVERIFY2(checks <= 20, "the run went on after the interrupt");
    QCOMPARE(int(out.count("Melakukan Cek Table")), checks);
}

void TestParallel::metricsFile()
{
    const QString path = home.filePath("check.prom");
    const Finished finished = run({"--check", "-j", "2", "--metrics-file=" + path, "ramai"});
    QCOMPARE(finished.exitCode, 3);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(int(QFileInfo(path).permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                              | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(!text.contains(QString::fromStdString(Password)));
    // Every line a comment or a sample: name{labels} value.
    static const QRegularExpression sample(R"(^[a-z_]+\{([a-z_]+="(\\.|[^"\\])*",?)*\} -?[0-9.e+-]+$)");
    QMap<QString, QString> samples;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        QVERIFY2(sample.match(line).hasMatch(), qPrintable(line));
        samples[line.section(' ', 0, 0)] = line.section(' ', 1);
    }
    QCOMPARE(samples.value(R"(check_database_exit_code{operation="check"})"), QString("3"));
    QCOMPARE(samples.value(R"(check_database_tables{operation="check",outcome="ok"})"), QString("6"));
    QCOMPARE(samples.value(R"(check_database_tables{operation="check",outcome="error"})"), QString("1"));
    // The broken view's name, its quote, backslash and line feed escaped.
    QCOMPARE(samples.value(R"(check_database_table_error{operation="check",database="ramai",table="v\"x\\\ny"})"),
             QString("1"));
}

void TestParallel::metricsFileIsNeverSeenHalfWritten()
{
    const QString path = home.filePath("watched.prom");
    std::atomic<bool> running{true};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (running) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            ++reads;
            if (text.isEmpty() || !text.endsWith("\n") || !text.contains("check_database_table_error"))
                ++partial;
        }
    });
    for (int i = 0; i < 5; ++i)
        run({"--check", "--metrics-file=" + path, "ramai", "a"});
    running = false;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(partial.load(), 0);
    QCOMPARE(QDir(home.path()).entryList({"watched.prom.*"}), QStringList()); // no temporary files left
}

QTEST_MAIN(TestParallel)
#include "tst_parallel.moc"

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
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHECKDB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CHECKDB_SANITIZED 1
#endif
#endif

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
    void secondInterruptOrHangUpEndsWithTheSummary_data();
    void secondInterruptOrHangUpEndsWithTheSummary();
    void readerThatLeavesStopsEveryConnection();
    void threadsThatCannotStartAreNoCrash();
    void metricsFile();
    void metricsFileIsNeverSeenHalfWritten();
    void metricsFileReplacesNothingButAFile_data();
    void metricsFileReplacesNothingButAFile();
    void metricsFileKeepsItsOwnerAndMode();
    void metricsFileNamesAreBytes_data();
    void metricsFileNamesAreBytes();
    void metricsFileThatCannotBeWritten();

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
    QVERIFY_THROWS_NO_EXCEPTION(startServerForChecker(server, home.path(), Password));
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
    // The tables held here keep statements in progress: the runs wait for
    // them rather than find them busy.
    return loginArguments(home.path(), server.port()) + QStringList{"--lock-wait-timeout=30"};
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
    Finished many;
    {
        // The first table held while the later ones are answered, so that
        // output in the order of the answers would differ.
        TableLock first(server, "ramai", "a", 300);
        many = run(options + databases);
        QVERIFY(first.reached);
    }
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
        TableLock later(server, "banyak", "t120", 20000);
        TableLock lock(server, "banyak", "t105", 0, [this, &later](const std::string &session) {
            QElapsedTimer waited;
            waited.start();
            while (!later.reached && waited.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            server.sql("KILL " + session);
            // The run notices the lost connection before t120 is let go, as
            // when a server crashes under a long statement; else the other
            // connection may already have started t121.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            later.release();
        });
        finished = run({"--check", "-j", "2", "banyak"});
    }
    QCOMPARE(finished.exitCode, 2);
    // Named by the table in progress on the lost connection.
    QVERIFY2(finished.err.contains(QRegularExpression("check-database: banyak\\.t1[0-9][0-9]: Database error 2013")),
             qPrintable(finished.err));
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
    static const QRegularExpression sample(R"(^[a-z_]+\{([a-z_]+="(\\.|[^"\\])*",?)*\} (-?[0-9.e+-]+|\+Inf)$)");
    QMap<QString, QString> samples;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        QVERIFY2(sample.match(line).hasMatch(), qPrintable(line));
        samples[line.section(' ', 0, 0)] = line.section(' ', 1);
    }
    QCOMPARE(samples.value(R"(check_database_exit_code{operation="check"})"), QString("3"));
    // Seconds in the shortest form that reads back the same (a clock of
    // nanoseconds needs far fewer than the 17 digits of "%.17g").
    const QString duration = samples.value(R"(check_database_duration_seconds{operation="check"})");
    QVERIFY2(!duration.isEmpty() && duration.count(QRegularExpression("[0-9]")) < 15, qPrintable(duration));
    QCOMPARE(samples.value(R"(check_database_tables{operation="check",outcome="ok"})"), QString("6"));
    QCOMPARE(samples.value(R"(check_database_tables{operation="check",outcome="error"})"), QString("1"));
    // The broken view never checked OK: the oldest check is infinitely old.
    QCOMPARE(samples.value(R"(check_database_oldest_check_age_seconds{operation="check"})"), QString("+Inf"));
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
    // No temporary files left.
    QCOMPARE(QDir(home.path()).entryList({".metrics.*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestParallel::secondInterruptOrHangUpEndsWithTheSummary_data()
{
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<bool>("waitsForTheStatement"); // in progress
    QTest::newRow("a second interrupt") << QList<int>{SIGINT, SIGINT} << false;
    QTest::newRow("a hang-up, as a terminate") << QList<int>{SIGHUP} << true;
}

void TestParallel::secondInterruptOrHangUpEndsWithTheSummary()
{
    QFETCH(QList<int>, sent);
    QFETCH(bool, waitsForTheStatement);
    const QString metrics = home.filePath("interrupted.prom");
    QFile::remove(metrics);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    bool releasedFirst = false;
    {
        TableLock lock(server, "banyak", "t103", 5000);
        program.start(CHECKDB_PROGRAM, arguments() + QStringList{"--check", "--json", "-j", "2", "--metrics-file=" + metrics,
                                                                 "banyak"});
        QTRY_VERIFY_WITH_TIMEOUT(lock.reached, 20000);
        for (int signal : sent) {
            ::kill(pid_t(program.processId()), signal);
            // Apart, as a person presses Ctrl+C twice: two at once are one.
            QTest::qWait(300);
        }
        // (It may have ended while the test waited.)
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(20000));
        releasedFirst = lock.letGo;
    }
    QCOMPARE(releasedFirst, waitsForTheStatement);
    QCOMPARE(program.exitCode(), 130);
    const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(QJsonDocument::fromJson(lines.last().toUtf8()).object()["summary"].toObject()["exit_code"].toInt(), 130);
    // The table in progress has its object: its answer, or left for the
    // next run where it was not waited for.
    QString verdict;
    for (const QString &line : lines)
        if (const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object(); object["table"] == "t103")
            verdict = object["verdict"].toString();
    QCOMPARE(verdict == "left", !waitsForTheStatement);
    QVERIFY(!verdict.isEmpty());
    QFile file(metrics);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("check_database_exit_code{operation=\"check\"} 130\n"));
}

void TestParallel::readerThatLeavesStopsEveryConnection()
{
    // As `check-database ... | head -1`: the first line read, and the reader
    // gone while the first table waits and the other connections could go on.
    int ends[2];
    QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.setChildProcessModifier([output = ends[1]] { dup2(output, STDOUT_FILENO); });
    // Many tables, so that a busy machine's slower reader still leaves most
    // of them unsent.
    std::string many = "DROP DATABASE IF EXISTS ramai; CREATE DATABASE ramai; USE ramai;";
    for (int i = 1; i <= 400; ++i)
        many += "CREATE TABLE t" + std::to_string(1000 + i) + " (id INT) ENGINE=MyISAM;";
    server.sql(many + "TRUNCATE mysql.general_log");
    QByteArray first;
    {
        TableLock lock(server, "ramai", "t1001", 1000);
        program.start(CHECKDB_PROGRAM, arguments() + QStringList{"--check", "-j", "4", "ramai"});
        ::close(ends[1]);
        char c = 0;
        while (::read(ends[0], &c, 1) == 1 && c != '\n')
            first += c;
        ::close(ends[0]);
        QVERIFY(program.waitForFinished(20000));
    }
    QCOMPARE(first, QByteArray("Melakukan Cek Table t1001"));
    QCOMPARE(program.exitCode(), 4);
    // Without the watcher every one of the 400 tables is sent its statement
    // while the first one's output waits (under load, with it: 22 of 40).
    QVERIFY2(checksSent() < 200, qPrintable(QString::number(checksSent())));
    server.sql("DROP DATABASE ramai");
}

void TestParallel::threadsThatCannotStartAreNoCrash()
{
#ifdef CHECKDB_SANITIZED
    QSKIP("the sanitizers reserve far more address space than the limit leaves; the normal build runs this");
#endif
    // 64 threads' stacks do not fit in 400 MB of address space.
    const QString metrics = home.filePath("limited.prom");
    const Finished finished =
        runProgram(arguments() + QStringList{"--check", "-j", "64", "--metrics-file=" + metrics, "banyak"},
                   programEnvironment(home.path()), [] {
                       const rlimit limit{400000 * 1024, 400000 * 1024};
                       setrlimit(RLIMIT_AS, &limit);
                   });
    QVERIFY2(finished.exitCode == 0, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QVERIFY2(finished.err.contains("connections could be given a thread") && finished.err.contains("40 tables: 40 OK"),
             qPrintable(finished.err));
    QVERIFY(QFile::exists(metrics));
}

void TestParallel::metricsFileReplacesNothingButAFile_data()
{
    QTest::addColumn<QString>("kind");
    // A device of the test's own, never the system's /dev/null: a program
    // that replaced it would break the machine.
    QTest::newRow("a device, as /dev/null is") << "device";
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a symbolic link") << "link";
    QTest::newRow("a folder") << "folder";
}

void TestParallel::metricsFileReplacesNothingButAFile()
{
    QFETCH(QString, kind);
    const QString path = home.filePath("not-a-file.prom");
    const QByteArray name = QFile::encodeName(path);
    if (kind == "device" && geteuid() != 0)
        QSKIP("only root can make a device node");
    if (kind == "device")
        QVERIFY(mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
    else if (kind == "fifo")
        QVERIFY(mkfifo(name.constData(), 0600) == 0);
    else if (kind == "link")
        QVERIFY(symlink(QFile::encodeName(home.filePath("target")).constData(), name.constData()) == 0);
    else
        QVERIFY(mkdir(name.constData(), 0700) == 0);
    struct stat before {};
    QVERIFY(lstat(name.constData(), &before) == 0);

    const Finished finished = run({"--check", "--metrics-file=" + path, "ramai", "a"});
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.contains("is not a regular file"), qPrintable(finished.err));
    QCOMPARE(server.loginsOf("checker"), 0);
    struct stat after {};
    QVERIFY(lstat(name.constData(), &after) == 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QVERIFY(!QFile::exists(home.filePath("target")));
    QVERIFY(kind == "folder" ? rmdir(name.constData()) == 0 : unlink(name.constData()) == 0);
}

void TestParallel::metricsFileKeepsItsOwnerAndMode()
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        QSKIP("only root can give a file to somebody else");
    const QString path = home.filePath("nobodys.prom");
    const QByteArray name = QFile::encodeName(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(chown(name.constData(), nobody->pw_uid, nobody->pw_gid) == 0 && chmod(name.constData(), 0600) == 0);

    QCOMPARE(run({"--check", "--metrics-file=" + path, "ramai", "a"}).exitCode, 0);
    struct stat status {};
    QVERIFY(stat(name.constData(), &status) == 0);
    QCOMPARE(status.st_uid, nobody->pw_uid);
    QCOMPARE(status.st_gid, nobody->pw_gid);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QVERIFY(file.open(QIODevice::ReadOnly) && file.readAll().contains("check_database_exit_code"));
}

void TestParallel::metricsFileNamesAreBytes_data()
{
    QTest::addColumn<QByteArray>("name"); // in the home folder, as bytes
    QTest::newRow("not UTF-8") << QByteArray("m\xff.prom");
    QTest::newRow("as long as a name may be") << QByteArray(250, 'm');
}

void TestParallel::metricsFileNamesAreBytes()
{
    QFETCH(QByteArray, name);
    const QByteArray path = QFile::encodeName(home.path()) + "/" + name;
    // Through the shell, the path's bytes escaped: QProcess would pass the
    // arguments as UTF-8.
    QProcessEnvironment environment = programEnvironment(home.path());
    QByteArray escaped;
    for (char c : path)
        escaped += QByteArray("\\x") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    environment.insert("METRICS", QString::fromLatin1(escaped));
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start("bash", QStringList{"-c", "exec \"$0\" \"$@\" \"$(printf -- '--metrics-file=%b' \"$METRICS\")\"",
                                    CHECKDB_PROGRAM, "--check"} + arguments() + QStringList{"ramai", "a"});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    struct stat status {};
    QVERIFY2(stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode), path.constData());
    QVERIFY(unlink(path.constData()) == 0);
}

void TestParallel::metricsFileThatCannotBeWritten()
{
    const Finished finished = run({"--check", "--json", "--metrics-file=" + home.filePath("none/check.prom"), "ramai", "a"});
    QCOMPARE(finished.exitCode, 4);
    QVERIFY2(finished.err.contains("cannot write the metrics file"), qPrintable(finished.err));
    // The summary was written before the metrics file was tried.
    QVERIFY(finished.out.trimmed().section('\n', -1).contains("\"summary\""));
}

QTEST_MAIN(TestParallel)
#include "tst_parallel.moc"

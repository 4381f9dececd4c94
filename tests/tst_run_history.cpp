// The run history on SQLite alone, no server: which row a table's last
// statement is when clocks disagree, how a server is named, a file of the
// history's earlier version, where the file goes, what a reader writes,
// pruning, two writers at once and a write refused halfway.
#include "core/history_recorder.h"
#include "history/run_history.h"
#include "support/fake_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The present, in whole seconds: a row after it is from the future.
const double Now = std::floor(secondsSinceEpoch());

// The history's layout before it had a version: the same tables.
constexpr const char *FirstLayout = R"(
CREATE TABLE statements(
  server TEXT NOT NULL, db TEXT NOT NULL, tbl TEXT NOT NULL, command TEXT NOT NULL, statement TEXT NOT NULL,
  run REAL NOT NULL, started REAL NOT NULL, seconds REAL NOT NULL, verdict TEXT NOT NULL,
  rows_lost INTEGER NOT NULL, size_bytes INTEGER, free_bytes INTEGER, table_rows INTEGER);
CREATE INDEX statements_started ON statements(started);
CREATE TABLE latest(
  server TEXT NOT NULL, db TEXT NOT NULL, tbl TEXT NOT NULL, command TEXT NOT NULL,
  run REAL NOT NULL, started REAL NOT NULL, verdict TEXT NOT NULL, table_rows INTEGER, last_ok REAL,
  PRIMARY KEY(server, db, tbl, command)) WITHOUT ROWID;
)";

// The file's rows of `table`, as SQLite counts them.
long long rowsOf(const QString &path, const char *table)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const long long rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Runs `sql` on the file as any SQLite client would.
void sqlite(const QString &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const QString text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(result == SQLITE_OK, qPrintable(text));
}

long long userVersion(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    const long long version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

StatementRecord checked(const std::string &server, double started, const char *verdict, double seconds = 1)
{
    return {server, "d", "t", "check", "CHECK TABLE `t`", started, started, seconds, verdict};
}

// The environment variable set (or unset) for as long as it lives.
class EnvironmentSet {
public:
    EnvironmentSet(const char *name, const QByteArray &value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentSet()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    EnvironmentSet(const EnvironmentSet &) = delete;
    EnvironmentSet &operator=(const EnvironmentSet &) = delete;

private:
    const char *name_;
    QByteArray old_;
    bool had_;
};

} // namespace

Q_DECLARE_METATYPE(std::optional<double>)

class TestRunHistory : public QObject {
    Q_OBJECT

private slots:
    void init();
    void latestOfEachStatement_data();
    void latestOfEachStatement();
    void rowsFromTheFutureAreNotTrusted();
    void lastDoneOfOneCommand();
    void lastDurationsOfEachStatement();
    void recorderKeepsTheServersClock();
    void serverNamedByItsDataDirectory_data();
    void serverNamedByItsDataDirectory();
    void fileOfTheFirstVersionKeepsWorking();
    void fileOfALaterVersionIsRefused();
    void fileOfThisVersionOpenedWithoutAWrite();
    void readerWritesNothing();
    void prunedByAge_data();
    void prunedByAge();
    void twoWritersAtOnce();
    void writeRefusedHalfwayKeepsNothing();
    void fileReadableByOthersIsMadePrivate();
    void shownForTheShell();
    void defaultPath_data();
    void defaultPath();

private:
    QTemporaryDir dir;
    QString path;
    int tests = 0;
};

void TestRunHistory::init()
{
    path = dir.filePath(QString("history-%1.sqlite").arg(++tests));
}

void TestRunHistory::latestOfEachStatement_data()
{
    QTest::addColumn<double>("before");        // the row there, started then
    QTest::addColumn<QString>("beforeVerdict");
    QTest::addColumn<double>("after");         // the statement recorded next, started then
    QTest::addColumn<QString>("afterVerdict");
    QTest::addColumn<double>("latest");        // the table's last check then
    QTest::addColumn<QString>("latestVerdict");
    QTest::addColumn<std::optional<double>>("lastOk");

    QTest::newRow("a later one wins") << Now - 100 << "ok" << Now << "error" << Now << "error"
                                      << std::optional(Now - 100);
    // Written after the other (two runs at once): a check that ended
    // before the other began.
    QTest::newRow("an earlier one written later loses") << Now << "error" << Now - 100 << "ok" << Now << "error"
                                                        << std::optional<double>();
    QTest::newRow("a later success is the last OK") << Now - 100 << "error" << Now << "note" << Now << "note"
                                                    << std::optional(Now);
    // A clock that jumped ahead by ten minutes, then back: the later run's
    // damage stands, and the success from the future is no last OK.
    QTest::newRow("one from the future hides nothing") << Now + 600 << "ok" << Now << "error" << Now << "error"
                                                       << std::optional<double>();
    QTest::newRow("one from the future is replaced by a success")
        << Now + 600 << "ok" << Now << "ok" << Now << "ok" << std::optional(Now);
    // Two runs at once on one server (one clock): seconds apart, in order.
    QTest::newRow("one seconds ahead stands") << Now + 30 << "ok" << Now << "error" << Now + 30 << "ok"
                                              << std::optional(Now + 30);
}

void TestRunHistory::latestOfEachStatement()
{
    QFETCH(double, before);
    QFETCH(QString, beforeVerdict);
    QFETCH(double, after);
    QFETCH(QString, afterVerdict);
    QFETCH(double, latest);
    QFETCH(QString, latestVerdict);
    QFETCH(std::optional<double>, lastOk);
    RunHistory history(path.toStdString());
    history.record(checked("s", before, beforeVerdict.toUtf8().constData()));
    history.flush();
    history.record(checked("s", after, afterVerdict.toUtf8().constData()));
    // Read as of the later of the two: none from the future.
    const LastDone last = history.lastDone("s", std::max(before, after)).at({"d", "t"}).at("check");
    QCOMPARE(last.started, latest);
    QCOMPARE(QString::fromStdString(last.verdict), latestVerdict);
    QCOMPARE(last.lastOk, lastOk);
}

void TestRunHistory::rowsFromTheFutureAreNotTrusted()
{
    RunHistory history(path.toStdString());
    history.record(checked("s", Now + 3600, "ok"));
    history.record({"s", "d", "near", "check", "CHECK TABLE `near`", Now + 30, Now + 30, 1, "ok"});
    // An hour ahead of the server's clock: when is not known, and it is no
    // success to go by (a check is needed, the oldest check's age unknown).
    const ServerHistory past = history.lastDone("s", Now);
    const LastDone &future = past.at({"d", "t"}).at("check");
    QCOMPARE(future.started, 0.0);
    QCOMPARE(future.runStart, 0.0);
    QCOMPARE(future.lastOk, std::optional<double>());
    QCOMPARE(QString::fromStdString(future.verdict), QString("ok"));
    // Within the slack: as it is.
    QCOMPARE(past.at({"d", "near"}).at("check").lastOk, std::optional(Now + 30));
}

// The rows of one command, of the server's two names: the other commands'
// are not read, and a table with none of that command's is not there.
void TestRunHistory::lastDoneOfOneCommand()
{
    RunHistory history(path.toStdString());
    const std::string name = "db1:3306:/var/lib/mysql/", former = "db1:3306";
    history.record(checked(former, Now - 200, "ok"));
    history.record({former, "d", "u", "check", "CHECK TABLE `u`", Now - 200, Now - 200, 1, "error"});
    history.record(checked(name, Now - 100, "error"));
    history.record({name, "d", "t", "analyze", "ANALYZE TABLE `t`", Now, Now, 1, "ok"});
    history.record({name, "d", "v", "analyze", "ANALYZE TABLE `v`", Now, Now, 1, "ok"});
    const ServerHistory past = history.lastDone(name, Now, former, "check");
    QCOMPARE(past.size(), std::size_t(2));
    const TableHistory &t = past.at({"d", "t"});
    QCOMPARE(t.size(), std::size_t(1));
    QCOMPARE(t.at("check"), (LastDone{Now - 100, Now - 100, "error", {}, {}})); // the former name's replaced
    QCOMPARE(QString::fromStdString(past.at({"d", "u"}).at("check").verdict), QString("error"));
    // Every command's, as before.
    QCOMPARE(history.lastDone(name, Now, former).at({"d", "t"}).size(), std::size_t(2));
}

void TestRunHistory::lastDurationsOfEachStatement()
{
    RunHistory history(path.toStdString());
    // Twelve CHECKs of t, a second longer each; the last two busy or an
    // error, which did not run their course.
    for (int i = 1; i <= 12; ++i) {
        StatementRecord record{"s", "d", "t", "check", "CHECK TABLE `t`", Now, Now + i, double(i),
                               i == 11 ? "busy" : i == 12 ? "error" : "ok"};
        record.sizeBytes = 1000LL * i;
        history.record(record);
    }
    history.record({"s", "d", "t", "check", "CHECK TABLE `t` EXTENDED", Now, Now, 30, "warning"});
    history.record({"other", "d", "t", "check", "CHECK TABLE `t`", Now, Now + 20, 99, "ok"});
    const ServerDurations durations = history.durations("s");
    const std::vector<PastDuration> &check = durations.at({"d", "t"}).at("CHECK TABLE `t`");
    QCOMPARE(check.size(), std::size_t(RunHistory::DurationsKept));
    QCOMPARE(check.front(), (PastDuration{10, 10000})); // the newest that ran its course first
    QCOMPARE(check.back(), (PastDuration{1, 1000}));
    QCOMPARE(durations.at({"d", "t"}).at("CHECK TABLE `t` EXTENDED"), (std::vector<PastDuration>{{30, {}}}));
}

void TestRunHistory::recorderKeepsTheServersClock()
{
    // This machine's clock ten minutes ahead of the server's: the history
    // keeps the server's times, which its UPDATE_TIME is compared with.
    RunHistory history(path.toStdString());
    const ServerIdentity server{"db1:3306:/var/lib/mysql/", "db1:3306", -600};
    RunObserver nobody;
    const TableFactsMap facts;
    {
        HistoryRecorder recorder(history, server, Now - 5, facts, nobody, [](const HistoryError &) { QFAIL("failed"); });
        recorder.statementAnswered("d", MaintenanceCommand::Check,
                                   {"t", "CHECK TABLE `t`", {{"d.t", "status", "OK"}}, 0.5, Now - 2}, Severity::Clean);
    }
    const LastDone last = history.lastDone(server.name, server.now()).at({"d", "t"}).at("check");
    QCOMPARE(last.runStart, Now - 605);
    QCOMPARE(last.started, Now - 602);
    QCOMPARE(last.lastOk, std::optional(Now - 602));
}

void TestRunHistory::serverNamedByItsDataDirectory_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("formerName");
    QTest::newRow("networked") << "3306" << "db1:3306:/var/lib/mysql/" << "db1:3306";
    // Two servers without networking both had "db1:0": their rows are
    // nobody's.
    QTest::newRow("without networking") << "0" << "db1:0:/var/lib/mysql/" << "";
}

void TestRunHistory::serverNamedByItsDataDirectory()
{
    QFETCH(QString, port);
    QFETCH(QString, name);
    QFETCH(QString, formerName);
    FakeServer server;
    // Ten minutes ahead, in whole seconds and microseconds.
    const double ahead = secondsSinceEpoch() + 600;
    const std::string seconds = std::to_string(static_cast<long long>(ahead)),
                      micro = std::to_string(static_cast<long long>((ahead - std::floor(ahead)) * 1e6));
    server.replies["SELECT @@hostname, @@port, @@datadir, UNIX_TIMESTAMP(), MICROSECOND(NOW(6))"] = {
        {{{"db1", port.toStdString(), "/var/lib/mysql/", seconds, micro}}}};
    server.open();
    FakeSession session(server);
    const ServerIdentity identity = historyServer(session);
    QCOMPARE(QString::fromStdString(identity.name), name);
    QCOMPARE(QString::fromStdString(identity.formerName), formerName);
    // The server's clock, to the microsecond, never ahead of it.
    QVERIFY2(identity.clockOffset > 599 && identity.clockOffset <= 600, std::to_string(identity.clockOffset).c_str());
    QVERIFY(identity.now() - secondsSinceEpoch() > 599);
}

void TestRunHistory::fileOfTheFirstVersionKeepsWorking()
{
    sqlite(path, FirstLayout);
    sqlite(path, "INSERT INTO statements VALUES ('db1:3306', 'd', 't', 'check', 'CHECK TABLE `t`', 1, 1, 0.5, 'ok', "
                 "0, NULL, NULL, 10);"
                 "INSERT INTO latest VALUES ('db1:3306', 'd', 't', 'check', 1, 1, 'ok', 10, 1);"
                 "INSERT INTO latest VALUES ('db1:3306', 'd', 'u', 'check', 1, 1, 'error', 10, NULL);");
    QCOMPARE(userVersion(path), 0LL);
    RunHistory history(path.toStdString());
    QCOMPARE(userVersion(path), 1LL);
    const std::string name = "db1:3306:/var/lib/mysql/";
    // The former name's rows, read for the server that has none of its own.
    ServerHistory past = history.lastDone(name, Now, "db1:3306");
    QCOMPARE(past.size(), std::size_t(2));
    QCOMPARE(past.at({"d", "t"}).at("check").lastOk, std::optional(1.0));
    QCOMPARE(past.at({"d", "t"}).at("check").rows, std::optional(10LL));
    // Its own rows go before them.
    history.record(checked(name, 100, "error"));
    past = history.lastDone(name, Now, "db1:3306");
    QCOMPARE(QString::fromStdString(past.at({"d", "t"}).at("check").verdict), QString("error"));
    QCOMPARE(QString::fromStdString(past.at({"d", "u"}).at("check").verdict), QString("error"));
    // A server without networking reads none of them.
    QCOMPARE(history.lastDone("db1:0:/srv/other/", Now, "").size(), std::size_t(0));
}

void TestRunHistory::fileOfALaterVersionIsRefused()
{
    sqlite(path, FirstLayout);
    sqlite(path, "PRAGMA user_version = 2");
    for (const RunHistory::Access access : {RunHistory::Access::Write, RunHistory::Access::Read}) {
        try {
            RunHistory history(path.toStdString(), access);
            QFAIL("opened");
        } catch (const HistoryError &error) {
            QVERIFY2(std::string(error.what()).find("later version") != std::string::npos, error.what());
        }
    }
    QCOMPARE(userVersion(path), 2LL);
}

// A run over a file already brought up to date writes nothing to it as it
// opens it (a write would sync a new WAL before the run could start) nor
// as it closes it.
void TestRunHistory::fileOfThisVersionOpenedWithoutAWrite()
{
    { RunHistory(path.toStdString()).record(checked("s", Now, "ok")); }
    const auto bytes = [this] {
        QByteArray all;
        for (const QString &file : {path, path + "-wal"}) {
            QFile read(file);
            all += read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray("none");
        }
        return all;
    };
    const QByteArray before = bytes();
    { RunHistory opened(path.toStdString()); }
    QCOMPARE(bytes(), before);
    QCOMPARE(userVersion(path), 1LL);
}

void TestRunHistory::readerWritesNothing()
{
    // None made where there is none.
    const QString missing = dir.filePath("none/history.sqlite");
    QVERIFY_THROWS_EXCEPTION(HistoryError, RunHistory(missing.toStdString(), RunHistory::Access::Read));
    QVERIFY(!QFileInfo::exists(dir.filePath("none")));
    {
        RunHistory written(path.toStdString());
        written.record(checked("s", Now, "ok"));
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    RunHistory read(path.toStdString(), RunHistory::Access::Read);
    QCOMPARE(read.lastDone("s", Now).size(), std::size_t(1));
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

void TestRunHistory::prunedByAge_data()
{
    QTest::addColumn<double>("age"); // of the table's one check, in days
    QTest::addColumn<long long>("statements");
    QTest::addColumn<long long>("latest");
    QTest::newRow("this week") << 7.0 << 1LL << 1LL;
    QTest::newRow("just within 100 days") << 99.9 << 1LL << 1LL;
    QTest::newRow("over 100 days: its last check stays") << 100.1 << 0LL << 1LL;
    QTest::newRow("just within a year") << 365.9 << 0LL << 1LL;
    QTest::newRow("over a year: gone") << 366.1 << 0LL << 0LL;
}

void TestRunHistory::prunedByAge()
{
    QFETCH(double, age);
    QFETCH(long long, statements);
    QFETCH(long long, latest);
    RunHistory history(path.toStdString());
    history.record(checked("s", Now - age * 86400, "ok"));
    history.prune(Now);
    QCOMPARE(rowsOf(path, "statements"), statements);
    QCOMPARE(rowsOf(path, "latest"), latest);
}

// Two runs writing one file, each with its own connection, one write
// after the other's: every row is kept, none lost to the other's lock.
void TestRunHistory::twoWritersAtOnce()
{
    constexpr int Rows = 300;
    const auto writer = [this](const std::string &server) {
        RunHistory history(path.toStdString());
        for (int row = 0; row < Rows; ++row) {
            StatementRecord record = checked(server, Now - row, "ok");
            record.table = "t" + std::to_string(row);
            history.record(record);
            history.flush();
        }
    };
    std::exception_ptr failed;
    std::thread other([&] {
        try {
            writer("one");
        } catch (...) {
            failed = std::current_exception();
        }
    });
    QVERIFY_THROWS_NO_EXCEPTION(writer("two"));
    other.join();
    QVERIFY(!failed);
    QCOMPARE(rowsOf(path, "statements"), 2LL * Rows);
    QCOMPARE(rowsOf(path, "latest"), 2LL * Rows);
}

// A write the file refuses after its first rows: nothing of it stays, and
// the error names the file.
void TestRunHistory::writeRefusedHalfwayKeepsNothing()
{
    { RunHistory made(path.toStdString()); }
    sqlite(path, "CREATE TRIGGER refuse BEFORE INSERT ON latest BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    RunHistory history(path.toStdString());
    try {
        history.record(checked("s", Now, "ok"));
        history.flush();
        QFAIL("the refused write was taken for written");
    } catch (const HistoryError &error) {
        QVERIFY2(QString(error.what()).contains(path) && QString(error.what()).contains("refused here"), error.what());
    }
    QCOMPARE(rowsOf(path, "statements"), 0LL);
    // The file stays usable for what comes next.
    sqlite(path, "DROP TRIGGER refuse");
    history.record(checked("s", Now, "ok"));
    QVERIFY_THROWS_NO_EXCEPTION(history.flush());
    QCOMPARE(rowsOf(path, "latest"), 1LL);
}

void TestRunHistory::fileReadableByOthersIsMadePrivate()
{
    sqlite(path, FirstLayout);
    QVERIFY(::chmod(path.toUtf8().constData(), 0644) == 0);
    RunHistory history(path.toStdString());
    struct stat status {};
    QVERIFY(::stat(path.toUtf8().constData(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

void TestRunHistory::shownForTheShell()
{
    RunHistory history(path.toStdString());
    history.record(checked("s", Now, "ok"));
    history.record({"s", "d", "t", "analyze", "ANALYZE TABLE `t`", Now, Now, 1, "ok"});
    history.record({"s", "e", "t", "check", "CHECK TABLE `t`", Now, Now, 1, "error"});
    history.record({"r", "d", "u", "check", "CHECK TABLE `u`", Now, Now, 1, "ok"});
    QCOMPARE(history.shown().size(), std::size_t(4));
    const std::vector<ShownRow> ofD = history.shown("d");
    QCOMPARE(ofD.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(ofD.front().server + " " + ofD.front().table), QString("r u"));
    const std::vector<ShownRow> ofT = history.shown("d", "t");
    QCOMPARE(ofT.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(ofT[0].command + " " + ofT[1].command), QString("analyze check"));
}

void TestRunHistory::defaultPath_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("stateDirectory");
    QTest::addColumn<QString>("path"); // "": refused
    const QByteArray none;
    QTest::newRow("XDG_STATE_HOME") << QByteArray("/x/state") << QByteArray("/home/a") << none
                                    << "/x/state/check-database/history.sqlite";
    QTest::newRow("HOME") << none << QByteArray("/home/a") << QByteArray("/var/lib/check-database")
                          << "/home/a/.local/state/check-database/history.sqlite";
    // A system unit without User=: the state directory systemd gives it.
    QTest::newRow("STATE_DIRECTORY") << none << none << QByteArray("/var/lib/check-database:/var/lib/other")
                                     << "/var/lib/check-database/history.sqlite";
    QTest::newRow("none of them") << none << none << none << "";
    QTest::newRow("relative ones") << QByteArray("state") << QByteArray("") << QByteArray("lib") << "";
}

void TestRunHistory::defaultPath()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, stateDirectory);
    QFETCH(QString, path);
    const EnvironmentSet a("XDG_STATE_HOME", stateHome), b("HOME", home), c("STATE_DIRECTORY", stateDirectory);
    if (path.isEmpty()) {
        try {
            RunHistory::defaultPath();
            QFAIL("a path given");
        } catch (const HistoryError &error) {
            QVERIFY2(std::string(error.what()).find("--history") != std::string::npos, error.what());
        }
    } else {
        QCOMPARE(QString::fromStdString(RunHistory::defaultPath()), path);
    }
}

QTEST_GUILESS_MAIN(TestRunHistory)
#include "tst_run_history.moc"

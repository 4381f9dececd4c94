// The recorder between the engine and a front end (HistoryRecorder), on a
// history file alone (the engine's sessions fakes): which answers it keeps
// and with which verdict and times, that the front end hears every one, a
// history that fails told once while the run goes on, and its writer: off
// the run's thread, and all written by the run's end.
#include "core/history_recorder.h"
#include "core/run_engine.h"
#include "core/run_result.h"
#include "history/run_history.h"
#include "support/fake_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <thread>

namespace {

// What the front end heard, a line each.
class Heard : public RunObserver {
public:
    void statementAnswered(const std::string &, const MaintenanceCommand &, const TableOutcome &answer,
                           Severity) override
    {
        lines << QString::fromStdString("answer " + answer.table);
    }
    void tableBusy(const std::string &, const MaintenanceCommand &, const TableOutcome *, const BusyReport &report) override
    {
        lines << QString("busy %1").arg(int(report.stage));
    }
    QStringList lines;
};

TableOutcome answer(const std::string &table, const std::string &type, const std::string &text)
{
    return {table, "CHECK TABLE `" + table + "`", {{"check", type, text}}, 0.5, 1000};
}

// The events a case feeds the recorder.
enum class Event { Ok, Damaged, TriedAgainLater, DoneAtLast, GaveUp };

} // namespace

Q_DECLARE_METATYPE(Event)

class TestHistoryRecorder : public QObject {
    Q_OBJECT
private slots:
    void keeps_data();
    void keeps();
    void aFailedHistoryToldOnce();
    void writtenOffTheCallersThread();
    void aStoppedRunWritesWhatItDid();
};

void TestHistoryRecorder::keeps_data()
{
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<QStringList>("kept"); // table: verdict
    QTest::newRow("an answer") << QList<Event>{Event::Ok} << QStringList{"a: ok"};
    QTest::newRow("damage") << QList<Event>{Event::Damaged} << QStringList{"a: error"};
    // Only a table given up is its statement's end; one tried again ends
    // later, and one done at last has its answer next.
    QTest::newRow("busy, then done") << QList<Event>{Event::TriedAgainLater, Event::DoneAtLast, Event::Ok}
                                     << QStringList{"a: ok"};
    QTest::newRow("busy, given up") << QList<Event>{Event::TriedAgainLater, Event::GaveUp} << QStringList{"a: busy"};
}

void TestHistoryRecorder::keeps()
{
    QFETCH(QList<Event>, events);
    QFETCH(QStringList, kept);
    QTemporaryDir folder;
    RunHistory history(folder.filePath("history.sqlite").toStdString());
    // The server's clock 100 s ahead of this machine's: the history keeps
    // its times.
    const ServerIdentity server{"db1:3306:/var/lib/mysql/", "db1:3306", 100};
    const TableFactsMap facts;
    Heard heard;
    int failures = 0;
    {
        HistoryRecorder recorder(history, server, 900, facts, heard, [&](const HistoryError &) { ++failures; });
        const TableOutcome refused = answer("a", "error", "Lock wait timeout exceeded; try restarting transaction");
        for (const Event event : events) {
            switch (event) {
            case Event::Ok:
                recorder.statementAnswered("shop", MaintenanceCommand::Check, answer("a", "status", "OK"), Severity::Clean);
                break;
            case Event::Damaged:
                recorder.statementAnswered("shop", MaintenanceCommand::Check,
                                           answer("a", "error", "Table is marked as crashed"), Severity::Failed);
                break;
            case Event::TriedAgainLater:
                recorder.tableBusy("shop", MaintenanceCommand::Check, &refused, {BusyReport::TriedAgainLater});
                break;
            case Event::DoneAtLast:
                recorder.tableBusy("shop", MaintenanceCommand::Check, nullptr, {BusyReport::DoneAtLast, 2});
                break;
            case Event::GaveUp:
                recorder.tableBusy("shop", MaintenanceCommand::Check, &refused, {BusyReport::GaveUp, 2, 300});
                break;
            }
        }
    } // flushed as it goes
    QCOMPARE(failures, 0);
    QCOMPARE(heard.lines.size(), events.size()); // the front end heard each one
    QStringList got;
    for (const ShownRow &row : history.shown()) {
        got << QString::fromStdString(row.table + ": " + row.last.verdict);
        QCOMPARE(row.server, server.name);
        QCOMPARE(row.last.runStart, 1000.0);
        QCOMPARE(row.last.started, 1100.0);
    }
    QCOMPARE(got, kept);
}

void TestHistoryRecorder::aFailedHistoryToldOnce()
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("history.sqlite").toStdString();
    RunHistory{path}; // made, then only read
    RunHistory history(path, RunHistory::Access::Read);
    const ServerIdentity server{"db1:3306:/var/lib/mysql/", "db1:3306", 0};
    const TableFactsMap facts;
    Heard heard;
    QStringList failures;
    // Told on the run's thread, not the writer's.
    const std::thread::id runThread = std::this_thread::get_id();
    HistoryRecorder recorder(history, server, 900, facts, heard, [&](const HistoryError &error) {
        QCOMPARE(std::this_thread::get_id(), runThread);
        failures << QString::fromStdString(error.what());
    });
    for (const std::string table : {"a", "b", "c"}) {
        recorder.statementAnswered("shop", MaintenanceCommand::Check, answer(table, "status", "OK"), Severity::Clean);
        recorder.flush();
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(heard.lines, (QStringList{"answer a", "answer b", "answer c"}));
}

// Another run holds the history's write lock: the answers are handed on at
// once all the same (written on the caller's thread, each would wait 5 s for
// the lock, and fail), and written once the lock is free.
void TestHistoryRecorder::writtenOffTheCallersThread()
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("history.sqlite").toStdString();
    RunHistory history(path);
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const ServerIdentity server{"db1:3306:/var/lib/mysql/", "db1:3306", 0};
    const TableFactsMap facts;
    Heard heard;
    int failures = 0;
    HistoryRecorder recorder(history, server, 900, facts, heard, [&](const HistoryError &) { ++failures; });
    for (const std::string table : {"a", "b", "c"})
        recorder.statementAnswered("shop", MaintenanceCommand::Check, answer(table, "status", "OK"), Severity::Clean);
    QCOMPARE(heard.lines, (QStringList{"answer a", "answer b", "answer c"}));
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    recorder.flush();
    QCOMPARE(failures, 0);
    QCOMPARE(history.shown().size(), std::size_t(3));
}

// A run stopped (a signal) after its second table: what it did is in the
// history once the recorder is flushed, as the run's end does, though far
// less than the writer's half second between writes has passed.
void TestHistoryRecorder::aStoppedRunWritesWhatItDid()
{
    QTemporaryDir folder;
    RunHistory history(folder.filePath("history.sqlite").toStdString());
    const ServerIdentity server{"db1:3306:/var/lib/mysql/", "db1:3306", 0};
    const TableFactsMap facts;
    FakeServer fake;
    RunPlan plan;
    plan.databases.emplace_back("shop", 200);
    for (int i = 0; i < 200; ++i)
        plan.tables.push_back({"shop", "t" + std::to_string(i)});
    fake.replies["CHECK TABLE `t119`"] = {{.rows = {{"t", "check", "status", "OK"}}, .stopsRun = true}};
    FakeSession first(fake), second(fake);
    RunObserver front;
    int failures = 0;
    HistoryRecorder recorder(history, server, 900, facts, front, [&](const HistoryError &) { ++failures; });
    RunResult result;
    RunEngine engine({&first, &second}, plan, {&MaintenanceCommand::Check}, recorder, result);
    fake.stopRun = [&] { engine.stop(); };
    fake.open();
    QVERIFY(!engine.wait());
    recorder.flush();
    QCOMPARE(failures, 0);
    std::size_t answered = 0;
    for (const std::string &sql : fake.sent())
        answered += sql.rfind("CHECK ", 0) == 0;
    QVERIFY(answered >= 120);
    // Every statement sent was answered and handed on: each is kept.
    QCOMPARE(history.shown().size(), answered);
}

QTEST_GUILESS_MAIN(TestHistoryRecorder)
#include "tst_history_recorder.moc"

// The recorder between the engine and a front end (HistoryRecorder), on a
// history file alone: which answers it keeps and with which verdict and
// times, that the front end hears every one, and a history that fails told
// once while the run goes on.
#include "core/history_recorder.h"
#include "history/run_history.h"

#include <QTemporaryDir>
#include <QTest>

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
    HistoryRecorder recorder(history, server, 900, facts, heard,
                             [&](const HistoryError &error) { failures << QString::fromStdString(error.what()); });
    for (const std::string table : {"a", "b", "c"}) {
        recorder.statementAnswered("shop", MaintenanceCommand::Check, answer(table, "status", "OK"), Severity::Clean);
        recorder.flush();
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(heard.lines, (QStringList{"answer a", "answer b", "answer c"}));
}

QTEST_GUILESS_MAIN(TestHistoryRecorder)
#include "tst_history_recorder.moc"

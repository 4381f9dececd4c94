// The hot tables' watcher's decisions, on process lists as a test writes
// them: which statement of ours may be ended, and when (lock_watcher.h).
#include "core/lock_watcher.h"
#include "core/maintenance_command.h"

#include <QTest>

namespace {

// Builds process lists by hand and asks the watcher's functions which query to end and how long to
// wait before the next look, so no server or clock takes part. Each test turns a row of its _data
// slot into arguments for the function under test; all but the first describe our statement as a
// WatchedStatement and the server's view of it as ProcessRow entries. A statement to end is
// reported by its QueryId, and 0 means that none is. mayBeEnded judges by command, engine and
// stage alone, while the other functions also weigh the states in the list.
constexpr std::uint64_t Ours = 10, OtherOfOurs = 11, QueryId = 500;

// The name must match exactly, case included. The pointer leads to a shared command object that
// the caller does not own. An unknown name gives nullptr, and most callers dereference the result
// at once, so a row may use only the names of the four commands listed here.
const MaintenanceCommand *commandNamed(const QString &name)
{
    for (const MaintenanceCommand *command : {&MaintenanceCommand::Analyze, &MaintenanceCommand::Check,
                                              &MaintenanceCommand::Optimize, &MaintenanceCommand::Repair})
        if (name == command->name)
            return command;
    return nullptr;
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds. The pair is tied together by
// column names and types alone: QFETCH needs the same name and the same type as addColumn, so
// change both together.
class TestLockWatcher : public QObject {
    Q_OBJECT
private slots:
    void whatMayBeEnded_data();
    void whatMayBeEnded();
    void whenOursIsEnded_data();
    void whenOursIsEnded();
    void whenTheNextLook_data();
    void whenTheNextLook();
    void whatAStopEnds_data();
    void whatAStopEnds();
};

void TestLockWatcher::whatMayBeEnded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("begun");
    QTest::addColumn<bool>("mayBeEnded");
    // Four engines, two stages and two commands make 16 rows, all expecting true: neither the
    // engine nor the stage matters for ANALYZE and CHECK.
    for (const char *engine : {"InnoDB", "MyISAM", "Aria", ""}) {
        for (const bool begun : {false, true}) {
            const char *stage = begun ? "begun" : "waiting for its lock";
            QTest::addRow("ANALYZE, %s, %s", engine, stage) << "analyze" << engine << begun << true;
            QTest::addRow("CHECK, %s, %s", engine, stage) << "check" << engine << begun << true;
        }
    }
    // A rebuild of a copy, thrown away; REPAIR does nothing on InnoDB.
    QTest::newRow("OPTIMIZE, InnoDB, begun") << "optimize" << "innodb" << true << true;
    // The row before this one writes the engine in lower case and this one in mixed case, so the
    // comparison of engine names must ignore case.
    QTest::newRow("REPAIR, InnoDB, begun") << "repair" << "InnoDB" << true << true;
    // Rewritten in place: never once begun, or where the engine is unknown.
    for (const char *engine : {"MyISAM", "Aria", "CSV", ""}) {
        QTest::addRow("OPTIMIZE, %s, begun", engine) << "optimize" << engine << true << false;
        QTest::addRow("REPAIR, %s, begun", engine) << "repair" << engine << true << false;
        // Before it has begun, even a statement that rewrites in place may be ended as far as
        // mayBeEnded is concerned. statementToEnd is stricter: it leaves a MyISAM REPAIR alone
        // although the list shows it waiting, as a row of whenOursIsEnded expects.
        QTest::addRow("OPTIMIZE, %s, waiting", engine) << "optimize" << engine << false << true;
        QTest::addRow("REPAIR, %s, waiting", engine) << "repair" << engine << false << true;
    }
}

void TestLockWatcher::whatMayBeEnded()
{
    QFETCH(QString, command);
    QFETCH(QString, engine);
    QFETCH(bool, begun);
    // QTEST compares the result with the row's column of that name, so mayBeEnded is not fetched
    // into a variable, which would also hide the function.
    QTEST(mayBeEnded(*commandNamed(command), engine.toStdString(), begun), "mayBeEnded");
}

void TestLockWatcher::whenOursIsEnded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("ourState");
    QTest::addColumn<QString>("ourInfo");
    // The values streamed into a row must have exactly the column's type. That is why the rows
    // write quint64(20) and 150.0 rather than plain integers.
    QTest::addColumn<quint64>("waiterId");
    QTest::addColumn<QString>("waiterState");
    QTest::addColumn<double>("waitedMs");
    QTest::addColumn<QString>("waiterInfo");
    QTest::addColumn<bool>("ended");

    const QString optimize = "OPTIMIZE TABLE `pesanan`", md = "Waiting for table metadata lock";
    const QString select = "SELECT * FROM pesanan WHERE id = 7";
    QTest::newRow("queued longer than the limit") << "optimize" << "InnoDB" << md << optimize << quint64(20) << md
                                                  << 150.0 << select << true;
    // The waiter names the table in capitals and backquotes, while other rows write it bare and in
    // small letters; both must be recognised as `pesanan`. At 101 ms the wait is already past the
    // limit of 100.
    QTest::newRow("queued, any case") << "optimize" << "InnoDB" << md << optimize << quint64(20)
                                      << "Waiting for table level lock" << 101.0 << "INSERT INTO `PESANAN` VALUES (1)"
                                      << true;
    // mayBeEnded allows ending a begun InnoDB OPTIMIZE, yet here the answer is no, even after 900
    // ms. The state in the list therefore has to be read as well as the command and engine.
    QTest::newRow("InnoDB OPTIMIZE at its end, holding its lock")
        << "optimize" << "InnoDB" << "committing alter table to storage engine" << optimize << quint64(20) << md
        << 900.0 << select << false;
    // Together with the two rows at the top, this covers the three waiter states that count as
    // queued: metadata lock, table level lock and table flush.
    QTest::newRow("behind a flush") << "analyze" << "MyISAM" << "" << "ANALYZE TABLE `pesanan`" << quint64(20)
                                    << "Waiting for table flush" << 500.0 << select << true;
    // Looked at again in time (92 + 5 ms to the soonest next look + 2 ms
    // for the KILL to act, within 100), or not.
    QTest::newRow("queued, the next look in time") << "optimize" << "InnoDB" << md << optimize << quint64(20) << md
                                                   << 92.0 << select << false;
    // 94 + 5 + 2 = 101 ms, one more than the limit, so waiting for another look would be too late.
    // The row before gives 99 and is left alone.
    QTest::newRow("queued, the next look too late") << "optimize" << "InnoDB" << md << optimize << quint64(20) << md
                                                    << 94.0 << select << true;
    // A long wait is not enough: the waiter's statement has to name our table, otherwise ending
    // ours would not help it.
    QTest::newRow("waiting for another table") << "optimize" << "InnoDB" << md << optimize << quint64(20) << md
                                               << 900.0 << "SELECT * FROM pelanggan" << false;
    // The time in a row counts as a wait only if its state says that it waits; this session has
    // simply been running for 900 ms.
    QTest::newRow("running, not waiting") << "optimize" << "InnoDB" << md << optimize << quint64(20)
                                          << "Sending data" << 900.0 << select << false;
    // OtherOfOurs is in the set of the run's own sessions passed to statementToEnd. Without that
    // exception one session of the run would end the work of another.
    QTest::newRow("the waiter is another session of the run") << "optimize" << "InnoDB" << md << optimize
                                                              << quint64(OtherOfOurs) << md << 900.0
                                                              << "CHECK TABLE `pesanan`" << false;
    // The query id in the list now belongs to SELECT 1 and no longer to the OPTIMIZE being
    // watched, so ending it would hit the wrong statement.
    QTest::newRow("ours already on another statement") << "optimize" << "InnoDB" << md << "SELECT 1" << quint64(20)
                                                       << md << 900.0 << select << false;
    // Never: the lock may be granted between the read and the KILL.
    QTest::newRow("MyISAM REPAIR waiting for its lock") << "repair" << "MyISAM" << md << "REPAIR TABLE `pesanan`"
                                                        << quint64(20) << md << 900.0 << select << false;
    QTest::newRow("Aria OPTIMIZE begun") << "optimize" << "Aria" << "Repair by sorting" << optimize << quint64(20)
                                         << "Waiting for table level lock" << 900.0 << select << false;
    // The same wait as in the row before, but CHECK may be ended once begun on any engine, so the
    // INSERT gets its turn.
    QTest::newRow("MyISAM CHECK begun") << "check" << "MyISAM" << "Checking table" << "CHECK TABLE `pesanan`"
                                        << quint64(20) << "Waiting for table level lock" << 900.0
                                        << "INSERT INTO pesanan VALUES (1)" << true;
}

void TestLockWatcher::whenOursIsEnded()
{
    QFETCH(QString, command);
    QFETCH(QString, engine);
    QFETCH(QString, ourState);
    QFETCH(QString, ourInfo);
    QFETCH(quint64, waiterId);
    QFETCH(QString, waiterState);
    QFETCH(double, waitedMs);
    QFETCH(QString, waiterInfo);
    QFETCH(bool, ended);
    const MaintenanceCommand &sent = *commandNamed(command);
    // The last member is the exact text the list must show for our session. It is built from the
    // command's own statement, so the texts typed in the rows have to agree with it.
    const WatchedStatement ours{Ours, &sent, engine.toStdString(), {"toko", "pesanan"},
                                std::string(sent.statement) + " `pesanan`"};
    // Our own row carries 400 ms, well past the limit, and must not be taken for a waiter: the row
    // with a 92 ms waiter expects no ending. The waiter's query id, 77, differs from ours so that
    // a mix-up of the two would show.
    const std::vector<ProcessRow> rows{
        {Ours, QueryId, ourState.toStdString(), ourInfo.toStdString(), 400},
        {waiterId, 77, waiterState.toStdString(), waiterInfo.toStdString(), waitedMs},
    };
    // The limit is 100 ms, and 2 ms are allowed for the KILL to act.
    QCOMPARE(statementToEnd(ours, rows, {Ours, OtherOfOurs}, 100, 2), ended ? QueryId : 0);
}

void TestLockWatcher::whenTheNextLook_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("ourState");
    QTest::addColumn<QString>("waiterInfo"); // "": no one waits
    QTest::addColumn<double>("waitedMs");
    QTest::addColumn<double>("reactionMs");
    QTest::addColumn<double>("nextMs");
    const QString md = "Waiting for table metadata lock", select = "SELECT * FROM pesanan WHERE id = 7";
    QTest::newRow("no one queued") << "optimize" << md << "" << 0.0 << 2.0 << LookMs;
    // The same sum as for the 60 ms row gives 100 - 2 - 10 - 5 = 83, but the answer is capped at
    // LookMs, the usual interval.
    QTest::newRow("queued, far from the limit") << "optimize" << md << select << 10.0 << 2.0 << LookMs;
    // Just before the wait would pass 100 ms: 100 - 2 - 60 - 5.
    QTest::newRow("queued, nearing the limit") << "optimize" << md << select << 60.0 << 2.0 << 33.0;
    // A slower reaction brings the look forward by as much: 100 - 20 - 60 - 5 = 15.
    QTest::newRow("queued, a slow server") << "optimize" << md << select << 60.0 << 20.0 << 15.0;
    // The sum gives 100 - 2 - 90 - 5 = 3, which is raised to SoonestLookMs, the lower bound.
    QTest::newRow("queued, at the limit") << "check" << md << select << 90.0 << 2.0 << SoonestLookMs;
    QTest::newRow("queued behind another table") << "optimize" << md << "SELECT * FROM pelanggan" << 90.0 << 2.0
                                                 << LookMs;
    // Nothing to end sooner: looking sooner would only load the server.
    QTest::newRow("InnoDB OPTIMIZE rebuilding") << "optimize" << "altering table" << select << 90.0 << 2.0 << LookMs;
}

void TestLockWatcher::whenTheNextLook()
{
    QFETCH(QString, command);
    QFETCH(QString, ourState);
    QFETCH(QString, waiterInfo);
    QFETCH(double, waitedMs);
    QFETCH(double, reactionMs);
    const MaintenanceCommand &sent = *commandNamed(command);
    const std::string statement = std::string(sent.statement) + " `pesanan`";
    const WatchedStatement ours{Ours, &sent, "InnoDB", {"toko", "pesanan"}, statement};
    std::vector<ProcessRow> rows{{Ours, QueryId, ourState.toStdString(), statement, 400}};
    // A row without a waiter leaves our session alone in the list. Its own 400 ms in a waiting
    // state must not shorten the interval.
    if (!waiterInfo.isEmpty())
        rows.push_back({20, 77, "Waiting for table metadata lock", waiterInfo.toStdString(), waitedMs});
    QTEST(nextLookMs(ours, rows, {Ours}, 100, reactionMs), "nextMs");
}

void TestLockWatcher::whatAStopEnds_data()
{
    QTest::addColumn<QString>("command"); // "": a LOCK TABLES of ours
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("ourState");
    QTest::addColumn<bool>("ended");
    const QString md = "Waiting for table metadata lock";
    // A LOCK TABLES is ended even on MyISAM, where a waiting REPAIR is not: should the lock be
    // granted just before the KILL, no table is being rewritten.
    QTest::newRow("LOCK TABLES waiting") << "" << "MyISAM" << md << true;
    QTest::newRow("InnoDB OPTIMIZE waiting") << "optimize" << "InnoDB" << md << true;
    QTest::newRow("CHECK waiting") << "check" << "Aria" << "Waiting for table level lock" << true;
    // A stop ends only what still waits for its lock. This rebuild has begun, so it is left to
    // finish although mayBeEnded would allow ending it.
    QTest::newRow("InnoDB OPTIMIZE rebuilding") << "optimize" << "InnoDB" << "altering table" << false;
    QTest::newRow("MyISAM REPAIR waiting") << "repair" << "MyISAM" << md << false;
}

void TestLockWatcher::whatAStopEnds()
{
    QFETCH(QString, command);
    QFETCH(QString, engine);
    QFETCH(QString, ourState);
    QFETCH(bool, ended);
    // A null command marks a statement that is no maintenance command, so waitingToEnd has to cope
    // with a null pointer here.
    const MaintenanceCommand *sent = command.isEmpty() ? nullptr : commandNamed(command);
    const std::string statement = sent ? std::string(sent->statement) + " `pesanan`" : "LOCK TABLES `pesanan` WRITE";
    const WatchedStatement ours{Ours, sent, engine.toStdString(), {"toko", "pesanan"}, statement};
    QCOMPARE(waitingToEnd(ours, {{Ours, QueryId, ourState.toStdString(), statement, 400}}), ended ? QueryId : 0);
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestLockWatcher)
#include "tst_lock_watcher.moc"

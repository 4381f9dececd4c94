// What --if-needed decides for each table, from the server's figures and the
// run history, and the order a history gives the tables: the rules alone, no
// server.
#include "core/table_needs.h"

#include <QTest>

namespace {

constexpr long long MiB = 1 << 20;
constexpr double Day = 86400;
constexpr double Now = 1'800'000'000;

TableFacts sized(long long data, long long free, const char *engine = "InnoDB")
{
    TableFacts facts;
    facts.engine = engine;
    facts.dataBytes = data;
    facts.indexBytes = 0;
    facts.freeBytes = free;
    facts.rows = 1000;
    return facts;
}

// A table's history of one command: done `daysAgo`, with `verdict`, when it
// had `rows`; a success then is its last OK.
TableHistory did(const MaintenanceCommand &command, double daysAgo, const char *verdict, long long rows = 1000)
{
    const double when = Now - daysAgo * Day;
    LastDone last{when, when, verdict, rows, {}};
    if (isOkVerdict(verdict))
        last.lastOk = when;
    return {{command.name, last}};
}

} // namespace

Q_DECLARE_METATYPE(const MaintenanceCommand *)
Q_DECLARE_METATYPE(std::optional<TableFacts>)
Q_DECLARE_METATYPE(std::optional<TableHistory>)

class TestTableNeeds : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void leastRecentlyDoneFirst();
    void noDatabaseStarvesUnderATimeLimit_data();
    void noDatabaseStarvesUnderATimeLimit();
    void keepsOnlyTheNeeded();
    void texts();
};

void TestTableNeeds::rules_data()
{
    QTest::addColumn<const MaintenanceCommand *>("command");
    QTest::addColumn<std::optional<TableFacts>>("facts");
    QTest::addColumn<std::optional<TableHistory>>("history");
    QTest::addColumn<QString>("skipped"); // empty: needed
    QTest::addColumn<QString>("reason");  // a part of it

    const auto *optimize = &MaintenanceCommand::Optimize, *analyze = &MaintenanceCommand::Analyze,
               *check = &MaintenanceCommand::Check, *repair = &MaintenanceCommand::Repair;
    const std::optional<TableHistory> never;
    TableFacts shared = sized(10 * MiB, 100 * MiB);
    shared.sharedTablespace = true;
    TableFacts view;
    view.view = true;
    TableFacts unknownFree = sized(10 * MiB, 0);
    unknownFree.freeBytes.reset();
    TableFacts grown = sized(1 * MiB, 0);
    grown.rows = 1500;
    TableFacts crept = sized(1 * MiB, 0);
    crept.rows = 1050;
    TableFacts shrunk = sized(1 * MiB, 0);
    shrunk.rows = 800;
    TableFacts changed = sized(1 * MiB, 0);
    changed.updated = Now - 0.5 * Day;
    TableFacts crashed;
    crashed.crashed = true;

    QTest::newRow("OPTIMIZE: 35 MiB free of 45") << optimize << std::optional(sized(10 * MiB, 35 * MiB)) << never
                                                 << "" << "35.0 MiB free, 77 % of 45.0 MiB";
    QTest::newRow("OPTIMIZE: 20 MiB free, 9 %") << optimize << std::optional(sized(200 * MiB, 20 * MiB)) << never
                                                << "compact" << "20.0 MiB free, 9 % of 220.0 MiB";
    QTest::newRow("OPTIMIZE: 6 MiB free, 86 %") << optimize << std::optional(sized(1 * MiB, 6 * MiB)) << never
                                                << "compact" << "6.0 MiB free";
    QTest::newRow("OPTIMIZE: exactly at both") << optimize << std::optional(sized(64 * MiB, 16 * MiB)) << never << ""
                                               << "16.0 MiB free, 20 %";
    // Figures just under a threshold never show as reaching it.
    QTest::newRow("OPTIMIZE: a byte under both") << optimize << std::optional(sized(64 * MiB, 16 * MiB - 1)) << never
                                                 << "compact"
                                                 << "15.9 MiB free, 19 % of 79.9 MiB (under 20 % or 16.0 MiB)";
    QTest::newRow("OPTIMIZE: system tablespace") << optimize << std::optional(shared) << never << "shared_tablespace"
                                                 << "system tablespace";
    QTest::newRow("OPTIMIZE: a view") << optimize << std::optional(view) << never << "view" << "a view";
    QTest::newRow("OPTIMIZE: free space unknown") << optimize << std::optional(unknownFree) << never << ""
                                                  << "not known";
    QTest::newRow("OPTIMIZE: not listed") << optimize << std::optional<TableFacts>() << never << ""
                                          << "not listed";

    QTest::newRow("ANALYZE: never") << analyze << std::optional(sized(MiB, 0)) << never << "" << "never analyzed";
    QTest::newRow("ANALYZE: rows grew by half") << analyze << std::optional(grown)
                                                << std::optional(did(*analyze, 2, "ok")) << ""
                                                << "rows 1000 -> 1500 (50 %) since the last ANALYZE, 2 days ago";
    QTest::newRow("ANALYZE: rows grew by 5 %") << analyze << std::optional(crept)
                                               << std::optional(did(*analyze, 2, "ok")) << "statistics_fresh"
                                               << "(5 %)";
    TableFacts justUnder = sized(MiB, 0);
    justUnder.rows = 109999;
    QTest::newRow("ANALYZE: a row under a tenth") << analyze << std::optional(justUnder)
                                                  << std::optional(did(*analyze, 2, "ok", 100000)) << "statistics_fresh"
                                                  << "rows 100000 -> 109999 (9 %)";
    QTest::newRow("ANALYZE: a fifth deleted") << analyze << std::optional(shrunk)
                                              << std::optional(did(*analyze, 2, "ok")) << "" << "(20 %)";
    TableFacts updated = crept;
    updated.rowsModified = 300; // rows updated in place, or not yet in the statistics' count
    QTest::newRow("ANALYZE: InnoDB counted 300 changed") << analyze << std::optional(updated)
                                                         << std::optional(did(*analyze, 2, "ok")) << "" << "rows 1000 -> 1050, 300 changed (30 %)";
    TableHistory noCount = did(*analyze, 2, "ok");
    noCount.begin()->second.rows.reset(); // a run that judged nothing kept no count
    QTest::newRow("ANALYZE: no count kept, InnoDB's counter") << analyze << std::optional(updated)
                                                              << std::optional(noCount) << ""
                                                              << "rows 1050, 300 changed (28 %)";
    QTest::newRow("ANALYZE: no count kept, nor InnoDB's") << analyze << std::optional(crept) << std::optional(noCount)
                                                          << "" << "are not known";
    QTest::newRow("ANALYZE: the last failed") << analyze << std::optional(crept)
                                              << std::optional(did(*analyze, 2, "error")) << "" << "not OK (error)";
    QTest::newRow("ANALYZE: another command's history") << analyze << std::optional(crept)
                                                        << std::optional(did(*check, 1, "ok")) << ""
                                                        << "never analyzed";

    QTest::newRow("CHECK: never") << check << std::optional(sized(MiB, 0)) << never << "" << "never checked";
    QTest::newRow("CHECK: OK a day ago") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "ok"))
                                         << "checked_recently" << "checked OK 24 h ago, unchanged since";
    QTest::newRow("CHECK: OK 8 days ago") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 8, "ok"))
                                          << "" << "last checked OK 8 days ago";
    QTest::newRow("CHECK: changed since") << check << std::optional(changed) << std::optional(did(*check, 1, "ok")) << ""
                                          << "changed since its last check OK";
    QTest::newRow("CHECK: found damage") << check << std::optional(sized(MiB, 0))
                                         << std::optional(did(*check, 1, "error")) << "" << "found damage";
    QTest::newRow("CHECK: a warning") << check << std::optional(sized(MiB, 0))
                                      << std::optional(did(*check, 1, "warning")) << "" << "not OK (warning)";
    QTest::newRow("CHECK: busy") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "busy"))
                                 << "" << "not OK (busy)";
    QTest::newRow("CHECK: crashed") << check << std::optional(crashed) << std::optional(did(*check, 1, "ok")) << ""
                                    << "marked as crashed";

    QTest::newRow("REPAIR: crashed") << repair << std::optional(crashed) << never << "" << "marked as crashed";
    QTest::newRow("REPAIR: the last check found damage")
        << repair << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "error")) << "" << "found damage";
    QTest::newRow("REPAIR: a check that lost rows in a repair")
        << repair << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "rows_lost")) << "" << "found damage";
    QTest::newRow("REPAIR: the last check OK") << repair << std::optional(sized(MiB, 0))
                                               << std::optional(did(*check, 1, "ok")) << "not_damaged" << "no damage";
    QTest::newRow("REPAIR: never checked") << repair << std::optional(sized(MiB, 0)) << never << "not_damaged"
                                           << "never checked";
    TableHistory repaired = did(*check, 2, "error");
    repaired.merge(did(*repair, 1, "ok"));
    QTest::newRow("REPAIR: repaired after the damage") << repair << std::optional(sized(MiB, 0))
                                                       << std::optional(repaired) << "not_damaged"
                                                       << "after the check that found damage";
}

void TestTableNeeds::rules()
{
    QFETCH(const MaintenanceCommand *, command);
    QFETCH(std::optional<TableFacts>, facts);
    QFETCH(std::optional<TableHistory>, history);
    QFETCH(QString, skipped);
    QFETCH(QString, reason);
    const Need need = needOf(*command, facts ? &*facts : nullptr, history ? &*history : nullptr, NeedRules{}, Now);
    QCOMPARE(need.needed, skipped.isEmpty());
    QCOMPARE(QString::fromStdString(need.skipped), skipped);
    QVERIFY2(QString::fromStdString(need.reason).contains(reason), need.reason.c_str());
}

void TestTableNeeds::leastRecentlyDoneFirst()
{
    const MaintenanceCommand &check = MaintenanceCommand::Check;
    RunPlan plan{{{"a", 3}, {"b", 2}, {"empty", 0}},
                 {{"a", "x"}, {"a", "y"}, {"a", "z"}, {"b", "p"}, {"b", "q"}},
                 {},
                 0};
    const auto order = [](const RunPlan &plan) {
        QStringList names;
        for (const SelectedTable &table : plan.tables)
            names << QString::fromStdString(table.database + "." + table.name);
        return names.join(' ');
    };
    // Without any history of the command: as it was.
    RunPlan unchanged = plan;
    orderByLastDone(unchanged, check, {{{"a", "x"}, did(MaintenanceCommand::Analyze, 1, "ok")}});
    QCOMPARE(order(unchanged), QString("a.x a.y a.z b.p b.q"));

    // Never done first, then the least recently done, across databases:
    // a database's tables in several stretches (a's x, done a day ago,
    // after b's p, done two days ago), an empty database first.
    ServerHistory past{{{"a", "x"}, did(check, 1, "ok")},
                       {{"a", "z"}, did(check, 3, "ok")},
                       {{"b", "p"}, did(check, 2, "ok")},
                       {{"b", "q"}, did(check, 1, "ok")}};
    orderByLastDone(plan, check, past);
    QCOMPARE(order(plan), QString("a.y a.z b.p a.x b.q"));
    QCOMPARE(plan.databases, (std::vector<std::pair<std::string, std::size_t>>{
                                 {"empty", 0}, {"a", 2}, {"b", 1}, {"a", 1}, {"b", 1}}));
    // A run the time limit ended after a.y and a.z: the rest first next time.
    ServerHistory next = past;
    next[{"a", "y"}] = did(check, 0, "ok");
    next[{"a", "z"}] = did(check, 0, "ok");
    orderByLastDone(plan, check, next);
    QCOMPARE(order(plan), QString("b.p a.x b.q a.y a.z"));
}

void TestTableNeeds::noDatabaseStarvesUnderATimeLimit_data()
{
    QTest::addColumn<int>("perNight");
    QTest::addColumn<int>("newTablesPerNight");
    // A time limit that covers three tables, a new table in database ga
    // each night: gb's three tables are all done within the first nights.
    QTest::newRow("3 a night, 1 new") << 3 << 1;
    QTest::newRow("2 a night, 1 new") << 2 << 1;
    QTest::newRow("4 a night, 2 new") << 4 << 2;
}

void TestTableNeeds::noDatabaseStarvesUnderATimeLimit()
{
    QFETCH(int, perNight);
    QFETCH(int, newTablesPerNight);
    const MaintenanceCommand &check = MaintenanceCommand::Check;
    std::vector<std::string> ga{"t1", "t2", "t3"};
    const std::vector<std::string> gb{"u1", "u2", "u3"};
    ServerHistory past;
    int added = 0;
    for (int night = 1; night <= 12; ++night) {
        for (int i = 0; i < newTablesPerNight; ++i)
            ga.push_back("new" + std::to_string(++added));
        // The server's order: database by database.
        RunPlan plan{{{"ga", ga.size()}, {"gb", gb.size()}}, {}, {}, 0};
        for (const std::string &table : ga)
            plan.tables.push_back({"ga", table});
        for (const std::string &table : gb)
            plan.tables.push_back({"gb", table});
        orderByLastDone(plan, check, past);
        // The time limit: the first tables of the order, done tonight.
        for (int i = 0; i < perNight; ++i)
            past[{plan.tables[std::size_t(i)].database, plan.tables[std::size_t(i)].name}] =
                did(check, 100 - night, "ok");
    }
    // Each of gb's was done (once ga's new tables, never done, go first,
    // ga's old ones no longer hold gb back).
    for (const std::string &table : gb)
        QVERIFY2(past.count({"gb", table}), table.c_str());
}

void TestTableNeeds::keepsOnlyTheNeeded()
{
    RunPlan plan{{{"a", 2}, {"b", 1}, {"c", 2}}, {{"a", "x"}, {"a", "y"}, {"b", "p"}, {"c", "q"}, {"c", "r"}}, {}, 0};
    keepTables(plan, {false, true, false, true, true});
    QCOMPARE(plan.databases, (std::vector<std::pair<std::string, std::size_t>>{{"a", 1}, {"c", 2}}));
    QCOMPARE(plan.tables.size(), std::size_t(3));
    QCOMPARE(plan.tables[0].name, std::string("y"));
    QCOMPARE(plan.tables[2].name, std::string("r"));
}

void TestTableNeeds::texts()
{
    QCOMPARE(spanText(45), std::string("45 s"));
    QCOMPARE(spanText(12 * 60), std::string("12 min"));
    QCOMPARE(spanText(3 * 3600), std::string("3 h"));
    QCOMPARE(spanText(8 * Day), std::string("8 days"));
    QCOMPARE(sizeText(512), std::string("512 B"));
    QCOMPARE(sizeText(35 * MiB), std::string("35.0 MiB"));
    QCOMPARE(sizeText(3LL << 40), std::string("3.0 TiB"));
}

QTEST_GUILESS_MAIN(TestTableNeeds)
#include "tst_table_needs.moc"

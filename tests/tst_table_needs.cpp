// What --if-needed decides for each table, from the server's figures and the
// run history, and the order a history gives the tables: the rules alone, no
// server.
#include "core/predicted_duration.h"
#include "core/table_needs.h"

#include <QTest>

#include <cmath>

namespace {

// A long long, so that products such as 200 * MiB are worked out in 64 bits.
constexpr long long MiB = 1 << 20;
constexpr double Day = 86400;
// A fixed present, handed to the rules in place of the clock, so that each age in the cases and in
// the expected texts comes out exactly.
constexpr double Now = 1'800'000'000;

TableFacts sized(long long data, long long free, const char *engine = "InnoDB")
{
    TableFacts facts;
    facts.engine = engine;
    facts.dataBytes = data;
    // No index bytes, so the whole that a free share is taken of is simply data plus free: 10 MiB
    // and 35 MiB make the 45 MiB of the first row.
    facts.indexBytes = 0;
    facts.freeBytes = free;
    facts.rows = 1000;
    // Created and last changed long before any statement of the cases.
    facts.created = Now - 60 * Day;
    // Every statement the cases record is at most 8 days old, so by default a table counts as
    // unchanged since; a case that needs a change sets its own time.
    facts.updated = Now - 30 * Day;
    return facts;
}

// A table's history of one command: done `daysAgo`, with `verdict`, when it
// had `rows`; a success then is its last OK.
TableHistory did(const MaintenanceCommand &command, double daysAgo, const char *verdict, long long rows = 1000)
{
    // Counts back from Now, so a larger daysAgo is an older statement and 0 means done just now.
    const double when = Now - daysAgo * Day;
    LastDone last{when, when, verdict, rows, {}};
    // For a verdict that is not OK, lastOk stays empty: the history then knows when the command
    // ran last, but of no success.
    if (isOkVerdict(verdict))
        last.lastOk = when;
    // Keyed by the command's name, so histories of different commands can be merged into one
    // without either replacing the other.
    return {{command.name, last}};
}

} // namespace

// The test data tables store their cells through Qt's meta-type system, so the column types that
// are not Qt's own are declared to it here.
Q_DECLARE_METATYPE(const MaintenanceCommand *)
Q_DECLARE_METATYPE(std::optional<TableFacts>)
Q_DECLARE_METATYPE(std::optional<TableHistory>)
Q_DECLARE_METATYPE(std::vector<PastDuration>)
Q_DECLARE_METATYPE(std::optional<long long>)
Q_DECLARE_METATYPE(std::optional<double>)

class TestTableNeeds : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot's _data function first and then the slot once for each row, so the pairs
    // must keep matching names.
    void rules_data();
    void rules();
    void leastRecentlyDoneFirst();
    void noDatabaseStarvesUnderATimeLimit_data();
    void noDatabaseStarvesUnderATimeLimit();
    void keepsOnlyTheNeeded();
    void innodbNames_data();
    void innodbNames();
    void texts();
    void predictedFromTheHistory_data();
    void predictedFromTheHistory();
};

void TestTableNeeds::rules_data()
{
    QTest::addColumn<const MaintenanceCommand *>("command");
    QTest::addColumn<std::optional<TableFacts>>("facts");
    QTest::addColumn<std::optional<TableHistory>>("history");
    QTest::addColumn<QString>("skipped"); // empty: needed
    QTest::addColumn<QString>("reason");  // a part of it

    // The rows store these pointers and not copies, which works because the commands are static
    // members that outlive the data table.
    const auto *optimize = &MaintenanceCommand::Optimize, *analyze = &MaintenanceCommand::Analyze,
               *check = &MaintenanceCommand::Check, *repair = &MaintenanceCommand::Repair;
    // An empty optional reaches the rules as a null history: nothing was ever recorded for the
    // table.
    const std::optional<TableHistory> never;
    // 100 of 110 MiB free would pass both limits of OPTIMIZE, so only the shared tablespace can be
    // what makes the rule skip this table.
    TableFacts shared = sized(10 * MiB, 100 * MiB);
    shared.sharedTablespace = true;
    TableFacts view;
    view.view = true;
    TableFacts unknownFree = sized(10 * MiB, 0);
    // Unknown is not the same as zero: with no figure for the free space the table is expected to
    // be optimized, while a zero would say there is nothing to gain.
    unknownFree.freeBytes.reset();
    TableFacts grown = sized(1 * MiB, 0);
    // The histories made by did() hold 1000 rows unless told otherwise, so 1500, 1050 and 800 are
    // changes of 50, 5 and 20 percent.
    grown.rows = 1500;
    TableFacts crept = sized(1 * MiB, 0);
    crept.rows = 1050;
    TableFacts shrunk = sized(1 * MiB, 0);
    shrunk.rows = 800;
    TableFacts changed = sized(1 * MiB, 0);
    // Half a day ago is after a statement done one or two days ago, which makes this table changed
    // since.
    changed.updated = Now - 0.5 * Day;
    TableFacts crashed;
    crashed.crashed = true;

    // 35 of 45 MiB is 77.8 percent and is shown as 77: shares are cut, not rounded.
    QTest::newRow("OPTIMIZE: 35 MiB free of 45") << optimize << std::optional(sized(10 * MiB, 35 * MiB)) << never
                                                 << "" << "35.0 MiB free, 77 % of 45.0 MiB";
    // 20 MiB is more than the 16 MiB limit, but 20 of 220 is only 9 percent. Both limits must be
    // reached, so one alone does not make the table needed.
    QTest::newRow("OPTIMIZE: 20 MiB free, 9 %") << optimize << std::optional(sized(200 * MiB, 20 * MiB)) << never
                                                << "compact" << "20.0 MiB free, 9 % of 220.0 MiB";
    // The opposite case: 6 of 7 MiB is a high share, but the amount stays under 16 MiB.
    QTest::newRow("OPTIMIZE: 6 MiB free, 86 %") << optimize << std::optional(sized(1 * MiB, 6 * MiB)) << never
                                                << "compact" << "6.0 MiB free";
    // 16 of 80 MiB is exactly 20 percent and exactly 16 MiB. Reaching a limit counts, so both
    // comparisons must include equality.
    QTest::newRow("OPTIMIZE: exactly at both") << optimize << std::optional(sized(64 * MiB, 16 * MiB)) << never << ""
                                               << "16.0 MiB free, 20 %";
    // Figures just under a threshold never show as reaching it.
    QTest::newRow("OPTIMIZE: a byte under both") << optimize << std::optional(sized(64 * MiB, 16 * MiB - 1)) << never
                                                 << "compact"
                                                 << "15.9 MiB free, 19 % of 79.9 MiB (under 20 % or 16.0 MiB)";
    // Free space inside the pages: rows deleted all over an InnoDB table,
    // whose free extents are few.
    TableFacts halfEmpty = sized(60 * MiB, 4 * MiB);
    // The free space inside the pages and the free extents are not added up, the larger one is
    // judged: 30 MiB against 4 here. The whole is still data plus free, 64 MiB, so the share is 46
    // percent; a sum of 34 MiB would give 53.
    halfEmpty.freeInPages = 30 * MiB;
    halfEmpty.rowBytes = 30 * MiB;
    QTest::newRow("OPTIMIZE: half its pages free") << optimize << std::optional(halfEmpty) << never << ""
                                                   << "30.0 MiB free, 46 % of 64.0 MiB (inside its pages";
    TableFacts fewInPages = sized(60 * MiB, 20 * MiB);
    // Here the extents are the larger figure, 20 MiB against 2, so the result is the same as
    // without any figure for the pages: 20 of 80 MiB, 25 percent.
    fewInPages.freeInPages = 2 * MiB;
    fewInPages.rowBytes = 58 * MiB;
    QTest::newRow("OPTIMIZE: free extents more than in pages")
        << optimize << std::optional(fewInPages) << never << "" << "20.0 MiB free, 25 % of 80.0 MiB";
    TableFacts fullPages = sized(60 * MiB, 4 * MiB);
    // 5 MiB in the pages is more than the 4 MiB of extents and is the figure reported, 5 of 64 MiB
    // or 7 percent, but it reaches neither limit.
    fullPages.freeInPages = 5 * MiB;
    fullPages.rowBytes = 55 * MiB;
    QTest::newRow("OPTIMIZE: pages nearly full") << optimize << std::optional(fullPages) << never << "compact"
                                                 << "5.0 MiB free, 7 % of 64.0 MiB";
    QTest::newRow("OPTIMIZE: system tablespace") << optimize << std::optional(shared) << never << "shared_tablespace"
                                                 << "system tablespace";
    QTest::newRow("OPTIMIZE: a view") << optimize << std::optional(view) << never << "view" << "a view";
    QTest::newRow("OPTIMIZE: free space unknown") << optimize << std::optional(unknownFree) << never << ""
                                                  << "not known";
    // No facts at all reach the rule as a null pointer. As with unknown free space, doubt leads to
    // doing the table and not to skipping it.
    QTest::newRow("OPTIMIZE: not listed") << optimize << std::optional<TableFacts>() << never << ""
                                          << "not listed";

    // Without an earlier ANALYZE there is no row count to compare with, so the table is needed
    // whatever its figures are.
    QTest::newRow("ANALYZE: never") << analyze << std::optional(sized(MiB, 0)) << never << "" << "never analyzed";
    QTest::newRow("ANALYZE: rows grew by half") << analyze << std::optional(grown)
                                                << std::optional(did(*analyze, 2, "ok")) << ""
                                                << "rows 1000 -> 1500 (50 %) since the last ANALYZE, 2 days ago";
    QTest::newRow("ANALYZE: rows grew by 5 %") << analyze << std::optional(crept)
                                               << std::optional(did(*analyze, 2, "ok")) << "statistics_fresh"
                                               << "(5 %)";
    // 9999 more rows on 100000 is 9.999 percent. The text must say 9, since a rounded 10 would
    // show the limit as reached for a table that is skipped.
    TableFacts justUnder = sized(MiB, 0);
    justUnder.rows = 109999;
    QTest::newRow("ANALYZE: a row under a tenth") << analyze << std::optional(justUnder)
                                                  << std::optional(did(*analyze, 2, "ok", 100000)) << "statistics_fresh"
                                                  << "rows 100000 -> 109999 (9 %)";
    // A loss of rows counts like a gain: 200 fewer of 1000 is 20 percent.
    QTest::newRow("ANALYZE: a fifth deleted") << analyze << std::optional(shrunk)
                                              << std::optional(did(*analyze, 2, "ok")) << "" << "(20 %)";
    TableFacts updated = crept;
    // The count grew by only 50, which alone would be 5 percent. InnoDB's counter of 300 on the
    // 1000 rows then gives 30 percent, and the larger change decides.
    updated.rowsModified = 300; // rows updated in place, or not yet in the statistics' count
    // The counter began before the ANALYZE of two days ago, so no change since that ANALYZE can be
    // absent from it because of a restart.
    updated.rowsModifiedSince = Now - 10 * Day; // the server's start
    QTest::newRow("ANALYZE: InnoDB counted 300 changed") << analyze << std::optional(updated)
                                                         << std::optional(did(*analyze, 2, "ok")) << "" << "rows 1000 -> 1050, 300 changed (30 %)";
    TableHistory noCount = did(*analyze, 2, "ok");
    // With no earlier count the share is taken of the present rows: 300 of 1050 is 28 percent, not
    // the 30 of the case above.
    noCount.begin()->second.rows.reset(); // a run that judged nothing kept no count
    QTest::newRow("ANALYZE: no count kept, InnoDB's counter") << analyze << std::optional(updated)
                                                              << std::optional(noCount) << ""
                                                              << "rows 1050, 300 changed (28 %)";
    TableFacts restartedSince = updated;
    // A counter at zero proves nothing here: it began a day after the ANALYZE, and changes made in
    // the day between are lost to it. The table must be needed and not pass as unchanged.
    restartedSince.rowsModified = 0;
    restartedSince.rowsModifiedSince = Now - 1 * Day; // after the ANALYZE: its count began anew
    QTest::newRow("ANALYZE: no count kept, InnoDB's since a restart")
        << analyze << std::optional(restartedSince) << std::optional(noCount) << ""
        << "are not known (the server restarted since)";
    QTest::newRow("ANALYZE: no count kept, nor InnoDB's") << analyze << std::optional(crept) << std::optional(noCount)
                                                          << "" << "are not known";
    // Only 5 percent of the rows changed, which would be fresh after a success. A failed ANALYZE
    // leaves nothing to be fresh, so its verdict outweighs the figures.
    QTest::newRow("ANALYZE: the last failed") << analyze << std::optional(crept)
                                              << std::optional(did(*analyze, 2, "error")) << "" << "not OK (error)";
    // A CHECK of yesterday says nothing about statistics, so the rule must look up its own
    // command's entry and find none.
    QTest::newRow("ANALYZE: another command's history") << analyze << std::optional(crept)
                                                        << std::optional(did(*check, 1, "ok")) << ""
                                                        << "never analyzed";

    // MyISAM's and Aria's change time: rows updated in place, and a
    // history without a count.
    TableFacts myisam = sized(1 * MiB, 0, "MyISAM");
    // The row count is the same as at the ANALYZE, so the change time, one day ago against two, is
    // the only sign that the contents differ.
    myisam.updated = Now - 1 * Day; // every key changed, the same rows
    QTest::newRow("ANALYZE: MyISAM changed in place") << analyze << std::optional(myisam)
                                                      << std::optional(did(*analyze, 2, "ok")) << ""
                                                      << "changed since the last ANALYZE, 2 days ago (rows 1000 -> 1000)";
    TableFacts aria = myisam;
    aria.engine = "Aria";
    QTest::newRow("ANALYZE: Aria changed in place") << analyze << std::optional(aria)
                                                    << std::optional(did(*analyze, 2, "ok")) << ""
                                                    << "since the last ANALYZE";
    // For MyISAM an old change time is accepted as proof of no change, which makes up for the
    // missing row count.
    TableFacts untouched = sized(1 * MiB, 0, "MyISAM"); // changed 30 days ago
    QTest::newRow("ANALYZE: MyISAM unchanged, no count kept") << analyze << std::optional(untouched)
                                                              << std::optional(noCount) << "statistics_fresh"
                                                              << "unchanged since the last ANALYZE, 2 days ago";
    TableFacts ariaUntouched = untouched;
    // Aria's time counts in one direction only: a time after the ANALYZE proves a change, but an
    // old one does not prove that there was none.
    ariaUntouched.engine = "Aria"; // its time may be late
    QTest::newRow("ANALYZE: Aria unchanged, no count kept") << analyze << std::optional(ariaUntouched)
                                                            << std::optional(noCount) << "" << "are not known";
    // Even an equal row count, 1000 and 1000, does not make an Aria table fresh, because updates
    // in place leave the count alone.
    TableFacts ariaCounted = sized(1 * MiB, 0, "Aria"); // its time may be late, and keys changed in place
    QTest::newRow("ANALYZE: Aria, the same rows counted") << analyze << std::optional(ariaCounted)
                                                          << std::optional(did(*analyze, 2, "ok")) << ""
                                                          << "are not known (Aria";
    // This table changed after the ANALYZE, yet it is skipped: for InnoDB the share of changed
    // rows decides, and that is 0 percent. The CHECK case with the same facts is needed.
    QTest::newRow("ANALYZE: InnoDB's time is not judged") << analyze << std::optional(changed)
                                                          << std::optional(did(*analyze, 2, "ok")) << "statistics_fresh"
                                                          << "rows 1000 -> 1000 (0 %)";

    QTest::newRow("CHECK: never") << check << std::optional(sized(MiB, 0)) << never << "" << "never checked";
    // Skipping a CHECK takes both a recent OK and a known change time before it; here the check is
    // a day old and the change 30 days.
    QTest::newRow("CHECK: OK a day ago") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "ok"))
                                         << "checked_recently" << "checked OK 24 h ago, unchanged since";
    // Unchanged for 30 days and still needed: an OK grows too old by itself, since damage can come
    // without any statement changing the table.
    QTest::newRow("CHECK: OK 8 days ago") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 8, "ok"))
                                          << "" << "last checked OK 8 days ago";
    QTest::newRow("CHECK: changed since") << check << std::optional(changed) << std::optional(did(*check, 1, "ok")) << ""
                                          << "changed since its last check OK";
    // The three verdicts that follow are as recent as the OK that was skipped above, so it is the
    // verdict and not the age that makes the table due.
    QTest::newRow("CHECK: found damage") << check << std::optional(sized(MiB, 0))
                                         << std::optional(did(*check, 1, "error")) << "" << "found damage";
    QTest::newRow("CHECK: a warning") << check << std::optional(sized(MiB, 0))
                                      << std::optional(did(*check, 1, "warning")) << "" << "not OK (warning)";
    QTest::newRow("CHECK: busy") << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "busy"))
                                 << "" << "not OK (busy)";
    // The crash mark is the server's present word on the table and outweighs yesterday's OK.
    QTest::newRow("CHECK: crashed") << check << std::optional(crashed) << std::optional(did(*check, 1, "ok")) << ""
                                    << "marked as crashed";

    // A change the server cannot tell, or a table that is another one now.
    TableFacts restarted = sized(MiB, 0);
    // With no change time the OK of yesterday cannot be said to still hold, so the table is
    // checked again.
    restarted.updated.reset(); // InnoDB after a restart, or once the table left its cache
    QTest::newRow("CHECK: change time unknown") << check << std::optional(restarted)
                                                << std::optional(did(*check, 1, "ok")) << ""
                                                << "when it last changed is not known";
    TableFacts ariaOpen = sized(MiB, 0);
    ariaOpen.engine = "Aria"; // its UPDATE_TIME a day old, and the table perhaps open since
    QTest::newRow("CHECK: Aria, said unchanged") << check << std::optional(ariaOpen) << std::optional(did(*check, 1, "ok"))
                                                 << "" << "when it last changed is not known (Aria";
    TableFacts recreated = restarted;
    // Created 12 hours ago, after the check of 24 hours ago: that OK belonged to an earlier table
    // of the same name. The unknown change time alone would also make it needed, so the reason
    // text shows that creation is judged first.
    recreated.created = Now - 0.5 * Day;
    QTest::newRow("CHECK: created again since") << check << std::optional(recreated)
                                                << std::optional(did(*check, 1, "ok")) << ""
                                                << "created 12 h ago, after its last check OK, 24 h ago";
    TableFacts sameSecond = sized(MiB, 0);
    // Equal to the start of the check. Creation times come in whole seconds, so which of the two
    // came first cannot be told, and the tie counts as created after.
    sameSecond.created = std::floor(Now - Day) ; // in the second the check started
    QTest::newRow("CHECK: created in the second of the check")
        << check << std::optional(sameSecond) << std::optional(did(*check, 1, "ok")) << "" << "created 24 h ago";
    QTest::newRow("CHECK: not listed") << check << std::optional<TableFacts>() << std::optional(did(*check, 1, "ok"))
                                       << "" << "not known whether it changed";
    // A view has no change time either, but unlike a table it is skipped on a recent OK alone.
    QTest::newRow("CHECK: a view, checked") << check << std::optional(view) << std::optional(did(*check, 1, "ok"))
                                            << "checked_recently" << "checked OK 24 h ago";
    QTest::newRow("CHECK: the last one failed without a verdict")
        << check << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "failed")) << ""
        << "not OK (failed)";

    // REPAIR is decided from the history of CHECK. A check that failed without a verdict found no
    // damage, so it makes another CHECK due but not a REPAIR.
    QTest::newRow("REPAIR: the last check failed without a verdict")
        << repair << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "failed")) << "not_damaged"
        << "found no damage";
    // The crash mark is enough without any history.
    QTest::newRow("REPAIR: crashed") << repair << std::optional(crashed) << never << "" << "marked as crashed";
    QTest::newRow("REPAIR: the last check found damage")
        << repair << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "error")) << "" << "found damage";
    // Rows lost in a repair count as damage, just as an error does.
    QTest::newRow("REPAIR: a check that lost rows in a repair")
        << repair << std::optional(sized(MiB, 0)) << std::optional(did(*check, 1, "rows_lost")) << "" << "found damage";
    QTest::newRow("REPAIR: the last check OK") << repair << std::optional(sized(MiB, 0))
                                               << std::optional(did(*check, 1, "ok")) << "not_damaged" << "no damage";
    // Unlike the other commands, REPAIR does not take an empty history as a reason to run: it
    // needs a sign of damage.
    QTest::newRow("REPAIR: never checked") << repair << std::optional(sized(MiB, 0)) << never << "not_damaged"
                                           << "never checked";
    TableHistory repaired = did(*check, 2, "error");
    // The two entries have different command names, so both survive the merge. The OK repair is a
    // day old and the damage two days, so the damage counts as dealt with; in the reverse order it
    // would not.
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
    // The optionals become null pointers when empty. NeedRules{} stands for the default limits, so
    // changing a default moves the cases that sit on a limit.
    const Need need = needOf(*command, facts ? &*facts : nullptr, history ? &*history : nullptr, NeedRules{}, Now);
    // An empty skip code means needed, so the flag and the code are checked to agree: a needed
    // table must carry no code.
    QCOMPARE(need.needed, skipped.isEmpty());
    QCOMPARE(QString::fromStdString(need.notNeeded), skipped);
    // Only a part of the reason is compared, and the whole text is printed on a failure.
    QVERIFY2(QString::fromStdString(need.reason).contains(reason), need.reason.c_str());
}

void TestTableNeeds::leastRecentlyDoneFirst()
{
    const MaintenanceCommand &check = MaintenanceCommand::Check;
    // Each database is listed with the number of its tables, and the tables follow in the same
    // order, so the counts 3, 2 and 0 divide the list of five. Reordering must keep the two in
    // step.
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
    // The history holds an ANALYZE of a.x but the order is asked for CHECK, so it must not move
    // the table.
    orderByLastDone(unchanged, check, {{{"a", "x"}, did(MaintenanceCommand::Analyze, 1, "ok")}});
    QCOMPARE(order(unchanged), QString("a.x a.y a.z b.p b.q"));

    // Never done first, then the least recently done, across databases:
    // a database's tables in several stretches (a's x, done a day ago,
    // after b's p, done two days ago), an empty database first.
    ServerHistory past{{{"a", "x"}, did(check, 1, "ok")},
                       {{"a", "z"}, did(check, 3, "ok")},
                       {{"b", "p"}, did(check, 2, "ok")},
                       {{"b", "q"}, did(check, 1, "ok")}};
    // a.y has no entry and leads, then come ages of 3, 2, 1 and 1 days. a.x and b.q are equally
    // old and come out in the order they had.
    orderByLastDone(plan, check, past);
    QCOMPARE(order(plan), QString("a.y a.z b.p a.x b.q"));
    // One entry for each unbroken stretch of a database, so a and b appear twice. The counts 2, 1,
    // 1 and 1 still add up to the five tables.
    QCOMPARE(plan.databases, (std::vector<std::pair<std::string, std::size_t>>{
                                 {"empty", 0}, {"a", 2}, {"b", 1}, {"a", 1}, {"b", 1}}));
    // A run the time limit ended after a.y and a.z: the rest first next time.
    ServerHistory next = past;
    next[{"a", "y"}] = did(check, 0, "ok");
    next[{"a", "z"}] = did(check, 0, "ok");
    // Sorts the plan as the last call left it. b.p, two days old, now leads, and the two tables
    // done just now go last.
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
    // The tightest case: the new table takes one place each night and leaves one for the rest. If
    // as many tables arrived as fit in a night, the new ones alone could fill it and the others
    // would never have a turn.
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
    // With 3 a night and 1 new, and ties in the server's order, night 1 does t1, t2, t3, night 2
    // new1, new2, u1, and night 3 new3, u2, u3. Twelve nights leave ample room for the slower
    // rows.
    for (int night = 1; night <= 12; ++night) {
        for (int i = 0; i < newTablesPerNight; ++i)
            ga.push_back("new" + std::to_string(++added));
        // The server's order: database by database.
        RunPlan plan{{{"ga", ga.size()}, {"gb", gb.size()}}, {}, {}, 0};
        // The tables must be added in the order of the databases above, since the counts given
        // there say where each database ends.
        for (const std::string &table : ga)
            plan.tables.push_back({"ga", table});
        for (const std::string &table : gb)
            plan.tables.push_back({"gb", table});
        // The plan is built afresh each night, so what carries over from one night to the next is
        // the history alone.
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
    // One flag for each table, in the plan's order. a goes from 2 to 1, and b, whose only table is
    // dropped, must leave the list and not stay with a count of 0.
    keepTables(plan, {false, true, false, true, true});
    QCOMPARE(plan.databases, (std::vector<std::pair<std::string, std::size_t>>{{"a", 1}, {"c", 2}}));
    QCOMPARE(plan.tables.size(), std::size_t(3));
    QCOMPARE(plan.tables[0].name, std::string("y"));
    QCOMPARE(plan.tables[2].name, std::string("r"));
}

void TestTableNeeds::innodbNames_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("innodb"); // as InnoDB's views name it
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "shop" << "orders" << "shop/orders" << true;
    // InnoDB writes such characters as @ and four hex digits of their code: the hyphen, U+002D,
    // becomes @002d in the database part as well as in the table part.
    QTest::newRow("hyphens") << "my-db" << "order-items" << "my@002ddb/order@002ditems" << true;
    QTest::newRow("a dot and a blank") << "a.b" << "x y" << "a@002eb/x@0020y" << true;
    // Some letters have a short code of their own in place of the four digits, here @1o and @1j,
    // and the comparison must accept these too.
    QTest::newRow("letters of their own code") << "my-db" << "Grüße" << "my@002ddb/Gr@1o@1je" << true;
    QTest::newRow("a code of four digits") << "d" << "t€" << "d/t@20ac" << true;
    // The whole name must match: a name that merely begins with the right one belongs to another
    // table.
    QTest::newRow("another table") << "my-db" << "order-items" << "my@002ddb/order@002ditems2" << false;
    QTest::newRow("not the hyphen unencoded") << "my-db" << "t" << "my-db/t" << false;
    // One letter stands for one code, so a second code after it must not be taken in by the same
    // letter.
    QTest::newRow("one letter, not two") << "d" << "ü" << "d/@1o@1o" << false;
}

void TestTableNeeds::innodbNames()
{
    QFETCH(QString, database);
    QFETCH(QString, table);
    QFETCH(QString, innodb);
    QFETCH(bool, matches);
    // The name built from the plain database and table comes first and InnoDB's spelling second;
    // the two are matched and not compared as equal strings.
    QCOMPARE(innodbNameMatches(innodbName(database.toStdString(), table.toStdString()), innodb.toStdString()),
             matches);
}

void TestTableNeeds::texts()
{
    // The unit grows with the span. The switch to days comes after 24 hours: the cases above
    // expect "24 h ago" for one day and "2 days ago" for two.
    QCOMPARE(spanText(45), std::string("45 s"));
    QCOMPARE(spanText(12 * 60), std::string("12 min"));
    QCOMPARE(spanText(3 * 3600), std::string("3 h"));
    QCOMPARE(spanText(8 * Day), std::string("8 days"));
    // Bytes are shown whole, larger units with one decimal.
    QCOMPARE(sizeText(512), std::string("512 B"));
    QCOMPARE(sizeText(35 * MiB), std::string("35.0 MiB"));
    // The LL matters: shifting a plain int by 40 bits would be undefined.
    QCOMPARE(sizeText(3LL << 40), std::string("3.0 TiB"));
}

void TestTableNeeds::predictedFromTheHistory_data()
{
    QTest::addColumn<std::vector<PastDuration>>("past"); // newest first
    QTest::addColumn<std::optional<long long>>("sizeNow");
    QTest::addColumn<std::optional<double>>("predicted");
    const std::optional<long long> unknown;
    // No history gives no prediction, an empty optional, which is different from predicting 0
    // seconds.
    QTest::newRow("no history") << std::vector<PastDuration>{} << std::optional(1000LL) << std::optional<double>();
    QTest::newRow("one") << std::vector<PastDuration>{{3.2, 1000}} << std::optional(1000LL) << std::optional(3.2);
    // Time is taken to grow in proportion to size: 3 s on 1000 becomes 3 * 2000 / 1000 = 6 s.
    QTest::newRow("the table twice as large") << std::vector<PastDuration>{{3, 1000}} << std::optional(2000LL)
                                              << std::optional(6.0);
    QTest::newRow("the size now unknown: as it was") << std::vector<PastDuration>{{3, 1000}} << unknown
                                                     << std::optional(3.0);
    // Scaling needs both sizes. If either is unknown the past time is used as it is.
    QTest::newRow("the size then unknown: as it was") << std::vector<PastDuration>{{3, {}}} << std::optional(2000LL)
                                                      << std::optional(3.0);
    // With few runs the longest is taken, so the prediction leans to the slow side and does not
    // depend on which run was the latest.
    QTest::newRow("a few: the longest") << std::vector<PastDuration>{{1, {}}, {5, {}}, {2, {}}} << unknown
                                        << std::optional(5.0);
    // Each scaled first: the longer one on a table a tenth the size.
    QTest::newRow("a few, scaled each") << std::vector<PastDuration>{{2, 1000}, {10, 100}} << std::optional(1000LL)
                                        << std::optional(100.0);
    std::vector<PastDuration> ten;
    for (int i = 1; i <= 9; ++i)
        ten.push_back({double(i), {}});
    // With ten runs the longest is no longer taken blindly: 600 is left out and the next longest,
    // 9, is the prediction.
    ten.push_back({600, {}}); // once held up by something else
    QTest::newRow("ten: one outlier left out") << ten << unknown << std::optional(9.0);
}

void TestTableNeeds::predictedFromTheHistory()
{
    QFETCH(std::vector<PastDuration>, past);
    QFETCH(std::optional<long long>, sizeNow);
    QFETCH(std::optional<double>, predicted);
    QCOMPARE(predictedSeconds(past, sizeNow), predicted);
}

QTEST_GUILESS_MAIN(TestTableNeeds)
#include "tst_table_needs.moc"

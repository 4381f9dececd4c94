// The run engine's own rules without a server: the order in which a run is
// reported whatever order the answers come in over N sessions, what a stop
// or a failure leaves undone, --auto-repair's repair and check, and the
// plans of an empty database and of a listing that fails, and the waits
// before a table while a Galera cluster is in flow control. The sessions are
// FakeSessions that answer as each case says; what a real server answers is
// tested against a real one (tst_runs, tst_command_line, tst_parallel).
#include "core/galera_node.h"
#include "core/lock_watcher.h"
#include "core/repair_row_count.h"
#include "core/replica_check.h"
#include "core/run_engine.h"
#include "core/run_observer.h"
#include "core/run_result.h"
#include "core/server_load.h"
#include "db/db_error.h"
#include "db/identifier.h"
#include "support/fake_server.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Everything the engine hands on, a line each, in the order handed on.
class Transcript : public RunObserver {
public:
    void databaseStarted(const std::string &database) override { add("database " + database); }
    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override
    {
        add("table " + std::to_string(done + 1) + "/" + std::to_string(total) + " " + table);
    }
    void statementStarted(const std::string &, const MaintenanceCommand &command, const std::string &table) override
    {
        add(std::string(command.name) + " " + table);
    }
    void statementAnswered(const std::string &, const MaintenanceCommand &, const TableOutcome &answer,
                           Severity) override
    {
        addRows(answer);
    }
    void tableFailed(const std::string &database, const std::string &table, const std::string &message) override
    {
        add("failed " + database + "." + table + ": " + message);
    }
    void repairLostRows(const std::string &database, const std::string &table, const RowsLost &lost) override
    {
        add("lost " + database + "." + table + " " + (lost.before ? std::to_string(lost.count()) : "?"));
    }
    void cannotRepair(const std::string &database, const std::string &table) override
    {
        add("cannot repair " + database + "." + table);
    }
    void waiting(const std::string &reason, double) override { add("waiting: " + reason); }
    void tableBusy(const std::string &database, const MaintenanceCommand &, const TableOutcome *refused,
                   const BusyReport &report) override
    {
        static const char *const Stages[]{"tried again later", "done at last", "given up", "stopped"};
        if (refused)
            addRows(*refused);
        add("  busy " + database + (refused ? "." + refused->table : "") + ", " + Stages[report.stage] + " ("
            + std::to_string(report.tries) + (report.stage == BusyReport::GaveUp ? "; " + report.holders : "")
            + ")");
    }

    QStringList lines;

private:
    void add(const std::string &line) { lines << QString::fromStdString(line); }
    void addRows(const TableOutcome &answer)
    {
        std::string rows;
        for (const AnswerRow &row : answer.rows)
            rows += (rows.empty() ? "" : "; ") + row.msgType + ": " + row.msgText;
        add("  " + rows);
    }
};

Session::Rows answerOf(const char *type, const char *text)
{
    return {{"t", "check", type, text}};
}

// One case: a plan over the fake server, what is sent, and what comes of it.
struct EngineCase {
    std::vector<std::pair<std::string, std::vector<std::string>>> plan; // database, tables
    std::set<std::string> views;
    RunStatements statements;
    int sessions = 1;
    std::map<std::string, std::vector<FakeReply>> replies;
    // What must come of it.
    QString transcript;
    QString failure = {}; // the start of its message; empty: none
    ExitStatus exitStatus = ExitSuccess;
    std::size_t statementsSent = 0; // maintenance statements
    std::size_t tableErrors = 0;    // in the tally
    std::size_t notChecked = 0;     // repaired, stopped before the check after it
    std::size_t busy = 0;           // given up busy
    bool triedAgain = false;        // a statement sent again (a busy table's)
    std::optional<std::size_t> left = std::nullopt; // not begun (RunEngine::left); none: not asked
};

const RunStatements Check{&MaintenanceCommand::Check};
const RunStatements CheckForce{&MaintenanceCommand::Check, {.force = true}};
const RunStatements AutoRepair{&MaintenanceCommand::Check, {}, true};

const FakeReply Damaged{answerOf("error", "Corrupt")};
// A table another session holds, as CHECK and REPAIR answer (and OPTIMIZE,
// in a lower-case "error" row after a note) with lock_wait_timeout 0.
const FakeReply Held{{{"t", "check", "Error", "Lock wait timeout exceeded; try restarting transaction"},
                      {"t", "check", "status", "Operation failed"}}};
const FakeReply HeldInRebuild{{{"t", "optimize", "note", "Table does not support optimize, doing recreate + analyze "
                                                         "instead"},
                               {"t", "optimize", "error", "Lock wait timeout exceeded; try restarting transaction"},
                               {"t", "optimize", "status", "Operation failed"}}};
const FakeReply Ok{answerOf("status", "OK")};
// The window's "Repair n tables": each table repaired, then checked.
const RunStatements RepairThenCheck{.command = &MaintenanceCommand::Repair, .checkAfter = true};

// The run's flow-control gate, and how the fake cluster answers it.
FlowControlGate flowControl;
const RunStatements CheckOnGalera{.command = &MaintenanceCommand::Check, .gates = {&flowControl}};
const RunStatements CheckOnGaleraWaitingOneSecond{.command = &MaintenanceCommand::Check, .gates = {&flowControl},
                                                  .maxWaitSeconds = 1};
const std::string FlowControlQuery = "SHOW GLOBAL STATUS LIKE 'wsrep_flow_control_active'";
const FakeReply InFlowControl{{{"wsrep_flow_control_active", "true"}}};
const FakeReply NotInFlowControl{{{"wsrep_flow_control_active", "false"}}};
const QString FlowControlLine = "waiting: the Galera cluster is in flow control (a node is behind with its write "
                                "sets)\n";

// A plan of `tables` in the one database shop.
RunPlan shopPlan(std::initializer_list<const char *> tables)
{
    RunPlan plan;
    plan.databases.emplace_back("shop", tables.size());
    for (const char *name : tables)
        plan.tables.push_back({"shop", name});
    return plan;
}

// The rows of a case run with one session and with two.
void oneAndTwoSessions()
{
    QTest::addColumn<int>("sessions");
    QTest::newRow("one session") << 1;
    QTest::newRow("two sessions") << 2;
}

} // namespace

Q_DECLARE_METATYPE(EngineCase)
Q_DECLARE_METATYPE(FakeReply)

class TestRunEngine : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
    void aViewRunsBesideNoOtherStatement();
    void noStatementStartsAfterTheDeadline_data();
    void noStatementStartsAfterTheDeadline();
    void theDeadlineEndsALaterTrysWaitForItsLock_data();
    void theDeadlineEndsALaterTrysWaitForItsLock();
    void noTryAfterTheBusyTimeout();
    void replicaLagGate_data();
    void replicaLagGate();
    void serverLoadGate_data();
    void serverLoadGate();
    void rowsCountedAroundASilentRepair_data();
    void rowsCountedAroundASilentRepair();
    void plans();
    void aSlowObserverHoldsUpNoOtherSession();
};

void TestRunEngine::runs_data()
{
    QTest::addColumn<EngineCase>("run");
    const std::string CheckA = "CHECK TABLE `a`", CheckB = "CHECK TABLE `b`", RepairA = "REPAIR TABLE `a`";

    QTest::newRow("one session, tables in order") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, Check, 1, {},
        "database shop\ntable 1/2 a\ncheck a\n  status: OK\ntable 2/2 b\ncheck b\n  status: OK", {}, ExitSuccess, 2};

    // b's answer comes before a's: the report is still a's, then b's.
    QTest::newRow("an answer that comes early, two sessions") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, Check, 2,
        {{CheckA, {{.rows = answerOf("status", "OK"), .afterAnswered = CheckB}}}},
        "database shop\ntable 1/2 a\ncheck a\n  status: OK\ntable 2/2 b\ncheck b\n  status: OK", {}, ExitSuccess, 2};

    // Three tables in two databases over three sessions, answered last to
    // first.
    QTest::newRow("answers in reverse, three sessions") << EngineCase{
        {{"shop", {"a", "b"}}, {"depot", {"c"}}}, {}, Check, 3,
        {{CheckA, {{.rows = answerOf("status", "OK"), .afterAnswered = CheckB}}},
         {CheckB, {{.rows = answerOf("warning", "Table is marked as crashed"), .afterAnswered = "CHECK TABLE `c`"}}}},
        "database shop\ntable 1/3 a\ncheck a\n  status: OK\ntable 2/3 b\ncheck b\n"
        "  warning: Table is marked as crashed\ndatabase depot\ntable 3/3 c\ncheck c\n  status: OK",
        {}, ExitSuccess, 3};

    // b's connection is lost while a's statement is in progress on the
    // other: a is answered and handed on, and nothing after b starts.
    QTest::newRow("a failure on one session while another waits") << EngineCase{
        {{"shop", {"a", "b", "c", "d"}}}, {}, Check, 2,
        {{CheckA, {{.rows = answerOf("status", "OK"), .afterStop = true}}},
         {CheckB, {{.error = 2013, .message = "Lost connection to server during query", .afterSent = CheckA}}}},
        "database shop\ntable 1/4 a\ncheck a\n  status: OK\ntable 2/4 b\ncheck b",
        "Database error 2013", ExitRefused, 2};

    QTest::newRow("a refusal ends the run, the table counted") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, Check, 1,
        {{CheckA, {{.error = 1142, .message = "SELECT command denied to user"}}}},
        "database shop\ntable 1/2 a\ncheck a", "Database error 1142", ExitRefused, 1, 1};

    // Sessions that wait for locks (--lock-wait-timeout): no table is busy.
    QTest::newRow("with force a refusal is the table's answer") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, {.command = &MaintenanceCommand::Check, .options = {.force = true},
                                     .busyTimeout = std::nullopt}, 1,
        {{CheckA, {{.error = 1205, .message = "Lock wait timeout exceeded"}}}},
        "database shop\ntable 1/2 a\ncheck a\n  Error: Lock wait timeout exceeded\n"
        "failed shop.a: Lock wait timeout exceeded\ntable 2/2 b\ncheck b\n  status: OK",
        {}, ExitTableErrors, 2, 1};

    // REPAIR on a read-only server answers its refusal, then "Corrupt": a
    // refusal as OPTIMIZE's error there is, never damage.
    const FakeReply readOnly{{{"a", "repair", "Error", "The MariaDB server is running with the --read-only option "
                                                       "so it cannot execute this statement"},
                              {"a", "repair", "error", "Corrupt"}}};
    QTest::newRow("a read-only server's refusal in the answer ends the run") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, {&MaintenanceCommand::Repair}, 1, {{RepairA, {readOnly}}},
        "database shop\ntable 1/2 a\nrepair a", "Database error 1290", ExitRefused, 1, 1};
    QTest::newRow("with force, the refusal alone is the table's answer") << EngineCase{
        {{"shop", {"a"}}}, {}, {&MaintenanceCommand::Repair, {.force = true}}, 1, {{RepairA, {readOnly}}},
        "database shop\ntable 1/1 a\nrepair a\n  Error: The MariaDB server is running with the --read-only option "
        "so it cannot execute this statement\nfailed shop.a: The MariaDB server is running with the --read-only "
        "option so it cannot execute this statement",
        {}, ExitTableErrors, 1, 1};

    QTest::newRow("a database gone under force: its tables answer so") << EngineCase{
        {{"shop", {"a"}}, {"gone", {"b"}}}, {}, CheckForce, 1,
        {{"USE `gone`", {{.error = 1049, .message = "Unknown database 'gone'"}}}},
        "database shop\ntable 1/2 a\ncheck a\n  status: OK\ndatabase gone\ntable 2/2 b\ncheck b\n"
        "  Error: Unknown database 'gone'\nfailed gone.b: Unknown database 'gone'",
        {}, ExitTableErrors, 1, 1};

    QTest::newRow("an answer of too few columns fails the run") << EngineCase{
        {{"shop", {"a"}}}, {}, Check, 1,
        {{CheckA, {{.rows = {{"a", "check", "status"}}}}}},
        "database shop\ntable 1/1 a\ncheck a", "The answer has 3 columns", ExitRefused, 1};

    // A busy table goes to the back of the run, the tables after it go on,
    // and it is handed on again where it is done: the same with any number
    // of sessions.
    for (const int sessions : {1, 3})
        QTest::addRow("a busy table tried again at the end, %d sessions", sessions) << EngineCase{
            {{"shop", {"a", "b"}}, {"depot", {"c"}}}, {}, Check, sessions, {{CheckA, {Held, Held, Ok}}},
            "database shop\ntable 1/3 a\ncheck a\n"
            "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
            "  busy shop.a, tried again later (1)\n"
            "table 2/3 b\ncheck b\n  status: OK\ndatabase depot\ntable 3/3 c\ncheck c\n  status: OK\n"
            "database shop\ntable 3/3 a\n  busy shop, done at last (3)\ncheck a\n  status: OK",
            {}, ExitSuccess, 5, 0, 0, 0, true};
    // Given up, it is neither OK nor damaged: never repaired, exit 3; who
    // held it is asked (the fake server cannot tell).
    QTest::newRow("busy until the busy timeout, never repaired") << EngineCase{
        {{"shop", {"a", "b"}}}, {},
        {.command = &MaintenanceCommand::Check, .autoRepair = true, .busyTimeout = 0.0}, 1,
        {{CheckA, {HeldInRebuild}}},
        "database shop\ntable 1/2 a\ncheck a\n"
        "  note: Table does not support optimize, doing recreate + analyze instead; error: Lock wait timeout "
        "exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, given up (1; a session the server does not name)\n"
        "table 2/2 b\ncheck b\n  status: OK",
        {}, ExitTableErrors, 2, 0, 0, 1};
    // The lock error itself (a row count's), as the answer's would be.
    QTest::newRow("busy as the statement's error") << EngineCase{
        {{"shop", {"a"}}}, {}, {.command = &MaintenanceCommand::Check, .busyTimeout = 0.0}, 1,
        {{CheckA, {{.error = 1205, .message = "Lock wait timeout exceeded; try restarting transaction"}}}},
        "database shop\ntable 1/1 a\ncheck a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction\n"
        "  busy shop.a, given up (1; a session the server does not name)",
        {}, ExitTableErrors, 1, 0, 0, 1};
    // A stop ends the wait for the next try: it never comes, and the table
    // is said as stopped (with the answer of its last try) and left.
    QTest::newRow("a stop while a busy table waits") << EngineCase{
        {{"shop", {"a"}}}, {}, Check, 1, {{CheckA, {{.rows = Held.rows, .stopsRun = true}}}},
        "database shop\ntable 1/1 a\ncheck a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, tried again later (1)\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, stopped (1)",
        {}, ExitSuccess, 1, 0, 0, 0, false, 1};
    // With two sessions the stop comes while both are in a statement (a's
    // once b is sent, b's answer after a's), so that neither is free to
    // take c before it. Where c is in a database after a's, that database
    // is never begun, which keeps nothing of a from being said.
    using Plan = std::vector<std::pair<std::string, std::vector<std::string>>>;
    for (const auto &[where, plan] : {std::pair{"", Plan{{"shop", {"a", "b", "c"}}}},
                                      std::pair{", c in a database after it", Plan{{"shop", {"a", "b"}}, {"depot", {"c"}}}}})
        for (const int sessions : {1, 2})
            QTest::addRow("a stop while a busy table waits, tables after it%s, %d sessions", where, sessions)
                << EngineCase{
                       plan, {}, Check, sessions,
                       sessions == 1
                           ? std::map<std::string, std::vector<FakeReply>>{
                                 {CheckA, {Held}},
                                 {CheckB, {{.rows = answerOf("status", "OK"), .afterAnswered = CheckA, .stopsRun = true}}}}
                           : std::map<std::string, std::vector<FakeReply>>{
                                 {CheckA, {{.rows = Held.rows, .afterSent = CheckB, .stopsRun = true}}},
                                 {CheckB, {{.rows = answerOf("status", "OK"), .afterAnswered = CheckA}}}},
                       "database shop\ntable 1/3 a\ncheck a\n"
                       "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
                       "  busy shop.a, tried again later (1)\ntable 2/3 b\ncheck b\n  status: OK\n"
                       "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
                       "  busy shop.a, stopped (1)",
                       {}, ExitSuccess, 2, 0, 0, 0, false, 2};
    // --auto-repair's repair, refused for a lock, is busy as any statement:
    // tried again later (the repair alone), never an error of the table.
    QTest::newRow("auto-repair: a held table's repair tried again") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, AutoRepair, 1,
        {{CheckA, {Damaged, Ok}}, {RepairA, {Held, {.rows = answerOf("status", "OK")}}}},
        "database shop\ntable 1/2 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\ntable 2/2 b\ncheck b\n"
        "  status: OK\nrepair a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, tried again later (1)\n"
        "database shop\ntable 2/2 a\n  busy shop, done at last (2)\nrepair a\n  status: OK\ncheck a\n  status: OK",
        {}, ExitSuccess, 5, 0, 0, 0, true};
    QTest::newRow("auto-repair: a held table's repair given up") << EngineCase{
        {{"shop", {"a"}}}, {}, {.command = &MaintenanceCommand::Check, .autoRepair = true, .busyTimeout = 0.0}, 1,
        {{CheckA, {Damaged}}, {RepairA, {Held}}},
        "database shop\ntable 1/1 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\nrepair a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, given up (1; a session the server does not name)",
        {}, ExitTableErrors, 2, 1, 0, 1};
    QTest::newRow("auto-repair: a stop while a held table's repair waits") << EngineCase{
        {{"shop", {"a"}}}, {}, AutoRepair, 1,
        {{CheckA, {Damaged}}, {RepairA, {{.rows = Held.rows, .stopsRun = true}}}},
        "database shop\ntable 1/1 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\nrepair a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, tried again later (1)\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, stopped (1)",
        {}, ExitTableErrors, 2, 1, 0, 0, false, 1};

    // The check's own try is busy; its later try finds the damage, and the
    // repair after it is busy in turn: the damage found is said, whatever
    // the repair's later tries come to.
    const QString laterCheckFindsDamage =
        "database shop\ntable 1/1 a\ncheck a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, tried again later (1)\n"
        "database shop\ntable 1/1 a\n  busy shop, done at last (2)\ncheck a\n  error: Corrupt\n"
        "failed shop.a: Corrupt\n"
        "repair a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, tried again later (2)\n";
    QTest::newRow("auto-repair: a later try's check finds damage, its repair busy") << EngineCase{
        {{"shop", {"a"}}}, {}, AutoRepair, 1,
        {{CheckA, {Held, Damaged, Ok}}, {RepairA, {Held, {.rows = answerOf("status", "OK")}}}},
        laterCheckFindsDamage
        + "database shop\ntable 1/1 a\n  busy shop, done at last (3)\nrepair a\n  status: OK\ncheck a\n  status: OK",
        {}, ExitSuccess, 5, 0, 0, 0, true};
    QTest::newRow("auto-repair: a later try's check finds damage, its repair given up") << EngineCase{
        {{"shop", {"a"}}}, {}, {.command = &MaintenanceCommand::Check, .autoRepair = true, .busyTimeout = 0.5}, 1,
        {{CheckA, {Held, Damaged}}, {RepairA, {Held}}},
        laterCheckFindsDamage
        + "database shop\ntable 1/1 a\nrepair a\n"
        "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
        "  busy shop.a, given up (3; a session the server does not name)",
        {}, ExitTableErrors, 4, 1, 0, 1, true};
    QTest::newRow("an empty database") << EngineCase{
        {{"empty", {}}}, {}, Check, 2, {}, "database empty", {}, ExitSuccess, 0};

    // The repairs come after all the database's tables, whichever session
    // did them.
    QTest::newRow("auto-repair: repair and check after the database") << EngineCase{
        {{"shop", {"a", "b"}}, {"depot", {"c"}}}, {}, AutoRepair, 2,
        {{CheckA, {Damaged, {.rows = answerOf("status", "OK")}}},
         {RepairA, {{.rows = {{"a", "repair", "warning", "Number of rows changed from 10 to 7"},
                              {"a", "repair", "status", "OK"}}}}}},
        "database shop\ntable 1/3 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\ntable 2/3 b\ncheck b\n"
        "  status: OK\nrepair a\n  warning: Number of rows changed from 10 to 7; status: OK\nlost shop.a 3\n"
        "check a\n  status: OK\ndatabase depot\ntable 3/3 c\ncheck c\n  status: OK",
        {}, ExitTableErrors, 5};

    QTest::newRow("auto-repair: an engine that cannot repair") << EngineCase{
        {{"shop", {"a"}}}, {}, AutoRepair, 1,
        {{CheckA, {Damaged}},
         {RepairA, {{.rows = answerOf("note", "The storage engine for the table doesn't support repair")}}}},
        "database shop\ntable 1/1 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\nrepair a\n"
        "  note: The storage engine for the table doesn't support repair\ncheck a\n  error: Corrupt\n"
        "failed shop.a: Corrupt\ncannot repair shop.a",
        {}, ExitTableErrors, 3, 1};

    QTest::newRow("auto-repair: a lock timeout is no damage") << EngineCase{
        {{"shop", {"a"}}}, {}, {.command = &MaintenanceCommand::Check, .options = {.force = true},
                                .autoRepair = true, .busyTimeout = std::nullopt}, 1,
        {{CheckA, {{.error = 1205, .message = "Lock wait timeout exceeded"}}}},
        "database shop\ntable 1/1 a\ncheck a\n  Error: Lock wait timeout exceeded\n"
        "failed shop.a: Lock wait timeout exceeded",
        {}, ExitTableErrors, 1, 1};

    QTest::newRow("auto-repair: a view is not repaired") << EngineCase{
        {{"shop", {"v"}}}, {"v"}, AutoRepair, 1,
        {{"CHECK VIEW `v`", {{.rows = answerOf("Error", "View 'shop.v' references invalid table(s)")}}}},
        "database shop\ntable 1/1 v\ncheck v\n  Error: View 'shop.v' references invalid table(s)\n"
        "failed shop.v: View 'shop.v' references invalid table(s)",
        {}, ExitTableErrors, 1, 1};

    // A view an older server made: REPAIR VIEW upgrades its definition, which
    // the check sees once the view is flushed from the server's cache.
    const RunStatements upgradeViews{.command = &MaintenanceCommand::Check,
                                     .options = {.variant = "FOR UPGRADE", .viewVariant = "FOR UPGRADE"},
                                     .autoRepair = true, .repairViews = true,
                                     .checkOptions = {.variant = "FOR UPGRADE", .viewVariant = "FOR UPGRADE"}};
    const FakeReply upgradeRequired{answerOf("error", "Upgrade required. Please do \"REPAIR VIEW `v`\" or dump/reload "
                                                     "to fix it!")};
    const QString upgradeLines = "database shop\ntable 1/1 v\ncheck v\n  error: Upgrade required. Please do \"REPAIR "
                                 "VIEW `v`\" or dump/reload to fix it!\nfailed shop.v: Upgrade required. Please do "
                                 "\"REPAIR VIEW `v`\" or dump/reload to fix it!\nrepair v\n  status: OK";
    QTest::newRow("auto-repair: a view upgraded is flushed and checked again") << EngineCase{
        {{"shop", {"v"}}}, {"v"}, upgradeViews, 1,
        {{"CHECK VIEW `v` FOR UPGRADE", {upgradeRequired, Ok}}},
        upgradeLines + "\ncheck v\n  status: OK", {}, ExitSuccess, 4};
    QTest::newRow("auto-repair: a view still to upgrade after its repair") << EngineCase{
        {{"shop", {"v"}}}, {"v"}, upgradeViews, 1,
        {{"CHECK VIEW `v` FOR UPGRADE", {upgradeRequired, upgradeRequired}}},
        upgradeLines + "\ncheck v\n  error: Upgrade required. Please do \"REPAIR VIEW `v`\" or dump/reload to fix "
                       "it!\nfailed shop.v: Upgrade required. Please do \"REPAIR VIEW `v`\" or dump/reload to fix it!",
        {}, ExitTableErrors, 4, 1};
    QTest::newRow("auto-repair: a view's flush not allowed, the repair's answer stands") << EngineCase{
        {{"shop", {"v"}}}, {"v"}, upgradeViews, 1,
        {{"CHECK VIEW `v` FOR UPGRADE", {upgradeRequired}},
         {"FLUSH LOCAL TABLES `v`", {{.error = 1227, .message = "Access denied; you need the RELOAD privilege"}}}},
        upgradeLines, {}, ExitSuccess, 3};

    QTest::newRow("repair then check: each table's check right after its repair") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, RepairThenCheck, 1,
        {{RepairA, {{.rows = {{"a", "repair", "warning", "Number of rows changed from 10 to 7"},
                              {"a", "repair", "status", "OK"}}}}}},
        "database shop\ntable 1/2 a\nrepair a\n  warning: Number of rows changed from 10 to 7; status: OK\n"
        "lost shop.a 3\ncheck a\n  status: OK\ntable 2/2 b\nrepair b\n  status: OK\ncheck b\n  status: OK",
        {}, ExitTableErrors, 4};
    QTest::newRow("repair then check: a stop during the repair sends no check") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, RepairThenCheck, 1,
        {{RepairA, {{.rows = answerOf("status", "OK"), .stopsRun = true}}}},
        "database shop\ntable 1/2 a\nrepair a\n  status: OK", {}, ExitTableErrors, 1, 0, 1};

    QTest::newRow("repair then check: a stop during the check, which still counts") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, RepairThenCheck, 1,
        {{CheckA, {{.rows = answerOf("status", "OK"), .stopsRun = true}}}},
        "database shop\ntable 1/2 a\nrepair a\n  status: OK\ncheck a\n  status: OK", {}, ExitSuccess, 2, 0, 0};

    // A stop at each step of an auto-repair: the statement in progress is
    // answered and handed on, and nothing is sent after it.
    QTest::newRow("stop during the check") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, AutoRepair, 1,
        {{CheckA, {{.rows = answerOf("error", "Corrupt"), .stopsRun = true}}}},
        "database shop\ntable 1/2 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt", {}, ExitTableErrors, 1, 1};
    QTest::newRow("stop during the repair") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, AutoRepair, 1,
        {{CheckA, {Damaged}}, {RepairA, {{.rows = answerOf("status", "OK"), .stopsRun = true}}}},
        "database shop\ntable 1/2 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\nrepair a\n  status: OK",
        {}, ExitTableErrors, 2, 0, 1};
    QTest::newRow("stop during the check after the repair") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, AutoRepair, 1,
        {{CheckA, {Damaged, {.rows = answerOf("error", "Corrupt"), .stopsRun = true}}}},
        "database shop\ntable 1/2 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\nrepair a\n  status: OK\n"
        "check a\n  error: Corrupt\nfailed shop.a: Corrupt",
        {}, ExitTableErrors, 3, 1};
    // Two sessions, stopped while b's check is in progress on one: a's
    // repair on the other is answered, and no check follows it.
    QTest::newRow("stop on one session during the other's repair") << EngineCase{
        {{"shop", {"a", "b", "c"}}}, {}, AutoRepair, 2,
        {{CheckA, {Damaged}},
         {RepairA, {{.rows = answerOf("status", "OK"), .afterStop = true}}},
         {CheckB, {{.rows = answerOf("status", "OK"), .afterSent = RepairA, .stopsRun = true}}}},
        "database shop\ntable 1/3 a\ncheck a\n  error: Corrupt\nfailed shop.a: Corrupt\ntable 2/3 b\ncheck b\n"
        "  status: OK\nrepair a\n  status: OK",
        {}, ExitTableErrors, 3, 0, 1};

    // The cluster is in flow control for the first two asks: the run says
    // so once, and a starts after.
    QTest::newRow("flow control holds the next table back") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, CheckOnGalera, 1,
        {{FlowControlQuery, {InFlowControl, InFlowControl, NotInFlowControl}}},
        FlowControlLine + "database shop\ntable 1/2 a\ncheck a\n  status: OK\ntable 2/2 b\ncheck b\n  status: OK",
        {}, ExitSuccess, 2};
    QTest::newRow("flow control longer than the longest wait ends the run") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, CheckOnGaleraWaitingOneSecond, 2,
        {{FlowControlQuery, {InFlowControl}}},
        FlowControlLine.chopped(1), "the Galera cluster is in flow control (a node is behind with its write sets): "
        "waited 1 s for it, the longest wait allowed; the run stopped", ExitRefused, 0};
    // Else the test would wait the run's longest wait (600 s).
    QTest::newRow("a stop ends a wait at once") << EngineCase{
        {{"shop", {"a", "b"}}}, {}, CheckOnGalera, 1,
        {{FlowControlQuery, {InFlowControl, {.rows = {{"wsrep_flow_control_active", "true"}}, .stopsRun = true}}}},
        FlowControlLine.chopped(1), {}, ExitSuccess, 0};
}

void TestRunEngine::runs()
{
    QFETCH(EngineCase, run);
    FakeServer server;
    server.replies = run.replies;

    RunPlan plan;
    for (const auto &[database, tables] : run.plan) {
        plan.databases.emplace_back(database, tables.size());
        for (const std::string &table : tables)
            plan.tables.push_back({database, table, run.views.count(table) > 0});
    }
    std::vector<std::unique_ptr<FakeSession>> sessions;
    std::vector<Session *> workers;
    for (int i = 0; i < run.sessions; ++i)
        workers.push_back(sessions.emplace_back(std::make_unique<FakeSession>(server)).get());
    Transcript transcript;
    RunResult result;
    RunEngine engine(workers, plan, run.statements, transcript, result);
    server.stopRun = [&engine] { engine.stop(); };
    server.runStopped = [&engine] { return engine.stopped(); };
    server.open();
    const std::optional<RunEngine::Failure> failure = engine.wait();

    QCOMPARE(transcript.lines.join('\n'), run.transcript);
    QCOMPARE(failure.has_value(), !run.failure.isEmpty());
    if (failure) {
        QVERIFY2(QString::fromStdString(failure->message).startsWith(run.failure), failure->message.c_str());
        QVERIFY(failure->error);
    }
    QCOMPARE(int(result.exitStatus(false, false, failure.has_value())), int(run.exitStatus));
    QCOMPARE(result.tally().errors, run.tableErrors);
    // Never counted as OK, whatever the repair answered.
    QCOMPARE(result.tally().notChecked, run.notChecked);
    QCOMPARE(result.tally().busy, run.busy);
    // No table counted twice (a damaged one whose repair was held: an error, and busy).
    QVERIFY(result.tally().tables() <= plan.tables.size());
    if (run.left)
        QCOMPARE(engine.left(), *run.left);
    std::vector<std::string> sent = server.sent();
    std::erase_if(sent, [](const std::string &sql) {
        return sql.rfind("USE ", 0) == 0 || sql.rfind("SELECT ", 0) == 0 || sql == FlowControlQuery;
    });
    QCOMPARE(sent.size(), run.statementsSent);
    if (!run.statements.autoRepair && !run.triedAgain) {
        std::sort(sent.begin(), sent.end());
        QVERIFY2(std::adjacent_find(sent.begin(), sent.end()) == sent.end(), "a statement sent twice");
    }
}

// Two sessions, the tables slow to answer: with one session
// nothing runs beside a view, so with two nothing may either (REPAIR VIEW
// fails while another connection repairs a table the view reads).
void TestRunEngine::aViewRunsBesideNoOtherStatement()
{
    FakeServer server;
    server.replies["REPAIR TABLE `a`"] = {{.rows = answerOf("status", "OK"), .holdMs = 200}};
    server.replies["REPAIR TABLE `c`"] = server.replies["REPAIR TABLE `d`"] = server.replies["REPAIR TABLE `a`"];
    RunPlan plan;
    plan.databases.emplace_back("shop", 4);
    plan.tables = {{"shop", "a", false}, {"shop", "v", true}, {"shop", "c", false}, {"shop", "d", false}};
    FakeSession first(server), second(server);
    Transcript transcript;
    RunResult result;
    RunEngine engine({&first, &second}, plan, {&MaintenanceCommand::Repair}, transcript, result);
    server.open();
    QVERIFY(!engine.wait());
    for (const std::string &overlap : server.overlaps())
        QVERIFY2(overlap.find("VIEW") == std::string::npos, overlap.c_str());
    // The tables after the view still go two at a time.
    const std::vector<std::string> overlaps = server.overlaps();
    QCOMPARE(overlaps.size(), std::size_t(1));
    QVERIFY2(overlaps[0] == "REPAIR TABLE `c` | REPAIR TABLE `d`" || overlaps[0] == "REPAIR TABLE `d` | REPAIR TABLE `c`",
             overlaps[0].c_str());
    QCOMPARE(transcript.lines.filter("repair ").join(' '), QString("repair a repair v repair c repair d"));
}

void TestRunEngine::noStatementStartsAfterTheDeadline_data()
{
    oneAndTwoSessions();
}

// The first statements (one a session) outlast the deadline: they finish and
// are handed on, and no statement starts after them (not --auto-repair's
// repair of the damaged b either); the tables not begun are left.
void TestRunEngine::noStatementStartsAfterTheDeadline()
{
    QFETCH(int, sessions);
    FakeServer server;
    server.replies["CHECK TABLE `a`"] = {{.rows = answerOf("status", "OK"), .holdMs = 400}};
    server.replies["CHECK TABLE `b`"] = {{.rows = answerOf("error", "Corrupt"), .holdMs = 400}};
    const RunPlan plan = shopPlan({"a", "b", "c", "d", "e"});
    FakeSession first(server), second(server);
    const std::vector<Session *> each = sessions == 1 ? std::vector<Session *>{&first}
                                                      : std::vector<Session *>{&first, &second};
    RunStatements statements{&MaintenanceCommand::Check};
    statements.autoRepair = true;
    statements.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    Transcript transcript;
    RunResult result;
    RunEngine engine(each, plan, statements, transcript, result);
    server.open();
    QVERIFY(!engine.wait());
    QVERIFY(engine.timeUp());
    QCOMPARE(engine.left(), std::size_t(5 - sessions));
    const std::vector<std::string> sent = server.sent();
    QCOMPARE(std::count_if(sent.begin(), sent.end(), [](const std::string &sql) { return sql.find("TABLE") != std::string::npos; }),
             long(sessions));
    QVERIFY(std::find(sent.begin(), sent.end(), "REPAIR TABLE `b`") == sent.end());
    QCOMPARE(transcript.lines.filter("check ").join(' '), sessions == 1 ? QString("check a") : QString("check a check b"));
}

void TestRunEngine::theDeadlineEndsALaterTrysWaitForItsLock_data()
{
    oneAndTwoSessions();
}

// A busy table's later try waits for its lock, watched, up to the busy
// timeout (30 s here). The deadline passes while it waits: the wait is
// ended (the watcher's KILL, which alone lets the fake answer) and the table
// is left, whatever the number of sessions; none is free to notice the
// deadline with one.
void TestRunEngine::theDeadlineEndsALaterTrysWaitForItsLock()
{
    QFETCH(int, sessions);
    FakeServer server;
    const std::string check = "CHECK TABLE `a`";
    server.replies[check] = {Held, {.rows = {{"a", "check", "Error", "Query execution was interrupted"}},
                                    .afterSent = "KILL QUERY ID 7"}};
    server.replies["SELECT CONNECTION_ID()"] = {{.rows = {{"5"}}}};
    server.replies["SELECT ID, QUERY_ID, STATE, TIME_MS, INFO FROM information_schema.PROCESSLIST WHERE STATE LIKE "
                   "'Waiting for table%' OR ID IN (5)"] = {
        {.rows = {{"5", "7", "Waiting for table metadata lock", "10", check}}}};
    const RunPlan plan = shopPlan({"a"});
    FakeSession first(server), second(server);
    const std::vector<Session *> each = sessions == 1 ? std::vector<Session *>{&first}
                                                      : std::vector<Session *>{&first, &second};
    LockWatcher watcher(std::make_unique<FakeSession>(server), 0.1);
    RunStatements statements{&MaintenanceCommand::Check};
    statements.busyTimeout = 30;
    statements.watcher = [&watcher] { return &watcher; };
    const auto started = std::chrono::steady_clock::now();
    statements.deadline = started + std::chrono::milliseconds(300);
    Transcript transcript;
    RunResult result;
    RunEngine engine(each, plan, statements, transcript, result);
    server.open();
    const std::optional<RunEngine::Failure> failure = engine.wait();
    QVERIFY2(!failure, failure ? failure->message.c_str() : "");
    QVERIFY(engine.timeUp());
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(5));
    QCOMPARE(engine.left(), std::size_t(1));
    QCOMPARE(transcript.lines.join('\n'),
             QString("database shop\ntable 1/1 a\ncheck a\n"
                     "  Error: Lock wait timeout exceeded; try restarting transaction; status: Operation failed\n"
                     "  busy shop.a, tried again later (1)\n"
                     "  Error: Query execution was interrupted\n"
                     "  busy shop.a, stopped (2)"));
}

// a and b are busy at their first tries. a's later try takes 0.8 s (as one
// waiting for its lock does) and is refused again; by then b's busy timeout
// (0.5 s) is over: b is not sent another statement, and is given up busy
// like a. (On a server, each later try begun late waits a second at least
// for its lock: eleven tables held, --busy-timeout=2 -j 1 ran 10 s.)
void TestRunEngine::noTryAfterTheBusyTimeout()
{
    FakeServer server;
    server.replies["CHECK TABLE `a`"] = {Held, {.rows = Held.rows, .holdMs = 800}};
    server.replies["CHECK TABLE `b`"] = {Held, Ok};
    const RunPlan plan = shopPlan({"a", "b"});
    FakeSession session(server);
    Transcript transcript;
    RunResult result;
    RunEngine engine({&session}, plan, {.command = &MaintenanceCommand::Check, .busyTimeout = 0.5}, transcript,
                     result);
    server.open();
    QVERIFY(!engine.wait());
    const std::vector<std::string> sent = server.sent();
    QCOMPARE(std::count(sent.begin(), sent.end(), "CHECK TABLE `b`"), 1L);
    QCOMPARE(result.tally().busy, std::size_t(2));
}

// What a plan covers and tells, from the listings the fake server answers.
void TestRunEngine::plans()
{
    FakeServer server;
    server.replies["SHOW TABLES FROM `shop`"] = {{.rows = {{"a"}, {"b"}}}};
    server.replies["SHOW TABLES FROM `empty`"] = {{}};
    server.replies["SHOW TABLES FROM `secret`"] = {{.error = 1044, .message = "Access denied"}};
    server.replies["SHOW TABLES FROM `mysql`"] = {{.rows = {{"db"}, {"general_log"}, {"slow_log"}, {"user"}}}};
    server.replies["show tables"] = server.replies["SHOW TABLES FROM `mysql`"];
    server.open();
    FakeSession session(server);

    // A listing the server refuses ends the plan, unless forced: then it is
    // that database's error, and the others are planned.
    RunScope scope{.databases = {"shop", "secret", "empty"}};
    try {
        planRun(session, scope);
        QFAIL("a refused listing was passed over");
    } catch (const db::Error &error) {
        QCOMPARE(error.code(), 1044u);
    }
    scope.force = true;
    RunPlan plan = planRun(session, scope);
    QCOMPARE(plan.databases, (std::vector<std::pair<std::string, std::size_t>>{{"shop", 2}, {"empty", 0}}));
    QCOMPARE(plan.tables.size(), std::size_t(2));
    QCOMPARE(plan.databasesNotListed, std::size_t(1));
    QCOMPARE(plan.notes.size(), std::size_t(1));
    QCOMPARE(plan.notes[0].kind, PlanNote::NotListed);
    QCOMPARE(plan.notes[0].message, std::string("Access denied"));

    // The server's log tables are never planned: not in the window's plan
    // of its current database, not by name, and named they are told of.
    for (const RunPlan &logs : {planCurrentDatabase(session, "mysql"), planRun(session, {.databases = {"mysql"}})}) {
        QCOMPARE(logs.tables.size(), std::size_t(2));
        QCOMPARE(logs.tables[0].name, std::string("db"));
        QCOMPARE(logs.tables[1].name, std::string("user"));
        QVERIFY(logs.notes.empty());
    }
    RunScope named{.databases = {"mysql"}};
    named.tables.named = {"general_log", "user"};
    plan = planRun(session, named);
    QCOMPARE(plan.tables.size(), std::size_t(1));
    QCOMPARE(plan.notes.size(), std::size_t(1));
    QCOMPARE(plan.notes[0].kind, PlanNote::LogTableNamed);
    // The window's plan lists with exactly "show tables", once.
    const std::vector<std::string> sent = server.sent();
    QCOMPARE(std::count(sent.begin(), sent.end(), std::string("show tables")), 1);
}

// What the lag gate makes of a replica's SHOW ALL SLAVES STATUS: only the
// connections from the server the run is on (server id 1) count.
void TestRunEngine::replicaLagGate_data()
{
    QTest::addColumn<QList<QStringList>>("status"); // its rows: Connection_name, Master_Server_Id, applying, behind
    QTest::addColumn<QString>("reason");            // "": the table may start
    QTest::newRow("caught up") << QList<QStringList>{{"", "1", "Yes", "3"}} << "";
    QTest::newRow("behind") << QList<QStringList>{{"", "1", "Yes", "61"}}
                            << "replica r:3306 is 61 s behind (at most 60 s allowed)";
    QTest::newRow("cannot tell how far") << QList<QStringList>{{"", "1", "Yes", ""}}
                                         << "replica r:3306 is an unknown time behind (at most 60 s allowed)";
    QTest::newRow("stopped applying") << QList<QStringList>{{"a", "1", "No", ""}}
                                      << "replica r:3306 (connection 'a') has stopped applying (Slave_SQL_Running: No)";
    QTest::newRow("another primary's connection behind")
        << QList<QStringList>{{"other", "7", "Yes", "900"}, {"", "1", "Yes", "0"}} << "";
    QTest::newRow("no replication") << QList<QStringList>{} << "replica r:3306 does not replicate";
}

void TestRunEngine::replicaLagGate()
{
    QFETCH(QList<QStringList>, status);
    QFETCH(QString, reason);
    FakeServer replica;
    FakeReply reply{{{"Connection_name", "Master_Server_Id", "Slave_SQL_Running", "Seconds_Behind_Master"}}};
    for (const QStringList &row : status) {
        Session::Row values;
        for (const QString &value : row)
            values.push_back(value.toStdString());
        reply.rows.push_back(values);
    }
    replica.replies["SHOW ALL SLAVES STATUS"] = {reply};
    replica.open();
    std::vector<ReplicaLagGate::Replica> replicas;
    replicas.push_back({"r:3306", std::make_unique<FakeSession>(replica)});
    ReplicaLagGate gate(std::move(replicas), 60, "1");
    FakeServer primary;
    FakeSession session(primary);
    std::string said;
    try {
        said = gate.reasonToWait(session);
    } catch (const std::exception &error) {
        said = error.what();
    }
    QCOMPARE(QString::fromStdString(said), reason);
}

// The server's load before a table: the run's own sessions (three, ids 1 to
// 3) are no load of it; a limit on a variable the server lacks, or on one
// that is no number, is refused before the run.
void TestRunEngine::serverLoadGate_data()
{
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<QList<QStringList>>("status"); // SHOW GLOBAL STATUS's rows
    QTest::addColumn<QString>("othersRunning");     // the process list's count of the sessions running but the run's
    QTest::addColumn<QString>("said");              // the reason to wait; "stop: ", "usage: " what was thrown
    QTest::addColumn<bool>("processListAsked");
    const QString none;
    QTest::newRow("under the limits") << "Threads_running=25" << "Threads_running=50"
                                      << QList<QStringList>{{"Threads_running", "4"}} << "3" << "" << false;
    QTest::newRow("the run's own running sessions over a limit") << "Threads_running=2" << "Threads_running=3"
                                      << QList<QStringList>{{"Threads_running", "4"}} << "1" << "" << true;
    QTest::newRow("over the limit without them") << "Threads_running=2" << "Threads_running=50"
        << QList<QStringList>{{"Threads_running", "9"}} << "6"
        << "the server's Threads_running is 6 without this run's own sessions, over 2 (--max-load)" << true;
    QTest::newRow("over the critical limit without them") << "Threads_running=2" << "threads_running=5"
        << QList<QStringList>{{"Threads_running", "9"}} << "6"
        << "stop: the server's Threads_running is 6 without this run's own sessions, over 5 (--critical-load); "
           "the run stopped" << true;
    QTest::newRow("connected: all the run's sessions left out") << "Threads_connected=20" << none
        << QList<QStringList>{{"Threads_connected", "23"}} << "0" << "" << false;
    QTest::newRow("connected, over without them") << "Threads_connected=20" << none
        << QList<QStringList>{{"Threads_connected", "24"}} << "0"
        << "the server's Threads_connected is 21 without this run's own sessions, over 20 (--max-load)" << false;
    QTest::newRow("another variable: nothing left out") << "Innodb_row_lock_current_waits=2" << none
        << QList<QStringList>{{"Innodb_row_lock_current_waits", "3"}} << "3"
        << "the server's Innodb_row_lock_current_waits is 3, over 2 (--max-load)" << false;
    QTest::newRow("a name the server lacks") << "Threads_running=25" << "Threads_runing=50"
        << QList<QStringList>{{"Threads_running", "4"}} << "0"
        << "usage: --critical-load: the server has no status variable Threads_runing (SHOW GLOBAL STATUS)" << false;
    QTest::newRow("a variable that is no number") << "Innodb_buffer_pool_load_status=1" << none
        << QList<QStringList>{{"Innodb_buffer_pool_load_status", "Buffer pool(s) load completed"}} << "0"
        << "usage: --max-load: the server's status variable Innodb_buffer_pool_load_status is no number (Buffer "
           "pool(s) load completed)" << false;
}

void TestRunEngine::serverLoadGate()
{
    QFETCH(QString, max);
    QFETCH(QString, critical);
    QFETCH(QList<QStringList>, status);
    QFETCH(QString, othersRunning);
    QFETCH(QString, said);
    QFETCH(bool, processListAsked);
    const std::string processList = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID NOT IN (1, 2, 3) "
                                    "AND COMMAND <> 'Sleep'";
    FakeServer server;
    FakeReply reply;
    for (const QStringList &row : status)
        reply.rows.push_back({row.at(0).toStdString(), row.at(1).toStdString()});
    ServerLoadGate gate(*parseLoadLimits(max.toStdString()), *parseLoadLimits(critical.toStdString()));
    std::string names;
    for (const QString &limit : {max, critical})
        if (!limit.isEmpty())
            names += (names.empty() ? "" : ", ") + db::stringLiteral(limit.section('=', 0, 0).toStdString());
    server.replies["SHOW GLOBAL STATUS WHERE Variable_name IN (" + names + ")"] = {reply};
    server.replies[processList] = {{.rows = {{othersRunning.toStdString()}}}};
    server.open();
    std::vector<std::unique_ptr<FakeSession>> own;
    for (unsigned long id = 1; id <= 3; ++id)
        own.push_back(std::make_unique<FakeSession>(server, id));
    std::string outcome;
    try {
        gate.begin(*own[0], {own[0].get(), own[1].get(), own[2].get()});
    } catch (const LoadLimitError &error) {
        outcome = std::string("usage: ") + error.what();
    }
    if (outcome.empty()) {
        try {
            outcome = gate.reasonToWait(*own[0]);
        } catch (const std::exception &error) {
            outcome = std::string("stop: ") + error.what();
        }
    }
    QCOMPARE(QString::fromStdString(outcome), said);
    const std::vector<std::string> sent = server.sent();
    QCOMPARE(std::find(sent.begin(), sent.end(), processList) != sent.end(), processListAsked);
}

// A CSV table's repair drops the rows from the first bad one on and says
// nothing of it: the plan marks the tables of such engines (one question a
// database), and their rows are counted around the repair. MyISAM's says so
// itself.
void TestRunEngine::rowsCountedAroundASilentRepair_data()
{
    QTest::addColumn<QString>("engineOfA"); // as the marking question hears it
    QTest::addColumn<QList<FakeReply>>("counts");
    QTest::addColumn<QString>("repairAnswer");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<bool>("useFrm"); // the repair's variant: a MyISAM table counted too
    const FakeReply crashed{.error = 1194, .message = "Table 'a' is marked as crashed and should be repaired"};
    const QString lines = "database shop\ntable 1/1 a\nrepair a\n  ";
    QTest::newRow("rows dropped") << "CSV" << QList<FakeReply>{{{{"100"}}}, {{{"40"}}}} << "OK"
                                  << lines + "status: OK; warning: Number of rows changed from 100 to 40 (counted "
                                             "before and after the repair)\nlost shop.a 60"
                                  << int(ExitTableErrors) << false;
    QTest::newRow("marked crashed: not counted before")
        << "CSV" << QList<FakeReply>{crashed, {{{"40"}}}} << "OK"
        << lines + "status: OK; warning: Number of rows changed from an unknown number to 40: the engine drops every "
                   "row from the first one it cannot read, without counting them\nlost shop.a ?"
        << int(ExitTableErrors) << false;
    QTest::newRow("every row kept") << "CSV" << QList<FakeReply>{{{{"100"}}}} << "OK" << lines + "status: OK"
                                    << int(ExitSuccess) << false;
    QTest::newRow("MyISAM says it, and is not counted")
        << "MyISAM" << QList<FakeReply>{{{{"100"}}}, {{{"40"}}}} << "Number of rows changed from 20 to 10"
        << lines + "warning: Number of rows changed from 20 to 10\nlost shop.a 10" << int(ExitTableErrors) << false;
    // USE_FRM builds the index afresh and counts from 0: its own row says a gain.
    const QString useFrmLines = "database shop\ntable 1/1 a\nrepair a\n  ";
    QTest::newRow("MyISAM, USE_FRM: counted from 0")
        << "MyISAM" << QList<FakeReply>{{{{"100"}}}, {{{"52"}}}} << "Number of rows changed from 0 to 52"
        << useFrmLines + "warning: Number of rows changed from 0 to 52; warning: Number of rows changed from 100 to "
                         "52 (counted before and after the repair)\nlost shop.a 48"
        << int(ExitTableErrors) << true;
    QTest::newRow("MyISAM, USE_FRM: every row kept")
        << "MyISAM" << QList<FakeReply>{{{{"100"}}}, {{{"100"}}}} << "Number of rows changed from 0 to 100"
        << useFrmLines + "warning: Number of rows changed from 0 to 100" << int(ExitSuccess) << true;
    QTest::newRow("MyISAM, USE_FRM: marked crashed, not counted before")
        << "MyISAM" << QList<FakeReply>{{.error = 1194, .message = "Table 'a' is marked as crashed"}, {{{"52"}}}}
        << "Number of rows changed from 0 to 52"
        << useFrmLines + "warning: Number of rows changed from 0 to 52; warning: Number of rows changed from an "
                         "unknown number to 52: the table, marked as crashed, could not be counted before its "
                         "repair, which counted from 0 (USE_FRM)\nlost shop.a ?"
        << int(ExitTableErrors) << true;
}

void TestRunEngine::rowsCountedAroundASilentRepair()
{
    QFETCH(QString, engineOfA);
    QFETCH(QList<FakeReply>, counts);
    QFETCH(QString, repairAnswer);
    QFETCH(bool, useFrm);
    FakeServer server;
    if (useFrm)
        server.replies["SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = _utf8mb4 "
                       "X'73686F70' AND ENGINE IN ('CSV', 'ARCHIVE', 'MyISAM', 'Aria')"] = {{{{"a", engineOfA.toStdString()}}}};
    else if (engineOfA == "CSV")
        server.replies["SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = _utf8mb4 X'73686F70' "
                       "AND ENGINE IN ('CSV', 'ARCHIVE')"] = {{{{"a"}}}};
    server.replies["SELECT COUNT(*) FROM `shop`.`a`"] = {counts.begin(), counts.end()};
    server.replies[useFrm ? "REPAIR TABLE `a` USE_FRM" : "REPAIR TABLE `a`"] = {
        {answerOf(repairAnswer == "OK" ? "status" : "warning", repairAnswer.toUtf8().constData())}};
    server.open();
    FakeSession session(server);
    RunPlan plan{{{"shop", 1}}, {{"shop", "a"}}, {}, 0};
    markSilentRepairs(session, plan, useFrm);
    Transcript transcript;
    RunResult result;
    RunStatements statements{&MaintenanceCommand::Repair};
    if (useFrm)
        statements.options.variant = "USE_FRM";
    RunEngine engine({&session}, plan, statements, transcript, result);
    QVERIFY(!engine.wait());
    QTEST(transcript.lines.join('\n'), "transcript");
    QTEST(int(result.exitStatus(false, false, false)), "exitStatus");
}

// The observer takes its time over a's answer (as a history waiting for its
// file would): the other session goes on with every table after it
// meanwhile, and the report keeps its order.
void TestRunEngine::aSlowObserverHoldsUpNoOtherSession()
{
    // Held on a's answer until the server has seen d's statement; a run
    // that stalls is let go after 10 s, and fails.
    class SlowOnA : public Transcript {
    public:
        explicit SlowOnA(FakeServer &server) : server_(server) {}
        void statementAnswered(const std::string &database, const MaintenanceCommand &command,
                               const TableOutcome &answer, Severity worst) override
        {
            if (answer.table == "a") {
                holding = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!othersWent && std::chrono::steady_clock::now() < deadline) {
                    const std::vector<std::string> sent = server_.sent();
                    othersWent = std::find(sent.begin(), sent.end(), "CHECK TABLE `d`") != sent.end();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            Transcript::statementAnswered(database, command, answer, worst);
        }
        std::atomic<bool> holding = false;
        bool othersWent = false;

    private:
        FakeServer &server_;
    };
    FakeServer server;
    SlowOnA observer(server);
    // b is answered only once the observer holds a's answer: c and d come
    // after it on b's session.
    server.runStopped = [&] { return observer.holding.load(); };
    server.replies["CHECK TABLE `b`"] = {{.rows = answerOf("status", "OK"), .afterStop = true}};
    const RunPlan plan = shopPlan({"a", "b", "c", "d"});
    FakeSession first(server), second(server);
    RunResult result;
    RunEngine engine({&first, &second}, plan, Check, observer, result);
    server.open();
    QVERIFY(!engine.wait());
    QVERIFY(observer.othersWent);
    QCOMPARE(observer.lines.join('\n'), QString("database shop\ntable 1/4 a\ncheck a\n  status: OK\n"
                                                "table 2/4 b\ncheck b\n  status: OK\ntable 3/4 c\ncheck c\n"
                                                "  status: OK\ntable 4/4 d\ncheck d\n  status: OK"));
}

QTEST_GUILESS_MAIN(TestRunEngine)
#include "tst_run_engine.moc"

// The four table maintenance runs against a real server, driven through the window.
#include "gui/log_pane/log_pane.h"
#include "gui/answer_details.h"
#include "gui/table_picker.h"
#include "support/answer_proxy.h"
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/when_ready.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <memory>


namespace {

// Made once for the whole program: initTestCase gives it to both accounts and connectedWindow logs
// in with it, so the two agree without a password written down here.
const QString Password = QString::fromStdString(SandboxServer::freshPassword());
// Compared as a whole list with enabledButtons(), so a button wrongly left on fails a test just as
// one wrongly left off does.
const QStringList Ready = WindowDriver::CommandButtons;
// What is left after an error box. The run buttons are off here, and
// lostConnectionEndsTheRunAndConnectBringsItBack shows that it takes a Connect to bring them back.
const QStringList AfterFailedRun{"suiButton6"};

// One table of every kind the server offers, views, and awkward names.
const char *const Fixture = R"sql(
DROP DATABASE IF EXISTS bengkel; CREATE DATABASE bengkel; USE bengkel;
CREATE TABLE t_myisam (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM;
CREATE TABLE t_innodb (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB;
CREATE TABLE t_aria (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=Aria;
CREATE TABLE t_memory (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MEMORY;
CREATE TABLE t_csv (id INT NOT NULL, name VARCHAR(20) NOT NULL) ENGINE=CSV;
CREATE TABLE t_archive (id INT, name VARCHAR(20)) ENGINE=ARCHIVE;
CREATE TABLE `menu makan` (id INT) ENGINE=MyISAM;
CREATE TABLE `a``b` (id INT) ENGINE=InnoDB;
CREATE TABLE `select` (id INT) ENGINE=Aria;
CREATE TABLE `menu_ñ` (id INT) ENGINE=MyISAM;
CREATE TABLE `菜单` (id INT) ENGINE=InnoDB;
CREATE TABLE gone (id INT);
CREATE VIEW v_menu AS SELECT id, name FROM t_innodb;
CREATE VIEW v_broken AS SELECT id FROM gone;
DROP TABLE gone;
INSERT INTO t_myisam VALUES (1, 'a'), (2, 'b'); INSERT INTO t_innodb VALUES (1, 'a');
INSERT INTO t_aria VALUES (1, 'a'); INSERT INTO t_memory VALUES (1, 'a');
INSERT INTO t_csv VALUES (1, 'a'); INSERT INTO t_archive VALUES (1, 'a');
)sql";

// The refusals below are compared letter for letter with log lines, so they hold only while the
// session's messages are in English.
const QString NoAnalyze = "The storage engine for the table doesn't support analyze";
const QString NoCheck = "The storage engine for the table doesn't support check";
const QString NoRepair = "The storage engine for the table doesn't support repair";
// In the fixture this is ANALYZE's answer for the MyISAM and Aria tables without rows. Their
// counterparts with rows, t_myisam and t_aria, answer OK, and so does the empty InnoDB table a`b.
const QString UpToDate = "Table is already up to date";
// ANALYZE and REPAIR answer this for a view. CHECK does accept views, so v_menu answers OK there
// and v_broken names the table it lacks.
QString notBaseTable(const QString &view) { return "'bengkel." + view + "' is not of type 'BASE TABLE'"; }

// There is no field for OPTIMIZE because its run logs the progress lines alone, without an answer
// (the -1 in the test's data).
struct Answers {
    QString table, analyze, check, repair; // the first message text of each answer
};

// In the order "show tables" lists them.
const QList<Answers> FixtureAnswers{
    {"a`b", "OK", "OK", NoRepair},
    {"menu makan", UpToDate, "OK", "OK"},
    {"menu_ñ", UpToDate, "OK", "OK"},
    {"select", UpToDate, "OK", "OK"},
    {"t_archive", NoAnalyze, "OK", "OK"},
    {"t_aria", "OK", "OK", "OK"},
    {"t_csv", NoAnalyze, "OK", "OK"},
    {"t_innodb", "OK", "OK", NoRepair},
    {"t_memory", NoAnalyze, NoCheck, NoRepair},
    {"t_myisam", "OK", "OK", "OK"},
    {"v_broken", notBaseTable("v_broken"), "Table 'bengkel.gone' doesn't exist", notBaseTable("v_broken")},
    {"v_menu", notBaseTable("v_menu"), "OK", notBaseTable("v_menu")},
    {"菜单", "OK", "OK", NoRepair},
};

// Takes the name by value because replace() changes the string in place. A backtick within the
// name is doubled: a`b becomes `a``b`, which is the form the general log is compared with.
QString quoted(QString name)
{
    return "`" + name.replace("`", "``") + "`";
}

// Records what the log pane showed each time it was painted.
class PaintWatcher : public QObject {
public:
    // The filter sits on the viewport because a scroll area paints its content there, and the pane
    // itself would not see those paint events. The clock starts now, so the times count from the
    // watcher's construction.
    explicit PaintWatcher(LogPane *pane)
        : pane_(pane)
    {
        pane->viewport()->installEventFilter(this);
        clock.start();
    }
    // One paint event: milliseconds since the watcher was made, and the last line the pane was
    // showing at that moment.
    struct Paint {
        qint64 at;
        QString lastLine;
    };
    // Grows by one entry for each paint event and is not emptied, so a test can ask afterwards
    // whether a line was ever on screen.
    QList<Paint> paints;
    QElapsedTimer clock;

protected:
    // Qt calls this before the viewport handles the event, so the entry tells what is about to be
    // drawn.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // With no line shown the index is -1, for which value() gives an empty string where at()
        // would assert.
        if (event->type() == QEvent::Paint)
            paints.append({clock.elapsed(), pane_->lines().value(pane_->shownLineCount() - 1)});
        // False passes the event on. True would swallow it, and the pane would not be painted
        // while it is watched.
        return false;
    }

private:
    // Watched, not owned. Qt drops the event filter by itself when the watcher is destroyed, so a
    // watcher may live shorter than its pane.
    LogPane *pane_;
};

// Clicks Tables... and, once its dialog is up, hands `use` the dialog and its
// tables' model; `use` closes it.
void withTablePicker(WindowDriver *window, const std::function<void(TablePicker *, QAbstractItemModel *)> &use)
{
    // Looked up afresh on each call, since the dialog may not exist before the click; findChild()
    // gives null until it does.
    const auto picker = [window] { return window->window()->findChild<TablePicker *>("tablePicker"); };
    // Set up before the click so that it is already watching when the dialog appears. Callers read
    // what `use` collected as soon as this function returns, so `use` has to close the dialog with
    // accept() or reject(). The null test comes first because the condition can be asked before
    // there is a dialog.
    const WhenReady open([&] { return picker() && picker()->isVisible(); },
                         [&] { use(picker(), picker()->findChild<QTableView *>("tablesGrid")->model()); });
    window->button("runTables")->click();
}

// Clicks `offer` and answers the repair's question with `answer`; returns
// what it asked.
QString answerTheRepairQuestion(QAbstractButton *offer, QMessageBox::StandardButton answer)
{
    // Stays empty if no question comes up, so a caller that compares the text fails instead of
    // passing unnoticed.
    QString asked;
    // Has to be waiting before the click: the question is modal, and its text is returned right
    // after click(), so the box must be read and answered while that click is still being handled.
    const WhenReady confirm(
        [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            asked = box->text();
            // The text is taken before this click, because answering closes the box. `answer` must
            // be one of the buttons the box offers; button() gives null for any other.
            box->button(answer)->click();
        });
    offer->click();
    return asked;
}

} // namespace

// All tests share one server, one proxy and one history directory, while the window and the
// bengkel database are made anew for each. A test usually connects, clicks, and then compares
// three views of the same run: the window's log, its enabled buttons, and the statements the
// server itself logged. Databases other than bengkel are left as the tests leave them, so a test
// that makes one drops it or allows for finding it.
class TestRuns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void eachRunProcessesEveryTableInOrder_data();
    void eachRunProcessesEveryTableInOrder();
    void secondClickAppendsASecondPass();
    void emptyDatabaseAppendsNothing();
    void checkFindsACrashedTableAndRepairMendsIt();
    void demoDatabaseShowsItsDamageAndRepairMendsIt();
    void deniedStatementEndsTheRunAtTheErrorBox();
    void runOverTheMysqlDatabaseLeavesItsLogTablesAlone();
    void lostConnectionEndsTheRunAndConnectBringsItBack();
    void progressIsOnScreenWhileTheServerWorks();
    void detailsShowEveryRowAndExportWhatTheCommandLineWrites();
    void pickedTablesAndVariantAreWhatTheRunSends();
    void tablesDialogShowsTheHistoryAndRunsOnlyWhatNeedsIt();
    void repairWhatCheckFoundRepairsThoseTablesAlone();
    void hostileNamesAreShownEscapedAndQuoted();
    void answersAreJudgedInEnglishOnAServerOfAnotherLanguage();

private:
    // Null if the connection failed, with the test already marked as failed; callers check the
    // pointer with QVERIFY and return.
    WindowDriver *connectedWindow(const QString &user = "checker", const QString &database = "bengkel");

    // Lives as long as the test object, so the history kept by one test's window is still there
    // for the next one's.
    QTemporaryDir state;
    // Declared before the proxy and the window, and so destroyed after both: nothing is left
    // connected to it when it goes.
    SandboxServer server;
    std::unique_ptr<AnswerProxy> proxy; // where the window connects, for statements that must last
    // The current test's window. The pointers that connectedWindow returns point into it and die
    // when init() or another connectedWindow() replaces it.
    std::unique_ptr<WindowDriver> driver;
};

// The order matters: the proxy needs the port of a server that is already running, and the
// environment has to be set before the first window is made.
void TestRuns::initTestCase()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    proxy = std::make_unique<AnswerProxy>(server.port());
    // kosong stays without tables for emptyDatabaseAppendsNothing. The general log is what
    // statementsFrom() relies on: connectedWindow empties its table, and the tests then compare
    // what has been written since.
    server.sql("CREATE DATABASE kosong; SET GLOBAL general_log = 1");
    server.addUser("checker", Password.toStdString(), "ALL");
    // SELECT alone is enough to connect and list the tables but not for ANALYZE, which also wants
    // INSERT; deniedStatementEndsTheRunAtTheErrorBox depends on that gap.
    server.addUser("viewer", Password.toStdString(), "SELECT");
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock"); // the start connect fails; tests connect by TCP
    QVERIFY(state.isValid());
    qputenv("XDG_STATE_HOME", state.path().toUtf8()); // the windows' run history: this test's own
}

// The previous test's window goes first, so that it is not still around while the fixture drops
// and makes the database again. Only bengkel is renewed here.
void TestRuns::init()
{
    driver.reset();
    server.sql(Fixture);
}

// Goes through the proxy's port, not the server's, so that a test can hold a statement on its way
// with AnswerProxy::Hold.
WindowDriver *TestRuns::connectedWindow(const QString &user, const QString &database)
{
    driver = std::make_unique<WindowDriver>();
    const QString box = driver->connectWith("127.0.0.1", user, Password, QString::number(proxy->port()), database);
    // Two signs of failure: an error box, or a log that does not end with the line for the chosen
    // database, such as "Use bengkel".
    if (!box.isEmpty() || driver->log().last() != "Use " + database) {
        // QFAIL cannot be used here, as it expands to a plain return and this function returns a
        // pointer. qFail() marks the test as failed and the null tells the caller to stop.
        QTest::qFail(qPrintable("could not connect: " + box + driver->log().join('|')), __FILE__, __LINE__);
        return nullptr;
    }
    // Drops what connecting itself sent, so that statementsFrom() begins with the first statement
    // of whatever the test does next.
    server.sql("TRUNCATE mysql.general_log");
    return driver.get();
}

// The buttons' numbers do not follow the order of the commands: CHECK is suiButton4 and REPAIR is
// suiButton2. The other tests use these names without saying which command they start.
void TestRuns::eachRunProcessesEveryTableInOrder_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<int>("answer"); // 0 analyze, 1 check, 2 repair, -1 none

    QTest::newRow("ANALYZE") << "suiButton1" << "ANALYZE TABLE" << "Sedang Menganalisa Table " << 0;
    QTest::newRow("CHECK") << "suiButton4" << "CHECK TABLE" << "Melakukan Cek Table " << 1;
    // OPTIMIZE logs one line for a table where the other three log two, so its run adds 13 lines
    // for the fixture's 13 entries and theirs add 26.
    QTest::newRow("OPTIMIZE") << "suiButton3" << "OPTIMIZE TABLE" << "Optimalkan Table " << -1;
    QTest::newRow("REPAIR") << "suiButton2" << "REPAIR TABLE" << "Memperbaiki Table " << 2;
}

// Builds the expected log and the expected statements side by side from FixtureAnswers, then
// compares both in full, so a table left out, repeated or out of order fails in either list.
void TestRuns::eachRunProcessesEveryTableInOrder()
{
    QFETCH(QString, button);
    QFETCH(QString, statement);
    QFETCH(QString, progress);
    QFETCH(int, answer);

    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    const QStringList connectLines = window->log();
    QCOMPARE(window->click(qPrintable(button)), QString());

    QStringList expectedLog = connectLines;
    // A run without a choice of tables first asks the server for them; the 13 statements that
    // follow make 14 in all.
    QStringList expectedStatements{"show tables"};
    for (const Answers &table : FixtureAnswers) {
        expectedLog << progress + table.table;
        // Only ANALYZE wraps its answer and ends it with a carriage return: "Result : [OK]\r" for
        // a`b. For OPTIMIZE none of the branches applies and the progress line stands alone.
        if (answer == 0)
            expectedLog << "Result : [" + table.analyze + "]\r";
        else if (answer == 1)
            expectedLog << table.check;
        else if (answer == 2)
            expectedLog << table.repair;
        expectedStatements << statement + " " + quoted(table.table);
    }
    QCOMPARE(window->log(), expectedLog);
    // The server's own record of what arrived, independent of what the window says it did. A
    // second "show tables" or a stray query would show up here.
    QCOMPARE(server.statementsFrom("checker"), expectedStatements);
    QCOMPARE(window->enabledButtons(), Ready);

    // The pane shows one line per logged line, the carriage return unseen.
    auto *pane = window->window()->findChild<LogPane *>("Memo1");
    QCOMPARE(pane->toPlainText(), expectedLog.join('\n').remove('\r'));
}

void TestRuns::secondClickAppendsASecondPass()
{
    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    window->click("suiButton4");
    const QStringList firstPass = window->log();
    window->click("suiButton4");
    // Connecting logs four lines, so what follows them is the run: 26 lines for 13 entries. Other
    // tests skip the same four with mid(4).
    const QStringList pass = firstPass.mid(4);
    QCOMPARE(pass.size(), 2 * FixtureAnswers.size());
    // The log is added to, not replaced: 4 + 26 + 26 = 56 lines, the second pass the same as the
    // first.
    QCOMPARE(window->log(), firstPass + pass);
}

void TestRuns::emptyDatabaseAppendsNothing()
{
    WindowDriver *window = connectedWindow("checker", "kosong");
    QVERIFY(window);
    const QStringList connectLines = window->log();
    // All four in one window: an empty run must leave the buttons on, or the next click in this
    // loop would find its own disabled.
    for (const char *button : {"suiButton1", "suiButton4", "suiButton3", "suiButton2"}) {
        QCOMPARE(window->click(button), QString());
        QCOMPARE(window->log(), connectLines);
        QCOMPARE(window->enabledButtons(), Ready);
    }
}

void TestRuns::checkFindsACrashedTableAndRepairMendsIt()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.makeCrashedTable());

    WindowDriver *window = connectedWindow("checker", "rusak");
    QVERIFY(window);
    window->click("suiButton4");
    QCOMPARE(window->log().mid(4, 1), QStringList{"Melakukan Cek Table pesanan"});
    QVERIFY2(window->log().last().startsWith("Size of indexfile is:"), qPrintable(window->log().last()));

    window->click("suiButton2");
    // The check ended at 4 + 2 = 6 lines, so the repair's two start at index 6.
    QCOMPARE(window->log().mid(6), (QStringList{"Memperbaiki Table pesanan", "OK"}));
    // Only the index was damaged, so the repair has to bring back every row; an OK alone would not
    // show that.
    QCOMPARE(server.sql("SELECT COUNT(*) FROM rusak.pesanan")[0][0], std::string("1000"));

    window->click("suiButton4");
    QCOMPARE(window->log().last(), QString("OK"));
}

void TestRuns::demoDatabaseShowsItsDamageAndRepairMendsIt()
{
    server.loadDemo();
    const std::string rows = "SELECT COUNT(*) FROM rumahmakan.detail_pesanan";

    // The positions in the log below follow from the run's length: the connect's 4 lines, then 16
    // for each run, so the runs start at 4, 20, 36 and 52.
    WindowDriver *window = connectedWindow("checker", "rumahmakan");
    QVERIFY(window);
    window->click("suiButton4");
    const QStringList check = window->log().mid(4);
    // Two lines for each entry checked, so 16 lines are eight entries in all.
    QCOMPARE(check.size(), 16); // eight tables and the view
    QCOMPARE(check[0], QString("Melakukan Cek Table detail_pesanan"));
    QVERIFY2(check[1].startsWith("Size of indexfile is:"), qPrintable(check[1]));
    // Without the two lines of detail_pesanan, 14 remain, and each must be a progress line or a
    // plain OK: the damage is in that one table.
    QCOMPARE(check.mid(2).filter(QRegularExpression("^(Melakukan Cek Table .*|OK)$")).size(), 14);

    window->click("suiButton2");
    QCOMPARE(window->log().mid(20, 2), (QStringList{"Memperbaiki Table detail_pesanan", "OK"}));
    QCOMPARE(server.sql(rows)[0][0], std::string("240"));
    window->click("suiButton4");
    QCOMPARE(window->log().mid(36, 2), (QStringList{"Melakukan Cek Table detail_pesanan", "OK"}));

    // Loading again leaves the existing database alone.
    server.loadDemo();
    // Had the second load made the database again, its damage would be back and this check would
    // find it. An OK shows that the repaired table was kept.
    window->click("suiButton4");
    QCOMPARE(window->log().mid(52, 2), (QStringList{"Melakukan Cek Table detail_pesanan", "OK"}));
}

void TestRuns::deniedStatementEndsTheRunAtTheErrorBox()
{
    WindowDriver *window = connectedWindow("viewer");
    QVERIFY(window);
    const QStringList connectLines = window->log();
    // click() returns the text of the error box. The server refuses ANALYZE for lack of the INSERT
    // privilege, so the message names INSERT and not ANALYZE.
    const QString box = window->click("suiButton1");
    QVERIFY2(box.startsWith("Database error 1142: INSERT command denied to user 'viewer'@"), qPrintable(box));
    // The first table failed: its progress line stays, nothing after it.
    QCOMPARE(window->log(), connectLines + QStringList{"Sedang Menganalisa Table a`b"});
    QCOMPARE(window->enabledButtons(), AfterFailedRun);
    QCOMPARE(server.statementsFrom("checker").size(), 0); // viewer is not "checker"

    // CHECK needs no more than SELECT, but the buttons stay off until a connect.
    window->click("suiButton4");
    // Still the connect's lines and the one progress line: the click on a disabled button started
    // nothing.
    QCOMPARE(window->log().size(), connectLines.size() + 1);
}

// While a statement works on an active log table, every session's query
// waits for its turn to be logged: a REPAIR of a general log of 300,000 rows
// stalled another session's "select 1" for 1.5 s. A run over the mysql
// database leaves the log tables out, as the command line does.
void TestRuns::runOverTheMysqlDatabaseLeavesItsLogTablesAlone()
{
    // The test's precondition: the log tables are in use only while the log is on and written to
    // tables. Otherwise leaving them out would prove little.
    QCOMPARE(server.sql("SELECT @@general_log, @@log_output"), (SandboxServer::Rows{{"1", "TABLE"}}));
    WindowDriver *window = connectedWindow("checker", "mysql");
    QVERIFY(window);
    const QStringList connectLines = window->log();
    QCOMPARE(window->click("suiButton2"), QString());
    QCOMPARE(window->enabledButtons(), Ready);
    const QStringList run = window->log().mid(connectLines.size());
    // Two ordinary tables of that database, to show that the run did go through it. An empty run
    // would pass the checks for absent log tables below.
    QVERIFY2(run.contains("Memperbaiki Table db") && run.contains("Memperbaiki Table proc"), qPrintable(run.join('|')));
    QVERIFY2(run.filter(QRegularExpression("Table (general|slow)_log$")).isEmpty(), qPrintable(run.join('|')));
    const QStringList statements = server.statementsFrom("checker");
    QVERIFY(statements.contains("REPAIR TABLE `db`"));
    // Checked at the server as well as in the log, since a table could be worked on without a
    // progress line. The backtick ties the match to the end of a quoted name.
    QVERIFY2(statements.filter("_log`").isEmpty(), qPrintable(statements.join('|')));
}

void TestRuns::lostConnectionEndsTheRunAndConnectBringsItBack()
{
    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    const QStringList connectLines = window->log();
    QString box;
    {
        // The proxy stops at the statement for t_csv and the callback ends the window's session
        // meanwhile, so the connection breaks at a known table and not wherever the run happens to
        // be.
        AnswerProxy::Hold lock(*proxy, " TABLE `t_csv`", 50, [this] {
            // Runs over the test's own connection, not the window's. The first row is the right
            // session because init() has removed the earlier window, which leaves one window
            // logged in as checker.
            server.sql("KILL " + server.sql("SELECT id FROM information_schema.processlist WHERE user = 'checker'")
                                     .at(0).at(0));
        });
        box = window->click("suiButton4");
        // Without this, a name that no statement contains would leave the session alive and the
        // failure below hard to understand.
        QVERIFY(lock.reached);
    }
    // Either message may come first: the client finding the connection closed, or the server's
    // notice that it was killed.
    QVERIFY2(box.startsWith("Database error 2013: Lost connection") || box.startsWith("Database error 1927:"),
             qPrintable(box));
    // Everything up to the table it was killed at stays, that table's progress line included.
    QStringList expected = connectLines;
    // The six entries listed before t_csv, from a`b to t_aria, were answered and have both their
    // lines.
    for (const Answers &table : FixtureAnswers.mid(0, 6))
        expected << "Melakukan Cek Table " + table.table << table.check;
    expected << "Melakukan Cek Table t_csv";
    QCOMPARE(window->log(), expected);
    QCOMPARE(window->enabledButtons(), AfterFailedRun);

    // An edit and Connect bring the run buttons back; KELUAR waits for a run.
    window->type("Edit5", "bengkel");
    // Connect is off while nothing has changed; typing in a field turns it on, even when the text
    // is the same as before.
    QCOMPARE(window->click("Button1"), QString());
    QCOMPARE(window->enabledButtons(), WindowDriver::RunButtons + QStringList{"suiButton6"});
    QCOMPARE(window->click("suiButton4"), QString());
    // The log started afresh with the Connect: its 4 lines and the run's 26, with nothing of the
    // broken run before them.
    QCOMPARE(window->log().size(), 4 + 2 * FixtureAnswers.size());
    QCOMPARE(window->enabledButtons(), Ready);
}

void TestRuns::progressIsOnScreenWhileTheServerWorks()
{
    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    PaintWatcher watcher(window->window()->findChild<LogPane *>("Memo1"));
    // Looks through everything painted so far, not only the latest paint, so a line that was on
    // screen briefly still counts.
    auto painted = [&watcher] {
        return std::any_of(watcher.paints.begin(), watcher.paints.end(), [](const PaintWatcher::Paint &paint) {
            return paint.lastLine == "Memperbaiki Table t_myisam";
        });
    };
    bool shownWhileWaiting = false;
    {
        // Held until the line is painted, or for 20 seconds at most.
        AnswerProxy::Hold lock(*proxy, " TABLE `t_myisam`", 20000);
        // Declared after the hold it refers to, and so destroyed before it. Releasing from here is
        // what lets the run continue: the line has to be painted while the answer is still
        // outstanding.
        const WhenReady release([&] { return lock.reached && painted(); }, [&] {
            shownWhileWaiting = true;
            lock.release();
        });
        window->click("suiButton2");
        // Tells a run that did not come to t_myisam from one that came there but did not paint its
        // line.
        QVERIFY(lock.reached);
    }
    QCOMPARE(window->log().last(), NoRepair); // the run went on to the end
    QCOMPARE(window->enabledButtons(), Ready);
    // While the server held the run at t_myisam, that line was already painted.
    QVERIFY(shownWhileWaiting);
}

void TestRuns::detailsShowEveryRowAndExportWhatTheCommandLineWrites()
{
    // A database of one damaged table, so that the dialog, both exports and the command line all
    // have the same few rows to show.
    QVERIFY_THROWS_NO_EXCEPTION(server.makeCrashedTable());
    QTemporaryDir files;
    writePasswordFile(files.path(), Password.toStdString());
    // Runs the real program with the same account on the same server, directly and not through the
    // proxy. It is called twice: first to bring the table into its settled state, then for the
    // output the export is compared with.
    const auto commandLine = [&] {
        return runProgram(QStringList{"--check", "--json"} + loginArguments(files.path(), server.port())
                              + QStringList{"rusak"},
                          programEnvironment(files.path()));
    };
    // Its first check marks the table crashed; every check after it answers
    // the same three rows.
    QCOMPARE(commandLine().exitCode, 3); // a table answered an error

    WindowDriver *window = connectedWindow("checker", "rusak");
    QVERIFY(window);
    QVERIFY(!window->button("runDetails")->isVisible()); // no run yet
    QCOMPARE(window->click("suiButton4"), QString());
    const Finished expected = commandLine();
    QCOMPARE(expected.exitCode, 3);

    window->button("runDetails")->click();
    auto *details = window->window()->findChild<AnswerDetails *>("answerDetails");
    QVERIFY(details);
    QTRY_VERIFY(details->isVisible());
    auto *grid = details->findChild<QTableView *>("detailsGrid");
    // Called on the spot, so it holds the rows as they are before the filter below changes the
    // model.
    const QStringList gridRows = [grid] {
        QStringList rows;
        for (int row = 0; row < grid->model()->rowCount(); ++row) {
            QStringList fields;
            for (int column = 0; column < grid->model()->columnCount(); ++column)
                fields.append(grid->model()->index(row, column).data().toString());
            rows.append(fields.join('|'));
        }
        return rows;
    }();
    QCOMPARE(gridRows.size(), 3);
    QCOMPARE(gridRows[0], QString("pesanan|check|warning|Table is marked as crashed"));
    QVERIFY2(gridRows[1].startsWith("pesanan|check|error|Size of indexfile is:"), qPrintable(gridRows[1]));
    QCOMPARE(gridRows[2], QString("pesanan|check|error|Corrupt"));

    // Filtered by message type: the two errors alone; Copy takes what is shown.
    auto *filter = details->findChild<QComboBox *>("detailsFilter");
    // findText() gives -1 for a missing entry. Above 0 means the type is offered and is not the
    // first entry.
    QCOMPARE(filter->findText("error") > 0, true);
    filter->setCurrentIndex(filter->findText("error"));
    QCOMPARE(grid->model()->rowCount(), 2);
    // Tab-separated with a line feed after each row and no heading, so two rows are exactly two
    // line feeds.
    QVERIFY(details->copiedText().endsWith("pesanan\tcheck\terror\tCorrupt\n"));
    QCOMPARE(details->copiedText().count('\n'), 2);

    // The JSON export is the command line's table lines (their times apart);
    // the CSV holds the same rows.
    const auto withoutSeconds = [](const QString &lines) {
        // Reads one JSON object from each line. The seconds differ from run to run and are taken
        // out, and the line with a summary is left out because only the table lines are compared.
        QList<QJsonObject> objects;
        for (const QString &line : lines.split('\n', Qt::SkipEmptyParts)) {
            QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            object.remove("seconds");
            if (!object.contains("summary"))
                objects.append(object);
        }
        return objects;
    };
    const QString jsonPath = files.filePath("answers.json"), csvPath = files.filePath("answers.csv");
    QVERIFY_THROWS_NO_EXCEPTION(details->exportTo(jsonPath, AnswerDetails::Format::Json));
    QVERIFY_THROWS_NO_EXCEPTION(details->exportTo(csvPath, AnswerDetails::Format::Csv));
    QFile json(jsonPath), csv(csvPath);
    QVERIFY(json.open(QIODevice::ReadOnly) && csv.open(QIODevice::ReadOnly));
    const QList<QJsonObject> exported = withoutSeconds(QString::fromUtf8(json.readAll()));
    // One object for the one table; the loop over its rows below relies on that index.
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported, withoutSeconds(expected.out));
    // Put together from the JSON export, so the two formats are held to the same rows. Lines end
    // in CRLF, and the fields are joined without quotes, which fits only while no message needs
    // them.
    QString expectedCsv = "database,table,Op,Msg_type,Msg_text\r\n";
    for (const QJsonValue row : exported[0]["rows"].toArray())
        expectedCsv += "rusak,pesanan," + row["Op"].toString() + ',' + row["Msg_type"].toString() + ','
                       + row["Msg_text"].toString() + "\r\n";
    QCOMPARE(QString::fromUtf8(csv.readAll()), expectedCsv);

    // A file that cannot be written is an error, not a silent loss.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             details->exportTo(files.filePath("no/such/folder/a.csv"), AnswerDetails::Format::Csv));

    // Esc closes the dialog; a Connect forgets the run.
    QTest::keyClick(grid, Qt::Key_Escape);
    QTRY_VERIFY(!details->isVisible());
    // Nothing was edited, so Connect is off; it is enabled by hand to connect again with the same
    // fields.
    window->button("Button1")->setEnabled(true);
    window->click("Button1");
    QVERIFY(!window->button("runDetails")->isVisible());
}

void TestRuns::pickedTablesAndVariantAreWhatTheRunSends()
{
    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    auto *choice = window->window()->findChild<QLabel *>("runChoice");
    QVERIFY(window->button("runTables")->isVisible());
    QVERIFY(!choice->isVisible());

    QStringList engines;
    // The first loop has to come before the filter is set, since it notes name, engine and row
    // count for all 13 entries and the filter hides most of them.
    withTablePicker(window, [&](TablePicker *picker, QAbstractItemModel *tables) {
        for (int row = 0; row < tables->rowCount(); ++row)
            engines.append(tables->index(row, 0).data().toString() + ' ' + tables->index(row, 1).data().toString()
                           + ' ' + tables->index(row, 2).data().toString());
        // Those the filter shows, all at once; then one more by its box.
        picker->findChild<QLineEdit *>("tablesFilter")->setText("t_m");
        // Ticks only what "t_m" leaves visible: t_memory and t_myisam.
        picker->findChild<QAbstractButton *>("tablesAll")->click();
        // t_aria does not match the filter and can be found only once it is cleared. The two ticks
        // made under the filter have to survive this.
        picker->findChild<QLineEdit *>("tablesFilter")->clear();
        for (int row = 0; row < tables->rowCount(); ++row)
            if (tables->index(row, 0).data() == "t_aria")
                tables->setData(tables->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        picker->findChild<QCheckBox *>("CHECK QUICK")->setChecked(true);
        picker->accept();
    });
    QCOMPARE(engines.size(), FixtureAnswers.size());
    QVERIFY2(engines.contains("t_myisam MyISAM 2"), qPrintable(engines.join('|')));
    // A view has the word "view" for its engine and no row count, hence the space at the end.
    QVERIFY2(engines.contains("v_menu view "), qPrintable(engines.join('|')));
    QCOMPARE(choice->text(), QString("3 of 13 tables; CHECK QUICK"));
    QVERIFY(choice->isVisible());

    // Opened again, the dialog shows the choice in force; Cancel keeps it.
    QStringList ticked;
    bool quickTicked = false;
    // Reads the ticks from the dialog itself, as the label could be right while the dialog had
    // forgotten them.
    withTablePicker(window, [&](TablePicker *picker, QAbstractItemModel *tables) {
        for (int row = 0; row < tables->rowCount(); ++row)
            if (tables->index(row, 0).data(Qt::CheckStateRole) == Qt::Checked)
                ticked.append(tables->index(row, 0).data().toString());
        quickTicked = picker->findChild<QCheckBox *>("CHECK QUICK")->isChecked();
        picker->reject();
    });
    // In the order of the list, not in the order they were ticked, which had t_aria last.
    QCOMPARE(ticked, (QStringList{"t_aria", "t_memory", "t_myisam"}));
    QVERIFY(quickTicked);
    QCOMPARE(choice->text(), QString("3 of 13 tables; CHECK QUICK"));

    // The dialog was opened twice since the log was last emptied; this leaves the run's statements
    // alone to compare.
    server.sql("TRUNCATE mysql.general_log");
    QCOMPARE(window->click("suiButton4"), QString());
    // No "show tables" this time: with tables picked, the run sends only their statements.
    QCOMPARE(server.statementsFrom("checker"),
             (QStringList{"CHECK TABLE `t_aria` QUICK", "CHECK TABLE `t_memory` QUICK", "CHECK TABLE `t_myisam` QUICK"}));
    // QUICK changes the statement but not the progress line. t_memory was picked although its
    // engine refuses CHECK, and the refusal is logged like any other answer.
    QCOMPARE(window->log().mid(4), (QStringList{"Melakukan Cek Table t_aria", "OK", "Melakukan Cek Table t_memory", NoCheck,
                                                "Melakukan Cek Table t_myisam", "OK"}));
    // Other runs take the tables, not CHECK's variant.
    server.sql("TRUNCATE mysql.general_log");
    QCOMPARE(window->click("suiButton1"), QString());
    QCOMPARE(server.statementsFrom("checker"),
             (QStringList{"ANALYZE TABLE `t_aria`", "ANALYZE TABLE `t_memory`", "ANALYZE TABLE `t_myisam`"}));

    // A Connect forgets the choice: the next run covers every table again.
    window->button("Button1")->setEnabled(true);
    window->click("Button1");
    QVERIFY(!choice->isVisible());
    server.sql("TRUNCATE mysql.general_log");
    QCOMPARE(window->click("suiButton4"), QString());
    const QStringList sent = server.statementsFrom("checker");
    // "show tables" and 13 checks, 14 in all: the run lists the tables itself again.
    QCOMPARE(sent.size(), 1 + FixtureAnswers.size());
    QCOMPARE(sent.first(), QString("show tables"));
    // Without QUICK at its end, which shows that the variant was forgotten together with the
    // tables.
    QCOMPARE(sent[1], QString("CHECK TABLE `a``b`"));
}

void TestRuns::tablesDialogShowsTheHistoryAndRunsOnlyWhatNeedsIt()
{
    WindowDriver *window = connectedWindow();
    QVERIFY(window);
    // Past the second the fixture changed the tables in (a change is known
    // to the second), every table checked, and kept.
    QTest::qWait(1000);
    // This run is what the dialog reads back: it gives every entry a last check, good for t_myisam
    // and bad for v_broken.
    QCOMPARE(window->click("suiButton4"), QString());

    QMap<QString, QString> lastCheck, needs;
    withTablePicker(window, [&](TablePicker *picker, QAbstractItemModel *tables) {
        for (int row = 0; row < tables->rowCount(); ++row) {
            // The columns are named through the model's own enum, so the test still reads the
            // right ones if their order changes.
            const QString name = tables->index(row, TableChoiceModel::Name).data().toString();
            lastCheck[name] = tables->index(row, TableChoiceModel::LastCheck).data().toString();
            needs[name] = tables->index(row, TableChoiceModel::Needs).data().toString();
        }
        picker->findChild<QCheckBox *>("onlyNeeded")->setChecked(true);
        picker->accept();
    });
    QVERIFY2(lastCheck["t_myisam"].contains(QRegularExpression("^\\d+ s ago, ok$")), qPrintable(lastCheck["t_myisam"]));
    QVERIFY2(lastCheck["v_broken"].contains(QRegularExpression("^\\d+ s ago, error$")), qPrintable(lastCheck["v_broken"]));
    // Only CHECK is ruled out; the column may still name another command the table needs.
    QVERIFY2(!needs["t_myisam"].contains("CHECK"), qPrintable(needs["t_myisam"]));
    QVERIFY2(needs["v_broken"].contains(QRegularExpression("CHECK: the last check, \\d+ s ago, found damage")),
             qPrintable(needs["v_broken"]));
    QCOMPARE(window->window()->findChild<QLabel *>("runChoice")->text(), QString("only what needs it"));

    server.sql("TRUNCATE mysql.general_log");
    QCOMPARE(window->click("suiButton4"), QString());
    const QStringList sent = server.statementsFrom("checker");
    // A sound table checked since its last change is left out, while one whose last check found
    // damage is checked again however recent that was.
    QVERIFY2(sent.contains("CHECK TABLE `v_broken`") && !sent.contains("CHECK TABLE `t_myisam`"),
             qPrintable(sent.join('|')));
    const QString count = window->window()->findChild<QLabel *>("runCount")->text();
    QVERIFY2(count.contains(QRegularExpression(" tables, \\d+ not needed$")), qPrintable(count));
}

void TestRuns::repairWhatCheckFoundRepairsThoseTablesAlone()
{
    // A MyISAM table whose data file lost its second half, beside sound ones.
    server.sql("DROP DATABASE IF EXISTS campur; CREATE DATABASE campur; USE campur;"
               "CREATE TABLE hilang (id INT PRIMARY KEY, item VARCHAR(40)) ENGINE=MyISAM;"
               "INSERT INTO hilang SELECT seq, CONCAT('item ', seq) FROM seq_1_to_1000;"
               "CREATE TABLE utuh (id INT PRIMARY KEY) ENGINE=InnoDB; INSERT INTO utuh VALUES (1);"
               "CREATE TABLE juga (id INT PRIMARY KEY) ENGINE=MyISAM; FLUSH TABLES");
    // The script above ended with FLUSH TABLES, so the server has closed the table's files; they
    // can be cut from outside, and the server will open the shortened file.
    QFile data(server.dataDir() + "/campur/hilang.MYD");
    QVERIFY(data.resize(data.size() / 2));

    WindowDriver *window = connectedWindow("checker", "campur");
    QVERIFY(window);
    QVERIFY(!window->button("runRepairFound")->isVisible());
    QCOMPARE(window->click("suiButton4"), QString());
    // The button is there all along and only shown when a check has found something to repair; its
    // text counts the tables.
    QAbstractButton *offer = window->button("runRepairFound");
    QVERIFY(offer->isVisible());
    QCOMPARE(offer->text(), QString("Repair 1 table..."));

    server.sql("TRUNCATE mysql.general_log");
    const QStringList logBefore = window->log();
    QCOMPARE(answerTheRepairQuestion(offer, QMessageBox::Yes),
             QString("REPAIR TABLE `hilang`, then CHECK TABLE each of them again."));
    const QStringList sent = server.statementsFrom("checker");
    // Two queries to plan the repair, then one REPAIR and one CHECK. The sound tables juga and
    // utuh must not appear.
    QCOMPARE(sent.size(), 4);
    QVERIFY2(sent[0].contains("information_schema.TABLES"), qPrintable(sent[0]));
    // Which of them drop rows without a word (CSV, ARCHIVE): none, so no row is counted.
    QVERIFY2(sent[1].startsWith("SELECT TABLE_NAME FROM information_schema.TABLES") && sent[1].contains("ENGINE IN"),
             qPrintable(sent[1]));
    QCOMPARE(sent.mid(2), (QStringList{"REPAIR TABLE `hilang`", "CHECK TABLE `hilang`"}));
    QCOMPARE(window->log().mid(logBefore.size(), 1), QStringList{"Memperbaiki Table hilang"});
    // The check that follows the repair is logged like an ordinary one, so the log ends with the
    // proof that the table is sound again.
    QCOMPARE(window->log().mid(window->log().size() - 2), (QStringList{"Melakukan Cek Table hilang", "OK"}));
    // The rows the repair could not read, as --auto-repair reports them.
    const int left = std::stoi(server.sql("SELECT COUNT(*) FROM campur.hilang")[0][0]);
    // Some rows must be lost and some saved, or the count below would be tested on a trivial case.
    QVERIFY(left > 0 && left < 1000);
    auto *lost = window->window()->findChild<QLabel *>("runRowsLost");
    QVERIFY(lost->isVisible());
    // The expected number comes from the table itself: with 499 of the 1000 rows left, the label
    // would have to say 501.
    QCOMPARE(lost->text(), QString("%1 rows lost in the repair of 1 table").arg(1000 - left));
    QVERIFY(!offer->isVisible()); // the repair's own run offers nothing
    QCOMPARE(window->enabledButtons(), Ready);
    server.sql("DROP DATABASE campur");
}

// Names with a right-to-left override, a comma and a line feed: shown as the
// command line writes them, in the log, the Tables dialog and the repair's
// question, which quotes them.
void TestRuns::hostileNamesAreShownEscapedAndQuoted()
{
    // LIKE takes over the MyISAM engine and the index of `a,b`, so both of these tables get an
    // index file that can be damaged; the InnoDB table with the line feed has none and stays
    // sound.
    server.sql("DROP DATABASE IF EXISTS jebak; CREATE DATABASE jebak; USE jebak;"
               "CREATE TABLE `a,b` (id INT PRIMARY KEY, item VARCHAR(40), KEY (item)) ENGINE=MyISAM;"
               "CREATE TABLE `rtl\u202eevil` LIKE `a,b`;"
               "INSERT INTO `a,b` SELECT seq, CONCAT('item ', seq) FROM seq_1_to_100;"
               "INSERT INTO `rtl\u202eevil` SELECT * FROM `a,b`;"
               "CREATE TABLE `two\nlines` (id INT) ENGINE=InnoDB; FLUSH TABLES");
    // Found by their extension, because the server encodes unusual characters in file names.
    // Cutting both files makes CHECK report the two tables, which brings up the offer to repair
    // them.
    for (const QString &index : QDir(server.dataDir() + "/jebak").entryList({"*.MYI"}))
        QVERIFY(QFile::resize(server.dataDir() + "/jebak/" + index, 1024));

    WindowDriver *window = connectedWindow("checker", "jebak");
    QVERIFY(window);
    QCOMPARE(window->click("suiButton4"), QString());
    const QStringList log = window->log();
    QVERIFY2(log.contains("Melakukan Cek Table rtl\\u202eevil") && log.contains("Melakukan Cek Table two\\x0alines")
                 && log.contains("Melakukan Cek Table a,b"),
             qPrintable(log.join('|')));
    // Goes over every line, since a raw override or line feed could also come in through an
    // answer's text and not just through the progress lines.
    for (const QString &line : log)
        QVERIFY2(!line.contains(QChar(0x202e)) && !line.contains('\n'), qPrintable(line));

    QStringList names;
    withTablePicker(window, [&](TablePicker *picker, QAbstractItemModel *tables) {
        for (int row = 0; row < tables->rowCount(); ++row)
            names << tables->index(row, TableChoiceModel::Name).data().toString();
        picker->reject();
    });
    QCOMPARE(names, (QStringList{"a,b", "rtl\\u202eevil", "two\\x0alines"}));

    // The backticks keep the comma inside `a,b` apart from the one between two names. Cancel is
    // enough, as only the wording is tested here.
    QCOMPARE(answerTheRepairQuestion(window->button("runRepairFound"), QMessageBox::Cancel),
             QString("REPAIR TABLE `a,b`, `rtl\\u202eevil`, then CHECK TABLE each of them again."));
    server.sql("DROP DATABASE jebak");
}

// A server whose messages are in German: the window asks for English ones
// first, so that a view's REPAIR ("is not BASE TABLE") is a note, as on the
// command line, not an error.
void TestRuns::answersAreJudgedInEnglishOnAServerOfAnotherLanguage()
{
    // A global lc_messages applies to sessions opened after it, so it has to be set before the
    // window connects below.
    server.sql("DROP DATABASE IF EXISTS bahasa; CREATE DATABASE bahasa; USE bahasa;"
               "CREATE TABLE i (a INT) ENGINE=InnoDB; CREATE VIEW v AS SELECT * FROM i;"
               "SET GLOBAL lc_messages = 'de_DE'; TRUNCATE mysql.general_log");
    // Puts the language back from its destructor, because a failing QCOMPARE returns from the
    // function at once and later tests compare English messages.
    const struct English {
        SandboxServer &server;
        ~English() { server.sql("SET GLOBAL lc_messages = 'en_US'"); }
    } english{server};
    // Not connectedWindow(), which empties the general log after connecting: the session's first
    // statement is what is looked at here.
    driver = std::make_unique<WindowDriver>();
    QCOMPARE(driver->connectWith("127.0.0.1", "checker", Password, QString::number(server.port()), "bahasa"),
             QString());
    // value(0) gives an empty string when nothing was logged, so the comparison fails instead of
    // asserting. The last setting sits in a comment that MariaDB executes from a given version on
    // and other servers skip.
    QCOMPARE(server.statementsFrom("checker").value(0), QString("SET SESSION lc_messages = 'en_US', lock_wait_timeout = 0 /*M!100101 , max_statement_time = 0*/"));

    QCOMPARE(driver->click("suiButton2"), QString());
    const QStringList log = driver->log();
    QVERIFY2(log.contains("Memperbaiki Table v") && log.contains("'bahasa.v' is not of type 'BASE TABLE'"),
             qPrintable(log.join('|')));
    QVERIFY2(log.contains("The storage engine for the table doesn't support repair"), qPrintable(log.join('|')));
    // Both refusals, the engine's for i and the one for the view v, count as notes: 0 errors and 2
    // notes.
    QCOMPARE(driver->button("runErrors")->text(), QString("Errors: 0"));
    const QLabel *notes = driver->window()->findChild<QLabel *>("runNotes");
    QCOMPARE(notes->text(), QString("Notes: 2"));
    driver->button("runDetails")->click();
    auto *details = driver->window()->findChild<AnswerDetails *>("answerDetails");
    QVERIFY(details);
    QTRY_VERIFY(details->isVisible());
    const QString rows = details->copiedText();
    // The details keep the server's own type, "Error" for the view, although the run counts that
    // row as a note.
    QVERIFY2(rows.contains("v\trepair\tError\t'bahasa.v' is not of type 'BASE TABLE'")
                 && rows.contains("i\trepair\tnote\tThe storage engine for the table doesn't support repair"),
             qPrintable(rows));
    details->close();
    server.sql("DROP DATABASE bahasa");
}

// Unlike the guiless main, this one makes a QApplication before the tests run, which the widgets
// here need.
QTEST_MAIN(TestRuns)
#include "tst_runs.moc"

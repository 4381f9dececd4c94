// How far a run and its statement are: the window's status area, the
// taskbar entry (on a private session bus) and the terminal's progress line,
// against a server that reports the progress of long statements every second.
#include "gui/log_pane/log_pane.h"
#include "support/answer_proxy.h"
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/when_ready.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <QTimer>

namespace {

const std::string Password = SandboxServer::freshPassword();

// Rows enough that the server repairs the table for several seconds.
constexpr int BigTableRows = 1500000;

// What the status area showed at one moment.
struct Glimpse {
    QString count, stage;
    int runValue = 0, runMaximum = 0;
    int statementValue = -1; // -1: no statement progress on show
};

// The text of the status area's label `name`, "" while it is hidden.
QString shownText(const MaintenanceWindow *window, const char *name)
{
    const auto *label = window->findChild<QLabel *>(name);
    return label->isVisible() ? label->text() : QString();
}

// Looks at the status area every 20 ms while the window runs.
class StatusWatcher {
public:
    explicit StatusWatcher(MaintenanceWindow *window)
        : window_(window)
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { glimpses.append(look()); });
        timer_.start();
    }
    Glimpse look() const
    {
        const auto *statement = window_->findChild<QProgressBar *>("statementProgress");
        const auto *run = window_->findChild<QProgressBar *>("runProgress");
        return {shownText(window_, "runCount"), shownText(window_, "statementStage"), run->value(), run->maximum(),
                statement->isVisible() ? statement->value() : -1};
    }

    QList<Glimpse> glimpses;

private:
    MaintenanceWindow *window_;
    QTimer timer_;
};

// The launcher-entry signals that reach a listener on the session bus.
class TaskbarListener : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> updates;
public slots:
    void update(const QString &app, const QVariantMap &properties)
    {
        if (app == QLatin1String("application://check-database.desktop"))
            updates.append(properties);
    }
};

// The accessible objects of `root`'s tree with `role`.
QList<QAccessibleInterface *> accessibleWithRole(QAccessibleInterface *root, QAccessible::Role role)
{
    QList<QAccessibleInterface *> found;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (child->role() == role)
            found.append(child);
        found += accessibleWithRole(child, role);
    }
    return found;
}

} // namespace

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void longRepairShowsItsStagesInTheWindow();
    void terminalShowsTheStageAndStandardOutputStaysTheSame();
    void terminalNamesTheTableOfEachReport();
    void statusAreaFollowsARunAndSumsItUp();
    void errorsCountLeadsToEachTableWithAnError();
    void repairThatLostRowsSaysSo();
    void taskbarShowsTheRun();

private:
    void connectTo(WindowDriver &driver, const QString &database);
    // rusak.pesanan (its index cut), rusak.catatan (3000 rows, its data
    // cut to a third) and a healthy rusak.zz.
    void makeTwoCrashedTables();

    SandboxServer server;
    std::unique_ptr<AnswerProxy> proxy; // where the window connects, for statements that must last
    QTemporaryDir home;
    QProcess sessionBus;
    TaskbarListener taskbar;
};

void TestProgress::initTestCase()
{
    QVERIFY(home.isValid());
    // A session bus of the test's own, there before the first window.
    sessionBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY(sessionBus.waitForReadyRead(10000));
    const QByteArray address = sessionBus.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection listener = QDBusConnection::connectToBus(QString::fromLatin1(address), "listener");
    QVERIFY(listener.isConnected());
    QVERIFY(listener.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &taskbar,
                             SLOT(update(QString,QVariantMap))));

    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    proxy = std::make_unique<AnswerProxy>(server.port());
    server.sql("SET GLOBAL progress_report_time = 1; CREATE DATABASE gudang; USE gudang;"
               "CREATE TABLE besar (id INT PRIMARY KEY, kode INT, nama VARCHAR(32), KEY (kode), KEY (nama))"
               " ENGINE=Aria;"
               "INSERT INTO besar SELECT seq, seq * 7919 % 1000003, MD5(seq) FROM seq_1_to_"
               + std::to_string(BigTableRows));
    server.addUser("checker", Password, "ALL");
    writePasswordFile(home.path(), Password);
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock"); // the window connects by TCP
}

void TestProgress::cleanupTestCase()
{
    sessionBus.kill();
    sessionBus.waitForFinished();
}

void TestProgress::connectTo(WindowDriver &driver, const QString &database)
{
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", QString::fromStdString(Password),
                                QString::number(proxy->port()), database),
             QString());
    QCOMPARE(driver.log().last(), "Use " + database);
}

void TestProgress::longRepairShowsItsStagesInTheWindow()
{
    WindowDriver driver;
    connectTo(driver, "gudang");
    const qsizetype before = driver.log().size();
    StatusWatcher watcher(driver.window());
    QCOMPARE(driver.click("suiButton2"), QString());

    // Stages and a rising percent came while the statement ran.
    QList<Glimpse> reported;
    for (const Glimpse &glimpse : watcher.glimpses)
        if (glimpse.statementValue >= 0)
            reported.append(glimpse);
    QVERIFY2(reported.size() >= 2, qPrintable(QString::number(watcher.glimpses.size())));
    static const QRegularExpression stage("^Stage [1-9] of [1-9]: \\S.*$");
    QVERIFY2(stage.match(reported.first().stage).hasMatch(), qPrintable(reported.first().stage));
    bool rose = false;
    for (qsizetype i = 1; i < reported.size(); ++i)
        rose |= reported[i].stage == reported[i - 1].stage && reported[i].statementValue > reported[i - 1].statementValue;
    QVERIFY(rose);
    QCOMPARE(reported.first().count, QString("table 1 of 1"));

    // Nothing of it in the log, nor in what copy or assistive technology read.
    QCOMPARE(driver.log().mid(before), (QStringList{"Memperbaiki Table besar", "OK"}));
    QVERIFY(!driver.window()->findChild<LogPane *>("Memo1")->toPlainText().contains("Stage"));
}

void TestProgress::terminalShowsTheStageAndStandardOutputStaysTheSame()
{
    const QStringList arguments = QStringList{"--repair"} + loginArguments(home.path(), server.port()) + QStringList{"gudang", "besar"};
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << "'" + argument + "'";
    // Standard error on a terminal (script(1) gives it one), standard output
    // into a file.
    const QString outFile = home.filePath("repair.out");
    QProcess terminal;
    terminal.setProcessEnvironment(programEnvironment(home.path()));
    terminal.start("script", {"-qec", QString(CHECKDB_PROGRAM) + " " + quoted.join(' ') + " >'" + outFile + "'",
                              "/dev/null"});
    QVERIFY(terminal.waitForFinished(120000));
    QCOMPARE(terminal.exitCode(), 0);
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    static const QRegularExpression progress("REPAIR table 1 of 1 \\d+:\\d\\d\\.\\d\\d besar Stage [1-9] of [1-9]: [^\\r]+ \\d+\\.\\d %");
    QVERIFY2(progress.match(shown).hasMatch(), qPrintable(shown.left(2000)));

    // Standard output is that of a run with no terminal and no progress.
    QFile out(outFile);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const Finished plain = runProgram(arguments, programEnvironment(home.path()));
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(QString::fromUtf8(out.readAll()), plain.out);
    QCOMPARE(plain.out, QString("Memperbaiki Table besar\nOK\n"));
}

void TestProgress::terminalNamesTheTableOfEachReport()
{
    // Two long REPAIRs at once, on two connections, the second table a third
    // of the first, so that their percents differ: each report under the name
    // of its own table, its percent never going back within a stage.
    server.sql("DROP TABLE IF EXISTS gudang.besar2; CREATE TABLE gudang.besar2 LIKE gudang.besar;"
               "INSERT INTO gudang.besar2 SELECT * FROM gudang.besar WHERE id <= " + std::to_string(BigTableRows / 3));
    const QStringList arguments =
        QStringList{"--repair", "-j", "2"} + loginArguments(home.path(), server.port()) + QStringList{"gudang", "besar", "besar2"};
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << "'" + argument + "'";
    QProcess terminal;
    terminal.setProcessEnvironment(programEnvironment(home.path()));
    terminal.start("script", {"-qec", QString(CHECKDB_PROGRAM) + " " + quoted.join(' ') + " >/dev/null", "/dev/null"});
    QVERIFY(terminal.waitForFinished(180000));
    server.sql("DROP TABLE gudang.besar2");
    QCOMPARE(terminal.exitCode(), 0);
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    static const QRegularExpression report(" (besar2?) (Stage [1-9] of [1-9]: [^\\r]+) (\\d+\\.\\d) %");
    QMap<QString, double> lastPercent; // of a table's stage
    QSet<QString> named;
    for (auto match = report.globalMatch(shown); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        const QString stage = one.captured(1) + " " + one.captured(2);
        const double percent = one.captured(3).toDouble();
        QVERIFY2(percent >= lastPercent.value(stage, 0), qPrintable(stage + ": " + one.captured(3)));
        lastPercent[stage] = percent;
        named << one.captured(1);
    }
    QCOMPARE(named, (QSet<QString>{"besar", "besar2"}));
}

void TestProgress::statusAreaFollowsARunAndSumsItUp()
{
    server.makeCrashedTable(); // rusak.pesanan
    std::string tables;
    for (int i = 1; i <= 20; ++i)
        tables += "CREATE TABLE t" + std::to_string(100 + i) + " (id INT) ENGINE=MyISAM;";
    server.sql("USE rusak;" + tables);

    WindowDriver driver;
    connectTo(driver, "rusak");
    StatusWatcher watcher(driver.window());
    {
        // Two waits, so that the run is seen at two tables at least.
        const AnswerProxy::Hold first(*proxy, " TABLE `t105`", 300), second(*proxy, " TABLE `t115`", 300);
        QCOMPARE(driver.click("suiButton4"), QString());
    }

    // "table n of 21", n rising, with the bar.
    int highest = 0;
    for (const Glimpse &glimpse : watcher.glimpses) {
        static const QRegularExpression count("^table (\\d+) of 21$");
        const QRegularExpressionMatch match = count.match(glimpse.count);
        if (!match.hasMatch())
            continue;
        QVERIFY(match.captured(1).toInt() >= highest);
        highest = match.captured(1).toInt();
        QCOMPARE(glimpse.runMaximum, 21);
        QCOMPARE(glimpse.runValue, highest - 1);
    }
    QVERIFY(highest >= 15);

    // The summary stays; assistive technology finds the bar by its role and
    // value, and the counts by their names.
    QCOMPARE(shownText(driver.window(), "runCount"), QString("21 tables"));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(driver.window());
    QStringList barValues, labels;
    for (QAccessibleInterface *bar : accessibleWithRole(window, QAccessible::ProgressBar))
        if (bar->object()->property("visible").toBool())
            barValues << bar->text(QAccessible::Name) + "=" + bar->valueInterface()->currentValue().toString();
    QCOMPARE(barValues, QStringList{"Tables done=21"});
    for (QAccessibleInterface *label : accessibleWithRole(window, QAccessible::StaticText))
        labels << label->text(QAccessible::Name);
    for (const char *expected : {"21 tables", "OK: 20", "Warnings: 0"})
        QVERIFY2(labels.contains(expected), qPrintable(labels.join(" | ")));
    QCOMPARE(driver.button("runErrors")->text(), QString("Errors: 1"));
}

void TestProgress::makeTwoCrashedTables()
{
    server.makeCrashedTable();
    server.makeTableThatLosesRows("rusak", "catatan", 3000);
    server.sql("CREATE TABLE rusak.zz (id INT)");
}

void TestProgress::errorsCountLeadsToEachTableWithAnError()
{
    makeTwoCrashedTables();
    WindowDriver driver;
    connectTo(driver, "rusak");
    QCOMPARE(driver.click("suiButton4"), QString());
    const QStringList log = driver.log();
    const qsizetype catatan = log.indexOf("Melakukan Cek Table catatan");
    const qsizetype pesanan = log.indexOf("Melakukan Cek Table pesanan");
    QVERIFY(catatan > 0 && pesanan > catatan);
    QCOMPARE(driver.button("runErrors")->text(), QString("Errors: 2"));

    auto *pane = driver.window()->findChild<LogPane *>("Memo1");
    auto caretLine = [pane] { return pane->textRange(0, pane->caretOffset()).count('\n'); };
    // Each click to the next, then round again; F8 does the same.
    for (qsizetype expected : {catatan, pesanan, catatan}) {
        QCOMPARE(driver.click("runErrors"), QString());
        QCOMPARE(caretLine(), expected);
        QCOMPARE(QApplication::focusWidget(), pane);
    }
    QTest::keyClick(pane, Qt::Key_F8);
    QCOMPARE(caretLine(), pesanan);
    // In view: the line is among the rows shown.
    QVERIFY(!pane->characterRect(pane->caretOffset()).isEmpty());
}

void TestProgress::repairThatLostRowsSaysSo()
{
    makeTwoCrashedTables();
    WindowDriver driver;
    connectTo(driver, "rusak");
    QCOMPARE(driver.click("suiButton2"), QString());
    const int left = std::stoi(server.sql("SELECT COUNT(*) FROM rusak.catatan").at(0).at(0));
    QVERIFY(left > 0 && left < 3000);
    QCOMPARE(shownText(driver.window(), "runRowsLost"), QString("%1 rows lost in the repair of 1 table").arg(3000 - left));
}

void TestProgress::taskbarShowsTheRun()
{
    makeTwoCrashedTables();
    WindowDriver driver;
    connectTo(driver, "rusak");
    taskbar.updates.clear();
    QCOMPARE(driver.click("suiButton4"), QString());
    QVERIFY(QTest::qWaitFor([this] {
        return !taskbar.updates.isEmpty() && !taskbar.updates.last()["progress-visible"].toBool();
    }));
    // From 0 to 1, rising, shown all along; then hidden.
    QVERIFY(taskbar.updates.size() >= 3);
    double last = -1;
    for (qsizetype i = 0; i + 1 < taskbar.updates.size(); ++i) {
        const QVariantMap &update = taskbar.updates[i];
        QVERIFY(update["progress-visible"].toBool());
        QVERIFY(update["progress"].toDouble() > last);
        last = update["progress"].toDouble();
    }
    QCOMPARE(taskbar.updates.first()["progress"].toDouble(), 0.0);
    QCOMPARE(last, 1.0);

    // A window closed in the middle of a run takes its progress with it.
    WindowDriver closing;
    connectTo(closing, "rusak");
    taskbar.updates.clear();
    {
        const AnswerProxy::Hold lock(*proxy, " TABLE `zz`", 3000);
        const WhenReady close([&] { return lock.reached.load(); }, [&] { closing.window()->close(); });
        QCOMPARE(closing.click("suiButton4"), QString());
        QTRY_VERIFY(!closing.isOpen());
    }
    QTRY_VERIFY(!taskbar.updates.isEmpty() && !taskbar.updates.last()["progress-visible"].toBool());
    QVERIFY(taskbar.updates.first()["progress-visible"].toBool());
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"

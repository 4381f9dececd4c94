// The window while a statement takes long (its answer held back on the way,
// AnswerProxy): it stays alive, drops input aimed at the settings and the
// command buttons, closes within a second, leaving the statement in progress
// to the server, and stops a run after that statement when asked. And a
// table another session holds: never waited for, tried again at the end.
#include "gui/log_pane/log_pane.h"
#include "support/answer_proxy.h"
#include "support/paint_counter.h"
#include "support/sandbox_server.h"
#include "support/table_lock.h"
#include "support/when_ready.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString Password = QString::fromStdString(SandboxServer::freshPassword());

} // namespace

class TestLiveWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void windowLivesAndDropsInputWhileAStatementWaits();
    void closeDuringAStatementEndsTheWindowAtOnce_data();
    void closeDuringAStatementEndsTheWindowAtOnce();
    void closeMidStatementLeavesTheTableWhole_data();
    void closeMidStatementLeavesTheTableWhole();
    void stopEndsTheRunAfterTheStatementInProgress_data();
    void stopEndsTheRunAfterTheStatementInProgress();
    void busyTableIsTriedAgainAndStopEndsTheWait_data();
    void busyTableIsTriedAgainAndStopEndsTheWait();

private:
    // Through the proxy.
    bool connectTo(WindowDriver &driver, const QString &database);
    SandboxServer server;
    std::unique_ptr<AnswerProxy> proxy;
};

void TestLiveWindow::initTestCase()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    server.sql("SET GLOBAL general_log = 1; CREATE DATABASE lamban; USE lamban;"
               "CREATE TABLE a (id INT) ENGINE=MyISAM; CREATE TABLE b (id INT) ENGINE=MyISAM;"
               "CREATE TABLE c (id INT) ENGINE=InnoDB");
    server.addUser("checker", Password.toStdString(), "ALL");
    proxy = std::make_unique<AnswerProxy>(server.port());
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock"); // the start connect fails; tests connect by TCP
}

void TestLiveWindow::init()
{
    server.sql("TRUNCATE mysql.general_log");
}

bool TestLiveWindow::connectTo(WindowDriver &driver, const QString &database)
{
    const QString box = driver.connectWith("127.0.0.1", "checker", Password, QString::number(proxy->port()), database);
    server.sql("TRUNCATE mysql.general_log");
    return box.isEmpty() && driver.log().last() == "Use " + database;
}

void TestLiveWindow::windowLivesAndDropsInputWhileAStatementWaits()
{
    WindowDriver driver;
    QVERIFY(connectTo(driver, "lamban"));
    const QStringList fieldsBefore{driver.field("Edit1")->text(), driver.field("Edit5")->text()};
    auto *group = driver.window()->findChild<QGroupBox *>("GroupBox1");
    PaintCounter groupPaints(group);
    auto *pane = driver.window()->findChild<LogPane *>("Memo1");

    bool timerFired = false, repainted = false, shownWhileWaiting = false;
    {
        // Held until the window has shown what it does while it waits (20
        // seconds at most).
        AnswerProxy::Hold lock(*proxy, " TABLE `b`", 20000);
        const WhenReady meanwhile([&] { return lock.reached.load(); }, [&] {
            timerFired = true;
            // What a window manager asks for when another window uncovers it.
            const int paintsBefore = groupPaints.paints;
            group->update();
            QTimer::singleShot(100, [&, paintsBefore] {
                repainted = groupPaints.paints > paintsBefore;
                // The progress line of the waiting table is on screen.
                shownWhileWaiting = pane->shownLineCount() == pane->lines().size()
                                    && pane->lines().last() == "Melakukan Cek Table b";
                lock.release();
            });
            // A user trying to change the settings and connect meanwhile.
            driver.field("Edit1")->setFocus();
            QTest::keyClicks(driver.field("Edit1"), "zz");
            QTest::keyClick(driver.field("Edit5"), Qt::Key_Backspace);
            QTest::mouseClick(driver.button("Button1"), Qt::LeftButton);
            QTest::mouseClick(driver.button("suiButton4"), Qt::LeftButton);
        });
        QCOMPARE(driver.click("suiButton4"), QString());
        QVERIFY(lock.reached);
    }
    QVERIFY(timerFired);
    QVERIFY(shownWhileWaiting);
    QVERIFY(repainted);

    // Nothing of that input was applied, then or later.
    QTest::qWait(100);
    QCOMPARE((QStringList{driver.field("Edit1")->text(), driver.field("Edit5")->text()}), fieldsBefore);
    QVERIFY(!driver.button("Button1")->isEnabled());
    QCOMPARE(driver.log().mid(4), (QStringList{"Melakukan Cek Table a", "OK", "Melakukan Cek Table b", "OK",
                                               "Melakukan Cek Table c", "OK"}));
    // Its statements alone: what the history keeps of the server was asked
    // as the window connected.
    QCOMPARE(server.statementsFrom("checker", true),
             (QStringList{"show tables", "CHECK TABLE `a`", "CHECK TABLE `b`", "CHECK TABLE `c`"}));
    QCOMPARE(server.sessionsOf("checker"), 1);
}

void TestLiveWindow::closeDuringAStatementEndsTheWindowAtOnce_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("CLOSE") << false;
    QTest::newRow("close box") << true;
}

void TestLiveWindow::closeDuringAStatementEndsTheWindowAtOnce()
{
    QFETCH(bool, closeBox);
    WindowDriver driver;
    QVERIFY(connectTo(driver, "lamban"));
    {
        // The statement cannot end before its answer goes on: the window must.
        AnswerProxy::Hold lock(*proxy, " TABLE `b`", 20000);
        const WhenReady close([&] { return lock.reached.load(); }, [&] {
            if (closeBox)
                driver.window()->close(); // what the window manager's close box asks for
            else
                QTest::mouseClick(driver.button("suiButton6"), Qt::LeftButton);
        });
        QCOMPARE(driver.click("suiButton2"), QString()); // no error box on the way out
        QTRY_VERIFY_WITH_TIMEOUT(!driver.isOpen(), 15000);
        QVERIFY(lock.reached);
        QVERIFY(!lock.letGo);
        lock.release();
    }
    // Nothing came after REPAIR TABLE `b`.
    QTRY_COMPARE(server.sessionsOf("checker"), 0);
    QCOMPARE(server.statementsFrom("checker"), (QStringList{"show tables", "REPAIR TABLE `a`", "REPAIR TABLE `b`"}));
}

void TestLiveWindow::closeMidStatementLeavesTheTableWhole_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("statement");
    QTest::newRow("MyISAM, REPAIR") << "MyISAM" << "suiButton2" << "REPAIR TABLE";
    QTest::newRow("InnoDB, OPTIMIZE") << "InnoDB" << "suiButton3" << "OPTIMIZE TABLE";
}

void TestLiveWindow::closeMidStatementLeavesTheTableWhole()
{
    QFETCH(QString, engine);
    QFETCH(QString, button);
    QFETCH(QString, statement);
    // Big enough that the statement is still at work when the window closes.
    const std::string rows = "300000";
    server.sql("DROP DATABASE IF EXISTS gudang; CREATE DATABASE gudang; USE gudang;"
               "CREATE TABLE besar (id INT PRIMARY KEY, v VARCHAR(40), KEY (v)) ENGINE=" + engine.toStdString() + ";"
               "INSERT INTO besar SELECT seq, MD5(seq) FROM seq_1_to_" + rows);
    WindowDriver driver;
    QVERIFY(connectTo(driver, "gudang"));

    const std::string working = "SELECT COUNT(*) FROM information_schema.processlist WHERE user = 'checker' "
                                "AND info LIKE '" + statement.toStdString() + "%'";
    // Closed the moment the server is seen at work on the statement.
    bool workingAtClose = false;
    const WhenReady close([&] { return server.sql(working)[0][0] == "1"; }, [&] {
        workingAtClose = true;
        driver.window()->close();
    });
    QCOMPARE(driver.click(qPrintable(button)), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!driver.isOpen(), 15000);
    QVERIFY(workingAtClose);

    // The server finishes on its own; the table is whole.
    QTRY_VERIFY_WITH_TIMEOUT(server.sql(working)[0][0] == "0", 120000);
    const auto checked = server.sql("CHECK TABLE gudang.besar");
    QCOMPARE(checked.back()[3], std::string("OK"));
    QCOMPARE(server.sql("SELECT COUNT(*) FROM gudang.besar")[0][0], rows);
    server.sql("DROP DATABASE gudang");
}

void TestLiveWindow::stopEndsTheRunAfterTheStatementInProgress_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Stop") << false;
    QTest::newRow("Esc") << true;
}

void TestLiveWindow::stopEndsTheRunAfterTheStatementInProgress()
{
    QFETCH(bool, escape);
    WindowDriver driver;
    QVERIFY(connectTo(driver, "lamban"));
    if (escape) {
        // Esc is the window's key while it has the focus (the active window).
        driver.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(driver.window()));
    }
    const QStringList logBefore = driver.log();
    auto *count = driver.window()->findChild<QLabel *>("runCount");
    auto *table = driver.window()->findChild<QLabel *>("runTable");
    QString whileStopping;
    bool stopEnabledAfter = true;
    {
        // Stopped while CHECK TABLE `b` is in progress; its answer goes on
        // once the window has said it is stopping.
        AnswerProxy::Hold lock(*proxy, " TABLE `b`", 20000);
        const WhenReady stop([&] { return lock.reached.load() && table->toolTip() == "b"; }, [&] {
            if (escape)
                QTest::keyClick(driver.window(), Qt::Key_Escape);
            else
                QTest::mouseClick(driver.button("runStop"), Qt::LeftButton);
            whileStopping = count->text();
            stopEnabledAfter = driver.button("runStop")->isEnabled();
            lock.release();
        });
        QCOMPARE(driver.click("suiButton4"), QString());
        QVERIFY(lock.reached);
    }
    QCOMPARE(whileStopping, QString("stopping after b ..."));
    QVERIFY(!stopEnabledAfter);
    QCOMPARE(count->text(), QString("stopped after 2 of 3 tables"));
    QVERIFY(!driver.button("runStop")->isVisible());
    // The statement in progress was answered and logged; nothing after it
    // was sent, and the stop itself adds no line.
    QCOMPARE(driver.log(), logBefore + QStringList({"Melakukan Cek Table a", "OK", "Melakukan Cek Table b", "OK"}));
    QCOMPARE(server.statementsFrom("checker"), (QStringList{"show tables", "CHECK TABLE `a`", "CHECK TABLE `b`"}));
    QCOMPARE(driver.enabledButtons(), WindowDriver::CommandButtons);

    // The connection is still there: the next run covers every table.
    server.sql("TRUNCATE mysql.general_log");
    QCOMPARE(driver.click("suiButton4"), QString());
    QCOMPARE(server.statementsFrom("checker", true),
             (QStringList{"show tables", "CHECK TABLE `a`", "CHECK TABLE `b`", "CHECK TABLE `c`"}));
    QCOMPARE(count->text(), QString("3 tables"));
    QCOMPARE(server.sessionsOf("checker"), 1);
}

void TestLiveWindow::busyTableIsTriedAgainAndStopEndsTheWait_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("let go") << false;
    QTest::newRow("Stop") << true;
}

void TestLiveWindow::busyTableIsTriedAgainAndStopEndsTheWait()
{
    QFETCH(bool, stop);
    WindowDriver driver;
    QVERIFY(connectTo(driver, "lamban"));
    const QStringList logBefore = driver.log();
    auto *count = driver.window()->findChild<QLabel *>("runCount");
    const QStringList refused{"Melakukan Cek Table b", "Lock wait timeout exceeded; try restarting transaction",
                              "busy, tried again later"};
    QString whileBusy;
    bool heldAtTheEnd = false;
    {
        // Another session holds b: the run goes on to c, then tries b again
        // until the table is let go, or Stop ends the waiting.
        TableLock lock(server, "lamban", "b", 20000);
        const WhenReady meanwhile(
            [&] { return driver.log().mid(logBefore.size()).endsWith("OK") && driver.log().contains("busy, tried again later")
                         && count->text().contains("busy"); },
            [&] {
                whileBusy = count->text();
                if (stop)
                    QTest::mouseClick(driver.button("runStop"), Qt::LeftButton);
                else
                    lock.release();
            });
        QCOMPARE(driver.click("suiButton4"), QString());
        heldAtTheEnd = !lock.letGo;
        lock.release();
    }
    QCOMPARE(whileBusy, QString("table 3 of 3, 1 busy, tried again later"));
    QStringList expected = logBefore + QStringList{"Melakukan Cek Table a", "OK"} + refused
                           + QStringList{"Melakukan Cek Table c", "OK"};
    if (stop) {
        QVERIFY(heldAtTheEnd); // the run did not wait for the lock to go
        QCOMPARE(driver.log(), expected);
        QCOMPARE(count->text(), QString("stopped after 2 of 3 tables"));
        return;
    }
    QCOMPARE(driver.log(), (expected + QStringList{"Melakukan Cek Table b", "OK"}));
    QCOMPARE(count->text(), QString("3 tables"));
    // b's statement was sent after c's, and again until it got through.
    const QStringList sent = server.statementsFrom("checker");
    QVERIFY(sent.lastIndexOf("CHECK TABLE `b`") > sent.indexOf("CHECK TABLE `c`"));
}

QTEST_MAIN(TestLiveWindow)
#include "tst_live_window.moc"

// The window, its start, the connect routine and the ways out, driven like a user.
#include "gui/log_pane/log_pane.h"
#include "support/loopback_listener.h"
#include "support/sandbox_server.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <unistd.h>

namespace {

// Drawn once per run. initTestCase() creates the checker account with it and the connect tests
// type it, so both sides must use this one constant.
const QString Password = QString::fromStdString(SandboxServer::freshPassword());
// enabledButtons() is compared with this as a whole list, so order counts as well as membership.
// Button1 has no place in it: a finished connect leaves that button off until a field is edited.
const QStringList Connected = WindowDriver::CommandButtons;
// Without a connection even CLOSE (suiButton6) is off, which leaves KELUAR.
const QStringList NotConnected{"suiButton5"};

// The complete log of a successful connect, not just its tail. Since tests compare the whole log
// with it after a second or third connect too, the connect routine has to start the log afresh
// each time.
QStringList connectedLog(const QString &host, const QString &database)
{
    return {"Protocol : mysql-4.1", "Try Connect To " + host, "Connected To " + host, "Use " + database};
}

// Ends the same way whatever went wrong: a wrong password and an unknown database, where the
// server did answer, give the same three lines as a port nobody listens on. The reason for the
// failure is not logged.
QStringList failedLog(const QString &host)
{
    return {"Protocol : mysql-4.1", "Try Connect To " + host, "Not Connected"};
}

} // namespace

// Each test builds its own WindowDriver, and the window connects while it is being built, so
// anything that steers that first connect has to be set beforehand. The server and its accounts
// are shared by the whole run. The start connect uses root, so tests that count sessions reconnect
// as checker to tell their own session from the others. Qt runs a _data function once and then its
// test once per row, with init() before each row.
class TestConnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void windowMatchesItsDesign();
    void controlsAreWhereTheyBelong_data();
    void controlsAreWhereTheyBelong();
    void tabOrderRunsAsDesigned();
    void logPaneIsAConsole();
    void longLinesWrapAndTheLogFollowsItsEnd();
    void startConnectsWithTheInitialSettingsThroughTheSocket();
    void startWithoutServerLogsThreeLinesAndNoBox();
    void connectOutcomes_data();
    void connectOutcomes();
    void anyEditEnablesConnect();
    void reconnectUsesTheNewSettingsAndOneSession();
    void portZeroMeansTheDefaultPort();
    void portConversion_data();
    void portConversion();
    void badPortShowsTheConversionErrorAndKeepsTheLog_data();
    void badPortShowsTheConversionErrorAndKeepsTheLog();
    void keluarSaysGoodbyeAndClosesASecondLater();
    void closeAndTheCloseBoxEndTheProgram_data();
    void closeAndTheCloseBoxEndTheProgram();
    void afterAFailedConnectOnlyKeluarAndTheCloseBoxLeave();

private:
    // Started once in initTestCase() and kept until the test object goes, so databases and users
    // made there are there for each test. A test that dropped gudang would break the later ones.
    SandboxServer server;
    // Where the client library's default port leads (see initTestCase).
    LoopbackListener defaultPort{LoopbackListener::Drop};
};

// A failed check here makes Qt Test skip all the tests, so none of them has to ask again whether
// the server is up.
void TestConnect::initTestCase()
{
    // The client library's default port is 3306 unless MYSQL_TCP_PORT says
    // otherwise, read once, before its first connection: a port of the test's
    // own, since a server on this machine may well hold 3306.
    QVERIFY(defaultPort.listening());
    // Has to come before the first WindowDriver, whose start is the first connection through the
    // client library.
    qputenv("MYSQL_TCP_PORT", QByteArray::number(defaultPort.port()));
    // The macro turns an exception from the start into an ordinary test failure with its message.
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    // rumahmakan is what Edit5 holds at the start, so the window's first connect succeeds just
    // because it exists. gudang is the database to change to, and the third one carries a
    // non-ASCII name through the connect.
    server.sql("CREATE DATABASE rumahmakan; CREATE DATABASE gudang; CREATE DATABASE `gudang_ñ菜`");
    server.addUser("checker", Password.toStdString(), "ALL");
}

// Runs again before each test and each data row. Some tests point MYSQL_UNIX_PORT at a socket that
// does not exist, and the environment outlives them; without this reset the next window would fail
// to connect.
void TestConnect::init()
{
    // "localhost" with port 0 reaches the test server through its socket.
    qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
}

void TestConnect::windowMatchesItsDesign()
{
    // The initial field texts checked below are the settings this constructor has already
    // connected with.
    WindowDriver driver;
    MaintenanceWindow *window = driver.window();
    QCOMPARE(window->windowTitle(), QString("Check Database"));
    // 507 x 493 inside a 5-pixel margin, and the user cannot resize it.
    QCOMPARE(window->size(), QSize(517, 503));
    // Equal minimum and maximum sizes are what takes resizing away. The size itself is the inner
    // area plus the margin on both sides: 507 + 2 * 5 = 517 and 493 + 2 * 5 = 503.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Closing therefore destroys the window, which the closing tests wait for through isOpen().
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    // Centred on the desktop.
    const QPoint centre = window->screen()->availableGeometry().center();
    // One pixel of play allows for integer halving. On an area 1024 wide the centre is 511; a
    // window 517 wide placed at x = 253 has its centre at 511, and at x = 254, the other way to
    // round 253.5, at 512.
    QVERIFY(qAbs(window->geometry().center().x() - centre.x()) <= 1);
    QVERIFY(qAbs(window->geometry().center().y() - centre.y()) <= 1);

    QCOMPARE(window->findChild<QGroupBox *>("GroupBox1")->title(), QString("Koneksi Database"));
    QCOMPARE(driver.field("Edit3")->echoMode(), QLineEdit::Password);
    QCOMPARE(driver.field("Edit1")->text(), QString("localhost"));
    QCOMPARE(driver.field("Edit2")->text(), QString("root"));
    // No password: the start connect works because the test server lets root in without one.
    QCOMPARE(driver.field("Edit3")->text(), QString());
    // Together with "localhost" a port of 0 leads to the server's socket; with another host it
    // means the client library's default port.
    QCOMPARE(driver.field("Edit4")->text(), QString("0"));
    QCOMPARE(driver.field("Edit5")->text(), QString("rumahmakan"));
}

// The sizes fill the inner area: Memo1 ends at 192 + 301 = 493, its full height, and the button
// column at 400 + 105 = 505 of 507. The text is compared for labels and buttons; the group's title
// is checked in windowMatchesItsDesign().
void TestConnect::controlsAreWhereTheyBelong_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place"); // in the inner area, or in the group for its children
    QTest::addColumn<QString>("text");
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(0, 0, 393, 185) << "Koneksi Database";
    QTest::newRow("Edit1") << "Edit1" << QRect(88, 24, 201, 21) << "";
    QTest::newRow("Edit2") << "Edit2" << QRect(88, 48, 201, 21) << "";
    QTest::newRow("Edit3") << "Edit3" << QRect(88, 72, 201, 21) << "";
    QTest::newRow("Edit4") << "Edit4" << QRect(88, 96, 201, 21) << "";
    QTest::newRow("Edit5") << "Edit5" << QRect(88, 120, 201, 21) << "";
    QTest::newRow("Button1") << "Button1" << QRect(88, 146, 75, 25) << "Connect";
    QTest::newRow("Memo1") << "Memo1" << QRect(0, 192, 393, 301) << "";
    QTest::newRow("suiButton1") << "suiButton1" << QRect(400, 0, 105, 33) << "ANALYZE";
    QTest::newRow("suiButton4") << "suiButton4" << QRect(400, 38, 105, 33) << "CHECK";
    QTest::newRow("suiButton3") << "suiButton3" << QRect(400, 78, 105, 33) << "OPTIMIZE";
    QTest::newRow("suiButton2") << "suiButton2" << QRect(400, 118, 105, 33) << "REPAIR";
    QTest::newRow("suiButton6") << "suiButton6" << QRect(400, 158, 105, 33) << "CLOSE";
    QTest::newRow("suiButton5") << "suiButton5" << QRect(400, 467, 105, 25) << "KELUAR";
    // A label's size depends on the font, so 0 x 0 just fills the column and is not compared. The
    // text is compared exactly, and the blank after "Hostname" is part of it.
    QTest::newRow("Label1") << "Label1" << QRect(8, 24, 0, 0) << "Hostname ";
    QTest::newRow("Label2") << "Label2" << QRect(8, 48, 0, 0) << "Username";
    QTest::newRow("Label3") << "Label3" << QRect(8, 72, 0, 0) << "Password";
    QTest::newRow("Label4") << "Label4" << QRect(8, 96, 0, 0) << "Port";
    QTest::newRow("Label5") << "Label5" << QRect(8, 120, 0, 0) << "Database";
}

void TestConnect::controlsAreWhereTheyBelong()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    WindowDriver driver;
    auto *control = driver.window()->findChild<QWidget *>(name);
    // Ends the test before the pointer is used if no control has that name.
    QVERIFY(control);
    auto *group = driver.window()->findChild<QGroupBox *>("GroupBox1");
    const bool inGroup = control->parentWidget() == group;
    // Children of the group are measured from the group's corner, the rest from the window's
    // corner less the 5-pixel margin. Memo1 at (5, 197) in the window thus gives (0, 192). The
    // group itself takes the second way, since its parent is not the group.
    const QPoint origin = inGroup ? control->mapTo(group, QPoint()) : control->mapTo(driver.window(), QPoint()) - QPoint(5, 5);
    QCOMPARE(origin, place.topLeft());
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->size(), label->sizeHint()); // sized to its text
        return;
    }
    QCOMPARE(control->size(), place.size());
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->text(), text);
}

// Follows the focus chain instead of pressing Tab, so controls that are disabled after the start,
// such as Button1, are checked as well. The order is not the one on screen: REPAIR, the fourth
// button down, comes right after the log.
void TestConnect::tabOrderRunsAsDesigned()
{
    WindowDriver driver;
    QCOMPARE(QApplication::focusWidget(), driver.window()->findChild<QWidget *>("Memo1"));
    const QStringList order{"Memo1", "suiButton2", "suiButton4", "suiButton3", "suiButton1", "suiButton5",
                            "suiButton6", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Button1"};
    QWidget *widget = driver.window()->findChild<QWidget *>("Memo1");
    for (qsizetype i = 1; i < order.size(); ++i) {
        widget = widget->nextInFocusChain();
        // The chain also holds widgets that are no stop for the user, such as a scroll area's
        // inner parts; those without a focus policy or a name are passed over. The chain is a
        // ring, so the step gives no null pointer.
        while (widget->focusPolicy() == Qt::NoFocus || widget->objectName().isEmpty())
            widget = widget->nextInFocusChain();
        QCOMPARE(widget->objectName(), order[i]);
    }
}

void TestConnect::logPaneIsAConsole()
{
    WindowDriver driver;
    auto *pane = driver.window()->findChild<LogPane *>("Memo1");
    QCOMPARE(pane->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(pane->palette().color(QPalette::Text), QColor(Qt::white));
    const QFontMetrics metrics(pane->font());
    // A narrow and a wide letter with the same advance mean a fixed-width font. The message names
    // the family that was really chosen, since the system may substitute one.
    QVERIFY2(metrics.horizontalAdvance('i') == metrics.horizontalAdvance('W'), qPrintable(QFontInfo(pane->font()).family()));
    QCOMPARE(pane->font().pixelSize(), 13);
    // With the bar permanently shown, the width for text does not change when the log outgrows the
    // pane, so lines do not wrap anew at that moment.
    QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // What is logged is what the pane shows.
    QCOMPARE(pane->toPlainText(), driver.log().join('\n'));

    // Typing into it changes nothing.
    pane->setFocus();
    QTest::keyClicks(pane, "typed");
    // Delete is tried apart from the letters because it would change the text without inserting
    // any.
    QTest::keyClick(pane, Qt::Key_Delete);
    QCOMPARE(pane->toPlainText(), driver.log().join('\n'));

    // The text can be selected and copied.
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    // Depends on the Ctrl+A before it: the copy takes the whole log because the whole log is
    // selected.
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), driver.log().join('\n'));
    // The text starts 4 pixels in, so the middle of the first row is at 4 + row / 2 and that of
    // the second one row lower. With rows of 16 pixels these are y = 12 and y = 28.
    const int row = QFontMetrics(pane->font()).lineSpacing();
    QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, QPoint(4, 4 + row / 2));
    // Built by hand to carry the held left button in its button state; the changed button is
    // NoButton, as a move presses nothing. At x = 390 the pointer is right of the second line's
    // text, so that line is selected to its end.
    QMouseEvent drag(QEvent::MouseMove, QPointF(390, 4 + row + row / 2), pane->viewport()->mapToGlobal(QPointF(390, 4 + row + row / 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane->viewport(), &drag);
    // Dragging across two rows gives both lines joined by a line break, without the break that
    // follows the second.
    QCOMPARE(pane->selectedText(), driver.log().mid(0, 2).join('\n'));
}

void TestConnect::longLinesWrapAndTheLogFollowsItsEnd()
{
    WindowDriver driver;
    auto *pane = driver.window()->findChild<LogPane *>("Memo1");
    QScrollBar *bar = pane->verticalScrollBar();
    const QString words = QString("Melakukan Cek Table ").repeated(10); // 200 characters
    for (int i = 0; i < 100; ++i)
        pane->appendLine(words + QString::number(i));
    // Comes before the bar is read, so that the figures below cover all hundred lines.
    pane->flush();
    // Each line takes as many rows as its width needs (one more at most, for
    // wrapping between words), and nothing is drawn past the right edge.
    const int rowsPerLine = (bar->maximum() + bar->pageStep() - 4) / 100;
    // The pane keeps 4 pixels free on each side, hence the 8. A viewport 376 wide with letters 8
    // wide has (376 - 8) / 8 = 46 columns.
    const int columns = (pane->viewport()->width() - 8) / QFontMetrics(pane->font()).horizontalAdvance('M');
    // The 2 stands for the number at the end, which has two digits in 90 of the 100 lines. With 46
    // columns, 202 / 46 is 4.39, so 5 rows are needed. The bar counts in rows: 504 in all, less
    // the 4 lines logged at the start, make 500 / 100 = 5 rows per line.
    const int needed = int(std::ceil(double(words.size() + 2) / columns));
    QVERIFY2(rowsPerLine == needed || rowsPerLine == needed + 1, qPrintable(QString::number(rowsPerLine)));
    QCOMPARE(bar->value(), bar->maximum());
    // Looks at the drawn pixels, since the row count alone would not show text that runs over the
    // edge. The column tested lies inside the 4-pixel right margin and must be background from top
    // to bottom.
    const QImage shown = pane->viewport()->grab().toImage();
    for (int y = 0; y < shown.height(); ++y)
        QCOMPARE(shown.pixelColor(shown.width() - 2, y), QColor(Qt::black));

    // Scrolled up, new lines do not pull the view away; at the end, they do.
    bar->setValue(0);
    pane->appendLine("one more");
    pane->flush();
    // The range has grown by the new line, yet the position stays at the top where the reader left
    // it.
    QCOMPARE(bar->value(), 0);
    // Going back to the end is what turns following on again; no other call is needed.
    bar->setValue(bar->maximum());
    pane->appendLine("and another");
    pane->flush();
    QCOMPARE(bar->value(), bar->maximum());
    // The line added while the view was scrolled up is in the text too: staying put concerns the
    // view, not what is logged.
    QVERIFY(pane->toPlainText().endsWith("one more\nand another"));
}

// Nothing is typed here. init() has pointed the client library at the test server's socket, and
// host "localhost" with port 0 goes there.
void TestConnect::startConnectsWithTheInitialSettingsThroughTheSocket()
{
    WindowDriver driver;
    QCOMPARE(driver.log(), connectedLog("localhost", "rumahmakan"));
    QCOMPARE(driver.enabledButtons(), Connected);
}

void TestConnect::startWithoutServerLogsThreeLinesAndNoBox()
{
    // Must precede the driver, because the window connects while it is built. init() puts the
    // right path back before the next test.
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
    WindowDriver driver;
    QCOMPARE(driver.log(), failedLog("localhost"));
    QCOMPARE(driver.enabledButtons(), NotConnected);
}

// Every row logs in as checker. Failing rows are to end in the same plain "Not Connected", whether
// the settings are refused before a connection, by the network or by the server.
void TestConnect::connectOutcomes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("port"); // empty: the server's port
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("connects");

    QTest::newRow("right settings") << "127.0.0.1" << Password << "" << "gudang" << true;
    QTest::newRow("localhost over TCP") << "localhost" << Password << "" << "gudang" << true;
    QTest::newRow("wrong password") << "127.0.0.1" << "wrong" << "" << "gudang" << false;
    QTest::newRow("unknown database") << "127.0.0.1" << Password << "" << "nothere" << false;
    // Another loopback address, so the port is the server's own but nothing answers there.
    QTest::newRow("nothing listening") << "127.0.0.4" << Password << "" << "gudang" << false;
    // The .invalid domain is reserved and has no hosts, so the lookup fails on any network.
    QTest::newRow("unknown host") << "no-such-host.invalid" << Password << "" << "gudang" << false;
    // Reads as a number, so it passes the conversion and fails as a connect. A text that is no
    // 32-bit number takes another path: see badPortShowsTheConversionErrorAndKeepsTheLog().
    QTest::newRow("port beyond 65535") << "127.0.0.1" << Password << "70000" << "gudang" << false;
    QTest::newRow("negative port") << "127.0.0.1" << Password << "-1" << "gudang" << false;
    // The log has to show all 5000 characters, since failedLog() repeats the host in full.
    QTest::newRow("very long host") << QString(5000, 'h') << Password << "" << "gudang" << false;
    QTest::newRow("very long database") << "127.0.0.1" << Password << "" << QString(5000, 'd') << false;
    QTest::newRow("very long password") << "127.0.0.1" << QString(5000, 'p') << "" << "gudang" << false;
    // The whole text counts as one database name, and there is none like it. Were the middle part
    // run as a statement, later rows and tests that use gudang would fail.
    QTest::newRow("quotes and semicolons") << "127.0.0.1" << Password << "" << "x'; DROP DATABASE gudang; --" << false;
    QTest::newRow("non-ASCII database") << "127.0.0.1" << Password << "" << "gudang_ñ菜" << true;
}

void TestConnect::connectOutcomes()
{
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(QString, port);
    QFETCH(QString, database);
    QFETCH(bool, connects);

    WindowDriver driver;
    // An empty port column stands for the server's port, which is chosen at run time. The return
    // value is the text of a message box, empty when none came up.
    const QString box = driver.connectWith(host, "checker", password, port.isEmpty() ? QString::number(server.port()) : port, database);
    QCOMPARE(box, QString()); // a failed connect is only "Not Connected"
    QCOMPARE(driver.log(), connects ? connectedLog(host, database) : failedLog(host));
    QCOMPARE(driver.enabledButtons(), connects ? Connected : NotConnected);
    // Holds for failures as well as successes: no line of the log may give away the password.
    for (const QString &line : driver.log())
        QVERIFY(!line.contains(Password));
}

void TestConnect::anyEditEnablesConnect()
{
    WindowDriver driver;
    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"}) {
        // True on each round: the start connect has left the button off, and so has the click at
        // the end of the round before.
        QVERIFY(!driver.button("Button1")->isEnabled());
        // With the cursor at the end, the letter is appended and one Backspace removes just that:
        // "localhost", "localhosta", "localhost".
        QTest::keyClick(driver.field(name), Qt::Key_End);
        QTest::keyClick(driver.field(name), Qt::Key_A);
        QVERIFY2(driver.button("Button1")->isEnabled(), name);
        // Needed before the click: the settings must be the old ones for the expected log, and a
        // port of "0a" would bring up the conversion error instead.
        QTest::keyClick(driver.field(name), Qt::Key_Backspace); // back to the old text
        driver.click("Button1");
        QCOMPARE(driver.log(), connectedLog("localhost", "rumahmakan"));
    }
    // An edit that restores the old text still counts as an edit.
    driver.field("Edit1")->setText("localhost");
    // Setting the text a field already holds is no change and sends no signal, so the button stays
    // off.
    QVERIFY(!driver.button("Button1")->isEnabled());
    driver.field("Edit1")->setText("localhos");
    driver.field("Edit1")->setText("localhost");
    // Two real changes that cancel out do turn it on, so the button follows the act of editing and
    // not a comparison with the settings in use.
    QVERIFY(driver.button("Button1")->isEnabled());
}

void TestConnect::reconnectUsesTheNewSettingsAndOneSession()
{
    WindowDriver driver;
    const QString port = QString::number(server.port());
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, port, "rumahmakan"), QString());
    QCOMPARE(server.sessionsOf("checker"), 1);
    QCOMPARE(driver.connectWith("localhost", "checker", Password, port, "gudang"), QString());
    QCOMPARE(driver.log(), connectedLog("localhost", "gudang"));
    // Polls, because the server may take a moment to drop the old session after the client has
    // left it.
    QTRY_COMPARE(server.sessionsOf("checker"), 1);
    // One session alone could still be the old one; its database shows that it is the new one that
    // remains.
    QCOMPARE(server.sql("SELECT db FROM information_schema.processlist WHERE user = 'checker'")[0][0],
             std::string("gudang"));
    // A failed reconnect leaves no session behind either.
    driver.connectWith("localhost", "checker", Password, port, "nothere");
    // Zero means that the earlier session is gone too: a reconnect gives up the old connection
    // even when the new one fails.
    QTRY_COMPARE(server.sessionsOf("checker"), 0);
}

void TestConnect::portZeroMeansTheDefaultPort()
{
    // Read before the window starts, although the start also uses port 0: its host is "localhost",
    // which goes through the socket and must not add to the count.
    const int before = defaultPort.accepted.load();
    WindowDriver driver;
    driver.connectWith("127.0.0.1", "checker", Password, "0", "gudang");
    QCOMPARE(driver.log(), failedLog("127.0.0.1"));
    // Exactly one more: the connect reached the listener at the default port and was not tried
    // again.
    QCOMPARE(defaultPort.accepted.load(), before + 1);
    driver.connectWith("127.0.0.1", "checker", Password, QString::number(server.port()), "gudang");
    QCOMPARE(driver.log(), connectedLog("127.0.0.1", "gudang"));
    // With an explicit port the default one is left alone, so the count stands still.
    QCOMPARE(defaultPort.accepted.load(), before + 1);
}

// Every row must come out as the server's real port and connect. For port 13306 the hexadecimal
// digits are 33fa, so the last three rows type "$33fa", "0x33fa" and "X33fa".
void TestConnect::portConversion_data()
{
    QTest::addColumn<QString>("port"); // %1: the server's port in decimal, %2 in hexadecimal
    QTest::newRow("decimal") << "%1";
    QTest::newRow("leading blanks") << "   %1";
    QTest::newRow("plus sign") << "+%1";
    QTest::newRow("leading zeros") << "000%1";
    QTest::newRow("dollar hex") << "$%2";
    QTest::newRow("0x hex") << "0x%2";
    QTest::newRow("X hex") << "X%2";
}

void TestConnect::portConversion()
{
    QFETCH(QString, port);
    WindowDriver driver;
    // Each row has one of the two markers. QString::arg() fills the lowest marker present, so a
    // first arg() with the decimal port would land in a lone %2; replace() leaves a missing marker
    // alone.
    const QString text = QString(port)
                             .replace("%1", QString::number(server.port()))
                             .replace("%2", QString::number(server.port(), 16));
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, text, "gudang"), QString());
    QCOMPARE(driver.log(), connectedLog("127.0.0.1", "gudang"));
}

// These texts fail as numbers, before any connect. Leading blanks are accepted in
// portConversion(), but a trailing one is not. 4294967296 and $100000000 are both 2 to the power
// of 32, one more than 32 bits can hold.
void TestConnect::badPortShowsTheConversionErrorAndKeepsTheLog_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("connectedBefore");
    QTest::newRow("letters, connected") << "abc" << true;
    QTest::newRow("letters, not connected") << "abc" << false;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("trailing blank") << "3306 " << true;
    QTest::newRow("beyond 32 bits") << "4294967296" << true;
    QTest::newRow("hex beyond 32 bits") << "$100000000" << false;
}

void TestConnect::badPortShowsTheConversionErrorAndKeepsTheLog()
{
    QFETCH(QString, port);
    QFETCH(bool, connectedBefore);
    // Has to be set before the driver, so that the start connect fails and the test begins without
    // a connection.
    if (!connectedBefore)
        qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
    WindowDriver driver;
    const QStringList logBefore = driver.log();
    // Taken before anything is typed, as typing turns Button1 on.
    const QStringList buttonsBefore = driver.enabledButtons();
    // Sessions other than these queries' own (root's without a database,
    // which may still be closing when the next one looks).
    const std::string others = "SELECT COUNT(*) FROM information_schema.processlist WHERE command <> 'Daemon' "
                               "AND NOT (user = 'root' AND db IS NULL)";
    const std::string sessionsBefore = server.sql(others)[0][0];

    driver.type("Edit1", "127.0.0.1");
    driver.type("Edit4", port);
    // The message quotes the text as typed, blanks included: "3306 " gives "'3306 ' is not a valid
    // integer value", and an empty field gives two quotes with nothing between.
    QCOMPARE(driver.click("Button1"), "'" + port + "' is not a valid integer value");
    // The port is converted before the log is cleared, so a bad one leaves the old lines standing.
    QCOMPARE(driver.log(), logBefore);
    QStringList buttonsAfter = buttonsBefore;
    buttonsAfter.removeAll("Button1");
    QCOMPARE(driver.enabledButtons(), buttonsAfter); // Connect off, the rest as they were
    // An unchanged count shows that the existing connection was not closed and no new one opened.
    QCOMPARE(server.sql(others)[0][0], sessionsBefore);

    // Mending the port brings Connect back, and it works.
    driver.type("Edit4", QString::number(server.port()));
    QVERIFY(driver.button("Button1")->isEnabled());
    driver.type("Edit2", "checker");
    driver.type("Edit3", Password);
    QCOMPARE(driver.click("Button1"), QString());
    // The database is still the initial one, as Edit5 was not touched. Now that the connect goes
    // ahead, its log replaces the one kept so far.
    QCOMPARE(driver.log(), connectedLog("127.0.0.1", "rumahmakan"));
}

void TestConnect::keluarSaysGoodbyeAndClosesASecondLater()
{
    WindowDriver driver;
    // The window's session: the newest of root's in the window's database.
    const std::string session =
        server.sql("SELECT MAX(id) FROM information_schema.processlist WHERE user = 'root' AND db = 'rumahmakan'")[0][0];
    // Started right before the click. The click returns after the pause, so the time it takes is
    // the pause itself.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(driver.click("suiButton5"), QString());
    const qint64 pause = clock.elapsed();
    // A second's pause; the ceiling only tells it from a hang.
    QVERIFY2(pause >= 1000 && pause < 10000, qPrintable(QString::number(pause)));
    QVERIFY(driver.isOpen()); // destroyed once the click has returned to the loop
    QCOMPARE(driver.log().last(), QString("Exit To Windows, Please Wait ..."));
    // The four lines of the start connect and the farewell: KELUAR adds to the log and does not
    // clear it.
    QCOMPARE(driver.log().size(), 5);
    // The command buttons and KELUAR itself are off by now, so neither a command nor a second
    // farewell can be started while the window waits to close.
    QCOMPARE(driver.enabledButtons(), QStringList{"suiButton6"});
    QTRY_VERIFY(!driver.isOpen());
    // The server drops the session once it has read the goodbye. Only the
    // window's session is waited for: each of these queries' own sessions
    // closes the same way, and on a busy machine one is still listed when
    // the next query looks. The ceiling only tells it from a session never
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(
        server.sql("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + session)[0][0], "0", 30000);
}

void TestConnect::closeAndTheCloseBoxEndTheProgram_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("CLOSE") << false;
    QTest::newRow("close box") << true;
}

void TestConnect::closeAndTheCloseBoxEndTheProgram()
{
    QFETCH(bool, closeBox);
    WindowDriver driver;
    // Changes from root to checker, so that the window's session can be counted apart from the
    // root sessions of the test's own queries.
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, QString::number(server.port()), "gudang"), QString());
    QCOMPARE(server.sessionsOf("checker"), 1);
    const QStringList logBefore = driver.log();
    QElapsedTimer clock;
    clock.start();
    if (closeBox)
        driver.window()->close(); // what the window manager's close box asks for
    else
        QCOMPARE(driver.click("suiButton6"), QString());
    QVERIFY(clock.elapsed() < 1000); // not KELUAR's second
    // The window may already be destroyed at this point, and its log can be read just while it
    // exists.
    if (driver.isOpen())
        QCOMPARE(driver.log(), logBefore); // no line
    QTRY_VERIFY(!driver.isOpen());
    // Leaving by either way must also end the session on the server, not just take the window off
    // the screen.
    QTRY_COMPARE(server.sessionsOf("checker"), 0);
}

void TestConnect::afterAFailedConnectOnlyKeluarAndTheCloseBoxLeave()
{
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
    {
        // The inner block ends this driver's life before the second one starts, so two windows do
        // not exist side by side.
        WindowDriver driver;
        QVERIFY(!driver.button("suiButton6")->isEnabled());
        driver.click("suiButton6"); // a disabled button ignores the click
        // Gives a close that was wrongly set off time to happen; checking at once would miss one
        // that waits in the event queue.
        QTest::qWait(50);
        QVERIFY(driver.isOpen());
        // KELUAR has to work without a connection to say goodbye to, as the buttons offer no other
        // way out in this state.
        driver.click("suiButton5");
        QTRY_VERIFY(!driver.isOpen());
    }
    WindowDriver driver;
    driver.window()->close();
    QTRY_VERIFY(!driver.isOpen());
}

// Creates the QApplication that widgets need before the tests run. The .moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestConnect)
#include "tst_connect.moc"

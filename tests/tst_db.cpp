// The database layer against a real server.
#include "db/connection.h"
#include "db/db_error.h"
#include "db/identifier.h"
#include "db/query.h"
#include "support/loopback_listener.h"
#include "support/sandbox_server.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Kept as std::string, the type the database layer takes; test rows convert it to QString for
// their columns.
const std::string Password = SandboxServer::freshPassword();

// What `action` threw, if it threw db::Error.
struct Thrown {
    // Needed besides the code, because 0 is a real code: db::Error carries it for failures found
    // without the server, such as a missing connection or column.
    bool thrown = false;
    unsigned int code = 0;
    std::string message;
};

// Runs the action on the calling thread and returns what it threw as plain data, so a test can
// join its helper thread before it checks anything. Exceptions of other types pass through and
// fail the test.
Thrown dbErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const db::Error &error) {
        return {true, error.code(), error.what()};
    }
    return {};
}

// Fails the test unless ACTION throws db::Error with CODE; what it threw is
// then in NAME.
#define EXPECT_DB_ERROR(NAME, ACTION, CODE)                                                                            \
    const Thrown NAME = dbErrorOf([&] { ACTION; });                                                                   \
    QVERIFY2(NAME.thrown, "no db::Error was thrown by " #ACTION);                                                     \
    QCOMPARE(NAME.code, static_cast<unsigned int>(CODE))

} // namespace

// Each test works on a connection of its own, from tcpConnection() or a local one, against one
// server that lives for the whole run. What a test changes on the server must be undone, as the
// next test finds it there: the shop database has to hold the table items with its two rows and no
// other table.
class TestDb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void connects_data();
    void connects();
    void portZeroOnLocalhostUsesTheSocket();
    void explicitPortUsesTcpEvenForLocalhost();
    void connectWhileConnectedKeepsTheConnection();
    void disconnectClosesQueriesAndTheServerSession();
    void openWalksRows();
    void openRefusesStatementsWithoutRows();
    void executeDropsRowsAndKeepsConnectionInSync();
    void serverErrorsCarryCodeAndMessage();
    void queryWithoutConnectionFails();
    void abandonGivesUpTheWait();
    void killedConnectionReportsLostConnection();
    void quotesIdentifiers_data();
    void quotesIdentifiers();

private:
    db::Connection &tcpConnection();
    std::string sessionHost(db::Connection &connection);

    SandboxServer server;
    // Declared after the server and so destroyed before it, while the server is still there to
    // take the goodbye. Queries keep a reference to the connection, so they are locals that go
    // first.
    std::unique_ptr<db::Connection> connection;
};

void TestDb::initTestCase()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    server.addUser("checker", Password, "ALL");
    // Two rows, the second with a NULL name: openWalksRows() reads both, and other tests rely on
    // the count of 2 and on items being the one table.
    server.sql("CREATE DATABASE shop; CREATE TABLE shop.items (id INT, name VARCHAR(20)); INSERT INTO shop.items VALUES (1, 'nasi'), (2, NULL)");
    qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
}

// Replaces the connection of the last call, and with it ends any reference handed out before, so a
// test calls it once and keeps the result. A failed connect throws and so fails the test.
db::Connection &TestDb::tcpConnection()
{
    connection = std::make_unique<db::Connection>();
    connection->connect({.host = "127.0.0.1", .user = "checker", .password = Password, .port = server.port(),
                         .database = "shop"});
    return *connection;
}

// "localhost" for a socket session, "127.0.0.1:<port>" for TCP.
std::string TestDb::sessionHost(db::Connection &c)
{
    db::Query query(c);
    // CONNECTION_ID() picks the asking session out of the list, so other sessions open at the same
    // time do not matter.
    query.setSql("SELECT host FROM information_schema.processlist WHERE id = CONNECTION_ID()");
    query.open();
    return query.text(0);
}

void TestDb::connects_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // -1: the server's port
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("error"); // 0: connects; -1: refused before any connection

    QTest::newRow("right settings") << "127.0.0.1" << -1 << QString::fromStdString(Password) << "shop" << 0;
    QTest::newRow("wrong password") << "127.0.0.1" << -1 << "wrong" << "shop" << ER_ACCESS_DENIED_ERROR;
    QTest::newRow("no password") << "127.0.0.1" << -1 << "" << "shop" << ER_ACCESS_DENIED_ERROR;
    QTest::newRow("unknown database") << "127.0.0.1" << -1 << QString::fromStdString(Password) << "nothere" << ER_BAD_DB_ERROR;
    // An address where the server does not listen. This failure comes from the client library,
    // hence a CR_ code instead of the server's ER_ codes.
    QTest::newRow("nothing listening") << "127.0.0.3" << -1 << QString::fromStdString(Password) << "shop" << CR_CONNECTION_ERROR;
    // The first value past the range, so a check that is off by one would show here.
    QTest::newRow("port above 65535") << "127.0.0.1" << 65536 << QString::fromStdString(Password) << "shop" << -1;
    // Must not be -1, which in this column stands for the server's port.
    QTest::newRow("negative port") << "127.0.0.1" << -5 << QString::fromStdString(Password) << "shop" << -1;
}

void TestDb::connects()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(int, error);

    // The marker -1 is replaced here; other values, out of range or not, go to connect() as they
    // are.
    const db::ConnectionSettings settings{.host = host.toStdString(), .user = "checker",
                                          .password = password.toStdString(),
                                          .port = port == -1 ? server.port() : port,
                                          .database = database.toStdString()};
    db::Connection c;
    if (error == 0) {
        c.connect(settings);
        QVERIFY(c.connected());
        return;
    }
    // A refusal by the layer itself is marked -1 in the table, but the error carries code 0, so
    // the marker is translated before the comparison.
    EXPECT_DB_ERROR(thrown, c.connect(settings), error < 0 ? 0 : error);
    const std::string &message = thrown.message;
    // After a failure the object has to be plainly unconnected, not half set up.
    QVERIFY(!c.connected());
    if (error < 0)
        QCOMPARE(message, "Port " + std::to_string(settings.port) + " is outside the range 0 to 65535");
    else
        QVERIFY2(message.rfind("Database error " + std::to_string(error) + ": ", 0) == 0, message.c_str());
    // No secret in what the user may be shown.
    QVERIFY(message.find(Password) == std::string::npos);
}

void TestDb::portZeroOnLocalhostUsesTheSocket()
{
    db::Connection c;
    c.connect({.host = "localhost", .user = "checker", .password = Password, .port = 0});
    // The server lists a socket session without a port, so the plain host name proves that TCP was
    // not used.
    QCOMPARE(sessionHost(c), std::string("localhost"));
}

void TestDb::explicitPortUsesTcpEvenForLocalhost()
{
    db::Connection c;
    c.connect({.host = "localhost", .user = "checker", .password = Password, .port = server.port()});
    // Only the start is compared, because the number after the colon is the client's own port,
    // which the system picks.
    QVERIFY2(sessionHost(c).rfind("127.0.0.1:", 0) == 0, sessionHost(c).c_str());

    // A port nobody listens on fails, although the socket would answer.
    db::Connection wrongPort;
    EXPECT_DB_ERROR(refused, wrongPort.connect({.host = "localhost", .user = "checker", .password = Password, .port = 1}),
                    CR_CONNECTION_ERROR);
}

void TestDb::connectWhileConnectedKeepsTheConnection()
{
    db::Connection &c = tcpConnection();
    db::Query id(c);
    id.setSql("SELECT CONNECTION_ID()");
    id.open();
    const std::string before = id.text(0);
    // These settings could not connect: the database does not exist. That nothing is thrown shows
    // that they were not tried.
    c.connect({.host = "127.0.0.1", .database = "nothere"}); // an open connection stays as it is
    // Runs the statement again on the server. A connection secretly made anew would have another
    // id.
    id.open();
    QCOMPARE(id.text(0), before);
}

void TestDb::disconnectClosesQueriesAndTheServerSession()
{
    db::Connection &c = tcpConnection();
    db::Query query(c);
    query.setSql("SELECT CONNECTION_ID()");
    query.open();
    // Read while the row is still there; after disconnect() the query has no current row to take
    // it from.
    const std::string id = query.text(0);
    QVERIFY(query.isOpen());

    c.disconnect();
    QVERIFY(!c.connected());
    // The connection closes the queries that use it, so none is left with rows of a session that
    // has ended.
    QVERIFY(!query.isOpen());
    QVERIFY(query.atEnd());
    // Asked over the server's own access and repeated, as the server may list the session for a
    // moment after the client has gone.
    QTRY_VERIFY(server.sql("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id)[0][0] == "0");
    c.disconnect(); // closing twice does nothing
}

void TestDb::openWalksRows()
{
    db::Query query(tcpConnection());
    query.setSql("SELECT id, name FROM items ORDER BY id");
    query.open();
    QVERIFY(!query.atEnd()); // the first row is current at once
    QCOMPARE(query.text(0), std::string("1"));
    QCOMPARE(query.text(1), std::string("nasi"));
    query.next();
    QCOMPARE(query.text(0), std::string("2"));
    QCOMPARE(query.text(1), std::string()); // NULL reads as empty text
    query.next();
    QVERIFY(query.atEnd());
    query.next(); // past the end stays at the end
    QVERIFY(query.atEnd());
    // Reading without a current row is an error of the layer with code 0, not an empty text, so it
    // cannot be mistaken for a NULL.
    EXPECT_DB_ERROR(noRow, query.text(0), 0);
    // The rows can be walked again even after the end was reached.
    query.first();
    QCOMPARE(query.text(1), std::string("nasi"));
    // Columns count from 0, so with two of them 2 is the first that does not exist.
    EXPECT_DB_ERROR(noColumn, query.text(2), 0);
    const std::string &message = noColumn.message;
    QCOMPARE(message, std::string("Column 2 does not exist: the answer has 2 columns"));

    // The same query object takes a new statement while its old answer is still open.
    query.setSql("SELECT id FROM items WHERE id > 99");
    query.open();
    QVERIFY(query.atEnd()); // no rows: at the end at once, not an error
}

void TestDb::openRefusesStatementsWithoutRows()
{
    db::Connection &c = tcpConnection();
    db::Query query(c);
    // DO evaluates its expression and sends no result set, so open() has no rows to stand on.
    query.setSql("DO 1");
    EXPECT_DB_ERROR(noRows, query.open(), 0);
    query.setSql("SELECT 7");
    // The refusal must leave both the query and the connection fit for the next statement.
    query.open();
    QCOMPARE(query.text(0), std::string("7"));
}

void TestDb::executeDropsRowsAndKeepsConnectionInSync()
{
    db::Connection &c = tcpConnection();
    db::Query query(c);
    query.setSql("OPTIMIZE TABLE items"); // answers with rows
    // The rows of the answer have to be fetched and dropped. Left unread, they would make the
    // client library refuse the next statement as out of sync, and the open() further down would
    // fail.
    query.execute();
    QVERIFY(!query.isOpen());
    QVERIFY(query.atEnd());
    query.setSql("SELECT COUNT(*) FROM items");
    query.open();
    QCOMPARE(query.text(0), std::string("2"));
    query.setSql("SET @x = 1"); // answers with no rows at all
    query.execute();
}

void TestDb::serverErrorsCarryCodeAndMessage()
{
    db::Query query(tcpConnection());
    query.setSql("CHECK TABLE nothing_here_at_all");
    // A maintenance statement on a missing table answers with rows...
    query.open();
    // CHECK TABLE answers with the table, the operation, the message type and the message text, so
    // column 2 is the type. Callers must read it: open() itself does not fail.
    QCOMPARE(query.text(2), std::string("Error"));
    // ...while a query on it is an error.
    query.setSql("SELECT * FROM nothing_here_at_all");
    EXPECT_DB_ERROR(opened, query.open(), ER_NO_SUCH_TABLE);
    QCOMPARE(opened.message, std::string("Database error 1146: Table 'shop.nothing_here_at_all' doesn't exist"));
    // execute() reports a server error with the same code as open().
    EXPECT_DB_ERROR(executed, query.execute(), ER_NO_SUCH_TABLE);
}

void TestDb::queryWithoutConnectionFails()
{
    // Never connected. Building the query and setting its statement is allowed; the failure comes
    // when the statement is to be run.
    db::Connection c;
    db::Query query(c);
    query.setSql("SELECT 1");
    EXPECT_DB_ERROR(opened, query.open(), 0);
    QCOMPARE(opened.message, std::string("Not connected to a database server"));
    EXPECT_DB_ERROR(executed, query.execute(), 0);
}

void TestDb::abandonGivesUpTheWait()
{
    // A statement: the wait ends at once, as a lost connection, and nothing
    // more can be sent.
    // A statement that would take a minute: given up once the server is at
    // it, long before it would end.
    db::Connection &c = tcpConnection();
    db::Query query(c);
    query.setSql("SELECT SLEEP(60)");
    QElapsedTimer timer;
    std::thread closing([&] {
        // Compares for equality, not with LIKE: this statement contains the text it looks for and
        // would find itself otherwise.
        const std::string working = "SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(60)'";
        QElapsedTimer waited;
        waited.start();
        // Giving up before the server has the statement would test something else. The ceiling
        // lets the thread end, and so the join succeed, even if the statement is not seen.
        while (server.sql(working)[0][0] == "0" && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Starts with the call to abandon(), so it measures how long the wait lasts after that.
        // The main thread reads it after join(), so the two do not touch it at once.
        timer.start();
        c.abandon();
    });
    // No checking macro here: a failed check returns from the test, and destroying a std::thread
    // that has not been joined ends the program.
    const Thrown statement = dbErrorOf([&] { query.open(); });
    closing.join();
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(statement.thrown);
    QCOMPARE(statement.code, static_cast<unsigned int>(CR_SERVER_LOST));
    // The connection does not come back by itself: the next statement finds it gone, where the
    // interrupted one found it lost.
    EXPECT_DB_ERROR(after, query.open(), CR_SERVER_GONE_ERROR);

    // A connect to a server that never greets: it gives up as if timed out.
    // Given up once the listener has the connection, before the connect's
    // own ten seconds are out.
    LoopbackListener silent(LoopbackListener::Silent);
    // Unlike the first case, abandon() is called here on an object whose connect() has not
    // finished yet.
    db::Connection waiting;
    std::thread giveUp([&] {
        QElapsedTimer waited;
        waited.start();
        while (silent.accepted == 0 && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timer.restart();
        waiting.abandon();
    });
    const Thrown connect = dbErrorOf([&] { waiting.connect({.host = "127.0.0.1", .port = silent.port()}); });
    giveUp.join();
    // Measured from abandon(). Less than five seconds cannot be the connect's own ten-second limit
    // running out, unless the listener was reached late.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(connect.thrown);
    QVERIFY(!waiting.connected());
}

void TestDb::killedConnectionReportsLostConnection()
{
    db::Connection &c = tcpConnection();
    db::Query query(c);
    query.setSql("SELECT CONNECTION_ID()");
    query.open();
    // Must be read before setSql() changes the statement; it tells the killer thread which session
    // to end.
    const std::string id = query.text(0);
    query.setSql("SELECT SLEEP(60)");
    // The server ends the session while it is working for us, long before
    // the statement would end.
    std::thread killer([&] {
        QElapsedTimer waited;
        waited.start();
        // The id and the start of the text both have to match, so the watching query, which begins
        // with SELECT COUNT, does not count itself.
        while (server.sql("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id
                          + " AND info LIKE 'SELECT SLEEP%'")[0][0] == "0" && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.sql("KILL " + id);
    });
    QElapsedTimer timer;
    timer.start();
    // Blocks until the kill ends it. As in abandonGivesUpTheWait(), the thread is joined before
    // the result is checked.
    const Thrown lost = dbErrorOf([&] { query.open(); });
    killer.join();
    // Covers the whole time from before the statement was sent, and 30 seconds is still half of
    // what the SLEEP would take.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(lost.thrown);
    QCOMPARE(lost.code, static_cast<unsigned int>(CR_SERVER_LOST));
    QVERIFY2(lost.message.find("Lost connection") != std::string::npos, lost.message.c_str());
    // A second try meets a closed connection: the layer does not quietly open a new session, which
    // would lose what belonged to the old one.
    EXPECT_DB_ERROR(gone, query.open(), CR_SERVER_GONE_ERROR);
}

void TestDb::quotesIdentifiers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "orders" << "`orders`";
    QTest::newRow("blank") << "menu makan" << "`menu makan`";
    QTest::newRow("backquote") << "a`b" << "`a``b`";
    // Each of the two backquotes is doubled, which makes four, and the enclosing pair makes six.
    QTest::newRow("only backquotes") << "``" << "``````";
    // The backquote after x would end the name if it stood alone. Doubled, it is part of the name,
    // and so is the rest.
    QTest::newRow("injection") << "x`; DROP TABLE items; --" << "`x``; DROP TABLE items; --`";
    QTest::newRow("non-ASCII") << "菜单" << "`菜单`";
}

void TestDb::quotesIdentifiers()
{
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(db::quoteIdentifier(name.toStdString())), quoted);

    // The server takes the quoted text as exactly that one name.
    db::Query query(tcpConnection());
    // Each row makes a real table with its name, as comparing texts alone would not show how the
    // server reads them.
    query.setSql("CREATE TABLE " + db::quoteIdentifier(name.toStdString()) + " (id INT)");
    query.execute();
    query.setSql("SHOW TABLES");
    query.open();
    QStringList tables;
    for (; !query.atEnd(); query.next())
        tables << QString::fromStdString(query.text(0));
    // Both lists are sorted the same way, so the order in which the server lists the names does
    // not matter.
    tables.sort();
    QStringList expected{"items", name};
    expected.sort();
    // Exactly items and the new table: a name cut short would appear under another text, and a
    // statement hidden in it that was run would have removed items.
    QCOMPARE(tables, expected);
    // Leaves items alone again, as the next row expects.
    query.setSql("DROP TABLE " + db::quoteIdentifier(name.toStdString()));
    query.execute();
}

// The database layer needs no window, so this runs with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestDb)
#include "tst_db.moc"

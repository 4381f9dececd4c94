// Faults: a server that is down, dies during a run, and comes back; and the
// password, which must never be shown or printed.
#include "support/answer_proxy.h"
#include "support/sandbox_server.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QStyle>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

// Made anew for each process. The last test searches everything shown and printed for this exact
// text, so every login here has to use it.
const QString Password = QString::fromStdString(SandboxServer::freshPassword());
const QStringList Ready = WindowDriver::CommandButtons;

// Everything written to this process's standard error while it lives.
class StderrCapture {
public:
    // Swaps the descriptor itself, not a stream object, so output from C stdio and from libraries
    // in this process lands in the file too.
    StderrCapture()
    {
        if (!file_.open())
            throw std::runtime_error("no temporary file for stderr");
        // Text buffered before the capture has to go to the old destination, or it would be
        // counted as captured.
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture. It reads through a second QFile because file_ shares its offset with the
    // redirected descriptor and so stands at the end of what was written.
    QString text()
    {
        restore();
        QFile read(file_.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    // Runs from both text() and the destructor; saved_ at -1 makes the second call do nothing.
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

} // namespace

// The tests share one server and one proxy. A test may leave the server down, since init() brings
// it back before the next.
class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void serverDownAtStartThenBack();
    void serverDiesDuringARunThenComesBack();
    void passwordIsNeverShownOrPrinted();

private:
    QString connectAsChecker(WindowDriver &driver, const QString &password = Password);
    SandboxServer server;
    std::unique_ptr<AnswerProxy> proxy; // where the window connects, for statements that must last
};

void TestFaults::initTestCase()
{
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    // Needs the port of a started server. It is built only once, so the server has to return on
    // the same port after each restart.
    proxy = std::make_unique<AnswerProxy>(server.port());
    server.sql("CREATE DATABASE rumahmakan; CREATE TABLE rumahmakan.a (id INT) ENGINE=MyISAM;"
               "CREATE TABLE rumahmakan.b (id INT) ENGINE=InnoDB; CREATE TABLE rumahmakan.c (id INT) ENGINE=Aria");
    server.addUser("checker", Password.toStdString(), "ALL", "rumahmakan.*");
    // SELECT alone is too little for the run in the password test, which therefore ends in error
    // 1142.
    server.addUser("viewer", Password.toStdString(), "SELECT", "rumahmakan.*");
}

void TestFaults::init()
{
    // The client library takes its default socket for localhost from this variable, so the
    // window's first connect goes to the sandbox and not to a server installed on the machine.
    qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
    if (!server.pid())
        server.restart();
}

QString TestFaults::connectAsChecker(WindowDriver &driver, const QString &password)
{
    return driver.connectWith("127.0.0.1", "checker", password, QString::number(proxy->port()), "rumahmakan");
}

void TestFaults::serverDownAtStartThenBack()
{
    // Comes before the window is made, because the window tries localhost as it opens.
    server.stop();
    WindowDriver driver;
    QCOMPARE(driver.log(), (QStringList{"Protocol : mysql-4.1", "Try Connect To localhost", "Not Connected"}));
    QCOMPARE(driver.enabledButtons(), QStringList{"suiButton5"});

    server.restart();
    QCOMPARE(connectAsChecker(driver), QString());
    QCOMPARE(driver.log().last(), QString("Use rumahmakan"));
    QCOMPARE(driver.click("suiButton4"), QString());
    // Four lines from the connect, then two for each of the three tables: its name and OK.
    QCOMPARE(driver.log().size(), 4 + 6);
}

void TestFaults::serverDiesDuringARunThenComesBack()
{
    WindowDriver driver;
    QCOMPARE(connectAsChecker(driver), QString());
    const qint64 pid = server.pid();
    QString box;
    {
        // The statement for table b is held at the proxy while the server is killed, so the run
        // breaks at the second of three tables. This works only because the window connects
        // through the proxy.
        AnswerProxy::Hold lock(*proxy, " TABLE `b`", 50, [pid] { ::kill(pid, SIGKILL); });
        box = driver.click("suiButton4");
        QVERIFY(lock.reached);
    }
    server.kill(); // collect the dead process
    QVERIFY2(box.startsWith("Database error 2013: Lost connection"), qPrintable(box));
    // Table b has no OK and c was never begun: the lost connection ends the run.
    QCOMPARE(driver.log().mid(4), (QStringList{"Melakukan Cek Table a", "OK", "Melakukan Cek Table b"}));
    QCOMPARE(driver.enabledButtons(), QStringList{"suiButton6"});

    // The program goes on: a connect with the server still down fails quietly...
    driver.type("Edit5", "rumahmakan");
    // No box appears, so the failure can be seen only in the log.
    QCOMPARE(driver.click("Button1"), QString());
    QCOMPARE(driver.log().last(), QString("Not Connected"));
    // ...and once it is back, everything works again.
    server.restart();
    QCOMPARE(connectAsChecker(driver), QString());
    QCOMPARE(driver.click("suiButton4"), QString());
    // Nothing of the broken run is left at the front: each connect starts the log afresh.
    QCOMPARE(driver.log().mid(4), (QStringList{"Melakukan Cek Table a", "OK", "Melakukan Cek Table b", "OK",
                                               "Melakukan Cek Table c", "OK"}));
    QCOMPARE(driver.enabledButtons(), Ready);
}

void TestFaults::passwordIsNeverShownOrPrinted()
{
    QStringList shown;
    QString printed;
    {
        // Made before the window, so that what the window prints while opening is captured as
        // well.
        StderrCapture capture;
        WindowDriver driver;
        QCOMPARE(driver.field("Edit3")->echoMode(), QLineEdit::Password);
        QCOMPARE(driver.field("Edit3")->displayText(), QString());

        // A refused login: the password was right for no one.
        shown << connectAsChecker(driver, Password + "x") << driver.log();
        QCOMPARE(driver.log().last(), QString("Not Connected"));
        // A login that works, then a run the server refuses, then a bad port.
        shown << driver.connectWith("127.0.0.1", "viewer", Password, QString::number(server.port()), "rumahmakan");
        shown << driver.click("suiButton3") << driver.log();
        driver.type("Edit4", "port?");
        shown << driver.click("Button1");
        // One mask character for each character of the password: the field still holds it whole
        // but does not display it.
        QCOMPARE(driver.field("Edit3")->displayText(), QString(QChar(driver.field("Edit3")->style()->styleHint(
                                                                  QStyle::SH_LineEdit_PasswordCharacter)))
                                                                  .repeated(Password.size()));
        printed = capture.text();
    }
    // These two counts prove that the refused run and the bad port really gave their messages;
    // without them the search below could pass on texts that never came.
    QVERIFY2(shown.filter("Database error 1142").size() == 1, qPrintable(shown.join('|')));
    QVERIFY2(shown.filter("is not a valid integer value").size() == 1, qPrintable(shown.join('|')));
    // Also catches the refused login's password, which contains the right one.
    for (const QString &text : shown)
        QVERIFY2(!text.contains(Password), qPrintable(text));
    QVERIFY2(!printed.contains(Password), qPrintable(printed));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"

// Security and bad input: the password never goes out in the clear, a NUL in
// a field is refused, error boxes fit the screen, and the servers the project
// starts (the test server and the demo server of scripts/run) are private.
#include "gui/log_pane/log_pane.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "support/error_box_watcher.h"
#include "support/loopback_listener.h"
#include "support/sandbox_server.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mysqld_error.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString Password = QString::fromStdString(SandboxServer::freshPassword());

// One packet of the client/server protocol: 3-byte length, sequence number.
QByteArray packet(quint8 sequence, const QByteArray &payload)
{
    QByteArray bytes;
    bytes.append(char(payload.size() & 0xff)).append(char((payload.size() >> 8) & 0xff)).append(char(payload.size() >> 16));
    bytes.append(char(sequence));
    return bytes + payload;
}

// A fake server on 127.0.0.1 that greets one client and asks it to log in with
// `method`, either at once in its greeting or by switching methods after the
// client's first answer. It answers as a real server does: the SHA-2 methods
// get their RSA public key when the client asks for it (caching_sha2_password
// first asks for the full authentication), after which a client that goes on
// would send the password, encrypted with a key whose private half is the
// fake's. It keeps every byte the client sends, and those after the key apart.
class FakeServer {
public:
    FakeServer(const QByteArray &method, bool inGreeting, const QByteArray &publicKey)
        : method_(method), publicKey_(publicKey)
    {
        std::tie(listener_, port_) = listenOnLoopback(0);
        if (listener_ < 0)
            return;
        thread_ = std::thread([this, inGreeting] { serve(inGreeting); });
    }
    ~FakeServer()
    {
        shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }
    // Only once the client has gone.
    QByteArray received() { join(); return received_; }
    QByteArray afterKey() { join(); return afterKey_; }
    bool keySent() { join(); return keySent_; }
    bool greeted() const { return greeted_; }

private:
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    void send(int client, quint8 sequence, const QByteArray &payload)
    {
        const QByteArray bytes = packet(sequence, payload);
        ::send(client, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }
    // What the server says to the client's `count`th packet (from 1), which
    // came with `sequence`.
    void answer(int client, int count, quint8 sequence, bool inGreeting)
    {
        // The packets of the method itself, counted from its first.
        const int step = inGreeting ? count : count - 1;
        if (step == 0) {
            // "Use this method instead", with what it needs: a scramble, or
            // the dialog's password question.
            const QByteArray data = method_ == "dialog" ? QByteArray("\x04Password: ") : QByteArray(20, 'k') + '\0';
            send(client, sequence + 1, QByteArray("\xfe") + method_ + '\0' + data);
        } else if (method_ == "caching_sha2_password" && step == 1) {
            send(client, sequence + 1, QByteArray("\x01\x04", 2)); // no cached entry: the full authentication
        } else if ((method_ == "sha256_password" && step == 1) || (method_ == "caching_sha2_password" && step == 2)) {
            send(client, sequence + 1, '\x01' + publicKey_); // the key the client asked for
            keySent_ = true;
        }
    }
    void serve(bool inGreeting)
    {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        const QByteArray scramble(20, 'k');
        // Protocol 10 greeting: no TLS offered, plug-in authentication.
        const quint32 capabilities = 0x00000001 | 0x00000008 | 0x00000200 | 0x00002000 | 0x00008000 | 0x00080000
                                     | 0x00200000;
        QByteArray greeting;
        greeting.append(char(10)).append("5.5.5-10.11.0-fake").append('\0');
        greeting.append(QByteArray(4, '\1')).append(scramble.left(8)).append('\0');
        greeting.append(char(capabilities & 0xff)).append(char((capabilities >> 8) & 0xff));
        greeting.append(char(45)).append(QByteArray("\x02\x00", 2));
        greeting.append(char((capabilities >> 16) & 0xff)).append(char(capabilities >> 24));
        greeting.append(char(21)).append(QByteArray(10, '\0'));
        greeting.append(scramble.mid(8)).append('\0');
        greeting.append(inGreeting ? method_ : QByteArray("mysql_native_password")).append('\0');
        greeted_ = ::send(client, packet(0, greeting).constData(), packet(0, greeting).size(), MSG_NOSIGNAL) > 0;

        QByteArray pending; // of a packet not yet whole
        int count = 0;
        for (;;) {
            pollfd ready{client, POLLIN, 0};
            if (poll(&ready, 1, 3000) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received_.append(buffer, got);
            if (keySent_)
                afterKey_.append(buffer, got);
            pending.append(buffer, got);
            while (pending.size() >= 4) {
                const int length = quint8(pending[0]) | quint8(pending[1]) << 8 | quint8(pending[2]) << 16;
                if (pending.size() < 4 + length)
                    break;
                answer(client, ++count, quint8(pending[3]), inGreeting);
                pending.remove(0, 4 + length);
            }
        }
        ::close(client);
    }

    QByteArray method_, publicKey_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> greeted_{false};
    QByteArray received_, afterKey_;
    bool keySent_ = false;
    std::thread thread_;
};

// Runs a shell command line and returns its exit code and what it printed.
std::pair<int, QString> shell(const QString &command, const QStringList &arguments = {}, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), command, QStringLiteral("bash")} + arguments);
    if (!process.waitForFinished(timeoutMs))
        return {-1, QStringLiteral("timed out: ") + QString::fromUtf8(process.readAll())};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// What a login as root through `socket` prints and returns, run as `user`.
std::pair<int, QString> loginThroughSocketAs(const QString &user, const QString &socket)
{
    const QString asUser = user.isEmpty() ? QString() : QStringLiteral("setpriv --reuid=%1 --regid=%1 --clear-groups -- ").arg(user);
    return shell(asUser + QStringLiteral("mariadb --no-defaults --socket=\"$1\" --user=root -N -e 'SELECT 42'"), {socket});
}

// scripts/run's way of starting the demo server, in a shell of its own that
// stays, as scripts/run does while its window is open. Killed when it goes.
struct DemoShell {
    explicit DemoShell(const QString &dir)
        : dir(dir)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += QString::fromUtf8(process.readAll()); });
        process.start("bash", {"-c",
                               "source '" CHECKDB_SOURCE_DIR "/scripts/lib/sandbox.sh' && start_sandbox \"$1\" && '"
                               CHECKDB_SOURCE_DIR "/demo/load-demo' \"$1/sock\" \"$1/data\" && echo READY && wait",
                               "bash", dir});
    }
    ~DemoShell() { kill(); }
    // Waits until the shell has said `text`, or has ended.
    bool waitFor(const QString &text, int timeoutMs = 120000)
    {
        (void)QTest::qWaitFor([&] { return output.contains(text) || process.state() == QProcess::NotRunning; }, timeoutMs);
        process.waitForReadyRead(0);
        return output.contains(text);
    }
    // Kills the shell with no chance to clean up, and waits until its server
    // has shut down on its own.
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
        (void)QTest::qWaitFor([this] { return !QFileInfo::exists(dir + "/pid"); }, 30000);
    }
    QString dir;
    QProcess process;
    QString output;
};

} // namespace

class TestSecurity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void passwordNeverGoesOutInTheClear_data();
    void passwordNeverGoesOutInTheClear();
    void nulInAFieldIsRefusedBeforeAnythingIsSent_data();
    void nulInAFieldIsRefusedBeforeAnythingIsSent();
    void nulInASettingIsRefusedByTheDatabaseLayer_data();
    void nulInASettingIsRefusedByTheDatabaseLayer();
    void errorBoxFitsTheScreen_data();
    void errorBoxFitsTheScreen();
    void testServerIsPrivate();
    void demoServerIsPrivateAndDiesWithItsShell();

private:
    void checkPrivate(const QString &dir, const QString &socket, const std::function<SandboxServer::Rows(const std::string &)> &sql);
    SandboxServer server;
    QByteArray publicKey; // PEM, for the fake server
};

void TestSecurity::initTestCase()
{
    const auto [made, key] = shell(QStringLiteral("openssl genrsa 2048 2>/dev/null | openssl rsa -pubout 2>/dev/null"));
    QVERIFY2(made == 0 && key.startsWith("-----BEGIN PUBLIC KEY-----"), qPrintable(key));
    publicKey = key.toUtf8();
    QVERIFY_THROWS_NO_EXCEPTION(server.start());
    server.sql("CREATE DATABASE rumahmakan; SET GLOBAL general_log = 1");
    server.addUser("checker", Password.toStdString(), "ALL", "rumahmakan.*");
}

void TestSecurity::init()
{
    qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
}

void TestSecurity::passwordNeverGoesOutInTheClear_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("inGreeting");
    for (const char *method : {"mysql_clear_password", "dialog", "sha256_password", "caching_sha2_password"}) {
        QTest::addRow("%s, asked for on the way", method) << QByteArray(method) << false;
        QTest::addRow("%s, from the start", method) << QByteArray(method) << true;
    }
}

void TestSecurity::passwordNeverGoesOutInTheClear()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, inGreeting);
    FakeServer fake(method, inGreeting, publicKey);
    QVERIFY(fake.port() != 0);
    WindowDriver driver;
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, QString::number(fake.port()), "rumahmakan"), QString());
    QCOMPARE(driver.log().last(), QString("Not Connected"));
    QVERIFY(fake.greeted());
    const QByteArray received = fake.received();
    if (!inGreeting) // the client did answer the greeting: it was heard
        QVERIFY(received.contains("checker"));
    QVERIFY(!received.contains(Password.toUtf8()));
    // Given the key it asked for, a client that allows the method sends the
    // password encrypted for the fake; this one never gets so far, or sends
    // nothing after it.
    QCOMPARE(fake.afterKey(), QByteArray());
}

void TestSecurity::nulInAFieldIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text"); // what is typed is "<text>\0junk"
    QTest::newRow("Hostname") << "Edit1" << "Hostname" << "127.0.0.1";
    QTest::newRow("Username") << "Edit2" << "Username" << "checker";
    QTest::newRow("Password") << "Edit3" << "Password" << Password;
    QTest::newRow("Database") << "Edit5" << "Database" << "rumahmakan";
}

void TestSecurity::nulInAFieldIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, text);
    WindowDriver driver;
    // The right settings but for the pasted NUL: cut short, they would connect.
    QCOMPARE(driver.connectWith("127.0.0.1", "checker", Password, QString::number(server.port()), "rumahmakan"), QString());
    const QStringList logBefore = driver.log();
    const int connectsBefore = server.loginsOf("checker");

    driver.field(qPrintable(field))->setText(text + QChar(u'\0') + "junk"); // as a paste would
    const QString box = driver.click("Button1");
    QCOMPARE(box, "The field " + label + " holds a NUL character, which no connection setting can contain");
    QVERIFY(!box.contains(Password));
    QCOMPARE(driver.log(), logBefore);
    QCOMPARE(server.loginsOf("checker"), connectsBefore);
    QVERIFY(!driver.button("Button1")->isEnabled()); // back with the next edit, as after a bad port
}

void TestSecurity::nulInASettingIsRefusedByTheDatabaseLayer_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << 0 << "host name";
    QTest::newRow("user") << 1 << "user name";
    QTest::newRow("password") << 2 << "password";
    QTest::newRow("database") << 3 << "database name";
}

void TestSecurity::nulInASettingIsRefusedByTheDatabaseLayer()
{
    QFETCH(int, setting);
    QFETCH(QString, name);
    db::ConnectionSettings settings{.host = "127.0.0.1", .user = "checker", .password = Password.toStdString(),
                                    .port = server.port(), .database = "rumahmakan"};
    std::string *values[] = {&settings.host, &settings.user, &*settings.password, &settings.database};
    *values[setting] += std::string("\0junk", 5);
    const int connectsBefore = server.loginsOf("checker");
    db::Connection connection;
    QVERIFY_THROWS_EXCEPTION(db::Error, connection.connect(settings));
    try {
        connection.connect(settings);
    } catch (const db::Error &error) {
        QCOMPARE(error.code(), 0u);
        QCOMPARE(QString(error.what()), "The " + name + " holds a NUL character, which cannot be sent to the server");
    }
    QVERIFY(!connection.connected());
    QCOMPARE(server.loginsOf("checker"), connectsBefore);
}

void TestSecurity::errorBoxFitsTheScreen_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("short") << "abc" << false;
    QTest::newRow("12,000 characters") << QString(12000, 'x') << true;
    QTest::newRow("12,000 characters with emoji") << QString("\U0001F600").repeated(6000) << true;
    QTest::newRow("many lines") << QString("port\n").repeated(300) << true;
}

void TestSecurity::errorBoxFitsTheScreen()
{
    QFETCH(QString, port);
    QFETCH(bool, shortened);
    WindowDriver driver;
    driver.field("Edit4")->setText(port); // pasted
    ErrorBoxWatcher watcher;
    QTest::mouseClick(driver.button("Button1"), Qt::LeftButton);
    QCOMPARE(watcher.boxes().size(), 1);
    const ErrorBoxWatcher::Box box = watcher.boxes().first();
    const QString message = "'" + port + "' is not a valid integer value";
    QVERIFY(!box.frame.isEmpty());
    QVERIFY2(box.screen.contains(box.frame), qPrintable(QString("%1x%2").arg(box.frame.width()).arg(box.frame.height())));
    QVERIFY(box.screen.contains(box.okButton));
    if (!shortened) {
        QCOMPARE(box.text, message);
        QCOMPARE(box.detailedText, QString());
        return;
    }
    // Its beginning and end are shown, whole characters only; all of it is
    // under the details.
    QVERIFY(box.text.startsWith(message.left(20)));
    QVERIFY(box.text.endsWith("is not a valid integer value"));
    QVERIFY(box.text.size() < 1000);
    QVERIFY(!box.text.toUcs4().contains(0xfffd) && box.text.isValidUtf16());
    QCOMPARE(box.detailedText, message);
}

// Checks what both kinds of project server must guarantee: a folder of the
// starting user's alone, SQL kept to its own file folder, and no login
// through the socket for anyone else.
void TestSecurity::checkPrivate(const QString &dir, const QString &socket,
                                const std::function<SandboxServer::Rows(const std::string &)> &sql)
{
    struct stat info{};
    QCOMPARE(stat(QFile::encodeName(dir).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0700));

    const QString files = QFileInfo(sql("SELECT @@secure_file_priv")[0][0].c_str()).canonicalFilePath();
    QCOMPARE(QFileInfo(files).canonicalPath(), QFileInfo(dir).canonicalFilePath());
    QVERIFY(QDir(files).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    const QString outside = QDir(dir).filePath("outside.txt");
    try {
        sql("SELECT 'x' INTO OUTFILE '" + outside.toStdString() + "'");
        QFAIL("INTO OUTFILE outside the server's folder was allowed");
    } catch (const std::runtime_error &error) {
        QVERIFY2(QString(error.what()).contains("--secure-file-priv"), error.what());
    }
    QVERIFY(!QFileInfo::exists(outside));
    // Nor table files outside: the server refuses DATA DIRECTORY and INDEX
    // DIRECTORY there, or ignores them with a warning.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QFile::setPermissions(elsewhere.path(), QFile::Permissions(0x7777));
    const std::string there = "'" + elsewhere.path().toStdString() + "'";
    for (const char *engine : {"MyISAM", "Aria", "InnoDB"}) {
        const std::string index = std::string(engine) == "InnoDB" ? "" : " INDEX DIRECTORY=" + there;
        try {
            sql(std::string("CREATE DATABASE IF NOT EXISTS elsewhere; CREATE TABLE elsewhere.t (id INT PRIMARY KEY) ENGINE=")
                + engine + " DATA DIRECTORY=" + there + index);
        } catch (const std::runtime_error &) {
        }
        // Looked at before the drop, which would delete MyISAM's and Aria's
        // files there.
        const bool nothingThere = QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        sql("DROP DATABASE IF EXISTS elsewhere");
        QVERIFY2(nothingThere, engine);
    }
    try {
        const auto loaded = sql("SELECT LOAD_FILE('/etc/passwd') IS NULL");
        QCOMPARE(loaded[0][0], std::string("1"));
    } catch (const std::runtime_error &error) {
        QFAIL(error.what());
    }

    const auto [ownCode, ownOutput] = loginThroughSocketAs({}, socket);
    QCOMPARE(ownCode, 0); // the check itself works
    QCOMPARE(ownOutput.trimmed(), QString("42"));
    if (geteuid() != 0)
        return; // only root can try as somebody else
    const auto [code, output] = loginThroughSocketAs("nobody", socket);
    QVERIFY2(code != 0 && !output.contains("42"), qPrintable(output));
}

void TestSecurity::testServerIsPrivate()
{
    checkPrivate(server.dir(), server.socketPath(), [this](const std::string &statements) { return server.sql(statements); });

    // Over TCP, root has no account at all; the tests' own accounts have
    // passwords made for this run.
    db::Connection root;
    try {
        root.connect({.host = "127.0.0.1", .user = "root", .port = server.port()});
        QFAIL("root logged in over TCP without a password");
    } catch (const db::Error &error) {
        QVERIFY2(error.code() == ER_HOST_NOT_PRIVILEGED || error.code() == ER_ACCESS_DENIED_ERROR, error.what());
    }
    const auto accounts = server.sql("SELECT CONCAT(user, '@', host) FROM mysql.global_priv "
                                     "WHERE host <> 'localhost' AND JSON_VALUE(priv, '$.authentication_string') = ''");
    QVERIFY(accounts.empty());
}

void TestSecurity::demoServerIsPrivateAndDiesWithItsShell()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString dir = parent.filePath("demo-server");
    const QString socket = dir + "/sock";

    DemoShell first(dir);
    QVERIFY2(first.waitFor("READY"), qPrintable(first.output));
    checkPrivate(dir, socket, [&](const std::string &statements) { return SandboxServer::sqlAt(socket, statements); });
    // The window's initial settings reach the demo.
    qputenv("MYSQL_UNIX_PORT", socket.toLocal8Bit());
    {
        WindowDriver driver;
        QCOMPARE(driver.log(), (QStringList{"Protocol : mysql-4.1", "Try Connect To localhost",
                                            "Connected To localhost", "Use rumahmakan"}));
    }
    // A second run cannot take the same folder meanwhile.
    DemoShell second(dir);
    QVERIFY(second.waitFor("in use by another scripts/run"));
    QVERIFY(!second.waitFor("READY", 0));

    // Killed, the shell takes its server with it: a clean shutdown removes
    // the pid file and the socket.
    first.kill();
    QVERIFY(!QFileInfo::exists(dir + "/pid"));
    QVERIFY(!QFileInfo::exists(socket));

    // What a server killed outright leaves behind is cleared, and said so.
    QFile stalePid(dir + "/pid");
    QVERIFY(stalePid.open(QIODevice::WriteOnly) && stalePid.write("999999999\n") > 0);
    stalePid.close();
    QFile staleSocket(socket);
    QVERIFY(staleSocket.open(QIODevice::WriteOnly));
    staleSocket.close();
    {
        DemoShell third(dir);
        QVERIFY2(third.waitFor("READY"), qPrintable(third.output));
        QVERIFY2(third.output.contains("Removed the pid file") && third.output.contains("Removed the socket"),
                 qPrintable(third.output));
    }

    // A server that outlived its shell (one started without dying with it) is
    // stopped by the next run, which says so, and does not stay around.
    QProcess orphan;
    orphan.start("/usr/sbin/mariadbd", {"--no-defaults", "--datadir=" + dir + "/data", "--socket=" + socket,
                                        "--skip-networking", "--secure-file-priv=" + dir + "/files",
                                        "--pid-file=" + dir + "/pid", "--log-error=" + dir + "/orphan.log",
                                        "--user=" + qEnvironmentVariable("USER", "root"),
                                        "--myisam-recover-options=OFF", "--aria-recover-options=OFF"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) && QFileInfo::exists(dir + "/pid"), 60000);
    const qint64 orphanPid = orphan.processId();
    DemoShell fourth(dir);
    QVERIFY2(fourth.waitFor("READY"), qPrintable(fourth.output));
    QVERIFY2(fourth.output.contains("left running by an earlier run (pid " + QString::number(orphanPid) + ")"),
             qPrintable(fourth.output));
    QVERIFY(orphan.waitForFinished(1000) || orphan.state() == QProcess::NotRunning);
}

QTEST_MAIN(TestSecurity)
#include "tst_security.moc"

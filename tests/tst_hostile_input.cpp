// The program against a hostile or careless world: option files that others
// may write or that are no option files, a server without TLS when TLS was
// asked for, output that cannot be written, standard streams closed at start,
// and table names made to rewrite the administrator's terminal. The real
// program is started, against a real server that offers no TLS.
#include "app/window_presets.h"
#include "cli/command_line.h"
#include "support/program.h"
#include "support/sandbox_server.h"
#include "support/window_driver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Made once, when the program is loaded, and shared: the server is set up with it and the window
// test logs in with it, so both must see the same value.
const std::string Password = SandboxServer::freshPassword();

// Tables whose names would move the cursor, recolour, retitle, overwrite or
// reorder a terminal's text if written as they are, and a broken view whose
// error line names it.
const char *const Fixture =
    "DROP DATABASE IF EXISTS jebakan; CREATE DATABASE jebakan; USE jebakan;"
    "CREATE TABLE `title\x1b]0;owned\x07` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `red\x1b[31mOK` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `cr\rOK` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `lf\nOK` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `bs\x08\x08` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `csi\xc2\x9b" "2J` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE `rlo\xe2\x80\xae" "KO` (id INT) ENGINE=MyISAM;"
    "CREATE TABLE gone (id INT);"
    "CREATE VIEW `view\x1b[2K` AS SELECT id FROM gone;"
    "DROP TABLE gone;"
    "DROP DATABASE IF EXISTS banyak; CREATE DATABASE banyak; USE banyak;"
    "CREATE TABLE t01 (id INT); CREATE TABLE t02 (id INT); CREATE TABLE t03 (id INT); CREATE TABLE t04 (id INT);"
    "CREATE TABLE t05 (id INT); CREATE TABLE t06 (id INT); CREATE TABLE t07 (id INT); CREATE TABLE t08 (id INT);";

// A failed check returns from this helper only. The test is marked as failed, but its caller goes
// on with whatever the file then holds.
void writeFile(const QString &path, const QByteArray &text, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(text), text.size());
    // Closed here so that the buffered bytes are on disk before a program is started that reads
    // them. The size compared above only shows that the write was accepted.
    file.close();
    // As given, whatever the umask.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);
}

// Strips the progress line's own erase sequence, the one escape the program
// writes on purpose.
QString withoutOwnEscapes(QString shown)
{
    // Only the exact run of CR, ESC, [K is taken out. An ESC[2K from the view's name, or a CR
    // standing alone, stays in the text for the caller's check to find.
    return shown.remove(QStringLiteral("\r\033[K"));
}

} // namespace

// One server and one home directory serve the whole class. What a case leaves in them is undone by
// init() before the next, so the cases and their rows do not depend on their order.
class TestHostileInput : public QObject {
    Q_OBJECT
private slots:
    // Run once, before any data function, so the rows may already use the server's port and paths
    // in the home directory.
    void initTestCase();
    // Run before every row, not just before every test function.
    void init();

    void optionFilesAreJudgedFirst_data();
    void optionFilesAreJudgedFirst();
    void tlsAskedForButNotOffered_data();
    void tlsAskedForButNotOffered();
    void transportAskedForIsUsed_data();
    void transportAskedForIsUsed();
    void tlsFromAnOptionFileInTheWindow();
    void unwritableOutputStopsTheRun_data();
    void unwritableOutputStopsTheRun();
    void closedStandardStreamsStayOutOfTheConnection();
    void namesCannotRewriteTheTerminal();
    void jsonEndsWithTheSummary_data();
    void jsonEndsWithTheSummary();

private:
    QStringList asChecker() const;
    QString path(const QString &name) const { return home.filePath(name); }

    // Declared before the server and so destroyed after it: the directory is still there while the
    // server object is being taken down.
    QTemporaryDir home;
    SandboxServer server;
};

void TestHostileInput::initTestCase()
{
    // A failure in this function keeps all the tests from running, since none of them can do
    // without the directory, the server and the certificate.
    QVERIFY(home.isValid());
    QVERIFY_THROWS_NO_EXCEPTION(startServerForChecker(server, home.path(), Password));
    // Any certificate authority will do: the server offers no TLS at all.
    QProcess openssl;
    // The relative names given to openssl below land in the home directory, where path("ca.pem")
    // finds the certificate.
    openssl.setWorkingDirectory(home.path());
    // With -nodes the key is not encrypted, so openssl does not stop to ask for a passphrase.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
                              "-keyout", "ca-key.pem", "-out", "ca.pem"});
    // A process that finished may still have failed, hence the exit code as well; the limit is
    // 60000 ms, one minute.
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
}

void TestHostileInput::init()
{
    // The fixture drops both databases before it creates them, so it can be run again for each
    // row.
    server.sql(Fixture);
    // Emptied for every row because the tests compare exact numbers, such as one login or 12
    // statements; what earlier rows did must not add to them.
    server.sql("TRUNCATE mysql.general_log");
    // Rows with an empty option file write none at all, so one left by an earlier row would still
    // apply to them.
    QFile::remove(path(".my.cnf"));
    // The marker's existence is read as "the plug-in was loaded". One left by the first row would
    // make the following rows fail.
    QFile::remove(path("marker"));
}

QStringList TestHostileInput::asChecker() const
{
    // After the user's own option files, which these tests make hostile.
    return loginArguments(home.path(), server.port(), "checker", true);
}

void TestHostileInput::optionFilesAreJudgedFirst_data()
{
    QTest::addColumn<QByteArray>("text"); // of ~/.my.cnf; %SELF% is its path
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedBySomebodyElse");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("pluginLoaded");

    // The same text serves three rows that differ only in mode and owner, so a different outcome
    // can only come from how the file itself is judged.
    const QByteArray plugin = "[client]\nplugin-dir=" HOSTILE_PLUGIN_DIR "\ndefault-auth=hostile_auth\n";
    // The file that shows the test can see a plug-in being loaded at all.
    QTest::newRow("private file, its plug-in is loaded") << plugin << 0600 << false << 2 << "" << true;
    // Exit code 0 shows that an ignored file does not end the run: the login comes from
    // asChecker(), and the message is a warning.
    QTest::newRow("world-writable, ignored") << plugin << 0666 << false << 0 << "other users may write" << false;
    QTest::newRow("group-writable, somebody else's, ignored")
        << plugin << 0664 << true << 0 << "other users may write" << false;
    // The inclusion is reported and the rest goes on: the run still ends with 0.
    QTest::newRow("includes itself") << QByteArray("[client]\n!include %SELF%\nuser=checker\n") << 0600 << false << 0
                                     << "includes itself" << false;
    QTest::newRow("random bytes") << QByteArray("\x8f\x12\xfe\xa0garbage\x01\x02\n\xff\xfe") << 0600 << false << 1
                                  << "line 1 is not an option file line" << false;
    QTest::newRow("option before any group") << QByteArray("user=checker\n") << 0600 << false << 1
                                             << "line 1 is not an option file line: an option before any [group]"
                                             << false;
    QTest::newRow("unknown option in the program's group")
        << QByteArray("[check-database]\n# the port\nprto=3306\n") << 0600 << false << 1
        << "line 3: unknown option '--prto'" << false;
    QTest::newRow("login methods are the program's")
        << QByteArray("[client]\nrestricted-auth=mysql_clear_password\n") << 0600 << false << 0
        << "restricted-auth is ignored" << false;
}

void TestHostileInput::optionFilesAreJudgedFirst()
{
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(bool, ownedBySomebodyElse);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, pluginLoaded);

    const QString file = path(".my.cnf");
    // The text can name its own file: %SELF% is replaced by the full path just before writing. The
    // mode passed here is only a placeholder, as the row's own follows at once.
    writeFile(file, text.replace("%SELF%", QFile::encodeName(file)), QFile::Permissions(0));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    // Done after the mode is set. Giving a file away needs root, and there must be a user
    // "nobody"; otherwise this row alone is skipped, not failed.
    if (ownedBySomebodyElse) {
        const passwd *nobody = getpwnam("nobody");
        if (geteuid() != 0 || !nobody)
            QSKIP("only root can give a file to somebody else");
        QVERIFY(::chown(QFile::encodeName(file).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    }
    QProcessEnvironment environment = programEnvironment(home.path());
    // Tells the started program, and a plug-in loaded into it, where the marker belongs; without
    // the path the check at the end would have nothing to look for.
    environment.insert("CHECKDB_MARKER", path("marker"));

    const Finished finished = runProgram(QStringList{"--check"} + asChecker() + QStringList{"banyak"}, environment);
    QVERIFY2(finished.exitCode == exitCode, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    // An empty message is contained in any text, so the row with the loaded plug-in checks nothing
    // here.
    QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
    if (!message.isEmpty())
        QVERIFY2(finished.err.contains(file), qPrintable(finished.err)); // the file is named
    QCOMPARE(QFileInfo::exists(path("marker")), pluginLoaded);
    // Code 1 stands for a refusal of the options themselves, which has to come before any
    // connection is made: the server must have seen no login.
    if (exitCode == 1)
        QCOMPARE(server.loginsOf("checker"), 0);
}

void TestHostileInput::tlsAskedForButNotOffered_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("optionFile"); // ~/.my.cnf
    // The login comes first, unless the client library itself refuses a
    // server without TLS where it is to verify the server's certificate.
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("--ssl") << QStringList{"--ssl"} << QByteArray() << true;
    QTest::newRow("--ssl-ca alone") << QStringList{"--ssl-ca=" + path("ca.pem")} << QByteArray() << true;
    // These texts have no line end of their own; the test adds it when it writes the file.
    QTest::newRow("ssl-ca in an option file") << QStringList{} << "[client]\nssl-ca=" + QFile::encodeName(path("ca.pem")) << true;
    QTest::newRow("ssl in an option file") << QStringList{} << QByteArray("[client]\nssl") << true;
    QTest::newRow("ssl=1 in an option file") << QStringList{} << QByteArray("[client]\nssl=1") << true;
    QTest::newRow("ssl in the program's group") << QStringList{} << QByteArray("[check-database]\nssl") << true;
    // The one row without a login: here the client library ends the connection attempt itself, so
    // the error text differs too.
    QTest::newRow("ssl-verify-server-cert in an option file")
        << QStringList{} << QByteArray("[client-mariadb]\nssl-verify-server-cert") << false;
    QTest::newRow("tls-version in an option file") << QStringList{} << QByteArray("[client]\ntls-version=TLSv1.3") << true;
}

void TestHostileInput::tlsAskedForButNotOffered()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, optionFile);
    QFETCH(bool, loggedIn);
    if (!optionFile.isEmpty())
        writeFile(path(".my.cnf"), optionFile + "\n", QFile::ReadOwner | QFile::WriteOwner);
    // The precondition of every row. Were TLS available on this server, the runs would succeed and
    // the test would say nothing about a refusal.
    QCOMPARE(server.sql("SELECT @@have_ssl")[0][0], std::string("DISABLED"));

    const Finished finished = runProgram(QStringList{"--check"} + options + asChecker() + QStringList{"banyak"},
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 2);
    QVERIFY2(finished.err.contains(loggedIn ? "the server offers no TLS" : "the server does not support it"),
             qPrintable(finished.err));
    // The refusal goes to standard error alone; a script reading standard output gets no partial
    // result.
    QCOMPARE(finished.out, QString());
    QCOMPARE(server.loginsOf("checker"), loggedIn ? 1 : 0);
    QCOMPARE(server.statementsFrom("checker"), QStringList()); // nothing in plain text
}

void TestHostileInput::transportAskedForIsUsed_data()
{
    // The environment names a socket where no server is (programEnvironment):
    // a run that ends up there fails to connect.
    QTest::addColumn<QByteArray>("optionFile"); // ~/.my.cnf; %PORT% and %SOCKET% the server's
    QTest::addColumn<QStringList>("connection");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // For a client library "localhost" normally means the Unix socket, here the dead one from the
    // environment. The run can only succeed if protocol=tcp is honoured and the port is used.
    QTest::newRow("the command line's TCP over the option file's")
        << QByteArray("[client]\nhost=localhost\nport=%PORT%\nprotocol=tcp\n")
        << QStringList{"-h", "localhost", "--protocol=tcp", "-P", "%PORT%"} << 0 << "";
    // Also shows that the protocol's name is accepted in capitals.
    QTest::newRow("the option file's TCP")
        << QByteArray("[client]\nprotocol=TCP\n") << QStringList{"-h", "localhost", "-P", "%PORT%"} << 0 << "";
    QTest::newRow("the option file's socket over the environment's")
        << QByteArray("[client]\nsocket=%SOCKET%\n") << QStringList{} << 0 << "";
    QTest::newRow("a quoted socket") << QByteArray("[client]\nsocket=\"%SOCKET%\"\n") << QStringList{} << 0 << "";
    // The file's socket does not exist, so exit code 0 is possible only if -S wins over it.
    QTest::newRow("the command line's socket over the option file's")
        << QByteArray("[client]\nsocket=/nonexistent/other.sock\n") << QStringList{"-S", "%SOCKET%"} << 0 << "";
    for (const char *protocol : {"pipe", "memory", "tpc"})
        QTest::newRow(qPrintable(QString("protocol=%1 in an option file").arg(protocol)))
            << QByteArray("[client]\nprotocol=") + protocol + "\n" << QStringList{"-h", "localhost", "-P", "%PORT%"}
            << 1 << QString("line 2: protocol '%1' is not one this program speaks").arg(protocol);
    // Given on the command line, the same mistake is reported by the option's name, as there is no
    // file line to point to.
    QTest::newRow("--protocol=pipe") << QByteArray() << QStringList{"--protocol=pipe"} << 1
                                     << "--protocol: 'pipe' is not one this program speaks";
}

void TestHostileInput::transportAskedForIsUsed()
{
    QFETCH(QByteArray, optionFile);
    QFETCH(QStringList, connection);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString port = QString::number(server.port());
    // Both placeholders are filled in here and not in the row, in the file's text as in the
    // arguments below, so a row can use either in either place.
    optionFile.replace("%PORT%", port.toUtf8()).replace("%SOCKET%", QFile::encodeName(server.socketPath()));
    if (!optionFile.isEmpty())
        writeFile(path(".my.cnf"), optionFile, QFile::ReadOwner | QFile::WriteOwner);
    connection.replaceInStrings("%PORT%", port).replaceInStrings("%SOCKET%", server.socketPath());

    // The login is spelt out instead of taken from asChecker(), which passes the server's port:
    // only the row and its option file may decide how the server is reached.
    const Finished finished =
        runProgram(QStringList{"--check", "--defaults-extra-file=" + path("password.cnf"), "-u", "checker"}
                       + connection + QStringList{"banyak"},
                   programEnvironment(home.path()));
    QVERIFY2(finished.exitCode == exitCode, qPrintable(QString::number(finished.exitCode) + ": " + finished.err));
    QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
    // A successful run logs in exactly once; a refused protocol must not reach the server at all.
    QCOMPARE(server.loginsOf("checker"), exitCode == 0 ? 1 : 0);
}

void TestHostileInput::tlsFromAnOptionFileInTheWindow()
{
    writeFile(path(".my.cnf"), "[client]\nssl-ca=" + QFile::encodeName(path("ca.pem")) + "\n",
              QFile::ReadOwner | QFile::WriteOwner);
    // The window runs inside this test's own process, so the variable is set here and not in an
    // environment handed to a child. It has to be in place before the command line is parsed and
    // the window opened.
    qputenv("HOME", QFile::encodeName(home.path()));
    // Without --check the parser is expected to choose the window. The bare -p takes no value, so
    // "banyak" stays the database; the password itself is handed over with the presets.
    const CommandLine line = CommandLine::parse(
        utf8Arguments({"-h", "127.0.0.1", "-P", QString::number(server.port()), "-u", "checker", "-p", "banyak"}));
    QVERIFY2(line.mode == CommandLine::Window, line.error.c_str());
    WindowDriver driver([&](MaintenanceWindow *window) { window->usePresets(presetsFrom(line, Password)); });
    QCOMPARE(driver.log().last(), QString("Not Connected"));
    // The log line alone could be wrong about what was sent, so the server is asked as well.
    QCOMPARE(server.statementsFrom("checker"), QStringList());
}

void TestHostileInput::unwritableOutputStopsTheRun_data()
{
    QTest::addColumn<bool>("closedPipe"); // else a full disk
    QTest::newRow("a reader that has gone") << true;
    QTest::newRow("a full disk") << false;
}

void TestHostileInput::unwritableOutputStopsTheRun()
{
    QFETCH(bool, closedPipe);
    int output = -1;
    if (closedPipe) {
        int ends[2];
        // With close-on-exec the started program inherits neither end under its old number. The
        // copy that dup2 makes as standard output does not carry the flag and stays open.
        QVERIFY(pipe2(ends, O_CLOEXEC) == 0);
        ::close(ends[0]); // nobody will ever read
        output = ends[1];
    } else {
        // This device can be opened like any file, but every write to it fails as on a disk with
        // no space left.
        output = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(output >= 0);
    }
    const Finished finished = runProgram(QStringList{"--check"} + asChecker() + QStringList{"banyak"},
                                         programEnvironment(home.path()), [output] { dup2(output, STDOUT_FILENO); });
    ::close(output);
    // A code of its own, apart from the 1 for refused options and the 2 for a failed connection in
    // the other tests.
    QCOMPARE(finished.exitCode, 4);
    QVERIFY2(finished.err.startsWith("check-database: cannot write to standard output: "), qPrintable(finished.err));
    // The table whose line could not be written is the last one sent; a
    // reader gone before that may be noticed before any statement.
    const QStringList sent = server.statementsFrom("checker");
    // Of the eight tables only t01 appears: its result line is the first thing that cannot be
    // written, and t02 must not be checked after that.
    const QStringList whole{"SET SESSION lc_messages = 'en_US', lock_wait_timeout = 0 /*M!100101 , max_statement_time = 0*/", "SHOW FULL TABLES FROM `banyak`", GaleraQuestion,
                            "USE `banyak`", "CHECK TABLE `t01`"};
    // For the pipe, what was sent must be a beginning of the list. Two statements are compared
    // with the first two; six would be compared with all five and fail. The full disk is noticed
    // only on writing, so there the list must match whole.
    if (closedPipe)
        QVERIFY2(whole.mid(0, sent.size()) == sent, qPrintable(sent.join('|')));
    else
        QCOMPARE(sent, whole);
}

void TestHostileInput::closedStandardStreamsStayOutOfTheConnection()
{
    QProcess shell;
    shell.setProcessEnvironment(programEnvironment(home.path()));
    // In bash -c the first argument after the script is $0, here the program, and the rest are
    // "$@". The three streams are closed for that command only, so echo can still report its exit
    // code. Without them the next descriptors opened would get the numbers 0 to 2, and the
    // server's socket could become standard output.
    shell.start("bash", QStringList{"-c", "\"$0\" \"$@\" <&- >&- 2>&-; echo $?", CHECKDB_PROGRAM, "--check"}
                            + asChecker() + QStringList{"banyak"});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.readAllStandardOutput().trimmed(), QByteArray("0"));
    // That makes 12: closed streams do not stop the run early, as a failed write does.
    QCOMPARE(server.statementsFrom("checker").size(), 4 + 8); // the settings, the listing, GaleraQuestion, USE; 8 tables
    // The summary did not go into the server's connection.
    QFile log(server.dir() + "/error.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Stray text in the connection would show up here, as packets out of order or as an aborted
    // connection that names the user.
    const QByteArray serverLog = log.readAll();
    QVERIFY2(!serverLog.contains("packets out of order") && !serverLog.contains("user: 'checker'"),
             serverLog.right(500).constData());
}

void TestHostileInput::namesCannotRewriteTheTerminal()
{
    const QStringList arguments = QStringList{"--check"} + asChecker() + QStringList{"jebakan"};
    // On a terminal (script(1) gives it one), progress line included.
    QProcess terminal;
    terminal.setProcessEnvironment(programEnvironment(home.path()));
    QStringList quoted;
    // script hands its command to a shell, so each argument is put in single quotes. This holds as
    // long as no argument contains a single quote itself.
    for (const QString &argument : arguments)
        quoted << "'" + argument + "'";
    terminal.start("script", {"-qec", QString(CHECKDB_PROGRAM) + " " + quoted.join(' '), "/dev/null"});
    QVERIFY(terminal.waitForFinished(60000));
    // Decoded before it is searched, so that the two bytes c2 9b in a name count as the one
    // control character U+009B.
    const QString shown = withoutOwnEscapes(QString::fromUtf8(terminal.readAllStandardOutput()));
    // The escaped forms must be there, not just the raw ones absent: a raw LF in a name would
    // become CR LF on the terminal and be removed below with the real line ends. Only "lf\x0aOK"
    // shows that it was escaped.
    QVERIFY2(shown.contains("Melakukan Cek Table title\\x1b]0;owned\\x07") && shown.contains("bs\\x08\\x08")
                 && shown.contains("csi\\u009b2J") && shown.contains("rlo\\u202eKO") && shown.contains("lf\\x0aOK")
                 && shown.contains("jebakan.view\\x1b[2K: "),
             qPrintable(shown));
    // The terminal turns every line end into CR LF; no other CR, nor any
    // other control character, comes from a name.
    QString controls = shown;
    controls.remove(QStringLiteral("\r\n"));
    // Refuses everything below 0x20, then 0x7f to 0x9f, which covers DEL and the single-character
    // CSI, and last U+202E, which reverses the text after it. A CR left from "cr\rOK" would be
    // caught as 0x0d.
    for (QChar c : controls)
        QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f) && c != QChar(0x202e),
                 qPrintable(QString::number(c.unicode(), 16)));

    // JSON keeps every name exact.
    const Finished json = runProgram(QStringList{"--json"} + arguments, programEnvironment(home.path()));
    QStringList tables;
    // Each line has to be a whole JSON object: a name's line feed written raw would cut its line
    // in two, and "lf\nOK" would not be found. A line without a "table" only adds an empty string.
    for (const QString &line : json.out.split('\n', Qt::SkipEmptyParts))
        tables << QJsonDocument::fromJson(line.toUtf8()).object()["table"].toString();
    QVERIFY2(tables.contains(QString::fromUtf8("title\x1b]0;owned\x07"))
                 && tables.contains(QString::fromUtf8("rlo\xe2\x80\xae" "KO")) && tables.contains("lf\nOK"),
             qPrintable(json.out));
}

void TestHostileInput::jsonEndsWithTheSummary_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // Fails before there is a session, as no server is expected on port 1; the next row connects
    // and fails afterwards. The summary has to come last in both.
    QTest::newRow("no connection") << QStringList{"-h", "127.0.0.1", "-P", "1", "banyak"} << "cannot connect: ";
    QTest::newRow("unknown database") << asChecker() + QStringList{"nothere"} << "Unknown database";
}

void TestHostileInput::jsonEndsWithTheSummary()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Finished finished = runProgram(QStringList{"--check", "--json"} + arguments,
                                         programEnvironment(home.path()));
    QCOMPARE(finished.exitCode, 2);
    const QStringList lines = finished.out.split('\n', Qt::SkipEmptyParts);
    // Checked first because last() must not be called on an empty list.
    QVERIFY2(!lines.isEmpty(), qPrintable(finished.err));
    const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object()["summary"].toObject();
    // The code in the summary must agree with the one the process ended with, so a reader of the
    // JSON needs no other source.
    QCOMPARE(summary["exit_code"].toInt(), 2);
    QVERIFY2(summary["error"].toString().contains(error), qPrintable(lines.last()));
}

// The variant with a full application object, since one of the tests opens a window in this
// process.
QTEST_MAIN(TestHostileInput)
#include "tst_hostile_input.moc"

/*
 * Runs a private MariaDB server in a temporary folder and gives tests SQL access to it, ways to
 * damage its tables and questions to ask of its log. start() builds the folder, installs the
 * system tables and settles port and options; launch() then starts the process and polls until
 * root can log in through the socket. restart() repeats only the launch, so data, port and options
 * carry over. Each sql() call has a session of its own, so a USE or a session variable does not
 * last into the next call. The log questions find entries only once a test has switched the
 * general log on.
 */
#include "support/sandbox_server.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <stdexcept>
#include <sys/prctl.h>

namespace {

QString findProgram(const QString &name)
{
    // Given a list of folders, findExecutable searches those and not PATH, which for an ordinary
    // user may lack the sbin folders.
    const QString found = QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/sbin"),
               QStringLiteral("/usr/local/bin")});
    if (found.isEmpty())
        throw std::runtime_error(name.toStdString() + " not found: install mariadb-server");
    return found;
}

// libfaketime, from Debian's package of that name (multiarch folder).
QString fakeTimeLibrary()
{
    for (const QString &folder : {QStringLiteral("/usr/lib/x86_64-linux-gnu"), QStringLiteral("/usr/lib/aarch64-linux-gnu"),
                                  QStringLiteral("/usr/lib")}) {
        const QString library = folder + QStringLiteral("/faketime/libfaketime.so.1");
        if (QFileInfo::exists(library))
            return library;
    }
    throw std::runtime_error("libfaketime not found: install libfaketime");
}

// Listening on port 0 makes the system pick a free port. The probe closes on return, which it must
// before the server can bind the same number.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port on 127.0.0.1");
    return probe.serverPort();
}

} // namespace

SandboxServer::~SandboxServer()
{
    // The body of a destructor runs before the members are destroyed, so the server is stopped
    // before its folder is removed.
    stop();
}

QString SandboxServer::socketPath() const
{
    return dir_->filePath(QStringLiteral("sock"));
}

QString SandboxServer::dataDir() const
{
    return dir_->filePath(QStringLiteral("data"));
}

std::string SandboxServer::freshPassword()
{
    // Leaves out l, I, O, 0 and 1, which are easily confused. It holds no quote, backslash or #,
    // so a password can go unescaped into an SQL string or an option file.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_!";
    std::string password;
    for (int i = 0; i < 20; ++i)
        password += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return password;
}

QString SandboxServer::fileDir() const
{
    return dir_->filePath(QStringLiteral("files"));
}

QString SandboxServer::account() const
{
    // Only root can change to another user, so the service user needs both the flag and an
    // effective uid of 0.
    return asServiceUser_ && geteuid() == 0 ? QStringLiteral("mysql") : QStringLiteral("root");
}

// Called twice on the way up: before the installer, which works as account() and must be able to
// write here, and in launch(), for whatever this process has created since. For root it does
// nothing.
void SandboxServer::handOverFolder() const
{
    if (account() != QStringLiteral("root")
        && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), account() + u':' + account(), dir_->path()}) != 0)
        throw std::runtime_error("cannot give the server's folder to " + account().toStdString());
}

void SandboxServer::start(const QStringList &options, int port)
{
    // Kept for launch(), so that a restart uses the same options.
    options_ = options;
    // Made mode 0700: data, socket and logs are the starting user's alone.
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid() || !QDir(dir_->path()).mkdir(QStringLiteral("files"))
        || !QDir(dir_->path()).mkdir(QStringLiteral("tmp")))
        throw std::runtime_error("cannot make a temporary folder for the server");
    // The installer makes root accounts for 127.0.0.1, ::1 and the host name,
    // all without a password. The server removes them each time it starts,
    // before it accepts any connection: root is left on the socket alone.
    QFile init(dir_->filePath(QStringLiteral("init.sql")));
    if (!init.open(QIODevice::WriteOnly)
        || init.write("DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';\n"
                      "FLUSH PRIVILEGES;\n") < 0)
        throw std::runtime_error("cannot write the server's start-up statements");
    // Closing flushes the statements to disk; the server reads them from there through
    // --init-file.
    init.close();
    handOverFolder();

    QProcess install;
    // Merged, so that the error thrown below carries what the installer wrote to stderr as well.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Its bootstrap server's temporary tables in a folder of its own (as the
    // server's are, --tmpdir): one that starts clears those of the others in
    // a shared /tmp.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir_->filePath(QStringLiteral("tmp")));
    install.setProcessEnvironment(environment);
    // Without --skip-test-db, anonymous users would make a correct password fail.
    install.start(findProgram(QStringLiteral("mariadb-install-db")),
                  {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                   QStringLiteral("--user=") + account(), QStringLiteral("--auth-root-authentication-method=normal"),
                   QStringLiteral("--skip-test-db")});
    if (!install.waitForFinished(120000) || install.exitCode() != 0)
        throw std::runtime_error("mariadb-install-db failed:\n" + install.readAll().toStdString());

    // Picked after the slow installation, so that little time passes between finding the port free
    // and binding it. Kept in port_, so a restarted server answers on the same port.
    port_ = port ? port : freePort();
    launch();
}

void SandboxServer::restart()
{
    stop();
    launch();
}

void SandboxServer::launch()
{
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server must not outlive the test process. A process that changes
    // its user loses that setting, so the user is changed here, before it.
    const passwd *user = getpwnam(account().toLocal8Bit().constData());
    if (!user)
        throw std::runtime_error("no user " + account().toStdString());
    // Copied out because getpwnam returns static storage that a later call may overwrite. The
    // lambda runs in the child between fork and exec, where lookups of this kind are best avoided.
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    server_->setChildProcessModifier([uid, gid] {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. A failure ends the child rather than run the server as the wrong user.
        if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(127);
        // Linux ties this signal to the thread that created the child, not to the whole process:
        // the thread that calls launch() has to live as long as the server is needed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    handOverFolder();
    // Read at each launch, so a changed offset takes effect with the next one. The library is
    // preloaded into the server alone; the test process keeps the real clock.
    if (!clockOffset_.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
        environment.insert(QStringLiteral("FAKETIME"), clockOffset_);
        server_->setProcessEnvironment(environment);
    }
    // --no-defaults has to come first to be accepted. options_ comes last because the server takes
    // the last value of an option given twice, so a test can override the settings here.
    server_->start(findProgram(QStringLiteral("mariadbd")),
                   QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + dataDir(),
                    QStringLiteral("--socket=") + socketPath(), QStringLiteral("--port=%1").arg(port_),
                    QStringLiteral("--bind-address=127.0.0.1"), QStringLiteral("--user=") + account(),
                    QStringLiteral("--pid-file=") + dir_->filePath(QStringLiteral("pid")),
                    QStringLiteral("--log-error=") + dir_->filePath(QStringLiteral("error.log")),
                    QStringLiteral("--skip-name-resolve"), QStringLiteral("--tmpdir=") + dir_->filePath(QStringLiteral("tmp")),
                    QStringLiteral("--init-file=") + dir_->filePath(QStringLiteral("init.sql")),
                    // No file outside its own empty folder for INTO OUTFILE, LOAD DATA and LOAD_FILE().
                    QStringLiteral("--secure-file-priv=") + fileDir(),
                    // No table files outside its folder (DATA DIRECTORY, INDEX DIRECTORY).
                    QStringLiteral("--symbolic-links=0"),
                    QStringLiteral("--character-set-server=utf8mb4"),
                    QStringLiteral("--collation-server=utf8mb4_general_ci"),
                    QStringLiteral("--plugin-load-add=ha_archive"), QStringLiteral("--log-output=TABLE"),
                    // Damaged tables must stay damaged until a REPAIR mends them.
                    QStringLiteral("--myisam-recover-options=OFF"), QStringLiteral("--aria-recover-options=OFF"),
                    QStringLiteral("--innodb-buffer-pool-size=32M"), QStringLiteral("--innodb-log-file-size=16M"),
                    QStringLiteral("--innodb-flush-log-at-trx-commit=0")}
                       + options_);

    QElapsedTimer waited;
    waited.start();
    std::string error;
    while (waited.elapsed() < 60000) {
        if (server_->state() == QProcess::NotRunning)
            break;
        try {
            // The session is dropped at once: a login that succeeds is the sign that the server is
            // ready. A failure is expected while it starts, and its message is kept for the final
            // error.
            connectAsRoot();
            return;
        } catch (const std::runtime_error &notYet) {
            error = notYet.what();
        }
        QThread::msleep(50);
    }
    QFile log(dir_->filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    throw std::runtime_error("the test server did not start (" + error + "):\n" + log.readAll().toStdString());
}

void SandboxServer::stop()
{
    if (!server_)
        return;
    if (server_->state() != QProcess::NotRunning) {
        // SIGTERM asks for an orderly shutdown, in which the server closes its tables. After 30 s
        // without an end comes SIGKILL, with up to 5 s more to wait.
        server_->terminate();
        if (!server_->waitForFinished(30000))
            server_->kill();
        server_->waitForFinished(5000);
    }
    // With server_ null, a further stop() or kill() returns at once, as when the destructor
    // follows an explicit stop.
    server_.reset();
}

void SandboxServer::kill()
{
    if (!server_)
        return;
    // SIGKILL leaves the server no time to close tables or write buffers, and with
    // --innodb-flush-log-at-trx-commit=0 about the last second of commits can be lost. Folder,
    // port and options stay, so restart() brings the server up on what is left.
    server_->kill();
    server_->waitForFinished(5000);
    server_.reset();
}

void SandboxServer::addUser(const std::string &user, const std::string &password, const std::string &privileges,
                            const std::string &scope) const
{
    for (const char *host : {"%", "localhost"})
        sql("CREATE USER '" + user + "'@'" + host + "' IDENTIFIED BY '" + password + "'; GRANT " + privileges + " ON "
            + scope + " TO '" + user + "'@'" + host + "'");
}

db::MysqlHandle SandboxServer::connectAsRoot(const std::string &database) const
{
    return connectAsRootAt(socketPath(), database);
}

db::MysqlHandle SandboxServer::connectAsRootAt(const QString &socket, const std::string &database)
{
    db::MysqlHandle mysql(mysql_init(nullptr));
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // For the host name localhost the client library uses the socket, so port 0 plays no part.
    // CLIENT_MULTI_STATEMENTS is what lets sqlAt send several statements in one string.
    if (!mysql_real_connect(mysql.get(), "localhost", "root", "", database.empty() ? nullptr : database.c_str(), 0,
                            QFile::encodeName(socket).constData(), CLIENT_MULTI_STATEMENTS))
        throw std::runtime_error(std::string("cannot reach the test server: ") + mysql_error(mysql.get()));
    return mysql;
}

void SandboxServer::loadDemo() const
{
    QProcess load;
    load.setProcessChannelMode(QProcess::ForwardedChannels);
    load.start(QStringLiteral(CHECKDB_SOURCE_DIR "/demo/load-demo"), {socketPath(), dataDir()});
    if (!load.waitForFinished(60000) || load.exitStatus() != QProcess::NormalExit || load.exitCode() != 0)
        throw std::runtime_error("demo/load-demo failed");
}

SandboxServer::Rows SandboxServer::sql(const std::string &statements) const
{
    return sqlAt(socketPath(), statements);
}

SandboxServer::Rows SandboxServer::sqlAt(const QString &socket, const std::string &statements)
{
    db::MysqlHandle mysql = connectAsRootAt(socket);
    // Reports a failure of the first statement only; those of later ones surface through
    // mysql_next_result below.
    if (mysql_real_query(mysql.get(), statements.data(), statements.size()) != 0)
        throw std::runtime_error(mysql_error(mysql.get()) + (" in: " + statements));
    Rows rows;
    do {
        MYSQL_RES *result = mysql_store_result(mysql.get());
        if (!result) {
            // No result is normal for an INSERT or CREATE, which have no columns. With columns,
            // the rows should have come and fetching them failed.
            if (mysql_field_count(mysql.get()) != 0)
                throw std::runtime_error(mysql_error(mysql.get()));
            // In a do-while loop, continue goes to the condition, so the next statement's result
            // is still fetched.
            continue;
        }
        // The last result set wins: "SELECT 1; SELECT 2" returns one row holding "2". A statement
        // without a result set leaves the earlier rows in place.
        rows.clear();
        const unsigned int columns = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            unsigned long *lengths = mysql_fetch_lengths(result);
            std::vector<std::string> values;
            // Built with the length, so a value with zero bytes in it stays whole. NULL becomes an
            // empty string, which callers cannot tell from a real one.
            for (unsigned int i = 0; i < columns; ++i)
                values.emplace_back(row[i] ? std::string(row[i], lengths[i]) : std::string());
            rows.push_back(std::move(values));
        }
        mysql_free_result(result);
    } while (mysql_next_result(mysql.get()) == 0);
    // mysql_next_result ends the loop both when nothing is left (-1) and on an error (above 0);
    // the error number tells the two apart.
    if (mysql_errno(mysql.get()) != 0)
        throw std::runtime_error(mysql_error(mysql.get()) + (" in: " + statements));
    return rows;
}

QStringList SandboxServer::statementsFrom(const std::string &user, bool every) const
{
    QStringList statements;
    // But for a run's questions for the server's load (ServerLoadGate), asked
    // now and then, as often as the run's pace allows, and the questions for
    // the run history (how the server names itself, the tables' figures).
    const std::string others = every ? std::string()
                                     : " AND argument NOT LIKE 'SHOW GLOBAL STATUS WHERE Variable_name IN (%' AND "
                                       "argument NOT LIKE 'SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                       "WHERE ID NOT IN (%' AND "
                                       "argument NOT LIKE 'SELECT @@hostname, @@port%' AND argument NOT LIKE "
                                       "'SELECT TABLE_NAME, TABLE_TYPE, ENGINE, %'";
    // The log's user_host begins with the name and a bracket, so "checker[%" does not match an
    // account checker2. Prepared statements are logged as Prepare and Execute, not Query, and so
    // are not listed.
    for (const auto &row : sql("SELECT argument FROM mysql.general_log WHERE command_type = 'Query' "
                               "AND user_host LIKE '" + user + "[%'" + others))
        statements << QString::fromStdString(row[0]);
    return statements;
}

int SandboxServer::loginsOf(const std::string &user) const
{
    // A Connect entry begins with user@host, so the @ ends the name here. COUNT(*) gives one row
    // even for no match, so [0][0] exists.
    return std::stoi(sql("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Connect' "
                         "AND argument LIKE '" + user + "@%'")[0][0]);
}

int SandboxServer::sessionsOf(const std::string &user) const
{
    // Counts the sessions open at this moment, where loginsOf counts the logins logged so far.
    return std::stoi(sql("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + user + "'")[0][0]);
}

void SandboxServer::makeTableThatLosesRows(const std::string &database, const std::string &table, int rows) const
{
    // seq_1_to_N is a virtual table of MariaDB's Sequence engine with the numbers 1 to N. FLUSH
    // TABLES writes the table out and closes it, so that the file can be cut behind the server's
    // back.
    sql("USE `" + database + "`; CREATE TABLE `" + table + "` (id INT PRIMARY KEY, teks VARCHAR(60)) ENGINE=MyISAM;"
        "INSERT INTO `" + table + "` SELECT seq, REPEAT('x', 50) FROM seq_1_to_" + std::to_string(rows) + ";"
        "FLUSH TABLES `" + table + "`");
    // The names are used as file names unchanged, though the server encodes special characters in
    // its own: use plain letters, digits and underscores.
    const QString dataFile = dataDir() + "/" + QString::fromStdString(database + "/" + table) + ".MYD";
    // Only the data file is cut; the index still lists every row. Of 3000 rows of nearly equal
    // length, about the first 1000 remain.
    if (!QFile::resize(dataFile, QFileInfo(dataFile).size() / 3))
        throw std::runtime_error("cannot damage " + database + "." + table);
}

void SandboxServer::makeCsvTableWithBadLine(const std::string &database, const std::string &table,
                                            const QByteArray &line) const
{
    // The CSV engine takes neither nullable columns nor indexes, hence NOT NULL and no key.
    sql("USE `" + database + "`; CREATE TABLE `" + table + "` (id INT NOT NULL, teks VARCHAR(60) NOT NULL) ENGINE=CSV;"
        "INSERT INTO `" + table + "` SELECT seq, 'x' FROM seq_1_to_100; FLUSH TABLES `" + table + "`");
    QFile file(dataDir() + "/" + QString::fromStdString(database + "/" + table) + ".CSV");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + database + "." + table);
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    // Rows are stored one to a line, so index 40 is the 41st line, the row with id 41. The 100
    // rows split into 101 parts, the last one empty, and the join below thus restores the final
    // line break.
    lines[40] = line;
    // Truncated in place rather than replaced, so the file keeps its owner and the server can
    // still open it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(lines.join('\n')) < 0)
        throw std::runtime_error("cannot damage " + database + "." + table);
}

void SandboxServer::makeCrashedTable() const
{
    // The drop lets a test call this more than once on the same server.
    sql("DROP DATABASE IF EXISTS rusak; CREATE DATABASE rusak; USE rusak;"
        "CREATE TABLE pesanan (id INT PRIMARY KEY, item VARCHAR(40), KEY (item)) ENGINE=MyISAM;"
        "INSERT INTO pesanan SELECT seq, CONCAT('item ', seq) FROM seq_1_to_1000;"
        "FLUSH TABLES pesanan");
    // Damaged while the server has the table closed.
    if (!QFile::resize(dataDir() + "/rusak/pesanan.MYI", 1024))
        throw std::runtime_error("cannot damage rusak.pesanan");
}

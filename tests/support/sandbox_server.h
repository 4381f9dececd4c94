#pragma once

#include "db/mysql_owners.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// A private MariaDB server for the tests: a fresh data folder in a temporary
// directory that only the starting user can enter, listening on a free port
// of 127.0.0.1 and on its own socket. root logs in without a password through
// the socket only; accounts for TCP are made by the tests, with passwords
// from freshPassword(). SQL cannot touch files outside the server's folder.
// It dies with the test process, whatever way that ends.
class SandboxServer {
public:
    using Rows = std::vector<std::vector<std::string>>;

    // `asServiceUser`: where the tests run as root, the server runs as the
    // mysql user and its folder is that user's (a Galera node's state
    // transfer needs it: its rsync daemon drops root's rights).
    explicit SandboxServer(bool asServiceUser = false) : asServiceUser_(asServiceUser) {}
    ~SandboxServer();
    SandboxServer(const SandboxServer &) = delete;
    SandboxServer &operator=(const SandboxServer &) = delete;

    // Installs the data folder and starts the server, with `options` added to
    // its command line; throws std::runtime_error with the server's own log
    // when it does not come up. With `port`, it listens there.
    void start(const QStringList &options = {}, int port = 0);
    // Starts the server again on the same data folder, port and socket.
    void restart();
    // Sets the server's clock off this machine's by `offset` (libfaketime's
    // form: "+10m", "-10m") from its next start, as a server on a machine
    // whose clock disagrees. Its files' times stay the kernel's.
    void setClockOffset(const QString &offset) { clockOffset_ = offset; }
    void stop();
    // Ends the server abruptly, as a crash would.
    void kill();

    int port() const { return port_; }
    qint64 pid() const { return server_ ? server_->processId() : 0; }
    QString socketPath() const;
    QString dataDir() const;
    // The one folder that INTO OUTFILE and LOAD DATA may use.
    QString fileDir() const;
    QString dir() const { return dir_->path(); }

    // A password made afresh for each test run, never printed.
    static std::string freshPassword();

    // A session of root's over the socket, for those who need one of their
    // own. Throws std::runtime_error with the server's message.
    db::MysqlHandle connectAsRoot(const std::string &database = {}) const;
    static db::MysqlHandle connectAsRootAt(const QString &socket, const std::string &database = {});
    // Runs statements as root over the socket; returns the rows of the last
    // one. Throws std::runtime_error with the server's message.
    Rows sql(const std::string &statements) const;
    // The same for any server whose root logs in through `socket` without a
    // password (the demo server).
    static Rows sqlAt(const QString &socket, const std::string &statements);
    // A user who may log in from anywhere (TCP and the socket alike) with
    // `password`, holding `privileges` ("ALL", "SELECT") on `scope` ("*.*").
    void addUser(const std::string &user, const std::string &password, const std::string &privileges,
                 const std::string &scope = "*.*") const;
    // What `user` did, as the server saw it: the statements sent (from the
    // general query log, which the test turns on), the logins (likewise), and
    // the sessions open now.
    // But for the questions of the load gate and the run history, asked by
    // the command line's runs as the run's pace allows, unless `every`.
    QStringList statementsFrom(const std::string &user, bool every = false) const;
    int loginsOf(const std::string &user) const;
    int sessionsOf(const std::string &user) const;
    // Makes the database `rusak` anew with one MyISAM table, `pesanan`, of
    // 1000 rows, whose index file is cut short as a crash would leave it.
    void makeCrashedTable() const;
    // Makes `table` in `database` (which must exist), a MyISAM table of
    // `rows` rows whose data file is cut to a third, as a crash of the disk
    // would leave it: CHECK answers an error, and REPAIR drops the rows it
    // cannot read.
    void makeTableThatLosesRows(const std::string &database, const std::string &table, int rows) const;
    // A CSV table of 100 rows whose 41st line is `line`, written while the
    // server has the table closed. REPAIR keeps the 40 rows before it and
    // says nothing of the others.
    void makeCsvTableWithBadLine(const std::string &database, const std::string &table, const QByteArray &line) const;
    // Creates the demo database with its damaged table, as scripts/run does.
    void loadDemo() const;

private:
    void launch();
    // The user the server runs as: root where the tests run as root, unless
    // asServiceUser.
    QString account() const;
    // Makes the folder the account's, where that is not root.
    void handOverFolder() const;

    bool asServiceUser_ = false;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    QStringList options_;
    QString clockOffset_;
    int port_ = 0;
};

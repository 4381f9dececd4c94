#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class SandboxServer;

// The program itself, started as a process the way cron starts it: no
// display, no terminal.
struct Finished {
    int exitCode = -1; // -1: it crashed or did not finish
    QString out, err; // as UTF-8
};

// This machine's environment without a display, a password variable or the
// user's own option files (HOME is `home`), with no default socket, and with
// a run history of its own that is empty.
QProcessEnvironment programEnvironment(const QString &home);

// Writes an option file that gives `password` in [client], readable by its
// owner alone, the way a password should reach the program; returns its path.
QString writePasswordFile(const QString &folder, const std::string &password);

// The server of a test of the program: started with `options` (see
// SandboxServer::start), every statement in its general query log, and the
// account checker, allowed everything, whose password `password` is in
// `folder`'s password file (writePasswordFile). Throws where it cannot.
void startServerForChecker(SandboxServer &server, const QString &folder, const std::string &password,
                           const QStringList &options = {});

// The arguments that log `user` in over TCP to the server on 127.0.0.1:`port`
// with the password file `folder`/password.cnf (writePasswordFile): read as the
// only option file, or, with `afterUsersOwn`, after the user's own ones.
QStringList loginArguments(const QString &folder, int port, const QString &user = QStringLiteral("checker"),
                           bool afterUsersOwn = false);

// What a command-line run asks the server after listing its tables: whether
// it is a node of a Galera cluster.
inline const QString GaleraQuestion =
    QStringLiteral("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_node_incoming_address', "
                   "'wsrep_node_address', 'wsrep_cluster_address')");

// `arguments` as a program receives them: bytes (UTF-8), for the command
// line's parser.
std::vector<std::string> utf8Arguments(const QStringList &arguments);

// Runs the program with `arguments` and waits up to two minutes for it.
// `inChild` runs in the child before the program starts (after setsid()),
// for a test that hands it other standard streams.
Finished runProgram(const QStringList &arguments, const QProcessEnvironment &environment,
                    const std::function<void()> &inChild = {});

/*
 * Prepares the environment, password file and arguments for a run of CHECKDB_PROGRAM, runs it as a
 * child process and collects its exit code and output. The password file is the link between the
 * steps: startServerForChecker writes it and loginArguments names it, so both need the same
 * folder.
 */
#include "support/program.h"
#include "support/sandbox_server.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <unistd.h>

QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MYSQL_PWD"})
        environment.remove(name);
    environment.insert("HOME", home);
    // A run history of its own, empty: the tables in the server's order. A
    // test that carries one from run to run names it (--history).
    static int environments = 0;
    // The counter is static, so calls with the same home still get folders of their own: state-1
    // for the first call, state-2 for the second.
    environment.insert("XDG_STATE_HOME", home + "/state-" + QString::number(++environments));
    environment.insert("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock");
    return environment;
}

QStringList loginArguments(const QString &folder, int port, const QString &user, bool afterUsersOwn)
{
    const QString file = folder + QStringLiteral("/password.cnf");
    // The option file has to stay the first argument: MariaDB's option handling accepts
    // --defaults-file and --defaults-extra-file only there.
    return {(afterUsersOwn ? QStringLiteral("--defaults-extra-file=") : QStringLiteral("--defaults-file=")) + file,
            QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-P"), QString::number(port),
            QStringLiteral("-u"), user};
}

QString writePasswordFile(const QString &folder, const std::string &password)
{
    const QString path = folder + QStringLiteral("/password.cnf");
    QFile file(path);
    // The permissions are narrowed before the password is written, not after.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write("[client]\npassword=" + QByteArray::fromStdString(password) + "\n") < 0)
        QTest::qFail(qPrintable("cannot write " + path), __FILE__, __LINE__);
    return path;
}

Finished runProgram(const QStringList &arguments, const QProcessEnvironment &environment,
                    const std::function<void()> &inChild)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setChildProcessModifier([inChild] {
        setsid(); // no terminal, as in cron
        if (inChild)
            inChild();
    });
    program.start(CHECKDB_PROGRAM, arguments);
    if (!program.waitForFinished(120000)) {
        program.kill();
        // Waits again so that the killed child has ended before its QProcess is destroyed.
        program.waitForFinished();
        return {-1, {}, "did not finish"};
    }
    // exitCode() means something only after a normal exit, so a crash gives -1, with whatever
    // output came before it.
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1, QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

std::vector<std::string> utf8Arguments(const QStringList &arguments)
{
    std::vector<std::string> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(argument.toStdString());
    return bytes;
}

void startServerForChecker(SandboxServer &server, const QString &folder, const std::string &password,
                           const QStringList &options)
{
    server.start(options);
    // The sandbox server logs to tables, so this is what fills mysql.general_log, which
    // statementsFrom and loginsOf read.
    server.sql("SET GLOBAL general_log = 1");
    server.addUser("checker", password, "ALL");
    writePasswordFile(folder, password);
}

// Measures what the tool adds to the server's own work: the four runs through
// the real window and through its command line against the plain command-line
// client and mariadb-check sending the same statements, the log pane's cost
// per line, memory after a long log, and the time from launch to a connected
// window.
// Usage: bench-check-database [ROUNDS [RUNS [SCALE]]] (on the offscreen platform; see
// scripts/bench). RUNS, such as CHECK,REPAIR or PANE,LAUNCH, measures only
// those of ANALYZE, CHECK, OPTIMIZE, REPAIR, PARALLEL (--parallel 2 and 4),
// FLEET (--parallel over a slow link, 20,000 tables, 300 databases), TABLES
// (the window's Tables dialog on 20,000 tables), PANE
// (the log pane), LAUNCH, GALERA (a three-node cluster: what a writer on
// another node waits while OPTIMIZE runs on one, kept to the node,
// cluster-wide and in an RSU session; the flow-control read's cost),
// REPLICAS (a primary and a replica: the replica check's and the lag
// guard's cost), BUSY (a table another session holds), STEADY (a steady
// server's nightly --if-needed runs, and the history's cost), FINDS (what
// --if-needed finds on tables of every engine against what the statements
// really do) and HOT (hot tables: a statement on a table the application
// never leaves alone). SCALE (default 1) multiplies the hot tables' rows
// and their long SELECT's time.
#include "gui/log_pane/log_pane.h"
#include "core/galera_node.h"
#include "core/replica_check.h"
#include "core/run_engine.h"
#include "core/run_observer.h"
#include "core/run_result.h"
#include "core/server_session.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "db/query.h"
#include "support/answer_proxy.h"
#include "support/galera_cluster.h"
#include "support/replication_pair.h"
#include "support/row_writer.h"
#include "support/paint_counter.h"
#include "support/sandbox_server.h"
#include "support/when_ready.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TablesPerEngine = 2000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A field of /proc/self/status in KiB: "VmRSS" now, "VmHWM" at the peak.
long memoryKiB(const QByteArray &field)
{
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ')[0].toLong();
    return 0;
}

// CPU time, user and system, in seconds: of this process (RUSAGE_SELF), or of
// its children that have ended (RUSAGE_CHILDREN).
double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double runProcess(const QString &program, const QStringList &arguments, const QString &input = {})
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return clock.nsecsElapsed() / 1e9;
}

// Runs `ours` and `theirs` in turns at going first from round to round, so
// that neither always inherits the server's background work.
void inTurns(int round, const std::function<void()> &ours, const std::function<void()> &theirs)
{
    if (round % 2) {
        ours();
        theirs();
    } else {
        theirs();
        ours();
    }
}

void createTables(const SandboxServer &server)
{
    std::string sql = "CREATE DATABASE bench; CREATE DATABASE rumahmakan; USE bench;";
    for (int i = 1; i <= TablesPerEngine; ++i)
        for (const auto &[prefix, engine] : {std::pair{"m", "MyISAM"}, std::pair{"i", "InnoDB"}}) {
            const std::string name = prefix + std::to_string(i);
            sql += "CREATE TABLE " + name + " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=" + engine + ";"
                   "INSERT INTO " + name + " VALUES (1,'a'),(2,'b'),(3,'c');";
        }
    server.sql(sql);
}

void benchmarkRuns(const SandboxServer &server, int rounds, const QStringList &only)
{
    struct Command {
        const char *name, *button, *checkOption;
        const MaintenanceCommand *run;
    };
    const Command commands[] = {{"ANALYZE", "suiButton1", "--analyze", &MaintenanceCommand::Analyze},
                                {"CHECK", "suiButton4", "--check", &MaintenanceCommand::Check},
                                {"OPTIMIZE", "suiButton3", "--optimize", &MaintenanceCommand::Optimize},
                                {"REPAIR", "suiButton2", "--repair", &MaintenanceCommand::Repair}};
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};

    WindowDriver driver;
    driver.connectWith("localhost", "root", "", "0", "bench");
    auto *pane = driver.window()->findChild<LogPane *>("Memo1");
    PaintCounter counter(pane->viewport());

    std::printf("| run | window (s) | command line (s) | mariadb client (s) | mariadb-check (s) | database layer alone (s) | window / client | command line / mariadb-check | CPU per table, window / client (us) | paints per second |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Command &command : commands) {
        if (!only.isEmpty() && !only.contains(command.name))
            continue;
        QTemporaryFile statements;
        statements.open();
        statements.write("show tables;\n");
        for (const auto &row : server.sql("SHOW TABLES FROM bench"))
            statements.write((std::string(command.run->statement) + " `" + row[0] + "`;\n").c_str());
        statements.flush();

        std::vector<double> window, plain, check, cpu, clientCpu, layer, commandLine;
        double paintRate = 0;
        for (int round = 0; round <= rounds; ++round) { // round 0 warms up
            double seconds = 0, cpuPerTable = 0, client_s = 0, clientCpuPerTable = 0, layer_s = 0;
            auto runWindow = [&] {
                counter.paints = 0;
                const double cpuBefore = cpuSeconds();
                QElapsedTimer clock;
                clock.start();
                if (!driver.click(command.button).isEmpty())
                    throw std::runtime_error(std::string(command.name) + " failed in the window");
                seconds = clock.nsecsElapsed() / 1e9;
                cpuPerTable = (cpuSeconds() - cpuBefore) / (2 * TablesPerEngine) * 1e6;
            };
            // The same run through the database layer and the run engine
            // alone, on a new connection in this process, without the window:
            // what is left is the window's share.
            auto runLayer = [&] {
                db::Connection connection;
                connection.connect({.host = "localhost", .user = "root", .database = "bench"});
                QElapsedTimer clock;
                clock.start();
                ServerSession session(connection);
                RunObserver unheard;
                RunResult result;
                RunEngine({&session}, planCurrentDatabase(session, "bench"), {command.run}, unheard, result, "bench")
                    .wait();
                layer_s = clock.nsecsElapsed() / 1e9;
            };
            auto runClient = [&] {
                const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
                client_s = runProcess("mariadb", client + QStringList{"bench"}, statements.fileName());
                clientCpuPerTable = (cpuSeconds(RUSAGE_CHILDREN) - childrenBefore) / (2 * TablesPerEngine) * 1e6;
            };
            inTurns(round, runWindow, runClient);
            runLayer();
            double check_s = 0, commandLine_s = 0;
            auto runCheck = [&] { check_s = runProcess("mariadb-check", client + QStringList{command.checkOption, "bench"}); };
            auto runCommandLine = [&] {
                commandLine_s = runProcess(CHECKDB_PROGRAM, client + QStringList{command.checkOption, "bench"});
            };
            inTurns(round, runCommandLine, runCheck);
            if (round == 0)
                continue;
            window.push_back(seconds);
            cpu.push_back(cpuPerTable);
            plain.push_back(client_s);
            clientCpu.push_back(clientCpuPerTable);
            check.push_back(check_s);
            layer.push_back(layer_s);
            commandLine.push_back(commandLine_s);
            paintRate += counter.paints / seconds / rounds;
        }
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.1f / %.1f | %.0f |\n", command.name,
                    median(window), median(commandLine), median(plain), median(check), median(layer),
                    median(window) / median(plain), median(commandLine) / median(check), median(cpu),
                    median(clientCpu), paintRate);
        std::fflush(stdout);
    }
}

// --parallel N against mariadb-check (one connection) and against the
// physical limit here: N mariadb clients started at once, each sending its
// share of the statements.
void benchmarkParallel(const SandboxServer &server, int rounds)
{
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};
    std::vector<std::string> tables;
    for (const auto &row : server.sql("SHOW TABLES FROM bench"))
        tables.push_back(row[0]);

    std::printf("\n| run | connections | command line -j N (s) | N mariadb clients (s) | mariadb-check (s) | "
                "command line / N clients | mariadb-check / command line |\n|---|---|---|---|---|---|---|\n");
    const std::pair<const char *, const char *> runs[]{
        {"CHECK", "--check"}, {"ANALYZE", "--analyze"}, {"OPTIMIZE", "--optimize"}};
    for (const auto &run : runs) {
        const char *name = run.first, *option = run.second; // not bindings: a lambda captures them
        for (int connections : {2, 4}) {
            // Each client's share: every Nth table.
            std::vector<std::unique_ptr<QTemporaryFile>> shares;
            for (int i = 0; i < connections; ++i) {
                shares.push_back(std::make_unique<QTemporaryFile>());
                shares.back()->open();
            }
            for (std::size_t i = 0; i < tables.size(); ++i)
                shares[i % connections]->write((std::string(name) + " TABLE `" + tables[i] + "`;\n").c_str());
            for (auto &share : shares)
                share->flush();

            std::vector<double> ours, clients, check;
            for (int round = 0; round <= rounds; ++round) {
                double ours_s = 0, clients_s = 0;
                auto runOurs = [&] {
                    ours_s = runProcess(CHECKDB_PROGRAM, client + QStringList{option, "-j", QString::number(connections),
                                                                              "bench"});
                };
                auto runClients = [&] {
                    std::vector<std::unique_ptr<QProcess>> processes;
                    QElapsedTimer clock;
                    clock.start();
                    for (auto &share : shares) {
                        processes.push_back(std::make_unique<QProcess>());
                        processes.back()->setStandardOutputFile(QProcess::nullDevice());
                        processes.back()->setStandardInputFile(share->fileName());
                        processes.back()->start("mariadb", client + QStringList{"bench"});
                    }
                    for (auto &process : processes)
                        if (!process->waitForFinished(-1) || process->exitCode() != 0)
                            throw std::runtime_error("a mariadb client failed");
                    clients_s = clock.nsecsElapsed() / 1e9;
                };
                inTurns(round, runOurs, runClients);
                const double check_s = runProcess("mariadb-check", client + QStringList{option, "bench"});
                if (round == 0)
                    continue;
                ours.push_back(ours_s);
                clients.push_back(clients_s);
                check.push_back(check_s);
            }
            std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.2f |\n", name, connections, median(ours),
                        median(clients), median(check), median(ours) / median(clients), median(check) / median(ours));
            std::fflush(stdout);
        }
    }
}

// Runs `program` (a path) and returns its wall time and its own peak resident
// size in KiB, as peak-launcher reads it: started from this large process,
// its own ru_maxrss would be at least this process's peak.
std::pair<double, long> runMeasured(const QStringList &arguments, const char *program = CHECKDB_PROGRAM)
{
    std::vector<std::string> words{PEAK_LAUNCHER, program};
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (spawned != 0) {
        ::close(report[0]);
        throw std::runtime_error("cannot start the program");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = clock.nsecsElapsed() / 1e9;
    char line[128] = {};
    const ssize_t got = ::read(report[0], line, sizeof line - 1);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        throw std::runtime_error("the program failed: " + words.back());
    return {seconds, std::atol(line)};
}

// Where administrators meet --parallel: a server across a link of about 1 ms
// round trip (through AnswerProxy's delay), where one connection waits a round trip per
// table; and many tables, and many databases, for time and memory.
void benchmarkFleet(SandboxServer &server)
{
    server.addUser("bench", "bench-password-of-a-private-server", "ALL");
    QTemporaryFile options;
    options.open();
    options.write("[client]\npassword=bench-password-of-a-private-server\n");
    options.flush();
    AnswerProxy proxy(server.port(), std::chrono::microseconds(500));
    const QStringList overLink{"--defaults-file=" + options.fileName(), "--protocol=TCP", "-h", "127.0.0.1", "-P",
                               QString::number(proxy.port()), "-u", "bench"};
    std::printf("\nOver a link of about 1 ms round trip (a proxy holding each packet 0.5 ms each way), CHECK of "
                "the 4000 tables:\n\n| connections | command line (s) | N mariadb clients (s) | mariadb-check (s) | "
                "command line / N clients | mariadb-check / command line |\n|---|---|---|---|---|---|\n");
    std::vector<std::string> tables;
    for (const auto &row : server.sql("SHOW TABLES FROM bench"))
        tables.push_back(row[0]);
    const double check_s = runProcess("mariadb-check", overLink + QStringList{"--check", "bench"});
    for (int connections : {1, 2, 4}) {
        std::vector<std::unique_ptr<QTemporaryFile>> shares;
        for (int i = 0; i < connections; ++i) {
            shares.push_back(std::make_unique<QTemporaryFile>());
            shares.back()->open();
        }
        for (std::size_t i = 0; i < tables.size(); ++i)
            shares[i % connections]->write(("CHECK TABLE `" + tables[i] + "`;\n").c_str());
        std::vector<std::unique_ptr<QProcess>> processes;
        QElapsedTimer clock;
        clock.start();
        for (auto &share : shares) {
            share->flush();
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setStandardOutputFile(QProcess::nullDevice());
            processes.back()->setStandardInputFile(share->fileName());
            processes.back()->start("mariadb", overLink + QStringList{"bench"});
        }
        for (auto &process : processes)
            process->waitForFinished(-1);
        const double clients_s = clock.nsecsElapsed() / 1e9;
        const double ours_s =
            runMeasured(overLink + QStringList{"--check", "-j", QString::number(connections), "bench"}).first;
        std::printf("| %d | %.3f | %.3f | %.3f | %.3f | %.2f |\n", connections, ours_s, clients_s, check_s,
                    ours_s / clients_s, check_s / ours_s);
        std::fflush(stdout);
    }

    // 20,000 tables in one database, and 300 databases of 10 tables.
    std::string sql = "CREATE DATABASE viele; USE viele;";
    for (int i = 1; i <= 20000; ++i)
        sql += "CREATE TABLE t" + std::to_string(i) + " (id INT) ENGINE=MyISAM;";
    for (int d = 1; d <= 300; ++d) {
        sql += "CREATE DATABASE d" + std::to_string(d) + "; USE d" + std::to_string(d) + ";";
        for (int t = 1; t <= 10; ++t)
            sql += "CREATE TABLE t" + std::to_string(t) + " (id INT) ENGINE=MyISAM;";
    }
    server.sql(sql);
    const QStringList local{"--no-defaults", "--socket=" + server.socketPath(), "--user=root", "--check"};
    std::printf("\n| CHECK of | connections | command line (s) | peak resident (KiB) | mariadb-check (s) | "
                "mariadb-check's peak resident (KiB) |\n|---|---|---|---|---|---|\n");
    const std::pair<const char *, QStringList> sets[]{
        {"20,000 tables", {"viele"}}, {"--all-databases (300 databases of 10 tables and the rest)", {"--all-databases"}}};
    for (const auto &[name, what] : sets) {
        const auto [check, checkPeak] = runMeasured(local + what, "/usr/bin/mariadb-check");
        for (int connections : {1, 2, 4}) {
            const auto [seconds, peak] = runMeasured(local + what + QStringList{"-j", QString::number(connections)});
            std::printf("| %s | %d | %.3f | %ld | %.3f | %ld |\n", name, connections, seconds, peak, check, checkPeak);
            std::fflush(stdout);
        }
    }
}

// The Tables dialog on a database of 20,000 tables: from the click on
// Tables... to the dialog on screen (the listing, the model, the first
// paint), and what reading every table's rows and size would cost.
void benchmarkTablesDialog(SandboxServer &server, int rounds)
{
    std::string sql = "CREATE DATABASE zwanzig; USE zwanzig;";
    for (int i = 1; i <= 20000; ++i)
        sql += "CREATE TABLE t" + std::to_string(i) + " (id INT) ENGINE=" + (i % 2 ? "MyISAM;" : "InnoDB;");
    server.sql(sql);
    WindowDriver driver;
    driver.connectWith("localhost", "root", "", "0", "zwanzig");
    std::vector<double> opened, query;
    for (int round = 0; round <= rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        double shown_ms = 0;
        const WhenReady shown(
            [&] {
                auto *picker = driver.window()->findChild<QDialog *>("tablePicker");
                return picker && picker->isVisible();
            },
            [&] {
                auto *picker = driver.window()->findChild<QDialog *>("tablePicker");
                picker->repaint();
                shown_ms = clock.nsecsElapsed() / 1e6;
                picker->reject();
            });
        driver.button("runTables")->click();
        clock.restart();
        server.sql("SELECT TABLE_NAME, TABLE_TYPE, ENGINE, TABLE_ROWS, DATA_LENGTH + INDEX_LENGTH "
                   "FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'zwanzig'");
        const double query_ms = clock.nsecsElapsed() / 1e6;
        if (round == 0)
            continue;
        opened.push_back(shown_ms);
        query.push_back(query_ms);
    }
    std::printf("\n| Tables dialog, 20,000 tables (10,000 MyISAM, 10,000 InnoDB) | ms |\n|---|---|\n"
                "| click to the dialog painted | %.0f |\n"
                "| every table's rows and size from information_schema (left out above 2,000 tables) | %.0f |\n",
                median(opened), median(query));
    std::fflush(stdout);
}

void benchmarkLogPane()
{
    LogPane pane;
    pane.resize(393, 301);
    pane.show();
    const QString line = QStringLiteral("Melakukan Cek Table detail_pesanan_%1");
    const long before = memoryKiB("VmRSS");

    std::printf("\n| log lines | append cost per line (us) |\n|---|---|\n");
    int appended = 0;
    for (int upTo : {1000, 20000, 200000}) {
        const int from = appended;
        QElapsedTimer clock;
        clock.start();
        for (; appended < upTo; ++appended)
            pane.appendLine(line.arg(appended));
        pane.flush();
        std::printf("| %d to %d | %.2f |\n", from, upTo, clock.nsecsElapsed() / 1e3 / (upTo - from));
    }
    std::printf("\nMemory: %ld KiB more resident after %d log lines; peak resident size of the process %ld KiB.\n",
                memoryKiB("VmRSS") - before, appended, memoryKiB("VmHWM"));
}

void benchmarkLaunch(const SandboxServer &server, int rounds)
{
    const QString program = QStringLiteral(CHECKDB_PROGRAM);
    std::vector<double> launch, plain;
    for (int round = 0; round <= rounds; ++round) {
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("MYSQL_UNIX_PORT", server.socketPath());
        window.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        window.start(program, {});
        // The "Use ..." line follows the moment the session is open.
        while (server.sql("SELECT COUNT(*) FROM information_schema.processlist WHERE db = 'rumahmakan'")[0][0] == "0") {
            if (clock.elapsed() > 20000)
                throw std::runtime_error("the program did not connect");
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        window.kill();
        window.waitForFinished();
        const double plain_s = runProcess("mariadb", {"--no-defaults", "--socket=" + server.socketPath(), "--user=root",
                                                      "-e", "select 1"});
        if (round == 0)
            continue;
        launch.push_back(seconds);
        plain.push_back(plain_s);
    }
    std::printf("\nLaunch to connected (the session open on the server): %.3f s; `mariadb -e \"select 1\"`: %.3f s (medians).\n",
                median(launch), median(plain));
}

// CHECK of every table of `database` by the run engine alone on `session`,
// with `gate` asked before the tables; the seconds it took.
double checkSeconds(Session &session, const std::string &database, TableGate *gate)
{
    QElapsedTimer clock;
    clock.start();
    RunStatements statements{&MaintenanceCommand::Check};
    if (gate)
        statements.gates = {gate};
    RunObserver unheard;
    RunResult result;
    RunEngine({&session}, planCurrentDatabase(session, database), statements, unheard, result, database).wait();
    return clock.nsecsElapsed() / 1e9;
}

std::string innodbTables(int count)
{
    std::string sql;
    for (int i = 1; i <= count; ++i)
        sql += "CREATE TABLE i" + std::to_string(i) + " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
               "INSERT INTO i" + std::to_string(i) + " VALUES (1,'a'),(2,'b'),(3,'c');";
    return sql;
}

// On a three-node Galera cluster: OPTIMIZE of a 600,000-row InnoDB table on
// node 1 from the command line, kept to the node (the default) and with
// --cluster-wide, and by hand in an RSU session, while a writer on node 2
// inserts into another table; the writer's longest wait for one insert, and
// the run's time. Then the cost of the flow-control read before each table:
// CHECK of 4,000 tables on node 1 with and without it (the run engine alone),
// and the command line's run there against the same on the plain server.
void benchmarkGalera(const SandboxServer &plain, int rounds)
{
    GaleraCluster cluster;
    cluster.start();
    const std::string password = SandboxServer::freshPassword();
    QElapsedTimer made;
    made.start();
    cluster.node(0).sql("CREATE DATABASE lager; USE lager;"
                        "CREATE TABLE big (id INT PRIMARY KEY, pad CHAR(100)) ENGINE=InnoDB;"
                        "CREATE TABLE writes (id INT AUTO_INCREMENT PRIMARY KEY, at TIMESTAMP(6)) ENGINE=InnoDB;"
                        "CREATE USER bench@'%' IDENTIFIED BY '" + password + "'; GRANT ALL ON *.* TO bench@'%'");
    for (int from = 0; from < 600000; from += 100000)
        cluster.node(0).sql("USE lager; INSERT INTO big SELECT seq, REPEAT('x', 100) FROM seq_" + std::to_string(from + 1)
                            + "_to_" + std::to_string(from + 100000));
    for (int index = 0; index < GaleraCluster::Size; ++index)
        cluster.waitUntilSynced(index);
    std::printf("\nGalera: 3 nodes on 127.0.0.1, a table of 600,000 rows made in %.1f s; medians of %d rounds.\n\n",
                made.elapsed() / 1e3, rounds);
    std::printf("| OPTIMIZE of the table on node 1 | run (s) | longest insert of a writer on node 2 (ms) | inserts |\n"
                "|---|---|---|---|\n");

    QTemporaryFile options;
    options.open();
    options.write(("[client]\npassword=" + password + "\n").c_str());
    options.flush();
    const QStringList login{"--defaults-file=" + options.fileName(), "--protocol=TCP", "-h", "127.0.0.1", "-P",
                            QString::number(cluster.node(0).port()), "-u", "bench"};
    // The writer on node 2, into another table of the database.
    const std::string Insert = "INSERT INTO writes (at) VALUES (NOW(6))";
    const auto writerSession = [&] { return cluster.node(1).connectAsRoot("lager"); };
    const auto settle = [&] {
        for (int index = 0; index < GaleraCluster::Size; ++index)
            cluster.waitUntilSynced(index);
    };
    for (const auto &[name, extra] : {std::pair{"kept to the node", QStringList{}},
                                      std::pair{"--cluster-wide", QStringList{"--cluster-wide"}}}) {
        std::vector<double> runs, waits, counts;
        for (int round = 0; round < rounds; ++round) {
            RowWriter writer(writerSession(), Insert);
            QThread::msleep(500);
            runs.push_back(runProcess(CHECKDB_PROGRAM, login + extra + QStringList{"--optimize", "lager", "big"}));
            QThread::msleep(500);
            writer.stop();
            waits.push_back(writer.longestNs / 1e6);
            counts.push_back(writer.writes);
            settle();
        }
        std::printf("| %s | %.2f | %.0f | %.0f |\n", name, median(runs), median(waits), median(counts));
        std::fflush(stdout);
    }
    {
        // RSU by hand: the node desyncs while the statement runs, and the
        // server answers for it.
        std::vector<double> runs, waits, counts;
        std::string answers;
        for (int round = 0; round < rounds; ++round) {
            RowWriter writer(writerSession(), Insert);
            QThread::msleep(500);
            db::Connection connection;
            connection.connect({.host = "127.0.0.1", .user = "bench", .password = password,
                                .port = cluster.node(0).port(), .database = "lager"});
            QElapsedTimer clock;
            clock.start();
            ServerSession session(connection);
            session.execute("SET SESSION wsrep_OSU_method = 'RSU'");
            try {
                for (const Session::Row &row : session.rows("OPTIMIZE TABLE big"))
                    answers += (answers.empty() ? "" : "; ") + row.at(2) + ": " + row.at(3);
            } catch (const db::Error &error) {
                answers += std::string(answers.empty() ? "" : "; ") + error.what();
            }
            runs.push_back(clock.nsecsElapsed() / 1e9);
            QThread::msleep(500);
            writer.stop();
            waits.push_back(writer.longestNs / 1e6);
            counts.push_back(writer.writes);
            settle();
        }
        std::printf("| an RSU session (by hand) | %.2f | %.0f | %.0f |\n\nThe RSU session's answers: %s\n",
                    median(runs), median(waits), median(counts), answers.c_str());
        std::fflush(stdout);
    }

    made.restart();
    cluster.node(0).sql("CREATE DATABASE viele; USE viele;" + innodbTables(2 * TablesPerEngine));
    plain.sql("CREATE DATABASE viele; USE viele;" + innodbTables(2 * TablesPerEngine));
    settle();
    std::printf("\n%d InnoDB tables of 3 rows on node 1 and on the plain server, made in %.1f s.\n\n",
                2 * TablesPerEngine, made.elapsed() / 1e3);
    std::vector<double> gated, ungated, node, server;
    const QStringList onPlain{"--no-defaults", "--socket=" + plain.socketPath(), "--user=root"};
    for (int round = 0; round <= rounds; ++round) {
        double gated_s = 0, ungated_s = 0, node_s = 0, server_s = 0;
        db::Connection connection;
        connection.connect({.host = "127.0.0.1", .user = "bench", .password = password,
                            .port = cluster.node(0).port(), .database = "viele"});
        ServerSession session(connection);
        FlowControlGate flowControl;
        inTurns(round, [&] { gated_s = checkSeconds(session, "viele", &flowControl); },
                [&] { ungated_s = checkSeconds(session, "viele", nullptr); });
        inTurns(round, [&] { node_s = runProcess(CHECKDB_PROGRAM, login + QStringList{"--check", "viele"}); },
                [&] { server_s = runProcess(CHECKDB_PROGRAM, onPlain + QStringList{"--check", "viele"}); });
        if (round == 0)
            continue; // warm-up
        gated.push_back(gated_s);
        ungated.push_back(ungated_s);
        node.push_back(node_s);
        server.push_back(server_s);
    }
    std::printf("| CHECK of %d tables | with the flow-control read (s) | without (s) | ratio |\n|---|---|---|---|\n",
                2 * TablesPerEngine);
    std::printf("| run engine alone, on node 1 | %.3f | %.3f | %.3f |\n", median(gated), median(ungated),
                median(gated) / median(ungated));
    std::printf("| `check-database --check viele`: node 1 / plain server | %.3f | %.3f | %.3f |\n", median(node),
                median(server), median(node) / median(server));
    std::fflush(stdout);
}

// On a primary and its replica (the tests' ReplicationPair): what asking
// whether a server is a replica costs (once per connection of a run that
// sends a replicated statement), what one ask of the lag guard costs, and a
// run over 4,000 tables with and without the lag guard (the run engine
// alone, in turns).
void benchmarkReplicas(int rounds)
{
    ReplicationPair servers;
    servers.start();
    QElapsedTimer made;
    made.start();
    servers.primary().sql("CREATE DATABASE viele; USE viele;" + innodbTables(2 * TablesPerEngine));
    if (const std::string failure = servers.waitUntilCaughtUp(); !failure.empty())
        throw std::runtime_error(failure);
    std::printf("\nReplicas: a primary and a replica, %d InnoDB tables of 3 rows made and replicated in %.1f s; "
                "medians of %d rounds after one warm-up.\n\n",
                2 * TablesPerEngine, made.elapsed() / 1e3, rounds);
    const auto connectTo = [](const SandboxServer &server) {
        auto connection = std::make_unique<db::Connection>();
        connection->connect({.host = "localhost", .user = "root", .database = "viele",
                             .socket = server.socketPath().toStdString()});
        return connection;
    };
    const auto perCall = [](const std::function<void()> &call) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 200; ++i)
            call();
        return clock.nsecsElapsed() / 1e6 / 200;
    };
    auto onPrimary = connectTo(servers.primary());
    auto onReplica = connectTo(servers.replica());
    ServerSession primarySession(*onPrimary), replicaSession(*onReplica);
    std::vector<ReplicaLagGate::Replica> watched;
    watched.push_back({"replica", std::make_unique<ServerSession>(connectTo(servers.replica()))});
    ReplicaLagGate lagGate(std::move(watched), 60, "1");
    std::printf("| one ask | ms |\n|---|---|\n");
    std::printf("| whether the server is a replica, on the primary | %.3f |\n",
                perCall([&] { replicaCheck(primarySession); }));
    std::printf("| whether the server is a replica, on the replica | %.3f |\n",
                perCall([&] { replicaCheck(replicaSession); }));
    std::printf("| the lag guard's ask of one replica | %.3f |\n\n", perCall([&] { lagGate.reasonToWait(primarySession); }));

    std::vector<double> gated, ungated;
    for (int round = 0; round <= rounds; ++round) {
        double gated_s = 0, ungated_s = 0;
        inTurns(round, [&] { gated_s = checkSeconds(primarySession, "viele", &lagGate); },
                [&] { ungated_s = checkSeconds(primarySession, "viele", nullptr); });
        if (round == 0)
            continue;
        gated.push_back(gated_s);
        ungated.push_back(ungated_s);
    }
    std::printf("| CHECK of %d tables on the primary, run engine alone | with the lag guard (s) | without (s) | ratio |\n"
                "|---|---|---|---|\n| one replica watched | %.3f | %.3f | %.3f |\n",
                2 * TablesPerEngine, median(gated), median(ungated), median(gated) / median(ungated));
    std::fflush(stdout);
}

} // namespace

// A table another session holds for 5 s (a transaction that read a row of an
// InnoDB table and stays open; a long SELECT on a MyISAM table) while the
// statement runs and an application queries the table (InnoDB: a row by its
// key) or adds rows to it (MyISAM) without a pause: the application's worst
// wait, from the hold's start to the run's end, and how long after the holder
// went the run ended. Ours waits for no lock (a busy table is tried again);
// mariadb-check waits.
void benchmarkBusy(const SandboxServer &server)
{
    constexpr int HoldMs = 5000;
    server.sql("DROP DATABASE IF EXISTS sibuk; CREATE DATABASE sibuk; USE sibuk;"
               "CREATE TABLE i (id INT PRIMARY KEY, v VARCHAR(40)) ENGINE=InnoDB;"
               "INSERT INTO i SELECT seq, MD5(seq) FROM seq_1_to_100000;"
               "CREATE TABLE m (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(40)) ENGINE=MyISAM;"
               "INSERT INTO m SELECT seq, MD5(seq) FROM seq_1_to_100000;");
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};
    std::printf("\n| statement, engine | program | application's worst wait (ms) | run ended after the holder "
                "went (s; 0: before) |\n|---|---|---|---|\n");
    for (const auto &[table, engine] : {std::pair{"i", "InnoDB"}, std::pair{"m", "MyISAM"}})
        for (const char *option : {"--optimize", "--repair", "--analyze", "--check"})
            for (const bool ours : {true, false}) {
                const bool innodb = std::string(engine) == "InnoDB";
                db::MysqlHandle holder = server.connectAsRoot("sibuk");
                std::thread holding;
                if (innodb) {
                    mysql_query(holder.get(), "BEGIN");
                    mysql_query(holder.get(), "SELECT * FROM i LIMIT 1");
                    mysql_free_result(mysql_store_result(holder.get()));
                } else {
                    holding = std::thread([&holder] {
                        mysql_query(holder.get(), "SELECT SLEEP(5) FROM m LIMIT 1");
                        mysql_free_result(mysql_store_result(holder.get()));
                    });
                }
                QElapsedTimer held;
                held.start();
                const std::string query = innodb ? "SELECT v FROM i WHERE id = 777" : "INSERT INTO m (v) VALUES ('x')";
                RowWriter application(server.connectAsRoot("sibuk"), query);
                QProcess run;
                run.setStandardOutputFile(QProcess::nullDevice());
                run.start(ours ? QString(CHECKDB_PROGRAM) : QString("mariadb-check"),
                          client + (ours ? QStringList{"--busy-timeout=60"} : QStringList())
                              + QStringList{option, "sibuk", table});
                run.waitForFinished(int(std::max<qint64>(HoldMs - held.elapsed(), 0)));
                if (innodb) {
                    QThread::msleep(std::max<qint64>(HoldMs - held.elapsed(), 0));
                    mysql_query(holder.get(), "COMMIT");
                } else {
                    holding.join();
                }
                QElapsedTimer after;
                after.start();
                const bool endedBefore = run.state() == QProcess::NotRunning;
                run.waitForFinished(-1);
                const double ended = endedBefore ? 0 : after.nsecsElapsed() / 1e9;
                application.stop();
                std::printf("| %s, %s | %s | %.0f | %.2f |\n", QString(option).mid(2).toUpper().toUtf8().constData(),
                            engine, ours ? "check-database" : "mariadb-check", application.longestNs / 1e6, ended);
            }
    server.sql("DROP DATABASE sibuk");
}

// Reads the process list every 10 ms on a session of its own until stopped:
// the longest an application session has been seen waiting for a table's
// lock, and the longest seen so while a maintenance statement (ours or
// mariadb-check's, or our LOCK TABLES) itself waited for its lock: the wait a
// program may cut by ending its statement.
class QueueSampler {
public:
    explicit QueueSampler(db::MysqlHandle session) : session_(std::move(session))
    {
        thread_ = std::thread([this] {
            const std::string waiting = "STATE LIKE 'Waiting for table%'",
                              ours = "INFO REGEXP '^(OPTIMIZE|REPAIR|CHECK|ANALYZE) TABLE|^LOCK TABLES'";
            const std::string sql = "SELECT MAX(TIME_MS), MAX(IF(EXISTS (SELECT 1 FROM information_schema.PROCESSLIST "
                                    "WHERE " + waiting + " AND " + ours + "), TIME_MS, NULL)) FROM "
                                    "information_schema.PROCESSLIST WHERE " + waiting + " AND NOT " + ours;
            while (!stop_) {
                if (mysql_query(session_.get(), sql.c_str()) == 0)
                    if (MYSQL_RES *rows = mysql_store_result(session_.get())) {
                        if (MYSQL_ROW row = mysql_fetch_row(rows)) {
                            longestMs = std::max(longestMs, row[0] ? std::atof(row[0]) : 0);
                            behindWaitingMs = std::max(behindWaitingMs, row[1] ? std::atof(row[1]) : 0);
                        }
                        mysql_free_result(rows);
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~QueueSampler() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    double longestMs = 0, behindWaitingMs = 0; // read once stopped

private:
    db::MysqlHandle session_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Hot tables: tables the application never leaves alone, our program against
// mariadb-check under the same load, in turns, `rounds` times each: InnoDB
// OPTIMIZE of 1,000,000 rows under four writing clients (an insert, two
// updates by key, a select by key; 5 ms between two statements of a
// client), MyISAM REPAIR and CHECK of 100,000 rows under three clients
// scanning it (2 ms between two scans), and ANALYZE of the InnoDB table
// under its writers while a SELECT of 20 s runs on it. Rows and the
// SELECT's time are multiplied by `scale`. For each run: its time, whether
// the table was done, the tries, the seconds of statements thrown away (our
// program says them from 0.5 s on), and the application's worst and 99th
// percentile query while the run went on, and the longest it was seen
// queued for the table's lock: in all, and while the program's statement
// waited for its lock (where the statement may be ended; QueueSampler); our
// time against mariadb-check's of the same round. "The load alone":
// the same clients for 2 s with no program run. The ranges are over the
// rounds.
void benchmarkHot(const SandboxServer &server, int rounds, double scale)
{
    const long innodbRows = std::lround(1000000 * scale), myisamRows = std::lround(100000 * scale);
    const int selectSeconds = std::max(1, int(std::lround(20 * scale)));
    QElapsedTimer made;
    made.start();
    server.sql("DROP DATABASE IF EXISTS panas; CREATE DATABASE panas; USE panas;"
               "CREATE TABLE i (id INT PRIMARY KEY AUTO_INCREMENT, k INT, v VARCHAR(40), KEY (k)) ENGINE=InnoDB;"
               "INSERT INTO i SELECT seq, seq % 1000, MD5(seq) FROM seq_1_to_" + std::to_string(innodbRows) + ";"
               "CREATE TABLE m (id INT PRIMARY KEY AUTO_INCREMENT, k INT, v VARCHAR(40), KEY (k)) ENGINE=MyISAM;"
               "INSERT INTO m SELECT seq, seq % 1000, MD5(seq) FROM seq_1_to_" + std::to_string(myisamRows) + ";");
    const std::string key = std::to_string(std::max(1L, myisamRows / 2));
    const std::vector<std::string> writers{"INSERT INTO i (k, v) VALUES (7, 'neu')",
                                           "UPDATE i SET v = MD5(RAND()) WHERE id = " + key,
                                           "UPDATE i SET k = k + 1 WHERE id = 7",
                                           "SELECT v FROM i WHERE id = " + key};
    const std::vector<std::string> scanners(3, "SELECT SUM(k) FROM m");
    struct Case {
        std::string name;
        const char *option, *table;
        const std::vector<std::string> &application;
        std::chrono::milliseconds pause;
        bool longSelect;
    };
    const std::string rows[2]{QLocale(QLocale::English).toString(qlonglong(innodbRows)).toStdString(),
                              QLocale(QLocale::English).toString(qlonglong(myisamRows)).toStdString()};
    const std::vector<Case> cases{
        {std::string("OPTIMIZE, InnoDB, ") + rows[0] + " rows, 4 writing clients", "--optimize", "i", writers,
         std::chrono::milliseconds(5), false},
        {std::string("REPAIR, MyISAM, ") + rows[1] + " rows, 3 scanning clients", "--repair", "m", scanners,
         std::chrono::milliseconds(2), false},
        {std::string("CHECK, MyISAM, ") + rows[1] + " rows, 3 scanning clients", "--check", "m", scanners,
         std::chrono::milliseconds(2), false},
        {std::string("ANALYZE, InnoDB, ") + rows[0] + " rows, 4 writing clients and a SELECT of "
             + std::to_string(selectSeconds) + " s",
         "--analyze", "i", writers, std::chrono::milliseconds(5), true}};
    std::printf("\nHot tables: %s InnoDB rows and %s MyISAM rows made in %.0f s (scale %g); %d rounds, ours "
                "and mariadb-check in turns; ranges over the rounds.\n\n| statement, table, load | program | run (s) "
                "| done | tries | thrown away (s) | application's worst (ms) | application's 99th percentile (ms) "
                "| longest seen queued (ms) | of it behind a statement waiting for its lock (ms) | time / mariadb-check's "
                "|\n|---|---|---|---|---|---|---|---|---|---|---|\n",
                rows[0].c_str(), rows[1].c_str(), made.elapsed() / 1e3, scale, rounds);
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};
    const QRegularExpression busyLine(
        "busy before \\((\\d+) tr(?:y|ies) over [\\d.]+ s(?:, ([\\d.]+) s of them in statements refused)?");
    struct Figures {
        std::vector<double> run, tries, thrown, worst, p99, queued, behindWaiting, ratio;
        int done = 0;
    };
    for (const Case &hot : cases) {
        enum Program { Ours, Theirs, LoadAlone };
        Figures figures[3];
        for (int round = 0; round < rounds; ++round) {
            const auto measure = [&](Program program) {
                // The long SELECT, running before the run starts.
                db::MysqlHandle reader = server.connectAsRoot("panas");
                const std::string readerId = std::to_string(mysql_thread_id(reader.get()));
                std::thread reading;
                if (hot.longSelect) {
                    reading = std::thread([&reader, selectSeconds] {
                        const std::string sql = "SELECT SLEEP(" + std::to_string(selectSeconds) + ") FROM i LIMIT 1";
                        if (mysql_query(reader.get(), sql.c_str()) == 0)
                            mysql_free_result(mysql_store_result(reader.get()));
                    });
                    while (server.sql("SELECT 1 FROM information_schema.PROCESSLIST WHERE ID = " + readerId
                                      + " AND STATE = 'User sleep'").empty())
                        std::this_thread::yield();
                }
                std::vector<std::unique_ptr<RowWriter>> clients;
                for (const std::string &sql : hot.application)
                    clients.push_back(std::make_unique<RowWriter>(server.connectAsRoot("panas"), sql, hot.pause));
                QueueSampler sampler(server.connectAsRoot());
                QProcess run;
                run.setStandardOutputFile(QProcess::nullDevice());
                QElapsedTimer clock;
                clock.start();
                if (program == LoadAlone) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                } else {
                    run.start(program == Ours ? QString(CHECKDB_PROGRAM) : QString("mariadb-check"),
                              client + (program == Ours ? QStringList{"--busy-timeout=120"} : QStringList())
                                  + QStringList{hot.option, "panas", hot.table});
                    run.waitForFinished(-1);
                }
                const double seconds = clock.nsecsElapsed() / 1e9;
                sampler.stop();
                std::vector<qint64> took;
                for (const auto &application : clients) {
                    application->stop();
                    if (!application->failure.empty())
                        throw std::runtime_error("an application client failed: " + application->failure);
                    took.insert(took.end(), application->tookNs.begin(), application->tookNs.end());
                }
                if (hot.longSelect) {
                    server.sql("KILL QUERY " + readerId);
                    reading.join();
                }
                std::sort(took.begin(), took.end());
                const QRegularExpressionMatch busy =
                    busyLine.match(program == LoadAlone ? QString() : QString::fromUtf8(run.readAllStandardError()));
                Figures &into = figures[program];
                into.run.push_back(seconds);
                into.done += program == LoadAlone || (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0);
                into.tries.push_back(busy.hasMatch() ? busy.captured(1).toDouble() : 1);
                into.thrown.push_back(busy.hasMatch() ? busy.captured(2).toDouble() : 0);
                into.worst.push_back(took.empty() ? 0 : took.back() / 1e6);
                into.p99.push_back(took.empty() ? 0 : took[took.size() * 99 / 100] / 1e6);
                into.queued.push_back(sampler.longestMs);
                into.behindWaiting.push_back(sampler.behindWaitingMs);
            };
            inTurns(round, [&] { measure(Ours); }, [&] { measure(Theirs); });
            figures[Ours].ratio.push_back(figures[Ours].run.back() / figures[Theirs].run.back());
            measure(LoadAlone);
        }
        const auto range = [](const std::vector<double> &values, const char *format) {
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            char from[32], to[32];
            std::snprintf(from, sizeof from, format, *low);
            std::snprintf(to, sizeof to, format, *high);
            return std::string(from) == to ? std::string(from) : std::string(from) + "-" + to;
        };
        for (const Program program : {Ours, Theirs, LoadAlone}) {
            const Figures &f = figures[program];
            const char *names[]{"check-database", "mariadb-check", "the load alone"};
            if (program == LoadAlone) {
                std::printf("| %s | %s | | | | | %s | %s | | | |\n", hot.name.c_str(), names[program],
                            range(f.worst, "%.0f").c_str(), range(f.p99, "%.0f").c_str());
                continue;
            }
            std::printf("| %s | %s | %s | %d of %d | %s | %s | %s | %s | %s | %s | %s |\n", hot.name.c_str(),
                        names[program], range(f.run, "%.1f").c_str(), f.done, rounds, range(f.tries, "%.0f").c_str(),
                        range(f.thrown, "%.1f").c_str(), range(f.worst, "%.0f").c_str(),
                        range(f.p99, "%.0f").c_str(), range(f.queued, "%.0f").c_str(),
                        range(f.behindWaiting, "%.0f").c_str(),
                        program == Ours ? range(f.ratio, "%.1f").c_str() : "");
            std::fflush(stdout);
        }
    }
    server.sql("DROP DATABASE panas");
}

// A steady server: 1,000 InnoDB tables of 2,000 rows, of which 5 % (every
// 20th) are fragmented (grown to 20,000 rows, the last 18,000 deleted: whole
// extents free) and 10 % (every 10th) grew by half since the last night's
// ANALYZE, which our history holds. The nightly --optimize --if-needed and
// --analyze --if-needed against mariadb-check --optimize and --analyze:
// statements sent (the server's Com_ counters), the server's own time for
// every statement of the run (the slow log at long_query_time 0: the
// planning's questions too), and the run's time; the planning alone (a dry
// run); and what keeping the history costs a CHECK of every table (in turns
// with --no-history).
void benchmarkSteady(const SandboxServer &server, int rounds)
{
    constexpr int Tables = 1000;
    const auto name = [](int i) { return "s" + std::to_string(10000 + i).substr(1); };
    // As large as the others again, with the space of 18,000 rows free.
    const auto fragment = [&](int i) {
        return "INSERT INTO " + name(i) + " SELECT seq, REPEAT('f', 500) FROM seq_2001_to_20000;"
               "DELETE FROM " + name(i) + " WHERE id > 2000;";
    };
    QElapsedTimer made;
    made.start();
    std::string sql = "DROP DATABASE IF EXISTS steady; CREATE DATABASE steady; USE steady;";
    for (int i = 1; i <= Tables; ++i) {
        sql += "CREATE TABLE " + name(i) + " (id INT PRIMARY KEY, v VARCHAR(500)) ENGINE=InnoDB;"
               "INSERT INTO " + name(i) + " SELECT seq, REPEAT('x', 100) FROM seq_1_to_2000;";
        if (i % 20 == 0)
            sql += fragment(i);
    }
    server.sql(sql);
    QTemporaryDir state;
    const QString history = state.filePath("history.sqlite"), night = state.filePath("night.sqlite");
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};
    const QStringList ours = client + QStringList{"--history=" + history};
    // Last night's ANALYZE, kept; then a tenth of the tables grew by half.
    runProcess(CHECKDB_PROGRAM, ours + QStringList{"--analyze", "--if-needed", "steady"});
    sql = "USE steady;";
    for (int i = 10; i <= Tables; i += 10)
        sql += "INSERT INTO " + name(i) + " SELECT seq, 'n' FROM seq_30001_to_31000;";
    server.sql(sql);
    QFile::copy(history, night);
    std::printf("\nA steady server: %d InnoDB tables, %d fragmented, %d grown by half since the last ANALYZE; made "
                "in %.0f s. Medians of %d rounds; OPTIMIZE once each (it undoes the fragmentation), the tables "
                "fragmented again between.\n\n",
                Tables, Tables / 20, Tables / 10, made.elapsed() / 1e3, rounds);
    const auto counter = [&server](const char *command) {
        return std::stoll(server.sql(std::string("SHOW GLOBAL STATUS LIKE 'Com_") + command + "'")[0][1]);
    };
    struct Measured {
        long long sent = 0;
        double serverSeconds = 0, seconds = 0;
    };
    // One run from the night's history: its statements, the server's time
    // for all it was sent, and the run's.
    server.sql("SET GLOBAL log_output = 'TABLE', long_query_time = 0");
    const auto measure = [&](const QString &program, const QStringList &arguments, const char *command) {
        QFile::remove(history);
        QFile::copy(night, history);
        const long long before = counter(command);
        server.sql("SET GLOBAL slow_query_log = 1");
        const double seconds = runProcess(program, arguments);
        server.sql("SET GLOBAL slow_query_log = 0");
        const auto used = server.sql("SELECT SUM(TIME_TO_SEC(query_time)) " // with the microseconds
                                     "FROM mysql.slow_log WHERE user_host LIKE 'root[root]%' AND sql_text NOT LIKE "
                                     "'SET GLOBAL slow_query_log%'");
        server.sql("TRUNCATE mysql.slow_log");
        return Measured{counter(command) - before, std::stod(used.at(0).at(0)), seconds};
    };
    std::printf("| statement | program | statements sent | server's time (s) | run (s) | planning alone, a dry "
                "run (s) |\n|---|---|---|---|---|---|\n");
    for (const auto &[command, option] : {std::pair{"analyze", "--analyze"}, std::pair{"optimize", "--optimize"}}) {
        const bool optimize = std::string(command) == "optimize";
        // The fragmented tables here are smaller than the default's 16 MiB.
        const QStringList ifNeeded = ours + QStringList{option, "--if-needed", "steady"}
                                     + (optimize ? QStringList{"--free-size=4M"} : QStringList());
        std::vector<double> planning, mine, mineServer, theirs, theirsServer;
        long long mineSent = 0, theirsSent = 0;
        for (int round = 0; round < (optimize ? 1 : rounds); ++round) {
            planning.push_back(measure(CHECKDB_PROGRAM, ifNeeded + QStringList{"--dry-run"}, command).seconds);
            const Measured ours = measure(CHECKDB_PROGRAM, ifNeeded, command);
            mineSent = ours.sent;
            mine.push_back(ours.seconds);
            mineServer.push_back(ours.serverSeconds);
            if (optimize) { // fragmented again, as they were
                std::string again = "USE steady;";
                for (int i = 20; i <= Tables; i += 20)
                    again += fragment(i);
                server.sql(again);
            }
            const Measured check = measure("mariadb-check", client + QStringList{option, "steady"}, command);
            theirsSent = check.sent;
            theirs.push_back(check.seconds);
            theirsServer.push_back(check.serverSeconds);
        }
        const QByteArray statement = QString(command).toUpper().toUtf8();
        std::printf("| %s | check-database --if-needed | %lld | %.2f | %.2f | %.3f |\n", statement.constData(), mineSent,
                    median(mineServer), median(mine), median(planning));
        std::printf("| %s | mariadb-check | %lld | %.2f | %.2f | |\n", statement.constData(), theirsSent,
                    median(theirsServer), median(theirs));
        std::printf("| %s | mariadb-check / check-database | %.1f | %.1f | %.1f | |\n", statement.constData(),
                    double(theirsSent) / double(std::max(mineSent, 1LL)), median(theirsServer) / median(mineServer),
                    median(theirs) / median(mine));
    }
    std::vector<double> kept, notKept;
    for (int round = 0; round <= rounds; ++round) { // round 0 warms up
        double withHistory = 0, without = 0;
        inTurns(round, [&] { withHistory = runProcess(CHECKDB_PROGRAM, ours + QStringList{"--check", "steady"}); },
                [&] { without = runProcess(CHECKDB_PROGRAM, client + QStringList{"--no-history", "--check", "steady"}); });
        if (round > 0) {
            kept.push_back(withHistory);
            notKept.push_back(without);
        }
    }
    std::printf("\nCHECK of the %d tables with the history kept: %.2f s; with --no-history: %.2f s (%.2f ms a "
                "table for the history).\n",
                Tables, median(kept), median(notKept), (median(kept) - median(notKept)) * 1e3 / Tables);
    std::fflush(stdout);
    server.sql("DROP DATABASE steady");
}

// What --if-needed finds: tables of every engine, some fragmented, grown,
// updated in place or created again, then a restart; the plans of a dry run
// against what each statement really does (the statistics before and after
// ANALYZE, the size before and after OPTIMIZE of every table). At a
// quarter of the scale the rules are made for: tables of about 20 to 40
// MiB, and --free-size=4M where the default is 16M.
void benchmarkFinds(SandboxServer &server, int rounds)
{
    constexpr int Rows = 30000;
    constexpr long long FreeSize = 4LL << 20;
    const std::vector<std::pair<std::string, std::string>> engines{
        {"ifpt", "ENGINE=InnoDB"},
        {"icmp", "ENGINE=InnoDB ROW_FORMAT=COMPRESSED"},
        {"isys", "ENGINE=InnoDB"}, // made in the system tablespace
        {"myis", "ENGINE=MyISAM"},
        {"aria", "ENGINE=Aria"},
        {"part", "ENGINE=InnoDB PARTITION BY HASH(id) PARTITIONS 4"}};
    const std::string fill = " SELECT seq, seq % 100, RPAD(MD5(seq), 100 + seq % 900, 'x') FROM seq_1_to_"
                             + std::to_string(Rows) + ";";
    // Each variant's change after the first night ({t}: the table, {e}: its
    // engine's options).
    const std::vector<std::pair<std::string, std::string>> variants{
        {"clean", ""},
        {"few", "DELETE FROM {t} WHERE id % 20 = 0;"},
        {"half", "DELETE FROM {t} WHERE id % 2 = 0;"},
        {"most", "DELETE FROM {t} WHERE id % 5 <> 0;"},
        {"grown", "INSERT INTO {t} SELECT seq, seq % 100, RPAD(MD5(seq), 100 + seq % 900, 'x') FROM seq_"
                      + std::to_string(Rows + 1) + "_to_" + std::to_string(Rows * 3 / 2) + ";"},
        {"keys", "UPDATE {t} SET k = id;"},
        {"recreated", "DROP TABLE {t}; CREATE TABLE {t} (id INT PRIMARY KEY, k INT, pad VARCHAR(1000), KEY(k)) {e};"
                      "INSERT INTO {t}" + fill}};
    QElapsedTimer made;
    made.start();
    std::vector<std::string> tables;
    std::string sql = "DROP DATABASE IF EXISTS finds; CREATE DATABASE finds; USE finds;";
    for (const auto &[engine, options] : engines)
        for (const auto &variant : variants) {
            const std::string name = engine + "_" + variant.first;
            tables.push_back(name);
            sql += std::string(engine == "isys" ? "SET GLOBAL innodb_file_per_table = 0;" : "")
                   + "CREATE TABLE " + name + " (id INT PRIMARY KEY, k INT, pad VARCHAR(1000), KEY(k)) " + options
                   + ";" + (engine == "isys" ? "SET GLOBAL innodb_file_per_table = 1;" : "") + "INSERT INTO "
                   + name + fill;
        }
    server.sql(sql);
    QTemporaryDir state;
    const QString history = state.filePath("history.sqlite");
    const QStringList client{"--no-defaults", "--socket=" + server.socketPath(), "--user=root"};
    const auto ours = [&](const QStringList &arguments) {
        QProcess process;
        process.start(CHECKDB_PROGRAM, client + arguments);
        process.waitForFinished(-1);
        return QString::fromUtf8(process.readAllStandardOutput());
    };
    // The first night: every table analyzed and checked, kept.
    ours({"--history=" + history, "--analyze", "finds"});
    ours({"--history=" + history, "--check", "finds"});
    // The day's changes, then a restart.
    const auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    sql = "USE finds;";
    for (const auto &[engine, options] : engines)
        for (const auto &[variant, change] : variants) {
            const bool shared = engine == "isys" && variant == "recreated";
            sql += std::string(shared ? "SET GLOBAL innodb_file_per_table = 0;" : "")
                   + replaced(replaced(change, "{e}", options), "{t}", engine + "_" + variant)
                   + (shared ? "SET GLOBAL innodb_file_per_table = 1;" : "");
        }
    server.sql(sql + "SET GLOBAL innodb_max_purge_lag_wait = 0;");
    server.restart();
    std::printf("\nWhat --if-needed finds: %zu tables of 20 to 40 MiB (%d rows of 100 to 1,000 bytes), 6 engines, "
                "7 variants each, made and changed in %.0f s, then a restart. OPTIMIZE's rule with --free-size=4M "
                "(a quarter of the scale); the truth: a table needs OPTIMIZE where it gives back at least 20 %% and "
                "4 MiB (none in the system tablespace, which gives nothing back to the disk); ANALYZE where a "
                "table's rows or an index's cardinality differ by 10 %% before and after it (measured), and where "
                "its rows or key values changed by 10 %% (by construction: half, most, grown, keys).\n\n",
                tables.size(), Rows, made.elapsed() / 1e3);
    // The plans, and how long planning took (medians).
    const auto plannedOf = [&](const QString &option) {
        std::map<std::string, std::string> planned; // table -> reason, where planned
        const QString out = ours(QStringList{"--history=" + history, option, "--if-needed", "--dry-run", "--json",
                                             "finds"}
                                 + (option == "--optimize" ? QStringList{"--free-size=4M"} : QStringList()));
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            if (object.contains("statement"))
                planned[object["table"].toString().toStdString()] = object["reason"].toString().toStdString();
        }
        return planned;
    };
    const std::map<std::string, std::string> optimizePlan = plannedOf("--optimize"),
                                             analyzePlan = plannedOf("--analyze"), checkPlan = plannedOf("--check");
    // The truth, ANALYZE first (OPTIMIZE analyzes too).
    const auto statistics = [&] {
        std::map<std::string, std::vector<double>> figures;
        for (const auto &row : server.sql("SELECT TABLE_NAME, TABLE_ROWS FROM information_schema.TABLES WHERE "
                                          "TABLE_SCHEMA = 'finds' ORDER BY TABLE_NAME"))
            figures[row[0]].push_back(std::stod(row[1]));
        for (const auto &row : server.sql("SELECT TABLE_NAME, CARDINALITY FROM information_schema.STATISTICS WHERE "
                                          "TABLE_SCHEMA = 'finds' ORDER BY TABLE_NAME, INDEX_NAME"))
            figures[row[0]].push_back(row[1].empty() ? 0 : std::stod(row[1]));
        return figures;
    };
    const auto sizes = [&] {
        std::map<std::string, long long> bytes;
        for (const auto &row : server.sql("SELECT TABLE_NAME, DATA_LENGTH + INDEX_LENGTH + DATA_FREE FROM "
                                          "information_schema.TABLES WHERE TABLE_SCHEMA = 'finds'"))
            bytes[row[0]] = std::stoll(row[1]);
        return bytes;
    };
    const auto before = statistics();
    ours({"--no-history", "--analyze", "finds"});
    const auto after = statistics();
    const auto sizeBefore = sizes();
    ours({"--no-history", "--optimize", "finds"});
    const auto sizeAfter = sizes();

    std::printf("| table | OPTIMIZE: planned, why | reclaimed | needed | ANALYZE: planned | statistics changed | "
                "needed (measured) | needed (construction) | CHECK: planned, why |\n|---|---|---|---|---|---|---|---|---|\n");
    int optimizeNeeded = 0, optimizeFound = 0, optimizeExtra = 0;
    int analyzeNeeded[2]{}, analyzeFound[2]{}, analyzeExtra[2]{}; // measured, by construction
    for (const std::string &table : tables) {
        const bool shared = table.rfind("isys", 0) == 0;
        const long long reclaimed = sizeBefore.at(table) - sizeAfter.at(table);
        const double reclaimedShare = double(reclaimed) / double(sizeBefore.at(table));
        const bool needsOptimize = !shared && reclaimedShare >= 0.2 && reclaimed >= FreeSize;
        double changed = 0;
        const std::vector<double> &then = before.at(table), &now = after.at(table);
        for (std::size_t i = 0; i < std::min(then.size(), now.size()); ++i)
            changed = std::max(changed, std::abs(now[i] - then[i]) / std::max(now[i], 1.0));
        const std::string variant = table.substr(5);
        const bool needsAnalyze[2]{changed >= 0.1,
                                   variant == "half" || variant == "most" || variant == "grown" || variant == "keys"};
        const bool optimize = optimizePlan.count(table) > 0, analyze = analyzePlan.count(table) > 0;
        optimizeNeeded += needsOptimize;
        optimizeFound += needsOptimize && optimize;
        optimizeExtra += !needsOptimize && optimize;
        for (int truth : {0, 1}) {
            analyzeNeeded[truth] += needsAnalyze[truth];
            analyzeFound[truth] += needsAnalyze[truth] && analyze;
            analyzeExtra[truth] += !needsAnalyze[truth] && analyze;
        }
        const auto reason = [](const std::map<std::string, std::string> &plan, const std::string &table) {
            const auto found = plan.find(table);
            return found == plan.end() ? std::string("no") : "yes: " + found->second;
        };
        char reclaimedText[64] = "(system tablespace)";
        if (!shared)
            std::snprintf(reclaimedText, sizeof reclaimedText, "%.0f %% (%.1f MiB)", reclaimedShare * 100,
                          reclaimed / 1048576.0);
        std::printf("| %s | %s | %s | %s | %s | %.0f %% | %s | %s | %s |\n", table.c_str(),
                    reason(optimizePlan, table).c_str(), reclaimedText, needsOptimize ? "yes" : "no",
                    reason(analyzePlan, table).c_str(), changed * 100, needsAnalyze[0] ? "yes" : "no",
                    needsAnalyze[1] ? "yes" : "no", reason(checkPlan, table).c_str());
    }
    const auto share = [](int part, int whole) { return whole ? 100.0 * part / whole : 100.0; };
    std::printf("\nOPTIMIZE: %d of %d tables that needed it planned (recall %.0f %%), %d planned without need (%.0f "
                "%% of the %zu).\n",
                optimizeFound, optimizeNeeded, share(optimizeFound, optimizeNeeded), optimizeExtra,
                share(optimizeExtra, int(tables.size())), tables.size());
    for (int truth : {0, 1})
        std::printf("ANALYZE, %s: %d of %d planned (recall %.0f %%), %d planned without need (%.0f %%).\n",
                    truth ? "by construction" : "measured", analyzeFound[truth], analyzeNeeded[truth],
                    share(analyzeFound[truth], analyzeNeeded[truth]), analyzeExtra[truth],
                    share(analyzeExtra[truth], int(tables.size())));

    // Planning alone on the 4,000 small tables of `bench` (no sample: none
    // is large enough), and on these 42 (a sample each where large).
    for (const auto &[database, count] : {std::pair{"bench", 2 * TablesPerEngine}, std::pair{"finds", int(tables.size())}})
        for (const char *option : {"--optimize", "--analyze", "--check"}) {
            std::vector<double> seconds;
            for (int round = 0; round < rounds; ++round) {
                QElapsedTimer clock;
                clock.start();
                ours({"--history=" + history, option, "--if-needed", "--dry-run", database});
                seconds.push_back(clock.nsecsElapsed() / 1e9);
            }
            std::printf("Planning %s --if-needed over %d tables (%s), a dry run: %.2f s (median of %d).\n", option,
                        count, database, median(seconds), rounds);
        }
    std::fflush(stdout);
    server.sql("DROP DATABASE finds");
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The runs' history (the window's and the command line's) in a folder of
    // the benchmark's own, not the user's.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const QStringList only = argc > 2 ? QString(argv[2]).split(',') : QStringList();
    const double scale = argc > 3 ? std::atof(argv[3]) : 1;
    try {
        SandboxServer server;
        server.start();
        qputenv("MYSQL_UNIX_PORT", server.socketPath().toLocal8Bit());
        // The hot tables make tables of their own.
        if (only != QStringList{"HOT"}) {
            QElapsedTimer clock;
            clock.start();
            createTables(server);
            std::printf("%d tables (%d MyISAM, %d InnoDB, 3 rows each) made in %.1f s; medians of %d rounds after one warm-up.\n\n",
                        2 * TablesPerEngine, TablesPerEngine, TablesPerEngine, clock.elapsed() / 1e3, rounds);
            benchmarkRuns(server, rounds, only);
        }
        if (only.isEmpty() || only.contains("PARALLEL"))
            benchmarkParallel(server, rounds);
        if (only.isEmpty() || only.contains("FLEET"))
            benchmarkFleet(server);
        if (only.isEmpty() || only.contains("PANE"))
            benchmarkLogPane();
        if (only.isEmpty() || only.contains("TABLES"))
            benchmarkTablesDialog(server, rounds);
        if (only.isEmpty() || only.contains("LAUNCH"))
            benchmarkLaunch(server, 5);
        if (only.isEmpty() || only.contains("GALERA"))
            benchmarkGalera(server, rounds);
        if (only.isEmpty() || only.contains("REPLICAS"))
            benchmarkReplicas(rounds);
        if (only.isEmpty() || only.contains("BUSY"))
            benchmarkBusy(server);
        if (only.isEmpty() || only.contains("STEADY"))
            benchmarkSteady(server, rounds);
        if (only.isEmpty() || only.contains("FINDS"))
            benchmarkFinds(server, rounds);
        if (only.isEmpty() || only.contains("HOT"))
            benchmarkHot(server, rounds, scale);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

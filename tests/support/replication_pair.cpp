#include "support/replication_pair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

namespace {

QStringList loggingAs(int serverId)
{
    return {QStringLiteral("--log-bin=binlog"), QStringLiteral("--server-id=%1").arg(serverId),
            QStringLiteral("--log-slave-updates"), QStringLiteral("--gtid-strict-mode=1"),
            QStringLiteral("--binlog-format=ROW")};
}

} // namespace

void ReplicationPair::start()
{
    primary_.start(loggingAs(1));
    // It reports its address to the primary, as the lag guard finds it.
    replica_.start(loggingAs(2) << QStringLiteral("--report-host=127.0.0.1"));
    const std::string password = SandboxServer::freshPassword();
    primary_.sql("CREATE USER repl@'127.0.0.1' IDENTIFIED BY '" + password + "';"
                 "GRANT REPLICATION SLAVE ON *.* TO repl@'127.0.0.1'");
    // From the primary's position now: what each server logged of its own
    // setting up stays with it.
    const std::string position = primary_.sql("SELECT @@gtid_binlog_pos").at(0).at(0);
    replica_.sql("RESET MASTER; SET GLOBAL gtid_slave_pos = '" + position + "';"
                 "CHANGE MASTER TO MASTER_HOST = '127.0.0.1', MASTER_PORT = " + std::to_string(primary_.port())
                 + ", MASTER_USER = 'repl', MASTER_PASSWORD = '" + password + "', MASTER_USE_GTID = slave_pos;"
                 "START SLAVE");
    if (const std::string failure = waitUntilCaughtUp(); !failure.empty())
        throw std::runtime_error("the replica does not replicate: " + failure);
}

std::string ReplicationPair::waitUntilCaughtUp()
{
    const std::string position = primary_.sql("SELECT @@gtid_binlog_pos").at(0).at(0);
    const bool reached = replica_.sql("SELECT MASTER_GTID_WAIT('" + position + "', 30)").at(0).at(0) == "0";
    // ON once both its threads run (a moment after START SLAVE); why they
    // stopped is in its log.
    QElapsedTimer waited;
    waited.start();
    while (replica_.sql("SHOW GLOBAL STATUS LIKE 'Slave_running'").at(0).at(1) != "ON" && waited.elapsed() < 10000)
        QThread::msleep(50);
    if (replica_.sql("SHOW GLOBAL STATUS LIKE 'Slave_running'").at(0).at(1) != "ON") {
        QFile log(replica_.dir() + QStringLiteral("/error.log"));
        log.open(QIODevice::ReadOnly);
        return "the replica's threads stopped: " + log.readAll().right(600).toStdString();
    }
    return reached ? std::string() : "not caught up with " + position + " in 30 s";
}

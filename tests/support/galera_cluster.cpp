#include "support/galera_cluster.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>

#include <stdexcept>

namespace {

// Whether `port` of 127.0.0.1 is free now.
bool freeNow(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

// Four ports in a row that are free now, below the system's ephemeral
// range: a node's group communication (base), its incremental state
// transfer (base + 1, as Galera has it), its clients (base + 2) and its full
// state transfer (base + 3).
int freeBlockOfFour()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            break;
        const int base = 20000 + int(probe.serverPort()) % 2500 * 4;
        probe.close();
        if (freeNow(base) && freeNow(base + 1) && freeNow(base + 2) && freeNow(base + 3))
            return base;
    }
    throw std::runtime_error("no four free ports in a row on 127.0.0.1");
}

} // namespace

void GaleraCluster::start()
{
    std::array<int, Size> bases{};
    for (int &base : bases)
        base = freeBlockOfFour();
    QString members;
    for (int base : bases)
        members += (members.isEmpty() ? "" : ",") + QStringLiteral("127.0.0.1:%1").arg(base);
    for (int index = 0; index < Size; ++index) {
        const int base = bases[index];
        const int port = base + 2;
        QStringList options{
            QStringLiteral("--wsrep-on=ON"),
            QStringLiteral("--wsrep-provider=/usr/lib/galera/libgalera_smm.so"),
            QStringLiteral("--wsrep-cluster-name=check-database-test"),
            QStringLiteral("--wsrep-cluster-address=gcomm://") + members,
            QStringLiteral("--wsrep-node-address=127.0.0.1:%1").arg(base),
            QStringLiteral("--wsrep-node-incoming-address=127.0.0.1:%1").arg(port),
            QStringLiteral("--wsrep-provider-options=base_host=127.0.0.1;base_port=%1;gmcast.listen_addr=tcp://"
                           "127.0.0.1:%1;ist.recv_addr=127.0.0.1:%2;gcache.size=16M;evs.suspect_timeout=PT5S")
                .arg(base)
                .arg(base + 1),
            QStringLiteral("--wsrep-sst-method=rsync"),
            QStringLiteral("--wsrep-sst-receive-address=127.0.0.1:%1").arg(base + 3),
            QStringLiteral("--binlog-format=ROW"),
            QStringLiteral("--default-storage-engine=InnoDB"),
            QStringLiteral("--innodb-autoinc-lock-mode=2"),
        };
        if (index == 0)
            options << QStringLiteral("--wsrep-new-cluster");
        nodes_[index] = std::make_unique<SandboxServer>(true);
        nodes_[index]->start(options, port);
        waitUntilSynced(index, index + 1);
    }
    for (int index = 0; index < Size; ++index)
        waitUntilSynced(index, Size);
}

void GaleraCluster::waitUntilSynced(int index, int size)
{
    QElapsedTimer waited;
    waited.start();
    std::string state;
    while (waited.elapsed() < 120000) {
        SandboxServer::Rows rows;
        try {
            rows = node(index).sql(
                "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN "
                "('wsrep_local_state_comment', 'wsrep_cluster_status', 'wsrep_cluster_size') ORDER BY VARIABLE_NAME");
        } catch (const std::exception &error) {
            // A joining node drops its sessions while it takes the state
            // transfer: asked again, until the time is up.
            state = error.what();
            QThread::msleep(100);
            continue;
        }
        state.clear();
        for (const auto &row : rows)
            state += row[0] + " ";
        // Ordered by name: cluster size, cluster status, local state.
        if (rows.size() == 3 && rows[0][0] == std::to_string(size) && rows[1][0] == "Primary" && rows[2][0] == "Synced")
            return;
        QThread::msleep(100);
    }
    throw std::runtime_error("Galera node " + std::to_string(index + 1) + " is not synced: " + state);
}

// Where a run's statements take effect, decided from what the server says
// of itself: a table of cases over the roles a server may have and what the
// run asks for. (What a real server says of itself is tested against real
// ones: tst_galera, tst_replication.)
#include "core/placement.h"

#include <QTest>

namespace {

using Scope = Placement::Scope;

// The one Galera state the table uses: in the primary component, synced, ready, in a cluster of
// three. The rows differ in what the run asks for, not in the node's health.
GaleraNode syncedNode()
{
    GaleraNode node;
    node.clusterStatus = "Primary";
    node.localState = "Synced";
    node.ready = true;
    node.clusterSize = 3;
    return node;
}

// Serves for any answer, Primary and CannotTell included. The Galera half stays empty, so only the
// answer tells these roles apart.
ServerRole replica(ReplicaCheck::Answer answer)
{
    return {std::nullopt, ReplicaCheck{answer, {}, {}}};
}

const ServerRole OwnServer{};
const ServerRole GaleraNodeRole{syncedNode(), std::nullopt};

} // namespace

// QTest stores column values as metatypes. The macro has to stand at global scope, hence after the
// unnamed namespace closes.
Q_DECLARE_METATYPE(ServerRole)
Q_DECLARE_METATYPE(PlacementAsked)
Q_DECLARE_METATYPE(Placement::Scope)

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void placements_data();
    void placements();
};

// Each row streams its values in the order of the columns below: two inputs, then four expected
// results. QTest checks the types only at run time.
void TestPlacement::placements_data()
{
    QTest::addColumn<ServerRole>("role");
    QTest::addColumn<PlacementAsked>("asked");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<bool>("keepLocal");
    QTest::addColumn<bool>("flowControl");
    QTest::addColumn<bool>("replicaLag");

    // Rows keep these pointers and are read after this function returns, so they must point at
    // static objects, not at locals.
    const MaintenanceCommand *check = &MaintenanceCommand::Check, *optimize = &MaintenanceCommand::Optimize;
    QTest::newRow("a server of its own") << OwnServer << PlacementAsked{optimize} << Scope::Server << false << false
                                         << false;
    QTest::newRow("a primary, replicas watched") << replica(ReplicaCheck::Primary)
                                                 << PlacementAsked{.command = optimize, .replicaLag = true}
                                                 << Scope::Server << false << false << true;
    QTest::newRow("a replica") << replica(ReplicaCheck::Replica) << PlacementAsked{optimize}
                               << Scope::KeptOutOfReplicaLog << true << false << false;
    // Not knowing counts as being a replica: the statements are kept local, and the lag watch
    // asked for is dropped.
    QTest::newRow("cannot tell") << replica(ReplicaCheck::CannotTell)
                                 << PlacementAsked{.command = optimize, .replicaLag = true}
                                 << Scope::KeptOutOfReplicaLog << true << false << false;
    QTest::newRow("a replica, CHECK") << replica(ReplicaCheck::Replica) << PlacementAsked{check} << Scope::Server
                                      << false << false << false;
    // Same role and command as the row above; autoRepair alone moves the scope from Server to
    // KeptOutOfReplicaLog and sets keepLocal.
    QTest::newRow("a replica, CHECK with its repairs")
        << replica(ReplicaCheck::Replica) << PlacementAsked{.command = check, .autoRepair = true}
        << Scope::KeptOutOfReplicaLog << true << false << false;
    // With noWriteToBinlog the statements don't reach the replicas through the log, so replicaLag
    // comes out false although asked for on a primary.
    QTest::newRow("--skip-write-binlog: nothing to watch")
        << replica(ReplicaCheck::Primary)
        << PlacementAsked{.command = optimize, .noWriteToBinlog = true, .replicaLag = true} << Scope::Server << false
        << false << false;
    QTest::newRow("a Galera node") << GaleraNodeRole << PlacementAsked{optimize} << Scope::KeptToNode << true << true
                                   << false;
    // A plain CHECK needs no keepLocal, yet flow control is still watched.
    QTest::newRow("a Galera node, CHECK") << GaleraNodeRole << PlacementAsked{check} << Scope::CheckOnNode << false
                                          << true << false;
    QTest::newRow("a Galera node, --cluster-wide") << GaleraNodeRole
                                                   << PlacementAsked{.command = optimize, .clusterWide = true}
                                                   << Scope::ClusterWide << false << true << false;
    // The same CHECK as two rows up, but nodeOfAWalk turns CheckOnNode into KeptToNode and sets
    // keepLocal.
    QTest::newRow("a node of the walk") << GaleraNodeRole << PlacementAsked{.command = check, .nodeOfAWalk = true}
                                        << Scope::KeptToNode << true << true << false;
    QTest::newRow("a Galera node, no replica lag") << GaleraNodeRole
                                                   << PlacementAsked{.command = optimize, .replicaLag = true}
                                                   << Scope::KeptToNode << true << true << false;
}

// Runs once per row. QTEST returns at the first mismatch, so a wrong scope hides the state of the
// three flags after it.
void TestPlacement::placements()
{
    QFETCH(ServerRole, role);
    QFETCH(PlacementAsked, asked);
    const Placement placement = placeStatements(role, asked);
    QTEST(placement.scope, "scope");
    QTEST(placement.keepLocal, "keepLocal");
    QTEST(placement.flowControl, "flowControl");
    QTEST(placement.replicaLag, "replicaLag");
}

QTEST_APPLESS_MAIN(TestPlacement)
#include "tst_placement.moc"

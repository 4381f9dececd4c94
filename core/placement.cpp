/*
 * Works out how far a run's statements reach: the server is asked for its role first, and the
 * scope, the keep-local flag and the waits before each table then follow from that role and the
 * run's options without another query.
 */
#include "core/placement.h"

ServerRole serverRole(Session &session, bool askReplica)
{
    ServerRole role;
    role.galera = galeraNode(session);
    if (!role.galera && askReplica)
        role.replica = replicaCheck(session);
    return role;
}

Placement placeStatements(const ServerRole &role, const PlacementAsked &asked)
{
    using Scope = Placement::Scope;
    const bool replicated = asked.command->replicated || asked.autoRepair;
    Placement placement;
    if (role.galera) {
        // A statement of ours only adds to the work of a node that holds the
        // cluster back.
        placement.flowControl = true;
        // This test comes first, so a node of a walk is kept to itself even where clusterWide is
        // set.
        if (asked.nodeOfAWalk || (replicated && !asked.clusterWide))
            placement.scope = Scope::KeptToNode;
        else if (replicated)
            placement.scope = Scope::ClusterWide;
        else
            placement.scope = Scope::CheckOnNode;
        placement.keepLocal = placement.scope == Scope::KeptToNode;
        return placement;
    }
    if (asked.noWriteToBinlog)
        return placement; // kept out of every binary log already
    if (replicated && role.replica && role.replica->keepsOutOfBinaryLog()) {
        placement.scope = Scope::KeptOutOfReplicaLog;
        placement.keepLocal = true;
    }
    // Statements kept local do not reach the replicas, so there is no lag of theirs to wait for.
    placement.replicaLag = asked.replicaLag && replicated && !placement.keepLocal;
    return placement;
}

#pragma once

#include "support/sandbox_server.h"

#include <array>
#include <memory>
#include <string>

// A real Galera cluster of three nodes on 127.0.0.1, with Debian's galera-4
// provider and rsync state transfers, private as the other test servers are
// (each node a SandboxServer of its own: its folder, port and socket) and
// stopped with the test whatever happens. Small buffers, so that three nodes
// fit a 2-core machine.
class GaleraCluster {
public:
    static constexpr int Size = 3;

    // Starts node 1 as a new cluster, then 2 and 3 joining it, and waits
    // until every node is Synced; throws std::runtime_error otherwise.
    void start();
    SandboxServer &node(int index) { return *nodes_.at(index); }

    // Waits until node `index` (from 0) is Synced in a Primary component of
    // `size` nodes.
    void waitUntilSynced(int index, int size = Size);

private:
    std::array<std::unique_ptr<SandboxServer>, Size> nodes_;
};

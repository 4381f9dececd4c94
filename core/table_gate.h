#pragma once

#include <string>

class Session;

// What a run asks before each table whether it must wait: a Galera cluster
// in flow control takes no write until its slowest node has caught up, and a
// statement of ours would only add to that node's work. The engine waits,
// asks again, and gives up after the run's longest wait.
class TableGate {
public:
    virtual ~TableGate() = default;
    // Why the next table must wait, or "" when it may start now. Asked on
    // the session that will run it, between its statements, on any of the
    // run's threads.
    virtual std::string reasonToWait(Session &session) = 0;
};

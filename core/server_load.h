#pragma once

#include "core/table_gate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A limit on one of the server's status variables (Threads_running=25).
struct LoadLimit {
    std::string variable;
    long long limit = 0;
};

// "VARIABLE=N[,VARIABLE=N...]" as --max-load and --critical-load take it
// (a name of letters, digits and underscores; N from 1 on); none where the
// text is no such list. An empty text is no limit.
std::optional<std::vector<LoadLimit>> parseLoadLimits(std::string_view text);

// Holds a run's next table back while the server is busier than `max`
// allows, and ends the run (throws std::runtime_error) once it is busier
// than `critical` allows: its statements must not add to a server that is
// struggling. One status read per question.
class ServerLoadGate : public TableGate {
public:
    ServerLoadGate(std::vector<LoadLimit> max, std::vector<LoadLimit> critical);
    bool limits() const { return !max_.empty() || !critical_.empty(); }
    std::string reasonToWait(Session &session) override;

private:
    std::vector<LoadLimit> max_, critical_;
    std::string question_; // the one status read
};

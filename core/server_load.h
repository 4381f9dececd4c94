#pragma once

#include "core/session.h"
#include "core/table_gate.h"

#include <optional>
#include <stdexcept>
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

// A limit on a status variable the server does not have, or whose value is
// no number: a usage error, for a limit that would never hold anything back.
class LoadLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holds a run's next table back while the server is busier than `max`
// allows, and ends the run (throws std::runtime_error) once it is busier
// than `critical` allows: its statements must not add to a server that is
// struggling. One status read per question.
//
// The run's own sessions are no load of the server's: Threads_connected
// counts them all, and is taken without them; Threads_running counts those
// of them in a statement (the one asking among them), and where it is over
// a limit, the sessions running are counted again in one reading of the
// process list, all but the run's (by their connection ids).
class ServerLoadGate : public TableGate {
public:
    ServerLoadGate(std::vector<LoadLimit> max, std::vector<LoadLimit> critical);
    bool limits() const { return !max_.empty() || !critical_.empty(); }
    // Before the run: throws LoadLimitError where a limit's variable is not
    // one of the server's numeric status variables; `own`: the run's
    // sessions, left out of the load.
    void begin(Session &session, const std::vector<Session *> &own);
    std::string reasonToWait(Session &session) override;

private:
    // `row`'s value (a status variable's), without the run's own sessions.
    // `othersRunning`: the other sessions running, asked once a question.
    std::optional<long long> value(Session &session, const Session::Row &row, std::optional<long long> &othersRunning);

    std::vector<LoadLimit> max_, critical_;
    std::string question_; // the one status read
    std::string ownIds_;   // the run's connection ids, as a list
    long long ownCount_ = 0;
};

/*
 * Derives from one request's fields what the planner, the statements and each session are given,
 * so that the settings agree. The results are computed anew at each call, so a later change to the
 * request does not reach those already handed out.
 */
#include "core/run_request.h"

#include "core/session.h"

bool RunRequest::viewsTold() const
{
    // Auto-repair counts whatever the command, since its own CHECK and REPAIR have forms for
    // views.
    return command->viewStatement || autoRepair;
}

RunScope RunRequest::plannedScope() const
{
    RunScope planned = scope;
    planned.tellViews = viewsTold();
    return planned;
}

std::optional<std::chrono::steady_clock::time_point>
RunRequest::deadlineFrom(std::chrono::steady_clock::time_point start) const
{
    using namespace std::chrono;
    if (!timeLimit)
        return std::nullopt;
    // A fractional limit needs the explicit cast to the clock's ticks: 1.5 ends starts a second
    // and a half after `start`.
    return start + duration_cast<steady_clock::duration>(duration<double>(*timeLimit));
}

RunStatements RunRequest::statements(std::optional<std::chrono::steady_clock::time_point> deadline) const
{
    RunStatements statements{command, options, autoRepair,
                             // The one variant a view's check takes is FOR
                             // UPGRADE; REPAIR VIEW is what upgrades it.
                             autoRepair && !options.viewVariant.empty(), repairOptions, checkOptions};
    statements.maxWaitSeconds = maxWait;
    statements.checkAfter = checkAfter;
    // Sessions that wait for locks never find a table busy.
    statements.busyTimeout = lockWaitTimeout ? std::nullopt : std::optional<double>(busyTimeout);
    statements.deadline = deadline;
    return statements;
}

bool RunRequest::asksReplica() const
{
    // Skipping the binlog overrides both reasons to ask.
    return (command->replicated || autoRepair) && !noWriteToBinlog;
}

Placement RunRequest::placement(const ServerRole &role, bool node) const
{
    return placeStatements(role, {command, autoRepair, clusterWide, noWriteToBinlog, node, maxReplicaLag.has_value()});
}

void prepareSession(Session &session, const RunRequest &request)
{
    // An unset timeout becomes an explicit 0, so the server's own default never applies.
    session.execute(sessionSettings(request.lockWaitTimeout.value_or(0)));
}

#include "core/server_load.h"

#include "core/str_to_int.h"

#include "core/session.h"
#include "db/identifier.h"

#include <stdexcept>
#include <strings.h>

namespace {

// Digits alone, as a status variable's value or a limit.
std::optional<long long> number(std::string_view text)
{
    return !text.empty() && text.front() == '-' ? std::nullopt : numberFrom<long long>(text);
}

bool isName(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The row of `status` (name, value; the server spells the names as it
// likes) that `limit` is on; none where the server has no such variable.
const Session::Row *rowOf(const LoadLimit &limit, const Session::Rows &status)
{
    for (const Session::Row &row : status)
        if (row.size() >= 2 && strcasecmp(row[0].c_str(), limit.variable.c_str()) == 0)
            return &row;
    return nullptr;
}

// Whether the status variable `name` counts the run's own sessions too.
bool countsOwnSessions(const std::string &name)
{
    return strcasecmp(name.c_str(), "Threads_connected") == 0 || strcasecmp(name.c_str(), "Threads_running") == 0;
}

} // namespace

std::optional<std::vector<LoadLimit>> parseLoadLimits(std::string_view text)
{
    std::vector<LoadLimit> limits;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || !isName(item.substr(0, equals)))
            return std::nullopt;
        const std::optional<long long> limit = number(item.substr(equals + 1));
        if (!limit || *limit < 1)
            return std::nullopt;
        limits.push_back({std::string(item.substr(0, equals)), *limit});
    }
    return limits;
}

ServerLoadGate::ServerLoadGate(std::vector<LoadLimit> max, std::vector<LoadLimit> critical)
    : max_(std::move(max)), critical_(std::move(critical))
{
    std::string names;
    for (const std::vector<LoadLimit> *limits : {&max_, &critical_})
        for (const LoadLimit &limit : *limits)
            names += (names.empty() ? "" : ", ") + db::stringLiteral(limit.variable);
    question_ = "SHOW GLOBAL STATUS WHERE Variable_name IN (" + names + ")";
}

void ServerLoadGate::begin(Session &session, const std::vector<Session *> &own)
{
    if (!limits())
        return;
    const Session::Rows status = session.rows(question_);
    for (const auto &[limits, option] : {std::pair{&max_, "--max-load"}, std::pair{&critical_, "--critical-load"}})
        for (const LoadLimit &limit : *limits) {
            const Session::Row *row = rowOf(limit, status);
            if (!row)
                throw LoadLimitError(std::string(option) + ": the server has no status variable " + limit.variable
                                     + " (SHOW GLOBAL STATUS)");
            if (!number((*row)[1]))
                throw LoadLimitError(std::string(option) + ": the server's status variable " + (*row)[0]
                                     + " is no number (" + (*row)[1] + ")");
        }
    ownIds_.clear();
    ownCount_ = 0;
    for (Session *session : own)
        if (const unsigned long id = session->connectionId(); id != 0) {
            ownIds_ += (ownIds_.empty() ? "" : ", ") + std::to_string(id);
            ++ownCount_;
        }
}

std::optional<long long> ServerLoadGate::value(Session &session, const Session::Row &row,
                                               std::optional<long long> &othersRunning)
{
    std::optional<long long> value = number(row[1]);
    if (!value || ownIds_.empty() || !countsOwnSessions(row[0]))
        return value;
    if (strcasecmp(row[0].c_str(), "Threads_connected") == 0)
        return *value - ownCount_;
    // Counted again in one reading of the process list, as the server counts
    // it (every session not asleep), but for the run's own: subtracting the
    // run's running sessions from the figure read a moment before would
    // count one that ended its statement in between as load.
    if (!othersRunning) {
        const Session::Rows running = session.rows("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID NOT IN ("
                                                   + ownIds_ + ") AND COMMAND <> 'Sleep'");
        othersRunning = running.empty() || running.front().empty() ? 0 : number(running.front().front()).value_or(0);
    }
    return *othersRunning;
}

std::string ServerLoadGate::reasonToWait(Session &session)
{
    if (!limits())
        return {};
    const Session::Rows status = session.rows(question_);
    std::optional<long long> othersRunning; // asked once, where a figure is over its limit
    // What `limits` finds over its limit, in words; "" for nothing.
    const auto over = [&](const std::vector<LoadLimit> &limits, const char *option) -> std::string {
        for (const LoadLimit &limit : limits) {
            const Session::Row *row = rowOf(limit, status);
            if (!row || number((*row)[1]).value_or(0) <= limit.limit)
                continue;
            if (const std::optional<long long> load = value(session, *row, othersRunning); load && *load > limit.limit)
                return "the server's " + (*row)[0] + " is " + std::to_string(*load)
                       + (!ownIds_.empty() && countsOwnSessions((*row)[0]) ? " without this run's own sessions" : "")
                       + ", over "
                       + std::to_string(limit.limit) + " (" + option + ")";
        }
        return {};
    };
    if (const std::string critical = over(critical_, "--critical-load"); !critical.empty())
        throw std::runtime_error(critical + "; the run stopped");
    return over(max_, "--max-load");
}

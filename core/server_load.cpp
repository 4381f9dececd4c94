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

// What `limits` finds over its limit in `status` (name, value; the server
// spells the names as it likes), in words; "" for nothing.
std::string over(const std::vector<LoadLimit> &limits, const Session::Rows &status, const char *option)
{
    for (const LoadLimit &limit : limits)
        for (const Session::Row &row : status) {
            if (row.size() < 2 || strcasecmp(row[0].c_str(), limit.variable.c_str()) != 0)
                continue;
            const std::optional<long long> value = number(row[1]);
            if (value && *value > limit.limit)
                return "the server's " + row[0] + " is " + row[1] + ", over " + std::to_string(limit.limit) + " ("
                       + option + ")";
        }
    return {};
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

std::string ServerLoadGate::reasonToWait(Session &session)
{
    if (!limits())
        return {};
    const Session::Rows status = session.rows(question_);
    if (const std::string critical = over(critical_, status, "--critical-load"); !critical.empty())
        throw std::runtime_error(critical + "; the run stopped");
    return over(max_, status, "--max-load");
}

#include "core/answer_judging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace {

bool sameLetters(const std::string &text, const char *lowercase)
{
    return std::equal(text.begin(), text.end(), lowercase, lowercase + std::char_traits<char>::length(lowercase),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

Severity severity(const AnswerRow &row)
{
    if (sameLetters(row.msgType, "error"))
        return endsWith(row.msgText, "is not of type 'BASE TABLE'") ? Severity::Note : Severity::Failed;
    if (sameLetters(row.msgType, "warning"))
        return Severity::Warning;
    if (sameLetters(row.msgType, "note"))
        return Severity::Note;
    return Severity::Clean;
}

Severity worstOf(const TableOutcome &outcome)
{
    Severity worst = Severity::Clean;
    for (const AnswerRow &row : outcome.rows)
        worst = std::max(worst, severity(row));
    return worst;
}

bool foundDamage(const TableOutcome &outcome)
{
    return std::any_of(outcome.rows.begin(), outcome.rows.end(), [](const AnswerRow &row) { return row.msgType == "error"; });
}

const AnswerRow *readOnlyRefusal(const std::vector<AnswerRow> &rows)
{
    for (const AnswerRow &row : rows)
        if (row.msgType == "Error" && row.msgText.find("read-only option so it cannot execute") != std::string::npos)
            return &row;
    return nullptr;
}

bool repairUnsupported(const TableOutcome &repair)
{
    return std::any_of(repair.rows.begin(), repair.rows.end(), [](const AnswerRow &row) {
        return row.msgText.find("doesn't support repair") != std::string::npos;
    });
}

std::optional<RowsLost> rowsLost(const TableOutcome &outcome)
{
    static const std::string Changed = "Number of rows changed from ";
    for (const AnswerRow &row : outcome.rows) {
        const std::size_t at = row.msgText.find(Changed);
        if (at == std::string::npos)
            continue;
        RowsLost lost;
        int used = 0;
        if (std::sscanf(row.msgText.c_str() + at + Changed.size(), "%lld to %lld%n", &lost.before, &lost.after, &used)
                == 2
            && lost.after < lost.before)
            return lost;
    }
    return std::nullopt;
}

void Tally::add(const RowsLost &lost)
{
    ++tablesThatLostRows;
    rowsLost += lost.count();
}

void Tally::add(Severity worst)
{
    switch (worst) {
    case Severity::Clean:
        ++ok;
        break;
    case Severity::Note:
        ++notes;
        break;
    case Severity::Warning:
        ++warnings;
        break;
    case Severity::Failed:
        ++errors;
        break;
    }
}

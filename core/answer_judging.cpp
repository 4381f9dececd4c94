/*
 * Judges a statement's answer by the type and text of its rows, and counts the results in a Tally.
 * severity() ignores the case of the type, while foundDamage() and readOnlyRefusal() depend on it,
 * as the server's "error" and "Error" mean different things. rowsLost() reads the very sentence
 * that rowsLostRow() writes, so a row added by the program is understood like one from the engine.
 */
#include "core/answer_judging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace {

// `lowercase` must be in lower case already, since only `text` is folded. Texts of different
// length never match.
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
    // Any other type, "status" among them, counts as clean.
    return Severity::Clean;
}

Severity worstOf(const TableOutcome &outcome)
{
    Severity worst = Severity::Clean;
    // std::max relies on Severity being declared from best to worst.
    for (const AnswerRow &row : outcome.rows)
        worst = std::max(worst, severity(row));
    return worst;
}

bool foundDamage(const TableOutcome &outcome)
{
    return std::any_of(outcome.rows.begin(), outcome.rows.end(), [](const AnswerRow &row) {
        // rfind() with position 0 tests the start of the text only, so a message that merely
        // mentions a lock wait further on still counts as damage.
        return row.msgType == "error" && row.msgText.rfind("Lock wait timeout exceeded", 0) != 0
               && row.msgText.rfind("Deadlock found", 0) != 0;
    });
}

const AnswerRow *readOnlyRefusal(const std::vector<AnswerRow> &rows)
{
    // The pointer returned points into `rows` and is good only while that vector lives unchanged.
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

namespace {

// Shared by rowsLost() and rowsLostRow(), which must agree on the wording to the letter.
const std::string RowsChanged = "Number of rows changed from ";
const std::string Uncounted = "an unknown number to ";

} // namespace

std::optional<RowsLost> rowsLost(const TableOutcome &outcome)
{
    for (const AnswerRow &row : outcome.rows) {
        const std::size_t at = row.msgText.find(RowsChanged);
        if (at == std::string::npos)
            continue;
        const char *numbers = row.msgText.c_str() + at + RowsChanged.size();
        RowsLost lost;
        long long before = 0;
        if (row.msgText.compare(at + RowsChanged.size(), Uncounted.size(), Uncounted) == 0) {
            // `before` stays empty, which marks the loss as uncounted. sscanf() stops after the
            // number, so the explanation that rowsLostRow() appends does no harm.
            if (std::sscanf(numbers + Uncounted.size(), "%lld", &lost.after) == 1)
                return lost;
        } else if (std::sscanf(numbers, "%lld to %lld", &before, &lost.after) == 2 && lost.after < before) {
            // From "20000 to 6255", count() gives 13745. A row whose number stayed the same or
            // grew is passed over, and the search goes on.
            lost.before = before;
            return lost;
        }
    }
    return std::nullopt;
}

AnswerRow rowsLostRow(const RowsLost &lost, bool rebuiltIndex)
{
    if (!lost.before)
        return {"repair", "warning",
                RowsChanged + Uncounted + std::to_string(lost.after)
                    + (rebuiltIndex ? ": the table, marked as crashed, could not be counted before its repair, "
                                      "which counted from 0 (USE_FRM)"
                                    : ": the engine drops every row from the first one it cannot read, without "
                                      "counting them")};
    return {"repair", "warning",
            RowsChanged + std::to_string(*lost.before) + " to " + std::to_string(lost.after)
                + " (counted before and after the repair)"};
}

void Tally::add(const RowsLost &lost)
{
    ++tablesThatLostRows;
    // count() is 0 for an uncounted loss, so such a table shows in lossesUncounted, which the next
    // line raises by one, and not in this sum.
    rowsLost += lost.count();
    lossesUncounted += !lost.before;
}

// Raises exactly one of four counters that tables() sums, so it has to be called once for a table.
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

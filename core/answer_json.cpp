/*
 * Builds the JSON lines by appending to a string, with no document tree in between. Each object
 * starts as a lone "{", its fields go through appendKey(), which sets the commas, and its closing
 * brace is added at the end. Nothing sorts the keys: their order is the order of the calls, so a
 * new field has to be put in its sorted place. The verdict functions rank what the judging of the
 * answer's rows found, and answerJson() writes that verdict with the rows themselves.
 */
#include "core/answer_json.h"

#include "core/answer_judging.h"
#include "core/utf8.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

void appendString(std::string &json, std::string_view text)
{
    static const char Hex[] = "0123456789abcdef";
    json += '"';
    while (!text.empty()) {
        const auto [point, length] = decodeUtf8(text);
        if (length == 0) {
            json += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            text.remove_prefix(1);
            continue;
        }
        switch (point) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\b': json += "\\b"; break;
        case '\f': json += "\\f"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (point < 0x20) {
                json += "\\u00";
                json += Hex[point >> 4];
                json += Hex[point & 0xF];
            } else {
                json.append(text.data(), length);
            }
        }
        text.remove_prefix(length);
    }
    json += '"';
}

void appendKey(std::string &json, const char *key)
{
    // A length of 1 means only the opening brace is there, so the first key gets no comma. `json`
    // must therefore hold this one object from its brace on, and `key` must need no escaping, as
    // it is written raw.
    if (json.size() > 1)
        json += ',';
    json += '"';
    json += key;
    json += "\":";
}

void appendField(std::string &json, const char *key, long long number)
{
    appendKey(json, key);
    json += std::to_string(number);
}

void appendField(std::string &json, const char *key, std::string_view text)
{
    appendKey(json, key);
    appendString(json, text);
}

// The shortest text that reads back as `value`, plain or with an exponent,
// whichever is shorter (plain on a tie), as Qt's JSON writer puts it.
void appendNumber(std::string &json, double value)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        json += "null";
        return;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // to_chars() writes no terminating null, so the end it returns bounds the text. The shortest
    // form of a double takes at most 24 characters, which fits the buffer.
    json.append(text, written.ptr);
}

} // namespace

std::string answerJson(const std::string &database, const TableOutcome &outcome, const std::string &server,
                       const std::string &node, const BusyReport *busy)
{
    std::string json = "{";
    appendField(json, "database", database);
    if (busy)
        appendField(json, "holders", busy->holders);
    if (!node.empty())
        appendField(json, "node", node);
    appendKey(json, "rows");
    json += '[';
    for (const AnswerRow &row : outcome.rows) {
        // Each row ends in '}', so a '[' at the end means that no row has been written yet. An
        // answer without rows gives an empty array.
        if (json.back() != '[')
            json += ',';
        json += "{\"Msg_text\":";
        appendString(json, row.msgText);
        json += ",\"Msg_type\":";
        appendString(json, row.msgType);
        json += ",\"Op\":";
        appendString(json, row.op);
        json += '}';
    }
    json += ']';
    const std::optional<RowsLost> lost = rowsLost(outcome);
    if (lost) {
        // null: rows were lost, how many the engine does not say
        appendKey(json, "rows_lost");
        json += lost->before ? std::to_string(lost->count()) : "null";
    }
    appendKey(json, "seconds");
    appendNumber(json, outcome.seconds);
    if (!server.empty())
        appendField(json, "server", server);
    appendField(json, "statement", outcome.statement);
    appendField(json, "table", outcome.table);
    if (busy)
        appendField(json, "tries", busy->tries);
    appendField(json, "verdict", answerVerdict(outcome, busy));
    json += '}';
    return json;
}

std::string answerVerdict(const TableOutcome &outcome, const BusyReport *busy)
{
    static const char *const Verdicts[]{"ok", "note", "warning", "error"}; // by Severity
    // The order is the precedence: a table given up is "busy" whatever its rows say, and lost rows
    // outrank even an error row. Only then does the worst row decide, its Severity serving as the
    // index, so Verdicts has to keep the order of that enum.
    return busy ? "busy" : rowsLost(outcome) ? "rows_lost" : Verdicts[int(worstOf(outcome))];
}

std::string historyVerdict(const TableOutcome &outcome, const BusyReport *busy)
{
    const std::string verdict = answerVerdict(outcome, busy);
    // An "Error" row such as a missing table counts as an error in severity(), which ignores case,
    // but not as damage in foundDamage(), which does not; so it becomes "failed" here. The other
    // verdicts pass unchanged.
    return verdict == "error" && !foundDamage(outcome) ? "failed" : verdict;
}

std::string notDoneJson(const NotDone &target)
{
    std::string json = "{";
    const std::pair<const char *, const std::string *> fields[]{
        {"database", &target.database}, {"error", &target.error}, {"node", &target.node},
        {"server", &target.server},     {"table", &target.table}, {"verdict", &target.verdict}};
    for (const auto &[key, value] : fields) {
        if (!value->empty())
            appendField(json, key, *value);
        // predicted_seconds sorts between node and server, so it is written on node's turn, even
        // where node itself is empty and left out. The string_view makes this compare the text and
        // not the pointers.
        if (key == std::string_view("node") && target.predictedSeconds) {
            appendKey(json, "predicted_seconds");
            // Rounded to milliseconds: 12.34567 becomes 12346 thousandths, written as 12.346.
            appendNumber(json, std::round(*target.predictedSeconds * 1000) / 1000);
        }
    }
    json += '}';
    return json;
}

std::string plannedJson(const std::string &database, const std::string &table, const std::string &statement,
                        const std::string &reason, const std::string &skipped, const std::string &server,
                        const std::string &node)
{
    std::string json = "{";
    const std::pair<const char *, const std::string *> fields[]{
        {"database", &database}, {"node", &node},           {"reason", &reason}, {"server", &server},
        {"skipped", &skipped},   {"statement", &statement}, {"table", &table}};
    // Database and table are written even when empty; the other fields only when they have a
    // value.
    for (const auto &[key, value] : fields)
        if (!value->empty() || key == std::string_view("table") || key == std::string_view("database"))
            appendField(json, key, *value);
    return json + '}';
}

std::string summaryJson(const Tally &tally, int exitStatus, const std::string &failure, double seconds)
{
    std::string json = "{";
    appendField(json, "busy", static_cast<long long>(tally.busy));
    if (!failure.empty())
        appendField(json, "error", failure);
    appendField(json, "errors", static_cast<long long>(tally.errors));
    appendField(json, "exit_code", exitStatus);
    appendField(json, "left", static_cast<long long>(tally.left));
    appendField(json, "losses_uncounted", static_cast<long long>(tally.lossesUncounted));
    appendField(json, "not_checked", static_cast<long long>(tally.notChecked));
    appendField(json, "not_done", static_cast<long long>(tally.notDone));
    // After not_checked and not_done, since '_' sorts before 'e'.
    appendField(json, "notes", static_cast<long long>(tally.notes));
    appendField(json, "ok", static_cast<long long>(tally.ok));
    appendField(json, "planned", static_cast<long long>(tally.planned));
    appendField(json, "repaired", static_cast<long long>(tally.repaired));
    appendField(json, "rows_lost", tally.rowsLost);
    appendKey(json, "seconds");
    appendNumber(json, seconds);
    // Needs its own opening brace for appendKey() to place the commas. The map yields its keys
    // sorted, and with none of them the field is an empty object.
    std::string skipped = "{"; // by why: fixed words, no escaping needed
    for (const auto &[why, count] : tally.notNeeded)
        appendField(skipped, why.c_str(), static_cast<long long>(count));
    appendKey(json, "skipped");
    json += skipped + '}';
    appendField(json, "tables", static_cast<long long>(tally.tables()));
    appendField(json, "tables_that_lost_rows", static_cast<long long>(tally.tablesThatLostRows));
    appendField(json, "warnings", static_cast<long long>(tally.warnings));
    // `json` is still open here: the first of the two braces closes it, the second the object
    // around it.
    return "{\"summary\":" + json + "}}";
}

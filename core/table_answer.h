#pragma once

#include <chrono>
#include <string>
#include <vector>

// Now, in seconds since the epoch, as the runs and their history count time.
inline double secondsSinceEpoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One row of a maintenance statement's answer.
struct AnswerRow {
    std::string op;
    std::string msgType; // "status", "note", "info", "warning" or "error"
    std::string msgText;
};

// What the server answered for one table.
struct TableOutcome {
    std::string table;
    std::string statement;
    std::vector<AnswerRow> rows;
    double seconds = 0;
    double startTime = 0; // when it was sent, seconds since the epoch
};

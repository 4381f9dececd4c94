#pragma once

#include "core/maintenance_run.h"

#include <cstddef>

// How bad an answer row is; a table counts as its worst row.
enum class Severity { Clean, Note, Warning, Failed };

// The server writes "Error" for some rows and "error" for others. ANALYZE,
// OPTIMIZE and REPAIR of a view answer that it is no base table: nothing is
// wrong with it, so that counts as a note.
Severity severity(const AnswerRow &row);
// The worst of the outcome's rows (Clean for none).
Severity worstOf(const TableOutcome &outcome);

// How many tables came out how.
struct Tally {
    std::size_t ok = 0, notes = 0, warnings = 0, errors = 0;

    void add(Severity worst);
    std::size_t tables() const { return ok + notes + warnings + errors; }
};

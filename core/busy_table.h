#pragma once

#include "core/table_answer.h"

#include <string>

class Session;
struct SelectedTable;

// A table another session holds. A run's sessions wait for no lock
// (lock_wait_timeout 0: sessionSettings), so a statement that needs a lock a
// transaction or a query holds is refused at once instead of waiting, with
// every later query on the table queued behind it. Such a table is busy: it
// goes to the back of the run and is tried again (RunEngine).

// Whether the server refused the statement because the table was held
// ("Lock wait timeout exceeded", in a row of the answer or as its error; also
// an OPTIMIZE whose rebuild was thrown away as its last lock was held).
bool heldByAnother(const TableOutcome &answer);
// ER_LOCK_WAIT_TIMEOUT, as an error of the statement itself.
constexpr unsigned int LockWaitTimeout = 1205;

// The pause before a busy table's next try, after `tries` tries: a tenth of
// a second, doubling, at most a second (so that a table is done within a
// second of its holder letting go).
double busyPause(int tries);

// Who holds `table`, as far as the server can tell, in a line: exactly the
// holders of its metadata lock where the server lists them
// (performance_schema.metadata_locks, the METADATA_LOCK_INFO plugin); else
// the oldest open transactions (INNODB_TRX) and the statements running that
// name the table (the process list). Each with its connection id, user, host
// and age. Never throws for a question the server cannot answer.
std::string busyHolders(Session &session, const SelectedTable &table);

// How a busy table fared, as the engine hands it on.
struct BusyReport {
    enum Stage {
        TriedAgainLater, // its first try was refused; it is tried again at the back of the run
        DoneAtLast,      // a later try got through (its answer follows)
        GaveUp,          // still busy when the busy timeout was over: not done
        Stopped,         // the run stopped before its next try: not done, left for the next run
    };
    Stage stage;
    int tries = 1;
    double seconds = 0;        // from its first try to its last
    double refusedSeconds = 0; // spent in the refused tries (an OPTIMIZE's rebuild thrown away)
    std::string holders = {};  // GaveUp: busyHolders
};

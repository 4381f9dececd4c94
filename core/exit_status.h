#pragma once

// What a run from the command line answers its caller with: the one place
// that gives the numbers (--help, the README and the manual page list them).
enum ExitStatus {
    ExitSuccess = 0,       // every table answered without an error
    ExitUsage = 1,         // a usage error: no table was sent a statement
    ExitRefused = 2,       // no connection, or the server refused a statement
    ExitTableErrors = 3,   // at least one table answered with an error, or stayed busy (held by another session)
    ExitOutputFailed = 4,  // the output could not be written; the run stopped
    ExitInterrupted = 130, // Ctrl+C or SIGTERM
};

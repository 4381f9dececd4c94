#pragma once

#include "core/answer_json.h"
#include "core/run_observer.h"
#include "core/table_needs.h"

#include <string>

// What a front end hears of a walk over servers and a cluster's nodes, and
// of one server's run (runServer), besides each run's tables (RunObserver).
// Each is ignored unless overridden: the window hears only its tables.
class WalkObserver : public RunObserver {
public:
    virtual void error(const std::string & /*message*/) {}
    // What the user should know of the run that is no error.
    virtual void note(const std::string & /*message*/) {}
    // Before the tables of each server of a walk over several.
    virtual void serverStarted(const std::string & /*server*/) {}
    // Before the tables of each node of a walk over a cluster.
    virtual void nodeStarted(const std::string & /*node*/) {}
    // A target of the walk not done, said besides its error line; of the
    // server started last, and of the node started last unless it names one.
    virtual void notDone(NotDone /*target*/) {}
    // After a run with a time limit: a table not started as its statement
    // was predicted to end after it (verdict "left", its prediction, and
    // why in `error`), counted with the tables left for the next run.
    virtual void left(NotDone /*table*/) {}
    // --dry-run: a table's plan, in the run's order: the statement it
    // would be sent ("": none), and why (Need).
    virtual void planned(const std::string & /*database*/, const std::string & /*table*/,
                         const std::string & /*statement*/, const Need & /*need*/) {}
    // Whether each database's tables are announced (a run over several).
    virtual void announceDatabases(bool /*announce*/) {}
};

#pragma once

#include "core/session.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A stand-in for a server, for the run engine's own rules (order, stop,
// failure, auto-repair) without a real one: each statement gets the reply a
// test gave for it. Where a real server's answer is what is tested, the
// tests use a real server.
struct FakeReply {
    Session::Rows rows = {};      // the answer
    unsigned int error = 0;       // or this error (db::Error), with `message`
    std::string message = {};
    // Held until this statement has been sent, until this one has been
    // answered (or refused), until the run is stopped.
    std::string afterSent = {};
    std::string afterAnswered = {};
    bool afterStop = false;
    bool stopsRun = false;        // then the run is stopped, before the answer
    int holdMs = 0;               // and answered no sooner than this after it was sent
};

class FakeServer {
public:
    // The replies to a statement, the nth for its nth sending, the last one
    // for any after. A maintenance statement without a reply of its own
    // answers OK; any other (USE, a listing) answers no rows.
    std::map<std::string, std::vector<FakeReply>> replies;
    std::function<void()> stopRun;       // what stopsRun calls
    std::function<bool()> runStopped;    // what afterStop waits for

    // Lets the sessions' statements through; until then they wait, so that a
    // test can finish setting up what runs on other threads.
    void open();
    // Every statement sent, in the order sent.
    std::vector<std::string> sent() const;
    // The maintenance statements that were in progress at once, as
    // "first | second".
    std::vector<std::string> overlaps() const;

    // A session's statement: its reply, or its error thrown.
    Session::Rows answer(const std::string &sql);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::string> sent_;
    std::multiset<std::string> answered_;
    std::multiset<std::string> inProgress_;
    std::vector<std::string> overlaps_;
};

// A session on a FakeServer.
class FakeSession : public Session {
public:
    // `id`: its connection id (0: none told).
    explicit FakeSession(FakeServer &server, unsigned long id = 0) : server_(server), id_(id) {}
    Rows rows(const std::string &sql) override { return server_.answer(sql); }
    // The reply's first row is taken for the names of the columns.
    Rows namedRows(const std::string &sql) override { return server_.answer(sql); }
    void execute(const std::string &sql) override { server_.answer(sql); }
    void onProgress(ProgressHandler) override {}
    void abandon() override {}
    unsigned long connectionId() const override { return id_; }

private:
    FakeServer &server_;
    unsigned long id_;
};

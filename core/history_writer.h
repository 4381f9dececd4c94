#pragma once

#include "history/run_history.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Writes a run's statements to the history on a thread of its own, so that
// the run's sessions never wait for the file: a write waits up to 5 s for
// another run's, and costs a run over many small tables a good part of its
// time. What came while one transaction was written goes in the next, at
// most one every half second (as RunHistory::record keeps them) but for a
// full batch, which goes at once: a short run's rows are not all written at
// its end, where the run would wait for them. Where no thread can be
// started (a process limit), each is written on the caller's thread as it
// comes.
class HistoryWriter {
public:
    // `history` must outlive the writer, and is not used by anyone else
    // until finish().
    explicit HistoryWriter(RunHistory &history);
    ~HistoryWriter(); // finish(), any failure not told dropped
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // Queues `record`; nothing once a write failed.
    void add(StatementRecord record);
    // A write that failed and was not told yet (each failure is told once):
    // nothing more is written after it.
    std::optional<HistoryError> failure();
    // Writes everything queued, now, and ends the thread: the history may
    // be read again. Then as failure().
    std::optional<HistoryError> finish();

private:
    static constexpr std::size_t BatchRecords = 500;

    void run();
    // Writes `records`; a failure is kept to be told. Not under the lock.
    void write(std::vector<StatementRecord> records);

    RunHistory &history_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StatementRecord> queue_; // under the lock, as all below
    bool finishing_ = false;
    bool idle_ = false; // the thread waits for a record
    bool failed_ = false;
    std::optional<HistoryError> untold_;
    std::thread thread_;
};

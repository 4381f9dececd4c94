#include "core/history_writer.h"

#include <system_error>
#include <utility>

HistoryWriter::HistoryWriter(RunHistory &history) : history_(history)
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // Written on the caller's thread (add()).
    }
}

HistoryWriter::~HistoryWriter()
{
    finish();
}

void HistoryWriter::add(StatementRecord record)
{
    std::unique_lock lock(mutex_);
    if (failed_ || finishing_)
        return;
    if (thread_.joinable()) {
        // Woken only where it waits for work, or in its pause between
        // writes once a batch is full: not for each statement (a wake a
        // statement would cost the run more than the write).
        queue_.push_back(std::move(record));
        const bool wake = idle_ || queue_.size() == BatchRecords;
        lock.unlock();
        if (wake)
            changed_.notify_one();
        return;
    }
    lock.unlock();
    // No thread of its own: written here, as RunHistory keeps them.
    try {
        history_.record(record);
    } catch (const HistoryError &error) {
        lock.lock();
        failed_ = true;
        untold_ = error;
    }
}

std::optional<HistoryError> HistoryWriter::failure()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(untold_, std::nullopt);
}

std::optional<HistoryError> HistoryWriter::finish()
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable())
        thread_.join();
    else if (!failed_) {
        // Without a thread of its own: what RunHistory kept.
        try {
            history_.flush();
        } catch (const HistoryError &error) {
            failed_ = true;
            untold_ = error;
        }
    }
    return failure();
}

void HistoryWriter::run()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto Pause = std::chrono::milliseconds(500);
    Clock::time_point lastWrite{};
    std::unique_lock lock(mutex_);
    while (!failed_) {
        idle_ = true;
        changed_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
        idle_ = false;
        if (queue_.empty())
            return; // finishing, all written
        // More to come in the same transaction, unless the run is over or
        // the batch full: a run's rows are not all left to its end.
        changed_.wait_until(lock, lastWrite + Pause,
                            [this] { return finishing_ || queue_.size() >= BatchRecords; });
        std::vector<StatementRecord> records;
        records.swap(queue_);
        lock.unlock();
        write(std::move(records));
        lastWrite = Clock::now();
        lock.lock();
    }
}

void HistoryWriter::write(std::vector<StatementRecord> records)
{
    try {
        history_.write(std::move(records));
    } catch (const HistoryError &error) {
        const std::lock_guard lock(mutex_);
        failed_ = true;
        queue_.clear();
        untold_ = error;
    }
}

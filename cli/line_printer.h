#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

// Owns standard output and standard error during a run. Every write is
// flushed and checked; on a terminal, a progress line on standard error stays
// below everything else and is replaced in place.
class LinePrinter {
public:
    // `progressWanted`: standard error is a terminal that is to show progress.
    explicit LinePrinter(bool progressWanted);

    void out(const std::string &text); // to standard output
    void err(const std::string &text); // to standard error
    // Replaces the progress line; nothing where progress is not wanted.
    void progress(const std::string &text);

    // Whether a write has failed. The first failure calls `onFailure` (the
    // run stops), and one to standard output is reported on standard error
    // while that still works. A stream that failed is written no more.
    bool failed() const { return outFailed_ || errFailed_; }
    std::function<void()> onFailure;

private:
    void write(std::FILE *stream, const std::string &text);
    void eraseProgress();

    bool progressWanted_;
    bool progressShown_ = false;
    // Read by whoever asks whether to stop, while the run's threads write.
    std::atomic<bool> outFailed_{false};
    std::atomic<bool> errFailed_{false};
};

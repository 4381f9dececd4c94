#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// Owns standard output and standard error during a run. Every write is
// checked and flushed (a line may wait for the next one); on a terminal, a
// progress line on standard error stays below everything else and is
// replaced in place. Where standard output is a
// pipe or a socket, a watcher notices its reader going the moment it goes,
// not at the next line: with several connections the next line may be held
// back for hours behind a slow table while the others go on.
class LinePrinter {
public:
    // `progressWanted`: standard error is a terminal that is to show
    // progress. `onFailure` is called at the first failure (see failed()).
    LinePrinter(bool progressWanted, std::function<void()> onFailure);
    ~LinePrinter();
    LinePrinter(const LinePrinter &) = delete;
    LinePrinter &operator=(const LinePrinter &) = delete;

    // How soon text on standard output must be seen: at once (a table's
    // line before its statement is sent), or with whatever is written next
    // (its answer, seen as the next table starts): a write saved per table.
    enum class Visible { Now, WithNext };
    void out(const std::string &text, Visible visible = Visible::Now); // to standard output
    void err(const std::string &text); // to standard error
    // Replaces the progress line; nothing where progress is not wanted.
    void progress(const std::string &text);
    bool showsProgress() const { return progressWanted_; }

    // Whether a write has failed, or standard output's reader has gone. The
    // first failure calls `onFailure` (from the watcher's thread where that
    // noticed it), and one of standard output is reported on standard error
    // while that still works. A stream that failed is written no more.
    bool failed() const { return outFailed_ || errFailed_ || readerGone_; }

private:
    void write(std::FILE *stream, const std::string &text, bool flush = true);
    void flushHeld();
    void eraseProgress();
    void watchReader();
    // Reports a reader that the watcher saw go, once, on the writing thread.
    void reportGoneReader();

    bool progressWanted_;
    const std::function<void()> onFailure_;
    bool progressShown_ = false;
    bool outHeld_ = false; // standard output has text not flushed yet
    // Read by whoever asks whether to stop, while the run's threads write.
    std::atomic<bool> outFailed_{false};
    std::atomic<bool> errFailed_{false};
    std::atomic<bool> readerGone_{false};
    int wake_[2] = {-1, -1}; // ends the watcher
    std::thread watcher_;
};
